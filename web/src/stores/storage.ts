// The page's local storage, when the page may use it: a few flags of this device are kept there.

export function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}
