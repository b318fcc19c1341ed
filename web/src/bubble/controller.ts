// The bubble window's state: the stack of bubbles (newest first), their auto-dismiss timers,
// the responses sent back to the native side and the window-state reports that let the shell
// size, show or hide the window. Rendering stays in the components; everything that decides
// lives here, with its commands, clock and measurement passed in.

import { computed, ref, shallowRef, type ComputedRef, type Ref } from 'vue';
import type { BubbleSpecDto } from '@/api/types';

/** The most bubbles drawn at once. */
export const MAX_VISIBLE = 3;

export interface Stacked {
  spec: BubbleSpecDto;
  /** The auto-dismiss timer; absent when none runs. */
  timer?: ReturnType<typeof setTimeout>;
}

export interface WindowSync {
  visible: boolean;
  height: number;
  stackCount: number;
}

/** The commands the page sends (the methods of `ipc` of the same names). */
export interface BubbleCommands {
  bubbleAction(bubbleId: string, action: string): Promise<unknown>;
  bubbleFocusEvent(bubbleId: string, eventId: string): Promise<unknown>;
  bubbleOpenAsk(bubbleId: string, askId: string): Promise<unknown>;
  dismissAgentAsk(id: string): Promise<unknown>;
  answerAgentAsk(
    id: string,
    optionKey: string,
    note: string | null,
    via: 'bubble',
  ): Promise<unknown>;
  setBubbleWindowState(
    visible: boolean,
    height: number,
    stackCount: number,
    shownBubbleIds: string[],
  ): Promise<unknown>;
}

export interface BubbleControllerDeps {
  commands: BubbleCommands;
  /** The rendered height of the page's root element, in CSS pixels. */
  measure: () => number;
  /**
   * Resolves once the page has re-rendered. It must not wait for an animation frame: a window
   * that was never shown draws none, and its first report is what gets it shown.
   */
  afterRender: () => Promise<void>;
  /** Told each state as it is reported, before the command is sent. */
  onReport?: (state: WindowSync) => void;
}

export interface BubbleController {
  stack: Readonly<Ref<Stacked[]>>;
  collapsed: Ref<boolean>;
  visibleStack: ComputedRef<Stacked[]>;
  overflowCount: ComputedRef<number>;
  pushBubble(spec: BubbleSpecDto): void;
  handleAction(spec: BubbleSpecDto, action: string): Promise<void>;
  dismissAll(): Promise<void>;
  removeBubble(bubbleId: string): void;
  /** The `bubble_dismiss` event: `bubbleId`, or `bubble_id` when that is absent. */
  onDismissEvent(payload: unknown): void;
  /**
   * The `bubble_focus_event` event: the main window was told to open the mail `event_id` (from
   * its desktop notification, or from one of these bubbles). The mail's bubbles that no answer
   * is under way for are recorded as opened and leave the stack, rather than waiting for their
   * time-out, which would count the mail as ignored.
   */
  onMailOpened(payload: unknown): Promise<void>;
  syncWindowState(): Promise<void>;
  /** Stops every timer (the page is going away). */
  stop(): void;
}

function isAsk(spec: BubbleSpecDto): spec is BubbleSpecDto & { askId: string } {
  return typeof spec.askId === 'string' && spec.askId !== '';
}

