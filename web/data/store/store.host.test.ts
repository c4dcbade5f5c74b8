// A whole offline store on real files: set-up, opening, the recovery code and restores, through
// the command host with the real keychain.
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { LocalAccounts } from '../accounts/accounts';
import { BackupRunner } from '../backup/runner';
import { createNativeBridge, type NativeBridge } from '../native/bridge';
import { DbDriver } from '../native/driver';
import { errorText } from '../native/errors';
import { setTransport } from '../native/transport';
import { ensureAppSchema } from '../schema/migrate';
import { LATEST_SCHEMA_VERSION } from '../schema/statements';
import { MemoryKeyValueFiles, MemoryLocalStorage } from '../../test/support/memory-kv';
import { SettingsStore } from '../settings/settings';
import { manualClock } from '../../test/support/fixtures';
import { startHost, testKey, useHost } from '../../test/support/host';
import type { StoreEnv } from './env';
import { RestoreError, SetupError, StoreKeyMissingError, StoreOpenError } from './errors';
import { KEY_OR_DAMAGED, NOT_A_STORE, openOfflineStore, openStoreFile, STORE_DAMAGED, takeSignInChoices, WRONG_KEY } from './open';
import { startWithStore } from './start';
import { commandKeyValueFiles } from '../settings/kv';
import { invokeCommand } from '../native/invoke';
import { checkRecoveryCode, makeNewRecoveryCode, storeNewRecoveryBlob } from './recovery';
import { AppMeta, UsersRepo } from './repos';
import { RESTORE_DAMAGED, RESTORE_NOT_OFFLINE, RESTORE_WRONG_PASSWORD, restoreFromBackup } from './restore';
import { ownerSignIn } from './adapters';
import {
  beginSetup,
  confirmRecoveryCode,
  currentStep,
  finishSetup,
  goBackTo,
  makeRecoveryCode,
  saveBackupChoice,
  saveOwner,
  saveProfile,
} from './setup';

const host = useHost();
const backups = mkdtempSync(path.join(tmpdir(), 'vorna-store-backups-'));
afterAll(() => rmSync(backups, { recursive: true, force: true }));

const BACKUP_PASSWORD = 'backup-pass-1';
const OWNER_PASSWORD = 'Owner-pass-1';

function makeEnv(bridge: NativeBridge = createNativeBridge()): StoreEnv {
  const settings = new SettingsStore({
    openFile: new MemoryKeyValueFiles().open,
    localStorage: new MemoryLocalStorage(),
    secrets: bridge,
    insideShell: true,
    log: () => undefined,
  });
  return { bridge, settings, makeDriver: () => new DbDriver(), clock: manualClock('2025-02-01T10:00:00Z') };
}

async function setUpStore(env: StoreEnv, name: string) {
  let s = await beginSetup(env);
  s = await saveProfile(env, s, { name, phone: '0801 234 5678', address: '1 Market Road' });
  s = await saveOwner(env, s, { name: 'Ada Obi', username: 'ada', password: OWNER_PASSWORD, confirm: OWNER_PASSWORD });
  const made = await makeRecoveryCode(env, s);
  s = await confirmRecoveryCode(env, made.state);
  s = await saveBackupChoice(env, s, { folder: backups, password: BACKUP_PASSWORD, confirm: BACKUP_PASSWORD });
  const done = await finishSetup(env, s);
  return { ...done, code: made.code };
}

function filesInData(): string[] {
  return readdirSync(host().dataDir).sort();
}

async function usernames(driver: DbDriver): Promise<string[]> {
  return (await new UsersRepo(driver).list()).map((u) => u.username);
}

async function rejection(p: Promise<unknown>): Promise<unknown> {
  try {
    await p;
  } catch (e) {
    return e;
  }
  throw new Error('expected a failure');
}

