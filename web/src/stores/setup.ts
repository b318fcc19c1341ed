// The set-up of the app: the mailbox accounts and their syncs, the settings with the AI probe,
// and the cloud account with its sync. The cloud sign-in state lives here alone, so that the
// sidebar, the accounts screen and the settings screen change together.

import { defineStore } from 'pinia';
import { cloudApi } from '@/api/cloud';
import { ipc } from '@/api/ipc';
import type {
  CloudDeviceCodeDto,
  CloudMeDto,
  CloudStatusDto,
  CloudSyncReportDto,
  MailChangedDto,
  MailboxAccountDto,
  MailboxDraftDto,
  MailboxSyncDto,
  MailboxUpdateDto,
  SettingsUpdateDto,
  SyncKind,
} from '@/api/types';
import { splitFailureDetail } from '@/utils/accountForm';
import { parseCloudSyncKinds, withSyncKind, type CloudStep } from '@/utils/cloudCard';
import { messageFrom } from '@/utils/cloudErrorText';
import { REMOTE_AI_OFF_HINT, remoteAiWaiting } from '@/utils/settingsForm';
import { userErrorText } from '@/utils/userErrorText';
import { busyMark, withoutKey, type BusyMap, type StoreActionPlan } from './busy';
import { useSnapshotStore } from './snapshot';
import { storage } from './storage';
import { useToastStore } from './toast';

export type { CloudStep } from '@/utils/cloudCard';

export const CLOUD_SYNC_KINDS_KEY = 'tandrel.cloudSyncKinds';

function readCloudSyncKinds(): SyncKind[] {
  try {
    return parseCloudSyncKinds(storage()?.getItem(CLOUD_SYNC_KINDS_KEY));
  } catch {
    // Unreadable storage: the defaults apply.
    return parseCloudSyncKinds(null);
  }
}

type SetupFlag = 'mailboxBusy' | 'syncBusy' | 'savingSettings' | 'aiDiagnosticBusy' | 'cloudBusy';
type SetupMap = 'busyMailboxes';

