// Every test runs in one fixed time zone so that local-calendar formatting is reproducible.
process.env.TZ = 'Asia/Shanghai';

// The shell's modules are loaded on first use; loading them here keeps that first load from
// landing inside a later test.
await import('@/api/shell/core');
await import('@/api/shell/event');
await import('@/api/shell/window');

export {};
