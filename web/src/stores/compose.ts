// The compose drawer's store: the draft being edited (kept across a reload of the page), AI
// drafting of a reply, saving and sending, and the feedback mail (a draft to the makers, or a
// text to copy when no account can send it).

import { defineStore } from 'pinia';
import { ipc } from '@/api/ipc';
import type {
  GenerateReplyRequestDto,
  OutgoingDraftInputDto,
  OutgoingMessageDto,
} from '@/api/types';
import { USER_SETTINGS_DEFAULTS } from '@/api/wire';
import {
  DRAFT_CHANGED_CHOICE,
  DRAFT_CHANGED_ELSEWHERE,
  FEEDBACK_EMAIL,
  blankEditor,
  buildFeedbackDraft,
  composeEditorFromMessage,
  draftInputFromEditor,
  editorContent,
  editorHasText,
  replySubject,
  sameDraftContent,
  type ComposeEditorState,
  type FeedbackComposeContext,
  type FeedbackFallbackState,
} from '@/utils/composeDraft';
import { busyMark, type StoreActionPlan } from './busy';
import { keepEditorThroughReloads } from './composeKeep';
import { useMailStore } from './mail';
import { useNavigationStore } from './navigation';
import { useSnapshotStore } from './snapshot';
import { useToastStore } from './toast';

type ComposeFlag = 'composeGenerating' | 'composeSaving' | 'composeSending';

