import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { resetChannelForTests } from '@/api/shell/core';
import ScreenRules from '@/screens/ScreenRules.vue';
import { installImeEnterGuard, isImeEnter } from '@/utils/imeEnter';
import { installMockShell, type MockShell } from './mockShell';
import { snapshotWith } from './fixtures/snapshot';

// The Enter of a Chinese input method, as browsers report it: composing (Chromium, Firefox), or
// after the composition ended with only the key code 229 left (WebKit).
const IME_ENTERS: KeyboardEventInit[] = [
  { key: 'Enter', isComposing: true, keyCode: 13 },
  { key: 'Enter', isComposing: false, keyCode: 229 },
  { key: 'Process', isComposing: true, keyCode: 229 },
];
const USER_ENTER: KeyboardEventInit = { key: 'Enter', keyCode: 13 };

const enter = (init: KeyboardEventInit) =>
  new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });

describe('the Enter of an input method', () => {
  it.each([...IME_ENTERS.map((e) => [e, true] as const), [USER_ENTER, false] as const])(
    'isImeEnter(%o) is %s',
    (init, ime) => expect(isImeEnter(enter(init))).toBe(ime),
  );

  describe('the page-wide form guard', () => {
    let remove: () => void;
    let form: HTMLFormElement;
    let input: HTMLInputElement;
    let submitted: number;
    beforeEach(() => {
      remove = installImeEnterGuard(document);
      form = document.createElement('form');
      input = document.createElement('input');
      form.append(input);
      document.body.append(form);
      submitted = 0;
      form.addEventListener('submit', (ev) => {
        ev.preventDefault();
        submitted += 1;
      });
    });
    afterEach(() => {
      remove();
      form.remove();
    });

    // The browser's implicit submission follows the Enter's keydown in the same task.
    const pressThenSubmit = (init: KeyboardEventInit) => {
      input.dispatchEvent(enter(init));
      form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    };

    it.each(IME_ENTERS)('stops the submission after %o', (init) => {
      pressThenSubmit(init);
      expect(submitted).toBe(0);
    });

    it('lets the user’s own Enter, and a later submission, through', async () => {
      pressThenSubmit(USER_ENTER);
      expect(submitted).toBe(1);
      input.dispatchEvent(enter(IME_ENTERS[0]));
      await new Promise((r) => setTimeout(r, 0));
      form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
      expect(submitted).toBe(2);
    });
  });

  describe('the rules screen’s sentence box', () => {
    let shell: MockShell;
    beforeEach(() => {
      resetChannelForTests();
      shell = installMockShell(window, {
        results: { cmd_snapshot: snapshotWith({}), cmd_list_chat_sessions: [] },
      });
      vi.spyOn(console, 'error').mockImplementation(() => {});
    });
    afterEach(() => {
      vi.restoreAllMocks();
      delete window.__TANDREL_INTERNALS__;
    });

    it('asks for a suggestion on the user’s Enter only', async () => {
      setActivePinia(createPinia());
      const wrapper = mount(ScreenRules, { attachTo: document.body });
      await wrapper.find('.main-head button.btn-primary').trigger('click');
      const box = wrapper.find('input.input.wide');
      await box.setValue('来自 billing@example.com 的账单让坦德尔可深读');
      for (const init of IME_ENTERS) box.element.dispatchEvent(enter(init));
      await flushPromises();
      expect(shell.callsOf('cmd_parse_rule_utterance')).toEqual([]);
      box.element.dispatchEvent(enter(USER_ENTER));
      await flushPromises();
      expect(shell.callsOf('cmd_parse_rule_utterance')).toEqual([
        { utterance: '来自 billing@example.com 的账单让坦德尔可深读' },
      ]);
      wrapper.unmount();
    });
  });
});
