import { systemClock, type Clock } from '../schema/ids';
import { settingsStore, type SettingsAccess } from '../settings';

// Locks the screen after a stretch without mouse, keyboard or touch. Clock and timers come from
// the caller so nothing here waits for real time in tests.
export interface IdleTimerDeps {
  now: () => number;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  onIdle: () => void;
}

export const IDLE_CHECK_MS = 10_000;

export class IdleTimer {
  private handle: unknown = null;
  private last = 0;
  private fired = false;

  constructor(
    private minutes: number,
    private readonly deps: IdleTimerDeps,
    private readonly checkMs: number = IDLE_CHECK_MS,
  ) {}

  get running(): boolean {
    return this.handle !== null;
  }

  start(): void {
    if (this.handle !== null) return;
    this.touch();
    this.handle = this.deps.setInterval(() => this.check(), this.checkMs);
  }

  stop(): void {
    if (this.handle === null) return;
    this.deps.clearInterval(this.handle);
    this.handle = null;
  }

  setMinutes(minutes: number): void {
    this.minutes = minutes;
  }

  touch(): void {
    this.last = this.deps.now();
    this.fired = false;
  }

  check(): void {
    if (this.fired) return;
    if (this.deps.now() - this.last >= this.minutes * 60_000) {
      this.fired = true;
      this.deps.onIdle();
    }
  }
}

// Where a limiter keeps its count and wait. Kept outside the page (the settings store file) so that
// a reload, a restart or a second window never hands out fresh tries.
export interface LimiterState {
  failures: number;
  until: number;
}

export interface LimiterStore {
  read(): LimiterState | null;
  write(state: LimiterState): void;
}

// Longest wait a limiter ever imposes; a stored wait longer than this (a clock set back, a file
// edited by hand) is cut to it rather than locking someone out for days.
export const MAX_LIMITER_WAIT_MS = 600_000;

function readState(value: unknown): LimiterState | null {
  if (typeof value !== 'object' || value === null) return null;
  const { failures, until } = value as Record<string, unknown>;
  if (typeof failures !== 'number' || !Number.isFinite(failures) || failures < 0) return null;
  return { failures: Math.floor(failures), until: typeof until === 'number' && Number.isFinite(until) ? until : 0 };
}

// The limiter's slot in the settings record (key `attempts`, one entry per limiter).
export function settingsLimiterStore(settings: SettingsAccess, slot: string): LimiterStore {
  return {
    read: () => {
      const all = settings.get().attempts;
      return typeof all === 'object' && all !== null ? readState((all as Record<string, unknown>)[slot]) : null;
    },
    write: (state) => {
      const all = settings.get().attempts;
      const others = typeof all === 'object' && all !== null ? all : {};
      void settings.save({ attempts: { ...others, [slot]: state } });
    },
  };
}

// Throttle for typing someone's PIN or password: the lock screen, manager approval, switching
// account and PIN resets all share one, so moving between them does not reset the count.
export class AttemptLimiter {
  private failures = 0;
  private until = 0;

  constructor(
    private readonly clock: Clock = systemClock,
    private readonly freeAttempts = 5,
    private readonly store: LimiterStore | null = null,
  ) {}

  // Another window, or this page before a reload, may have counted since.
  private sync(): void {
    const saved = this.store?.read();
    if (!saved) return;
    this.failures = saved.failures;
    this.until = saved.until;
  }

  private keep(): void {
    this.store?.write({ failures: this.failures, until: this.until });
  }

  recordFailure(): void {
    this.sync();
    this.failures += 1;
    if (this.failures >= this.freeAttempts) {
      const wait = Math.min(30_000 * 2 ** (this.failures - this.freeAttempts), MAX_LIMITER_WAIT_MS);
      this.until = this.clock.now() + wait;
    }
    this.keep();
  }

  recordSuccess(): void {
    this.sync();
    if (this.failures === 0 && this.until === 0) return;
    this.failures = 0;
    this.until = 0;
    this.keep();
  }

  waitMs(): number {
    this.sync();
    return Math.min(MAX_LIMITER_WAIT_MS, Math.max(0, this.until - this.clock.now()));
  }

  get failureCount(): number {
    this.sync();
    return this.failures;
  }
}

// The page's one limiter for PINs and passwords typed for someone, kept in the settings file.
export const sharedAttemptLimiter = new AttemptLimiter(systemClock, 5, settingsLimiterStore(settingsStore, 'shared'));

// The lock screen's own-PIN reset checks the cloud password on this computer; it counts apart.
export const ownResetLimiter = new AttemptLimiter(systemClock, 5, settingsLimiterStore(settingsStore, 'own-reset'));

export function limiterMessage(waitMs: number): string {
  return `Too many wrong tries. Wait ${Math.ceil(waitMs / 1000)} s.`;
}

let justSignedIn = false;

export function markJustSignedIn(): void {
  justSignedIn = true;
}

export function takeJustSignedIn(): boolean {
  const was = justSignedIn;
  justSignedIn = false;
  return was;
}
