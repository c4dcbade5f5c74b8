// What the app lock draws over the linked shell: the lock screen while locked, and once per page
// life the offer to set a PIN.
import { useEffect, useState } from 'react';
import { settingsStore } from '../../../data/settings';
import { useSync } from '../linked/SyncProvider';
import { AppLockProvider as AppLockCore, type AppLockProviderProps, type AppLockValue } from './AppLockProvider';
import { LockScreen } from './LockScreen';
import { SetPinDialog } from './PinDialogs';

export const FIRST_RUN_INTRO =
  'Protect this computer with a PIN. Vorna will ask for it when it starts and after it has been idle for a while. You can skip this and set it later in Preferences.';

let offeredThisPage = false;

function FirstRunPinOffer({ lock }: { lock: AppLockValue }) {
  const sync = useSync();
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (offeredThisPage || !lock.available || !sync.ready || lock.hasPin || settingsStore.get().pinPrompted) return;
    offeredThisPage = true;
    void settingsStore.save({ pinPrompted: true });
    setOpen(true);
  }, [lock.available, lock.hasPin, sync.ready]);
  return <SetPinDialog open={open && !lock.locked} onClose={() => setOpen(false)} intro={FIRST_RUN_INTRO} />;
}

export function LockLayer({ lock }: { lock: AppLockValue }) {
  return (
    <>
      <FirstRunPinOffer lock={lock} />
      {lock.locked && <LockScreen lock={lock} />}
    </>
  );
}

// The app lock with its own screens.
export function AppLockProvider(props: AppLockProviderProps) {
  return <AppLockCore renderLock={(value) => <LockLayer lock={value} />} {...props} />;
}
