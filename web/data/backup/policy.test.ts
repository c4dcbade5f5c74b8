import { describe, expect, it, vi } from 'vitest';
import { manualClock } from '../../test/support/fixtures';
import {
  backupLabel,
  backupPasswordProblem,
  backupPolicy,
  backupWarning,
  DAY_MS,
  isDue,
  normalizeKeep,
  oldBackups,
  wordBackupError,
} from './policy';
import { backupBeforeClose, BackupScheduler, closeBackupArmed, schedulerStateOf, type SchedulerState } from './scheduler';

const NOW = Date.parse('2025-03-20T12:00:00Z');
const daysAgo = (d: number) => new Date(NOW - d * DAY_MS).toISOString();

describe('backup policy', () => {
  it.each([
    [0, 1], [61, 60], [7.9, 7], ['abc', 7], ['12', 12], [-3, 1], [null, 7], [Infinity, 7], ['', 7],
  ])('keep %j becomes %j', (value, keep) => {
    expect(normalizeKeep(value)).toBe(keep);
  });

  it('lays the stored policy over the defaults', () => {
    expect(backupPolicy(undefined)).toEqual({ auto: true, onClose: true, keep: 7, rememberPassphrase: false });
    expect(backupPolicy({ backup: { folder: '/b', auto: false } })).toEqual({
      auto: false, onClose: true, keep: 7, rememberPassphrase: false, folder: '/b',
    });
  });

  it('checks the backup password and its confirmation', () => {
    expect(backupPasswordProblem('seven77')).toBe('Use at least 8 characters for the backup password.');
    expect(backupPasswordProblem('eight888', 'eight889')).toBe('The two backup passwords do not match.');
    expect(backupPasswordProblem('eight888', 'eight888')).toBeNull();
    expect(backupPasswordProblem('eight888')).toBeNull();
  });

  it('picks all but the newest files, unreadable times first', () => {
    const entries = Array.from({ length: 9 }, (_, i) => ({
      path: `/b/vorna-backup-${i}.vbk`,
      createdAt: i === 4 ? 'garbage' : daysAgo(i),
      bytes: 1,
    }));
    expect(oldBackups(entries, 7).map((e) => e.path)).toEqual(['/b/vorna-backup-8.vbk', '/b/vorna-backup-4.vbk']);
    expect(oldBackups(entries, 'abc')).toHaveLength(2);
    expect(oldBackups(entries, 0)).toHaveLength(8);
  });

  it('says when a backup is due', () => {
    expect(isDue(null, NOW)).toBe(true);
    expect(isDue('nonsense', NOW)).toBe(true);
    expect(isDue(daysAgo(0.99), NOW)).toBe(false);
    expect(isDue(daysAgo(1), NOW)).toBe(true);
    expect(isDue(new Date(NOW - 30 * 60_000).toISOString(), NOW, 60 * 60_000)).toBe(false);
  });

  it.each([
    ['passphrase is empty', 'Enter the backup password.'],
    ['Cannot create /media/usb: Access is denied', 'The backup folder cannot be used (Cannot create /media/usb: Access is denied). Choose another folder.'],
    ['Cannot write the backup file: Read-only file system', 'The backup folder cannot be used (Cannot write the backup file: Read-only file system). Choose another folder.'],
    ['Cannot write the backup file: No space left on device', 'The disk is full. Free some space or choose another folder.'],
    ['Backup failed: database or disk is full', 'The disk is full. Free some space or choose another folder.'],
    ['Backup failed: database is busy', 'Backup failed: database is busy'],
    ['Backup failed: the store file is damaged', 'The store file is damaged or is not a Vorna store. Restore a backup.'],
  ])('words %j', (text, shown) => {
    expect(wordBackupError(text)).toBe(shown);
  });
});

