/** The tones of a tag. */
export type TagTone = 'default' | 'allow' | 'block' | 'protect' | 'honey' | 'info' | 'solid';

/** The classes of a tag of the tone: what UiTag renders, for a list that draws its tags itself. */
export function tagClass(tone?: TagTone | null): string {
  return tone && tone !== 'default' ? `tag ${tone}` : 'tag';
}
