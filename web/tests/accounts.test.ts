import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import ScreenAccounts from '@/screens/ScreenAccounts.vue';
import { resetChannelForTests } from '@/api/shell/core';
import {
  defaultMailboxForm,
  mailboxFormFrom,
  mailboxPayload,
  mailboxUpdatePayload,
  plainTextWarning,
  type MailboxForm,
} from '@/utils/accountForm';
import { installMockShell, type MockShell } from './mockShell';
import { audit, mailbox, snapshotWith } from './fixtures/snapshot';
import { allStores } from './allStores';

describe('the mailbox payload', () => {
  const form = (parts: Partial<MailboxForm>): MailboxForm => ({
    ...defaultMailboxForm(),
    ...parts,
  });

  it.each([
    [
      'values are trimmed',
      { email: '  a@b.test ', imapHost: ' imap.b.test ' },
      {
        email: 'a@b.test',
        imapHost: 'imap.b.test',
      },
    ],
    ['an empty address is still sent', { email: '   ' }, { email: '' }],
    [
      'blank texts are sent as null',
      { displayName: '  ', smtpHost: '', imapHost: ' ' },
      {
        displayName: null,
        smtpHost: null,
        imapHost: null,
      },
    ],
    [
      'an empty password is sent as null',
      { credentialRef: '', smtpCredential: '   ' },
      {
        credentialRef: null,
        smtpCredential: null,
      },
    ],
    [
      'a password loses its outer blanks',
      { credentialRef: '  s3cret  ' },
      { credentialRef: 's3cret' },
    ],
    [
      'an emptied port is left out',
      { imapPort: '', smtpPort: '' },
      { imapPort: null, smtpPort: null },
    ],
    ['a port of 0 is left out', { imapPort: 0, smtpPort: '0' }, { imapPort: null, smtpPort: null }],
    [
      'ports are sent as typed',
      { imapPort: 1993, smtpPort: 587 },
      { imapPort: 1993, smtpPort: 587 },
    ],
    [
      'choices are sent as selected',
      { provider: 'custom', authType: 'oauth', smtpSecurity: 'none' },
      {
        provider: 'custom',
        authType: 'oauth',
        smtpSecurity: 'none',
      },
    ],
  ] as const)('%s', (_name, parts, expected) => {
    expect(mailboxPayload(form(parts))).toMatchObject(expected);
  });

  it('sends exactly the twelve fields, and the id beside them on edit', () => {
    const keys = Object.keys(mailboxPayload(defaultMailboxForm())).sort();
    expect(keys).toEqual(
      [
        'authType',
        'bodyCachePolicy',
        'credentialRef',
        'displayName',
        'email',
        'imapHost',
        'imapPort',
        'provider',
        'smtpCredential',
        'smtpHost',
        'smtpPort',
        'smtpSecurity',
      ].sort(),
    );
    expect(mailboxUpdatePayload('mailbox_1', defaultMailboxForm()).id).toBe('mailbox_1');
  });

  it('fills the form from a mailbox without its stored password', () => {
    const stored = {
      ...mailbox('mailbox_1', 'a@b.test'),
      credentialRef: 'keychain://tandrel/imap/x',
    };
    expect(mailboxFormFrom(stored)).toMatchObject({ credentialRef: '', smtpCredential: '' });
    const plain = { ...stored, credentialRef: 'typed-by-hand', imapPort: null, smtpPort: null };
    expect(mailboxFormFrom(plain)).toMatchObject({
      credentialRef: 'typed-by-hand',
      imapPort: 993,
      smtpPort: 465,
    });
  });

  it('warns before an unencrypted SMTP server gets the password', () => {
    expect(plainTextWarning(form({ smtpSecurity: 'none', smtpHost: 'smtp.b.test' }))).toContain(
      '明文',
    );
    expect(plainTextWarning(form({ smtpSecurity: 'tls', smtpHost: 'smtp.b.test' }))).toBeNull();
    expect(plainTextWarning(form({ smtpSecurity: 'none', smtpHost: '' }))).toBeNull();
  });
});

