// Covers the whole window after idleness; the sale in progress stays underneath.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { countdown, forgotHint } from '../../../data/accounts';
import { Button, Field, Notice, PasswordField } from '../../ui';
import { LockOverlay } from '../blocks';
import { useStore } from '../../app';
import styles from '../door.module.css';
import { useNow } from '../useNow';

export function OfflineLock() {
  const store = useStore();
  const user = store.user;
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [until, setUntil] = useState(0);
  const [checking, setChecking] = useState(false);
  const pwRef = useRef<HTMLInputElement>(null);
  const now = useNow(until > 0);
  const left = Math.max(0, until - now);
  const waiting = left > 0;

  // The password field keeps the focus whatever is clicked inside the lock.
  useEffect(() => {
    const keep = () => {
      const active = document.activeElement;
      if (active instanceof HTMLButtonElement || active instanceof HTMLSelectElement) return;
      if (pwRef.current && active !== pwRef.current) pwRef.current.focus();
    };
    keep();
    const id = setInterval(keep, 250);
    return () => clearInterval(id);
  }, []);

  if (!user) return null;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!password || waiting || checking) return;
    setChecking(true);
    const result = await store.unlock(password);
    setChecking(false);
    setPassword('');
    if (result.ok) {
      setError('');
      return;
    }
    setError(result.message);
    if (result.reason === 'locked') setUntil(Date.now() + result.waitMs);
    pwRef.current?.focus();
  };

  return (
    <LockOverlay label="Vorna is locked">
      <form className={styles.stack} onSubmit={submit} noValidate>
        <h1 className={styles.title}>vorna is locked</h1>
        <p className={styles.lead}>{user.name}, type your password to carry on. Your sale in progress is kept.</p>
        <Field label="Password" id="lock-pw">
          <PasswordField ref={pwRef} size="step" value={password} autoComplete="current-password" onChange={(e) => setPassword(e.target.value)} />
        </Field>
        {waiting ? (
          <Notice tone="warning" role="alert">
            <strong>Too many wrong passwords, so there is a short wait.</strong> {forgotHint(user.role === 'owner')}
          </Notice>
        ) : (
          error && (
            <Notice tone="danger" role="alert">
              {error}
            </Notice>
          )
        )}
        <Button type="submit" size="l" full disabled={!password || waiting || checking}>
          {waiting ? `Try again in ${countdown(left)}` : 'Unlock'}
        </Button>
        <div className={styles.footer}>
          <span>Not {user.name}? Their sale stays saved for when they come back.</span>
          <Button variant="link" onClick={() => store.signOut()}>
            Switch user
          </Button>
        </div>
      </form>
    </LockOverlay>
  );
}
