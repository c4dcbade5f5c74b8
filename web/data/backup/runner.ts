import type { NativeBridge, BackupListEntry } from '../native/bridge';
import { errorText, STORE_DAMAGED } from '../native/errors';
import { systemClock, type Clock } from '../schema/ids';
import { updateInstall } from '../settings/install';
import type { BackupPolicy, SettingsAccess } from '../settings/types';
import {
  backupPasswordProblem,
  backupPolicy,
  backupSecretName,
  newestFirst,
  folderCheckText,
  normalizeKeep,
  wordBackupError,
} from './policy';

export type BackupResult =
  | { ok: true; path: string; bytes: number; cleanupWarning?: string }
  | { ok: false; error: string };

export const BACKUP_NOT_SET_UP = 'This store is not set up.';
export const BACKUP_NO_FOLDER = 'Choose a backup folder first.';
export const BACKUP_NO_PASSWORD = 'Enter the backup password.';
export const BACKUP_NO_KEY = 'This computer does not have the key to this store.';

type RunnerBridge = Pick<
  NativeBridge,
  'secretGet' | 'secretSet' | 'secretDelete' | 'backupCreate' | 'backupList' | 'backupInspect' | 'backupDelete'
>;

class RunFailure extends Error {}

// Whether a backup failed because the store on this computer cannot be read at all (damaged, a key
// that does not open it, or no key here), as opposed to a folder, a password or a full disk. Such
// a store can never be backed up, so waiting for a backup of it is no safety.
export function backupFoundStoreUnreadable(error: string): boolean {
  return error === STORE_DAMAGED || error === BACKUP_NO_KEY || /wrong key|not a vorna database/i.test(error);
}

// Tried when a folder is chosen, so a folder that cannot take backups is refused then and there,
// not found out by the first backup. Answers the words to show, or null when the folder will do.
export async function checkBackupFolder(bridge: Pick<NativeBridge, 'backupFolderCheck'>, dir: string): Promise<string | null> {
  try {
    return folderCheckText(await bridge.backupFolderCheck(dir));
  } catch (e) {
    return wordBackupError(errorText(e));
  }
}

export class BackupRunner {
  private tail: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly settings: SettingsAccess,
    private readonly bridge: RunnerBridge,
    private readonly clock: Clock = systemClock,
  ) {}

  // Runs strictly one after another; never rejects.
  run(reason: string, password?: string | null, folder?: string | null): Promise<BackupResult> {
    void reason;
    const next = this.tail.then(() => this.runOnce(password ?? null, folder ?? null));
    this.tail = next.catch(() => undefined);
    return next;
  }

  async savedPassphrase(): Promise<string | null> {
    const install = this.settings.get().install;
    if (!install?.storeId || !backupPolicy(install).rememberPassphrase) return null;
    try {
      return (await this.bridge.secretGet(backupSecretName(install.storeId))) || null;
    } catch {
      return null;
    }
  }

  async rememberPassphrase(password: string | null): Promise<void> {
    const storeId = this.settings.get().install?.storeId;
    if (!storeId) throw new Error(BACKUP_NOT_SET_UP);
    if (password !== null) {
      const problem = backupPasswordProblem(password);
      if (problem) throw new Error(problem);
      await this.bridge.secretSet(backupSecretName(storeId), password);
    } else {
      await this.bridge.secretDelete(backupSecretName(storeId));
    }
    await this.saveSettings({ rememberPassphrase: password !== null });
  }

  async saveSettings(partial: Partial<BackupPolicy>): Promise<BackupPolicy> {
    const policy = { ...backupPolicy(this.settings.get().install), ...partial };
    policy.keep = normalizeKeep(policy.keep);
    await updateInstall(this.settings, { backup: policy });
    return policy;
  }

  async list(folder?: string | null): Promise<BackupListEntry[]> {
    const dir = folder || backupPolicy(this.settings.get().install).folder;
    if (!dir) return [];
    return this.bridge.backupList(dir);
  }

  private async runOnce(password: string | null, folderArg: string | null): Promise<BackupResult> {
    let result: BackupResult;
    try {
      result = await this.create(password, folderArg);
    } catch (e) {
      result = { ok: false, error: wordBackupError(errorText(e)) };
    }
    const at = new Date(this.clock.now()).toISOString();
    // With no store set up there is no record to note the outcome in; writing one would make a
    // computer without a store look like an offline one.
    if (!this.settings.get().install) return result;
    try {
      if (result.ok) {
        await updateInstall(this.settings, {
          lastBackup: { at, ok: true, path: result.path },
          lastSuccessfulBackupAt: at,
        });
      } else {
        await updateInstall(this.settings, { lastBackup: { at, ok: false, error: result.error } });
      }
    } catch {
      // the result is still the caller's to show
    }
    return result;
  }

  private async create(passwordArg: string | null, folderArg: string | null): Promise<BackupResult> {
    const install = this.settings.get().install;
    if (!install) throw new RunFailure(BACKUP_NOT_SET_UP);
    const policy = backupPolicy(install);
    const folder = folderArg || policy.folder;
    if (!folder) throw new RunFailure(BACKUP_NO_FOLDER);
    if (!install.dbName || !install.secretName) throw new RunFailure(BACKUP_NOT_SET_UP);
    const password = passwordArg || (await this.savedPassphrase());
    if (!password) throw new RunFailure(BACKUP_NO_PASSWORD);
    const problem = backupPasswordProblem(password);
    if (problem) throw new RunFailure(problem);
    const key = await this.bridge.secretGet(install.secretName);
    if (!key) throw new RunFailure(BACKUP_NO_KEY);
    const storeName = install.store?.name ?? null;
    const made = await this.bridge.backupCreate({
      dir: folder,
      passphrase: password,
      name: install.dbName,
      key,
      storeName,
    });
    const cleanupWarning = await this.prune(folder, storeName, policy.keep, made.path);
    const out: BackupResult = { ok: true, path: made.path, bytes: made.bytes };
    if (cleanupWarning) out.cleanupWarning = cleanupWarning;
    return out;
  }

  // Only this store's backups are candidates: a folder or USB drive shared by several shops
  // must never lose another shop's files.
  private async prune(folder: string, storeName: string | null, keep: unknown, justMade: string): Promise<string | null> {
    if (!storeName) return null;
    let entries: BackupListEntry[];
    try {
      entries = await this.bridge.backupList(folder);
    } catch (e) {
      return `Old backups could not be tidied up: ${errorText(e)}`;
    }
    const ours: BackupListEntry[] = [];
    for (const entry of entries) {
      try {
        if ((await this.bridge.backupInspect(entry.path)).storeName === storeName) ours.push(entry);
      } catch {
        // unreadable now: whose it is cannot be told, so it stays
      }
    }
    // The file just written is the newest whatever its time stamp says: backups made within
    // the same second carry equal times.
    const others = ours.filter((e) => e.path !== justMade);
    const keepOthers = normalizeKeep(keep) - (others.length < ours.length ? 1 : 0);
    let failed = 0;
    for (const old of newestFirst(others).slice(keepOthers)) {
      try {
        await this.bridge.backupDelete(old.path);
      } catch {
        failed += 1;
      }
    }
    return failed > 0 ? `${failed} old backup${failed === 1 ? '' : 's'} could not be removed.` : null;
  }
}