describe('setting up and opening a store', () => {
  it('walks the wizard, creates the store with its owner, and opens it again at the next start', async () => {
    const env = makeEnv();
    let s = await beginSetup(env);
    expect(s.storeId).toMatch(/^[0-9a-f]{16}$/);
    expect(await beginSetup(env)).toEqual(s);
    expect(env.settings.get().install).toMatchObject({
      mode: 'offline',
      dbName: `offline-${s.storeId}.db`,
      secretName: `db-offline-${s.storeId}`,
    });

    const bad = await rejection(saveProfile(env, s, { name: 'A', phone: '12345' }));
    expect(bad).toBeInstanceOf(SetupError);
    expect((bad as SetupError).fields).toEqual({
      name: 'Enter the name of your store.',
      phone: 'Enter a valid phone number, for example 08012345678.',
    });
    s = await saveProfile(env, s, { name: '  Mama Put  ', phone: '0801 234 5678', address: ' 2 Broad St ' });
    s = await saveOwner(env, s, { name: 'Ada Obi', username: 'ada', password: OWNER_PASSWORD, confirm: OWNER_PASSWORD });
    const first = await makeRecoveryCode(env, s);
    s = await confirmRecoveryCode(env, first.state);
    s = await saveBackupChoice(env, s, { skip: true });
    expect(currentStep(s)).toBe('finish');

    // Going back to the owner forgets owner, code and backup choice, but keeps the profile.
    s = await goBackTo(env, s, 'owner');
    expect(currentStep(s)).toBe('owner');
    expect(s.profile?.name).toBe('Mama Put');
    expect(s.owner ?? s.recoveryBlob ?? s.backup).toBeUndefined();
    expect(env.settings.get().install?.wizard).toEqual(s);
    await expect(confirmRecoveryCode(env, s)).rejects.toThrow('Make a recovery code first.');
    await expect(finishSetup(env, s)).rejects.toThrow('Set-up is not finished yet.');

    s = await saveOwner(env, s, { name: 'Ada Obi', username: 'Ada', password: OWNER_PASSWORD, confirm: OWNER_PASSWORD });
    const made = await makeRecoveryCode(env, s);
    s = await confirmRecoveryCode(env, made.state);
    s = await saveBackupChoice(env, s, { folder: backups, password: BACKUP_PASSWORD, confirm: BACKUP_PASSWORD });
    const { store, install } = await finishSetup(env, s);

    expect(install).toMatchObject({
      mode: 'offline',
      storeId: s.storeId,
      setupComplete: true,
      store: { name: 'Mama Put', address: '2 Broad St', phone: '0801 234 5678', currency: 'NGN' },
      recoveryBlob: s.recoveryBlob,
      recoveryIssuedAt: install.createdAt,
      backup: { auto: true, onClose: true, keep: 7, rememberPassphrase: true, folder: backups },
    });
    expect(install.wizard).toBeUndefined();
    expect(store.identity).toMatchObject({ storeId: s.storeId, deviceId: install.deviceId, createdAt: '2025-02-01T10:00:00.000Z' });
    expect(await host().invoke('secret_get', { name: `backup-passphrase-${s.storeId}` })).toBe(BACKUP_PASSWORD);
    const owner = await new UsersRepo(store.driver).getByUsername('ADA');
    expect(owner).toMatchObject({ name: 'Ada Obi', role: 'owner', active: true });

    await env.bridge.dbClose();
    const again = await openOfflineStore(env, install);
    const users = new UsersRepo(again.driver);
    const accounts = new LocalAccounts({ repo: users, hasher: env.bridge.hasher });
    expect(await ownerSignIn(users, accounts, ' ada ', OWNER_PASSWORD)).toMatchObject({ ok: true });
    expect(await ownerSignIn(users, accounts, 'nobody', OWNER_PASSWORD)).toEqual({
      ok: false, reason: 'unknown', message: 'The owner account was not found.',
    });
    // The code shown at set-up opens the key the store actually uses.
    expect(await checkRecoveryCode(env, made.code, install)).toMatchObject({ matchesKeychain: true });
    expect((await checkRecoveryCode(env, first.code, install).catch(errorText))).toBe('Wrong recovery code');
  });

  it('refuses an install without a store, a database that is not a store, and a wrong key', async () => {
    const env = makeEnv();
    const notSetUp = await rejection(openOfflineStore(env, { mode: 'offline' }));
    expect(notSetUp).toMatchObject({ name: 'StoreOpenError', kind: 'other', message: 'This store has not been set up.' });

    await env.bridge.dbOpen('plain.db', testKey('b'));
    const d = new DbDriver();
    await ensureAppSchema(d);
    await new AppMeta(d).set('store_id', '00ff00ff00ff00ff');
    await new AppMeta(d).set('device_id', 'dev');
    await env.bridge.dbClose();
    const notStore = await rejection(openStoreFile(env, 'plain.db', testKey('b')));
    expect(notStore).toBeInstanceOf(StoreOpenError);
    expect(notStore).toMatchObject({ kind: 'not-a-store', message: 'This file is not an Offline-only Vorna store.' });
    await expect(d.all('SELECT 1')).rejects.toBe('Database is not open');

    const wrongKey = await rejection(openStoreFile(env, 'plain.db', testKey('c')));
    expect(wrongKey).toMatchObject({
      kind: 'wrong-key',
      message: "The store could not be opened with this computer's key. Enter your recovery code or restore a backup.",
    });
  });
});

