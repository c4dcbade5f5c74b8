// The lock section of this computer's settings: the PIN, how long idle before locking, and
// locking straight away.
import { useState } from 'react';
import { Button, SelectField, SettingRow, SettingsPage, SettingsSection, useToast } from '../../ui';
import { PageLayout } from '../frame/PageLayout';
import { useOptionalAppLock } from './AppLockProvider';
import { RemovePinDialog, SetPinDialog } from './PinDialogs';

export const LOCK_AFTER_CHOICES = [1, 5, 10, 15, 30, 60];

export function minutesWord(m: number): string {
  return m === 1 ? '1 minute' : `${m} minutes`;
}

export function LockSettings() {
  const lock = useOptionalAppLock();
  const toast = useToast();
  const [setting, setSetting] = useState(false);
  const [removing, setRemoving] = useState(false);
  if (!lock) return null;
  if (!lock.available) return <SettingRow title="PIN lock" hint="The PIN lock is part of the desktop app." />;
  // A stored value the list does not hold (set before, or by hand) stays as it is.
  const choices = LOCK_AFTER_CHOICES.includes(lock.lockMinutes)
    ? LOCK_AFTER_CHOICES
    : [...LOCK_AFTER_CHOICES, lock.lockMinutes].sort((a, b) => a - b);
  return (
    <>
      <SettingRow
        title="Your PIN"
        // Settings search names this row "PIN lock".
        find="pin-lock"
        hint={
          lock.hasPin
            ? 'Asked for when Vorna starts and after it has been idle. A manager or owner can set a new PIN for someone who forgot theirs, from the lock screen, even offline. Forgot your own? Sign in again with your password.'
            : 'Protect this computer with a 4 to 8 digit PIN. It stays on this computer and works offline.'
        }
      >
        {lock.hasPin && (
          <Button variant="ghost" onClick={() => setRemoving(true)}>
            Remove PIN
          </Button>
        )}
        {lock.hasPin ? (
          <Button variant="secondary" onClick={() => setSetting(true)}>
            Change PIN
          </Button>
        ) : (
          <Button onClick={() => setSetting(true)}>Set a PIN</Button>
        )}
      </SettingRow>
      {lock.hasPin && (
        <SettingRow id="lock-after" title="Lock after" hint="Being idle this long locks Vorna.">
          <SelectField
            aria-label="Lock after"
            value={String(lock.lockMinutes)}
            onChange={(e) => {
              void lock.setLockMinutes(Number(e.target.value)).then(() => toast.success('Saved'));
            }}
            options={choices.map((m) => ({ value: String(m), label: minutesWord(m) }))}
          />
        </SettingRow>
      )}
      {lock.hasPin && (
        <SettingRow title="Lock now" hint="Going away from the counter? Lock Vorna straight away.">
          <Button variant="secondary" onClick={lock.lockNow}>
            Lock now
          </Button>
        </SettingRow>
      )}
      <SetPinDialog open={setting} onClose={() => setSetting(false)} />
      <RemovePinDialog open={removing} onClose={() => setRemoving(false)} />
    </>
  );
}

// The whole Lock page of this computer's settings.
export function LockPage() {
  return (
    <PageLayout title="Lock">
      <SettingsPage>
        <SettingsSection>
          <LockSettings />
        </SettingsSection>
      </SettingsPage>
    </PageLayout>
  );
}
