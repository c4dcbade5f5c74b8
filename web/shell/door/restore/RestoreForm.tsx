// Bringing a store back from a backup file, as a whole-window step: onto a fresh computer from the
// start screen, or over the store here from the sign-in and problem screens.
import type { FormEvent } from 'react';
import { Button, Checkbox, Field, Notice, PasswordField, StepScreen, TextField, formatDateTime } from '../../ui';
import { toast } from '../blocks';
import styles from '../door.module.css';
import { keptAsideText } from '../pages/format';
import { useRestore } from './useRestore';

export function RestoreForm({
  origin,
  fresh,
  onBack,
  onDone,
}: {
  origin: string;
  fresh: boolean;
  onBack?: () => void;
  onDone?: () => void;
}) {
  const { s, patch, choose, ready, go, safetyPossible } = useRestore({
    origin,
    fresh,
    onDone: (keptAside) => {
      toast.success('Backup restored');
      if (keptAside) toast.info(keptAsideText(keptAside));
      onDone?.();
    },
  });

  const submit = (e: FormEvent) => {
    e.preventDefault();
    void go();
  };

  return (
    <StepScreen view="restore" onBack={s.busy ? undefined : onBack} busy={s.busy}>
      <form className={styles.stack} onSubmit={submit} noValidate>
        <h1 className={styles.title}>{fresh ? 'Bring back a store from a backup' : 'Restore from a backup'}</h1>
        <p className={styles.lead}>
          {fresh
            ? 'Choose the backup file (.vbk) and type the password you gave it. Everything in it comes back on this computer.'
            : 'Everything on this computer is replaced with what is in the backup.'}
        </p>
        {!fresh && (
          <Notice tone="danger">
            <strong>This cannot be undone.</strong> Products, customers, sales and users made after the backup are lost.
          </Notice>
        )}
        <Field label="Backup file">
          {s.info && s.path ? (
            <Notice tone="info">
              <div className={styles.between}>
                <div className={styles.tight}>
                  <strong>{s.info.storeName || 'Vorna store'}</strong>
                  <span>
                    Backed up {formatDateTime(s.info.createdAt)} · version {s.info.appVersion}
                  </span>
                  <span className={styles.small}>{s.path}</span>
                </div>
                <Button variant="secondary" size="s" onClick={choose} disabled={s.busy}>
                  Change
                </Button>
              </div>
            </Notice>
          ) : (
            <Button variant="secondary" icon="Upload" onClick={choose} disabled={s.busy}>
              Choose the backup file (.vbk)
            </Button>
          )}
        </Field>
        <Field label="Backup password" hint="The password you chose when you made the backup. Without it, the backup cannot be opened.">
          <PasswordField size="step" value={s.password} autoComplete="off" onChange={(e) => patch({ password: e.target.value })} />
        </Field>
        {safetyPossible && (
          <Checkbox
            label="Back up what is on this computer first (recommended)"
            checked={s.safety}
            onCheckedChange={(safety) => patch({ safety })}
          />
        )}
        {!fresh && (
          <Field label="Type RESTORE to confirm">
            <TextField size="step" value={s.confirm} autoComplete="off" onChange={(e) => patch({ confirm: e.target.value })} />
          </Field>
        )}
        {s.error && (
          <Notice tone="danger" role="alert">
            {s.error}
          </Notice>
        )}
        <Button type="submit" size="l" full tone={fresh ? 'neutral' : 'destructive'} disabled={!ready}>
          {s.busy ? 'Restoring…' : fresh ? 'Restore' : 'Replace everything with this backup'}
        </Button>
      </form>
    </StepScreen>
  );
}