// A bridge that counts the native calls it sends.
function countingBridge() {
  const calls: string[] = [];
  const bridge = createNativeBridge((name, args) => {
    calls.push(name);
    return invokeCommand(name, args);
  });
  return { bridge, calls };
}

describe('opening a store in one call', () => {
  it('opens a store at the current version with one call, the sign-in list included', async () => {
    const setup = makeEnv();
    const { install } = await setUpStore(setup, 'One Call Shop');
    await setup.bridge.dbClose();

    const { bridge, calls } = countingBridge();
    const env = { ...makeEnv(bridge), settings: setup.settings };
    const store = await openOfflineStore(env, install);
    expect(calls).toEqual(['store_open']);
    expect(store.identity).toMatchObject({ storeId: install.storeId, deviceId: install.deviceId });
    expect(store.identity.profile.name).toBe('One Call Shop');
    expect(takeSignInChoices(store)?.map((u) => [u.username, u.role])).toEqual([['ada', 'owner']]);
    // Handed out once: a later sign-in screen asks the store.
    expect(takeSignInChoices(store)).toBeNull();
    expect(store.keyCheck).toMatch(/^[0-9a-f]{16}$/);
    expect(await store.engine.getMeta('schema_version')).toBe(String(LATEST_SCHEMA_VERSION));
  });

  it('reads the settings, the session and the store the settings name, all in one call at start', async () => {
    const setup = makeEnv();
    const { install } = await setUpStore(setup, 'Start Shop');
    await setup.bridge.dbClose();
    // The settings as the shell keeps them on disk, where the start-up call reads them.
    const file = await commandKeyValueFiles(invokeCommand)('vorna-desktop-store.json', { autoSave: true });
    await file.set('settings', { install, lockMinutes: 5 });
    await file.save();

    const { bridge, calls } = countingBridge();
    const settings = new SettingsStore({ openFile: commandKeyValueFiles(invokeCommand), localStorage: null, secrets: bridge, insideShell: true, log: () => undefined });
    const start = startWithStore({ bridge, settings, makeDriver: () => new DbDriver() }, settings);
    expect(startWithStore({ bridge, settings, makeDriver: () => new DbDriver() }, settings)).toBe(start);
    expect(await settings.loadOnce()).toMatchObject({ lockMinutes: 5, install: { storeId: install.storeId } });
    const started = await start.store;
    expect(started).toMatchObject({ path: install.dbName, secret: install.secretName });
    const store = await started!.open;
    expect(takeSignInChoices(store)?.map((u) => u.username)).toEqual(['ada']);
    expect(calls).toEqual(['store_open']);

    // A computer still at the start screen, or with a restore to settle first, opens nothing.
    for (const record of [{ install: { ...install, setupComplete: false } }, { install, restoreJournal: { tag: 't', tmp: 'x.db', step: 'placing' } }]) {
      await file.set('settings', record);
      await file.save();
      const later = new SettingsStore({ openFile: commandKeyValueFiles(invokeCommand), localStorage: null, secrets: bridge, insideShell: true, log: () => undefined });
      expect(await startWithStore({ bridge, settings: later, makeDriver: () => new DbDriver() }, later).store).toBeNull();
    }
  });

  it('gives each failure the words the screens show', async () => {
    const env = makeEnv();
    const { install } = await setUpStore(env, 'Failing Shop');
    // Enough pages that one in the middle holds records the sign-in screen does not read, as a
    // shop's sales are.
    await new DbDriver().run('CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)');
    await new DbDriver().run(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 160) INSERT INTO notes (body) SELECT hex(randomblob(1500)) FROM n",
    );
    await env.bridge.dbClose();
    const storeFile = path.join(host().dataDir, install.dbName as string);
    const key = (await env.bridge.secretGet(install.secretName as string)) as string;
    const opened = await openOfflineStore(env, install);
    // `install` is a record of a build that kept nothing of the key; `checked` one of this build.
    const checked = { ...install, keyCheck: opened.keyCheck };
    await env.bridge.dbClose();
    const original = readFileSync(storeFile);
    const PAGE = 4096;
    expect(original.length % PAGE).toBe(0);
    expect(original.length).toBeGreaterThan(20 * PAGE);
    // A page's bytes scrambled where they lie, as a failing disk leaves them.
    const spoilt = (page: number) => {
      const bytes = Buffer.from(original);
      for (let i = page * PAGE + 200; i < page * PAGE + 600; i += 1) bytes[i] ^= 0x5a;
      return bytes;
    };
    const pages = original.length / PAGE;
    // Among the notes, which fill the back half of the file.
    const inMiddle = Math.floor(pages * 0.7);

    // Each row: what happened to the file or the keychain, and the words for each install record.
    const rows: Array<[string, { file?: Buffer; key?: string }, { old: [string, string]; now: [string, string] }]> = [
      ['another key in the keychain', { key: testKey('9') }, { old: ['wrong-key', KEY_OR_DAMAGED], now: ['wrong-key', WRONG_KEY] }],
      [
        'the file overwritten with random bytes, whole pages of them',
        { file: randomBytes(original.length) },
        { old: ['wrong-key', KEY_OR_DAMAGED], now: ['not-a-store', STORE_DAMAGED] },
      ],
      [
        'random bytes and another key as well',
        { file: randomBytes(original.length), key: testKey('9') },
        { old: ['wrong-key', KEY_OR_DAMAGED], now: ['wrong-key', WRONG_KEY] },
      ],
      ['cut short of a page', { file: randomBytes(5000) }, { old: ['not-a-store', STORE_DAMAGED], now: ['not-a-store', STORE_DAMAGED] }],
      [
        'cut after its first pages',
        { file: original.subarray(0, 2 * PAGE) },
        { old: ['not-a-store', STORE_DAMAGED], now: ['not-a-store', STORE_DAMAGED] },
      ],
      [
        'pages behind the first overwritten',
        { file: Buffer.concat([original.subarray(0, PAGE), randomBytes(original.length - PAGE)]) },
        { old: ['not-a-store', STORE_DAMAGED], now: ['not-a-store', STORE_DAMAGED] },
      ],
      // Whole pages with the key that opens the first, yet the file is not whole: it used to open,
      // take the page's writes and be backed up.
      ['its tail cut by 100 bytes', { file: original.subarray(0, original.length - 100) }, { old: ['not-a-store', STORE_DAMAGED], now: ['not-a-store', STORE_DAMAGED] }],
      ['its tail cut by 1,000 bytes', { file: original.subarray(0, original.length - 1000) }, { old: ['not-a-store', STORE_DAMAGED], now: ['not-a-store', STORE_DAMAGED] }],
      ['its last page spoilt', { file: spoilt(pages - 1) }, { old: ['not-a-store', STORE_DAMAGED], now: ['not-a-store', STORE_DAMAGED] }],
      ['emptied', { file: Buffer.alloc(0) }, { old: ['not-a-store', STORE_DAMAGED], now: ['not-a-store', STORE_DAMAGED] }],
      ['a plain database', { file: Buffer.concat([Buffer.from('SQLite format 3\0'), Buffer.alloc(PAGE - 16)]) }, {
        old: ['not-a-store', STORE_DAMAGED],
        now: ['not-a-store', STORE_DAMAGED],
      }],
    ];
    const runner = new BackupRunner(env.settings, env.bridge);
    const backupsMade = () => readdirSync(backups).filter((f) => f.endsWith('.vbk')).length;
    for (const [label, change, words] of rows) {
      for (const [record, [kind, message]] of [[install, words.old], [checked, words.now]] as const) {
        writeFileSync(storeFile, change.file ?? original);
        await env.bridge.secretSet(install.secretName as string, change.key ?? key);
        const written = statSync(storeFile).mtimeMs;
        const e = await rejection(openOfflineStore(env, record));
        const which = `${label}, ${record === install ? 'last opened by an older build' : 'key kept'}`;
        expect(e, which).toBeInstanceOf(StoreOpenError);
        expect(e, which).toMatchObject({ kind, message });
        // Where the file's own bytes tell, the way the page opens a restored store refuses it too.
        const bytesTell = ['cut short of a page', 'its tail cut by 100 bytes', 'its tail cut by 1,000 bytes', 'its last page spoilt'].includes(label);
        if (bytesTell) {
          await expect(openStoreFile(env, install.dbName as string, change.key ?? key), which).rejects.toMatchObject({ message });
        }
        // No backup is made of it: the owner's "Back up now" is told why.
        const made = backupsMade();
        const backedUp = await runner.run('manual');
        expect(backedUp.ok, which).toBe(false);
        if (bytesTell || label === 'emptied') expect(backedUp, which).toMatchObject({ error: STORE_DAMAGED });
        expect(backupsMade(), which).toBe(made);
        // Nothing was written into the file while finding out.
        expect(readFileSync(storeFile).equals(change.file ?? original), which).toBe(true);
        expect(statSync(storeFile).mtimeMs, which).toBe(written);
      }
    }

    // A page in the middle passes the door, which reads only the first and the last: the check of
    // every page finds it, the store stays open for the shop to take out what it can, and no
    // backup is made of it.
    const middle = spoilt(inMiddle);
    writeFileSync(storeFile, middle);
    await env.bridge.secretSet(install.secretName as string, key);
    const open = await openOfflineStore(env, checked);
    expect(await env.bridge.dbCheck()).toMatchObject({ whole: false });
    expect(await usernames(open.driver)).toEqual(['ada']);
    const made = backupsMade();
    expect(await runner.run('manual')).toEqual({ ok: false, error: STORE_DAMAGED });
    expect(backupsMade()).toBe(made);
    expect(env.settings.get().install?.lastBackup).toMatchObject({ ok: false, error: STORE_DAMAGED });
    await env.bridge.dbClose();
    expect(readFileSync(storeFile).subarray(inMiddle * PAGE, (inMiddle + 1) * PAGE)).toEqual(middle.subarray(inMiddle * PAGE, (inMiddle + 1) * PAGE));

    writeFileSync(storeFile, original);
    await env.bridge.secretSet(install.secretName as string, key);
    await openOfflineStore(env, checked);
    expect(await env.bridge.dbCheck()).toEqual({ whole: true });
    expect(await runner.run('manual')).toMatchObject({ ok: true });
    await env.bridge.dbClose();
    await expect(openOfflineStore(env, { mode: 'offline' })).rejects.toMatchObject({ kind: 'other', message: 'This store has not been set up.' });
    await expect(openOfflineStore(env, install)).resolves.toMatchObject({ identity: { storeId: install.storeId } });
    await env.bridge.dbClose();
    const missing = await rejection(openOfflineStore(env, { ...install, secretName: 'db-offline-nobody' }));
    expect(missing).toBeInstanceOf(StoreKeyMissingError);
    await expect(env.bridge.dbClose()).resolves.toBeNull();
  });

  it('refuses a database that is not a store, and one written by a newer program', async () => {
    const env = makeEnv();
    await env.bridge.dbOpen('not-store.db', testKey('d'));
    await ensureAppSchema(new DbDriver());
    await env.bridge.dbClose();
    await env.bridge.secretSet('db-not-store', testKey('d'));
    const notStore = await rejection(openOfflineStore(env, { dbName: 'not-store.db', secretName: 'db-not-store' }));
    expect(notStore).toMatchObject({ kind: 'not-a-store', message: NOT_A_STORE });
    await expect(env.bridge.dbFileExists('not-store.db')).resolves.toBe(true);
    await expect(new DbDriver().all('SELECT 1')).rejects.toBe('Database is not open');

    const { install } = await setUpStore(env, 'Future Shop');
    const future = LATEST_SCHEMA_VERSION + 1;
    await new DbDriver().run("UPDATE meta SET value = ? WHERE key = 'schema_version'", [String(future)]);
    await env.bridge.dbClose();
    const newer = await rejection(openOfflineStore(env, install));
    expect(newer).toMatchObject({
      kind: 'other',
      message: `Database schema v${future} is newer than this engine (v${LATEST_SCHEMA_VERSION}). Update the app.`,
    });
  });
});