export const useSetupStore = defineStore('setup', {
  state: () => ({
    mailboxBusy: false,
    syncBusy: false,
    busyMailboxes: {} as BusyMap,
    /** The failure text of each mailbox's last sync, by mailbox id; none after one that worked. */
    mailboxSyncErrors: {} as Record<string, string>,
    savingSettings: false,
    aiDiagnosticBusy: false,
    cloudBusy: false,
    cloudStep: 'unknown' as CloudStep,
    cloudStatus: null as CloudStatusDto | null,
    cloudMe: null as CloudMeDto | null,
    cloudPending: null as CloudDeviceCodeDto | null,
    cloudError: '',
    cloudLoading: false,
    cloudSyncReport: null as CloudSyncReportDto | null,
    cloudSyncing: false,
    cloudSyncKinds: readCloudSyncKinds(),
    cloudPendingScopes: ['C0'] as string[],
  }),

  getters: {
    isMailboxBusy: (state) => (id: string) => Object.hasOwn(state.busyMailboxes, id),
    mailboxSyncError:
      (state) =>
      (mailboxId: string): string | null =>
        state.mailboxSyncErrors[mailboxId] ?? null,
    cloudOn: (): boolean => useSnapshotStore().snapshot?.cloudOn ?? false,
    cloudAuthed: (state): boolean => state.cloudStep === 'connected' && state.cloudMe !== null,
  },

  actions: {
    /** The common action pattern, guarded by one of this store's busy marks. */
    runAction<T>(plan: StoreActionPlan<T, SetupFlag, SetupMap>): Promise<boolean> {
      return useSnapshotStore().runPlan({ ...plan, busy: plan.busy && busyMark(this, plan.busy) });
    },

    async syncMailbox(id: string): Promise<boolean> {
      return this.runMailboxSync(
        'syncMailbox',
        id,
        () => ipc.syncMailbox(id),
        (r) => `${r.mailboxEmail} 同步完成，新增 ${r.imported} 封`,
      );
    },

    async syncMailboxSince(id: string, since: string): Promise<boolean> {
      return this.runMailboxSync(
        'syncMailboxSince',
        id,
        () => ipc.syncMailboxSince(id, since),
        (r) => `${r.mailboxEmail} 拉取 ${since} 起的历史邮件完成，新增 ${r.imported} 封`,
      );
    },

    /**
     * One mailbox's sync: a result that is not ok is shown as an error after the re-read. A sync
     * that ran and failed (a refused login, a certificate the system does not trust) is kept as
     * the mailbox's sync error until its next sync succeeds, so that the mailbox's card can say why.
     */
    async runMailboxSync(
      name: string,
      id: string,
      run: () => Promise<MailboxSyncDto>,
      okText: (result: MailboxSyncDto) => string,
    ): Promise<boolean> {
      let result: MailboxSyncDto | null = null;
      const done = await this.runAction({
        name,
        busy: { map: 'busyMailboxes', key: id },
        run: async () => (result = await run()),
        notice: (r) => (r.ok ? okText(r) : null),
      });
      const outcome = result as MailboxSyncDto | null;
      if (!done || outcome === null) {
        const shown = useToastStore().error;
        if (shown) this.mailboxSyncErrors = { ...this.mailboxSyncErrors, [id]: shown };
        return false;
      }
      if (outcome.ok) {
        this.mailboxSyncErrors = withoutKey(this.mailboxSyncErrors, id);
      } else {
        this.mailboxSyncErrors = { ...this.mailboxSyncErrors, [id]: outcome.message };
        // The detail waits behind "详情" on the mailbox's card.
        const { sentence } = splitFailureDetail(outcome.message);
        useToastStore().setError(`${outcome.mailboxEmail}：${sentence}`);
      }
      return outcome.ok;
    },

    /**
     * Takes the end of a sync's intake, which the mail store hears ("mail_changed"); true when the
     * page ran the sync itself, which records its own outcome from its result and re-reads
     * through its action. For any other (the background tick's), the mailbox's card says why one
     * failed, as it does for one the page ran, until a later sync succeeds.
     */
    followSyncEnd(e: MailChangedDto): boolean {
      if (this.syncBusy || Object.hasOwn(this.busyMailboxes, e.mailboxId)) return true;
      this.mailboxSyncErrors =
        e.error === null
          ? withoutKey(this.mailboxSyncErrors, e.mailboxId)
          : { ...this.mailboxSyncErrors, [e.mailboxId]: e.error };
      return false;
    },

    async syncAllMailboxes(): Promise<boolean> {
      let results: MailboxSyncDto[] | null = null;
      const done = await this.runAction({
        name: 'syncAllMailboxes',
        busy: { flag: 'syncBusy' },
        run: async () => (results = await ipc.syncAllMailboxes()),
      });
      const list = results as MailboxSyncDto[] | null;
      if (!done || list === null) return false;
      if (list.length === 0) {
        useToastStore().setNotice('没有可同步的邮箱账户');
        return true;
      }
      const imported = list.reduce((sum, r) => sum + r.imported, 0);
      const failed = list.filter((r) => !r.ok);
      if (failed.length === list.length) {
        useToastStore().setError(
          list
            .map((r) => `${r.mailboxEmail}：${splitFailureDetail(r.message).sentence}`)
            .join('；'),
        );
        return false;
      }
      useToastStore().setNotice(
        `同步完成，新增 ${imported} 封，${failed.length} 个邮箱需要处理配置`,
      );
      return failed.length === 0;
    },

    async addMailboxAccount(draft: MailboxDraftDto): Promise<boolean> {
      return this.runAction({
        name: 'addMailboxAccount',
        busy: { flag: 'mailboxBusy' },
        run: () => ipc.addMailboxAccount(draft),
        // Saved, not yet working: the first sync's sign-in says whether it does.
        notice: () => '已保存，正在检查登录…',
      });
    },

    /** `notice` says what follows the save (a sign-in check), when something does. */
    async updateMailboxAccount(
      input: MailboxUpdateDto,
      notice = '邮箱账户已更新',
    ): Promise<boolean> {
      return this.runAction({
        name: 'updateMailboxAccount',
        busy: { map: 'busyMailboxes', key: input.id },
        run: () => ipc.updateMailboxAccount(input),
        notice: () => notice,
      });
    },

    async deleteMailboxAccount(id: string): Promise<boolean> {
      const done = await this.runAction({
        name: 'deleteMailboxAccount',
        busy: { map: 'busyMailboxes', key: id },
        run: () => ipc.deleteMailboxAccount(id),
        notice: (deleted) => `邮箱已删除，已清除 ${deleted} 封本地邮件`,
      });
      if (done) this.mailboxSyncErrors = withoutKey(this.mailboxSyncErrors, id);
      return done;
    },

    async clearMailboxCache(id: string): Promise<boolean> {
      return this.runAction({
        name: 'clearMailboxCache',
        busy: { map: 'busyMailboxes', key: id },
        run: () => ipc.clearMailboxCache(id),
        notice: (deleted) => `已清空 ${deleted} 封缓存邮件，可重新同步拉取`,
      });
    },

    async toggleMailboxAccount(id: string): Promise<void> {
      await this.runAction({
        name: 'toggleMailboxAccount',
        busy: { map: 'busyMailboxes', key: id },
        run: () => ipc.toggleMailboxAccount(id),
        notice: () => '邮箱监听状态已更新',
      });
    },

    async refetchMailboxBodies(id: string): Promise<boolean> {
      let result: { ok: boolean; mailboxEmail: string; message: string } | null = null;
      const done = await this.runAction({
        name: 'refetchMailboxBodies',
        busy: { map: 'busyMailboxes', key: id },
        run: async () => (result = await ipc.refetchMailboxBodies(id)),
        notice: (r) => (r.ok ? r.message : null),
      });
      const r = result as { ok: boolean; mailboxEmail: string; message: string } | null;
      if (!done || r === null) return false;
      if (!r.ok) useToastStore().setError(`${r.mailboxEmail}：${r.message}`);
      return r.ok;
    },

    /** The mailbox of the snapshot with this address, compared without regard to case. */
    mailboxByEmail(email: string): MailboxAccountDto | null {
      const wanted = email.trim().toLowerCase();
      return (
        (useSnapshotStore().snapshot?.mailboxAccounts ?? []).find(
          (m) => m.email.toLowerCase() === wanted,
        ) ?? null
      );
    },

    async saveSettings(input: SettingsUpdateDto): Promise<boolean> {
      return this.runAction({
        name: 'saveSettings',
        busy: { flag: 'savingSettings' },
        run: () => ipc.updateSettings(input),
        settingsShown: (view) => view,
        // Read after the snapshot came again: the models saved, remote AI may still be off.
        notice: () => {
          const saved = useSnapshotStore().snapshot?.settings;
          return saved && remoteAiWaiting(saved)
            ? `设置已保存。${REMOTE_AI_OFF_HINT}`
            : '设置已保存';
        },
      });
    },

    /**
     * Asks the model with a fixed probe message. With the settings form's record, the values in
     * the form are tried, saved or not (`unsaved` says they differ from the stored ones), so the
     * user learns whether they work before saving them; the form is not touched. The outcome
     * is said in words: which tier answered, or what failed and what to do.
     */
    async runAiDiagnosticProbe(
      form: SettingsUpdateDto | null = null,
      context: { unsaved: boolean; aiEnabled: boolean } = { unsaved: false, aiEnabled: true },
    ): Promise<boolean> {
      let ok = false;
      let reason = '';
      const done = await this.runAction({
        name: 'runAiDiagnosticProbe',
        busy: { flag: 'aiDiagnosticBusy' },
        run: () => ipc.aiDiagnosticProbe(form),
        notice: (r) => {
          ok = r.ok;
          reason = r.reason;
          if (!r.ok) return null;
          const notes: string[] = [];
          if (context.unsaved) notes.push('检测的是表单中尚未保存的设置，保存后生效');
          const noted = notes.length ? `（${notes.join('；')}）` : '';
          // The local rule engine is a setting, not a chain that answered: its own words say
          // what it does.
          if (r.tierUsed === 'local_heuristic') return `检测完成：${r.reason}${noted}`;
          if (!context.aiEnabled) notes.push('远程 AI 尚未开启');
          const tier = r.tierUsed === 'capable' ? '高级模型' : '快速模型';
          return `AI 链路可用：${tier} · ${r.modelUsed}${notes.length ? `（${notes.join('；')}）` : ''}`;
        },
      });
      if (done && !ok) useToastStore().setError(`AI 链路不可用：${userErrorText(reason)}`);
      return done && ok;
    },

    // Cloud account and sync. The sign-in state lives here alone, so that the sidebar, the
    // accounts screen and the settings screen change together.

    async loadCloudStatus(): Promise<void> {
      if (this.cloudLoading) return;
      this.cloudLoading = true;
      this.cloudError = '';
      try {
        const status = await cloudApi.status();
        this.cloudStatus = status;
        if (!status.featureCompiled || !status.enabled) {
          this.cloudStep = 'unavailable';
          this.cloudMe = null;
          return;
        }
        try {
          await cloudApi.refresh();
        } catch {
          // Without a refresh token the user simply counts as signed out; the profile decides.
        }
        try {
          this.cloudMe = await cloudApi.me();
          this.cloudStep = 'connected';
        } catch {
          this.cloudMe = null;
          this.cloudStep = 'idle';
          return;
        }
        await useSnapshotStore().hydrate();
      } catch (err) {
        this.cloudError = messageFrom(err);
        this.cloudStep = 'error';
      } finally {
        this.cloudLoading = false;
      }
    },

    /**
     * Back with the back end: a cloud state that could not be read meanwhile (the card's "登录失败"
     * with the lost connection's text) is read again; one that was read stays.
     */
    async recheckCloudAfterReconnect(): Promise<void> {
      if (this.cloudStep === 'error' || this.cloudStep === 'unknown') await this.loadCloudStatus();
    },

    async startCloudChannel(): Promise<void> {
      const status = this.cloudStatus;
      if (!status?.enabled || !status.featureCompiled || this.cloudStep === 'authorizing') return;
      this.cloudError = '';
      this.cloudStep = 'authorizing';
      let start;
      try {
        start = await cloudApi.startPkce();
      } catch (err) {
        this.cloudError = `获取授权码失败：${messageFrom(err)}`;
        this.cloudStep = 'error';
        return;
      }
      this.cloudPending = {
        deviceCode: '',
        userCode: '',
        verificationUri: start.authorizeUrl,
        verificationUriComplete: start.authorizeUrl,
        intervalSecs: 0,
        expiresInSecs: 300,
      };
      try {
        await cloudApi.openExternalUrl(start.authorizeUrl);
      } catch (err) {
        this.cloudError = `自动打开浏览器失败，请手动复制链接：${messageFrom(err)}`;
        console.error('[startCloudChannel] open browser failed', err);
      }
      try {
        await cloudApi.waitPkce(start.sessionId, 300);
      } catch (err) {
        this.cloudError = `等待浏览器授权超时或失败：${messageFrom(err)}`;
        this.cloudStep = 'error';
        this.cloudPending = null;
        return;
      }
      this.cloudPending = null;
      try {
        this.cloudMe = await cloudApi.me();
      } catch (err) {
        this.cloudError = `读取奥斯蒂凡账号资料失败：${messageFrom(err)}`;
        this.cloudStep = 'error';
        return;
      }
      const platform =
        (typeof navigator !== 'undefined' &&
          ((navigator as { userAgentData?: { platform?: string } }).userAgentData?.platform ||
            navigator.platform)) ||
        'desktop';
      try {
        await cloudApi.registerDevice(
          '坦德尔桌面端',
          platform,
          useSnapshotStore().snapshot?.version ?? '0.0.0',
        );
      } catch (err) {
        this.cloudError = `设备登记失败（已登录但暂时无法同步）：${messageFrom(err)}`;
      }
      this.cloudStep = 'connected';
      await useSnapshotStore().hydrate();
      void this.runCloudSync();
      useToastStore().setNotice('奥斯蒂凡云账号已登录');
    },

    async manualReopenCloudVerification(): Promise<void> {
      const pending = this.cloudPending;
      if (pending === null) return;
      try {
        await cloudApi.openExternalUrl(pending.verificationUriComplete || pending.verificationUri);
      } catch (err) {
        this.cloudError = `打开浏览器失败，请手动复制下面的链接：${messageFrom(err)}`;
      }
    },

    async runCloudSync(): Promise<void> {
      if (this.cloudSyncing || this.cloudStep !== 'connected') return;
      this.cloudSyncing = true;
      try {
        this.cloudSyncReport = await cloudApi.syncNow([...this.cloudSyncKinds]);
      } catch (err) {
        this.cloudSyncReport = {
          state: 'disconnected',
          kinds: [],
          lastSyncedMs: this.cloudSyncReport?.lastSyncedMs ?? null,
          error: messageFrom(err),
        };
      } finally {
        this.cloudSyncing = false;
      }
    },

    async loadCloudSyncStatus(): Promise<void> {
      if (this.cloudStep !== 'connected') return;
      try {
        this.cloudSyncReport = await cloudApi.syncStatus();
      } catch {
        // Local watermarks only; the previous report stays.
      }
    },

    setCloudSyncKind(kind: SyncKind, on: boolean): void {
      this.cloudSyncKinds = withSyncKind(this.cloudSyncKinds, kind, on);
      try {
        storage()?.setItem(CLOUD_SYNC_KINDS_KEY, JSON.stringify(this.cloudSyncKinds));
      } catch (err) {
        // The list still holds for this run.
        console.warn('[setCloudSyncKind] not stored', err);
      }
    },

    async disconnectCloud(): Promise<void> {
      this.cloudError = '';
      if (this.cloudOn) {
        try {
          await ipc.setCloudOn(false);
          await useSnapshotStore().hydrate();
        } catch (err) {
          this.cloudError = messageFrom(err);
        }
      }
      // The tokens stay: the next status load signs the user in again without a browser.
      this.cloudMe = null;
      this.cloudPending = null;
      this.cloudStep = 'idle';
      useToastStore().setNotice('已断开本地云通道');
    },

    async toggleCloud(): Promise<void> {
      if (useSnapshotStore().snapshot === null || this.cloudBusy) return;
      if (!this.cloudAuthed) {
        useToastStore().setError('请先登录奥斯蒂凡云账号后再开启云通道');
        return;
      }
      const next = !this.cloudOn;
      this.cloudBusy = true;
      useToastStore().error = null;
      try {
        await ipc.setCloudOn(next);
        await useSnapshotStore().hydrate();
        useToastStore().setNotice(next ? '雀窝云通道已开启' : '雀窝云通道已关闭');
      } catch (err) {
        useToastStore().error = messageFrom(err);
        console.error('toggleCloud failed', err);
      } finally {
        this.cloudBusy = false;
      }
    },
  },
});
