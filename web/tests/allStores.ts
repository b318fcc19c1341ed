// The page's stores, one per concern, as the tests reach them: `allStores()` makes every one of them
// at once in the active Pinia (as the page's first render does), so that what a store reads when
// it is made (the first-run flag, the stored sync kinds) is read at the same moment in a test.

import { useChatStore } from '@/stores/chat';
import { useComposeStore } from '@/stores/compose';
import { useMailStore } from '@/stores/mail';
import { useNavigationStore } from '@/stores/navigation';
import { useProgressStore } from '@/stores/progress';
import { useRecordsStore } from '@/stores/records';
import { useSentinelStore } from '@/stores/sentinel';
import { useSetupStore } from '@/stores/setup';
import { useSnapshotStore } from '@/stores/snapshot';
import { useToastStore } from '@/stores/toast';

export function allStores() {
  return {
    snapshot: useSnapshotStore(),
    navigation: useNavigationStore(),
    toast: useToastStore(),
    progress: useProgressStore(),
    mail: useMailStore(),
    compose: useComposeStore(),
    chat: useChatStore(),
    sentinel: useSentinelStore(),
    setup: useSetupStore(),
    records: useRecordsStore(),
  };
}

export type AllStores = ReturnType<typeof allStores>;
