import { beforeEach } from 'vitest';

// Every test runs in one fixed time zone so that local-calendar formatting is reproducible.
process.env.TZ = 'Asia/Shanghai';

// What a page keeps for its own reload (the screen, the open mail, typed text) is a test's own:
// a page mounted by one test is not a reload of another's.
beforeEach(() => sessionStorage.clear());

// The shell's modules are loaded on first use; loading them here keeps that first load from
// landing inside a later test.
await import('@/api/shell/core');
await import('@/api/shell/event');
await import('@/api/shell/window');

// The reload's steps of the other stores, as the page's start hands them in.
const { RELOAD_FOLLOWERS } = await import('@/stores/reloadFollowers');
const { setReloadFollowers } = await import('@/stores/snapshot');
setReloadFollowers(RELOAD_FOLLOWERS);

export {};
