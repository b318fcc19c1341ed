// A screen's form across a reload of the page: what the user typed is kept in the page's session
// storage while the screen shows, and put back when the reloaded page builds the screen again.
// Leaving the screen drops it, as a screen's view state starts afresh on every visit. While the
// form holds typed text, the browser asks before it leaves the page.

import { onBeforeUnmount, watch } from 'vue';
import { dropKept, readKept, writeKept } from '@/stores/storage';
import { guardTypedText, holdsTypedText } from './leaveGuard';

const PREFIX = 'tandrel:form:';

/**
 * Puts the form kept under `name` back (`restore` receives what was kept, unchecked: it takes only
 * what fits), then keeps `read()` (never a secret) on every change until the component goes.
 * Call it from a component's setup.
 */
export function keepFormThroughReload<T>(
  name: string,
  read: () => T,
  restore: (kept: unknown) => void,
): void {
  const key = PREFIX + name;
  // The form as the screen starts it, before anything kept is put back.
  const blank = JSON.parse(JSON.stringify(read())) as unknown;
  const kept = readKept(key);
  if (kept !== null) restore(kept);
  const stop = watch(read, (value) => void writeKept(key, value), { deep: true, immediate: true });
  const unguard = guardTypedText(() => holdsTypedText(read(), blank));
  onBeforeUnmount(() => {
    stop();
    unguard();
    dropKept(key);
  });
}
