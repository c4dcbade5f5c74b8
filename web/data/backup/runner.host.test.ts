// Backups of a real store into a real folder, on a clock the test moves.
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { createNativeBridge, type NativeBridge } from '../native/bridge';
import { DbDriver } from '../native/driver';
import { MemoryKeyValueFiles } from '../../test/support/memory-kv';
import { SettingsStore } from '../settings/settings';
import type { StoreEnv } from '../store/env';
import { beginSetup, confirmRecoveryCode, finishSetup, makeRecoveryCode, saveBackupChoice, saveOwner, saveProfile } from '../store/setup';
import { manualClock, type ManualClock } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import { DAY_MS } from './policy';
import { BackupRunner } from './runner';
import { BackupScheduler, schedulerStateOf } from './scheduler';

useHost();
const root = mkdtempSync(path.join(tmpdir(), 'vorna-backups-'));
afterAll(() => rmSync(root, { recursive: true, force: true }));
const PASSWORD = 'backup-pass-1';

async function store(name: string, folder: string | null, clock: ManualClock, bridge: NativeBridge = createNativeBridge()) {
  const settings = new SettingsStore({ openFile: new MemoryKeyValueFiles().open, localStorage: null, secrets: bridge, insideShell: true });
  const env: StoreEnv = { bridge, settings, makeDriver: () => new DbDriver(), clock };
  let s = await beginSetup(env);
  s = await saveProfile(env, s, { name, phone: '08012345678' });
  s = await saveOwner(env, s, { name: 'Ada Obi', username: 'ada', password: 'Owner-pass-1', confirm: 'Owner-pass-1' });
  s = await confirmRecoveryCode(env, (await makeRecoveryCode(env, s)).state);
  s = await saveBackupChoice(env, s, folder ? { folder, password: PASSWORD, confirm: PASSWORD } : { skip: true });
  const { install } = await finishSetup(env, s);
  return { env, settings, install, runner: new BackupRunner(settings, bridge, clock) };
}

const vbk = (dir: string) => readdirSync(dir).filter((f) => f.endsWith('.vbk')).sort();

