// The front end's own UI package: format and label helpers, and the UI kit components.
export * from './format';
export * from './labels';
export type { TagTone } from './tone';
export { tagClass } from './tone';
export { PATHS, iconPath } from './icons';
export { default as UiIcon } from './UiIcon.vue';
export { default as UiTag } from './UiTag.vue';
export { default as UiSwitch } from './UiSwitch.vue';
export { default as MetricTile } from './MetricTile.vue';
export { default as ConfirmDialog } from './ConfirmDialog.vue';