describe('the accounts screen', () => {
  let shell: MockShell;

  beforeEach(() => {
    localStorage.clear();
    resetChannelForTests();
    shell = installMockShell(window, { results: { cmd_list_chat_sessions: [] } });
    setActivePinia(createPinia());
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.__TANDREL_INTERNALS__;
  });

  async function mountWith(accounts = [mailbox('mailbox_1', 'a@b.test')]) {
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({ mailboxAccounts: accounts });
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    const wrapper = mount(ScreenAccounts, { attachTo: document.body });
    await flushPromises();
    return { store, wrapper };
  }

  it('asks before deleting, in the danger tone, and stays busy until the deletion ends', async () => {
    const { wrapper } = await mountWith();
    let finish: (n: number) => void = () => {};
    shell.handlers.cmd_delete_mailbox_account = () => new Promise<number>((r) => (finish = r));

    await wrapper.find('.mailbox-head-actions .danger').trigger('click');
    const panel = () => document.querySelector('.confirm-panel');
    expect(panel()?.classList.contains('tone-danger')).toBe(true);
    expect(panel()?.querySelector('h3')?.textContent).toBe('删除邮箱账户');
    expect(panel()?.querySelector('.confirm-message')?.textContent).toBe(
      '确定删除邮箱 a@b.test 吗？',
    );

    (panel()?.querySelector('.confirm-ok') as HTMLButtonElement).click();
    await flushPromises();
    const ok = panel()?.querySelector('.confirm-ok') as HTMLButtonElement;
    expect(ok.textContent?.trim()).toBe('处理中…');
    expect(ok.disabled).toBe(true);
    // Neither the mask nor the cancel button closes it meanwhile.
    (panel()?.querySelector('.btn-ghost') as HTMLButtonElement).click();
    await flushPromises();
    expect(panel()).not.toBeNull();
    expect(shell.callsOf('cmd_delete_mailbox_account')).toEqual([{ id: 'mailbox_1' }]);

    finish(3);
    await flushPromises();
    await vi.waitFor(() => expect(panel()).toBeNull());
    wrapper.unmount();
  });

  it('says on the card how much older mail stayed on the server, and nothing when none did', async () => {
    const { wrapper } = await mountWith([
      { ...mailbox('mailbox_1', 'a@b.test'), mailLeftOnServer: 950 },
      { ...mailbox('mailbox_2', 'c@d.test'), mailLeftOnServer: 0 },
      mailbox('mailbox_3', 'e@f.test'),
    ]);
    const cards = wrapper.findAll('.mailbox-card');
    expect(cards.map((c) => c.find('.mailbox-left-on-server').exists())).toEqual([
      true,
      false,
      false,
    ]);
    expect(cards[0].find('.mailbox-left-on-server').text()).toBe(
      '服务器上还有 950 封较早的邮件没有下载（首次同步只取最新的 50 封）：' +
        '需要时在「收件箱」点「历史邮件」，选一个日期拉取',
    );
    wrapper.unmount();
  });

  it('says on the card why the last sync failed', async () => {
    const { store, wrapper } = await mountWith();
    shell.results.cmd_sync_mailbox_account = {
      mailboxId: 'mailbox_1',
      mailboxEmail: 'a@b.test',
      ok: false,
      fetched: 0,
      imported: 0,
      skipped: 0,
      message: 'IMAP 登录被拒绝',
    };
    expect(await store.setup.syncMailbox('mailbox_1')).toBe(false);
    await flushPromises();
    expect(wrapper.find('.mailbox-sync-error').text()).toBe('同步失败：IMAP 登录被拒绝');
    expect(store.toast.error).toBe('a@b.test：IMAP 登录被拒绝');

    shell.results.cmd_sync_mailbox_account = {
      ...(shell.results.cmd_sync_mailbox_account as object),
      ok: true,
      message: '',
    };
    expect(await store.setup.syncMailbox('mailbox_1')).toBe(true);
    await flushPromises();
    expect(wrapper.find('.mailbox-sync-error').exists()).toBe(false);
    wrapper.unmount();
  });

  it('says on the card why a sync the app ran by itself failed, until one succeeds', async () => {
    const { store, wrapper } = await mountWith();
    await store.mail.followMailChanged();
    const stage = () =>
      shell.emit('sync_progress', {
        mailboxId: 'mailbox_1',
        mailboxEmail: 'a@b.test',
        stage: 'connecting',
        label: '连接服务器',
        detail: '127.0.0.1:1',
        done: false,
        ok: true,
      });
    const ended = (error: string | null) =>
      shell.emit('mail_changed', { mailboxId: 'mailbox_1', error, cause: 'sync', eventId: null });
    const shown = async () => {
      await flushPromises();
      const el = wrapper.find('.mailbox-sync-error');
      return el.exists() ? el.text() : null;
    };

    // A stage on the way is no outcome.
    stage();
    expect(await shown()).toBeNull();
    ended('connect 127.0.0.1:1: Connection refused');
    expect(await shown()).toBe('同步失败：connect 127.0.0.1:1: Connection refused');
    // A later failure's reason replaces the earlier one.
    ended('IMAP 登录被拒绝');
    expect(await shown()).toBe('同步失败：IMAP 登录被拒绝');
    // A sync the page runs records its own outcome from its result instead.
    store.setup.busyMailboxes = { mailbox_1: true };
    ended(null);
    expect(await shown()).toBe('同步失败：IMAP 登录被拒绝');
    store.setup.busyMailboxes = {};
    ended(null);
    expect(await shown()).toBeNull();
    expect(store.toast.error).toBeNull();
    wrapper.unmount();
  });

  const REFUSED =
    'IMAP 登录失败：服务器拒绝了账号或密码：请检查邮箱地址和密码；很多邮箱要求填写应用专用密码或' +
    '客户端授权码，而不是网页登录密码';
  const REFUSED_DETAIL = 'No Response: [AUTHENTICATIONFAILED] Authentication failed.';

  it('offers to fix a failing mailbox, with what to check and the detail behind 详情', async () => {
    const failing = { ...mailbox('mailbox_1', 'a@b.test'), status: 'error' as const };
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({
      mailboxAccounts: [failing],
      audit: [
        { ...audit('邮箱同步失败', 'mailbox_1'), emphasis: `${REFUSED}。详情：${REFUSED_DETAIL}` },
      ],
    });
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    const wrapper = mount(ScreenAccounts, { attachTo: document.body });
    await flushPromises();

    // Read again after a reload: the note the failed sync left says why.
    const error = wrapper.find('.mailbox-sync-error');
    expect(error.find('.mailbox-sync-sentence').text()).toBe(`同步失败：${REFUSED}`);
    const more = error.find('details.mailbox-sync-more');
    expect((more.element as HTMLDetailsElement).open).toBe(false);
    expect(more.find('summary').text()).toBe('详情');
    expect(more.find('.mailbox-sync-raw').text()).toBe(REFUSED_DETAIL);

    const buttons = wrapper.findAll('.mailbox-head-actions button').map((b) => b.text());
    expect(buttons).toEqual(['编辑', '修复', '补抓正文', '清空缓存', '删除']);
    await wrapper.findAll('.mailbox-head-actions button')[1].trigger('click');
    expect(wrapper.find('.account-form-card h3').text()).toBe('编辑邮箱');
    expect(wrapper.find('.account-form-fix').text()).toBe(`上次同步失败：${REFUSED}`);
    expect(shell.callsOf('cmd_toggle_mailbox_account')).toEqual([]);
    wrapper.unmount();
  });

  it('says a new mailbox is saved and being checked, then why its sign-in failed', async () => {
    const { store, wrapper } = await mountWith([]);
    const added = mailbox('mailbox_new', 'new@b.test');
    shell.handlers.cmd_add_mailbox_account = () => {
      shell.results.cmd_snapshot = snapshotWith({ mailboxAccounts: [added] });
      return added;
    };
    let finish: (r: unknown) => void = () => {};
    shell.handlers.cmd_sync_mailbox_account = () => new Promise((r) => (finish = r));
    await wrapper.find('.main-head .btn-primary').trigger('click');
    await wrapper.find('input[type=email]').setValue('new@b.test');
    await wrapper.find('.account-form-actions .btn-primary').trigger('click');
    await flushPromises();
    expect(store.toast.notice).toBe('已保存，正在检查登录…');

    finish({
      mailboxId: 'mailbox_new',
      mailboxEmail: 'new@b.test',
      ok: false,
      fetched: 0,
      imported: 0,
      skipped: 0,
      message: `${REFUSED}。详情：${REFUSED_DETAIL}`,
    });
    await flushPromises();
    expect(store.toast.error).toBe(`new@b.test：${REFUSED}`);
    expect(wrapper.find('.mailbox-sync-sentence').text()).toBe(`同步失败：${REFUSED}`);
    expect(wrapper.find('.mailbox-sync-raw').text()).toBe(REFUSED_DETAIL);
    wrapper.unmount();
  });

  it('keeps the form open with what was typed when the add is refused', async () => {
    const { wrapper } = await mountWith([]);
    shell.failures.cmd_add_mailbox_account = 'validation: 邮箱地址不能为空';
    await wrapper.find('.main-head .btn-primary').trigger('click');
    await wrapper.find('input[type=password]').setValue('pw');
    await wrapper.find('.account-form-actions .btn-primary').trigger('click');
    await flushPromises();
    expect(wrapper.find('.account-form-card').exists()).toBe(true);
    expect((wrapper.find('input[type=password]').element as HTMLInputElement).value).toBe('pw');
    expect(shell.callsOf('cmd_sync_mailbox_account')).toEqual([]);
    wrapper.unmount();
  });
});
