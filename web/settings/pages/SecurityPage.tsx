// The password that opens this computer's store, the idle lock and the recovery code.
import { useState, type FormEvent } from 'react';
import { passwordStrength, strengthLine } from '../../data/accounts';
import { PageLayout, useStore } from '../../shell/app';
import { useOperator } from '../../shell/app/operator';
import { CloudAccountRows } from '../business/AccountSecurity';
import { NewRecoveryCodeDialog } from '../../shell/app/shared/recovery-sheet';
import { Button, Dialog, Field, FieldError, PasswordField, SelectField, SettingRow, SettingsPage, SettingsSection, showToast } from '../../shell/ui';
import styles from '../settings.module.css';
import { errorText, saved } from './common';

const LOCK_CHOICES = [1, 5, 10, 15, 30, 60];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function madeOn(iso: string | null | undefined): string {
  const d = iso ? new Date(iso) : null;
  if (!d || Number.isNaN(d.getTime())) return '';
  return `Made on ${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}. `;
}

function ChangePasswordDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const store = useStore();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [repeat, setRepeat] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const strength = strengthLine(passwordStrength(next, { username: store.user?.username, name: store.user?.name }));
  const clear = () => {
    setCurrent('');
    setNext('');
    setRepeat('');
    setError('');
  };
  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!current || !next || !repeat || busy) return;
    if (next !== repeat) {
      setError('The two passwords do not match.');
      return;
    }
    setBusy(true);
    setError('');
    try {
      if (!store.accounts || !store.user) throw new Error('The store is not open.');
      await store.accounts.changeOwnPassword(store.user.id, current, next);
      showToast('Password changed', 'success');
      clear();
      onClose();
    } catch (err) {
      setError(errorText(err) || 'The password was not changed.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={open}
      onClose={() => {
        clear();
        onClose();
      }}
      width={440}
      title="Change your password"
      footer={
        <Button busy={busy} disabled={!current || !next || !repeat} onClick={() => void submit()}>
          Change password
        </Button>
      }
    >
      <form className={styles.stack} onSubmit={submit}>
        <Field label="Current password">
          <PasswordField value={current} onChange={(e) => setCurrent(e.target.value)} />
        </Field>
        <Field label="New password" hint={next ? strength : undefined}>
          <PasswordField autoComplete="new-password" value={next} onChange={(e) => setNext(e.target.value)} />
        </Field>
        <Field label="Repeat the new password">
          <PasswordField autoComplete="new-password" value={repeat} onChange={(e) => setRepeat(e.target.value)} />
        </Field>
        <FieldError>{error}</FieldError>
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

export function OfflineSecurityPage() {
  const store = useStore();
  const [changing, setChanging] = useState(false);
  const [recovery, setRecovery] = useState(false);
  const install = store.install;
  const owner = store.user?.role === 'owner';
  const setMinutes = async (m: number) => {
    try {
      await store.setLockMinutes(m);
      saved();
    } catch (e) {
      showToast(errorText(e) || "Couldn't save. Try again.", 'error');
    }
  };
  return (
    <PageLayout title="Password and recovery">
      <SettingsPage>
        <SettingsSection title="Locking this computer" hint="Vorna locks itself after it has been idle, so nobody else can sell or look in while you are away.">
          <SettingRow title="Lock after" hint="Being idle this long locks Vorna.">
            <SelectField
              aria-label="Lock after"
              value={String(store.lockMinutes)}
              options={LOCK_CHOICES.map((m) => ({ value: String(m), label: `${m} ${m === 1 ? 'minute' : 'minutes'}` }))}
              onChange={(e) => void setMinutes(Number(e.target.value))}
            />
          </SettingRow>
          <SettingRow title="Lock now" hint="Going away from the counter? Lock Vorna straight away.">
            <Button variant="secondary" onClick={() => store.lockNow()}>
              Lock now
            </Button>
          </SettingRow>
        </SettingsSection>
        <SettingsSection title="Signing in">
          <SettingRow title="Your password" hint="Opens Vorna on this computer.">
            <Button variant="secondary" onClick={() => setChanging(true)}>
              Change password
            </Button>
          </SettingRow>
          {owner && (
            <SettingRow
              title="Recovery code"
              hint={`${madeOn(install?.recoveryIssuedAt ?? install?.createdAt)}The only way back in if the owner password is forgotten. Lost the sheet? Make a new code; the old one stops working on this computer.`}
            >
              <Button variant="secondary" onClick={() => setRecovery(true)}>
                Make a new code
              </Button>
            </SettingRow>
          )}
        </SettingsSection>
      </SettingsPage>
      <ChangePasswordDialog open={changing} onClose={() => setChanging(false)} />
      <NewRecoveryCodeDialog open={recovery} onClose={() => setRecovery(false)} />
    </PageLayout>
  );
}

// On a linked computer the cloud account's password and two-step sign-in are the account holder's
// to change; anyone else is told who manages them.
export function LinkedSecurityPage() {
  const op = useOperator();
  return (
    <PageLayout title="Password and two-step">
      <SettingsPage>
        <SettingsSection>
          {op.can('business:update') ? (
            <CloudAccountRows />
          ) : (
            <p className={styles.muted}>Your password and two-step sign-in are managed by the account holder.</p>
          )}
        </SettingsSection>
      </SettingsPage>
    </PageLayout>
  );
}
