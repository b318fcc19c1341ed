// The page's storage, when the page may use it: a few flags of this device are kept in its local
// storage, and what a reload of the page must find again (the screen, the open mail, what was
// typed) in its session storage, which lasts as long as the window or the tab.

export function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

function sessionStore(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.sessionStorage;
  } catch {
    return null;
  }
}

/** The value kept under `key` for a reload of this page; null when none, or unreadable. */
export function readKept(key: string): unknown {
  try {
    const text = sessionStore()?.getItem(key);
    return text == null ? null : (JSON.parse(text) as unknown);
  } catch {
    return null;
  }
}

/**
 * Keeps the value for a reload of this page; false when the storage refused it (full, or
 * unavailable), and what was kept before under the key is then dropped rather than left stale.
 */
export function writeKept(key: string, value: unknown): boolean {
  const store = sessionStore();
  if (!store) return false;
  try {
    store.setItem(key, JSON.stringify(value));
    return true;
  } catch {
    try {
      store.removeItem(key);
    } catch {
      // Nothing more to drop.
    }
    return false;
  }
}

export function dropKept(key: string): void {
  try {
    sessionStore()?.removeItem(key);
  } catch {
    // A storage that cannot be reached holds nothing to drop.
  }
}

/**
 * What of a kept form can go back into it: the fields of `defaults` whose kept value has the same
 * type (an object field is taken as it was kept; a null field takes any value). A value kept by
 * an earlier build of the page, or garbled, gives the defaults.
 */
export function keptFields<T extends object>(defaults: T, kept: unknown): T {
  const out = { ...defaults };
  if (kept === null || typeof kept !== 'object' || Array.isArray(kept)) return out;
  for (const [name, fallback] of Object.entries(defaults)) {
    if (!Object.hasOwn(kept, name)) continue;
    const value = (kept as Record<string, unknown>)[name];
    const fits =
      fallback === null
        ? value !== undefined
        : value !== null &&
          typeof value === typeof fallback &&
          Array.isArray(value) === Array.isArray(fallback);
    if (fits) (out as Record<string, unknown>)[name] = value;
  }
  return out;
}
