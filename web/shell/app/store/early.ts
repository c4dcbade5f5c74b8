// The page's first native call (the settings, the keychain and the offline store opened for
// sign-in) goes out before React and the screens' code have been evaluated, so the two overlap
// instead of one waiting for the other. The store provider later takes the same start.
import { createNativeBridge } from '../../../data/native/bridge';
import { DbDriver } from '../../../data/native/driver';
import { isInsideShell } from '../../../data/native/shell';
import { settingsStore } from '../../../data/settings/settings';
import type { StoreEnv } from '../../../data/store/env';
import { startWithStore, type Start } from '../../../data/store/start';
import { currentWindowLabel } from '../../native';

export function isCustomerWindow(): boolean {
  return window.location.hash.startsWith('#/customer-display') || currentWindowLabel() === 'customer';
}

export function startEnv(): StoreEnv {
  return { bridge: createNativeBridge(), settings: settingsStore, makeDriver: () => new DbDriver() };
}

// The customer's window shows only its display and opens no store.
export function startEarly(): Start | null {
  if (!isInsideShell() || isCustomerWindow()) return null;
  return startWithStore(startEnv(), settingsStore);
}
