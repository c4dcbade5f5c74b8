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

export async function readIdentity(driver: DbDriver): Promise<StoreIdentity | null> {
  const meta = new AppMeta(driver);
  const storeId = await meta.get('store_id');
  const deviceId = await meta.get('device_id');
  const profile = await meta.getJson<StoreProfile>('store_profile');
  if (!storeId || !deviceId || !profile || typeof profile !== 'object') return null;
  const createdAt = await meta.get('created_at');
  const recoveryBlob = await meta.get('recovery_blob');
  return {
    storeId,
    deviceId,
    profile,
    createdAt: createdAt || EPOCH_ISO,
    recoveryBlob: recoveryBlob || null,
  };
}
