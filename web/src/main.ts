import { createApp, type Component } from 'vue';
import { createPinia } from 'pinia';
import { adoptWebShellToken } from './api/shell';
import { pickRoot } from './root';
import { installImeEnterGuard } from './utils/imeEnter';
import { askFirstSnapshot } from './stores/snapshot';
import App from './App.vue';
import BubbleApp from './bubble/BubbleApp.vue';
// The global sheets come after the root components so that, in the one built style sheet,
// they follow the components' scoped rules.
import './styles/tokens.css';
import './styles/base.css';

// In the web shell the page is opened with its per-run token in the fragment.
adoptWebShellToken(window);
// No form of either window is submitted by the Enter that confirms an input method's choice.
installImeEnterGuard(document);

const bubble = pickRoot(window.location.search) === 'bubble';
const root: Component = bubble ? BubbleApp : App;
const mount = () => createApp(root).use(createPinia()).mount('#app');
if (bubble) {
  mount();
} else {
  // The main window's first snapshot is asked for before the screens are built, and they are
  // built once the ask is out: a socket's frames leave only from a later task, which would
  // otherwise wait for the whole first render. A socket slow to open does not hold the screens
  // back for long.
  const asked = askFirstSnapshot();
  void Promise.race([asked, new Promise((done) => setTimeout(done, 100))]).then(mount);
}
