// The cloud account's password and two-step sign-in. Both lean on a code e-mailed to the account
// holder, so a password alone never changes either.
import { useEffect, useState } from 'react';
import { codeInput, cooldownOf, passwordChangeFailure, passwordChangeProblem, twoStepOffFailure } from '../../data/business';
import { authApi, cloudErrorText, twoFactorApi } from '../../data/cloud';
import { useOptionalAuth } from '../../shell/app/session';
import { Button, Dialog, Field, FieldError, PasswordField, SettingRow, Switch, TextField, showToast } from '../../shell/ui';
import styles from '../settings.module.css';
import { done, failed, sendAgainText, useCooldown } from './common';

function ChangeCloudPasswordDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [code, setCode] = useState('');
  const [sent, setSent] = useState(false);
  const [problem, setProblem] = useState('');
  const [sending, setSending] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [left, setLeft] = useCooldown();
  const filled = current !== '' && next !== '' && confirm !== '';

  const reset = () => {
    setCurrent('');
    setNext('');
    setConfirm('');
    setCode('');
    setSent(false);
    setProblem('');
    setLeft(0);
  };
  const close = () => {
    reset();
    onClose();
  };
  const checked = () => {
    const p = passwordChangeProblem(current, next, confirm);
    setProblem(p ?? '');
    return p === null;
  };
  const sendCode = async () => {
    if (!checked() || sending) return;
    setSending(true);
    try {
      const answer = await twoFactorApi.requestCode('password_change');
      setSent(true);
      setLeft(cooldownOf(answer));
    } catch (e) {
      failed(e, 'Could not send a code.');
    } finally {
      setSending(false);
    }
  };
  const update = async () => {
    if (!checked() || updating) return;
    setUpdating(true);
    try {
      await authApi.changePassword({ old_password: current, new_password: next, token: code.trim() });
      done('Password updated');
      close();
    } catch (e) {
      const f = passwordChangeFailure(e);
      if (f.clearCode) setCode('');
      showToast(f.message, 'error');
    } finally {
      setUpdating(false);
    }
  };

  return (
    <Dialog
      open={open}
      onClose={close}
      width={440}
      title="Change your password"
      footer={
        sent ? (
          <Button disabled={code.length < 4} busy={updating} onClick={() => void update()}>
            {updating ? 'Updating...' : 'Update password'}
          </Button>
        ) : (
          <Button disabled={!filled} busy={sending} onClick={() => void sendCode()}>
            {sending ? 'Sending...' : 'Email me a code'}
          </Button>
        )
      }
    >
      <div className={styles.stack}>
        <Field label="Current password">
          <PasswordField autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
        </Field>
        <Field label="New password">
          <PasswordField autoComplete="new-password" placeholder="At least 8 characters, letters and numbers" value={next} onChange={(e) => setNext(e.target.value)} />
        </Field>
        <Field label="Confirm new password">
          <PasswordField autoComplete="new-password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
        </Field>
        {sent && (
          <>
            <Field label="Code we emailed you">
              <TextField inputMode="numeric" autoComplete="one-time-code" autoFocus value={code} onChange={(e) => setCode(codeInput(e.target.value))} />
            </Field>
            <div>
              <Button variant="ghost" size="compact" disabled={left > 0 || sending} onClick={() => void sendCode()}>
                {sendAgainText(left)}
              </Button>
            </div>
          </>
        )}
        <FieldError>{problem}</FieldError>
      </div>
    </Dialog>
  );
}

type Challenge = { retry_after?: number } | null;

