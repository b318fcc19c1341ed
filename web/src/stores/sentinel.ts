// The sentinel's store: the scan and the thread lines behind its cards, the decisions and
// todos, the assistant's asks, the focus projects and the user's instructions with their
// candidates. Every action is the common pattern: the command, a reload, a notice.

import { defineStore } from 'pinia';
import { ipc } from '@/api/ipc';
import type { FocusProjectInputDto, UserAssignmentInputDto } from '@/api/types';
import { threadRefreshNotice, threadRetryNotice } from '@/utils/threadNotices';
import { busyMark, type BusyMap, type StoreActionPlan } from './busy';
import { useSnapshotStore } from './snapshot';

type SentinelFlag = 'scanBusy' | 'threadRefreshBusy';
type SentinelMap = 'busyThreadLines' | 'busyAgentAsks' | 'busyFocusProjects' | 'busyAssignments';

export const useSentinelStore = defineStore('sentinel', {
  state: () => ({
    scanBusy: false,
    threadRefreshBusy: false,
    busyThreadLines: {} as BusyMap,
    busyAgentAsks: {} as BusyMap,
    busyFocusProjects: {} as BusyMap,
    busyAssignments: {} as BusyMap,
  }),

  getters: {
    isThreadLineBusy: (state) => (id: string) => Object.hasOwn(state.busyThreadLines, id),
    isAgentAskBusy: (state) => (id: string) => Object.hasOwn(state.busyAgentAsks, id),
    isFocusProjectBusy: (state) => (key: string) => Object.hasOwn(state.busyFocusProjects, key),
    isAssignmentBusy: (state) => (key: string) => Object.hasOwn(state.busyAssignments, key),
  },

  actions: {
    /** A page of the decision items already dealt with; the log screen shows a failure itself. */
    listDecisionItemsHistory(...args: Parameters<typeof ipc.listDecisionItemsHistory>) {
      return ipc.listDecisionItemsHistory(...args);
    },

    /** The common action pattern, guarded by one of this store's busy marks. */
    runAction<T>(plan: StoreActionPlan<T, SentinelFlag, SentinelMap>): Promise<boolean> {
      return useSnapshotStore().runPlan({ ...plan, busy: plan.busy && busyMark(this, plan.busy) });
    },

    async runManualScan(): Promise<void> {
      await this.runAction({
        name: 'runManualScan',
        busy: { flag: 'scanBusy' },
        run: () => ipc.runManualScan(),
        notice: (text) => text,
      });
    },

    async refreshThreadLines(): Promise<void> {
      await this.runAction({
        name: 'refreshThreadLines',
        busy: { flag: 'threadRefreshBusy' },
        run: () => ipc.refreshThreadLines(),
        notice: threadRefreshNotice,
      });
    },

    async retryThreadLine(id: string): Promise<void> {
      await this.runAction({
        name: 'retryThreadLine',
        busy: { map: 'busyThreadLines', key: id },
        run: () => ipc.retryThreadLine(id),
        notice: threadRetryNotice,
      });
    },

    async reportThreadLineFeedback(id: string, reason?: string): Promise<void> {
      await this.runAction({
        name: 'reportThreadLineFeedback',
        busy: { map: 'busyThreadLines', key: id },
        run: () => ipc.reportThreadLineFeedback(id, reason),
        notice: () => '已生成待审批的主线反馈候选',
      });
    },

    async toggleTodo(id: string): Promise<void> {
      await this.runAction({
        name: 'toggleTodo',
        run: () => ipc.toggleTodo(id),
        notice: () => '待办状态已更新',
      });
    },

    async resolveDecisionItem(id: string): Promise<void> {
      await this.runAction({
        name: 'resolveDecisionItem',
        run: () => ipc.resolveDecisionItem(id),
        notice: () => '已标记为已处理',
      });
    },

    async dismissDecisionItem(id: string): Promise<void> {
      await this.runAction({
        name: 'dismissDecisionItem',
        run: () => ipc.dismissDecisionItem(id),
        notice: () => '已忽略该决断',
      });
    },

    /** True when the answer was recorded, the reload after it aside. */
    answerAgentAsk(id: string, optionKey: string, note?: string | null): Promise<boolean> {
      return this.runAction({
        name: 'answerAgentAsk',
        busy: { map: 'busyAgentAsks', key: id },
        run: () => ipc.answerAgentAsk(id, optionKey, note ?? null, 'sentinel_list'),
        notice: () => '已回应助手的询问',
      });
    },

    async dismissAgentAsk(id: string): Promise<void> {
      await this.runAction({
        name: 'dismissAgentAsk',
        busy: { map: 'busyAgentAsks', key: id },
        run: () => ipc.dismissAgentAsk(id),
        notice: () => '已关闭助手的询问',
      });
    },

    /** True when the project was saved, the reload after it aside: the form may then clear. */
    saveFocusProject(input: FocusProjectInputDto): Promise<boolean> {
      return this.runAction({
        name: 'saveFocusProject',
        busy: { map: 'busyFocusProjects', key: input.id ?? 'new' },
        run: () => ipc.saveFocusProject(input),
        notice: () => '焦点已保存',
      });
    },

    async archiveFocusProject(id: string): Promise<void> {
      await this.runAction({
        name: 'archiveFocusProject',
        busy: { map: 'busyFocusProjects', key: id },
        run: () => ipc.archiveFocusProject(id),
        notice: () => '焦点已归档',
      });
    },

    async saveUserAssignment(input: UserAssignmentInputDto): Promise<void> {
      await this.runAction({
        name: 'saveUserAssignment',
        busy: { map: 'busyAssignments', key: input.id ?? 'new' },
        run: () => ipc.saveUserAssignment(input),
        notice: () => '嘱托已保存',
      });
    },

    createAssignmentCandidate(
      input: UserAssignmentInputDto,
      sourceUtterance: string,
    ): Promise<boolean> {
      return this.runAction({
        name: 'createAssignmentCandidate',
        busy: { map: 'busyAssignments', key: 'candidate:new' },
        run: () => ipc.createAssignmentCandidate(input, sourceUtterance),
        notice: () => '嘱托候选已提交',
      });
    },

    parseAssignmentCandidate(utterance: string): Promise<boolean> {
      return this.runAction({
        name: 'parseAssignmentCandidate',
        busy: { map: 'busyAssignments', key: 'candidate:parse' },
        run: () => ipc.parseAssignmentCandidate(utterance),
        notice: () => '嘱托候选已解析',
      });
    },

    async approveAssignmentCandidate(id: string): Promise<void> {
      await this.runAction({
        name: 'approveAssignmentCandidate',
        busy: { map: 'busyAssignments', key: `candidate:${id}` },
        run: () => ipc.approveAssignmentCandidate(id),
        notice: () => '嘱托已创建',
      });
    },

    async rejectAssignmentCandidate(id: string): Promise<void> {
      await this.runAction({
        name: 'rejectAssignmentCandidate',
        busy: { map: 'busyAssignments', key: `candidate:${id}` },
        run: () => ipc.rejectAssignmentCandidate(id),
        notice: () => '嘱托候选已忽略',
      });
    },

    async reviewUserAssignment(id: string): Promise<void> {
      await this.runAction({
        name: 'reviewUserAssignment',
        busy: { map: 'busyAssignments', key: id },
        run: () => ipc.reviewUserAssignment(id),
        notice: () => '嘱托已检查',
      });
    },
  },
});
