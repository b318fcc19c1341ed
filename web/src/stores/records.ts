// The store of the records the user keeps besides mail: the notification channels and their
// deliveries, the rules and their candidates, the memory, and the exports of the decisions, the
// audit log, the configuration and the dashboard.

import { defineStore } from 'pinia';
import { ipc } from '@/api/ipc';
import type {
  DecisionRowDto,
  MemoryDraftDto,
  RuleCandidateDraftDto,
  RuleCandidateDto,
  RuleDraftDto,
} from '@/api/types';
import { messageFrom } from '@/utils/cloudErrorText';
import { AUDIT_SNAPSHOT_LIMIT } from '@/utils/audit';
import {
  EXPORT_CANCELLED,
  auditJsonl,
  configJson,
  dashboardCsv,
  decisionsCsv,
  downloadTextFile,
  exportNotice,
  stamp,
  type ExportDelivery,
} from '@/utils/exports';
import { inNativeWindow } from '@/utils/mailFrame';
import { busyMark, withKey, withoutKey, type BusyMap, type StoreActionPlan } from './busy';
import { useMailStore } from './mail';
import { useSnapshotStore } from './snapshot';
import { useToastStore } from './toast';

type RecordsFlag = 'notifyBusy';
type RecordsMap = 'busyChannels' | 'busyNotifications' | 'busyRules';