describe('backup warning', () => {
  it.each([
    [
      'made 10 days ago, never backed up',
      { createdAt: daysAgo(10) },
      { level: 'urgent', never: true, days: 10, failed: false, label: 'No backup yet', text: /^No backup has been made yet\. .*not even Vorna support\. Back up now\.$/ },
    ],
    [
      'made 3 days ago, never backed up',
      { createdAt: daysAgo(3) },
      { level: 'nudge', never: true, days: 3, failed: false, label: 'No backup yet', text: /^No backup yet\. Your sales are only on this computer\./ },
    ],
    [
      'last backup 9 days ago',
      { lastSuccessAt: daysAgo(9), createdAt: daysAgo(40) },
      { level: 'urgent', never: false, days: 9, failed: false, label: 'Last backup 9 days ago', text: /^Your last backup was 9 days ago\. Back up now so/ },
    ],
    [
      'last backup 2 days ago',
      { lastSuccessAt: daysAgo(2), createdAt: daysAgo(40) },
      { level: 'none', never: false, days: 2, failed: false, label: 'Last backup 2 days ago', text: /^$/ },
    ],
    [
      'failed after the last success',
      { lastSuccessAt: daysAgo(2), lastFailure: { at: daysAgo(1), error: 'The disk is full.' } },
      { level: 'urgent', never: false, days: 2, failed: true, label: 'Last backup failed', text: /^The last backup did not work \(The disk is full\.\)\. Check the backup folder or USB drive, then press Back up now\.$/ },
    ],
    [
      'failed before the last success',
      { lastSuccessAt: daysAgo(1), lastFailure: { at: daysAgo(2), error: 'x' } },
      { level: 'none', never: false, days: 1, failed: false, label: 'Last backup 1 days ago', text: /^$/ },
    ],
    [
      'nothing known',
      {},
      { level: 'nudge', never: true, days: null, failed: false, label: 'No backup yet', text: /^No backup yet\./ },
    ],
    // Another backup would not help a damaged store: only one made before the damage does.
    [
      'a backup refused as the store is damaged',
      { lastSuccessAt: daysAgo(1), lastFailure: { at: daysAgo(0), error: 'The store file is damaged or is not a Vorna store. Restore a backup.' } },
      { level: 'urgent', never: false, days: 1, failed: true, label: 'Store file damaged', text: /^The store file is damaged or is not a Vorna store\. Restore a backup\.$/ },
    ],
    [
      'the check of its pages found the store damaged',
      { lastSuccessAt: daysAgo(0), damaged: true },
      { level: 'urgent', never: false, days: 0, failed: false, label: 'Store file damaged', text: /^The store file is damaged or is not a Vorna store\. Restore a backup\.$/ },
    ],
  ])('%s', (_name, input, want) => {
    const w = backupWarning({ ...input, now: NOW });
    expect({ level: w.level, never: w.never, days: w.days, failed: w.failed, label: backupLabel(w) }).toEqual({
      level: want.level, never: want.never, days: want.days, failed: want.failed, label: want.label,
    });
    expect(w.warn).toBe(want.level !== 'none');
    expect(w.text).toMatch(want.text);
  });

  it('leaves out the parentheses when the failure has no text', () => {
    expect(backupWarning({ lastFailure: { at: daysAgo(0) }, now: NOW }).text).toMatch(/^The last backup did not work\. Check/);
  });
});

