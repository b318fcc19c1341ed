/** The root for a page address: only the exact `window=bubble` gives the bubble window's root. */
export function pickRoot(search: string): 'bubble' | 'main' {
  return new URLSearchParams(search).get('window') === 'bubble' ? 'bubble' : 'main';
}
