// Engine change notices arrive in bursts (a sale touches sales, stock and shifts at once); the
// cache is told once per burst, each key once.
import { invalidationKeys, type ChangeEvent } from '../../../data/engine';

export const BURST_MS = 120;

export interface BurstTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const realTimers: BurstTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

const keyText = (key: readonly unknown[]) => JSON.stringify(key);
const within = (key: readonly unknown[], prefix: readonly unknown[]) =>
  prefix.length <= key.length && prefix.every((part, i) => keyText([part]) === keyText([key[i]]));

// `invalidate` is told each stale key with the queries under it that are not to be fetched again:
// those a write of the burst read back (`fresh`), which `settle` puts in the cache as they are,
// unless a later notice of the burst made them stale again.
export function burstInvalidator(
  invalidate: (key: string[], except: readonly (readonly unknown[])[]) => void,
  timers: BurstTimers = realTimers,
  settle: (key: readonly unknown[], data: unknown) => void = () => undefined,
): { notice: (event: Partial<ChangeEvent>) => void; stop: () => void } {
  let handle: unknown = null;
  const keys = new Map<string, string[]>();
  const fresh = new Map<string, { key: readonly unknown[]; data: unknown }>();
  return {
    notice(event) {
      const stale = invalidationKeys(event);
      for (const key of stale) keys.set(keyText(key), key);
      for (const [text, f] of fresh) if (stale.some((key) => within(f.key, key))) fresh.delete(text);
      for (const f of event.fresh ?? []) fresh.set(keyText(f.key), f);
      if (handle !== null) return;
      handle = timers.setTimeout(() => {
        handle = null;
        const due = [...keys.values()];
        const settled = [...fresh.values()];
        keys.clear();
        fresh.clear();
        for (const f of settled) settle(f.key, f.data);
        for (const key of due) invalidate(key, settled.map((f) => f.key));
      }, BURST_MS);
    },
    stop() {
      if (handle !== null) timers.clearTimeout(handle);
      handle = null;
      keys.clear();
      fresh.clear();
    },
  };
}
