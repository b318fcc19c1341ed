// What a screen test starts each test from: a new channel to the shell, a mock shell answering
// it, a new Pinia, and the console's errors kept quiet (the screens report the failures the
// tests provoke there); after each test the mocks are restored and the shell's bridge is gone.

import { afterEach, beforeEach, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { resetChannelForTests } from '@/api/shell/core';
import { installMockShell, type MockShell } from './mockShell';

/** Registers the start and end of every test of the file; `.shell` is the running test's shell. */
export function freshShellEachTest(): { readonly shell: MockShell } {
  let shell: MockShell | undefined;
  beforeEach(() => {
    resetChannelForTests();
    shell = installMockShell(window);
    setActivePinia(createPinia());
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.__TANDREL_INTERNALS__;
  });
  return {
    get shell() {
      if (!shell) throw new Error('the mock shell is made before each test');
      return shell;
    },
  };
}
