import { createApp, type Component } from 'vue';
import { createPinia } from 'pinia';
import { adoptWebShellToken } from './api/shell';
import { pickRoot } from './root';
import { installImeEnterGuard } from './utils/imeEnter';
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

const root: Component = pickRoot(window.location.search) === 'bubble' ? BubbleApp : App;
createApp(root).use(createPinia()).mount('#app');
