// Keeps an open linked store in step: passes when online, soon after local changes, and on an
// interval; backs off after failures; publishes the status the sync screens show.
import { pageTimers, type Timers } from '../cloud/http';
import { idleSyncStatus, type SyncState, type SyncStatus } from '../engine/context';
import type { LocalEngine } from '../engine/engine';
import type { ChangeEvent } from '../engine/types';
import { errorText } from '../native/errors';
import type { Clock } from '../schema/ids';
import { SYNC_INTERVAL_MS } from '../waits';
import type { SyncClient } from './client';
import { attentionCount, pendingCount } from './engine-ops';
import { backoffDelay, emptyResult, SyncRunner, type PassResult, type RunnerOptions } from './runner';

export interface SchedulerOptions {
  timers?: Timers;
  clock?: Clock;
  intervalMs?: number;
  debounceMs?: number;
  maxDebounceMs?: number;
  isOnline?: () => boolean;
  runner?: RunnerOptions;
  random?: () => number;
}

export type StatusListener = (status: SyncStatus) => void;

export const SYNC_PAUSED = 'Sync is paused';
export const SYNC_OFFLINE = 'Offline';

export class SyncScheduler {
  readonly runner: SyncRunner;
  private status: SyncStatus = idleSyncStatus();
  private readonly listeners = new Set<StatusListener>();
  private readonly timers: Timers;
  private readonly clock: Clock;
  private readonly intervalMs: number;
  private readonly debounceMs: number;
  private readonly maxDebounceMs: number;
  private readonly onlineTest: () => boolean;
  private readonly random: () => number;
  private started = false;
  private paused = false;
  private online = true;
  private running: Promise<PassResult> | null = null;
  private timer: unknown = null;
  private failures = 0;
  private firstRise: number | null = null;
  private unsubscribe: (() => void) | null = null;
  private readonly progress = new Map<string, { done: number; total: number | null }>();
  private counting: Promise<void> | null = null;
  private countAgain = false;
  private countRise = false;

  constructor(
    readonly engine: LocalEngine,
    client: SyncClient,
    options: SchedulerOptions = {},
  ) {
    this.timers = options.timers ?? pageTimers;
    this.clock = options.clock ?? engine.clock;
    this.intervalMs = options.intervalMs ?? SYNC_INTERVAL_MS;
    this.debounceMs = options.debounceMs ?? 1500;
    this.maxDebounceMs = options.maxDebounceMs ?? this.debounceMs * 10;
    this.onlineTest = options.isOnline ?? (() => true);
    this.random = options.random ?? options.runner?.random ?? Math.random;
    const owner = options.runner?.onSnapshotProgress;
    this.runner = new SyncRunner(engine, client, {
      ...options.runner,
      clock: options.runner?.clock ?? this.clock,
      onSnapshotProgress: (collection, done, total) => {
        this.recordProgress(collection, done, total);
        owner?.(collection, done, total);
      },
    });
  }

  // ---- status

  getStatus(): SyncStatus {
    return { ...this.status, snapshot: this.status.snapshot ? { ...this.status.snapshot } : null };
  }

  subscribe(listener: StatusListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private publish(): void {
    const status = this.getStatus();
    for (const listener of [...this.listeners]) {
      try {
        listener(status);
      } catch (e) {
        console.error('Sync status listener failed', e);
      }
    }
  }

  private setState(state: SyncState): void {
    this.status.state = state;
    this.publish();
  }

  private recordProgress(collection: string, done: number, total: number | null): void {
    this.progress.set(collection, { done, total });
    let sum = 0;
    let totals: number | null = 0;
    for (const p of this.progress.values()) {
      sum += p.done;
      totals = totals === null || p.total === null ? null : totals + p.total;
    }
    this.status.snapshot = { active: true, collection, done: sum, total: totals };
    this.publish();
  }

  // ---- online flag

  private isOnline(): boolean {
    if (!this.onlineTest()) this.online = false;
    return this.online;
  }

  notifyOnline(): void {
    this.online = true;
    if (this.started && !this.paused && !this.running && this.status.state !== 'error') this.kick();
  }

  notifyOffline(): void {
    this.online = false;
    this.cancelTimer();
    if (this.started && !this.paused && !this.running && this.status.state !== 'error') this.setState('offline');
  }

  // ---- life

  start(): void {
    if (this.started) return;
    this.started = true;
    this.unsubscribe = this.engine.subscribe((event: ChangeEvent) => {
      if (event.commands || event.inbox) void this.refreshCounts(event.commands);
    });
    void this.refreshCounts(false);
    this.kick();
  }

  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.started = false;
    this.cancelTimer();
    if (!this.running) this.setState('idle');
  }

