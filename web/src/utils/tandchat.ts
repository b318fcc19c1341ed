export const TANDCHAT_SUGGESTIONS: readonly string[] = Object.freeze([
  '盯一件事',
  '这周哪些没决定的事',
  '王总最近回我了吗',
  '起草一封回复',
]);
