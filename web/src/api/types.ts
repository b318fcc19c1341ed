// The records exchanged with the native side. They are generated from the C++ side's field
// tables into ./wire.ts (see its header), enums as unions of their names; the front end writes
// none of them again, and what it keeps of one is derived from it here.

import type { SyncProgressDto } from './wire';

export type * from './wire';

/** A mailbox's last sync report as the page keeps it: the report without its mailbox. */
export type SyncStage = Omit<SyncProgressDto, 'mailboxId' | 'mailboxEmail'> & {
  /** Local receipt time, epoch milliseconds. */
  at: number;
};
