// The install record: which store this computer opens, and how.
import type { InstallRecord, Settings, SettingsAccess } from './types';

export type InstallMode = 'offline' | 'linked' | 'start-screen';

export async function updateInstall(settings: SettingsAccess, patch: Partial<InstallRecord>): Promise<InstallRecord> {
  const current = settings.get().install;
  const base: InstallRecord = current ? { ...current } : { mode: patch.mode ?? 'offline' };
  const merged: InstallRecord = { ...base, ...patch };
  for (const key of Object.keys(merged)) if (merged[key] === undefined) delete merged[key];
  await settings.save({ install: merged });
  return merged;
}

export function installMode(settings: Settings): InstallMode {
  const mode = settings.install?.mode;
  if (mode === 'offline') return 'offline';
  if (mode === 'linked' || settings.accessToken || settings.refreshToken) return 'linked';
  return 'start-screen';
}

// Whether this computer has a store it can open: the install record names its file and key.
export function hasSetUpStore(install: InstallRecord | undefined | null): install is InstallRecord & {
  dbName: string;
  secretName: string;
} {
  return !!install && typeof install.dbName === 'string' && !!install.dbName &&
    typeof install.secretName === 'string' && !!install.secretName;
}
