// The page's entry: the shell's channel and the first snapshot's ask, then the screens
// (mountScreens.ts). Every module of the page is part of its first load, none is fetched later:
// while the app is down, another program may answer at the page's address, and a module fetched
// then would be that program's.

import { adoptWebShellTicket } from './api/shell';
import { askFirstSnapshot } from './api/firstSnapshot';
import { mountScreens } from './mountScreens';
import { useToastStore } from './stores/toast';
import { pickRoot } from './windowRoot';
import { FILE_DROP_REFUSED, installFileDropGuard } from './utils/fileDrop';
import { installImeEnterGuard } from './utils/imeEnter';

// In the web shell the page is opened with a ticket in the fragment.
adoptWebShellTicket(window);
// No form of either window is submitted by the Enter that confirms an input method's choice.
installImeEnterGuard(document);

const root = pickRoot(window.location.search);
// Neither window takes a file dropped on it; the main window says so, once the store is there.
installFileDropGuard(
  document,
  root === 'bubble'
    ? undefined
    : () => {
        try {
          useToastStore().setError(FILE_DROP_REFUSED);
        } catch (err) {
          console.error('[drop] refusal not shown', err);
        }
      },
);
// The main window's first snapshot is asked for before the screens are built, and they are
// built once the ask is out: a socket's frames leave only from a later task, which would
// otherwise wait for the whole first render. A socket slow to open does not hold the screens
// back for long.
const asked =
  root === 'bubble'
    ? Promise.resolve()
    : Promise.race([askFirstSnapshot(), new Promise((done) => setTimeout(done, 100))]);
void asked.then(() => {
  try {
    mountScreens(root);
  } catch (err) {
    console.error('the screens did not start', err);
    const app = document.getElementById('app');
    if (app) app.textContent = `页面加载失败：${err instanceof Error ? err.message : String(err)}`;
  }
});
