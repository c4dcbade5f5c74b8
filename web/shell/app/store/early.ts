// The page's first native call (the settings, the keychain and the offline store opened for
// sign-in) goes out before React and the screens' code have been evaluated, so the two overlap
// instead of one waiting for the other. The store provider later takes the same start.
import { createNativeBridge } from '../../../data/native/bridge';
import { DbDriver } from '../../../data/native/driver';
import { isInsideShell } from '../../../data/native/shell';
import { loadSettingsAtStart } from '../../../data/settings/api';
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

// Resolves once the start has answered in full (the settings in force, the store open or failed),
// or after `waitMs` at the latest. The page draws its first screen then: usually the store is
// open by the time the page's code has run, and the sign-in screen is drawn at once instead of a
// loading screen that is replaced a moment later. Meanwhile the window shows the product name
// from the entry page's own markup.
export function untilStarted(waitMs: number): Promise<void> {
  const start = startEarly();
  if (!start) return Promise.resolve();
  const answered = Promise.all([start.done, loadSettingsAtStart(settingsStore)]).then(
    () => undefined,
    () => undefined,
  );
  return Promise.race([answered, new Promise<void>((resolve) => setTimeout(resolve, waitMs))]);
}
