// The page's screens: the framework, the stores, the root components and the style sheets.
// A module of its own, loaded by the entry (main.ts) once it has asked for the first snapshot,
// so that the ask leaves as soon as the page starts rather than after all of this is parsed and
// run.

import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import BubbleApp from './bubble/BubbleApp.vue';
// The global sheets come after the root components so that, in the one built style sheet,
// they follow the components' scoped rules.
import './styles/tokens.css';
import './styles/base.css';

/** Builds the main window's screens, or the bubble window's, into #app. */
export function mountRoot(root: 'bubble' | 'main'): void {
  createApp(root === 'bubble' ? BubbleApp : App)
    .use(createPinia())
    .mount('#app');
}
