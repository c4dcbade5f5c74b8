// The full-window lock of a linked computer: who is selling, their PIN, the wait after too many
// wrong tries, and the two ways back in when the PIN is forgotten.
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { ownResetLimiter, pinProblem, sharedAttemptLimiter } from '../../../data/accounts';
import { createNativeBridge, errorText } from '../../../data/native';
import { settingsStore } from '../../../data/settings';
import {
  Button,
  Field,
  Notice,
  PasswordField,
  SelectField,
  StepFooter,
  StepForm,
  StepLead,
  StepNote,
  StepScreen,
  StepStack,
  StepTitle,
  useToast,
  WindowCover,
} from '../../ui';
import { useSync } from '../linked/SyncProvider';
import { useOperator } from '../operator/OperatorProvider';
import { useAuth } from '../session/AuthProvider';
import type { AppLockValue } from './AppLockProvider';
import styles from './lock.module.css';
import { PinField } from './PinField';
import {
  changesNotSynced,
  COULD_NOT_CHECK,
  digitsOnly,
  holderLabel,
  PINS_DIFFER,
  staffLabel,
  waitSeconds,
  WRONG_PIN,
} from './texts';

type View = 'lock' | 'reset' | 'reset-own';

// Both ways of resetting a PIN end the same: the new PIN twice, any mismatch said under the second.
function NewPinFields(props: { pin: string; repeat: string; onPin: (pin: string) => void; onRepeat: (pin: string) => void; error: string | null }) {
  return (
    <>
      <Field label="New PIN (4 to 8 digits)">
        <PinField fresh value={props.pin} onChange={props.onPin} />
      </Field>
      <Field label="Repeat it" error={props.error}>
        <PinField fresh value={props.repeat} onChange={props.onRepeat} />
      </Field>
    </>
  );
}

export const TICK_MS = 500;

// Redraws every half second while a wait runs, so the seconds count down.
function useWait(limiter: { waitMs(): number }): number {
  const [, setTick] = useState(0);
  const wait = limiter.waitMs();
  useEffect(() => {
    if (wait <= 0) return;
    const t = window.setInterval(() => setTick((n) => n + 1), TICK_MS);
    return () => window.clearInterval(t);
  }, [wait > 0]); // eslint-disable-line react-hooks/exhaustive-deps
  return wait;
}

export function LockScreen({ lock }: { lock: AppLockValue }) {
  const [view, setView] = useState<View>('lock');
  return (
    <WindowCover className={styles.layer} label={view === 'lock' ? 'Vorna is locked' : 'Reset a PIN'}>
      {view === 'lock' && <LockView lock={lock} onForgot={() => setView('reset')} />}
      {view === 'reset' && <ResetView onBack={() => setView('lock')} onOwn={() => setView('reset-own')} onDone={() => setView('lock')} />}
      {view === 'reset-own' && <OwnResetView lock={lock} onBack={() => setView('reset')} onDone={() => setView('lock')} />}
    </WindowCover>
  );
}

function useOwnResetPossible(): boolean {
  const auth = useAuth();
  const sync = useSync();
  const s = settingsStore.get();
  return (
    !sync.online &&
    sync.supported &&
    typeof s.unlockPasswordHash === 'string' &&
    !!s.unlockPasswordHash &&
    !!auth.user &&
    s.unlockPasswordUserId === auth.user.id
  );
}

