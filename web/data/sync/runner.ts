// One sync pass: push the queue, then pull the feed. Transport failures become a result with a
// retry delay; anything else is thrown on for the scheduler to record.
import type { LocalEngine } from '../engine/engine';
import type { Clock } from '../schema/ids';
import type { SyncClient } from './client';
import { pendingCount } from './engine-ops';
import { hasNewCollections, pull, push, type PassCounts, type SnapshotProgressFn } from './protocol';
import { isRetryableKind, TransportError } from './transport';
import { SYNC_BACKOFF_BASE_MS, SYNC_BACKOFF_MAX_MS } from '../waits';

export interface PassError {
  kind: string;
  message: string;
  retryable: boolean;
}

export interface PassResult extends PassCounts {
  ok: boolean;
  pending: number;
  durationMs: number;
  error?: PassError;
  retryInMs?: number;
}

export interface RunnerOptions {
  batchSize?: number;
  linkId?: string | null;
  historyDays?: number | null;
  changesPageSize?: number | null;
  snapshotPageSize?: number | null;
  snapshotConcurrency?: number;
  // Uniform in [0, 1).
  random?: () => number;
  onSnapshotProgress?: SnapshotProgressFn;
  clock?: Clock;
}


export function backoffDelay(failures: number, random: () => number = Math.random): number {
  return Math.floor(random() * Math.min(SYNC_BACKOFF_MAX_MS, SYNC_BACKOFF_BASE_MS * 2 ** Math.max(0, failures)));
}

export function emptyResult(): PassResult {
  return {
    ok: true,
    pushed: 0,
    applied: 0,
    adjusted: 0,
    attention: 0,
    rejected: 0,
    pulled: 0,
    snapshotTaken: false,
    pending: 0,
    durationMs: 0,
  };
}

export class SyncRunner {
  failures = 0;
  private running: Promise<PassResult> | null = null;
  private collectionsChecked = false;
  private readonly clock: Clock;

  constructor(
    readonly engine: LocalEngine,
    readonly client: SyncClient,
    readonly options: RunnerOptions = {},
  ) {
    this.clock = options.clock ?? engine.clock;
  }

  // One pass at a time: a second caller gets the pass already running.
  run(): Promise<PassResult> {
    if (!this.running) {
      const pass = this.pass();
      this.running = pass;
      const done = () => {
        if (this.running === pass) this.running = null;
      };
      pass.then(done, done);
    }
    return this.running;
  }

  get busy(): boolean {
    return this.running !== null;
  }

  // A failed check counts as finding nothing; only a retryable failure asks again next time.
  private async checkNewCollections(): Promise<boolean> {
    if (this.collectionsChecked) return false;
    try {
      const found = await hasNewCollections(this.engine, this.client);
      this.collectionsChecked = true;
      return found;
    } catch (e) {
      if (!(e instanceof TransportError) || !e.retryable) this.collectionsChecked = true;
      return false;
    }
  }

  private async pass(): Promise<PassResult> {
    const o = this.options;
    const result = emptyResult();
    const started = this.clock.now();
    try {
      if (o.historyDays !== undefined && o.historyDays !== null && (await this.engine.historyDays()) === null) {
        await this.engine.setHistoryDays(o.historyDays);
      }
      await push(this.engine, this.client, result, { batchSize: o.batchSize, linkId: o.linkId });
      await pull(this.engine, this.client, result, {
        changesPageSize: o.changesPageSize,
        snapshot: { pageSize: o.snapshotPageSize, concurrency: o.snapshotConcurrency ?? 3, onProgress: o.onSnapshotProgress },
        newCollections: () => this.checkNewCollections(),
      });
      this.failures = 0;
    } catch (e) {
      if (!(e instanceof TransportError)) throw e;
      const retryable = isRetryableKind(e.kind);
      result.ok = false;
      result.error = { kind: e.kind, message: e.message, retryable };
      if (retryable) {
        result.retryInMs = e.retryAfterMs ?? backoffDelay(this.failures, o.random);
        this.failures += 1;
      }
    }
    result.pending = await pendingCount(this.engine);
    result.durationMs = this.clock.now() - started;
    return result;
  }
}
