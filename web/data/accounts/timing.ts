import { systemClock, type Clock } from '../schema/ids';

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

// In-memory throttle for typing someone's PIN or password: the lock screen, manager approval,
// switching account and PIN resets all share one, so moving between them does not reset the count.
export class AttemptLimiter {
  private failures = 0;
  private until = 0;

  constructor(
    private readonly clock: Clock = systemClock,
    private readonly freeAttempts = 5,
  ) {}

  recordFailure(): void {
    this.failures += 1;
    if (this.failures >= this.freeAttempts) {
      const wait = Math.min(30_000 * 2 ** (this.failures - this.freeAttempts), 600_000);
      this.until = this.clock.now() + wait;
    }
  }

  recordSuccess(): void {
    this.failures = 0;
    this.until = 0;
  }

  waitMs(): number {
    return Math.max(0, this.until - this.clock.now());
  }

  get failureCount(): number {
    return this.failures;
  }
}

export const sharedAttemptLimiter = new AttemptLimiter();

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
