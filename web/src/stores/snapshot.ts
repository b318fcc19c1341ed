// The page's copy of the native side's state. The native side owns every record: this store
// holds the last whole snapshot and replaces it after every change (hydrate); the other stores
// keep only view state, busy marks, live progress and the toast beside it. Maps and lists are
// replaced, never changed in place, so that everything derived from them is recomputed; the
// snapshot is held shallow, so a change inside it would not be seen at all.

import { defineStore } from 'pinia';
import { shallowRef, toRaw } from 'vue';
import { takeFirstSnapshot } from '@/api/firstSnapshot';
import { ipc } from '@/api/ipc';
import type { AppSnapshot, DecisionRowDto, SettingsDto, SnapshotUpdate } from '@/api/types';
import { messageFrom } from '@/utils/cloudErrorText';
import type { ActionPlan } from './busy';
import { useProgressStore } from './progress';
import { rereadSnapshot } from './snapshotRows';
import { useToastStore } from './toast';

const SETTINGS_RESTORED = '：已恢复默认设置，请检查系统设置。';

/**
 * What another store does at every reload: `afterRead` once the new snapshot is held (an error in
 * it fails the reload), `bind` with the listeners after the reload; and `back` when the page has
 * its back end again after losing it (a restart, a tab let back in), beside the reload that then
 * runs. Those stores sit above this one, since their own actions reload, so this one cannot import
 * them; the page's start hands their one list in (`RELOAD_FOLLOWERS` in reloadFollowers.ts), and
 * the steps run in its order.
 */
export interface ReloadFollower {
  afterRead?: (snapshot: AppSnapshot) => void | Promise<void>;
  bind?: () => void;
  back?: () => void;
}

let reloadFollowers: readonly ReloadFollower[] = [];

// The snapshot read in progress, which the next read waits for.
let reading: Promise<unknown> = Promise.resolve();

/** Sets the steps every reload runs after its own, in the list's order. */
export function setReloadFollowers(followers: readonly ReloadFollower[]): void {
  reloadFollowers = followers;
}

