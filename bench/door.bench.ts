// The set-up wizard's finish (the store made, its first backup, the owner signed in) against its
// floor: one Argon2id hash plus one backup of the same store, made straight through the host in
// the same run. And a restore of a large store from the Backup page's path (the backup proved
// first, then restored) against one `backup_restore` alone.
//
// Run with bench/door.sh (vitest bench rooted in web/ so the page's modules resolve). It prints
// the median of each measurement, then vitest's own table. BENCH_RUNS sets the number of timed
// runs of the finish, BENCH_RESTORE_MB the size of the store restored (default 100).
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { BackupRunner } from '../web/data/backup';
import { createNativeBridge, DbDriver, setTransport } from '../web/data/native';
import { SettingsStore } from '../web/data/settings';
import { type StoreEnv, UsersRepo } from '../web/data/store';
import { LocalAccounts } from '../web/data/accounts';
import { Wizard } from '../web/shell/door/wizard/controller';
import { MemoryKeyValueFiles } from '../web/test/support/memory-kv';
import { startHost } from '../web/test/support/host';

const RUNS = Number(process.env.BENCH_RUNS ?? 8);
const RESTORE_MB = Number(process.env.BENCH_RESTORE_MB ?? 100);
const PASSWORD = 'Owner-pass-1';
const BACKUP_PASSWORD = 'Backup-pass-99';

const host = await startHost();
setTransport(host.transport);
const bridge = createNativeBridge();
const folder = mkdtempSync(path.join(tmpdir(), 'vorna-door-bench-'));

// One computer per run: its own settings record, the wizard answered up to the finish.
async function readyWizard(i: number): Promise<{ wizard: Wizard; env: StoreEnv; runner: BackupRunner; signedIn: () => boolean }> {
  const settings = new SettingsStore({ openFile: new MemoryKeyValueFiles().open, localStorage: null, secrets: bridge, insideShell: true });
  await settings.load();
  const env: StoreEnv = { bridge, settings, makeDriver: () => new DbDriver() };
  const runner = new BackupRunner(settings, bridge);
  let signed = false;
  const wizard = new Wizard({
    env,
    backup: (reason) => runner.run(reason),
    // What the store provider does with the finished store: open it and sign the owner in.
    finished: async (install, signIn) => {
      const key = await bridge.secretGet(install.secretName as string);
      await bridge.dbOpen(install.dbName as string, key as string);
      const repo = new UsersRepo(new DbDriver());
      const owner = await repo.getByUsername(signIn!.username);
      const result = await new LocalAccounts({ repo, hasher: bridge.hasher }).signIn(owner!.id, signIn!.password);
      signed = result.ok;
      await bridge.dbClose();
    },
  });
  await wizard.open();
  await wizard.saveProfile({ name: `Bench Shop ${i}`, phone: '08012345678' });
  await wizard.saveOwner({ name: 'Ada Obi', username: 'ada', password: PASSWORD, confirm: PASSWORD });
  await wizard.makeCode();
  await wizard.confirmCode();
  await wizard.saveBackup(folder, BACKUP_PASSWORD, BACKUP_PASSWORD);
  return { wizard, env, runner, signedIn: () => signed };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const finishMs: number[] = [];
const floorMs: number[] = [];
for (let i = 0; i < RUNS; i += 1) {
  const w = await readyWizard(i);
  let t = performance.now();
  await w.wizard.finish();
  finishMs.push(performance.now() - t);
  if (!w.signedIn()) throw new Error('The owner was not signed in');
  const install = w.env.settings.get().install!;
  const key = (await bridge.secretGet(install.secretName as string))!;
  t = performance.now();
  await bridge.hasher.hash(PASSWORD);
  await bridge.backupCreate({ dir: folder, passphrase: BACKUP_PASSWORD, name: install.dbName as string, key, storeName: install.store?.name });
  floorMs.push(performance.now() - t);
}

// A large store: one table of random-ish rows up to the size asked for.
const bigKey = 'b'.repeat(64);
await bridge.dbOpen('big.db', bigKey);
const driver = new DbDriver();
await driver.run('CREATE TABLE IF NOT EXISTS filler (id INTEGER PRIMARY KEY, body TEXT)');
const row = 'x'.repeat(4000);
for (let made = 0; made < RESTORE_MB * 256; made += 500) {
  await driver.transaction(async (tx) => {
    for (let j = 0; j < 500; j += 1) await tx.run('INSERT INTO filler (body) VALUES (?)', [`${made + j}${row}`]);
  });
}
await bridge.dbClose();
const big = await bridge.backupCreate({ dir: folder, passphrase: BACKUP_PASSWORD, name: 'big.db', key: bigKey, storeName: 'Big' });
let n = 0;
const timeRestore = async (prove: boolean) => {
  const t = performance.now();
  if (prove) {
    const scratch = `restoring-bench${String(n++).padStart(6, '0')}.db`;
    await bridge.backupRestore(big.path, BACKUP_PASSWORD, scratch);
    await bridge.dbRenameFile(scratch, `${scratch}.replaced`);
    await bridge.dbDeleteReplaced(`${scratch}.replaced`);
  }
  const name = `restoring-bench${String(n++).padStart(6, '0')}.db`;
  await bridge.backupRestore(big.path, BACKUP_PASSWORD, name);
  const ms = performance.now() - t;
  await bridge.dbRenameFile(name, `${name}.replaced`);
  await bridge.dbDeleteReplaced(`${name}.replaced`);
  return ms;
};
const restoreAlone: number[] = [];
const restorePage: number[] = [];
for (let i = 0; i < 3; i += 1) {
  restoreAlone.push(await timeRestore(false));
  restorePage.push(await timeRestore(true));
}

const f = median(finishMs);
const b = median(floorMs);
const ra = median(restoreAlone);
const rp = median(restorePage);
process.stdout.write(
  `wizard finish: median ${f.toFixed(0)} ms; one Argon2id hash + one backup: ${b.toFixed(0)} ms; ratio ${(f / b).toFixed(2)}\n` +
    `restore of a ${(big.bytes / 1048576).toFixed(0)} MB backup as the Backup page does it: ${rp.toFixed(0)} ms; ` +
    `backup_restore alone: ${ra.toFixed(0)} ms; ratio ${(rp / ra).toFixed(2)}\n`,
);

afterAll(async () => {
  setTransport(null);
  await host.close();
});

// The unit the finish is measured against, in vitest's own table.
describe('door', () => {
  bench('one Argon2id hash', async () => {
    await bridge.hasher.hash(PASSWORD);
  }, { iterations: 5, time: 0, warmupIterations: 1 });
});