describe('backup runner', () => {
  it('makes daily backups on a moving clock and prunes only this store’s old files', async () => {
    const folder = mkdtempSync(path.join(root, 'shared-'));
    const clock = manualClock('2025-06-01T09:00:00Z');
    const neighbour = await store('Next Door Shop', folder, clock);
    for (let i = 0; i < 2; i++) expect(await neighbour.runner.run('manual')).toMatchObject({ ok: true });
    const theirs = vbk(folder);
    expect(theirs).toHaveLength(2);

    const mine = await store('Corner Shop', folder, clock);
    expect(await mine.runner.saveSettings({ keep: 3.7 })).toMatchObject({ keep: 3, folder, rememberPassphrase: true });
    const scheduler = new BackupScheduler({
      state: () => schedulerStateOf(mine.settings.get().install),
      run: async () => {
        const r = await mine.runner.run('auto');
        if (!r.ok) throw new Error(r.error);
      },
      now: clock.now,
      timers: { setInterval: () => 1, clearInterval: () => undefined },
    });

    const made: string[] = [];
    for (let day = 0; day < 5; day++) {
      expect(await scheduler.tick()).toBe(true);
      const install = mine.settings.get().install;
      expect(install?.lastSuccessfulBackupAt).toBe(new Date(clock.now()).toISOString());
      made.push((install?.lastBackup as { path: string }).path);
      clock.advance(DAY_MS - 15 * 60_000);
      expect(await scheduler.tick()).toBe(false);
      clock.advance(15 * 60_000);
    }
    const left = vbk(folder);
    expect(left).toHaveLength(theirs.length + 3);
    expect(left).toEqual(expect.arrayContaining(theirs));
    expect(left).toContain(path.basename(made[made.length - 1]));
  });

  it('runs one backup at a time and reports failed removals without failing the backup', async () => {
    const folder = mkdtempSync(path.join(root, 'queue-'));
    const clock = manualClock('2025-06-01T09:00:00Z');
    const real = createNativeBridge();
    let inFlight = 0;
    let most = 0;
    const bridge: NativeBridge = {
      ...real,
      backupCreate: async (args) => {
        inFlight += 1;
        most = Math.max(most, inFlight);
        try {
          return await real.backupCreate(args);
        } finally {
          inFlight -= 1;
        }
      },
      backupDelete: async () => {
        throw 'Could not delete the old backup: Read-only file system';
      },
    };
    const s = await store('Queue Shop', folder, clock, bridge);
    await s.runner.saveSettings({ keep: 1 });
    const results = await Promise.all([s.runner.run('manual'), s.runner.run('auto'), s.runner.run('close')]);
    expect(most).toBe(1);
    expect(results.map((r) => r.ok)).toEqual([true, true, true]);
    expect(results[0]).not.toHaveProperty('cleanupWarning');
    expect(results[1]).toMatchObject({ cleanupWarning: '1 old backup could not be removed.' });
    expect(results[2]).toMatchObject({ cleanupWarning: '2 old backups could not be removed.' });
  });

  it('words and records every failure, and never throws', async () => {
    const clock = manualClock('2025-06-01T09:00:00Z');
    const s = await store('Failing Shop', null, clock);
    const install = s.settings.get().install;
    const expectFailure = async (result: Promise<unknown>, error: string) => {
      expect(await result).toEqual({ ok: false, error });
      expect(s.settings.get().install?.lastBackup).toEqual({ at: new Date(clock.now()).toISOString(), ok: false, error });
    };

    await expectFailure(s.runner.run('auto'), 'Choose a backup folder first.');
    const folder = mkdtempSync(path.join(root, 'fail-'));
    await s.runner.saveSettings({ folder });
    expect(await s.runner.savedPassphrase()).toBeNull();
    await expectFailure(s.runner.run('auto'), 'Enter the backup password.');
    await expectFailure(s.runner.run('manual', 'short'), 'Use at least 8 characters for the backup password.');

    const notAFolder = path.join(root, 'a-file');
    writeFileSync(notAFolder, 'x');
    const r = (await s.runner.run('manual', PASSWORD, path.join(notAFolder, 'sub'))) as { ok: false; error: string };
    expect(r.error).toMatch(/^The backup folder cannot be used \(Cannot create .*\)\. Choose another folder\.$/);

    await expect(s.runner.rememberPassphrase('short')).rejects.toThrow('Use at least 8 characters for the backup password.');
    await s.runner.rememberPassphrase(PASSWORD);
    expect(await s.runner.savedPassphrase()).toBe(PASSWORD);
    const ok = await s.runner.run('auto');
    expect(ok).toMatchObject({ ok: true, bytes: expect.any(Number) });
    expect(await s.runner.list()).toHaveLength(1);
    await s.runner.rememberPassphrase(null);
    expect(await s.runner.savedPassphrase()).toBeNull();
    expect(s.settings.get().install?.backup?.rememberPassphrase).toBe(false);

    await s.env.bridge.secretDelete(install?.secretName as string);
    await expectFailure(s.runner.run('manual', PASSWORD), 'This computer does not have the key to this store.');
    // The last success stays what it was.
    expect(s.settings.get().install?.lastSuccessfulBackupAt).toBe('2025-06-01T09:00:00.000Z');

    const bareSettings = new SettingsStore({ openFile: null, localStorage: null, secrets: null, insideShell: false });
    const bare = new BackupRunner(bareSettings, s.env.bridge, clock);
    expect(await bare.run('auto')).toEqual({ ok: false, error: 'This store is not set up.' });
    // A computer without a store stays without one.
    expect(bareSettings.get()).toEqual({});
    await expect(bare.rememberPassphrase(PASSWORD)).rejects.toThrow('This store is not set up.');
    expect(await bare.list()).toEqual([]);
  });
});
