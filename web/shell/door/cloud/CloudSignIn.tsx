// Signing in to a Vorna account (with the e-mailed code when the account asks for one), making a
// new account, and asking for a password-reset link.
import { useEffect, useState, type FormEvent } from 'react';
import { authApi } from '../../../data/cloud';
import { Button, Field, Notice, PasswordField, StepScreen, TextField } from '../../ui';
import { toast } from '../blocks';
import { useStore } from '../../app';
import { useAuth } from '../../app/session';
import { useSync } from '../../app/linked';
import styles from '../door.module.css';
import { failureOf, failureText, newPasswordProblem, signInFailure, signUpFailure } from './rules';

type View = 'signin' | 'register' | 'forgot';

interface Challenge {
  sent?: boolean;
  message?: string;
  retry_after?: number;
}

export function CloudSignIn() {
  const store = useStore();
  const auth = useAuth();
  const sync = useSync();
  const [view, setView] = useState<View>('signin');
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [info, setInfo] = useState('');
  const [busy, setBusy] = useState(false);
  const [challenge, setChallenge] = useState<Challenge | null>(null);
  const [code, setCode] = useState('');
  const [cooldown, setCooldown] = useState(0);

  useEffect(() => {
    if (cooldown <= 0) return;
    const id = setTimeout(() => setCooldown((c) => c - 1), 1000);
    return () => clearTimeout(id);
  }, [cooldown]);

  const switchView = (next: View) => {
    setView(next);
    setError('');
    setInfo('');
    setChallenge(null);
    setCode('');
  };

  const signIn = async (withCode: string | null) => {
    const outcome = await auth.login(email.trim(), password, withCode);
    if (outcome.twoFactor) {
      const c = (outcome.twoFactor ?? {}) as Challenge;
      setChallenge(c);
      setCooldown(Math.ceil(Number(c.retry_after) || 0));
      setInfo(c.sent ? 'We emailed you a code. It is good for 5 minutes.' : (c.message ?? ''));
      return;
    }
    toast.success('Login successful');
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setError('');
    if (view === 'register') {
      const problem = newPasswordProblem(password);
      if (problem) {
        setError(problem);
        return;
      }
      setBusy(true);
      try {
        await authApi.signUp({ name: name.trim(), email: email.trim(), password });
      } catch (err) {
        setError(signUpFailure(failureOf(err)));
        setBusy(false);
        return;
      }
      try {
        await signIn(null);
      } catch {
        switchView('signin');
        setInfo('Your account is ready. Sign in to continue.');
      } finally {
        setBusy(false);
      }
      return;
    }
    setBusy(true);
    try {
      await signIn(challenge ? code.trim() : null);
    } catch (err) {
      setError(signInFailure(failureOf(err), !!challenge));
      if (challenge) setCode('');
    } finally {
      setBusy(false);
    }
  };

  const sendNewCode = async () => {
    setBusy(true);
    setError('');
    setCode('');
    try {
      await signIn(null);
    } catch (err) {
      setError(failureText(err, 'Could not send a new code.'));
    } finally {
      setBusy(false);
    }
  };

  if (view === 'forgot') {
    return (
      <ForgotPassword
        email={email}
        online={sync.online}
        onBack={(typed) => {
          setEmail(typed.trim());
          setPassword('');
          switchView('signin');
        }}
      />
    );
  }

  const registering = view === 'register';
  const heading = challenge ? 'Enter your code' : registering ? 'Create your account' : 'Welcome back';
  const line = challenge
    ? 'This account uses two-step sign-in. Check your email for the code.'
    : registering
      ? 'Set up Vorna for your store. It takes a few minutes.'
      : 'Sign in to open your store and start selling.';
  const canSubmit =
    !busy && (challenge ? code.trim().length >= 4 : registering ? !!name.trim() && !!email && !!password : !!email && !!password);

  return (
    <StepScreen view={`cloud-${view}`} onBack={store.cloudChosen && store.mode !== 'linked' ? () => store.backToStart() : undefined}>
      <form className={styles.stack} onSubmit={submit} noValidate>
        <h1 className={styles.title}>{heading}</h1>
        <p className={styles.lead}>{line}</p>
        {auth.needsOnlineSignIn ? (
          <Notice tone="warning">This computer is signed in but has no saved copy of your store yet. Connect to the internet and sign in once.</Notice>
        ) : (
          !sync.online && (
            <Notice tone="warning">
              You are offline. {registering ? 'Creating an account' : 'Signing in'} needs an internet connection.
            </Notice>
          )
        )}
        {info && !error && <Notice tone="info">{info}</Notice>}
        {error && (
          <Notice tone="danger" role="alert">
            {error}
          </Notice>
        )}
        {challenge ? (
          <>
            <Field label="Verification code">
              <TextField
                size="step"
                value={code}
                autoFocus
                inputMode="numeric"
                autoComplete="one-time-code"
                placeholder="6-digit code"
                onChange={(e) => setCode(e.target.value.replace(/\s/g, ''))}
              />
            </Field>
            <div className={styles.row}>
              <Button variant="secondary" onClick={() => void sendNewCode()} disabled={busy || cooldown > 0}>
                {cooldown > 0 ? `Send a new code in ${cooldown}s` : 'Send a new code'}
              </Button>
              <Button
                variant="link"
                onClick={() => {
                  setChallenge(null);
                  setCode('');
                  setError('');
                  setInfo('');
                  setPassword('');
                }}
              >
                Use a different account
              </Button>
            </div>
          </>
        ) : (
          <>
            {registering && (
              <Field label="Your name">
                <TextField size="step" value={name} autoFocus placeholder="Amaka Okafor" autoComplete="name" onChange={(e) => setName(e.target.value)} />
              </Field>
            )}
            <Field label="Email">
              <TextField
                size="step"
                type="email"
                value={email}
                autoFocus={!registering}
                placeholder="you@yourshop.ng"
                autoComplete="email"
                onChange={(e) => setEmail(e.target.value)}
              />
            </Field>
            <Field label="Password">
              <PasswordField
                size="step"
                value={password}
                placeholder={registering ? 'At least 8 characters, letters and numbers' : 'Enter your password'}
                autoComplete={registering ? 'new-password' : 'current-password'}
                onChange={(e) => setPassword(e.target.value)}
              />
            </Field>
            {!registering && (
              <div className={styles.end}>
                <Button variant="link" onClick={() => switchView('forgot')}>
                  Forgot password?
                </Button>
              </div>
            )}
          </>
        )}
        <Button type="submit" size="l" full disabled={!canSubmit}>
          {challenge
            ? busy
              ? 'Checking...'
              : 'Verify and sign in'
            : registering
              ? busy
                ? 'Creating account...'
                : 'Create account'
              : busy
                ? 'Signing in...'
                : 'Sign in'}
        </Button>
        {!challenge && (
          <div className={styles.footer}>
            <span>{registering ? 'Already have an account?' : 'New to Vorna?'}</span>
            <Button variant="link" onClick={() => switchView(registering ? 'signin' : 'register')}>
              {registering ? 'Sign in' : 'Create an account'}
            </Button>
          </div>
        )}
      </form>
    </StepScreen>
  );
}

