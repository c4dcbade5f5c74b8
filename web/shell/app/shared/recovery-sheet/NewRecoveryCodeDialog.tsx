// The owner swaps the recovery code for a new one; the old code stops opening the store once the
// new blob is saved.
import { useEffect, useState, type FormEvent } from 'react';
import { Button, Dialog, Field, Notice, PasswordField, showToast } from '../../../ui';
import { useStore } from '../../store';
import { RecoverySheet } from './RecoverySheet';
import styles from './RecoverySheet.module.css';

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : 'Something went wrong.');

export function NewRecoveryCodeDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const store = useStore();
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [made, setMade] = useState<{ code: string; blob: string } | null>(null);

  useEffect(() => {
    if (!open) {
      setPassword('');
      setError('');
      setMade(null);
      setBusy(false);
    }
  }, [open]);

  const start = async (e: FormEvent) => {
    e.preventDefault();
    if (!password || busy) return;
    setBusy(true);
    setError('');
    try {
      setMade(await store.startRecoveryReissue(password));
      setPassword('');
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const confirm = async () => {
    if (!made) return;
    setError('');
    try {
      await store.finishRecoveryReissue(made.blob);
      showToast('New recovery code saved. The old one no longer works.', 'success');
      onClose();
    } catch (err) {
      setError(errorText(err));
    }
  };

  return (
    <Dialog open={open} onClose={onClose} title="Make a new recovery code" width={520} dismissOnBackdrop={false}>
      {!made ? (
        <form onSubmit={start} noValidate className={styles.sheet}>
          <p className={styles.ask}>To keep the store safe, type the owner password first. Then you will see the new code once.</p>
          <Field label="Owner password" error={error || undefined}>
            <PasswordField value={password} autoComplete="current-password" onChange={(e) => setPassword(e.target.value)} autoFocus />
          </Field>
          <div className={styles.end}>
            <Button type="submit" disabled={!password || busy}>
              {busy ? 'Checking...' : 'Continue'}
            </Button>
          </div>
        </form>
      ) : (
        <div className={styles.sheet}>
          {error && (
            <Notice tone="danger" role="alert">
              {error}
            </Notice>
          )}
          <RecoverySheet
            code={made.code}
            storeName={store.install?.store?.name}
            native={store.native}
            onConfirmed={confirm}
            confirmLabel="Use this new code"
            secondary={
              <Button variant="ghost" onClick={onClose}>
                Cancel (keep the old code)
              </Button>
            }
          />
        </div>
      )}
    </Dialog>
  );
}
