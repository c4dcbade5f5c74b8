import { DEFAULT_BACKUP_POLICY } from '../backup/policy';
import { errorText } from '../native/errors';
import type { InstallRecord } from '../settings/types';
import { randomOf, restoreTag, storeDbName, storeSecretName, type StoreEnv } from './env';
import { RestoreError } from './errors';
import { hasSetUpStore } from './install';
import { loadOpenStore } from './open';
import type { StoreIdentity } from './repos';
import { asideName, keptKeyName, readJournal, RESTORE_JOURNAL, tidyAfterRestore, undoRestore, writeJournal, type RestoreJournal } from './restore-journal';

export const RESTORE_WRONG_PASSWORD =
  'The backup password is wrong. Type the password you used when you made this backup.';
export const RESTORE_DAMAGED = 'This file is damaged or is not a Vorna backup. Nothing was changed.';
export const RESTORE_NOT_OFFLINE = 'This backup is not from an Offline-only store.';

async function quietly(step: () => Promise<unknown>): Promise<void> {
  try {
    await step();
  } catch {
    // tidying up: the result that matters is reported by the caller
  }
}

function wordNativeRestoreError(e: unknown): RestoreError {
  const text = errorText(e);
  const lower = text.toLowerCase();
  if (lower.includes('wrong passphrase')) return new RestoreError(RESTORE_WRONG_PASSWORD, 'passphrase');
  if (lower.includes('corrupt') || lower.includes('not a vorna backup')) return new RestoreError(RESTORE_DAMAGED, 'failed');
  return new RestoreError(text, 'failed');
}

export interface RestoreOptions {
  // Keep whatever store this computer has and restore beside it.
  fresh?: boolean;
  // The store replaced could not be backed up first: keep its file and key aside rather than
  // deleting them, and tell `keptAside` the name the file is kept under.
  keepReplaced?: boolean;
  keptAside?: (name: string) => void;
}

// The backup unpacked into a file of its own (nothing of the working store is touched yet), with
// its key and the time it was made.
async function unpack(env: StoreEnv, path: string, passphrase: string, tmpName: string): Promise<{ key: string; createdAt: string | null }> {
  const { bridge } = env;
  let key: string;
  try {
    ({ key } = await bridge.backupRestore(path, passphrase, tmpName));
  } catch (e) {
    throw wordNativeRestoreError(e);
  }
  let createdAt: string | null = null;
  try {
    createdAt = (await bridge.backupInspect(path)).createdAt ?? null;
  } catch {
    // only the "last backup" date depends on it
  }
  return { key, createdAt };
}

// Proves the unpacked file is a store before anything is swapped.
async function identityOf(env: StoreEnv, tmpName: string, key: string): Promise<StoreIdentity> {
  const { bridge } = env;
  try {
    await bridge.dbOpen(tmpName, key);
    const { identity } = await loadOpenStore(env);
    await quietly(() => bridge.dbClose());
    return identity;
  } catch (e) {
    await quietly(() => bridge.dbClose());
    const text = errorText(e);
    if (/not an offline-only/i.test(text)) throw new RestoreError(RESTORE_NOT_OFFLINE, 'not-a-store');
    throw new RestoreError(`The backup could not be opened: ${text}`, 'failed');
  }
}

interface Placement {
  replacing: boolean;
  target: string;
  keyName: string;
}

// Where the restored store goes: over the store this computer has, or beside it.
async function placementFor(env: StoreEnv, identity: StoreIdentity, tag: string, options: RestoreOptions): Promise<Placement> {
  const install = env.settings.get().install;
  if (!options.fresh && hasSetUpStore(install)) return { replacing: true, target: install.dbName, keyName: install.secretName };
  const target = storeDbName(identity.storeId);
  const keyName = storeSecretName(identity.storeId);
  if (await env.bridge.dbFileExists(target)) {
    // The file already here keeps its own key entry: this copy may carry a different key.
    return { replacing: false, target: `offline-${identity.storeId}-restored-${tag}.db`, keyName: `${keyName}-restored-${tag}` };
  }
  return { replacing: false, target, keyName };
}