export const useRecordsStore = defineStore('records', {
  state: () => ({
    notifyBusy: false,
    busyChannels: {} as BusyMap,
    busyNotifications: {} as BusyMap,
    busyRules: {} as BusyMap,
  }),

  getters: {
    isChannelBusy: (state) => (id: string) => Object.hasOwn(state.busyChannels, id),
    isNotificationBusy: (state) => (id: string) => Object.hasOwn(state.busyNotifications, id),
    isRuleBusy: (state) => (id: string) => Object.hasOwn(state.busyRules, id),
  },

  actions: {
    /** The common action pattern, guarded by one of this store's busy marks. */
    runAction<T>(plan: StoreActionPlan<T, RecordsFlag, RecordsMap>): Promise<boolean> {
      return useSnapshotStore().runPlan({ ...plan, busy: plan.busy && busyMark(this, plan.busy) });
    },

    async toggleChannel(id: string): Promise<void> {
      if (Object.hasOwn(this.busyChannels, id)) return;
      this.busyChannels = withKey(this.busyChannels, id);
      useToastStore().error = null;
      try {
        await ipc.toggleChannel(id);
        useToastStore().reportDone('通知通道已更新', await useSnapshotStore().hydrate());
      } catch (err) {
        // Put in place without a dismissal of its own: it stays until the next toast.
        useToastStore().error = messageFrom(err);
        console.error('toggleChannel failed', err);
      } finally {
        this.busyChannels = withoutKey(this.busyChannels, id) as BusyMap;
      }
    },

    async sendTestDelivery(): Promise<void> {
      await this.runAction({
        name: 'sendTestDelivery',
        busy: { flag: 'notifyBusy' },
        run: () => ipc.sendTestDelivery(),
        notice: (text) => text,
      });
    },

    async retryNotification(id: string): Promise<void> {
      await this.runAction({
        name: 'retryNotification',
        busy: { map: 'busyNotifications', key: id },
        run: () => ipc.retryNotification(id),
        notice: (text) => text,
      });
    },

    async toggleRule(id: string): Promise<void> {
      await this.runAction({
        name: 'toggleRule',
        busy: { map: 'busyRules', key: id },
        run: () => ipc.toggleRule(id),
        notice: () => '规则状态已更新',
      });
    },

    addRule(draft: RuleDraftDto): Promise<boolean> {
      return this.runAction({
        name: 'addRule',
        run: () => ipc.addRule(draft),
        notice: () => '规则已创建',
      });
    },

    importRules(drafts: RuleDraftDto[]): Promise<boolean> {
      return this.runAction({
        name: 'importRules',
        run: () => ipc.importRules(drafts),
        notice: (count) => `已导入 ${count} 条规则`,
      });
    },

    /** The candidate the back end made of the sentence; null when that failed. */
    async parseRuleUtterance(utterance: string): Promise<RuleCandidateDto | null> {
      let candidate: RuleCandidateDto | null = null;
      const ok = await this.runAction({
        name: 'parseRuleUtterance',
        run: async () => {
          candidate = await ipc.parseRuleUtterance(utterance);
          return candidate;
        },
        notice: () => '规则候选已生成',
      });
      return ok ? candidate : null;
    },

    approveRuleCandidate(id: string, edited?: RuleCandidateDraftDto | null): Promise<boolean> {
      return this.runAction({
        name: 'approveRuleCandidate',
        run: () => ipc.approveRuleCandidate(id, edited ?? null),
        notice: () => '规则候选已批准',
      });
    },

    rejectRuleCandidate(id: string): Promise<boolean> {
      return this.runAction({
        name: 'rejectRuleCandidate',
        run: () => ipc.rejectRuleCandidate(id),
        notice: () => '规则候选已驳回',
      });
    },

    addMemoryNote(draft: MemoryDraftDto): Promise<boolean> {
      return this.runAction({
        name: 'addMemoryNote',
        run: () => ipc.addMemoryNote(draft),
        notice: () => '手动记忆已记录',
      });
    },

    async approveMemoryCandidate(candidateId: string): Promise<boolean> {
      useToastStore().error = null;
      try {
        await ipc.approveMemoryCandidate(candidateId);
        useToastStore().reportDone('已保存到记忆', await useSnapshotStore().hydrate());
        return true;
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        return false;
      }
    },

    /** Not followed by a reload: the screen drops the row itself. */
    async rejectMemoryCandidate(candidateId: string): Promise<boolean> {
      useToastStore().error = null;
      try {
        await ipc.rejectMemoryCandidate(candidateId);
        useToastStore().setNotice('已忽略这条建议');
        return true;
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        return false;
      }
    },

    async archiveMemoryItem(id: string): Promise<boolean> {
      useToastStore().error = null;
      try {
        await ipc.archiveMemoryItem(id);
        useToastStore().reportDone('已归档该记忆', await useSnapshotStore().hydrate());
        return true;
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        return false;
      }
    },

    /**
     * Delivers one exported file: in the desktop window through the save dialog (it settles once
     * the file is written, or the dialog was cancelled, and rejects with the write's failure); in
     * a browser as a download.
     */
    async saveExport(filename: string, content: string, mime: string): Promise<ExportDelivery> {
      if (!inNativeWindow()) {
        downloadTextFile(filename, content, mime);
        return { kind: 'downloaded' };
      }
      const path = await ipc.saveTextFile(filename, content);
      return path === null ? { kind: 'cancelled' } : { kind: 'saved', path };
    },

    /** The dashboard's trend of one metric; the screen shows a failure itself. */
    getDashboardTrend(...args: Parameters<typeof ipc.getDashboardTrend>) {
      return ipc.getDashboardTrend(...args);
    },

    /** The dashboard's breakdown of one metric; the screen shows a failure itself. */
    getDashboardBreakdown(...args: Parameters<typeof ipc.getDashboardBreakdown>) {
      return ipc.getDashboardBreakdown(...args);
    },

    /** The memory suggestions waiting for review; the screen shows a failure itself. */
    listPendingMemoryCandidates() {
      return ipc.listPendingMemoryCandidates();
    },

    // Each export settles once its file is delivered; in the desktop window the notice comes
    // only after the file is written, and names where.
    async deliverExport(
      filename: string,
      content: string,
      mime: string,
      notice: string,
    ): Promise<boolean> {
      try {
        const delivery = await this.saveExport(filename, content, mime);
        if (delivery.kind === 'cancelled') {
          useToastStore().setNotice(EXPORT_CANCELLED);
          return false;
        }
        useToastStore().setNotice(exportNotice(notice, delivery));
        return true;
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        return false;
      }
    },

    async exportDecisionsCsv(rows?: DecisionRowDto[]): Promise<void> {
      const data = rows ?? useMailStore().visibleDecisions;
      await this.deliverExport(
        `tandrel-decisions-${stamp()}.csv`,
        decisionsCsv(data),
        'text/csv;charset=utf-8',
        `已导出 ${data.length} 条决策`,
      );
    },

    async exportAuditJsonl(): Promise<void> {
      const rows = useSnapshotStore().snapshot?.audit ?? [];
      await this.deliverExport(
        `tandrel-audit-${stamp()}.jsonl`,
        auditJsonl(rows),
        'application/jsonl;charset=utf-8',
        // The snapshot carries only the newest entries: a full one says the export stops there.
        rows.length >= AUDIT_SNAPSHOT_LIMIT
          ? `已导出最近 ${rows.length} 条审计日志；更早的记录不在其中`
          : `已导出 ${rows.length} 条审计日志`,
      );
    },

    async exportConfig(): Promise<void> {
      const snapshot = useSnapshotStore().snapshot;
      if (!snapshot) return;
      await this.deliverExport(
        `tandrel-config-${stamp()}.json`,
        configJson(snapshot),
        'application/json;charset=utf-8',
        '配置已导出，API 密钥仅包含掩码',
      );
    },

    async exportDashboardCsv(range: string = 'all'): Promise<void> {
      useToastStore().error = null;
      let text: string;
      try {
        text = await ipc.exportDashboardCsv(range);
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        console.error('exportDashboardCsv failed', err);
        return;
      }
      await this.deliverExport(
        `tandrel-dashboard-${stamp()}.csv`,
        dashboardCsv(text),
        'text/csv;charset=utf-8',
        '价值看板已导出',
      );
    },
  },
});
