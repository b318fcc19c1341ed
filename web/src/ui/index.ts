// The front end's own UI package: format and label helpers, and the UI kit components.
export * from './format';
export * from './labels';
export type { TagTone } from './tone';
