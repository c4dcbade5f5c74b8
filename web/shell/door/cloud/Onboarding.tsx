// A new account's first steps: confirm the e-mail address, then make the store's business.
import { useEffect, useState, type FormEvent } from 'react';
import { authApi, businessApi, isRequestError, responseStatus } from '../../../data/cloud';
import { settingsStore } from '../../../data/settings';
import { validateStoreProfile } from '../../../data/store';
import { Button, Field, Notice, StepScreen, TextField } from '../../ui';
import { toast } from '../blocks';
import { useAuth } from '../../app/session';
import styles from '../door.module.css';
import { businessFailure, failureOf, failureText, minutesSeconds, tokenFromPasted } from './rules';
import { StoreProfileForm, type ProfileFields } from './StoreProfileForm';

const text = (e: unknown) => failureOf(e).text;

export function Onboarding() {
  const auth = useAuth();
  const active = !!auth.user && (auth.user as { is_active?: boolean }).is_active !== false;
  const [step, setStep] = useState<'verify' | 'business'>(active ? 'business' : 'verify');
  useEffect(() => {
    if (active) setStep('business');
  }, [active]);
  const email = (auth.user as { email?: string } | null)?.email ?? '';
  const signOut = (
    <Button variant="link" onClick={() => void auth.logout()}>
      Sign out
    </Button>
  );
  return (
    <StepScreen view={`onboarding-${step}`} stepLabel={`Step ${step === 'verify' ? 1 : 2} of 2`}>
      {step === 'verify' ? (
        <Verify email={email} onDone={() => setStep('business')} signOut={signOut} />
      ) : (
        <Business email={email} onUnconfirmed={() => setStep('verify')} signOut={signOut} />
      )}
    </StepScreen>
  );
}

function Verify({ email, onDone, signOut }: { email: string; onDone: () => void; signOut: React.ReactNode }) {
  const auth = useAuth();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [info, setInfo] = useState('');
  const [pasted, setPasted] = useState('');
  const [cooldown, setCooldown] = useState(0);

  useEffect(() => {
    if (cooldown <= 0) return;
    const id = setTimeout(() => setCooldown((c) => c - 1), 1000);
    return () => clearTimeout(id);
  }, [cooldown]);

  const check = async () => {
    setBusy(true);
    setError('');
    try {
      const me = (await authApi.meFresh()) as { is_active?: boolean } | null;
      if (!me || me.is_active === false) {
        setError('We have not seen your confirmation yet. Open the link in the email, then press Continue again.');
        return;
      }
      await auth.refreshUser();
      onDone();
    } catch (e) {
      setError(text(e) || 'Could not check your email confirmation.');
    } finally {
      setBusy(false);
    }
  };

  const confirm = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !pasted.trim()) return;
    const token = tokenFromPasted(pasted);
    if (!token) {
      setError('Paste the whole link from the email, or the code in it.');
      return;
    }
    setBusy(true);
    setError('');
    try {
      const tokens = (await authApi.confirmEmail(token)) as { access_token?: string; refresh_token?: string };
      if (tokens?.access_token && tokens.refresh_token) await settingsStore.setSession(tokens.access_token, tokens.refresh_token);
      await auth.refreshUser();
      toast.success('Email confirmed');
      onDone();
    } catch (err) {
      const status = responseStatus(err);
      if (status === 409) {
        setBusy(false);
        await check();
        return;
      }
      setError(status === 400 ? 'That link or code is not right. Copy it again from the email.' : text(err) || 'Could not confirm the email.');
    } finally {
      setBusy(false);
    }
  };

  const resend = async () => {
    setBusy(true);
    setError('');
    setInfo('');
    try {
      await authApi.resendConfirmation(email);
      setInfo('We sent the email again. Check your inbox and spam folder.');
      setCooldown(300);
    } catch (err) {
      const status = responseStatus(err);
      if (status === 409) {
        setBusy(false);
        await check();
        return;
      }
      if (status === 429) {
        const after = isRequestError(err) ? Number(err.response?.headers?.['retry-after']) : NaN;
        if (after > 0) setCooldown(Math.ceil(after));
        setError(text(err) || 'An email was sent a moment ago. Please wait before asking again.');
      } else {
        setError(failureText(err, 'Could not send the email.'));
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className={styles.stack}>
      <h1 className={styles.title}>Confirm your email</h1>
      <p className={styles.lead}>We sent a link to {email}. Open it, then come back here and press Continue.</p>
      {info && !error && <Notice tone="info">{info}</Notice>}
      {error && (
        <Notice tone="danger" role="alert">
          {error}
        </Notice>
      )}
      <Button size="l" full onClick={() => void check()} disabled={busy}>
        {busy ? 'Checking…' : 'I have confirmed, continue'}
      </Button>
      <form className={styles.row} onSubmit={confirm} noValidate>
        <Field label="Or paste the link or code from the email" className={styles.grow}>
          <TextField value={pasted} autoComplete="off" spellCheck={false} onChange={(e) => setPasted(e.target.value)} />
        </Field>
        <Button type="submit" variant="secondary" className={styles.alignEnd} disabled={busy || !pasted.trim()}>
          Confirm
        </Button>
      </form>
      <Button variant="link" onClick={() => void resend()} disabled={busy || cooldown > 0}>
        {cooldown > 0 ? `Send the email again in ${minutesSeconds(cooldown)}` : 'Send the email again'}
      </Button>
      <div className={styles.footer}>{signOut}</div>
    </div>
  );
}

function Business({ email, onUnconfirmed, signOut }: { email: string; onUnconfirmed: () => void; signOut: React.ReactNode }) {
  const auth = useAuth();
  const [fields, setFields] = useState<ProfileFields>({ name: '', email, address: '', phone: '' });
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const checked = validateStoreProfile(fields, { online: true });
    if (!checked.ok) {
      setErrors(checked.errors);
      return;
    }
    setErrors({});
    setError('');
    setBusy(true);
    try {
      await businessApi.create({
        name: checked.value.name,
        email: fields.email.trim(),
        phone_no: checked.value.phone,
        address: checked.value.address,
        country: 'NG',
      });
      await auth.completeBusinessSetup();
      auth.finishOnboarding();
    } catch (err) {
      const detail = isRequestError(err) ? (err.response?.data as { detail?: unknown } | undefined)?.detail : undefined;
      const message = businessFailure({ status: responseStatus(err), text: text(err), detail });
      setError(message);
      if (message.startsWith('Confirm your email')) onUnconfirmed();
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className={styles.stack} onSubmit={submit} noValidate>
      <h1 className={styles.title}>Your store</h1>
      <p className={styles.lead}>This appears on receipts and reports. You can change it later.</p>
      {error && (
        <Notice tone="danger" role="alert">
          {error}
        </Notice>
      )}
      <StoreProfileForm value={fields} onChange={setFields} errors={errors} online />
      <Button type="submit" size="l" full disabled={busy}>
        {busy ? 'Creating…' : 'Create my store'}
      </Button>
      <div className={styles.footer}>
        <span>Wrong account?</span>
        {signOut}
      </div>
    </form>
  );
}