describe('the recovery code', () => {
  it('gets a store back after its keychain entry is lost, and replaces the code', async () => {
    const env = makeEnv();
    const { install, code } = await setUpStore(env, 'Lost Key Shop');
    await env.bridge.dbClose();
    const key = (await env.bridge.secretGet(install.secretName as string)) as string;
    await env.bridge.secretDelete(install.secretName as string);

    const missing = await rejection(openOfflineStore(env, install));
    expect(missing).toBeInstanceOf(StoreKeyMissingError);
    expect((missing as Error).message).toBe(
      'This computer does not have the key to open your store. Enter your recovery code, or restore a backup.',
    );
    await expect(makeNewRecoveryCode(env, install)).rejects.toThrow(
      'This computer does not have the key to this store, so a new code cannot be made. Restore a backup instead.',
    );
    expect(await checkRecoveryCode(env, 'AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA', install).catch(errorText)).toBe(
      'Wrong recovery code',
    );
    const checked = await checkRecoveryCode(env, code, install);
    expect(checked).toEqual({ key, matchesKeychain: false });
    await env.bridge.secretSet(install.secretName as string, checked.key);
    const store = await openOfflineStore(env, install);
    expect(store.identity.profile.name).toBe('Lost Key Shop');

    const fresh = await makeNewRecoveryCode(env, install);
    const meta = new AppMeta(store.driver);
    const saved = await storeNewRecoveryBlob(env, fresh.blob, (blob) => meta.set('recovery_blob', blob));
    expect(saved.recoveryIssuedAt).toBe('2025-02-01T10:00:00.000Z');
    expect(await meta.get('recovery_blob')).toBe(fresh.blob);
    expect(await checkRecoveryCode(env, fresh.code, saved)).toEqual({ key, matchesKeychain: true });
    await expect(checkRecoveryCode(env, code, { secretName: 'x' })).rejects.toThrow('This store has no recovery information.');
    await env.bridge.dbClose();
  });
});

