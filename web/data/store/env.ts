import type { LocalEngine } from '../engine/engine';
import type { NativeBridge } from '../native/bridge';
import type { DbDriver } from '../native/driver';
import { newUuid, secureRandom, systemClock, type Clock, type RandomSource } from '../schema/ids';
import type { SettingsAccess } from '../settings/types';

export { newUuid };
export type { SettingsAccess };

export interface StoreEnv {
  bridge: NativeBridge;
  settings: SettingsAccess;
  // A driver for the database opened just before.
  makeDriver: () => DbDriver;
  clock?: Clock;
  random?: RandomSource;
  // How the engine is opened over a store; the local engine unless a caller needs another.
  openEngine?: (driver: DbDriver, deviceId: string) => Promise<LocalEngine>;
}

export function hexOf(bytes: Uint8Array): string {
  let out = '';
  for (const b of bytes) out += b.toString(16).padStart(2, '0');
  return out;
}

export function clockOf(env: { clock?: Clock }): Clock {
  return env.clock ?? systemClock;
}

export function randomOf(env: { random?: RandomSource }): RandomSource {
  return env.random ?? secureRandom;
}

export function nowIso(env: { clock?: Clock }): string {
  return new Date(clockOf(env).now()).toISOString();
}

export function newStoreId(random: RandomSource): string {
  return hexOf(random(8));
}

// The 12 characters that tie together the files of one restore.
export function restoreTag(random: RandomSource): string {
  return newUuid(random).replace(/-/g, '').slice(0, 12);
}

export const storeDbName = (storeId: string) => `offline-${storeId}.db`;
export const storeSecretName = (storeId: string) => `db-offline-${storeId}`;
