// What linking changes on this computer's settings: the chosen business while the wizard runs,
// and at the end the switch to a linked store that keeps this store's own file and key.
import type { InstallRecord, Settings, SettingsAccess } from '../settings/types';
import { updateInstall } from '../settings/install';
import { isObj } from '../lib/values';

export const NOT_SET_UP_TEXT = 'This store is not set up.';

export interface LinkTarget {
  businessId: string;
  name: string;
}

export function rememberLinkTarget(settings: SettingsAccess, target: LinkTarget): Promise<InstallRecord> {
  return updateInstall(settings, { linkTarget: { businessId: target.businessId, name: target.name } });
}

export function linkTargetOf(settings: Settings): LinkTarget | null {
  const t = settings.install?.linkTarget;
  if (!isObj(t) || typeof t.businessId !== 'string' || !t.businessId) return null;
  return { businessId: t.businessId, name: typeof t.name === 'string' ? t.name : '' };
}

// One save, so a crash leaves either the offline store or the linked one, never half of each.
export function linkedSettingsPatch(settings: Settings, businessId: string, deviceId: string, now: Date): Partial<Settings> {
  const current = settings.install;
  if (!current) throw new Error(NOT_SET_UP_TEXT);
  const install: InstallRecord = { ...current, mode: 'linked', storeId: businessId, linkedAt: now.toISOString() };
  delete install.linkTarget;
  return {
    install,
    deviceIds: { ...(settings.deviceIds ?? {}), [businessId]: deviceId },
    registeredDevices: { ...(settings.registeredDevices ?? {}), [businessId]: true },
    businessId,
  };
}

export async function switchToLinked(settings: SettingsAccess, businessId: string, deviceId: string, now = new Date()): Promise<void> {
  await settings.save(linkedSettingsPatch(settings.get(), businessId, deviceId, now));
}
