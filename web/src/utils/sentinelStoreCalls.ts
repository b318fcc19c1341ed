// The store actions the sentinel screen calls that belong to other groups of the store: the
// chat (the chat group) and the feedback mail (the feedback group).
// Those groups are built beside this screen; while one is not in the store, its controls are
// shown disabled instead of failing. Typed here by the signatures those groups give them.

import type { ChatMessageRequestDto, ThreadLineDto } from '@/api/types';
import type { AppStore } from '@/stores/app';

export interface FeedbackComposeContext {
  source?: 'sidebar' | 'thread_failure';
  threadLine?: ThreadLineDto | null;
  reason?: string | null;
}

export interface SentinelForeignActions {
  archiveActiveChatSession(): Promise<void>;
  sendChatMessage(request: ChatMessageRequestDto): Promise<unknown>;
  openFeedbackCompose(context?: FeedbackComposeContext): Promise<void>;
}

export type ForeignActionName = keyof SentinelForeignActions;

/** The store's action of that name, bound, or null while its group is not in the store. */
export function foreignAction<K extends ForeignActionName>(
  store: AppStore,
  name: K,
): SentinelForeignActions[K] | null {
  const fn = (store as unknown as Partial<Record<K, unknown>>)[name];
  return typeof fn === 'function'
    ? ((fn as (...a: unknown[]) => unknown).bind(store) as SentinelForeignActions[K])
    : null;
}
