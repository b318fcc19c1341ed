// Where the main window is: the screen on view, whether the first run is over, and what one
// screen hands to the next (a chat prefill, the mail the inbox scrolls to, a form to open); and,
// across a reload of the page, the screen and the mail it had open.

import { defineStore } from 'pinia';
import { watch } from 'vue';
import { BUBBLE_FOCUS_ASK_EVENT, BUBBLE_FOCUS_EVENT, type CommandName } from '@/api/ipc';
import { loadShellEvent } from '@/api/shell';
import { invoke } from '@/api/shell/core';
import type { AppSnapshot } from '@/api/types';
import { useChatStore } from './chat';
import { useMailStore } from './mail';
import { useSnapshotStore } from './snapshot';
import { readKept, storage, writeKept } from './storage';

export const SCREEN_IDS = [
  'tandchat',
  'sentinel',
  'dashboard',
  'log',
  'inbox',
  'outbox',
  'accounts',
  'rules',
  'memory',
  'notify',
  'audit',
  'settings',
] as const;
export type ScreenId = (typeof SCREEN_IDS)[number];

type FocusEventPayload = { eventId?: string | null; event_id?: string | null } | null;
type FocusAskPayload = { askId?: string | null; ask_id?: string | null } | null;

export const FIRST_RUN_KEY = 'tandrel:first-run-completed';
/** Session storage: the screen and the open mail, for a reload of the page. */
export const VIEW_KEY = 'tandrel:view';

/** What a reload of the page finds again of where the window was. */
export interface KeptView {
  screen: ScreenId;
  /** The mail open in the drawer, and the one open in the preview. */
  selectedId: string | null;
  previewId: string | null;
}