export const useSnapshotStore = defineStore('snapshot', {
  state: () => ({
    // Shallow: the snapshot is only ever replaced whole, so its tens of thousands of rows need
    // no reactive proxies of their own; replacing it is what every view depends on.
    snapshot: shallowRef<AppSnapshot | null>(null),
    loading: false,
    connectionListenerBound: false,
    /** Why the page lost its channel to the back end; null while it has one (again). */
    connectionLost: null as string | null,
    /**
     * Why the last read of the local state failed; null after one that worked. Only this makes
     * the local data read as in trouble: a refused form or link says nothing about it.
     */
    localDataError: null as string | null,
    backgroundReread: null as Promise<void> | null,
    /** A change was told while the background read ran: one more read follows it. */
    backgroundRereadAgain: false,
  }),

  getters: {
    decisions: (state): DecisionRowDto[] => state.snapshot?.decisions ?? [],
  },

  actions: {
    /**
     * Reloads the whole state; true when it did, false when a step failed (see `error`). With
     * `settings`, the view a save just returned, the reload holds it instead of reading it again.
     */
    async hydrate(settings?: SettingsDto): Promise<boolean> {
      let reloaded = false;
      const toast = useToastStore();
      const followers = reloadFollowers;
      this.loading = true;
      toast.error = null;
      try {
        const snapshot = await this.readSnapshot(settings);
        // The first run's end, the chat screen's conversations, the selected mail.
        for (const follower of followers) await follower.afterRead?.(snapshot);

        // This run's settings load, as the back end tells it: the audit log also keeps the
        // failures of earlier runs, which say nothing about this one. While the keyring cannot
        // be read the frame's banner says so, and nothing was restored or saved.
        const settingsProblem = snapshot.settingsLoadIssue;
        if (settingsProblem && !snapshot.settingsUnreadable) {
          toast.setError(`${settingsProblem}${SETTINGS_RESTORED}`);
        }
        reloaded = true;
        this.localDataError = null;
      } catch (err) {
        toast.error = err instanceof Error ? err.message : String(err);
        this.localDataError = toast.error;
        console.error('hydrate failed', err);
      } finally {
        this.loading = false;
      }
      const progress = useProgressStore();
      void progress.bindSyncProgress();
      void progress.bindAiProgress();
      for (const follower of followers) follower.bind?.();
      void this.bindConnectionLost();
      return reloaded;
    },

    /**
     * Reads the snapshot again and holds it: only the mail rows that changed since the held one
     * travel (cmd_snapshot_update), the others are kept; with `settings` the answer carries no
     * settings view and the snapshot holds this one.
     */
    async readSnapshot(settings?: SettingsDto): Promise<AppSnapshot> {
      // One read at a time, each against the snapshot the one before left: a read begun while
      // another still takes the rows of a first answer names that answer once it is whole.
      const after = reading.catch(() => {});
      const done = after.then(async () => {
        const snapshot = await rereadSnapshot(
          toRaw(this.snapshot),
          async (since): Promise<SnapshotUpdate> => {
            const asked = since === null ? takeFirstSnapshot() : null;
            const update = await (asked ?? ipc.snapshotUpdate(since, Boolean(settings)));
            // Into the answer, so that the snapshot put together from it keeps the answer's tag.
            return settings ? { ...update, snapshot: { ...update.snapshot, settings } } : update;
          },
          {
            readRows: (tag, from) => ipc.snapshotRows(tag, from),
            // The rows in view show while the others come.
            shown: (partial) => {
              this.snapshot = partial;
            },
          },
        );
        this.snapshot = snapshot;
        return snapshot;
      });
      reading = done;
      return done;
    },

    /**
     * Reads the snapshot again where no action shows an error: a failure is kept as the local
     * data's trouble (and logged under `who`), a read that works clears it.
     */
    async rereadQuietly(who: string): Promise<void> {
      try {
        await this.readSnapshot();
        this.localDataError = null;
      } catch (err) {
        this.localDataError = err instanceof Error ? err.message : String(err);
        console.warn(`[${who}] snapshot refresh failed`, err);
      }
    },

    /**
     * Reads the snapshot again (quietly) after work the app did on its own; one read at a time.
     * A call while one runs gets one more read after it: the read under way may have been taken
     * before the change the call tells of. Calls during that one share it.
     */
    rereadInBackground(): Promise<void> {
      if (this.backgroundReread) {
        this.backgroundRereadAgain = true;
        return this.backgroundReread;
      }
      const reread = async () => {
        do {
          this.backgroundRereadAgain = false;
          await this.rereadQuietly('background');
        } while (this.backgroundRereadAgain);
      };
      this.backgroundReread = reread().finally(() => {
        this.backgroundReread = null;
      });
      return this.backgroundReread;
    },

    /**
     * The common action pattern: guard on the busy mark, mark busy, clear the error, run the
     * command, reload (unless the plan says not) and notify; on failure show the error (as the
     * plan words it). Returns whether it succeeded (false also when the guard stopped it). A
     * store runs its own actions through its `runAction`, which names the mark among its own.
     */
    async runPlan<T>(plan: ActionPlan<T>): Promise<boolean> {
      const busy = plan.busy;
      const toast = useToastStore();
      if (busy) {
        if (busy.held()) return false;
        busy.take();
      }
      toast.error = null;
      try {
        const result = await plan.run();
        const reloaded =
          plan.reload === false || (await this.hydrate(plan.settingsShown?.(result)));
        toast.reportDone(plan.notice ? plan.notice(result) : null, reloaded);
        return true;
      } catch (err) {
        const message = messageFrom(err);
        const shown = plan.failed ? await plan.failed(message, err) : message;
        if (shown !== null) toast.setError(shown);
        console.error(`${plan.name} failed`, err);
        return false;
      } finally {
        busy?.release();
      }
    },

    async bindConnectionLost(): Promise<void> {
      if (this.connectionListenerBound) return;
      this.connectionListenerBound = true;
      try {
        await ipc.onConnectionChange((lost) => {
          const back = this.connectionLost !== null && lost === null;
          this.connectionLost = lost;
          // What changed while the page was away (a restarted back end holds none of its rows).
          if (!back) return;
          void this.hydrate();
          for (const follower of reloadFollowers) follower.back?.();
        });
      } catch (err) {
        this.connectionListenerBound = false;
        console.error('bindConnectionLost failed', err);
      }
    },
  },
});