function LockView({ lock, onForgot }: { lock: AppLockValue; onForgot: () => void }) {
  const auth = useAuth();
  const sync = useSync();
  const op = useOperator();
  const ownReset = useOwnResetPossible();
  const limiter = sharedAttemptLimiter;
  const wait = useWait(limiter);
  const [chosen, setChosen] = useState('');
  const [pin, setPin] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [askSignOut, setAskSignOut] = useState(false);
  const pinRef = useRef<HTMLInputElement | null>(null);
  const staff = useMemo(() => op.locals.filter((l) => l.active), [op.locals]);
  const holder = op.holder;
  const staffChosen = chosen !== '' && chosen !== holder?.id;

  useEffect(() => {
    pinRef.current?.focus();
  }, []);

  // The PIN field takes the focus back whenever it leaves the lock altogether.
  const keepFocus = (e: React.FocusEvent<HTMLInputElement>) => {
    const next = e.relatedTarget as Node | null;
    if (next && e.currentTarget.closest('[role="dialog"]')?.contains(next)) return;
    window.setTimeout(() => {
      if (!document.activeElement || document.activeElement === document.body) pinRef.current?.focus();
    }, 0);
  };

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (limiter.waitMs() > 0 || checking || pin.length < 4) return;
    setChecking(true);
    setError(null);
    try {
      if (staffChosen) {
        const r = await op.switchTo(chosen, pin);
        if (r.ok) {
          limiter.recordSuccess();
          lock.unlockNow();
          return;
        }
        setError(limiter.waitMs() > 0 ? null : r.message);
        setPin('');
        return;
      }
      if (holder && chosen === holder.id) {
        // The holder takes the till back before the screen opens, so the last operator's
        // layout never shows in between.
        const r = await op.switchTo(holder.id, pin);
        if (r.ok) {
          lock.unlockNow();
          return;
        }
        setError(limiter.waitMs() > 0 ? null : r.message);
        setPin('');
        return;
      }
      const match = await lock.checkPin(pin);
      if (match) {
        limiter.recordSuccess();
        return;
      }
      limiter.recordFailure();
      setError(limiter.waitMs() > 0 ? null : WRONG_PIN);
      setPin('');
    } catch (err) {
      setError(errorText(err) || COULD_NOT_CHECK);
      setPin('');
    } finally {
      setChecking(false);
    }
  };

  const business = auth.business?.name || 'Your store';
  const lead = auth.user?.name ? `${business} · ${auth.user.name}` : business;
  const pending = sync.status.pending;

  return (
    <StepScreen view="lock">
      <StepStack>
        <StepTitle>vorna is locked</StepTitle>
        <StepLead>{lead}</StepLead>
        <StepForm onSubmit={submit}>
          {staff.length > 0 && (
            <Field label="Who is selling?">
              <SelectField
                value={chosen}
                placeholder="—"
                onChange={(e) => {
                  setChosen(e.target.value);
                  setPin('');
                  setError(null);
                }}
                options={[
                  ...(holder ? [{ value: holder.id, label: holderLabel(holder.name) }] : []),
                  ...staff.map((s) => ({ value: s.id, label: staffLabel(s) })),
                ]}
              />
            </Field>
          )}
          <Field label="Your PIN">
            <PasswordField
              ref={pinRef}
              size="step"
              inputMode="numeric"
              autoComplete="off"
              maxLength={8}
              value={pin}
              onChange={(e) => setPin(staffChosen ? e.target.value.slice(0, 8) : digitsOnly(e.target.value))}
              onBlur={keepFocus}
            />
          </Field>
          {wait > 0 ? (
            <Notice tone="warning" role="alert">
              <strong>Too many wrong tries.</strong> Wait {waitSeconds(wait)} s, or ask a manager to reset the PIN
              {sync.online ? ', or sign in again' : ''}.
            </Notice>
          ) : error ? (
            <Notice tone="error" role="alert">
              {error}
            </Notice>
          ) : null}
          <Button type="submit" size="l" full busy={checking} disabled={checking || wait > 0 || pin.length < 4}>
            {checking ? 'Checking…' : 'Unlock'}
          </Button>
        </StepForm>
        {askSignOut ? (
          <Notice tone="warning">
            <p>
              {pending > 0 && `${changesNotSynced(pending)} They stay safe on this computer and sync after you sign in again. `}
              Sign out and sign in again with your password?
            </p>
            <div className={styles.row}>
              <Button variant="secondary" size="s" onClick={() => setAskSignOut(false)}>
                Cancel
              </Button>
              <Button tone="destructive" size="s" onClick={() => void auth.logout({ forgotPin: true })}>
                Sign out
              </Button>
            </div>
          </Notice>
        ) : (
          <StepFooter
            start={
              <Button variant="link" onClick={onForgot}>
                Forgot the PIN?
              </Button>
            }
            end={
              <Button variant="link" disabled={!sync.online} onClick={() => setAskSignOut(true)}>
                Sign in again
              </Button>
            }
          />
        )}
        <StepNote>
          {sync.online
            ? 'A manager or owner can set a new PIN, even without the internet. Or sign in again with your password to set a new one.'
            : ownReset
              ? 'A manager or owner can set a new PIN. Your own PIN? Your Vorna password sets a new one, even without the internet.'
              : 'A manager or owner can set a new PIN, even without the internet. Signing in again needs a connection.'}
        </StepNote>
      </StepStack>
    </StepScreen>
  );
}