// Swaps the restored file and its key in, with each step written down first, so a failure here
// (or a crash, at the next start) can put everything back. Returns the identity as the placed
// store reads it.
async function swapIn(env: StoreEnv, key: string, place: Placement, journal: RestoreJournal): Promise<StoreIdentity> {
  const { bridge } = env;
  const { replacing, target, keyName } = place;
  const aside = asideName(journal, target);
  const oldKey = await bridge.secretGet(keyName);
  // The old key waits in the keychain, not in memory, so that a crash cannot lose it.
  let j: RestoreJournal = { ...journal, step: 'swapping', target, keyName, replacing, keptKey: oldKey === null ? null : keptKeyName(keyName, journal.tag) };
  const note = async (step: RestoreJournal['step']) => {
    j = { ...j, step };
    await writeJournal(env.settings, j);
  };
  try {
    await writeJournal(env.settings, j);
    if (j.keptKey) await bridge.secretSet(j.keptKey, oldKey as string);
    if (replacing) {
      if (!journal.keepReplaced) await quietly(() => bridge.dbDeleteReplaced(aside));
      await note('aside');
      if (await bridge.dbFileExists(target)) await bridge.dbRenameFile(target, aside);
    }
    await note('placing');
    await bridge.dbRenameFile(journal.tmp, target);
    await note('keying');
    await bridge.secretSet(keyName, key);
    await bridge.dbOpen(target, key);
    const { identity } = await loadOpenStore(env);
    await bridge.dbClose();
    return identity;
  } catch (e) {
    await quietly(() => bridge.dbClose());
    await quietly(() => undoRestore(env, j, `${target}.failed-${journal.tag}`));
    throw new RestoreError(
      `The restore could not be finished and your previous data was put back. ${errorText(e)}`,
      'failed',
    );
  }
}

// This computer now runs the restored store. The record is made anew rather than patched: the old
// store's recovery-code dates and link state say nothing about the restored one.
function restoredInstall(env: StoreEnv, identity: StoreIdentity, place: Placement, backupCreatedAt: string | null): InstallRecord {
  const backup = env.settings.get().install?.backup ?? { ...DEFAULT_BACKUP_POLICY };
  const next: InstallRecord = {
    mode: 'offline',
    storeId: identity.storeId,
    dbName: place.target,
    secretName: place.keyName,
    deviceId: identity.deviceId,
    store: identity.profile,
    createdAt: identity.createdAt,
    setupComplete: true,
    backup,
  };
  if (identity.recoveryBlob) next.recoveryBlob = identity.recoveryBlob;
  if (backupCreatedAt) next.lastSuccessfulBackupAt = backupCreatedAt;
  return next;
}

export async function restoreFromBackup(
  env: StoreEnv,
  path: string,
  passphrase: string,
  options: RestoreOptions = {},
): Promise<InstallRecord> {
  const tag = restoreTag(randomOf(env));
  const journal: RestoreJournal = { tag, tmp: `restoring-${tag}.db`, step: 'unpacking' };
  if (options.keepReplaced) journal.keepReplaced = true;
  await writeJournal(env.settings, journal);
  let swapped = false;
  try {
    const { key, createdAt } = await unpack(env, path, passphrase, journal.tmp);
    const found = await identityOf(env, journal.tmp, key);
    const place = await placementFor(env, found, tag, options);
    const identity = await swapIn(env, key, place, journal);
    swapped = true;
    const next = restoredInstall(env, identity, place, createdAt);
    const done = { ...(readJournal(env.settings) ?? journal), step: 'saved' as const };
    // The new store and the end of the journal's undo go into the settings in one write.
    await env.settings.save({ install: next, [RESTORE_JOURNAL]: done });
    const keptAs = await tidyAfterRestore(env, done);
    if (keptAs) options.keptAside?.(keptAs);
    return next;
  } finally {
    // A refusal before the swap leaves only the unpacked file; the swap undoes its own failures.
    if (!swapped) {
      const left = readJournal(env.settings);
      if (left && left.tag === tag) await quietly(() => undoRestore(env, left));
    }
  }
}

// Opens the backup into a scratch file and throws it away, while the working store stays open: a
// wrong password or a damaged file is then refused before the store is closed.
export async function proveBackupOpens(env: Pick<StoreEnv, 'bridge' | 'settings' | 'random'>, path: string, passphrase: string): Promise<void> {
  const tag = restoreTag(randomOf(env));
  const journal: RestoreJournal = { tag, tmp: `restoring-${tag}.db`, step: 'unpacking' };
  await writeJournal(env.settings, journal);
  try {
    await env.bridge.backupRestore(path, passphrase, journal.tmp);
  } catch (e) {
    throw wordNativeRestoreError(e);
  } finally {
    await quietly(() => undoRestore(env, journal));
  }
}