  pause(): void {
    this.paused = true;
    this.cancelTimer();
    if (!this.running) this.setState('paused');
  }

  resume(): void {
    this.paused = false;
    if (this.running) return;
    this.setState('idle');
    if (this.started) this.kick();
  }

  // The pass running now, or the one that ends when it does; resolves at once otherwise.
  whenIdle(): Promise<void> {
    return this.running ? this.running.then(() => undefined, () => undefined) : Promise.resolve();
  }

  syncNow(): Promise<PassResult> {
    if (this.running) return this.running;
    if (this.paused) return Promise.resolve(this.madeUp('paused', SYNC_PAUSED, false));
    if (this.isOnline()) return this.startPass();
    this.cancelTimer();
    this.setState('offline');
    return Promise.resolve(this.madeUp('offline', SYNC_OFFLINE, true));
  }

  private madeUp(kind: string, message: string, retryable: boolean): PassResult {
    return { ...emptyResult(), ok: false, pending: this.status.pending, error: { kind, message, retryable } };
  }

  private kick(): void {
    if (this.paused) {
      this.setState('paused');
      return;
    }
    if (!this.isOnline()) {
      this.cancelTimer();
      this.setState('offline');
      return;
    }
    void this.startPass();
  }

  private startPass(): Promise<PassResult> {
    this.cancelTimer();
    this.progress.clear();
    this.status.snapshot = null;
    this.setState('syncing');
    const pass = (async () => {
      let result: PassResult;
      try {
        result = await this.runner.run();
      } catch (e) {
        let pending = this.status.pending;
        try {
          pending = await pendingCount(this.engine);
        } catch {
          // the last known count will do
        }
        result = { ...emptyResult(), ok: false, pending, error: { kind: 'internal', message: errorText(e), retryable: false } };
      }
      this.status.snapshot = null;
      await this.readCounts();
      this.running = null;
      this.settle(result);
      return result;
    })();
    this.running = pass;
    return pass;
  }

  private settle(result: PassResult): void {
    if (result.ok) {
      this.failures = 0;
      this.status.lastSyncAt = new Date(this.clock.now()).toISOString();
      this.status.lastError = null;
    } else {
      this.status.lastError = result.error?.message || 'Sync failed';
    }
    if (this.paused) return this.setState('paused');
    if (!result.ok && !result.error?.retryable) return this.setState('error');
    if (!this.isOnline() || (!result.ok && result.error?.kind === 'network' && !this.onlineTest())) {
      this.online = false;
      return this.setState('offline');
    }
    if (!this.started) return this.setState('idle');
    if (!result.ok) {
      const delay = result.retryInMs ?? backoffDelay(this.failures++, this.random);
      return this.plan(delay, 'backoff');
    }
    this.plan(result.pending > 0 ? this.debounceMs : this.intervalMs, 'idle');
  }

  private plan(delayMs: number, state: SyncState): void {
    this.cancelTimer();
    this.status.nextTryAt = new Date(this.clock.now() + delayMs).toISOString();
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.status.nextTryAt = null;
      this.firstRise = null;
      this.kick();
    }, delayMs);
    this.setState(state);
  }

  private cancelTimer(): void {
    if (this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
    this.status.nextTryAt = null;
  }

  // A steady stream of local changes starts a pass at most `maxDebounceMs` after the first one.
  private outboxRose(): void {
    if (!this.started || this.paused || this.running || this.status.state !== 'idle' || !this.isOnline()) return;
    const now = this.clock.now();
    if (this.firstRise === null) this.firstRise = now;
    this.plan(Math.max(0, Math.min(this.debounceMs, this.firstRise + this.maxDebounceMs - now)), 'idle');
  }

  private async readCounts(): Promise<void> {
    try {
      const [pending, attention] = await Promise.all([pendingCount(this.engine), attentionCount(this.engine)]);
      this.status.pending = pending;
      this.status.attention = attention;
    } catch {
      // The previous counts stay.
    }
  }

  // Requests that arrive while a round runs are folded into one more round.
  refreshCounts(detectRise: boolean): Promise<void> {
    this.countRise ||= detectRise;
    if (this.counting) {
      this.countAgain = true;
      return this.counting;
    }
    const run = (async () => {
      do {
        this.countAgain = false;
        const rise = this.countRise;
        this.countRise = false;
        const before = this.status.pending;
        await this.readCounts();
        if (rise && this.status.pending > before) this.outboxRose();
        this.publish();
      } while (this.countAgain);
    })();
    this.counting = run;
    const done = () => {
      if (this.counting === run) this.counting = null;
    };
    run.then(done, done);
    return run;
  }
}
