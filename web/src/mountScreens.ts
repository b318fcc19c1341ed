// The page's screens: the framework, the stores, the root components and the style sheets,
// which the entry (entry.ts) mounts once the first snapshot's ask is out.

import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import BubbleApp from './bubble/BubbleApp.vue';
import { RELOAD_FOLLOWERS } from './stores/reloadFollowers';
import { setReloadFollowers } from './stores/snapshot';
// The global sheets come after the root components so that, in the one built style sheet,
// they follow the components' scoped rules.
import './styles/tokens.css';
import './styles/base.css';

/** Builds the main window's screens, or the bubble window's, into #app. */
export function mountScreens(root: 'bubble' | 'main'): void {
  setReloadFollowers(RELOAD_FOLLOWERS);
  createApp(root === 'bubble' ? BubbleApp : App)
    .use(createPinia())
    .mount('#app');
}
