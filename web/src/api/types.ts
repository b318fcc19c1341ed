// The records exchanged with the native side. They are generated from the C++ side's field
// tables into ./wire.ts (see its header); this module adds only the names that are the front
// end's own.

export type * from './wire';

/** A kind of record the cloud sync covers; the device's choice is kept in local storage. */
export type CloudSyncKind = 'rule' | 'reminder' | 'settings' | 'memory' | 'mail_event';
