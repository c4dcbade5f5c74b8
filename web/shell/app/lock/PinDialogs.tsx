// Setting, changing and removing the PIN of this computer.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { createNativeBridge, errorText } from '../../../data/native';
import { limiterMessage, pinProblem, sharedAttemptLimiter } from '../../../data/accounts';
import { settingsStore } from '../../../data/settings';
import { Button, Dialog, Field, FieldError, useToast } from '../../ui';
import { useAppLock } from './AppLockProvider';
import styles from './lock.module.css';
import { PINS_DIFFER, WRONG_PIN } from './texts';
import { PinField } from './PinField';

// The stored PIN is the account holder's: whoever stands at the till may not guess at it freely
// here either, so these checks count in the same limiter as the lock screen.
async function checkStoredPin(pin: string, wrong: string): Promise<string | null> {
  const wait = sharedAttemptLimiter.waitMs();
  if (wait > 0) return limiterMessage(wait);
  const hash = settingsStore.get().pinHash;
  const right = typeof hash === 'string' && !!hash && (await createNativeBridge().hasher.verify(pin, hash));
  if (!right) {
    sharedAttemptLimiter.recordFailure();
    return wrong;
  }
  sharedAttemptLimiter.recordSuccess();
  return null;
}

export interface SetPinDialogProps {
  open: boolean;
  onClose: () => void;
  intro?: string;
  onSaved?: () => void;
}

export function SetPinDialog({ open, onClose, intro, onSaved }: SetPinDialogProps) {
  const lock = useAppLock();
  const toast = useToast();
  const changing = lock.hasPin;
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [repeat, setRepeat] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const firstRef = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    if (!open) return;
    setCurrent('');
    setNext('');
    setRepeat('');
    setError(null);
    window.setTimeout(() => firstRef.current?.focus(), 0);
  }, [open]);

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (saving) return;
    const problem = pinProblem(next);
    if (problem) return setError(problem);
    if (next !== repeat) return setError(PINS_DIFFER);
    setSaving(true);
    setError(null);
    try {
      const refused = changing ? await checkStoredPin(current, 'The current PIN is wrong.') : null;
      if (refused) {
        setError(refused);
        return;
      }
      await lock.setPin(next);
      toast.success(changing ? 'PIN changed' : 'PIN set');
      if (onSaved) onSaved();
      else onClose();
    } catch (err) {
      setError(errorText(err) || 'Could not save the PIN.');
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open={open}
      onClose={onClose}
      width={400}
      title={changing ? 'Change PIN' : 'Set a PIN'}
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>
            {changing ? 'Cancel' : 'Not now'}
          </Button>
          <Button onClick={() => void submit()} busy={saving}>
            {saving ? 'Saving...' : 'Save PIN'}
          </Button>
        </>
      }
    >
      <form className={styles.stack} onSubmit={submit} noValidate>
        {intro && <p className={styles.intro}>{intro}</p>}
        {changing && (
          <Field label="Current PIN">
            <PinField value={current} onChange={setCurrent} />
          </Field>
        )}
        <Field label="New PIN (4 to 8 digits)">
          <PinField ref={firstRef} fresh value={next} onChange={setNext} />
        </Field>
        <Field label="Repeat the PIN">
          <PinField fresh value={repeat} onChange={setRepeat} />
        </Field>
        <FieldError>{error}</FieldError>
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

export function RemovePinDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const lock = useAppLock();
  const toast = useToast();
  const [pin, setPin] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const close = () => {
    setPin('');
    setError(null);
    onClose();
  };

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const refused = await checkStoredPin(pin, WRONG_PIN);
      if (refused) {
        setError(refused);
        return;
      }
      await lock.removePin();
      toast.success('PIN removed');
      close();
    } catch (err) {
      setError(errorText(err) || 'Could not remove the PIN.');
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      onClose={close}
      width={380}
      title="Remove PIN"
      footer={
        <>
          <Button variant="secondary" onClick={close}>
            Cancel
          </Button>
          <Button tone="destructive" onClick={() => void submit()} busy={busy}>
            Remove PIN
          </Button>
        </>
      }
    >
      <form className={styles.stack} onSubmit={submit} noValidate>
        <Field label="Enter the current PIN to remove it" error={error}>
          <PinField autoFocus value={pin} onChange={setPin} />
        </Field>
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}
