// The front end's own UI package: format and label helpers, and the UI kit components.
export * from './format';
export * from './labels';
export type { TagTone } from './tone';
export { PATHS, iconPath } from './icons';
export { default as Icon } from './Icon.vue';
export { default as Tag } from './Tag.vue';
export { default as Switch } from './Switch.vue';
export { default as MetricTile } from './MetricTile.vue';
export { default as ConfirmDialog } from './ConfirmDialog.vue';
