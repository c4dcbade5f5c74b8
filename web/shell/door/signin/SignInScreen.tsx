// Signing in to an offline store, and the ways back in when a password is forgotten.
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { countdown, forgotHint, lockWaitMs, passwordStrength, strengthLine } from '../../../data/accounts';
import { ROLE_LABELS, type Role } from '../../../data/roles';
import { takeSignInChoices, type LocalUser } from '../../../data/store';
import { Button, Field, Notice, PasswordField, SelectField, StepScreen, TextField } from '../../ui';
import { useStore } from '../../app';
import { RestoreForm } from '../restore/RestoreForm';
import { carriedRestore } from '../restore/useRestore';
import styles from '../door.module.css';
import { errorText, useNow } from '../useNow';

type View = 'signin' | 'forgot' | 'staff-forgot' | 'restore';

const ROLE_HINTS: Record<Role, string> = {
  owner: 'Forgot it? Your recovery code sets a new one.',
  manager: 'Forgot it? The owner can set a new one here, on this computer.',
  cashier: 'Forgot it? A manager or the owner can set a new one here, on this computer.',
};

const choiceLabel = (u: Pick<LocalUser, 'name' | 'role'>) => `${u.name} (${ROLE_LABELS[u.role]})`;

export function SignInScreen() {
  const store = useStore();
  const [view, setView] = useState<View>(() => (carriedRestore('signin') ? 'restore' : 'signin'));
  // The list read when the store opened is shown at once; any later showing asks the store.
  const [opened] = useState(() => takeSignInChoices(store.store));
  const [users, setUsers] = useState<LocalUser[]>(opened ?? []);
  const [chosen, setChosen] = useState<string>(opened?.[0]?.id ?? '');
  const fresh = useRef(opened !== null);

  const reload = useCallback(async () => {
    const list = (await store.accounts?.listSignInChoices()) ?? [];
    setUsers(list);
    return list;
  }, [store.accounts]);

  useEffect(() => {
    if (fresh.current) {
      fresh.current = false;
      return;
    }
    reload().then((list) => setChosen((c) => (c && list.some((u) => u.id === c) ? c : (list[0]?.id ?? ''))));
  }, [reload]);

  const user = users.find((u) => u.id === chosen) ?? null;
  const back = () => setView('signin');

  if (view === 'restore') return <RestoreForm origin="signin" fresh={false} onBack={back} onDone={back} />;
  if (view === 'forgot') {
    // The reset cleared the owner's wait in the store; the list read before it still holds it.
    const signInNow = async () => {
      const list = await reload();
      const owner = list.find((u) => u.role === 'owner');
      if (owner) setChosen(owner.id);
      back();
    };
    return <OwnerForgot owner={users.find((u) => u.role === 'owner') ?? null} onBack={back} onDone={signInNow} onRestore={() => setView('restore')} />;
  }
  if (view === 'staff-forgot' && user) {
    return (
      <StaffForgot
        target={user}
        users={users}
        onBack={back}
        onDone={async () => {
          await reload();
          setChosen(user.id);
          back();
        }}
      />
    );
  }
  return (
    <SignInView
      users={users}
      user={user}
      onChoose={setChosen}
      reload={reload}
      onForgot={() => setView(!user || user.role === 'owner' ? 'forgot' : 'staff-forgot')}
      onRestore={() => setView('restore')}
    />
  );
}

