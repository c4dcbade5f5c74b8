import { describe, expect, it, vi } from 'vitest';
import { manualClock } from '../../test/support/fixtures';
import type { Timers } from '../cloud/http';
import type { SyncStatus } from '../engine/context';
import type { LocalEngine } from '../engine/engine';
import type { ChangeEvent } from '../engine/types';
import { emptyResult, type PassResult } from './runner';
import { SyncScheduler } from './scheduler';

const T0 = Date.parse('2025-01-15T09:00:00.000Z');

const settleTasks = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
};

// Timers on a manual clock: advancing fires what falls due, in order, letting promises settle
// after each one.
function fakeTime() {
  const clock = manualClock(T0);
  const timers = new Map<number, { at: number; fn: () => void }>();
  let next = 1;
  const api: Timers = {
    setTimeout: (fn, ms) => {
      timers.set(next, { at: clock.now() + ms, fn });
      return next++;
    },
    clearTimeout: (h) => {
      timers.delete(h as number);
    },
  };
  return {
    clock,
    timers: api,
    async advance(ms: number) {
      const end = clock.now() + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        clock.set(due[1].at);
        due[1].fn();
        await settleTasks();
      }
      clock.set(end);
      await settleTasks();
    },
  };
}

function fakeEngine(clock: { now(): number }) {
  const listeners = new Set<(e: ChangeEvent) => void>();
  const state = { pending: 0, attention: 0 };
  const engine = {
    clock,
    driver: {
      all: async (sql: string) => [{ n: sql.includes('FROM commands') ? state.pending : state.attention }],
    },
    subscribe(fn: (e: ChangeEvent) => void) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
  const emit = (e: Partial<ChangeEvent>) => {
    for (const l of listeners) l({ collections: [], commands: false, inbox: false, ...e });
  };
  return { engine: engine as unknown as LocalEngine, state, emit };
}

const ok = (pending = 0): PassResult => ({ ...emptyResult(), pending });
const failed = (kind: string, retryable: boolean, extra: Partial<PassResult> = {}): PassResult => ({
  ...emptyResult(),
  ok: false,
  error: { kind, message: `${kind} failure`, retryable },
  ...extra,
});

function setup(options: { online?: () => boolean } = {}) {
  const time = fakeTime();
  const { engine, state, emit } = fakeEngine(time.clock);
  const scheduler = new SyncScheduler(engine, {} as never, {
    timers: time.timers,
    clock: time.clock,
    isOnline: options.online,
    random: () => 0.5,
  });
  const results: PassResult[] = [];
  const calls: number[] = [];
  const run = vi.spyOn(scheduler.runner, 'run').mockImplementation(async () => {
    calls.push(time.clock.now() - T0);
    return results.shift() ?? ok(state.pending);
  });
  const statuses: SyncStatus[] = [];
  scheduler.subscribe((s) => statuses.push(s));
  return { time, scheduler, state, emit, results, calls, run, statuses };
}

describe('sync scheduler', () => {
  it('starts one pass for two syncNow calls and plans the next by what is left', async () => {
    const { scheduler, run, results, time, state } = setup();
    results.push(ok(2));
    const [a, b] = [scheduler.syncNow(), scheduler.syncNow()];
    expect(a).toBe(b);
    expect(scheduler.getStatus().state).toBe('syncing');
    state.pending = 2;
    expect(await a).toMatchObject({ ok: true, pending: 2 });
    expect(run).toHaveBeenCalledTimes(1);

    // Not started: nothing planned.
    expect(scheduler.getStatus()).toMatchObject({ state: 'idle', nextTryAt: null, pending: 2, lastError: null });
    scheduler.start();
    await time.advance(0);
    expect(scheduler.getStatus()).toMatchObject({ state: 'idle', nextTryAt: new Date(T0 + 1500).toISOString() });
    state.pending = 0;
    await time.advance(1500);
    expect(scheduler.getStatus()).toMatchObject({
      state: 'idle',
      lastSyncAt: new Date(T0 + 1500).toISOString(),
      nextTryAt: new Date(T0 + 1500 + 60000).toISOString(),
    });
    expect(run).toHaveBeenCalledTimes(3);
  });

  it('backs off after a retryable failure, by the server delay when there is one', async () => {
    const { scheduler, results, calls, time } = setup();
    results.push(failed('rate_limited', true, { retryInMs: 7000 }), failed('server', true));
    scheduler.start();
    await time.advance(0);
    expect(scheduler.getStatus()).toMatchObject({
      state: 'backoff',
      lastError: 'rate_limited failure',
      nextTryAt: new Date(T0 + 7000).toISOString(),
    });
    await time.advance(7000);
    // No delay from the runner: the scheduler's own backoff, half of the first second.
    expect(scheduler.getStatus()).toMatchObject({ state: 'backoff', nextTryAt: new Date(T0 + 7500).toISOString() });
    await time.advance(500);
    expect(calls).toEqual([0, 7000, 7500]);
    expect(scheduler.getStatus()).toMatchObject({ state: 'idle', lastError: null });
  });

  it('starts a pass at most 15 s after a stream of local changes begins, but not during backoff', async () => {
    const { scheduler, results, calls, time, state, emit } = setup();
    scheduler.start();
    await time.advance(0);
    expect(calls).toEqual([0]);
    for (let s = 1; s <= 60 && calls.length < 2; s++) {
      await time.advance(1000);
      state.pending += 1;
      emit({ commands: true });
      await time.advance(0);
    }
    // The first change came at 1 s.
    expect(calls).toEqual([0, 16000]);

    results.push(failed('network', true, { retryInMs: 30000 }));
    await scheduler.syncNow();
    const failedAt = time.clock.now() - T0;
    expect(scheduler.getStatus().state).toBe('backoff');
    for (let s = 0; s < 20; s++) {
      await time.advance(1000);
      state.pending += 1;
      emit({ commands: true });
    }
    expect(calls.at(-1)).toBe(failedAt);
    await time.advance(10000);
    expect(calls.at(-1)).toBe(failedAt + 30000);
  });

  it('stops after a failure retrying cannot fix until asked again', async () => {
    const { scheduler, results, run, time } = setup();
    results.push(failed('auth', false));
    scheduler.start();
    await time.advance(0);
    expect(scheduler.getStatus()).toMatchObject({ state: 'error', lastError: 'auth failure', nextTryAt: null });
    scheduler.notifyOffline();
    scheduler.notifyOnline();
    await time.advance(120000);
    expect(run).toHaveBeenCalledTimes(1);
    expect(scheduler.getStatus().state).toBe('error');

    run.mockImplementationOnce(async () => {
      throw new Error('disk full');
    });
    const r = await scheduler.syncNow();
    expect(r).toMatchObject({ ok: false, error: { kind: 'internal', message: 'disk full', retryable: false } });
    expect(scheduler.getStatus()).toMatchObject({ state: 'error', lastError: 'disk full' });
    expect((await scheduler.syncNow()).ok).toBe(true);
    expect(scheduler.getStatus().state).toBe('idle');
  });

  it('waits while offline or paused and answers syncNow with made-up results', async () => {
    let online = false;
    const { scheduler, run, time, state } = setup({ online: () => online });
    state.pending = 4;
    scheduler.start();
    await time.advance(0);
    expect(scheduler.getStatus()).toMatchObject({ state: 'offline', pending: 4 });
    expect(await scheduler.syncNow()).toMatchObject({ ok: false, pending: 4, error: { kind: 'offline', message: 'Offline', retryable: true } });
    online = true;
    // The scheduler's own flag stays down until it is told the computer is back.
    expect((await scheduler.syncNow()).error?.kind).toBe('offline');
    scheduler.notifyOnline();
    await time.advance(0);
    expect(run).toHaveBeenCalledTimes(1);

    scheduler.pause();
    expect(scheduler.getStatus().state).toBe('paused');
    expect(await scheduler.syncNow()).toMatchObject({ ok: false, error: { kind: 'paused', message: 'Sync is paused', retryable: false } });
    await time.advance(120000);
    expect(run).toHaveBeenCalledTimes(1);
    scheduler.resume();
    await time.advance(0);
    expect(run).toHaveBeenCalledTimes(2);
    scheduler.stop();
    expect(scheduler.getStatus()).toMatchObject({ state: 'idle', nextTryAt: null });
    await time.advance(120000);
    expect(run).toHaveBeenCalledTimes(2);
  });

  it('goes offline when a network failure meets an offline computer', async () => {
    let online = true;
    const { scheduler, results, time } = setup({ online: () => online });
    results.push(failed('network', true, { retryInMs: 1000 }));
    scheduler.start();
    online = false;
    await time.advance(0);
    expect(scheduler.getStatus()).toMatchObject({ state: 'offline', nextTryAt: null });
  });

  it('publishes snapshot progress summed over collections', async () => {
    const { scheduler, run, statuses, time } = setup();
    const owner = vi.fn();
    const s2 = new SyncScheduler(fakeEngine(time.clock).engine, {} as never, { timers: time.timers, runner: { onSnapshotProgress: owner } });
    const progress = (s2.runner.options.onSnapshotProgress)!;
    progress('inventory_items', 0, 10);
    progress('inventory_items', 4, 10);
    progress('customers', 3, null);
    expect(s2.getStatus().snapshot).toEqual({ active: true, collection: 'customers', done: 7, total: null });
    expect(owner).toHaveBeenCalledTimes(3);

    run.mockImplementationOnce(async () => {
      (scheduler.runner.options.onSnapshotProgress)!('sales', 5, 5);
      return ok();
    });
    await scheduler.syncNow();
    expect(statuses.some((s) => s.snapshot?.done === 5)).toBe(true);
    expect(scheduler.getStatus().snapshot).toBeNull();
  });
});