export function createBubbleController(deps: BubbleControllerDeps): BubbleController {
  const { commands } = deps;
  // Replaced whole on every change, never changed in place.
  const stack = shallowRef<Stacked[]>([]);
  const collapsed = ref(false);
  let lastWindowSync: WindowSync | null = null;
  // The bubbles whose answer is on its way.
  const answering = new Set<string>();
  // The bubbles put on the stack (or refreshed) since the last report: the shell counts their
  // deliveries only once it has heard of them and shown the window.
  let arrived: string[] = [];

  const visibleStack = computed(() =>
    stack.value.length <= MAX_VISIBLE ? stack.value : stack.value.slice(0, MAX_VISIBLE),
  );
  const overflowCount = computed(() => stack.value.length - visibleStack.value.length);

  function startTimer(bubbleId: string, ms: number | null | undefined) {
    if (typeof ms !== 'number' || !(ms > 0)) return undefined;
    return setTimeout(() => {
      // The spec the entry holds when the timer fires (a refresh may have replaced it).
      const entry = stack.value.find((e) => e.spec.bubbleId === bubbleId);
      if (entry) void handleAction(entry.spec, 'timeout');
    }, ms);
  }

  function pushBubble(spec: BubbleSpecDto) {
    if (!arrived.includes(spec.bubbleId)) arrived = [...arrived, spec.bubbleId];
    const at = stack.value.findIndex((e) => e.spec.bubbleId === spec.bubbleId);
    if (at >= 0) {
      clearTimeout(stack.value[at].timer);
      const next = [...stack.value];
      next[at] = { spec, timer: startTimer(spec.bubbleId, spec.autoDismissMs) };
      stack.value = next;
      return;
    }
    stack.value = [{ spec, timer: startTimer(spec.bubbleId, spec.autoDismissMs) }, ...stack.value];
  }

  function removeBubble(bubbleId: string) {
    const entry = stack.value.find((e) => e.spec.bubbleId === bubbleId);
    if (!entry) return;
    clearTimeout(entry.timer);
    stack.value = stack.value.filter((e) => e !== entry);
    if (stack.value.length <= MAX_VISIBLE) collapsed.value = false;
  }

  async function respond(spec: BubbleSpecDto, action: string) {
    const id = spec.bubbleId;
    if (isAsk(spec)) {
      if (action === 'dismissed') {
        await commands.dismissAgentAsk(spec.askId);
        await commands.bubbleAction(id, 'dismissed');
      } else if (action === 'timeout') {
        await commands.bubbleAction(id, 'timeout');
      } else if (action === 'navigate') {
        await commands.bubbleOpenAsk(id, spec.askId);
      } else {
        await commands.answerAgentAsk(spec.askId, action, null, 'bubble');
        await commands.bubbleAction(id, 'opened');
      }
    } else if (action === 'opened') {
      await commands.bubbleFocusEvent(id, spec.eventId);
    } else {
      await commands.bubbleAction(id, action);
    }
  }

  async function handleAction(spec: BubbleSpecDto, action: string) {
    answering.add(spec.bubbleId);
    try {
      await respond(spec, action);
    } catch (err) {
      console.error('[bubble] action failed', action, err);
    } finally {
      answering.delete(spec.bubbleId);
    }
    // Removed whatever the answer, so that the user can go on.
    removeBubble(spec.bubbleId);
  }

  async function onMailOpened(payload: unknown) {
    if (typeof payload !== 'object' || payload === null) return;
    const eventId = (payload as { event_id?: unknown }).event_id;
    if (typeof eventId !== 'string' || eventId === '') return;
    const opened = stack.value.filter(
      (e) => !isAsk(e.spec) && e.spec.eventId === eventId && !answering.has(e.spec.bubbleId),
    );
    await Promise.all(
      opened.map(async ({ spec }) => {
        answering.add(spec.bubbleId);
        try {
          await commands.bubbleAction(spec.bubbleId, 'opened');
        } catch (err) {
          console.error('[bubble] action failed', 'opened', err);
        } finally {
          answering.delete(spec.bubbleId);
        }
        removeBubble(spec.bubbleId);
      }),
    );
  }

  async function dismissAll() {
    const all = [...stack.value];
    await Promise.all(all.map((e) => handleAction(e.spec, 'dismissed')));
  }

  function onDismissEvent(payload: unknown) {
    if (typeof payload !== 'object' || payload === null) return;
    const p = payload as { bubbleId?: unknown; bubble_id?: unknown };
    const id = p.bubbleId ?? p.bubble_id;
    if (typeof id === 'string' && id !== '') removeBubble(id);
  }

  async function syncWindowState() {
    await deps.afterRender();
    const stackCount = stack.value.length;
    const visible = stackCount > 0;
    const height = visible ? deps.measure() : 0;
    const last = lastWindowSync;
    const shown = arrived.filter((id) => stack.value.some((e) => e.spec.bubbleId === id));
    if (
      shown.length === 0 &&
      last !== null &&
      last.visible === visible &&
      last.stackCount === stackCount &&
      Math.abs(last.height - height) < 1
    ) {
      return;
    }
    // Stored before the command is awaited, so overlapping runs that see one state send once.
    lastWindowSync = { visible, height, stackCount };
    arrived = [];
    deps.onReport?.(lastWindowSync);
    try {
      await commands.setBubbleWindowState(visible, height, stackCount, shown);
    } catch (err) {
      console.error('[bubble] sync window state failed', err);
    }
  }

  function stop() {
    for (const e of stack.value) clearTimeout(e.timer);
  }

  return {
    stack,
    collapsed,
    visibleStack,
    overflowCount,
    pushBubble,
    handleAction,
    dismissAll,
    removeBubble,
    onDismissEvent,
    onMailOpened,
    syncWindowState,
    stop,
  };
}
