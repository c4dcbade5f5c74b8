import type { DbDriver } from '../native/driver';
import type { StoreProfile } from '../settings/types';

// The users table belongs to the accounts; kept here for the callers that reach it through the store.
export { UsersRepo, type LocalUser, type NewLocalUser, type UserChanges } from '../accounts/users';

const UPSERT_APP_META =
  'INSERT INTO app_meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value';

export class AppMeta {
  constructor(private readonly driver: DbDriver) {}

  async get(key: string): Promise<string | null> {
    const rows = await this.driver.all<{ value: string }>('SELECT value FROM app_meta WHERE key = ?', [key]);
    return rows.length ? rows[0].value : null;
  }

  async set(key: string, value: string): Promise<void> {
    await this.driver.run(UPSERT_APP_META, [key, value]);
  }

  async getJson<T = unknown>(key: string): Promise<T | null> {
    const text = await this.get(key);
    if (text === null) return null;
    try {
      return JSON.parse(text) as T;
    } catch {
      return null;
    }
  }

  async setJson(key: string, value: unknown): Promise<void> {
    await this.set(key, JSON.stringify(value));
  }
}

export interface StoreIdentity {
  storeId: string;
  deviceId: string;
  profile: StoreProfile;
  createdAt: string;
  recoveryBlob: string | null;
}

export const EPOCH_ISO = new Date(0).toISOString();

// The app_meta keys an identity is read from.
export const IDENTITY_KEYS = ['store_id', 'device_id', 'store_profile', 'created_at', 'recovery_blob'] as const;

// The identity from the values of IDENTITY_KEYS; null when store id, device id or profile is missing.
export function identityFrom(get: (key: (typeof IDENTITY_KEYS)[number]) => string | null): StoreIdentity | null {
  const storeId = get('store_id');
  const deviceId = get('device_id');
  let profile: StoreProfile | null = null;
  try {
    const text = get('store_profile');
    profile = text === null ? null : (JSON.parse(text) as StoreProfile);
  } catch {
    profile = null;
  }
  if (!storeId || !deviceId || !profile || typeof profile !== 'object') return null;
  const createdAt = get('created_at');
  const recoveryBlob = get('recovery_blob');
  return {
    storeId,
    deviceId,
    profile,
    createdAt: createdAt || EPOCH_ISO,
    recoveryBlob: recoveryBlob || null,
  };
}

export async function readIdentity(driver: DbDriver): Promise<StoreIdentity | null> {
  const meta = new AppMeta(driver);
  const values = new Map<string, string | null>();
  for (const key of IDENTITY_KEYS) values.set(key, await meta.get(key));
  return identityFrom((key) => values.get(key) ?? null);
}
