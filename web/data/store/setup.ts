import { backupSecretName, DEFAULT_BACKUP_POLICY } from '../backup/policy';
import { ensureAppSchema } from '../schema/migrate';
import type { BackupPolicy, InstallRecord, StoreProfile, WizardState } from '../settings/types';
import {
  clockOf,
  newStoreId,
  newUuid,
  randomOf,
  storeDbName,
  storeSecretName,
  type StoreEnv,
} from './env';
import { SetupError } from './errors';
import { updateInstall } from './install';
import { loadOpenStore, type OpenStore } from './open';
import { AppMeta, UsersRepo } from './repos';
import {
  validateBackupChoice,
  validateOwner,
  validateStoreProfile,
  type BackupChoiceInput,
  type FieldErrors,
  type OwnerInput,
  type ProfileInput,
} from './validate';

export const WIZARD_STEPS = ['profile', 'owner', 'recovery', 'backup', 'finish'] as const;
export type WizardStep = (typeof WIZARD_STEPS)[number];

export function currentStep(state: WizardState): WizardStep {
  if (!state.profile) return 'profile';
  if (!state.owner) return 'owner';
  if (!state.recoveryBlob || !state.recoveryConfirmed) return 'recovery';
  if (!state.backup) return 'backup';
  return 'finish';
}

export function stepNumber(step: WizardStep): number {
  return WIZARD_STEPS.indexOf(step) + 1;
}

function fail(errors: FieldErrors): never {
  const first = Object.values(errors)[0] ?? 'Check the form.';
  throw new SetupError(first, errors);
}

function namesOf(env: StoreEnv, state: WizardState): { dbName: string; secretName: string } {
  const install = env.settings.get().install;
  // The names saved with this wizard win, so a store begun under them is finished under them.
  if (install?.wizard?.storeId === state.storeId && install.dbName && install.secretName) {
    return { dbName: install.dbName, secretName: install.secretName };
  }
  return { dbName: storeDbName(state.storeId), secretName: storeSecretName(state.storeId) };
}

async function saveWizard(env: StoreEnv, state: WizardState): Promise<WizardState> {
  const names = namesOf(env, state);
  await updateInstall(env.settings, { mode: 'offline', wizard: state, storeId: state.storeId, ...names });
  return state;
}

export async function beginSetup(env: StoreEnv): Promise<WizardState> {
  const saved = env.settings.get().install?.wizard;
  if (saved && typeof saved.storeId === 'string' && saved.storeId) return saved;
  return saveWizard(env, { storeId: newStoreId(randomOf(env)) });
}

export async function saveProfile(env: StoreEnv, state: WizardState, input: ProfileInput): Promise<WizardState> {
  const checked = validateStoreProfile(input);
  if (!checked.ok) fail(checked.errors);
  return saveWizard(env, { ...state, profile: checked.value });
}

export async function saveOwner(env: StoreEnv, state: WizardState, input: OwnerInput): Promise<WizardState> {
  const errors = validateOwner(input);
  if (Object.keys(errors).length) fail(errors);
  const passwordHash = await env.bridge.hasher.hash(input.password ?? '');
  return saveWizard(env, {
    ...state,
    owner: { name: (input.name ?? '').trim(), username: (input.username ?? '').trim(), passwordHash },
  });
}

// The database key is born here: the code must unlock the very key the store will use.
export async function makeRecoveryCode(env: StoreEnv, state: WizardState): Promise<{ state: WizardState; code: string }> {
  const key = await env.bridge.secretGetOrCreate(namesOf(env, state).secretName);
  const { code, blob } = await env.bridge.recoveryWrap(key);
  const next = await saveWizard(env, { ...state, recoveryBlob: blob, recoveryConfirmed: false });
  return { state: next, code };
}

export async function confirmRecoveryCode(env: StoreEnv, state: WizardState): Promise<WizardState> {
  if (!state.recoveryBlob) throw new SetupError('Make a recovery code first.');
  return saveWizard(env, { ...state, recoveryConfirmed: true });
}

export type BackupChoice = (BackupChoiceInput & { skip?: false }) | { skip: true };

export async function saveBackupChoice(env: StoreEnv, state: WizardState, choice: BackupChoice): Promise<WizardState> {
  if (choice.skip) return saveWizard(env, { ...state, backup: { skipped: true } });
  const errors = validateBackupChoice(choice);
  if (Object.keys(errors).length) fail(errors);
  await env.bridge.secretSet(backupSecretName(state.storeId), choice.password ?? '');
  return saveWizard(env, { ...state, backup: { folder: (choice.folder ?? '').trim() } });
}

// Going back to a step forgets its answer and every later one.
export async function goBackTo(env: StoreEnv, state: WizardState, step: WizardStep): Promise<WizardState> {
  const next: WizardState = { ...state };
  const from = WIZARD_STEPS.indexOf(step);
  if (from <= 0) delete next.profile;
  if (from <= 1) delete next.owner;
  if (from <= 2) {
    delete next.recoveryBlob;
    delete next.recoveryConfirmed;
  }
  if (from <= 3) delete next.backup;
  return saveWizard(env, next);
}

export const SETUP_NOT_FINISHED = 'Set-up is not finished yet.';

export async function finishSetup(
  env: StoreEnv,
  state: WizardState,
): Promise<{ store: OpenStore; install: InstallRecord }> {
  const profile: StoreProfile | undefined = state.profile;
  const owner = state.owner;
  if (!profile || !owner || !state.recoveryBlob || !state.recoveryConfirmed) throw new SetupError(SETUP_NOT_FINISHED);
  const { dbName, secretName } = namesOf(env, state);
  const existing = env.settings.get().install;

  const key = await env.bridge.secretGetOrCreate(secretName);
  await env.bridge.dbOpen(dbName, key);
  const driver = env.makeDriver();
  await ensureAppSchema(driver);
  const meta = new AppMeta(driver);
  const users = new UsersRepo(driver);
  const deviceId = (await meta.get('device_id')) || existing?.deviceId || newUuid(randomOf(env));
  const createdAt = (await meta.get('created_at')) || new Date(clockOf(env).now()).toISOString();

  await driver.transaction(async (tx) => {
    const put = (k: string, v: string) =>
      tx.run('INSERT INTO app_meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value', [k, v]);
    await put('store_id', state.storeId);
    await put('device_id', deviceId);
    await put('created_at', createdAt);
    await put('store_profile', JSON.stringify(profile));
    await put('recovery_blob', state.recoveryBlob as string);
  });
  if ((await users.count()) === 0) {
    await users.insert({
      id: newUuid(randomOf(env)),
      name: owner.name,
      username: owner.username,
      role: 'owner',
      passwordHash: owner.passwordHash,
      createdAt,
    });
  }

  const store = await loadOpenStore(env);

  let backup: Partial<BackupPolicy>;
  if (existing?.backup?.folder) backup = existing.backup;
  else if (state.backup && 'folder' in state.backup) {
    backup = { ...DEFAULT_BACKUP_POLICY, folder: state.backup.folder, rememberPassphrase: true };
  } else backup = existing?.backup ?? { ...DEFAULT_BACKUP_POLICY };

  const install = await updateInstall(env.settings, {
    mode: 'offline',
    storeId: state.storeId,
    dbName,
    secretName,
    deviceId,
    store: profile,
    recoveryBlob: state.recoveryBlob,
    createdAt,
    setupComplete: true,
    wizard: undefined,
    recoveryIssuedAt: existing?.recoveryIssuedAt ?? createdAt,
    backup,
  });
  return { store, install };
}
