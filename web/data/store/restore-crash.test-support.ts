// A restore cut short by a kill -9 of the program, at every point where it changes a file, a key
// or the settings, then the program started again over the same files: the computer runs one
// whole store (the old one or the restored one) with its own key, and no copy is left behind.
// Each way of restoring walks every point in a file of its own: a walk restores the backup (a
// full key derivation) a dozen times, and two walks in one file made it the longest of the run.
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { LocalAccounts } from '../accounts/accounts';
import { BackupRunner } from '../backup/runner';
import { createNativeBridge } from '../native/bridge';
import { DbDriver } from '../native/driver';
import { invokeCommand } from '../native/invoke';
import { getTransport, setTransport, type Transport } from '../native/transport';
import type { RandomSource } from '../schema/ids';
import { commandKeyValueFiles } from '../settings/kv';
import { SettingsStore } from '../settings/settings';
import { MemoryLocalStorage } from '../../test/support/memory-kv';
import { manualClock } from '../../test/support/fixtures';
import { startHost, type Host } from '../../test/support/host';
import { restoreTag, type StoreEnv } from './env';
import { updateInstall } from './install';
import { openOfflineStore } from './open';
import { UsersRepo } from './repos';
import { restoreFromBackup } from './restore';
import { keptKeyName, readJournal, settleInterruptedRestore } from './restore-journal';
import { beginSetup, confirmRecoveryCode, finishSetup, makeRecoveryCode, saveBackupChoice, saveOwner, saveProfile } from './setup';

const PASSWORD = 'backup-pass-1';
let backups: string;
let root: string;
let host: Host;

// The program starting: a host over the same files, and the settings read from its store file.
async function start(): Promise<StoreEnv> {
  host = await startHost({ root });
  setTransport(host.transport);
  const bridge = createNativeBridge();
  const settings = new SettingsStore({
    openFile: commandKeyValueFiles(invokeCommand),
    localStorage: new MemoryLocalStorage(),
    secrets: bridge,
    insideShell: true,
    log: () => undefined,
  });
  await settings.load();
  return { bridge, settings, makeDriver: () => new DbDriver(), clock: manualClock('2025-02-01T10:00:00Z') };
}

// Kills the host as soon as the `at`-th call that changes something has been carried out; at 0,
// while the backup is being unpacked.
const CHANGING = new Set(['backup_restore', 'db_rename_file', 'db_delete_replaced', 'secret_set', 'secret_delete', 'plugin:store|save']);
function killAfter(at: number, inner: Transport): { transport: Transport; killed: () => boolean } {
  let seen = 0;
  let killed = false;
  return {
    killed: () => killed,
    transport: {
      async invoke(cmd, args) {
        if (killed) throw new Error('the program is gone');
        if (at === 0 && cmd === 'backup_restore') {
          const unpacking = inner.invoke(cmd, args).catch(() => undefined);
          killed = true;
          await host.kill();
          await unpacking;
          throw new Error('the program is gone');
        }
        const answer = await inner.invoke(cmd, args);
        if (CHANGING.has(cmd) && ++seen === at) {
          killed = true;
          await host.kill();
          throw new Error('the program is gone');
        }
        return answer;
      },
    },
  };
}

async function usernames(env: StoreEnv): Promise<string[]> {
  const store = await openOfflineStore(env, env.settings.get().install);
  const names = (await new UsersRepo(store.driver).list()).map((u) => u.username);
  await env.bridge.dbClose();
  return names;
}

async function addLateComer(env: StoreEnv): Promise<void> {
  const store = await openOfflineStore(env, env.settings.get().install);
  const users = new UsersRepo(store.driver);
  if (!(await users.getByUsername('late'))) {
    const accounts = new LocalAccounts({ repo: users, hasher: env.bridge.hasher });
    await accounts.createUser({ name: 'Late Comer', username: 'late', password: 'Kola-nut-22', role: 'cashier' });
  }
  await env.bridge.dbClose();
}

export function restoreKilledPartWay(label: string, fresh: boolean): void {
  describe(`a restore killed part way, ${label}`, () => {
    beforeAll(() => {
      backups = mkdtempSync(path.join(tmpdir(), 'vorna-crash-backups-'));
      root = mkdtempSync(path.join(tmpdir(), 'vorna-crash-root-'));
    });

    afterAll(async () => {
      setTransport(null);
      await host?.close();
      rmSync(backups, { recursive: true, force: true });
      rmSync(root, { recursive: true, force: true });
    });

    it('leaves one whole store with its key, and nothing else, after the next start', async () => {
      let env = await start();
      let s = await beginSetup(env);
      s = await saveProfile(env, s, { name: 'Crash Shop', phone: '0801 234 5678', address: '1 Market Road' });
      s = await saveOwner(env, s, { name: 'Ada Obi', username: 'ada', password: 'Owner-pass-1', confirm: 'Owner-pass-1' });
      s = await confirmRecoveryCode(env, (await makeRecoveryCode(env, s)).state);
      s = await saveBackupChoice(env, s, { folder: backups, password: PASSWORD, confirm: PASSWORD });
      await finishSetup(env, s);
      const made = await new BackupRunner(env.settings, env.bridge, env.clock).run('manual', PASSWORD, backups);
      if (!made.ok) throw new Error(made.error);
      await env.bridge.dbClose();

      const outcomes = new Set<string>();
      for (let at = 0; ; at++) {
        // The store in use moves on after the backup, and its settings carry a mark the restored
        // store's do not, so the two can be told apart afterwards.
        await addLateComer(env);
        await updateInstall(env.settings, { crashMark: at });
        const before = env.settings.get().install!;
        const dbsBefore = readdirSync(host.dataDir).filter((f) => f.endsWith('.db'));
        const random: RandomSource = (n) => new Uint8Array(n).fill(at + 1);
        const tag = restoreTag(random);
        const kill = killAfter(at, getTransport());
        setTransport(kill.transport);
        const finished = await restoreFromBackup({ ...env, random }, made.path, PASSWORD, { fresh }).then(
          () => true,
          () => false,
        );
        if (!kill.killed()) {
          // Every point has been tried: this restore ran to its end.
          expect(finished).toBe(true);
          break;
        }

        env = await start();
        await settleInterruptedRestore(env);
        const install = env.settings.get().install!;
        const when = `killed after change ${at}`;
        const restored = install.crashMark !== at;
        expect(readJournal(env.settings), when).toBeNull();
        const files = readdirSync(host.dataDir);
        expect(files.filter((f) => /restoring-|\.replaced|\.restore-tmp|\.failed-/.test(f)), when).toEqual([]);
        expect(files.filter((f) => f.endsWith('.db') && !dbsBefore.includes(f) && f !== install.dbName), when).toEqual([]);
        expect(await env.bridge.secretGet(keptKeyName(before.secretName!, tag)), when).toBeNull();
        if (fresh && !restored) expect(await env.bridge.secretGet(`${before.secretName}-restored-${tag}`), when).toBeNull();
        // The store the settings name opens with the key the keychain holds for it.
        const names = await usernames(env).catch((e) => [`${String(e)} (files: ${files.join(', ')})`]);
        expect(names, when).toEqual(restored ? ['ada'] : ['ada', 'late']);
        outcomes.add(restored ? 'restored' : 'as before');
      }
      // Some kills came before the new settings were saved, some after.
      expect([...outcomes].sort()).toEqual(['as before', 'restored']);
    }, 240_000);
  });
}
