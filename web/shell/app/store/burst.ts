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

export function burstInvalidator(
  invalidate: (key: string[]) => void,
  timers: BurstTimers = realTimers,
): { notice: (event: Partial<ChangeEvent>) => void; stop: () => void } {
  let handle: unknown = null;
  const keys = new Map<string, string[]>();
  return {
    notice(event) {
      for (const key of invalidationKeys(event)) keys.set(JSON.stringify(key), key);
      if (handle !== null) return;
      handle = timers.setTimeout(() => {
        handle = null;
        const due = [...keys.values()];
        keys.clear();
        for (const key of due) invalidate(key);
      }, BURST_MS);
    },
    stop() {
      if (handle !== null) timers.clearTimeout(handle);
      handle = null;
      keys.clear();
    },
  };
}