export const useComposeStore = defineStore('compose', {
  state: () => ({
    composeDraft: null as OutgoingMessageDto | null,
    composeEditor: null as ComposeEditorState | null,
    composeGenerating: false,
    composeSaving: false,
    composeSending: false,
    /** The editor's content as it was opened, drafted or last saved (editorContent). */
    composeBaseline: null as string | null,
    /**
     * The feedback draft the store saved when it opened it, before the user asked for a save: it
     * goes again when the drawer closes without anything of the user's in it.
     */
    composeUnaskedDraftId: null as string | null,
    /** The drawer asks whether to save what the user typed before it closes. */
    composeClosePrompt: false,
    /**
     * The stored draft as changed elsewhere (another page or window) since this editor opened it:
     * the last save was refused, and the drawer offers to load it or to keep both.
     */
    composeConflict: null as OutgoingMessageDto | null,
    feedbackFallback: null as FeedbackFallbackState | null,
  }),

  getters: {
    draftMessages: (): OutgoingMessageDto[] =>
      (useSnapshotStore().snapshot?.outgoingMessages ?? [])
        .filter((m) => m.status === 'draft')
        .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0)),
  },

  actions: {
    /** The common action pattern, guarded by one of this store's busy marks. */
    runAction<T>(plan: StoreActionPlan<T, ComposeFlag, never>): Promise<boolean> {
      return useSnapshotStore().runPlan({ ...plan, busy: plan.busy && busyMark(this, plan.busy) });
    },

    /** Opens the drawer on this editor, tied to the stored message `draft` (or none). */
    showEditor(editor: ComposeEditorState, draft: OutgoingMessageDto | null): void {
      this.composeDraft = draft;
      this.composeEditor = editor;
      this.composeBaseline = editorContent(editor);
      this.composeUnaskedDraftId = null;
      this.composeClosePrompt = false;
      this.composeConflict = null;
    },

    languagePreference(): string {
      return (
        useSnapshotStore().snapshot?.settings?.languagePreference ||
        USER_SETTINGS_DEFAULTS.languagePreference
      );
    },

    openCompose(): void {
      const accounts = useSnapshotStore().snapshot?.mailboxAccounts ?? [];
      const account = accounts.find((a) => a.status === 'connected') ?? accounts[0];
      if (!account) {
        useNavigationStore().screen = 'accounts';
        useToastStore().setError('请先在邮箱账户中添加一个邮箱后再写信');
        return;
      }
      this.showEditor(blankEditor(account.id, this.languagePreference()), null);
    },

    openDraftForEdit(id: string): void {
      const message = (useSnapshotStore().snapshot?.outgoingMessages ?? []).find(
        (m) => m.id === id,
      );
      if (!message) {
        useToastStore().setError('找不到该草稿');
        return;
      }
      this.showEditor(composeEditorFromMessage(message, this.languagePreference()), message);
    },

    async openReplyCompose(eventId: string, autoGenerate?: boolean): Promise<void> {
      const row = useSnapshotStore().decisions.find((r) => r.id === eventId);
      if (!row) {
        useToastStore().setError('找不到要回复的邮件');
        return;
      }
      const account = (useSnapshotStore().snapshot?.mailboxAccounts ?? []).find(
        (a) => a.id === row.mailboxId,
      );
      if (!account) {
        useToastStore().setError('找不到该邮件对应的邮箱账户');
        return;
      }
      const draftNow =
        autoGenerate ?? useSnapshotStore().snapshot?.settings?.autoGenerateOnReply ?? false;
      this.showEditor(
        {
          ...blankEditor(account.id, this.languagePreference()),
          sourceEventId: row.id,
          subject: replySubject(row.subject),
          recipientsTo: row.from,
        },
        null,
      );
      if (draftNow) await this.generateReplyDraft({ eventId: row.id, instructions: null });
    },

    closeCompose(): void {
      this.composeDraft = null;
      this.composeEditor = null;
      this.composeGenerating = false;
      this.composeSaving = false;
      this.composeSending = false;
      this.composeBaseline = null;
      this.composeUnaskedDraftId = null;
      this.composeClosePrompt = false;
      this.composeConflict = null;
    },

    /**
     * The drawer's 关闭 and 取消. Text the user typed since the editor was opened, drafted or
     * saved is never dropped without a word: the drawer asks first (composeClosePrompt). Without
     * any, it closes, and a feedback draft the store saved on its own goes with it.
     */
    async cancelCompose(): Promise<void> {
      const editor = this.composeEditor;
      if (!editor) return;
      if (editorHasText(editor) && editorContent(editor) !== this.composeBaseline) {
        this.composeClosePrompt = true;
        return;
      }
      await this.discardCompose();
    },

    /** 「不保存」: closes without saving; an unasked feedback draft is deleted. */
    async discardCompose(): Promise<void> {
      const unasked = this.composeUnaskedDraftId;
      this.closeCompose();
      if (!unasked) return;
      await this.runAction({
        name: 'discardCompose',
        run: () => ipc.deleteOutgoingMessage(unasked),
        failed: (msg) => `未能删除空白的反馈草稿：${msg}。可在「草稿箱」里手动删除`,
      });
    },

    /** 「保存草稿」 of the close prompt: closes once the save succeeded, else shows its error. */
    async saveAndCloseCompose(): Promise<void> {
      const editor = this.composeEditor;
      const saved = await this.saveOutgoingDraft();
      this.composeClosePrompt = false;
      if (saved && editor && this.composeEditor === editor) this.closeCompose();
    },

    /** 「继续编辑」 of the close prompt. */
    keepComposing(): void {
      this.composeClosePrompt = false;
    },

    async generateReplyDraft(request: GenerateReplyRequestDto): Promise<void> {
      const editor = this.composeEditor;
      if (!editor) return;
      const languageBefore = editor.language;
      await this.runAction({
        name: 'generateReplyDraft',
        busy: { flag: 'composeGenerating' },
        run: async () => {
          editor.errorMessage = null;
          editor.needsBodyAuthorization = false;
          const message = await ipc.generateReplyDraft(request);
          const current = this.composeEditor;
          const replaced = [...(current?.replacedDraftIds ?? [])];
          // Only a draft the AI wrote and the user saved nothing of their own into may go.
          const before = current?.aiDraftId ?? null;
          if (before !== null && before !== message.id && !replaced.includes(before)) {
            replaced.push(before);
          }
          this.showEditor(
            {
              ...composeEditorFromMessage(message, languageBefore),
              aiGenerated: true,
              needsBodyAuthorization: false,
              aiDraftId: message.id,
              replacedDraftIds: replaced,
            },
            message,
          );
        },
        // The editor shows the draft it holds; the drafts list follows at the next reload.
        reload: false,
        notice: () => 'AI 起草完成，请审阅后再发送',
        failed: (msg, err) => {
          const raw = err instanceof Error ? err.message : String(err);
          const current = this.composeEditor;
          if (raw.includes('body_authorization_required')) {
            if (current) {
              current.needsBodyAuthorization = true;
              current.errorMessage =
                '这封邮件的正文还没下载到本地，AI 暂时读不到。点下方按钮授权读取后即可起草。';
            }
            return null;
          }
          if (current) current.errorMessage = msg;
          return `AI 起草失败：${msg}`;
        },
      });
    },

    async authorizeBodyAndRetry(): Promise<void> {
      const editor = this.composeEditor;
      const eventId = editor?.sourceEventId;
      if (!editor || !eventId) return;
      let revealed = false;
      const done = await this.runAction({
        name: 'authorizeBodyAndRetry',
        busy: { flag: 'composeGenerating' },
        run: async () => {
          editor.errorMessage = null;
          revealed = await ipc.revealEventBody(eventId);
        },
        // The opened mail is read again below; the drafting that follows says how it went.
        reload: false,
        failed: (msg) => {
          editor.errorMessage = `读取正文失败：${msg}`;
          return null;
        },
      });
      if (!done) return;
      editor.needsBodyAuthorization = false;
      const mail = useMailStore();
      if (eventId === mail.selectedId || eventId === mail.previewId) void mail.loadMail(eventId);
      if (!revealed) {
        editor.errorMessage = '这封邮件没有可读取的正文内容，请直接手动撰写回复。';
        return;
      }
      await this.generateReplyDraft({ eventId, instructions: null });
    },

    /**
     * Saves the editor's draft. `forSend`: the save is the first step of a send, so its refusal
     * (no recipient, a bad address) is said as the send's failure. A draft changed elsewhere since
     * this editor opened it is never overwritten: the save is refused, and the drawer offers the
     * newer text or to keep both (composeConflict).
     */
    async saveOutgoingDraft(forSend = false): Promise<OutgoingMessageDto | null> {
      const editor = this.composeEditor;
      if (!editor) return null;
      const input = draftInputFromEditor(editor);
      const content = editorContent(editor);
      const opened = this.composeDraft;
      const base =
        opened && editor.id !== null && opened.id === editor.id ? opened.updatedAt : null;
      let saved: OutgoingMessageDto | null = null;
      await this.runAction({
        name: 'saveOutgoingDraft',
        busy: { flag: 'composeSaving' },
        run: async () => {
          // A failure of an earlier save or send is answered by this one; the prompt to let the
          // AI read the body stays with its button.
          if (!editor.needsBodyAuthorization) editor.errorMessage = null;
          const message = await ipc.saveOutgoingDraft(input, base);
          this.composeConflict = null;
          this.composeDraft = message;
          if (this.composeEditor) this.composeEditor.id = message.id;
          if (this.composeEditor === editor) {
            // What the user changed is stored in it now: the draft is theirs, no AI draft to drop.
            if (content !== this.composeBaseline) editor.aiDraftId = null;
            this.composeBaseline = content;
            if (this.composeUnaskedDraftId === message.id) this.composeUnaskedDraftId = null;
          }
          saved = message;
        },
        notice: () => '草稿已保存',
        failed: async (msg) => {
          const changed = msg.includes(DRAFT_CHANGED_ELSEWHERE) && editor.id !== null;
          if (this.composeEditor) {
            this.composeEditor.errorMessage = changed ? `${msg}${DRAFT_CHANGED_CHOICE}` : msg;
          }
          // The newer text first: its read takes the window's error notice down.
          if (changed && editor.id !== null) await this.readChangedDraft(editor, editor.id);
          return forSend ? `发送失败：${msg}` : `保存草稿失败：${msg}`;
        },
      });
      return saved;
    },

    /** The stored draft that a refused save met, for the drawer's two choices. */
    async readChangedDraft(editor: ComposeEditorState, id: string): Promise<void> {
      try {
        const newer = await ipc.getOutgoingMessage(id);
        if (this.composeEditor !== editor) return;
        this.composeConflict = newer;
        await useSnapshotStore().hydrate();
      } catch (err) {
        console.error('reading the changed draft failed', err);
      }
    },

    /** 「载入较新的内容」: the editor takes the draft as stored now; this editor's edits go. */
    loadChangedDraft(): void {
      const newer = this.composeConflict;
      const editor = this.composeEditor;
      if (!newer || !editor) return;
      this.showEditor(composeEditorFromMessage(newer, editor.language), newer);
      useToastStore().setNotice('已载入较新的草稿内容');
    },

    /** 「两份都保留」: this editor's text is saved as a draft of its own beside the changed one. */
    async keepBothDrafts(): Promise<void> {
      const editor = this.composeEditor;
      if (!editor || !this.composeConflict) return;
      editor.id = null;
      editor.aiDraftId = null;
      this.composeDraft = null;
      this.composeConflict = null;
      editor.errorMessage = null;
      await this.saveOutgoingDraft();
    },

    async sendOutgoingDraft(): Promise<boolean> {
      const saved = await this.saveOutgoingDraft(true);
      if (!saved) return false;
      const sent = await this.runAction({
        name: 'sendOutgoingDraft',
        busy: { flag: 'composeSending' },
        run: async () => {
          const message = await ipc.sendOutgoingMessage(saved.id);
          this.composeDraft = message;
          await this.dropReplacedDrafts(this.composeEditor?.replacedDraftIds ?? [], message.id);
          return message;
        },
        notice: (message) =>
          message.sentArchiveStatus === 'failed'
            ? '邮件已发送，但 Sent 归档失败；可在审计里查看原因'
            : '邮件已发送',
        failed: async (msg) => {
          if (this.composeEditor) this.composeEditor.errorMessage = msg;
          await useSnapshotStore().hydrate();
          // The failed send wrote the message (its status, its time); when it still holds what
          // this editor saved, it is what the editor stands on, so the next save is not taken for
          // an edit made elsewhere.
          const stored = (useSnapshotStore().snapshot?.outgoingMessages ?? []).find(
            (m) => m.id === saved.id,
          );
          if (stored && this.composeDraft?.id === saved.id && sameDraftContent(stored, saved)) {
            this.composeDraft = stored;
          }
          return `发送失败：${msg}`;
        },
      });
      if (sent) this.closeCompose();
      return sent;
    },

    /**
     * Deletes the earlier drafts of a mail just sent that are still drafts. The mail is sent
     * whatever happens here, so a failure is only written to the console.
     */
    async dropReplacedDrafts(ids: string[], sentId: string): Promise<void> {
      const drafts = new Set(
        (useSnapshotStore().snapshot?.outgoingMessages ?? [])
          .filter((m) => m.status === 'draft')
          .map((m) => m.id),
      );
      for (const id of ids) {
        if (id === sentId || !drafts.has(id)) continue;
        try {
          await ipc.deleteOutgoingMessage(id);
        } catch (err) {
          console.warn('[compose] replaced draft not deleted', id, err);
        }
      }
    },

    async deleteOutgoingDraft(id: string): Promise<void> {
      await this.runAction({
        name: 'deleteOutgoingDraft',
        run: async () => {
          await ipc.deleteOutgoingMessage(id);
          if (this.composeDraft?.id === id) this.closeCompose();
        },
        notice: () => '草稿已删除',
      });
    },

    async openFeedbackCompose(context: FeedbackComposeContext = {}): Promise<void> {
      const snapshots = useSnapshotStore();
      if (!snapshots.snapshot) await snapshots.hydrate();
      const snapshot = snapshots.snapshot;
      if (!snapshot) {
        useToastStore().setError('应用状态还没准备好，暂时无法生成反馈草稿');
        return;
      }
      const { subject, bodyText } = buildFeedbackDraft(snapshot, context);
      const account = snapshot.mailboxAccounts.find(
        (a) => a.status === 'connected' && (a.smtpHost ?? '').trim() !== '',
      );
      if (!account) {
        this.feedbackFallback = {
          email: FEEDBACK_EMAIL,
          subject,
          bodyText,
          diagnostic:
            '当前没有已连接且配置了 SMTP 的邮箱账户，无法直接发送。你可以复制下面的内容用任意邮箱发给我们，或点「去添加可发送的邮箱」配置后回到这里直接发送。',
        };
        useToastStore().setNotice('已生成反馈内容，请复制后用可用邮箱发送');
        return;
      }
      const language = this.languagePreference();
      const input: OutgoingDraftInputDto = {
        id: null,
        mailboxId: account.id,
        sourceEventId: null,
        sourceRunId: context.threadLine?.sourceRunId ?? null,
        sourceAssignmentId: null,
        subject,
        bodyText,
        bodyHtml: null,
        recipientsTo: [FEEDBACK_EMAIL],
        recipientsCc: [],
        recipientsBcc: [],
        inReplyTo: null,
        references: [],
        language,
        attachments: [],
      };
      await this.runAction({
        name: 'openFeedbackCompose',
        busy: { flag: 'composeSaving' },
        run: async () => {
          const message = await ipc.saveOutgoingDraft(input);
          this.showEditor(composeEditorFromMessage(message, language), message);
          this.composeUnaskedDraftId = message.id;
          this.feedbackFallback = null;
        },
        notice: () => '反馈草稿已生成，请审阅后再发送',
        failed: (msg) => {
          this.feedbackFallback = {
            email: FEEDBACK_EMAIL,
            subject,
            bodyText,
            diagnostic: `无法保存反馈草稿：${msg}。你可以复制下面的内容，用任意邮箱发给我们。`,
          };
          return `生成反馈草稿失败：${msg}`;
        },
      });
    },

    closeFeedbackFallback(): void {
      this.feedbackFallback = null;
    },

    /**
     * Across reloads of the page: opens the editor that was open before it and keeps it from then
     * on (composeKeep.ts). Returns the function that stops keeping.
     */
    keepEditorThroughReloads(): () => void {
      return keepEditorThroughReloads(this);
    },
  },
});
