import type { Component } from 'vue';
import type { ScreenId } from '@/stores/navigation';
import ScreenTandChat from './ScreenTandChat.vue';
import ScreenSentinel from './ScreenSentinel.vue';
import ScreenDashboard from './ScreenDashboard.vue';
import ScreenLog from './ScreenLog.vue';
import ScreenInbox from './ScreenInbox.vue';
import ScreenOutbox from './ScreenOutbox.vue';
import ScreenAccounts from './ScreenAccounts.vue';
import ScreenRules from './ScreenRules.vue';
import ScreenMemory from './ScreenMemory.vue';
import ScreenNotify from './ScreenNotify.vue';
import ScreenAudit from './ScreenAudit.vue';
import ScreenSettings from './ScreenSettings.vue';

export const SCREEN_MAP: Readonly<Record<ScreenId, Component>> = Object.freeze({
  tandchat: ScreenTandChat,
  sentinel: ScreenSentinel,
  dashboard: ScreenDashboard,
  log: ScreenLog,
  inbox: ScreenInbox,
  outbox: ScreenOutbox,
  accounts: ScreenAccounts,
  rules: ScreenRules,
  memory: ScreenMemory,
  notify: ScreenNotify,
  audit: ScreenAudit,
  settings: ScreenSettings,
});

/** The screens beside which the detail drawer of the selected mail opens. */
export const DRAWER_SCREENS: readonly ScreenId[] = ['sentinel', 'log', 'inbox'];
