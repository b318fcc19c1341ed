// What a bubble card shows, apart from its markup.

import type { BubbleSpecDto } from '@/api/types';

export type BubbleTone = 'important' | 'normal' | 'unknown';

export function bubbleTone(importance: unknown): BubbleTone {
  return importance === 'important' || importance === 'normal' ? importance : 'unknown';
}

const TAGS: Record<BubbleTone, string> = { important: '重要', normal: '一般', unknown: '待判定' };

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
