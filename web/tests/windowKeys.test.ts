// The main window's keys: what each key press asks, the order in which Esc closes what is open,
// and the inbox by keyboard, on the mounted frame.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia, type Pinia } from 'pinia';
import App from '@/App.vue';
import { resetChannelForTests } from '@/api/shell/core';
import {
  LAYER,
  closeTopLayer,
  dialogOpen,
  keyOwnedByTarget,
  openLayer,
  rowKey,
  stepRow,
  windowKey,
  type KeyPress,
} from '@/utils/windowKeys';
import { installMockShell, type MockShell } from './mockShell';
import { mailbox, row, snapshotWith } from './fixtures/snapshot';
import { allStores } from './allStores';

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('what a key asks of the frame', () => {
  it.each([
    ['Ctrl+F', press('f', { ctrlKey: true }), 'search'],
    ['Ctrl+F with Caps Lock', press('F', { ctrlKey: true }), 'search'],
    ['Ctrl+Shift+F', press('F', { ctrlKey: true, shiftKey: true }), null],
    ['Ctrl+Alt+F', press('f', { ctrlKey: true, altKey: true }), null],
    ['F alone', press('f'), null],
    ['Esc', press('Escape'), 'escape'],
    ['Shift+Esc', press('Escape', { shiftKey: true }), null],
    ['Esc that cancels an input method', press('Escape', { isComposing: true }), null],
    ['Esc with the input methods key code', press('Escape', { keyCode: 229 }), null],
    ['Alt+Shift+D', press('D', { altKey: true, shiftKey: true }), 'devtools'],
    ['Alt+Shift+d', press('d', { altKey: true, shiftKey: true }), 'devtools'],
    ['Alt+D', press('d', { altKey: true }), null],
    ['Shift+D', press('D', { shiftKey: true }), null],
  ])('%s', (_, ev, want) => {
    expect(windowKey(ev)).toBe(want);
  });

  it.each([
    ['↓', press('ArrowDown'), 'next'],
    ['↑', press('ArrowUp'), 'previous'],
    ['Enter', press('Enter'), 'open'],
    ['Shift+↓ (a selection of text)', press('ArrowDown', { shiftKey: true }), null],
    ['Ctrl+Enter', press('Enter', { ctrlKey: true }), null],
    [
      'the Enter that picks an input method’s characters',
      press('Enter', { isComposing: true }),
      null,
    ],
    ['→', press('ArrowRight'), null],
  ])('in the list, %s', (_, ev, want) => {
    expect(rowKey(ev)).toBe(want);
  });

  it.each([
    ['a field takes the arrows', 'input', 'next', true],
    ['a text box takes Enter', 'textarea', 'open', true],
    ['a choice takes the arrows', 'select', 'previous', true],
    ['a button takes Enter', 'button', 'open', true],
    ['a button leaves the arrows', 'button', 'next', false],
    ['the page leaves both', 'div', 'open', false],
  ] as const)('%s', (_, tag, key, owned) => {
    expect(keyOwnedByTarget(document.createElement(tag), key)).toBe(owned);
  });
});

describe('the step from row to row', () => {
  const ids = ['a', 'b', 'c'];
  it.each([
    ['down from the first', 'a', 1, 'b'],
    ['up from the second', 'b', -1, 'a'],
    ['down at the last stays', 'c', 1, 'c'],
    ['up at the first stays', 'a', -1, 'a'],
    ['nothing selected: the first row', null, 1, 'a'],
    ['nothing selected, up: the first row', null, -1, 'a'],
    ['a selection outside the list: the first row', 'zz', 1, 'a'],
  ] as const)('%s', (_, current, step, want) => {
    expect(stepRow(ids, current, step)).toBe(want);
  });

  it('an empty list has no row to step to', () => {
    expect(stepRow([], null, 1)).toBeNull();
  });
});

describe('the layers Esc closes', () => {
  it('closes the highest first, of equal ones the last opened, and never one taken off', () => {
    const closed: string[] = [];
    const offDrawer = openLayer(() => closed.push('drawer'), LAYER.drawer);
    expect(dialogOpen()).toBe(false);
    // Opened in another order than they stand (a reload opens the editor before the mail).
    const offCompose = openLayer(() => closed.push('compose'), LAYER.compose);
    const offPreview = openLayer(() => closed.push('preview'), LAYER.preview);
    const offConfirm = openLayer(() => closed.push('confirm'), LAYER.confirm);
    const offSecond = openLayer(() => closed.push('second confirm'), LAYER.confirm);
    expect(dialogOpen()).toBe(true);
    offSecond();
    const order: string[] = [];
    for (const off of [offConfirm, offCompose, offPreview, offDrawer]) {
      expect(closeTopLayer()).toBe(true);
      order.push(closed.at(-1)!);
      off();
    }
    expect(order).toEqual(['confirm', 'compose', 'preview', 'drawer']);
    expect(dialogOpen()).toBe(false);
    expect(closeTopLayer()).toBe(false);
  });
});

