import { systemClock } from '../schema/ids';
import type { InstallRecord } from '../settings/types';
import type { BackupResult, BackupRunner } from './runner';
import {
  backupPolicy,
  CLOSE_BACKUP_INTERVAL_MS,
  CLOSE_BACKUP_WAIT_MS,
  DAY_MS,
  isDue,
  RETRY_AFTER_FAILURE_MS,
  SCHEDULER_TICK_MS,
} from './policy';

export interface SchedulerState {
  enabled: boolean;
  canRun: boolean;
  lastSuccessAt: string | null | undefined;
  lastFailureAt: string | null | undefined;
}

export interface Timers {
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

export interface SchedulerDeps {
  state: () => SchedulerState;
  // Throws when the backup did not work.
  run: () => Promise<unknown>;
  tickMs?: number;
  timers?: Timers;
  now?: () => number;
}

const realTimers: Timers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

function parseTime(text: string | null | undefined): number | null {
  if (!text) return null;
  const t = Date.parse(text);
  return Number.isFinite(t) ? t : null;
}

// What the store provider hands the scheduler, read from the install record.
export function schedulerStateOf(install: InstallRecord | null | undefined): SchedulerState {
  const policy = backupPolicy(install);
  const last = install?.lastBackup;
  return {
    enabled: policy.auto && !!policy.folder,
    canRun: policy.rememberPassphrase,
    lastSuccessAt: install?.lastSuccessfulBackupAt ?? null,
    lastFailureAt: last && last.ok === false ? last.at : null,
  };
}

export class BackupScheduler {
  private handle: unknown = null;
  private running = false;
  private readonly tickMs: number;
  private readonly timers: Timers;
  private readonly now: () => number;

  constructor(private readonly deps: SchedulerDeps) {
    this.tickMs = deps.tickMs ?? SCHEDULER_TICK_MS;
    this.timers = deps.timers ?? realTimers;
    this.now = deps.now ?? (() => systemClock.now());
  }

  get started(): boolean {
    return this.handle !== null;
  }

  start(): void {
    if (this.handle !== null) return;
    this.handle = this.timers.setInterval(() => void this.tick(), this.tickMs);
    void this.tick();
  }

  stop(): void {
    if (this.handle === null) return;
    this.timers.clearInterval(this.handle);
    this.handle = null;
  }

  async tick(): Promise<boolean> {
    if (this.running) return false;
    const s = this.deps.state();
    const now = this.now();
    if (!s.enabled || !s.canRun) return false;
    const success = parseTime(s.lastSuccessAt);
    if (success !== null && now - success < DAY_MS) return false;
    const failure = parseTime(s.lastFailureAt);
    if (failure !== null && now - failure < RETRY_AFTER_FAILURE_MS && (success === null || failure > success)) {
      return false;
    }
    this.running = true;
    try {
      await this.deps.run();
      return true;
    } catch {
      return false;
    } finally {
      this.running = false;
    }
  }
}

// A store provider arms the close backup only when it can run unattended.
export function closeBackupArmed(install: InstallRecord | null | undefined, storeOpen: boolean): boolean {
  const p = backupPolicy(install);
  return storeOpen && p.auto && p.onClose && !!p.folder && p.rememberPassphrase;
}

export type CloseBackupOutcome = 'skipped' | 'done' | 'failed' | 'timed-out';

export interface CloseBackupDeps {
  now: number;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
  waitMs?: number;
}

// Never rejects: whatever happens, the application goes on to exit.
export async function backupBeforeClose(
  runner: Pick<BackupRunner, 'run'>,
  install: InstallRecord | null | undefined,
  deps: CloseBackupDeps,
): Promise<CloseBackupOutcome> {
  if (!isDue(install?.lastSuccessfulBackupAt, deps.now, CLOSE_BACKUP_INTERVAL_MS)) return 'skipped';
  const set = deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clear = deps.clearTimeout ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  let handle: unknown = null;
  const timeout = new Promise<'timed-out'>((resolve) => {
    handle = set(() => resolve('timed-out'), deps.waitMs ?? CLOSE_BACKUP_WAIT_MS);
  });
  const backup = runner.run('close').then(
    (r: BackupResult) => (r.ok ? ('done' as const) : ('failed' as const)),
    () => 'failed' as const,
  );
  try {
    return await Promise.race([backup, timeout]);
  } finally {
    clear(handle);
  }
}
