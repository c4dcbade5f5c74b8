import type { DbDriver } from '../native/driver';

// Brings the query planner's statistics up to date where tables have grown or shrunk a lot,
// checking every table and bounding the work. The store's close does the same natively.
export const OPTIMIZE_SQL = 'PRAGMA optimize = 0x10002';

export interface StatisticsTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  // Runs `fn` when the page has nothing else to do (or after `timeoutMs` at the latest).
  whenIdle(fn: () => void, timeoutMs: number): void;
}

const FIRST_MS = 10 * 60_000;
const EVERY_MS = 4 * 60 * 60_000;
const IDLE_WAIT_MS = 60_000;

function pageTimers(): StatisticsTimers {
  return {
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    whenIdle: (fn, timeoutMs) => {
      const idle = (globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => unknown })
        .requestIdleCallback;
      if (idle) idle(fn, { timeout: timeoutMs });
      else setTimeout(fn, 0);
    },
  };
}

// While a store stays open all day its statistics are refreshed in quiet moments: first a while
// after it opened, then every few hours. Returns what stops it.
export function keepStatistics(driver: DbDriver, timers: StatisticsTimers = pageTimers()): () => void {
  let stopped = false;
  let handle: unknown = null;
  const plan = (ms: number) => {
    handle = timers.setTimeout(() => {
      timers.whenIdle(() => {
        if (stopped) return;
        driver.run(OPTIMIZE_SQL).catch(() => undefined);
        plan(EVERY_MS);
      }, IDLE_WAIT_MS);
    }, ms);
  };
  plan(FIRST_MS);
  return () => {
    stopped = true;
    if (handle !== null) timers.clearTimeout(handle);
  };
}
