// The store file is here but could not be opened: a lost keychain key comes back with the
// recovery code; anything else can be tried again or replaced by a backup.
import { useState, type FormEvent } from 'react';
import { Button, Field, Notice, StepScreen, TextField } from '../../ui';
import { useStore } from '../../app';
import { RestoreForm } from '../restore/RestoreForm';
import { carriedRestore } from '../restore/useRestore';
import styles from '../door.module.css';
import { errorText } from '../useNow';

export function ProblemScreen() {
  const store = useStore();
  const [view, setView] = useState<'problem' | 'restore'>(() => (carriedRestore('problem') ? 'restore' : 'problem'));
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const problem = store.problem;
  const keyProblem = problem?.kind === 'key-missing' || problem?.kind === 'wrong-key';

  if (view === 'restore') {
    return <RestoreForm origin="problem" fresh={false} onBack={() => setView('problem')} onDone={() => setView('problem')} />;
  }

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!code.trim() || busy) return;
    setBusy(true);
    setError('');
    try {
      await store.unlockWithRecoveryCode(code.trim());
    } catch (err) {
      const text = errorText(err);
      setError(/wrong recovery code/i.test(text) ? 'That recovery code is not right.' : text);
    } finally {
      setBusy(false);
    }
  };

  return (
    <StepScreen view="problem">
      <div className={styles.stack}>
        <h1 className={styles.title}>The store could not be opened</h1>
        <p className={styles.lead}>Nothing has been deleted.</p>
        {problem && (
          <Notice tone="danger" role="alert">
            {problem.message}
          </Notice>
        )}
        {keyProblem && (
          <form className={styles.stack} onSubmit={submit} noValidate>
            <Field label="Recovery code" id="problem-code" hint="The code you saved when you set up the store." error={error || undefined}>
              <TextField
                size="step"
                className={styles.mono}
                value={code}
                autoComplete="off"
                spellCheck={false}
                placeholder="XXXX-XXXX-XXXX-XXXX-…"
                onChange={(e) => setCode(e.target.value)}
              />
            </Field>
            <Button type="submit" size="l" full disabled={busy || !code.trim()}>
              {busy ? 'Checking…' : 'Open with the recovery code'}
            </Button>
          </form>
        )}
        <Button size="l" full variant={keyProblem ? 'secondary' : 'primary'} onClick={() => store.retryOpen()} disabled={busy}>
          Try again
        </Button>
        <div className={styles.footer}>
          <span>Have a backup?</span>
          <Button variant="link" onClick={() => setView('restore')}>
            Restore a backup
          </Button>
        </div>
      </div>
    </StepScreen>
  );
}
