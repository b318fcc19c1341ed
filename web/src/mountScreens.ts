// The page's screens: the framework, the stores, the root components and the style sheets.
// A module of its own, which the entry (entry.ts) imports as it starts and mounts once the first
// snapshot's ask is out, so that the ask leaves before all of this is fetched, parsed and run.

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
