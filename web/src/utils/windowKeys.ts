// The main window's keys: what a key press asks of the frame, the layers that Esc closes (the
// topmost first), and the step from one inbox row to the next.

import { onBeforeUnmount, watch } from 'vue';

export type WindowKey = 'devtools' | 'search' | 'escape';

/** The keys the frame itself answers. */
export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  /** An input method is composing: its keys (Esc cancels the composition) are its own. */
  isComposing?: boolean;
  keyCode?: number;
}

// The key code a web engine gives every key an input method takes.
const IME_KEY_CODE = 229;

function composing(ev: KeyPress): boolean {
  return ev.isComposing === true || ev.keyCode === IME_KEY_CODE;
}

/** What the key press asks of the frame; null for a key the frame leaves alone. */
export function windowKey(ev: KeyPress): WindowKey | null {
  if (composing(ev)) return null;
  const letter = ev.key.length === 1 ? ev.key.toLowerCase() : ev.key;
  if (ev.altKey && ev.shiftKey && !ev.ctrlKey && !ev.metaKey && letter === 'd') return 'devtools';
  if (ev.ctrlKey && !ev.altKey && !ev.shiftKey && !ev.metaKey && letter === 'f') return 'search';
  if (ev.key === 'Escape' && !ev.ctrlKey && !ev.altKey && !ev.shiftKey && !ev.metaKey) {
    return 'escape';
  }
  return null;
}

export type RowKey = 'next' | 'previous' | 'open';

/** An arrow or Enter without modifiers, for the list of rows; null for anything else. */
export function rowKey(ev: KeyPress): RowKey | null {
  if (composing(ev) || ev.ctrlKey || ev.altKey || ev.shiftKey || ev.metaKey) return null;
  if (ev.key === 'ArrowDown') return 'next';
  if (ev.key === 'ArrowUp') return 'previous';
  if (ev.key === 'Enter') return 'open';
  return null;
}

/**
 * The row an arrow moves to: the one after (or before) `current`, held at the ends; the first row
 * when none of the list is selected. Null for an empty list.
 */
export function stepRow(
  ids: readonly string[],
  current: string | null,
  step: 1 | -1,
): string | null {
  if (ids.length === 0) return null;
  const at = current === null ? -1 : ids.indexOf(current);
  if (at < 0) return ids[0];
  return ids[Math.min(ids.length - 1, Math.max(0, at + step))];
}

/**
 * Whether the element the key went to uses it itself: a field takes arrows and Enter (a caret, a
 * choice, a line break), a button or a link takes Enter.
 */
export function keyOwnedByTarget(target: EventTarget | null, key: RowKey): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName)) return true;
  return key === 'open' && ['BUTTON', 'A'].includes(target.tagName);
}

/**
 * How high a layer stands, as the frame stacks them: Esc closes the highest first, and of equal
 * ones the last opened. The drawer stands beside the screen (0); the dialogs stand over it, each
 * at its stacking level.
 */
export const LAYER = {
  drawer: 0,
  preview: 40,
  compose: 100,
  feedback: 140,
  confirm: 160,
} as const;

interface Layer {
  close: () => void;
  rank: number;
}

// Open layers, in the order they opened.
const layers: Layer[] = [];

/** Opens a layer at `rank` (LAYER); returns the function that takes it off again. */
export function openLayer(close: () => void, rank: number): () => void {
  const layer: Layer = { close, rank };
  layers.push(layer);
  return () => {
    const at = layers.indexOf(layer);
    if (at >= 0) layers.splice(at, 1);
  };
}

/** Esc: closes the topmost layer; whether there was one. */
export function closeTopLayer(): boolean {
  let top: Layer | null = null;
  for (const layer of layers) if (!top || layer.rank >= top.rank) top = layer;
  if (!top) return false;
  top.close();
  return true;
}

/** Whether a dialog (a layer over the whole window) is open. */
export function dialogOpen(): boolean {
  return layers.some((l) => l.rank > LAYER.drawer);
}

/** A component's layer that Esc closes while `open` holds. */
export function useEscapeLayer(open: () => boolean, close: () => void, rank: number): void {
  let remove: (() => void) | null = null;
  const stop = watch(
    open,
    (shown) => {
      if (shown && !remove) remove = openLayer(close, rank);
      else if (!shown && remove) {
        remove();
        remove = null;
      }
    },
    { immediate: true },
  );
  onBeforeUnmount(() => {
    stop();
    remove?.();
    remove = null;
  });
}