describe('restoring from a backup', () => {
  async function storeWithBackup(name: string) {
    const env = makeEnv();
    const made = await setUpStore(env, name);
    const runner = new BackupRunner(env.settings, env.bridge, env.clock);
    const result = await runner.run('manual', BACKUP_PASSWORD, backups);
    if (!result.ok) throw new Error(result.error);
    // The live store moves on after the backup: a second account only it has.
    const accounts = new LocalAccounts({ repo: new UsersRepo(made.store.driver), hasher: env.bridge.hasher });
    await accounts.createUser({ name: 'Late Comer', username: 'late', password: 'Kola-nut-22', role: 'cashier' });
    await env.bridge.dbClose();
    return { env, ...made, backupPath: result.path };
  }

  async function expectIntact(env: StoreEnv, names: string[]) {
    const store = await openOfflineStore(env, env.settings.get().install);
    expect(await usernames(store.driver)).toEqual(names);
    await env.bridge.dbClose();
    expect(filesInData().filter((f) => /restoring-|\.replaced|\.restore-tmp/.test(f))).toEqual([]);
  }

  it('refuses a wrong password, a damaged file and a backup of no store, touching nothing', async () => {
    const { env, backupPath } = await storeWithBackup('Careful Shop');
    await env.bridge.dbOpen('not-a-store.db', testKey('d'));
    await new DbDriver().run('CREATE TABLE t (v TEXT)');
    const plain = (await env.bridge.backupCreate({
      dir: backups, passphrase: BACKUP_PASSWORD, name: 'not-a-store.db', key: testKey('d'),
    })) as { path: string };
    await env.bridge.dbClose();
    const before = filesInData();

    const wrong = await rejection(restoreFromBackup(env, backupPath, 'not-the-password'));
    expect(wrong).toBeInstanceOf(RestoreError);
    expect(wrong).toMatchObject({ kind: 'passphrase', message: RESTORE_WRONG_PASSWORD });

    const junk = path.join(backups, 'junk.vbk');
    writeFileSync(junk, 'this is not a backup at all, just some text that is long enough');
    expect(await rejection(restoreFromBackup(env, junk, BACKUP_PASSWORD))).toMatchObject({ kind: 'failed', message: RESTORE_DAMAGED });

    expect(await rejection(restoreFromBackup(env, plain.path, BACKUP_PASSWORD))).toMatchObject({
      kind: 'not-a-store', message: RESTORE_NOT_OFFLINE,
    });
    await env.bridge.backupDelete(plain.path);

    expect(filesInData()).toEqual(before);
    await expectIntact(env, ['ada', 'late']);
  });

  it('replaces the working store and its key, and records the backup as the last success', async () => {
    const { env, backupPath, install } = await storeWithBackup('Swap Shop');
    // Another store's backup replaces this one too: the computer then runs that store.
    const other = await storeWithBackup('Other Shop');
    await env.bridge.secretSet(install.secretName as string, testKey('e'));

    const inspected = await env.bridge.backupInspect(backupPath);
    const next = await restoreFromBackup(env, backupPath, BACKUP_PASSWORD);
    expect(next).toMatchObject({
      mode: 'offline',
      storeId: install.storeId,
      dbName: install.dbName,
      secretName: install.secretName,
      setupComplete: true,
      lastSuccessfulBackupAt: inspected.createdAt,
      backup: install.backup,
    });
    expect(next.lastBackup).toBeUndefined();
    expect(await env.bridge.secretGet(install.secretName as string)).not.toBe(testKey('e'));
    await expectIntact(env, ['ada']);

    const replaced = await restoreFromBackup(env, other.backupPath, BACKUP_PASSWORD);
    expect(replaced).toMatchObject({ storeId: other.install.storeId, dbName: install.dbName, store: { name: 'Other Shop' } });
    await expectIntact(env, ['ada']);
  });

  it.each([
    ['moving the restored file into place', 'dbRenameFile', (a: unknown[]) => String(a[0]).startsWith('restoring-')],
    ['storing the restored key', 'secretSet', (a: unknown[], install: { secretName?: string }) => a[0] === install.secretName],
    ['opening the swapped-in file', 'dbOpen', (a: unknown[], install: { dbName?: string }) => a[0] === install.dbName],
  ] as const)('puts the old database and key back when %s fails', async (_step, method, when) => {
    const { env: base, backupPath, install } = await storeWithBackup('Undo Shop');
    const real = base.bridge;
    let armed = true;
    const bridge = { ...real } as Record<string, unknown>;
    bridge[method] = async (...args: unknown[]) => {
      if (armed && when(args, install)) {
        armed = false;
        throw 'disk I/O error';
      }
      return (real[method] as (...a: unknown[]) => Promise<unknown>)(...args);
    };
    const env: StoreEnv = { ...base, bridge: bridge as unknown as NativeBridge };
    const oldKey = await real.secretGet(install.secretName as string);
    const installBefore = structuredClone(env.settings.get().install);

    const failed = await rejection(restoreFromBackup(env, backupPath, BACKUP_PASSWORD));
    expect(failed).toMatchObject({
      kind: 'failed',
      message: 'The restore could not be finished and your previous data was put back. disk I/O error',
    });
    expect(armed).toBe(false);
    expect(await real.secretGet(install.secretName as string)).toBe(oldKey);
    expect(env.settings.get().install).toEqual(installBefore);
    const keptAside = filesInData().filter((f) => f.startsWith(`${install.dbName}.failed-`));
    expect(keptAside).toHaveLength(method === 'dbRenameFile' ? 0 : 1);
    await expectIntact(base, ['ada', 'late']);
    for (const f of keptAside) {
      await real.dbRenameFile(f, `${f}.replaced`);
      await real.dbDeleteReplaced(`${f}.replaced`);
    }
  });

  it('keeps a store that could not be backed up aside with its key, and puts it back if the restore fails', async () => {
    const { env: base, backupPath, install } = await storeWithBackup('Keep Shop');
    const dbName = install.dbName as string;
    const keyName = install.secretName as string;
    const unreadable = randomBytes(readFileSync(path.join(host().dataDir, dbName)).length);
    writeFileSync(path.join(host().dataDir, dbName), unreadable);
    const oldKey = await base.bridge.secretGet(keyName);

    // A step after the old store was set aside fails: it goes back in place, nothing is kept.
    const real = base.bridge;
    let armed = true;
    const failing = {
      ...real,
      dbOpen: async (name: string, key: string) => {
        if (armed && name === dbName) {
          armed = false;
          throw 'disk I/O error';
        }
        return real.dbOpen(name, key);
      },
    } as NativeBridge;
    await rejection(restoreFromBackup({ ...base, bridge: failing }, backupPath, BACKUP_PASSWORD, { keepReplaced: true }));
    expect(readFileSync(path.join(host().dataDir, dbName)).equals(unreadable)).toBe(true);
    expect(await real.secretGet(keyName)).toBe(oldKey);
    expect(filesInData().filter((f) => f.includes('.unreadable-'))).toEqual([]);
    for (const f of filesInData().filter((n) => n.startsWith(`${dbName}.failed-`) && !/-(wal|shm)$/.test(n))) {
      await real.dbRenameFile(f, `${f}.replaced`);
      await real.dbDeleteReplaced(`${f}.replaced`);
    }

    const kept: string[] = [];
    await restoreFromBackup(base, backupPath, BACKUP_PASSWORD, { keepReplaced: true, keptAside: (n) => kept.push(n) });
    expect(kept).toHaveLength(1);
    expect(kept[0]).toMatch(new RegExp(`^${dbName.replace(/\./g, '\\.')}\\.unreadable-[0-9a-f]+$`));
    expect(readFileSync(path.join(host().dataDir, kept[0])).equals(unreadable)).toBe(true);
    expect(await real.secretGet(`${keyName}-kept-${kept[0].split('.unreadable-')[1]}`)).toBe(oldKey);
    await expectIntact(base, ['ada']);

    // A later restore clears what it sets aside itself, never a kept store.
    await restoreFromBackup(base, backupPath, BACKUP_PASSWORD);
    expect(filesInData()).toContain(kept[0]);
    await expectIntact(base, ['ada']);
  });

  it('restores beside a store of the same id when asked for a fresh copy', async () => {
    const { env, backupPath, install } = await storeWithBackup('Twin Shop');
    const next = await restoreFromBackup(env, backupPath, BACKUP_PASSWORD, { fresh: true });
    expect(next.dbName).toMatch(new RegExp(`^offline-${install.storeId}-restored-[0-9a-f]{12}\\.db$`));
    expect(next.secretName).not.toBe(install.secretName);
    await expectIntact(env, ['ada']);
    // The original file and its key are untouched.
    await env.bridge.dbOpen(install.dbName as string, (await env.bridge.secretGet(install.secretName as string)) as string);
    expect(await usernames(new DbDriver())).toEqual(['ada', 'late']);
    await env.bridge.dbClose();
  });

  it('brings a store onto a computer that has none', async () => {
    const { backupPath, install } = await storeWithBackup('Moving Shop');
    const copy = path.join(backups, 'carried', path.basename(backupPath));
    const carried = mkdtempSync(path.join(tmpdir(), 'vorna-carried-'));
    const file = path.join(carried, path.basename(copy));
    copyFileSync(backupPath, file);
    const other = await startHost();
    setTransport(other.transport);
    try {
      const env = makeEnv();
      const next = await restoreFromBackup(env, file, BACKUP_PASSWORD);
      expect(next).toMatchObject({ storeId: install.storeId, dbName: install.dbName, store: { name: 'Moving Shop' } });
      const store = await openOfflineStore(env, next);
      expect(await usernames(store.driver)).toEqual(['ada']);
      await env.bridge.dbClose();
    } finally {
      setTransport(host().transport);
      await other.close();
      rmSync(carried, { recursive: true, force: true });
    }
  });
});
