// The page's stores, one per concern, as the tests reach them: `rooms()` makes every one of them
// at once in the active Pinia (as the page's first render does), so that what a store reads when
// it is made (the first-run flag, the stored sync kinds) is read at the same moment in a test.

import { useAppStore } from '@/stores/app';
import { useProgressStore } from '@/stores/progress';
import { useRecordsStore } from '@/stores/records';
import { useSentinelStore } from '@/stores/sentinel';
import { useToastStore } from '@/stores/toast';

export function rooms() {
  return {
    app: useAppStore(),
    toast: useToastStore(),
    progress: useProgressStore(),
    sentinel: useSentinelStore(),
    records: useRecordsStore(),
  };
}

export type Rooms = ReturnType<typeof rooms>;