function ForgotPassword({ email: initial, online, onBack }: { email: string; online: boolean; onBack: (email: string) => void }) {
  const [email, setEmail] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [sent, setSent] = useState(false);
  const [info, setInfo] = useState('');

  const send = async (again: boolean) => {
    setBusy(true);
    setError('');
    try {
      await authApi.requestPasswordReset(email.trim());
      setSent(true);
      if (again) setInfo('We sent the link again.');
    } catch (e) {
      setError(failureText(e, 'Could not send the link. Check your connection and try again.'));
    } finally {
      setBusy(false);
    }
  };

  if (sent) {
    return (
      <StepScreen view="cloud-forgot-sent" onBack={() => setSent(false)}>
        <div className={styles.stack}>
          <h1 className={styles.title}>Check your email</h1>
          <p className={styles.lead}>
            We sent an email to {email.trim()}. Open the link in it to set a new password, then sign in here with the new one.
          </p>
          {info && !error && <Notice tone="info">{info}</Notice>}
          {error && (
            <Notice tone="danger" role="alert">
              {error}
            </Notice>
          )}
          <Button size="l" full onClick={() => onBack(email)}>
            Back to sign in
          </Button>
          <Button variant="secondary" full onClick={() => void send(true)} disabled={busy}>
            {busy ? 'Sending...' : 'Send the link again'}
          </Button>
        </div>
      </StepScreen>
    );
  }
  return (
    <StepScreen view="cloud-forgot" onBack={() => onBack(email)}>
      <form
        className={styles.stack}
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          if (email.trim() && !busy) void send(false);
        }}
      >
        <h1 className={styles.title}>Forgot your password?</h1>
        <p className={styles.lead}>Type the email you sign in with. We email you a link to set a new password.</p>
        {!online && <Notice tone="warning">You are offline. Setting a new password needs an internet connection.</Notice>}
        {error && (
          <Notice tone="danger" role="alert">
            {error}
          </Notice>
        )}
        <Field label="Email">
          <TextField size="step" type="email" value={email} autoFocus autoComplete="email" onChange={(e) => setEmail(e.target.value)} />
        </Field>
        <Button type="submit" size="l" full disabled={busy || !email.trim()}>
          {busy ? 'Sending...' : 'Email me a link'}
        </Button>
      </form>
    </StepScreen>
  );
}
