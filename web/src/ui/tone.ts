/** The tones of a tag. */
export type TagTone = 'default' | 'allow' | 'block' | 'protect' | 'honey' | 'info' | 'solid';
