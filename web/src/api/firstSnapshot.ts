// The main window's first snapshot, asked for at the page's start: at tens of thousands of
// mails the back end takes a while to write it, and the page loads and builds its screens
// meanwhile. The snapshot store's first whole read takes this answer (or its failure) instead
// of asking again.

import { sendSnapshotUpdateNow } from './ipc';
import type { SnapshotUpdate } from './types';

let askedAtStart: Promise<SnapshotUpdate> | null = null;

/** Asks for the first snapshot; the promise settles once the ask has gone out, or could not. */
export function askFirstSnapshot(): Promise<void> {
  const { answer, sent } = sendSnapshotUpdateNow(null);
  // Held for the first read, which shows a failure as every read does.
  answer.catch(() => {});
  askedAtStart = answer;
  return sent;
}

/** The answer asked for at the start, handed out once; null when none is waiting. */
export function takeFirstSnapshot(): Promise<SnapshotUpdate> | null {
  const asked = askedAtStart;
  askedAtStart = null;
  return asked;
}
