// A shop wired the way the store provider wires it: the settings record, the store's bridge, the
// set-up wizard, the signed-in person's engine operator and the guarded catalogue service.
import { LocalAccounts } from '../../data/accounts/accounts';
import { AttemptLimiter } from '../../data/accounts/timing';
import { guardForRole, setEngineOperator } from '../../data/catalogue/hooks';
import { OfflineCatalogueService } from '../../data/catalogue/service';
import { createNativeBridge, type NativeBridge } from '../../data/native/bridge';
import { DbDriver } from '../../data/native/driver';
import { MemoryKeyValueFiles, MemoryLocalStorage } from '../support/memory-kv';
import { SettingsStore } from '../../data/settings/settings';
import { setShiftSettings, shiftSettings } from '../../data/shifts/shifts';
import { asCloudBusiness } from '../../data/store/adapters';
import type { StoreEnv } from '../../data/store/env';
import type { OpenStore } from '../../data/store/open';
import { UsersRepo, type LocalUser } from '../../data/store/repos';
import {
  beginSetup,
  confirmRecoveryCode,
  finishSetup,
  makeRecoveryCode,
  saveBackupChoice,
  saveOwner,
  saveProfile,
} from '../../data/store/setup';
import { manualClock, type ManualClock } from '../support/fixtures';
import { failure } from '../support/failure';

export const OWNER = { name: 'Ada Obi', username: 'ada', password: 'Owner-pass-1' };
export const MANAGER = { name: 'Musa Bello', username: 'musa', password: 'Manage-it-42' };
export const CASHIER = { name: 'Chika Eze', username: 'chika', password: 'Till-girl-77' };
export const BACKUP_PASSWORD = 'backup-pass-1';

// One computer: a settings file that outlives a restart, and the clock of the data core.
export interface Computer {
  files: MemoryKeyValueFiles;
  env: StoreEnv;
  clock: ManualClock;
}

function settingsOver(files: MemoryKeyValueFiles, bridge: NativeBridge): SettingsStore {
  return new SettingsStore({
    openFile: files.open,
    localStorage: new MemoryLocalStorage(),
    secrets: bridge,
    insideShell: true,
    log: () => undefined,
  });
}

export function newComputer(start = '2025-03-10T09:00:00.000Z'): Computer {
  const bridge = createNativeBridge();
  const files = new MemoryKeyValueFiles();
  const clock = manualClock(start);
  return {
    files,
    clock,
    env: { bridge, settings: settingsOver(files, bridge), makeDriver: () => new DbDriver(), clock },
  };
}

// The program starting again on the same computer: the settings are read back from their file.
export async function restart(pc: Computer): Promise<Computer> {
  const settings = settingsOver(pc.files, pc.env.bridge);
  await settings.load();
  return { ...pc, env: { ...pc.env, settings } };
}

export interface SetUpShop {
  store: OpenStore;
  recoveryCode: string;
}

// The set-up wizard from the first step to the finish, as the owner would click through it.
export async function runWizard(
  pc: Computer,
  shopName: string,
  backupFolder: string | null,
): Promise<SetUpShop> {
  const { env } = pc;
  let s = await beginSetup(env);
  s = await saveProfile(env, s, { name: shopName, phone: '0803 555 0101', address: '12 Allen Avenue' });
  s = await saveOwner(env, s, { ...OWNER, confirm: OWNER.password });
  const made = await makeRecoveryCode(env, s);
  s = await confirmRecoveryCode(env, made.state);
  s = await saveBackupChoice(
    env,
    s,
    backupFolder ? { folder: backupFolder, password: BACKUP_PASSWORD, confirm: BACKUP_PASSWORD } : { skip: true },
  );
  const { store } = await finishSetup(env, s);
  return { store, recoveryCode: made.code };
}

export function accountsOf(store: OpenStore, pc: Computer, limiter: AttemptLimiter | null = null): LocalAccounts {
  return new LocalAccounts({
    repo: new UsersRepo(store.driver),
    hasher: pc.env.bridge.hasher,
    now: () => pc.clock.now(),
    limiter,
  });
}

// The services a signed-in person reaches: what the store provider registers for them.
export function servicesFor(store: OpenStore, user: Pick<LocalUser, 'id' | 'name' | 'role'>) {
  setEngineOperator(store.engine, { id: user.id, name: user.name, role: user.role });
  const service = new OfflineCatalogueService({
    engine: store.engine,
    creatorName: () => user.name,
    business: () => asCloudBusiness(store.identity.storeId, store.identity.profile, store.identity.createdAt),
  });
  return { service, guarded: guardForRole(service, user.role) };
}

// Signs a person in by user name and answers the services they may use.
export async function signInAs(store: OpenStore, pc: Computer, who: { username: string; password: string }) {
  const users = new UsersRepo(store.driver);
  const found = await users.getByUsername(who.username);
  if (!found) throw new Error(`no user ${who.username}`);
  const result = await accountsOf(store, pc).signIn(found.id, who.password);
  if (!result.ok) throw new Error(result.message);
  return { user: result.user, ...servicesFor(store, result.user) };
}

// What the shift provider does the first time a store's engine is ready.
export async function configureShiftsOnFirstUse(store: OpenStore): Promise<void> {
  if (!(await shiftSettings(store.engine)).configured) {
    await setShiftSettings(store.engine, { requireShift: true, sharedTills: false, tolerance: 0 });
  }
}

export async function rejection(p: Promise<unknown>): Promise<Error> {
  const e = await failure(p);
  return e instanceof Error ? e : new Error(String(e));
}

// Everything the store has recorded, to show a refused action left it as it was.
export async function storeFootprint(store: OpenStore): Promise<string> {
  const d = store.driver;
  const [commands, docs, effects, shifts, cash, moves] = await Promise.all([
    d.all('SELECT command_id, type, status FROM commands ORDER BY seq'),
    d.all('SELECT collection, id, data FROM docs ORDER BY collection, id'),
    d.all('SELECT COUNT(*) AS n FROM effects'),
    d.all('SELECT id, status FROM shifts ORDER BY id'),
    d.all('SELECT id FROM cash_movements ORDER BY id'),
    d.all('SELECT COUNT(*) AS n FROM stock_movements'),
  ]);
  return JSON.stringify({ commands, docs, effects, shifts, cash, moves });
}
