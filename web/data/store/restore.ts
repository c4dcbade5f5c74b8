import { DEFAULT_BACKUP_POLICY } from '../backup/policy';
import { errorText } from '../native/errors';
import type { InstallRecord } from '../settings/types';
import { randomOf, restoreTag, storeDbName, storeSecretName, type StoreEnv } from './env';
import { RestoreError } from './errors';
import { hasSetUpStore } from './install';
import { loadOpenStore } from './open';
import type { StoreIdentity } from './repos';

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
async function identityOf(env: StoreEnv, tmpName: string, key: string, tidyTmp: () => Promise<void>): Promise<StoreIdentity> {
  const { bridge } = env;
  try {
    await bridge.dbOpen(tmpName, key);
    const { identity } = await loadOpenStore(env);
    await quietly(() => bridge.dbClose());
    return identity;
  } catch (e) {
    await quietly(() => bridge.dbClose());
    await tidyTmp();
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

// Swaps the restored file and its key in, remembering each step so a failure can put everything
// back. Returns the identity as the placed store reads it, and whether an old file was moved aside.
async function swapIn(
  env: StoreEnv,
  tmpName: string,
  key: string,
  { replacing, target, keyName }: Placement,
  tag: string,
  tidyTmp: () => Promise<void>,
): Promise<{ identity: StoreIdentity; movedAside: boolean }> {
  const { bridge } = env;
  const aside = `${target}.replaced`;
  let oldKey: string | null = null;
  let keyRead = false;
  let movedAside = false;
  let placed = false;
  let keySet = false;
  try {
    oldKey = await bridge.secretGet(keyName);
    keyRead = true;
    if (replacing) {
      await quietly(() => bridge.dbDeleteReplaced(aside));
      if (await bridge.dbFileExists(target)) {
        await bridge.dbRenameFile(target, aside);
        movedAside = true;
      }
    }
    await bridge.dbRenameFile(tmpName, target);
    placed = true;
    await bridge.secretSet(keyName, key);
    keySet = true;
    await bridge.dbOpen(target, key);
    const { identity } = await loadOpenStore(env);
    await bridge.dbClose();
    return { identity, movedAside };
  } catch (e) {
    await quietly(() => bridge.dbClose());
    if (placed) await quietly(() => bridge.dbRenameFile(target, `${target}.failed-${tag}`));
    if (movedAside) await quietly(() => bridge.dbRenameFile(aside, target));
    if (keySet && keyRead) {
      await quietly(() => (oldKey ? bridge.secretSet(keyName, oldKey) : bridge.secretDelete(keyName)));
    }
    if (!placed) await tidyTmp();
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
  const { bridge } = env;
  const tag = restoreTag(randomOf(env));
  const tmpName = `restoring-${tag}.db`;
  const tidyTmp = async () => {
    await quietly(() => bridge.dbRenameFile(tmpName, `${tmpName}.replaced`));
    await quietly(() => bridge.dbDeleteReplaced(`${tmpName}.replaced`));
  };

  const { key, createdAt } = await unpack(env, path, passphrase, tmpName);
  const found = await identityOf(env, tmpName, key, tidyTmp);
  const place = await placementFor(env, found, tag, options);
  const { identity, movedAside } = await swapIn(env, tmpName, key, place, tag, tidyTmp);
  const next = restoredInstall(env, identity, place, createdAt);
  await env.settings.save({ install: next });

  if (movedAside) await quietly(() => bridge.dbDeleteReplaced(`${place.target}.replaced`));
  return next;
}
