// The bubble stack of a page (the bubble window's, or the web shell's corner of the main page):
// the stack's controller bound to the command client, and the shell's bubble_show,
// bubble_dismiss and bubble_focus_event events it follows. Each page makes its own, outside the main window's Pinia:
// the stack belongs to the page that draws it, and the bubble window has no other state.

import {
  BUBBLE_DISMISS_EVENT,
  BUBBLE_FOCUS_EVENT,
  BUBBLE_SHOW_EVENT,
  ipc,
  type Unlisten,
} from '@/api/ipc';
import { isDesktopShell, loadShellEvent } from '@/api/shell';
import type { BubbleSpecDto } from '@/api/types';
import {
  createBubbleController,
  type BubbleController,
  type BubbleControllerDeps,
} from '@/bubble/controller';

export interface BubbleStack extends BubbleController {
  /** Starts following the shell's bubble events; settles once both listeners are bound or failed. */
  follow(): Promise<void>;
  /** Stops following them; a listener bound after this is released at once. */
  unfollow(): void;
}

export interface BubbleStackOptions extends Omit<BubbleControllerDeps, 'commands'> {
  /** Follows the events only in the desktop shell (the bubble window's page). */
  desktopOnly?: boolean;
}

export function createBubbleStack(options: BubbleStackOptions): BubbleStack {
  const { desktopOnly = false, ...view } = options;
  const controller = createBubbleController({ commands: ipc, ...view });
  const unlisteners: Unlisten[] = [];
  let closed = false;

  async function subscribe(event: string, handler: (payload: unknown) => void): Promise<void> {
    if (desktopOnly && !isDesktopShell()) return;
    try {
      const { listen } = await loadShellEvent();
      const unlisten = await listen(event, handler);
      if (closed) unlisten();
      else unlisteners.push(unlisten);
    } catch (err) {
      console.error(`[bubble] listen ${event} failed`, err);
    }
  }

  return {
    ...controller,
    async follow() {
      const shown = subscribe(BUBBLE_SHOW_EVENT, (p) => controller.pushBubble(p as BubbleSpecDto));
      const dismissed = subscribe(BUBBLE_DISMISS_EVENT, (p) => controller.onDismissEvent(p));
      const opened = subscribe(BUBBLE_FOCUS_EVENT, (p) => void controller.onMailOpened(p));
      await Promise.all([shown, dismissed, opened]);
    },
    unfollow() {
      closed = true;
      for (const unlisten of unlisteners.splice(0)) unlisten();
    },
  };
}