function idOrNull(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** The kept view, checked; null for one that names no screen of this page. */
export function keptView(kept: unknown): KeptView | null {
  if (kept === null || typeof kept !== 'object') return null;
  const { screen, selectedId, previewId } = kept as Record<string, unknown>;
  if (typeof screen !== 'string' || !(SCREEN_IDS as readonly string[]).includes(screen)) {
    return null;
  }
  return {
    screen: screen as ScreenId,
    selectedId: idOrNull(selectedId),
    previewId: idOrNull(previewId),
  };
}

function readFirstRun(): boolean {
  try {
    return storage()?.getItem(FIRST_RUN_KEY) === '1';
  } catch {
    return false;
  }
}

export const useNavigationStore = defineStore('navigation', {
  state: () => ({
    screen: 'sentinel' as ScreenId,
    firstRunCompleted: readFirstRun(),
    pendingChatPrefill: null as string | null,
    pendingInboxScrollId: null as string | null,
    /** The accounts screen opens its mailbox form at once. */
    pendingMailboxForm: false,
    /** The mail a reload of the page opens again once the first snapshot lists it. */
    restoringMail: null as { selectedId: string | null; previewId: string | null } | null,
  }),

  actions: {
    setScreen(screen: ScreenId): void {
      const opened = screen === 'tandchat' && this.screen !== 'tandchat';
      this.screen = screen;
      if (opened) void useChatStore().openChatScreen();
    },

    /** Ends the first run on the chosen screen; `mailboxForm`: with the mailbox form open there. */
    completeOnboarding(target: ScreenId = 'sentinel', mailboxForm = false): void {
      this.markFirstRunCompleted();
      if (mailboxForm) this.pendingMailboxForm = true;
      this.setScreen(target);
    },

    consumeMailboxForm(): boolean {
      const asked = this.pendingMailboxForm;
      this.pendingMailboxForm = false;
      return asked;
    },

    /** Ends the first run for good, in this page and in its local storage. */
    markFirstRunCompleted(): void {
      this.firstRunCompleted = true;
      try {
        storage()?.setItem(FIRST_RUN_KEY, '1');
      } catch (err) {
        console.warn('[store] first-run flag not stored', err);
      }
    },

    navigateToTandChat(...args: [prefill?: string | null]): void {
      if (args.length > 0) {
        const text = (args[0] ?? '').trim();
        this.pendingChatPrefill = text === '' ? null : text;
      }
      this.setScreen('tandchat');
    },

    consumeChatPrefill(): string | null {
      const text = this.pendingChatPrefill;
      this.pendingChatPrefill = null;
      return text;
    },

    // The pending ask is listed on the sentinel screen, so the id is not needed.
    focusAgentAsk(_askId?: string | null): void {
      this.screen = 'sentinel';
    },

    async focusMailEvent(eventId: string): Promise<void> {
      // The mail asked for now, not the one a reload would have opened again.
      this.restoringMail = null;
      await useSnapshotStore().rereadQuietly('focusMailEvent');
      this.screen = 'inbox';
      const mail = useMailStore();
      mail.setSelected(eventId);
      mail.setPreview(eventId);
      this.pendingInboxScrollId = eventId;
    },

    consumeInboxScrollId(): string | null {
      const id = this.pendingInboxScrollId;
      this.pendingInboxScrollId = null;
      return id;
    },

    /**
     * Follows the bubble window's asks to show a mail or an assistant's ask here. Returns the
     * function that stops following; a listener bound after that is released at once.
     */
    followBubbleFocus(): () => void {
      const unlisteners: Array<() => void> = [];
      let stopped = false;
      const keep = (unlisten: () => void) => (stopped ? unlisten() : unlisteners.push(unlisten));
      void (async () => {
        try {
          const { listen } = await loadShellEvent();
          keep(
            await listen<FocusEventPayload>(BUBBLE_FOCUS_EVENT, (payload) => {
              const id = payload?.eventId ?? payload?.event_id;
              if (id) void this.focusMailEvent(id);
            }),
          );
          keep(
            await listen<FocusAskPayload>(BUBBLE_FOCUS_ASK_EVENT, (payload) => {
              this.focusAgentAsk(payload?.askId ?? payload?.ask_id ?? null);
            }),
          );
        } catch (err) {
          console.debug('[App] bubble_focus_event listen skipped', err);
        }
      })();
      return () => {
        stopped = true;
        for (const unlisten of unlisteners.splice(0)) unlisten();
      };
    },

    /**
     * Across reloads of the page (F5, a web process that crashed and was loaded again): goes back
     * to the screen the kept view names, opens its mail again once the first snapshot lists it,
     * and from then on keeps the view on every change. Returns the function that stops keeping.
     */
    keepViewThroughReloads(): () => void {
      const kept = keptView(readKept(VIEW_KEY));
      if (kept) {
        // Not setScreen: the chat screen's conversations are read with the first snapshot.
        this.screen = kept.screen;
        if (kept.selectedId !== null || kept.previewId !== null) {
          this.restoringMail = { selectedId: kept.selectedId, previewId: kept.previewId };
        }
      }
      const mail = useMailStore();
      return watch(
        () => [this.screen, mail.selectedId, mail.previewId, this.restoringMail] as const,
        ([screen, selectedId, previewId, restoring]) => {
          // Until the mail is open again, a second reload still finds it.
          const view: KeptView = restoring
            ? { screen, ...restoring }
            : { screen, selectedId, previewId };
          writeKept(VIEW_KEY, view);
        },
        { immediate: true },
      );
    },

    /**
     * At every reload: the first snapshot that lists a mailbox ends the first run, and on the chat
     * screen its conversations are read again. They are read for the chat screen alone (opening
     * it reads them), so an action elsewhere costs the action and this one re-read.
     */
    async afterReload(snapshot: AppSnapshot): Promise<void> {
      // A store that lists a mailbox is past its first run. The screen is left alone: the first
      // answer takes seconds at tens of thousands of mails, and by the time it comes the user
      // may be at work on another screen, which a switch would unmount under them.
      if (snapshot.mailboxAccounts.length > 0 && !this.firstRunCompleted) {
        this.markFirstRunCompleted();
      }
      if (this.screen === 'tandchat') await useChatStore().loadChatSessions(snapshot);
      // After a reload of the page: the mail it had open, when the store still holds it.
      const restoring = this.restoringMail;
      if (restoring) {
        this.restoringMail = null;
        const held = (id: string | null) =>
          id !== null && snapshot.decisions.some((r) => r.id === id);
        const mail = useMailStore();
        if (held(restoring.selectedId)) {
          mail.setSelected(restoring.selectedId);
          if (this.screen === 'inbox') this.pendingInboxScrollId = restoring.selectedId;
        }
        if (held(restoring.previewId)) mail.setPreview(restoring.previewId);
      }
    },

    /** Opens the desktop window's web inspector (Alt+Shift+D). */
    openDevtools(): void {
      invoke('cmd_open_devtools' satisfies CommandName, {}).catch((err) =>
        console.warn('[devtools] open failed', err),
      );
    },
  },
});
