import { signInChoices } from '../accounts/accounts';
import { USERS_LIST_SQL, usersFromRows, type LocalUser } from '../accounts/users';
import type { CommandRegistry } from '../engine/commands';
import { LocalEngine } from '../engine/engine';
import { laterCode } from '../lib/later';
import type { StatementText, StoreOpenResult, StoreOpenRows } from '../native/bridge';
import { errorText, isStoreDamaged, STORE_DAMAGED } from '../native/errors';
import type { DbDriver } from '../native/driver';
import { ensureAppSchema, newerSchemaMessage, SCHEMA_VERSION_SQL, schemaVersionOf } from '../schema/migrate';
import { APP_SCHEMA, LATEST_SCHEMA_VERSION } from '../schema/statements';
import type { InstallRecord } from '../settings/types';
import { clockOf, type StoreEnv } from './env';
import { StoreKeyMissingError, StoreOpenError } from './errors';
import { IDENTITY_KEYS, identityFrom, readIdentity, type StoreIdentity } from './repos';

// Every domain's planners: the bulk of the domain code, which nothing before sign-in runs. They
// arrive after the store has opened, in a quiet moment or when a command is first planned.
const planners = laterCode(() => import('../planners'));

export function fetchStoreCommands(): Promise<CommandRegistry> {
  return planners.load().then((m) => m.storeCommands);
}

export interface OpenStore {
  driver: DbDriver;
  engine: LocalEngine;
  identity: StoreIdentity;
  // The accounts to sign in with as they were when the store opened; the sign-in screen takes
  // them once (`takeSignInChoices`) and asks the store afterwards.
  signInChoices?: LocalUser[] | null;
  // What the key that opened the store checks to; see `keyCheck` of the install record.
  keyCheck?: string;
}

export const NOT_SET_UP = 'This store has not been set up.';
export const WRONG_KEY =
  "The store could not be opened with this computer's key. Enter your recovery code or restore a backup.";
export const NOT_A_STORE = 'This file is not an Offline-only Vorna store.';
// The key is the one that opened this store before, or the file could never have been a store:
// the recovery code would only give the same key back, so only a backup helps.
export { STORE_DAMAGED };
// A store last opened by a build that kept nothing of its key: a file of whole encrypted pages
// that the key does not open looks the same whether the key or the file changed. The recovery
// code tells them apart (it gives back the store's own key), so it is offered, but not as the
// only way.
export const KEY_OR_DAMAGED =
  "The store could not be opened with this computer's key: either the key is not this store's, or the store file is damaged. Enter your recovery code to find out which, or restore a backup.";

// What SQLite says of a file whose pages opened but do not hold together: cut short at a page
// boundary, or pages overwritten behind the first.
const DAMAGED_TEXT = /malformed|not a database|file is not a database|disk image/i;

const damaged = () => new StoreOpenError(STORE_DAMAGED, 'not-a-store');

async function closeQuietly(env: StoreEnv): Promise<void> {
  try {
    await env.bridge.dbClose();
  } catch {
    // closing is only tidying up here
  }
}

async function engineOver(env: StoreEnv, driver: DbDriver, deviceId: string, current: boolean): Promise<LocalEngine> {
  if (env.openEngine) return env.openEngine(driver, deviceId);
  // The planners are not needed to sign in: the engine fetches them when a command is first planned
  // (and the frame fetches them in a quiet moment before that).
  const options = { driver, deviceId, commands: fetchStoreCommands, clock: clockOf(env), random: env.random };
  // A file already at this engine's version needs no migration, so opening sends nothing more.
  return current ? new LocalEngine(options) : LocalEngine.open(options);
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
  const engine = await engineOver(env, driver, identity.deviceId, false);
  return { driver, engine, identity };
}

export async function openStoreFile(env: StoreEnv, dbName: string, key: string): Promise<OpenStore> {
  try {
    await env.bridge.dbOpen(dbName, key);
  } catch (e) {
    const text = errorText(e);
    if (/wrong key/i.test(text)) throw new StoreOpenError(WRONG_KEY, 'wrong-key');
    if (isStoreDamaged(text)) throw damaged();
    throw new StoreOpenError(text, 'other');
  }
  try {
    return await loadOpenStore(env);
  } catch (e) {
    if (e instanceof StoreOpenError) throw e;
    throw new StoreOpenError(errorText(e), 'other');
  }
}

