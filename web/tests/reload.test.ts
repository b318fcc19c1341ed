// A reload of the page (F5, a web process loaded again after a crash) comes back where the user
// was: the screen, the open mail, the editor and the forms as typed, never a password. A reload
// here is what the browser does: the page is gone without unmounting anything, its session
// storage stays, and a new page starts on it.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia, type Pinia } from 'pinia';
import App from '@/App.vue';
import { resetChannelForTests } from '@/api/shell/core';
import type { AppSnapshot } from '@/api/types';
import { COMPOSE_FILES_KEY, COMPOSE_KEY, keptCompose } from '@/stores/composeKeep';
import { VIEW_KEY, keptView } from '@/stores/navigation';
import { keptFields, readKept, writeKept } from '@/stores/storage';
import { installMockShell, type MockShell } from './mockShell';
import { mailbox, row, snapshotWith } from './fixtures/snapshot';
import { allStores, type AllStores } from './allStores';

describe('what a reload reads back', () => {
  it.each([
    [
      'a screen and its mails',
      { screen: 'inbox', selectedId: 'evt_a', previewId: 'evt_b' },
      { screen: 'inbox', selectedId: 'evt_a', previewId: 'evt_b' },
    ],
    [
      'a screen without mail',
      { screen: 'rules', selectedId: null, previewId: null },
      { screen: 'rules', selectedId: null, previewId: null },
    ],
    [
      'ids of no mail',
      { screen: 'log', selectedId: 7, previewId: '' },
      { screen: 'log', selectedId: null, previewId: null },
    ],
    ['a screen this page does not have', { screen: 'dark', selectedId: 'evt_a' }, null],
    ['no screen', { selectedId: 'evt_a' }, null],
    ['not an object', 'inbox', null],
    ['nothing', null, null],
  ])('the view: %s', (_, kept, want) => {
    expect(keptView(kept)).toEqual(want);
  });

  const defaults = {
    text: '',
    count: 0,
    on: false,
    id: null as string | null,
    list: [] as string[],
  };
  it.each([
    [
      'every field as kept',
      { text: 'a', count: 2, on: true, id: 'x', list: ['b'] },
      { text: 'a', count: 2, on: true, id: 'x', list: ['b'] },
    ],
    [
      'a field of another type keeps its default',
      { text: 5, count: '2', on: 'yes', list: 'b' },
      defaults,
    ],
    [
      'fields the form does not have are left out',
      { text: 'a', secret: 'p' },
      { ...defaults, text: 'a' },
    ],
    ['a null for a text keeps the default', { text: null }, defaults],
    ['a list is no object to take fields from', ['a'], defaults],
    ['unreadable', null, defaults],
  ])('a form: %s', (_, kept, want) => {
    expect(keptFields(defaults, kept)).toEqual(want);
  });

  it('an editor takes its attachments’ contents from the files kept apart, and names those it lost', () => {
    const attachment = (id: string, data: string) => ({
      id,
      filename: `${id}.pdf`,
      contentType: 'application/pdf',
      sizeBytes: 3,
      dataBase64: data,
    });
    const kept = keptCompose(
      {
        editor: {
          mailboxId: 'mbx_1',
          subject: '报价',
          bodyText: '附件请查收',
          attachments: [attachment('a', ''), attachment('b', '')],
          unknown: 'dropped',
        },
        draft: null,
        baseline: '',
        unaskedDraftId: 9,
      },
      [attachment('a', 'QUJD'), { id: 'b' }],
    );
    expect(kept?.editor).toMatchObject({
      mailboxId: 'mbx_1',
      subject: '报价',
      bodyText: '附件请查收',
      attachments: [attachment('a', 'QUJD')],
    });
    expect(kept?.editor).not.toHaveProperty('unknown');
    expect(kept?.lostAttachments).toEqual(['b.pdf']);
    expect(kept?.unaskedDraftId).toBeNull();
    // An editor of no mailbox is none.
    expect(keptCompose({ editor: { subject: 'x' } }, null)).toBeNull();
  });

  it('a value the storage refuses leaves nothing stale under its key', () => {
    expect(writeKept('k', { n: 1 })).toBe(true);
    const full = vi.spyOn(sessionStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    try {
      expect(writeKept('k', { n: 2 })).toBe(false);
    } finally {
      full.mockRestore();
    }
    expect(readKept('k')).toBeNull();
  });
});

describe('a reload of the page', () => {
  let shell: MockShell;
  let pinia: Pinia;
  let wrapper: VueWrapper | null = null;
  let snapshot: AppSnapshot;

  const mails = ['evt_a', 'evt_b', 'evt_c'].map((id) => row(id, { subject: `邮件 ${id}` }));

  async function openPage(): Promise<AllStores> {
    resetChannelForTests();
    shell = installMockShell(window, {
      results: {
        cmd_snapshot: snapshot,
        cmd_list_chat_sessions: [],
        cmd_get_decision: null,
        cmd_event_harness_runs: [],
      },
    });
    pinia = createPinia();
    setActivePinia(pinia);
    wrapper = mount(App, { global: { plugins: [pinia] }, attachTo: document.body });
    const store = allStores();
    await vi.waitFor(() => expect(store.snapshot.snapshot).not.toBeNull());
    await wrapper.vm.$nextTick();
    return store;
  }

  // The page goes as a reload takes it: nothing of it runs on the way out; its session storage
  // stays for the page that comes next.
  async function reload(): Promise<AllStores> {
    const kept = Object.entries(sessionStorage);
    wrapper!.unmount();
    sessionStorage.clear();
    for (const [k, v] of kept) sessionStorage.setItem(k, v);
    delete window.__TANDREL_INTERNALS__;
    return openPage();
  }

  const view = () => readKept(VIEW_KEY);

  beforeEach(() => {
    localStorage.clear();
    localStorage.setItem('tandrel:first-run-completed', '1');
    snapshot = snapshotWith({
      mailboxAccounts: [mailbox('mbx_1', 'me@example.com')],
      decisions: mails,
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
  });
  afterEach(() => {
    wrapper?.unmount();
    wrapper = null;
    vi.restoreAllMocks();
    delete window.__TANDREL_INTERNALS__;
  });

  it('comes back to the screen, the mail in the drawer and the mail on show', async () => {
    let store = await openPage();
    store.navigation.setScreen('inbox');
    store.mail.setSelected('evt_b');
    store.mail.setPreview('evt_c');
    await wrapper!.vm.$nextTick();

    store = await reload();
    expect(store.navigation.screen).toBe('inbox');
    expect(wrapper!.find('.main-head h1').text()).toBe('收件箱');
    await vi.waitFor(() => expect(store.mail.selectedId).toBe('evt_b'));
    expect(store.mail.previewId).toBe('evt_c');
    await wrapper!.vm.$nextTick();
    expect(wrapper!.find('aside.detail').exists()).toBe(true);
    expect(wrapper!.find('.decision-row.selected .subject').text()).toBe('邮件 evt_b');
    expect(wrapper!.find('.mail-modal').exists()).toBe(true);

    // Closed, they stay closed through the next reload.
    store.mail.setPreview(null);
    store.mail.setSelected(null);
    await wrapper!.vm.$nextTick();
    store = await reload();
    expect(store.navigation.screen).toBe('inbox');
    expect(store.mail.selectedId).toBeNull();
    expect(store.mail.previewId).toBeNull();
  });

  it('opens no mail the store no longer holds, and a reload before the first snapshot keeps the mail', async () => {
    let store = await openPage();
    store.navigation.setScreen('log');
    store.mail.setSelected('evt_a');
    await wrapper!.vm.$nextTick();

    // The back end does not answer the first page after the reload: the mail waits.
    snapshot = null as unknown as AppSnapshot;
    const kept = Object.entries(sessionStorage);
    wrapper!.unmount();
    for (const [k, v] of kept) sessionStorage.setItem(k, v);
    delete window.__TANDREL_INTERNALS__;
    resetChannelForTests();
    shell = installMockShell(window, { failures: { cmd_snapshot: 'not yet' } });
    pinia = createPinia();
    setActivePinia(pinia);
    wrapper = mount(App, { global: { plugins: [pinia] }, attachTo: document.body });
    await vi.waitFor(() => expect(allStores().toast.error).not.toBeNull());
    expect(view()).toEqual({ screen: 'log', selectedId: 'evt_a', previewId: null });

    // The next page reads a store in which the mail was deleted meanwhile.
    snapshot = snapshotWith({
      mailboxAccounts: [mailbox('mbx_1', 'me@example.com')],
      decisions: mails.filter((m) => m.id !== 'evt_a'),
    });
    store = await reload();
    expect(store.navigation.screen).toBe('log');
    expect(store.mail.selectedId).toBeNull();
    expect(view()).toEqual({ screen: 'log', selectedId: null, previewId: null });
  });

  it('keeps the mail being written, its attachments, and whether what shows was saved', async () => {
    let store = await openPage();
    store.compose.openCompose();
    const editor = store.compose.composeEditor!;
    editor.recipientsTo = '王磊 <wang@example.com>；赵敏 <zhao@example.com>';
    editor.subject = '周五例会改到周四';
    editor.bodyText = '各位好：\n例会改到周四下午三点。';
    editor.attachments = [
      {
        id: 'att_1',
        filename: '议程.pdf',
        contentType: 'application/pdf',
        sizeBytes: 3,
        dataBase64: 'QUJD',
      },
    ];
    await wrapper!.vm.$nextTick();

    store = await reload();
    expect(store.compose.composeEditor).toMatchObject({
      mailboxId: 'mbx_1',
      recipientsTo: '王磊 <wang@example.com>；赵敏 <zhao@example.com>',
      subject: '周五例会改到周四',
      bodyText: '各位好：\n例会改到周四下午三点。',
      attachments: [{ id: 'att_1', filename: '议程.pdf', dataBase64: 'QUJD' }],
    });
    expect(wrapper!.find('.compose').exists()).toBe(true);
    // On the screen as typed.
    expect((wrapper!.find('.compose textarea').element as HTMLTextAreaElement).value).toBe(
      '各位好：\n例会改到周四下午三点。',
    );
    // Still unsaved: closing it asks before dropping the text.
    await store.compose.cancelCompose();
    expect(store.compose.composeClosePrompt).toBe(true);
    store.compose.keepComposing();

    // Saved, the page after the next reload knows it: the same stored draft, nothing to ask.
    // (The drawer reads only these of the stored message.)
    shell.handlers.cmd_save_outgoing_draft = () => ({
      id: 'out_1',
      status: 'draft',
      attachments: [],
    });
    expect(await store.compose.saveOutgoingDraft()).not.toBeNull();
    store = await reload();
    expect(store.compose.composeDraft?.id).toBe('out_1');
    expect(store.compose.composeEditor?.id).toBe('out_1');
    await store.compose.cancelCompose();
    expect(store.compose.composeClosePrompt).toBe(false);
    expect(store.compose.composeEditor).toBeNull();

    // Once closed, the next page opens no editor.
    await wrapper!.vm.$nextTick();
    expect(readKept(COMPOSE_KEY)).toBeNull();
    expect(readKept(COMPOSE_FILES_KEY)).toBeNull();
    store = await reload();
    expect(store.compose.composeEditor).toBeNull();
  });

  it('says which attachment it could not keep, rather than dropping it without a word', async () => {
    let store = await openPage();
    store.compose.openCompose();
    const editor = store.compose.composeEditor!;
    editor.subject = '合同';
    await wrapper!.vm.$nextTick();
    // The storage cannot take the file's contents (a big file), but still takes the text.
    const setItem = sessionStorage.setItem.bind(sessionStorage);
    const full = vi.spyOn(sessionStorage, 'setItem').mockImplementation((k, v) => {
      if (k === COMPOSE_FILES_KEY) throw new DOMException('full', 'QuotaExceededError');
      setItem(k, v);
    });
    editor.attachments = [
      {
        id: 'att_9',
        filename: '合同终稿.docx',
        contentType: 'application/octet-stream',
        sizeBytes: 9,
        dataBase64: 'QUJD',
      },
    ];
    await wrapper!.vm.$nextTick();
    full.mockRestore();

    store = await reload();
    expect(store.compose.composeEditor?.subject).toBe('合同');
    expect(store.compose.composeEditor?.attachments).toEqual([]);
    // Said in the drawer, where the attachment was.
    expect(wrapper!.find('.compose').text()).toContain(
      '页面重新加载后未能找回附件：合同终稿.docx，请重新添加',
    );
  });

  it('keeps the mailbox form as typed but never its passwords, and forgets it once the screen is left', async () => {
    let store = await openPage();
    store.navigation.setScreen('accounts');
    await wrapper!.vm.$nextTick();
    await wrapper!.find('.main-head .btn-primary').trigger('click');
    const field = (caption: string) =>
      wrapper!
        .findAll('.account-form-card .field')
        .find((f) => f.find('span').text() === caption)!
        .find('input');
    await field('邮箱地址').setValue('wang@example.com');
    await field('IMAP 服务器').setValue('imap.example.com');
    await field('凭据 / 密码').setValue('imap-s3cret');
    await field('SMTP 独立密码').setValue('smtp-s3cret');
    expect(JSON.stringify(Object.entries(sessionStorage))).not.toMatch(/s3cret/);

    store = await reload();
    expect(store.navigation.screen).toBe('accounts');
    expect(wrapper!.find('.account-form-card h3').text()).toBe('新增邮箱');
    expect((field('邮箱地址').element as HTMLInputElement).value).toBe('wang@example.com');
    expect((field('IMAP 服务器').element as HTMLInputElement).value).toBe('imap.example.com');
    expect((field('凭据 / 密码').element as HTMLInputElement).value).toBe('');

    store.navigation.setScreen('rules');
    await wrapper!.vm.$nextTick();
    store.navigation.setScreen('accounts');
    await wrapper!.vm.$nextTick();
    expect(wrapper!.find('.account-form-card').exists()).toBe(false);
  });

  it('keeps the chat message being typed', async () => {
    let store = await openPage();
    store.navigation.setScreen('tandchat');
    await wrapper!.vm.$nextTick();
    const box = () => wrapper!.find('input.tandchat-input');
    await box().setValue('上周王总的邮件里提到的报价是多少？');
    store = await reload();
    expect(store.navigation.screen).toBe('tandchat');
    await vi.waitFor(() =>
      expect((box().element as HTMLInputElement).value).toBe('上周王总的邮件里提到的报价是多少？'),
    );
  });
});
