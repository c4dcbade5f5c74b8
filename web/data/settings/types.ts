// The per-computer settings record and the install record inside it. Every field is optional:
// a record written by an older or newer build keeps the fields this one does not know.

export interface StoreProfile {
  name: string;
  address: string;
  phone: string;
  currency: string;
  logo?: string;
  taxId?: string;
}

export interface BackupPolicy {
  auto: boolean;
  onClose: boolean;
  keep: number;
  rememberPassphrase: boolean;
  folder?: string;
}

export type LastBackup =
  | { at: string; ok: true; path: string }
  | { at: string; ok: false; error: string };

export interface WizardOwner {
  name: string;
  username: string;
  passwordHash: string;
}

export type WizardBackupChoice = { folder: string } | { skipped: true };

export interface WizardState {
  storeId: string;
  profile?: StoreProfile;
  owner?: WizardOwner;
  recoveryBlob?: string;
  recoveryConfirmed?: boolean;
  backup?: WizardBackupChoice;
}

export interface InstallRecord {
  mode?: 'offline' | 'linked' | string;
  storeId?: string;
  dbName?: string;
  secretName?: string;
  deviceId?: string;
  store?: StoreProfile;
  recoveryBlob?: string;
  createdAt?: string;
  setupComplete?: boolean;
  wizard?: WizardState;
  backup?: Partial<BackupPolicy>;
  lastBackup?: LastBackup;
  lastSuccessfulBackupAt?: string;
  recoveryIssuedAt?: string;
  recoveryCheckedAt?: string;
  recoveryCheckLaterAt?: string;
  linkTarget?: unknown;
  linkedAt?: string;
  // Sixteen hex characters from the key that last opened the store (never the key): when the
  // file will not open with a key that still checks the same, the file is what changed.
  keyCheck?: string;
  [key: string]: unknown;
}

export interface Settings {
  apiBaseUrl?: string;
  accessToken?: string;
  refreshToken?: string;
  businessId?: string;
  clientId?: string;
  xApiKey?: string;
  deviceIds?: Record<string, string>;
  registeredDevices?: Record<string, true>;
  install?: InstallRecord;
  lockMinutes?: number;
  pinHash?: string;
  pinUserId?: string;
  pinPrompted?: true;
  unlockPasswordHash?: string;
  unlockPasswordUserId?: string;
  cache?: Record<string, unknown>;
  [key: string]: unknown;
}

// The part of the settings store that the store and backup functions use.
export interface SettingsAccess {
  get(): Settings;
  save(patch: Partial<Settings>): Promise<void>;
}
