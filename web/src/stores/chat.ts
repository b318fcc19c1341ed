// The chat screen's store: the conversations, the turns of the one on view, and the commands
// that send to the assistant. Turns streamed while a message is on its way join the list as
// they come.

import { defineStore } from 'pinia';
import { ipc } from '@/api/ipc';
import type {
  AppSnapshot,
  ChatConfirmationRequestDto,
  ChatMessageRequestDto,
  ChatMessageResponseDto,
  ChatSessionDto,
  ChatSuggestedActionRequestDto,
  ChatTurnDto,
} from '@/api/types';
import { messageFrom } from '@/utils/cloudErrorText';
import { useSnapshotStore } from './snapshot';
import { useToastStore } from './toast';

export const useChatStore = defineStore('chat', {
  state: () => ({
    chatSending: false,
    chatSessions: [] as ChatSessionDto[],
    viewedChatSessionId: null as string | null,
    chatTurns: [] as ChatTurnDto[],
    chatTurnListenerBound: false,
  }),

  actions: {
    /** The conversations and the turns of the one in view (else of the active one). */
    async loadChatSessions(snapshot: AppSnapshot | null): Promise<void> {
      const sessions = await ipc.listChatSessions();
      this.chatSessions = sessions;
      const activeId = snapshot?.activeChatSession?.id ?? null;
      const preferred = this.viewedChatSessionId ?? activeId;
      if (preferred !== null && sessions.some((s) => s.id === preferred)) {
        this.viewedChatSessionId = preferred;
        this.chatTurns = await ipc.listChatTurns(preferred);
      } else {
        this.viewedChatSessionId = activeId;
        this.chatTurns = [];
      }
    },

    /** Opening the chat screen reads its conversations; a failure is shown as an error. */
    async openChatScreen(): Promise<void> {
      try {
        await this.loadChatSessions(useSnapshotStore().snapshot);
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        console.error('loadChatSessions failed', err);
      }
    },

    async bindChatTurn(): Promise<void> {
      if (this.chatTurnListenerBound) return;
      this.chatTurnListenerBound = true;
      try {
        await ipc.onChatTurn((turn) => this.appendStreamedChatTurn(turn));
      } catch (err) {
        this.chatTurnListenerBound = false;
        console.error('bindChatTurn failed', err);
      }
    },

    appendStreamedChatTurn(turn: ChatTurnDto): void {
      if (!this.chatSending) return;
      if (this.viewedChatSessionId !== null && this.viewedChatSessionId !== turn.sessionId) return;
      if (this.chatTurns.some((t) => t.id === turn.id)) return;
      if (this.viewedChatSessionId === null) this.viewedChatSessionId = turn.sessionId;
      this.chatTurns = [...this.chatTurns, turn];
    },

    // The chat commands share `chatSending`: one runs at a time, a second is dropped. They show
    // no notice (the new turns are the feedback) and set the conversation on view themselves.

    /**
     * Shows the typed message at once; on failure the list goes back to what it was. True when
     * the message was sent (false also when another chat command was running).
     */
    async sendChatMessage(request: ChatMessageRequestDto): Promise<boolean> {
      if (this.chatSending) return false;
      this.chatSending = true;
      useToastStore().error = null;
      const previous = this.chatTurns;
      const now = Date.now();
      const last = previous.length > 0 ? previous[previous.length - 1] : null;
      const provisional: ChatTurnDto = {
        id: `pending-${now}`,
        sessionId: request.sessionId ?? 'pending',
        seq: last ? last.seq + 1 : 1,
        role: 'user',
        content: { kind: 'user_text', value: { text: request.text } },
        originRunId: null,
        cost: null,
        createdAt: new Date(now).toISOString(),
      };
      this.chatTurns = [...previous, provisional];
      try {
        const response = await ipc.sendChatMessage(request);
        this.viewedChatSessionId = response.session.id;
        this.chatTurns = response.turns;
        await useSnapshotStore().hydrate();
        return true;
      } catch (err) {
        this.chatTurns = previous;
        useToastStore().setError(messageFrom(err));
        console.error('sendChatMessage failed', err);
        return false;
      } finally {
        this.chatSending = false;
      }
    },

    async respondChatConfirmation(request: ChatConfirmationRequestDto): Promise<void> {
      await this.runChatCommand('respondChatConfirmation', () =>
        ipc.respondChatConfirmation(request),
      );
    },

    async runChatSuggestedAction(request: ChatSuggestedActionRequestDto): Promise<void> {
      await this.runChatCommand('runChatSuggestedAction', () =>
        ipc.runChatSuggestedAction(request),
      );
    },

    /** A confirmation answer or a suggested action: no provisional turn, nothing restored. */
    async runChatCommand(name: string, run: () => Promise<ChatMessageResponseDto>): Promise<void> {
      if (this.chatSending) return;
      this.chatSending = true;
      useToastStore().error = null;
      try {
        const response = await run();
        this.viewedChatSessionId = response.session.id;
        this.chatTurns = response.turns;
        await useSnapshotStore().hydrate();
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        console.error(`${name} failed`, err);
      } finally {
        this.chatSending = false;
      }
    },

    /** Views a conversation; unguarded, so the last call started names the view. */
    async loadChatSession(sessionId: string): Promise<void> {
      useToastStore().error = null;
      this.viewedChatSessionId = sessionId;
      try {
        const turns = await ipc.listChatTurns(sessionId);
        // A later load (or a send's reply) has moved the view on; its turns are not these.
        if (this.viewedChatSessionId === sessionId) this.chatTurns = turns;
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        console.error('loadChatSession failed', err);
      }
    },

    async archiveActiveChatSession(): Promise<void> {
      if (this.chatSending) return;
      this.chatSending = true;
      useToastStore().error = null;
      try {
        await ipc.archiveActiveChatSession();
        this.viewedChatSessionId = null;
        this.chatTurns = [];
        await useSnapshotStore().hydrate();
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        console.error('archiveActiveChatSession failed', err);
      } finally {
        this.chatSending = false;
      }
    },
  },
});
