// The records exchanged with the native side. They are generated from the C++ side's field
// tables into ./wire.ts (see its header), enums as unions of their names; the front end writes
// none of them again.

export type * from './wire';