// What `store_open` runs once the file is open: the offline store's own tables, then the identity,
// the schema version and the accounts, so that a store at this engine's version is ready for the
// sign-in screen with nothing more sent.
export function storeOpenRecipe(): { prepare: string[]; read: StatementText[] } {
  return {
    prepare: [...APP_SCHEMA],
    read: [
      { sql: `SELECT key, value FROM app_meta WHERE key IN (${IDENTITY_KEYS.map(() => '?').join(', ')})`, params: [...IDENTITY_KEYS] },
      { sql: SCHEMA_VERSION_SQL },
      { sql: USERS_LIST_SQL },
    ],
  };
}

function rowsOrThrow(rows: StoreOpenRows[number] | undefined): Array<Record<string, unknown>> {
  if (!rows) throw new Error('The store did not answer.');
  if (!Array.isArray(rows)) throw new Error(rows.error);
  return rows;
}

// Turns the answer of `store_open` into the open store, or into the failure the screens word.
// `expectedKeyCheck` is what the install record remembers of the key that last opened this store.
async function storeFromResult(env: StoreEnv, result: StoreOpenResult, expectedKeyCheck?: string): Promise<OpenStore> {
  switch (result.failed) {
    case 'no-key':
      throw new StoreKeyMissingError();
    case 'keychain':
      throw new StoreOpenError(result.error ?? '', 'other');
    case 'prepare':
      if (DAMAGED_TEXT.test(result.error ?? '')) throw damaged();
      throw new StoreOpenError(result.error ?? '', 'other');
    case 'open': {
      const text = result.error ?? '';
      // The file's own bytes say it cannot be a store, whatever the key.
      if (result.damaged) throw damaged();
      if (!/wrong key/i.test(text)) throw new StoreOpenError(text, 'other');
      if (!expectedKeyCheck || !result.keyCheck) throw new StoreOpenError(KEY_OR_DAMAGED, 'wrong-key');
      // The key that opened this store last time: the file is what changed.
      if (result.keyCheck === expectedKeyCheck) throw damaged();
      throw new StoreOpenError(WRONG_KEY, 'wrong-key');
    }
  }
  const [metaRows, versionRows, userRows] = result.rows ?? [];
  const driver = env.makeDriver();
  try {
    const meta = new Map(rowsOrThrow(metaRows).map((r) => [String(r.key), typeof r.value === 'string' ? r.value : null]));
    const identity = identityFrom((key) => meta.get(key) ?? null);
    if (!identity) {
      await closeQuietly(env);
      throw new StoreOpenError(NOT_A_STORE, 'not-a-store');
    }
    // A file without the engine's tables yet (no `meta`) is migrated like any older one.
    const version = Array.isArray(versionRows) ? schemaVersionOf(versionRows) : 0;
    if (version > LATEST_SCHEMA_VERSION) throw new Error(newerSchemaMessage(version));
    const engine = await engineOver(env, driver, identity.deviceId, version === LATEST_SCHEMA_VERSION);
    const users = Array.isArray(userRows) ? signInChoices(usersFromRows(userRows)) : null;
    return { driver, engine, identity, signInChoices: users, keyCheck: result.keyCheck };
  } catch (e) {
    if (e instanceof StoreOpenError) throw e;
    const text = errorText(e);
    if (DAMAGED_TEXT.test(text)) {
      await closeQuietly(env);
      throw damaged();
    }
    throw new StoreOpenError(text, 'other');
  }
}

// Opens the store named by the install record in one native call.
export async function openOfflineStore(env: StoreEnv, install: InstallRecord | null | undefined): Promise<OpenStore> {
  if (!install?.dbName || !install.secretName) throw new StoreOpenError(NOT_SET_UP, 'other');
  let answer;
  try {
    answer = await env.bridge.storeOpen({ store: { path: install.dbName, secret: install.secretName, ...storeOpenRecipe() } });
  } catch (e) {
    throw new StoreOpenError(errorText(e), 'other');
  }
  if (!answer.store) throw new StoreOpenError(NOT_SET_UP, 'other');
  return storeFromResult(env, answer.store, install.keyCheck);
}

// The open that `store_open` already did at start-up, read from the settings record.
export function openedAtStart(env: StoreEnv, result: StoreOpenResult, install: InstallRecord | null | undefined): Promise<OpenStore> {
  return storeFromResult(env, result, install?.keyCheck);
}

// The sign-in list read when the store opened, handed out once: later screens ask the store.
export function takeSignInChoices(open: OpenStore | null | undefined): LocalUser[] | null {
  if (!open?.signInChoices) return null;
  const users = open.signInChoices;
  open.signInChoices = null;
  return users;
}