function SignInView({
  users,
  user,
  onChoose,
  reload,
  onForgot,
  onRestore,
}: {
  users: LocalUser[];
  user: LocalUser | null;
  onChoose: (id: string) => void;
  reload: () => Promise<LocalUser[]>;
  onForgot: () => void;
  onRestore: () => void;
}) {
  const store = useStore();
  const [password, setPassword] = useState('');
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState('');
  const [until, setUntil] = useState<number>(0);
  const pwRef = useRef<HTMLInputElement>(null);

  // A stored lock outlives the program: it is read back from the account on every choice.
  useEffect(() => {
    setError('');
    const wait = lockWaitMs(user?.lockedUntil ?? null, Date.now());
    setUntil(wait > 0 ? Date.now() + wait : 0);
  }, [user?.id, user?.lockedUntil]);

  const now = useNow(until > 0);
  const left = Math.max(0, until - now);
  const locked = left > 0;

  // The password takes the focus when the screen opens and when the list arrives; a user picked with
  // the keyboard keeps the focus on the list, so that Tab goes on to the password and not past it.
  useEffect(() => {
    const active = document.activeElement;
    if (active && active !== document.body) return;
    pwRef.current?.focus();
  }, [user?.id]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!user || !password || checking || locked) return;
    setChecking(true);
    setError('');
    const result = await store.signIn(user.id, password);
    setChecking(false);
    if (result.ok) return;
    setPassword('');
    setError(result.message);
    if (result.reason === 'locked') setUntil(Date.now() + result.waitMs);
    await reload();
    pwRef.current?.focus();
  };

  const title = store.install?.store?.name || 'vorna';
  return (
    <StepScreen view="signin">
      <form className={styles.stack} onSubmit={submit} noValidate>
        <h1 className={styles.title}>{title}</h1>
        <p className={styles.lead}>Sign in to start selling.</p>
        <Field label="User">
          <SelectField
            size="step"
            value={user?.id ?? ''}
            onChange={(e) => onChoose(e.target.value)}
            options={users.map((u) => ({ value: u.id, label: choiceLabel(u) }))}
          />
        </Field>
        <Field label="Password" hint={user ? ROLE_HINTS[user.role] : undefined}>
          <PasswordField
            ref={pwRef}
            size="step"
            value={password}
            autoComplete="current-password"
            onChange={(e) => setPassword(e.target.value)}
          />
        </Field>
        {locked ? (
          <Notice tone="warning" role="alert">
            <strong>Too many wrong passwords, so there is a short wait.</strong> {forgotHint(user?.role === 'owner')}
          </Notice>
        ) : (
          error && (
            <Notice tone="danger" role="alert">
              {error}
            </Notice>
          )
        )}
        <Button type="submit" size="l" full disabled={checking || locked || !password || !user}>
          {checking ? 'Checking…' : locked ? `Try again in ${countdown(left)}` : 'Sign in'}
        </Button>
        <div className={styles.footer}>
          <Button variant="link" onClick={onForgot}>
            {!user || user.role === 'owner' ? 'Forgot the owner password?' : 'Forgot your password?'}
          </Button>
          <span aria-hidden="true">·</span>
          <Button variant="link" onClick={onRestore}>
            Restore a backup
          </Button>
        </div>
        {users.length === 0 && <p className={styles.note}>Loading the accounts…</p>}
      </form>
    </StepScreen>
  );
}

function OwnerForgot({
  owner,
  onBack,
  onDone,
  onRestore,
}: {
  owner: Pick<LocalUser, 'username' | 'name'> | null;
  onBack: () => void;
  onDone: () => Promise<void>;
  onRestore: () => void;
}) {
  const store = useStore();
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [done, setDone] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!code || !password || busy) return;
    if (password !== repeat) {
      setError('The two passwords do not match.');
      return;
    }
    setBusy(true);
    setError('');
    try {
      await store.resetOwnerWithRecoveryCode(code.trim(), password);
      setDone(true);
    } catch (err) {
      const text = errorText(err);
      setError(/wrong recovery code/i.test(text) ? 'That recovery code is not right. Check it and try again.' : text);
    } finally {
      setBusy(false);
    }
  };

  if (done) {
    return (
      <StepScreen view="forgot-done" onBack={() => void onDone()}>
        <div className={styles.stack}>
          <h1 className={styles.title}>Owner password changed</h1>
          <p className={styles.lead}>Sign in with the new password.</p>
          <Button size="l" full onClick={() => void onDone()}>
            Sign in now
          </Button>
        </div>
      </StepScreen>
    );
  }
  const strength = strengthLine(passwordStrength(password, { username: owner?.username, name: owner?.name }));
  return (
    <StepScreen view="forgot" onBack={busy ? undefined : onBack}>
      <form className={styles.stack} onSubmit={submit} noValidate>
        <h1 className={styles.title}>Forgot the owner password</h1>
        <p className={styles.lead}>Type the recovery code you saved when you set up the store. It proves you are the owner.</p>
        <Field label="Recovery code">
          <TextField
            size="step"
            className={styles.mono}
            value={code}
            autoFocus
            autoComplete="off"
            spellCheck={false}
            placeholder="XXXX-XXXX-XXXX-XXXX-…"
            onChange={(e) => setCode(e.target.value)}
          />
        </Field>
        <Field label="New password" hint={password ? strength : undefined}>
          <PasswordField size="step" value={password} autoComplete="new-password" onChange={(e) => setPassword(e.target.value)} />
        </Field>
        <Field label="Repeat the new password">
          <PasswordField size="step" value={repeat} autoComplete="new-password" onChange={(e) => setRepeat(e.target.value)} />
        </Field>
        {error && (
          <Notice tone="danger" role="alert">
            {error}
          </Notice>
        )}
        <Button type="submit" size="l" full disabled={busy || !code || !password}>
          {busy ? 'Checking…' : 'Set new password'}
        </Button>
        <div className={styles.footer}>
          <span>Lost the code too?</span>
          <Button variant="link" onClick={onRestore}>
            Restore a backup
          </Button>
        </div>
      </form>
    </StepScreen>
  );
}