describe('backup scheduler', () => {
  function setup(state: SchedulerState, run: () => Promise<unknown> = vi.fn(async () => undefined)) {
    const clock = manualClock(NOW);
    const ticks: (() => void)[] = [];
    const s = new BackupScheduler({
      state: () => state,
      run,
      now: clock.now,
      timers: { setInterval: (fn) => ticks.push(fn), clearInterval: () => ticks.splice(0) },
    });
    return { s, run, clock, ticks };
  }
  const ready: SchedulerState = { enabled: true, canRun: true, lastSuccessAt: null, lastFailureAt: null };

  it('runs at start and then only once a day has passed since the last success', async () => {
    const state = { ...ready };
    const { s, run, clock, ticks } = setup(state);
    s.start();
    s.start();
    expect(ticks).toHaveLength(1);
    await vi.waitFor(() => expect(run).toHaveBeenCalledTimes(1));
    state.lastSuccessAt = new Date(clock.now()).toISOString();
    clock.advance(DAY_MS - 1);
    expect(await s.tick()).toBe(false);
    clock.advance(1);
    expect(await s.tick()).toBe(true);
    s.stop();
    expect(ticks).toHaveLength(0);
  });

  it.each([
    ['switched off', { enabled: false }],
    ['password not remembered', { canRun: false }],
    ['failed 59 minutes ago', { lastFailureAt: new Date(NOW - 59 * 60_000).toISOString() }],
  ])('does nothing when %s', async (_n, patch) => {
    const { s, run } = setup({ ...ready, ...patch });
    expect(await s.tick()).toBe(false);
    expect(run).not.toHaveBeenCalled();
  });

  it('tries again an hour after a failure, and reports a throwing run as not run', async () => {
    const run = vi.fn(async () => {
      throw new Error('The disk is full.');
    });
    const { s } = setup({ ...ready, lastFailureAt: new Date(NOW - 60 * 60_000).toISOString() }, run);
    expect(await s.tick()).toBe(false);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('skips a tick while its own run is going', async () => {
    let release!: () => void;
    const run = vi.fn(() => new Promise<void>((r) => (release = r)));
    const { s } = setup({ ...ready }, run);
    const first = s.tick();
    expect(await s.tick()).toBe(false);
    release();
    expect(await first).toBe(true);
  });

  it('reads its state from the install record', () => {
    expect(
      schedulerStateOf({
        backup: { folder: '/b', rememberPassphrase: true },
        lastSuccessfulBackupAt: daysAgo(2),
        lastBackup: { at: daysAgo(1), ok: false, error: 'x' },
      }),
    ).toEqual({ enabled: true, canRun: true, lastSuccessAt: daysAgo(2), lastFailureAt: daysAgo(1) });
    expect(schedulerStateOf({ backup: { auto: true } }).enabled).toBe(false);
  });
});

describe('backup at closing', () => {
  const armed = { backup: { folder: '/b', rememberPassphrase: true } };

  it('is armed only for an open store that can back up unattended', () => {
    expect(closeBackupArmed(armed, true)).toBe(true);
    expect(closeBackupArmed(armed, false)).toBe(false);
    expect(closeBackupArmed({ backup: { ...armed.backup, onClose: false } }, true)).toBe(false);
    expect(closeBackupArmed({ backup: { folder: '/b' } }, true)).toBe(false);
  });

  it('skips a backup whose last success is under an hour old and makes one at an hour', async () => {
    const run = vi.fn(async () => ({ ok: true as const, path: '/b/x.vbk', bytes: 1 }));
    const at = (min: number) => ({ ...armed, lastSuccessfulBackupAt: new Date(NOW - min * 60_000).toISOString() });
    expect(await backupBeforeClose({ run }, at(30), { now: NOW })).toBe('skipped');
    expect(await backupBeforeClose({ run }, at(59), { now: NOW })).toBe('skipped');
    expect(run).not.toHaveBeenCalled();
    expect(await backupBeforeClose({ run }, at(60), { now: NOW })).toBe('done');
    expect(run).toHaveBeenCalledWith('close');
  });

  it('gives up waiting after 25 seconds', async () => {
    const run = vi.fn(() => new Promise<never>(() => undefined));
    let fire!: () => void;
    let waited = 0;
    const outcome = backupBeforeClose({ run }, armed, {
      now: NOW,
      setTimeout: (fn, ms) => {
        fire = fn;
        waited = ms;
        return 1;
      },
      clearTimeout: () => undefined,
    });
    expect(waited).toBe(25_000);
    fire();
    expect(await outcome).toBe('timed-out');
  });
});