describe('the keys on the frame', () => {
  let shell: MockShell;
  let pinia: Pinia;
  let wrapper: VueWrapper | null = null;

  const mails = ['evt_a', 'evt_b', 'evt_c'].map((id) =>
    row(id, { subject: `邮件 ${id}`, mailboxEmail: 'me@example.com' }),
  );

  async function mountApp() {
    shell.results.cmd_snapshot = snapshotWith({
      mailboxAccounts: [mailbox('mbx_1', 'me@example.com')],
      decisions: mails,
    });
    wrapper = mount(App, { global: { plugins: [pinia] }, attachTo: document.body });
    const store = allStores();
    await vi.waitFor(() => expect(store.snapshot.snapshot).not.toBeNull());
    return store;
  }

  const key = async (
    k: string,
    mods: Partial<KeyPress> = {},
    target: EventTarget = document.body,
  ) => {
    const ev = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods });
    target.dispatchEvent(ev);
    await wrapper!.vm.$nextTick();
    return ev.defaultPrevented;
  };

  beforeEach(() => {
    localStorage.clear();
    localStorage.setItem('tandrel:first-run-completed', '1');
    resetChannelForTests();
    shell = installMockShell(window, {
      results: { cmd_list_chat_sessions: [], cmd_get_decision: null, cmd_event_harness_runs: [] },
    });
    pinia = createPinia();
    setActivePinia(pinia);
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

  it('Ctrl+F opens the inbox with the caret in its search, from any screen', async () => {
    const store = await mountApp();
    store.navigation.setScreen('rules');
    await wrapper!.vm.$nextTick();
    expect(await key('f', { ctrlKey: true })).toBe(true);
    await vi.waitFor(() =>
      expect(document.activeElement?.classList).toContain('inbox-search-input'),
    );
    expect(store.navigation.screen).toBe('inbox');
    // Typed into at once, it filters the list.
    const box = document.activeElement as HTMLInputElement;
    box.value = 'evt_b';
    box.dispatchEvent(new Event('input'));
    // The rows of the list before leave the page once the new list's first frame has painted.
    await vi.waitFor(() =>
      expect(wrapper!.findAll('.decision-row .subject').map((s) => s.text())).toEqual([
        '邮件 evt_b',
      ]),
    );
  });

  it('↑ and ↓ move through the inbox rows, Enter opens the mail, Esc closes it and then the drawer', async () => {
    const store = await mountApp();
    store.navigation.setScreen('inbox');
    await wrapper!.vm.$nextTick();
    expect(await key('ArrowDown')).toBe(true);
    expect(store.mail.selectedId).toBe('evt_a');
    await key('ArrowDown');
    await key('ArrowDown');
    await key('ArrowDown');
    expect(store.mail.selectedId).toBe('evt_c');
    await key('ArrowUp');
    expect(store.mail.selectedId).toBe('evt_b');
    expect(wrapper!.find('.decision-row.selected .subject').text()).toBe('邮件 evt_b');
    expect(wrapper!.find('aside.detail').exists()).toBe(true);

    expect(await key('Enter')).toBe(true);
    expect(store.mail.previewId).toBe('evt_b');
    // Over the open mail the list keeps still.
    await key('ArrowDown');
    expect(store.mail.selectedId).toBe('evt_b');

    expect(await key('Escape')).toBe(true);
    expect(store.mail.previewId).toBeNull();
    expect(store.mail.selectedId).toBe('evt_b');
    expect(await key('Escape')).toBe(true);
    expect(store.mail.selectedId).toBeNull();
    expect(wrapper!.find('aside.detail').exists()).toBe(false);
    // Nothing left to close: the key is the page's.
    expect(await key('Escape')).toBe(false);
  });

  it('arrows in a field are the field’s, but the search box hands them on to the list', async () => {
    const store = await mountApp();
    store.navigation.searchInbox();
    await vi.waitFor(() =>
      expect(document.activeElement?.classList).toContain('inbox-search-input'),
    );
    const box = document.activeElement as HTMLElement;
    await key('ArrowDown', {}, box);
    expect(store.mail.selectedId).toBe('evt_a');
    // Enter in the search box opens nothing.
    await key('Enter', {}, box);
    expect(store.mail.previewId).toBeNull();

    // A field of the history panel keeps its arrows.
    const history = wrapper!.findAll('.main-head .btn-ghost').find((b) => b.text() === '历史邮件')!;
    await history.trigger('click');
    const date = wrapper!.find('.toolbar-panel input[type="date"]').element;
    await key('ArrowDown', {}, date);
    expect(store.mail.selectedId).toBe('evt_a');
  });

  it('Esc closes the compose drawer, asking first when something was typed', async () => {
    const store = await mountApp();
    store.compose.openCompose();
    await wrapper!.vm.$nextTick();
    store.compose.composeEditor!.subject = '周五的会';
    await wrapper!.vm.$nextTick();
    await key('Escape');
    await vi.waitFor(() => expect(store.compose.composeClosePrompt).toBe(true));
    await wrapper!.vm.$nextTick();
    // The question is on top now: Esc is its 继续编辑.
    await key('Escape');
    expect(store.compose.composeClosePrompt).toBe(false);
    expect(store.compose.composeEditor?.subject).toBe('周五的会');
  });

  it('Ctrl+F over an open dialog is left to the page', async () => {
    const store = await mountApp();
    store.compose.openCompose();
    await wrapper!.vm.$nextTick();
    expect(await key('f', { ctrlKey: true })).toBe(false);
    expect(store.navigation.screen).toBe('sentinel');
  });
});