function TurnOffDialog({ open, onClose, onDone }: { open: boolean; onClose: () => void; onDone: () => Promise<void> }) {
  const [challenge, setChallenge] = useState<Challenge>(null);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [left, setLeft] = useCooldown();

  const finish = async () => {
    await onDone();
    done('Two-step sign-in is off');
    close();
  };
  // Another code is wanted (the first, or one after a wrong one), or two-step sign-in is off.
  const settle = async (r: Awaited<ReturnType<typeof twoFactorApi.disable>>) => {
    if (r.kind === 'challenge') {
      setChallenge(r.challenge ?? {});
      setLeft(cooldownOf(r.challenge));
      setCode('');
    } else {
      await finish();
    }
  };
  const ask = async () => {
    setBusy(true);
    try {
      await settle(await twoFactorApi.disable());
    } catch (e) {
      failed(e, 'Could not send a code.');
    } finally {
      setBusy(false);
    }
  };
  // The first code is asked for as the dialog opens.
  useEffect(() => {
    if (open) void ask();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  const close = () => {
    setChallenge(null);
    setCode('');
    setLeft(0);
    onClose();
  };
  const turnOff = async () => {
    setBusy(true);
    try {
      await settle(await twoFactorApi.disable(code.trim()));
    } catch (e) {
      setCode('');
      showToast(twoStepOffFailure(e), 'error');
    } finally {
      setBusy(false);
    }
  };
  const lead = challenge
    ? 'We emailed you a code to confirm it is you. Enter it below.'
    : busy
      ? 'Sending you a code...'
      : 'We need to email you a code to confirm.';
  return (
    <Dialog
      open={open}
      onClose={close}
      width={440}
      title="Turn off two-step sign-in"
      footer={
        <Button disabled={!challenge || code.length < 4} busy={busy && !!challenge && code.length >= 4} onClick={() => void turnOff()}>
          {busy && challenge ? 'Checking...' : 'Turn off'}
        </Button>
      }
    >
      <div className={styles.stack}>
        <p>{lead}</p>
        <Field label="Verification code">
          <TextField inputMode="numeric" autoComplete="one-time-code" value={code} onChange={(e) => setCode(codeInput(e.target.value))} />
        </Field>
        <div>
          <Button variant="ghost" size="compact" disabled={left > 0 || busy} onClick={() => void ask()}>
            {sendAgainText(left)}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}

export function CloudAccountRows() {
  const auth = useOptionalAuth();
  const user = auth?.user ?? null;
  const on = user?.has_mfa?.is_active === true;
  const [changing, setChanging] = useState(false);
  const [turningOn, setTurningOn] = useState(false);
  const [turningOff, setTurningOff] = useState(false);
  const [busy, setBusy] = useState(false);
  const refresh = async () => {
    await auth?.refreshUser();
  };

  const turnOn = async () => {
    setBusy(true);
    try {
      await twoFactorApi.enable();
      await refresh();
      done('Two-step sign-in is on');
      setTurningOn(false);
    } catch (e) {
      const text = cloudErrorText(e, '');
      if (text.toLowerCase().includes('already')) await refresh().catch(() => undefined);
      failed(e, 'Could not turn on two-step sign-in.');
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <SettingRow
        title="Password"
        hint={
          on
            ? 'Changing it asks for a code we email you, to confirm it is you.'
            : 'Changing your password needs two-step sign-in, so we can email you a code to confirm it is you. Turn on two-step sign-in first.'
        }
      >
        <Button variant="secondary" disabled={!on} onClick={() => setChanging(true)}>
          Change password
        </Button>
      </SettingRow>
      <SettingRow
        title="Two-step sign-in"
        hint={
          on
            ? 'Each time you sign in, Vorna emails you a code to enter after your password. You also need this to change your password.'
            : 'After your password, Vorna emails you a code to enter. It protects your store if someone learns your password.'
        }
      >
        <Switch
          label="Two-step sign-in"
          checked={on}
          disabled={busy || !user || turningOff || turningOn}
          onCheckedChange={(want) => (want ? setTurningOn(true) : setTurningOff(true))}
        />
      </SettingRow>
      <ChangeCloudPasswordDialog open={changing} onClose={() => setChanging(false)} />
      <Dialog
        open={turningOn}
        onClose={() => setTurningOn(false)}
        width={440}
        title="Turn on two-step sign-in?"
        footer={
          <>
            <Button variant="secondary" onClick={() => setTurningOn(false)}>
              Not now
            </Button>
            <Button busy={busy} onClick={() => void turnOn()}>
              {busy ? 'Turning on...' : 'Turn on'}
            </Button>
          </>
        }
      >
        <p>
          From the next sign-in, you will need a code sent to {user?.email ?? 'your email'}. Make sure you can open that inbox on the computer you sell from.
        </p>
      </Dialog>
      <TurnOffDialog open={turningOff} onClose={() => setTurningOff(false)} onDone={refresh} />
    </>
  );
}
