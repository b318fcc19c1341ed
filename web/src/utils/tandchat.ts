export const TANDCHAT_SUGGESTIONS: readonly string[] = Object.freeze([
  '盯一件事',
  '这周哪些没决定的事',
  '王总最近回我了吗',
  '起草一封回复',
]);

export const TANDCHAT_THINKING_PHRASES: readonly string[] = Object.freeze([
  '采蜜中',
  '嗡嗡思考',
  '酿蜜中',
  '振翅疾飞',
  '梳理花粉',
  '巡飞侦查',
  '归巢整理',
  '雀群协商',
  '清点花蜜',
  '绘制蜜图',
]);

/** A phrase other than the current one, each of the others equally likely. */
export function rollThinkingPhrase(current: string, random: () => number = Math.random): string {
  const others = TANDCHAT_THINKING_PHRASES.filter((p) => p !== current);
  const index = Math.min(others.length - 1, Math.floor(random() * others.length));
  return others[Math.max(0, index)];
}

/** The characters of a phrase, by code point, each with its animation delay. */
export function thinkingChars(phrase: string): Array<{ char: string; delay: string }> {
  return Array.from(phrase).map((char, i) => ({ char, delay: `${(i * 0.11).toFixed(2)}s` }));
}
