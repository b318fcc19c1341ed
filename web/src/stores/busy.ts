// The busy marks of the stores and the common action pattern's plan. A mark guards an action:
// a flag for one that runs alone, a map from a key to true for one that runs once per record.
// Maps are replaced, never changed in place, so that everything derived from them is recomputed.

import type { SettingsDto } from '@/api/types';

/** A map from a key to true while work on it runs; never holds false. */
export type BusyMap = Record<string, true>;

export function withKey(map: BusyMap, key: string): BusyMap {
  return { ...map, [key]: true };
}

export function withoutKey<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!Object.hasOwn(map, key)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

/** A busy mark of a store, named by its flag or by its map and the key in it. */
export type BusySpec<Flag extends string, Map extends string> =
  { flag: Flag } | { map: Map; key: string };

/** A busy mark as the action pattern uses it: held, taken before the run, released after it. */
export interface BusyMark {
  held(): boolean;
  take(): void;
  release(): void;
}

/** The mark `spec` names in `holder`, the store whose state holds it. */
export function busyMark<Flag extends string, Map extends string>(
  holder: Record<Flag, boolean> & Record<Map, BusyMap>,
  spec: BusySpec<Flag, Map>,
): BusyMark {
  if ('flag' in spec) {
    const flags: Record<Flag, boolean> = holder;
    const flag = spec.flag;
    return {
      held: () => flags[flag],
      take: () => (flags[flag] = true),
      release: () => (flags[flag] = false),
    };
  }
  const maps: Record<Map, BusyMap> = holder;
  const { map, key } = spec;
  return {
    held: () => Object.hasOwn(maps[map], key),
    take: () => (maps[map] = withKey(maps[map], key)),
    release: () => (maps[map] = withoutKey(maps[map], key) as BusyMap),
  };
}

/** How one action of the common pattern runs. */
export interface ActionPlan<T, Busy = BusyMark> {
  /** Written to the console as "<name> failed". */
  name: string;
  /** The busy mark that guards the action; none for an unguarded action. */
  busy?: Busy;
  run: () => Promise<T>;
  /** The notice after success, fixed or built from the result; null for none. */
  notice?: (result: T) => string | null;
  /**
   * Whether the snapshot is read again after the run (the default); false for an action whose
   * run changes nothing the snapshot holds.
   */
  reload?: boolean;
  /**
   * What the toast says of a failure, given the error's text for the user and the error itself;
   * it may first put the failure where it happened (an editor's own line). Null: nothing more.
   * Without it the toast says the error's text.
   */
  failed?: (message: string, err: unknown) => string | null | Promise<string | null>;
  /**
   * The settings view the command returned, for a command that answers with it: the reload
   * after it holds this one instead of having the view built again.
   */
  settingsShown?: (result: T) => SettingsDto;
}

/** A store's own plan: its busy mark named by the store's flag or map. */
export type StoreActionPlan<T, Flag extends string, Map extends string> = ActionPlan<
  T,
  BusySpec<Flag, Map>
>;