function ResetView({ onBack, onOwn, onDone }: { onBack: () => void; onOwn: () => void; onDone: () => void }) {
  const op = useOperator();
  const toast = useToast();
  const ownReset = useOwnResetPossible();
  const staff = useMemo(() => op.locals.filter((l) => l.active), [op.locals]);
  const [target, setTarget] = useState(staff[0]?.id ?? '');
  const [approver, setApprover] = useState('');
  const [approverPin, setApproverPin] = useState('');
  const [newPin, setNewPin] = useState('');
  const [repeat, setRepeat] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const person = staff.find((s) => s.id === target) ?? null;

  // A cashier's PIN may be reset by a manager or an owner; anyone else's by an owner only.
  const approvers = useMemo(() => {
    const list: Array<{ value: string; label: string }> = [];
    if (op.holder && op.holder.id !== target) list.push({ value: op.holder.id, label: holderLabel(op.holder.name) });
    for (const s of staff) {
      if (s.id === target || s.role === 'cashier') continue;
      if (person && person.role !== 'cashier' && s.role !== 'owner') continue;
      list.push({ value: s.id, label: staffLabel(s) });
    }
    return list;
  }, [op.holder, staff, target, person]);
  const approverId = approvers.some((a) => a.value === approver) ? approver : approvers[0]?.value ?? '';

  useEffect(() => {
    if (!target && staff[0]) setTarget(staff[0].id);
  }, [staff, target]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (saving || !person || !approverId) return;
    const problem = pinProblem(newPin);
    if (problem) return setError(problem);
    if (newPin !== repeat) return setError(PINS_DIFFER);
    setSaving(true);
    setError(null);
    try {
      const r = await op.resetStaffPin(approverId, approverPin, person.id, newPin);
      if (!r.ok) {
        setError(r.message);
        setApproverPin('');
        return;
      }
      toast.success(`${person.name} can now unlock with the new PIN`);
      sharedAttemptLimiter.recordSuccess();
      onDone();
    } finally {
      setSaving(false);
    }
  };

  return (
    <StepScreen view="reset" onBack={onBack}>
      <StepStack>
        <StepTitle>Reset a PIN</StepTitle>
        <StepLead>A manager or owner confirms with their own PIN, then sets a new one. This works without the internet.</StepLead>
        {ownReset && (
          <Button variant="secondary" full onClick={onOwn}>
            It's my PIN: use my Vorna password
          </Button>
        )}
        {staff.length === 0 ? (
          <Notice tone="info">
            No team members have been added on this computer yet.{' '}
            {ownReset ? 'Use your Vorna password above, or sign in again' : 'Sign in again with your password'} to set a new PIN.
          </Notice>
        ) : (
          <StepForm onSubmit={submit}>
            <Field label="Whose PIN is being reset?">
              <SelectField value={target} onChange={(e) => setTarget(e.target.value)} options={staff.map((s) => ({ value: s.id, label: staffLabel(s) }))} />
            </Field>
            <Field label="Approved by">
              <SelectField value={approverId} onChange={(e) => setApprover(e.target.value)} options={approvers} />
            </Field>
            <Field label="Their PIN">
              <PinField value={approverPin} onChange={setApproverPin} />
            </Field>
            <NewPinFields pin={newPin} repeat={repeat} onPin={setNewPin} onRepeat={setRepeat} error={error} />
            <Button type="submit" size="l" full busy={saving} disabled={saving || !approverId || approverPin.length < 4 || newPin.length < 4}>
              {saving ? 'Saving…' : 'Set the new PIN'}
            </Button>
          </StepForm>
        )}
      </StepStack>
    </StepScreen>
  );
}

function OwnResetView({ lock, onBack, onDone }: { lock: AppLockValue; onBack: () => void; onDone: () => void }) {
  const toast = useToast();
  const limiter = ownResetLimiter;
  const [password, setPassword] = useState('');
  const [newPin, setNewPin] = useState('');
  const [repeat, setRepeat] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const verify = useCallback((p: string, h: string) => createNativeBridge().hasher.verify(p, h), []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (checking) return;
    const wait = limiter.waitMs();
    if (wait > 0) return setError(`Too many wrong tries. Wait ${waitSeconds(wait)} s.`);
    const problem = pinProblem(newPin);
    if (problem) return setError(problem);
    if (newPin !== repeat) return setError(PINS_DIFFER);
    setChecking(true);
    setError(null);
    try {
      const hash = settingsStore.get().unlockPasswordHash;
      const right = typeof hash === 'string' && !!hash && (await verify(password, hash));
      if (!right) {
        limiter.recordFailure();
        setPassword('');
        setError("That isn't the password you last signed in with on this computer.");
        return;
      }
      limiter.recordSuccess();
      await lock.setPin(newPin);
      lock.unlockNow();
      sharedAttemptLimiter.recordSuccess();
      toast.success('Your new PIN is set.');
      onDone();
    } catch (err) {
      setError(errorText(err) || 'Could not set the PIN.');
    } finally {
      setChecking(false);
    }
  };

  return (
    <StepScreen view="reset-own" onBack={onBack}>
      <StepStack>
        <StepTitle>Set a new PIN</StepTitle>
        <StepLead>Type your Vorna password, the one you last signed in with here. It is checked on this computer, so no internet is needed.</StepLead>
        <StepForm onSubmit={submit}>
          <Field label="Vorna password">
            <PasswordField autoFocus value={password} onChange={(e) => setPassword(e.target.value)} />
          </Field>
          <NewPinFields pin={newPin} repeat={repeat} onPin={setNewPin} onRepeat={setRepeat} error={error} />
          <Button type="submit" size="l" full busy={checking} disabled={checking || !password || newPin.length < 4}>
            {checking ? 'Checking…' : 'Set the new PIN'}
          </Button>
        </StepForm>
      </StepStack>
    </StepScreen>
  );
}
