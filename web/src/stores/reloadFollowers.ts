// What the other stores do at every reload of the snapshot, in the order it runs them. The
// snapshot store cannot import these stores (each imports it to reload), so the page's start
// hands this list to it once (`setReloadFollowers`), as the unit tests' setup does.

import { useChatStore } from './chat';
import { useMailStore } from './mail';
import { useNavigationStore } from './navigation';
import { useSetupStore } from './setup';
import type { ReloadFollower } from './snapshot';

export const RELOAD_FOLLOWERS: readonly ReloadFollower[] = [
  // The first run's end, the chat screen's conversations, the mail a reloaded page had open.
  { afterRead: (snapshot) => useNavigationStore().afterReload(snapshot) },
  // A selected mail that is gone closes the drawer.
  { afterRead: (snapshot) => useMailStore().dropGoneSelection(snapshot) },
  // The streamed chat turns' listener, bound once the reload is over.
  { bind: () => void useChatStore().bindChatTurn() },
  // The cloud card read while the back end was away says only that it was away: read it again.
  { back: () => void useSetupStore().recheckCloudAfterReconnect() },
];
