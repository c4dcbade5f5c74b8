import { LocalEngine } from '../engine/engine';
import { errorText } from '../native/errors';
import type { DbDriver } from '../native/driver';
import { ensureAppSchema } from '../schema/migrate';
import type { InstallRecord } from '../settings/types';
import { clockOf, type StoreEnv } from './env';
import { StoreKeyMissingError, StoreOpenError } from './errors';
import { readIdentity, type StoreIdentity } from './repos';
import { storeCommands } from '../planners';

export interface OpenStore {
  driver: DbDriver;
  engine: LocalEngine;
  identity: StoreIdentity;
}

export const NOT_SET_UP = 'This store has not been set up.';
export const WRONG_KEY =
  "The store could not be opened with this computer's key. Enter your recovery code or restore a backup.";
export const NOT_A_STORE = 'This file is not an Offline-only Vorna store.';

async function closeQuietly(env: StoreEnv): Promise<void> {
  try {
    await env.bridge.dbClose();
  } catch {
    // closing is only tidying up here
  }
}

// Loads the database opened just before as a store: its app tables, identity and engine.
export async function loadOpenStore(env: StoreEnv): Promise<OpenStore> {
  const driver = env.makeDriver();
  await ensureAppSchema(driver);
  const identity = await readIdentity(driver);
  if (!identity) {
    await closeQuietly(env);
    throw new StoreOpenError(NOT_A_STORE, 'not-a-store');
  }
  const engine = env.openEngine
    ? await env.openEngine(driver, identity.deviceId)
    : await LocalEngine.open({ driver, deviceId: identity.deviceId, commands: storeCommands, clock: clockOf(env), random: env.random });
  return { driver, engine, identity };
}

export async function openStoreFile(env: StoreEnv, dbName: string, key: string): Promise<OpenStore> {
  try {
    await env.bridge.dbOpen(dbName, key);
  } catch (e) {
    const text = errorText(e);
    if (/wrong key/i.test(text)) throw new StoreOpenError(WRONG_KEY, 'wrong-key');
    throw new StoreOpenError(text, 'other');
  }
  try {
    return await loadOpenStore(env);
  } catch (e) {
    if (e instanceof StoreOpenError) throw e;
    throw new StoreOpenError(errorText(e), 'other');
  }
}

export async function openOfflineStore(env: StoreEnv, install: InstallRecord | null | undefined): Promise<OpenStore> {
  if (!install?.dbName || !install.secretName) throw new StoreOpenError(NOT_SET_UP, 'other');
  let key: string | null;
  try {
    key = await env.bridge.secretGet(install.secretName);
  } catch (e) {
    throw new StoreOpenError(errorText(e), 'other');
  }
  if (!key) throw new StoreKeyMissingError();
  return openStoreFile(env, install.dbName, key);
}
