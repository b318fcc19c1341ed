// What a bubble card shows, apart from its markup.

import type { BubbleSpecDto, Importance } from '@/api/types';

/** The card's tone: the mail's importance, unknown when it has none. */
export function bubbleTone(importance: unknown): Importance {
  return importance === 'important' || importance === 'normal' ? importance : 'unknown';
}

const TAGS: Record<Importance, string> = { important: '重要', normal: '一般', unknown: '待判定' };

/** "重要 · 73%": the tone's label, then the score as a whole percentage when there is one. */
export function bubbleTagText(
  spec: Pick<BubbleSpecDto, 'importance' | 'importanceScore'>,
  percent: (value: unknown) => string,
): string {
  const label = TAGS[bubbleTone(spec.importance)];
  return spec.importanceScore === null || spec.importanceScore === undefined
    ? label
    : `${label} · ${percent(spec.importanceScore)}`;
}
