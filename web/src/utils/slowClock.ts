// A clock for what ends at a known time (the AI pause, the AI lock): a screen that shows such an
// end reads this instead of a timer of its own, so that what it shows goes when the time comes.

import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue';

/** The time in ms, moved on every 15 s while the calling component is mounted. */
export function useSlowClock(): Ref<number> {
  const now = ref(Date.now());
  let clock: ReturnType<typeof setInterval> | null = null;
  onMounted(() => {
    clock = setInterval(() => (now.value = Date.now()), 15_000);
  });
  onBeforeUnmount(() => {
    if (clock !== null) clearInterval(clock);
  });
  return now;
}
