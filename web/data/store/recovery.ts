import type { InstallRecord } from '../settings/types';
import { clockOf, type SettingsAccess, type StoreEnv } from './env';
import { updateInstall } from './install';

export const NO_RECOVERY_INFO = 'This store has no recovery information.';
export const NOT_SET_UP_HERE = 'This store is not set up on this computer.';
export const NO_KEY_FOR_NEW_CODE =
  'This computer does not have the key to this store, so a new code cannot be made. Restore a backup instead.';
export const NEW_CODE_UNCHECKED = 'The new recovery code could not be checked. Try again.';

const DAY_MS = 86_400_000;

export async function checkRecoveryCode(
  env: Pick<StoreEnv, 'bridge'>,
  code: string,
  install: InstallRecord | null | undefined,
): Promise<{ key: string; matchesKeychain: boolean }> {
  if (!install?.recoveryBlob) throw new Error(NO_RECOVERY_INFO);
  const key = await env.bridge.recoveryUnwrap(code, install.recoveryBlob);
  let matchesKeychain = false;
  if (install.secretName) {
    try {
      const held = await env.bridge.secretGet(install.secretName);
      matchesKeychain = !!held && held.toLowerCase() === key.toLowerCase();
    } catch {
      matchesKeychain = false;
    }
  }
  return { key, matchesKeychain };
}

export async function makeNewRecoveryCode(
  env: Pick<StoreEnv, 'bridge'>,
  install: InstallRecord | null | undefined,
): Promise<{ code: string; blob: string }> {
  if (!install?.secretName) throw new Error(NOT_SET_UP_HERE);
  const key = await env.bridge.secretGet(install.secretName);
  if (!key) throw new Error(NO_KEY_FOR_NEW_CODE);
  const { code, blob } = await env.bridge.recoveryWrap(key);
  // The code is shown once; proving it opens the key now is cheaper than finding out later.
  let unwrapped: string | null = null;
  try {
    unwrapped = await env.bridge.recoveryUnwrap(code, blob);
  } catch {
    unwrapped = null;
  }
  if (!unwrapped || unwrapped.toLowerCase() !== key.toLowerCase()) throw new Error(NEW_CODE_UNCHECKED);
  return { code, blob };
}

// `writeToStore` puts the blob into the open store's app_meta (the caller owns that database).
export async function storeNewRecoveryBlob(
  env: { settings: SettingsAccess; clock?: StoreEnv['clock'] },
  blob: string,
  writeToStore: (blob: string) => Promise<void>,
): Promise<InstallRecord> {
  await writeToStore(blob);
  return updateInstall(env.settings, {
    recoveryBlob: blob,
    recoveryIssuedAt: new Date(clockOf(env).now()).toISOString(),
  });
}

function parseTime(text: unknown): number | null {
  if (typeof text !== 'string' || !text) return null;
  const t = Date.parse(text);
  return Number.isFinite(t) ? t : null;
}

export function recoveryCheckDue(install: InstallRecord | null | undefined, now: number): boolean {
  if (!install?.recoveryBlob) return false;
  const times = [install.recoveryCheckedAt, install.recoveryIssuedAt, install.createdAt]
    .map(parseTime)
    .filter((t): t is number => t !== null);
  if (!times.length) return false;
  const latest = Math.max(...times);
  if (now - latest < 30 * DAY_MS) return false;
  const later = parseTime(install.recoveryCheckLaterAt);
  return !(later !== null && now - later < 7 * DAY_MS);
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// Built by hand: browsers disagree on short month names ("Sep" or "Sept").
export function recoveryIssuedLabel(install: InstallRecord | null | undefined): string | null {
  const t = parseTime(install?.recoveryIssuedAt) ?? parseTime(install?.createdAt);
  if (t === null) return null;
  const d = new Date(t);
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}
