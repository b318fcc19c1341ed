// Leaving the page while it holds typed text asks first, in the web shell; a tab back with its
// back end reads again the cloud state it could not read while away.

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { resetChannelForTests } from '@/api/shell/core';
import { guardTypedText, holdsTypedText } from '@/utils/leaveGuard';
import { RELOAD_FOLLOWERS } from '@/stores/reloadFollowers';
import { installMockShell } from './mockShell';
import { allStores } from './allStores';

/** Whether the browser would ask before leaving: a beforeunload whose default is prevented. */
function asksBeforeLeaving(): boolean {
  const event = new Event('beforeunload', { cancelable: true });
  window.dispatchEvent(event);
  return event.defaultPrevented;
}

describe('typed text in a form', () => {
  const blank = { showForm: false, mode: 'natural', nlText: '', form: { value: '', port: 993 } };
  it.each([
    ['the blank form', blank, false],
    ['a form only opened', { ...blank, showForm: true }, false],
    ['a sentence typed', { ...blank, nlText: '来自华信的邮件' }, true],
    ['only blanks typed', { ...blank, nlText: '  \n' }, false],
    ['a field typed', { ...blank, form: { value: 'huaxin-tech.test', port: 993 } }, true],
    ['a number changed', { ...blank, form: { value: '', port: 143 } }, false],
    ['a list of texts', { list: ['', '王磊'] }, true],
  ])('%s', (_, value, held) => expect(holdsTypedText(value, blank)).toBe(held));
});

describe('leaving the page', () => {
  afterEach(() => {
    delete window.__TANDREL_INTERNALS__;
  });

  it('asks in the web shell while a holder holds typed text, and no more once it stops', () => {
    window.__TANDREL_INTERNALS__ = { ticket: '' };
    let held = false;
    const stop = guardTypedText(() => held);
    expect(asksBeforeLeaving()).toBe(false);
    held = true;
    expect(asksBeforeLeaving()).toBe(true);
    stop();
    expect(asksBeforeLeaving()).toBe(false);
  });

  it('asks nothing in the desktop window, which never leaves its page', () => {
    installMockShell(window);
    const stop = guardTypedText(() => true);
    expect(asksBeforeLeaving()).toBe(false);
    stop();
  });
});

describe('a page back with its back end', () => {
  beforeEach(() => {
    resetChannelForTests();
    setActivePinia(createPinia());
  });
  afterEach(() => {
    delete window.__TANDREL_INTERNALS__;
  });

  it('reads the cloud state again when it could not be read while away, and only then', async () => {
    const shell = installMockShell(window, {
      results: {
        cmd_cloud_status: {
          featureCompiled: true,
          enabled: false,
          baseUrl: '',
          accountUrl: '',
          deviceId: '',
        },
      },
    });
    const store = allStores();
    const back = () => Promise.all(RELOAD_FOLLOWERS.map((f) => f.back?.()));
    store.setup.cloudStep = 'error';
    store.setup.cloudError = '这个页面连不上坦德尔：请在浏览器中打开坦德尔启动时在终端打印的地址';
    await back();
    await store.setup.recheckCloudAfterReconnect();
    expect(store.setup.cloudStep).toBe('unavailable');
    expect(store.setup.cloudError).toBe('');
    const reads = shell.callsOf('cmd_cloud_status').length;
    expect(reads).toBeGreaterThan(0);
    // A state that was read stays as it is.
    await store.setup.recheckCloudAfterReconnect();
    expect(shell.callsOf('cmd_cloud_status')).toHaveLength(reads);
  });
});