function StaffForgot({
  target,
  users,
  onBack,
  onDone,
}: {
  target: LocalUser;
  users: LocalUser[];
  onBack: () => void;
  onDone: () => Promise<void>;
}) {
  const store = useStore();
  const approvers = users.filter(
    (u) => u.id !== target.id && (u.role === 'owner' || (u.role === 'manager' && target.role === 'cashier')),
  );
  const [approver, setApprover] = useState(approvers[0]?.id ?? '');
  const [theirs, setTheirs] = useState('');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [done, setDone] = useState(false);
  const cashier = target.role === 'cashier';

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !approver || !theirs || !password || !repeat) return;
    if (password !== repeat) {
      setError('The two passwords do not match.');
      return;
    }
    setBusy(true);
    setError('');
    try {
      if (!store.accounts) throw new Error('The store is not open.');
      await store.accounts.resetByApprover(approver, theirs, target.id, password);
      setDone(true);
    } catch (err) {
      setError(errorText(err));
      setTheirs('');
    } finally {
      setBusy(false);
    }
  };

  if (done) {
    return (
      <StepScreen view="staff-done" onBack={() => void onDone()}>
        <div className={styles.stack}>
          <h1 className={styles.title}>New password set</h1>
          <p className={styles.lead}>{target.name} can sign in with the new password now.</p>
          <Button size="l" full onClick={() => void onDone()}>
            Back to sign in
          </Button>
        </div>
      </StepScreen>
    );
  }
  return (
    <StepScreen view="staff-forgot" onBack={busy ? undefined : onBack}>
      <form className={styles.stack} onSubmit={submit} noValidate>
        <h1 className={styles.title}>Set a new password for {target.name}</h1>
        <p className={styles.lead}>
          {cashier
            ? 'A manager or the owner confirms with their own password, then types a new one for you.'
            : 'The owner confirms with their own password, then types a new one for you.'}
        </p>
        {approvers.length === 0 ? (
          <Notice tone="info">
            Nobody on this computer can set it: {cashier ? 'add a manager, or ask the owner' : 'ask the owner'}.
          </Notice>
        ) : (
          <>
            <Field label="Approved by">
              <SelectField
                size="step"
                value={approver}
                onChange={(e) => setApprover(e.target.value)}
                options={approvers.map((u) => ({ value: u.id, label: choiceLabel(u) }))}
              />
            </Field>
            <Field label="Their password">
              <PasswordField size="step" value={theirs} autoFocus autoComplete="off" onChange={(e) => setTheirs(e.target.value)} />
            </Field>
            <Field label={`New password for ${target.name}`}>
              <PasswordField size="step" value={password} autoComplete="new-password" onChange={(e) => setPassword(e.target.value)} />
            </Field>
            <Field label="Repeat it">
              <PasswordField size="step" value={repeat} autoComplete="new-password" onChange={(e) => setRepeat(e.target.value)} />
            </Field>
            {error && (
              <Notice tone="danger" role="alert">
                {error}
              </Notice>
            )}
            <Button type="submit" size="l" full disabled={busy || !theirs || !password || !repeat}>
              {busy ? 'Saving…' : 'Set the new password'}
            </Button>
          </>
        )}
      </form>
    </StepScreen>
  );
}
