// How often the page has crashed lately: one small record in local storage that outlives a
// reload, so a screen that breaks again straight away is recognised as the same trouble.

export const CRASH_KEY = 'vorna.crashes';
export const CRASH_WINDOW_MS = 300_000;
export const HEALTHY_MS = 60_000;
const STACK_LINES = 6;

export interface CrashRecord {
  count: number;
  at: number;
}

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function pageStorage(): StorageLike | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function readCrashRecord(storage: StorageLike | null): CrashRecord | null {
  try {
    const text = storage?.getItem(CRASH_KEY);
    if (!text) return null;
    const value = JSON.parse(text) as Partial<CrashRecord> | null;
    if (!value || typeof value.count !== 'number' || typeof value.at !== 'number') return null;
    if (!Number.isFinite(value.count) || !Number.isFinite(value.at)) return null;
    return { count: value.count, at: value.at };
  } catch {
    return null;
  }
}

// Counts one crash at `now` and answers the crashes in a row.
export function countCrash(storage: StorageLike | null, now: number): number {
  const before = readCrashRecord(storage);
  const count = before && now - before.at <= CRASH_WINDOW_MS ? before.count + 1 : 1;
  try {
    storage?.setItem(CRASH_KEY, JSON.stringify({ count, at: now }));
  } catch {
    // without storage every crash is a first one
  }
  return count;
}

export function clearCrashRecord(storage: StorageLike | null): void {
  try {
    storage?.removeItem(CRASH_KEY);
  } catch {
    // nothing kept, nothing to clear
  }
}

// The route as the address shows it: the hash without "#", query included.
export function currentRoute(hash: string): string {
  const route = hash.replace(/^#/, '');
  return route || '/';
}

export function routeWithoutQuery(route: string): string {
  const q = route.indexOf('?');
  return q >= 0 ? route.slice(0, q) || '/' : route;
}

export function crashDetails(error: unknown, route: string, now: number): string {
  const e = error instanceof Error ? error : new Error(String(error));
  const stack = (e.stack ?? '')
    .split('\n')
    .filter((line) => /^\s+at /.test(line))
    .slice(0, STACK_LINES);
  return [`${e.name}: ${e.message}`, `Screen: ${route}`, `Time: ${new Date(now).toISOString()}`, '', ...stack].join('\n');
}
