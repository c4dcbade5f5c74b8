// Hands the till to someone else, or takes it back: the account holder by their PIN on this
// computer, a staff member by theirs.
import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { Button, Dialog, Field, Notice, avatarInitials } from '../../ui';
import { useOperator, type OperatorRecord } from '../operator/OperatorProvider';
import { useAppLock } from './AppLockProvider';
import { SetPinDialog } from './PinDialogs';
import styles from './lock.module.css';
import { roleWord } from './texts';
import { PinField } from './PinField';

type Step = { kind: 'choose' } | { kind: 'no-pin' } | { kind: 'pin'; who: OperatorRecord };

export function Avatar({ name, size }: { name: string | null | undefined; size?: string }) {
  return (
    <span className={styles.avatar} style={size ? { width: size, height: size } : undefined} aria-hidden>
      {avatarInitials(name)}
    </span>
  );
}

export function SwitchAccountDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const op = useOperator();
  const lock = useAppLock();
  const [step, setStep] = useState<Step>({ kind: 'choose' });
  const [pinFor, setPinFor] = useState<OperatorRecord | null>(null);
  const [pin, setPin] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const pinRef = useRef<HTMLInputElement | null>(null);
  const holder = op.holder;
  const holderName = holder?.name || '';

  useEffect(() => {
    if (open) {
      setStep({ kind: 'choose' });
      setPin('');
      setError(null);
    }
  }, [open]);

  useEffect(() => {
    if (step.kind === 'pin') window.setTimeout(() => pinRef.current?.focus(), 0);
  }, [step]);

  const candidates = useMemo(() => {
    const list: Array<{ who: OperatorRecord; line: string; isHolder: boolean }> = [];
    if (holder && holder.id !== op.operator?.id) list.push({ who: holder, line: `${roleWord(holder.role)} · account holder`, isHolder: true });
    for (const l of op.locals) {
      if (!l.active || l.id === op.operator?.id) continue;
      list.push({ who: { id: l.id, name: l.name, role: l.role }, line: roleWord(l.role), isHolder: false });
    }
    return list;
  }, [holder, op.locals, op.operator]);

  const choose = (who: OperatorRecord, isHolder: boolean) => {
    setError(null);
    setPin('');
    if (isHolder && !lock.hasPin) return setStep({ kind: 'no-pin' });
    // Handing over without a PIN would leave the holder no way back in.
    if (!isHolder && holder && op.operator?.id === holder.id && !lock.hasPin) {
      setPinFor(who);
      return;
    }
    setStep({ kind: 'pin', who });
  };

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (step.kind !== 'pin' || busy || !pin) return;
    setBusy(true);
    try {
      const r = await op.switchTo(step.who.id, pin);
      if (r.ok) {
        onClose();
        return;
      }
      setError(r.message);
      setPin('');
    } finally {
      setBusy(false);
    }
  };

  const back = () => setStep({ kind: 'choose' });

  return (
    <>
      <Dialog
        open={open && pinFor === null}
        onClose={onClose}
        width={420}
        title="Switch account"
        footer={
          step.kind === 'choose' ? undefined : step.kind === 'no-pin' ? (
            <Button variant="secondary" onClick={back}>
              Back
            </Button>
          ) : (
            <>
              <Button variant="secondary" onClick={back}>
                Back
              </Button>
              <Button onClick={() => void submit()} disabled={!pin} busy={busy}>
                Switch
              </Button>
            </>
          )
        }
      >
        {step.kind === 'choose' && (
          <div className={styles.stack}>
            {candidates.map((c) => (
              <button key={c.who.id} type="button" className={styles.person} onClick={() => choose(c.who, c.isHolder)}>
                <Avatar name={c.who.name} />
                <span className={styles.personText}>
                  <span className={styles.personName}>{c.who.name}</span>
                  <span className={styles.personLine}>{c.line}</span>
                </span>
              </button>
            ))}
          </div>
        )}
        {step.kind === 'no-pin' && (
          <p className={styles.intro}>
            {holderName} has no PIN on this computer, so nobody can switch to {holderName} here. To come back as {holderName}, sign out,
            then sign in with the account's password.
          </p>
        )}
        {step.kind === 'pin' && (
          <form className={styles.stack} onSubmit={submit} noValidate>
            <div className={styles.personHead}>
              <Avatar name={step.who.name} size="2.75rem" />
              <span className={styles.personName}>{step.who.name}</span>
            </div>
            <Field label="PIN">
              <PinField ref={pinRef} value={pin} onChange={setPin} />
            </Field>
            {error && (
              <Notice tone="error" role="alert">
                {error}
              </Notice>
            )}
            <button type="submit" hidden />
          </form>
        )}
      </Dialog>
      <SetPinDialog
        open={pinFor !== null}
        onClose={() => {
          setPinFor(null);
          onClose();
        }}
        intro={`Set your PIN before you hand over the till. It's how you come back: nobody can switch to ${holderName || 'you'} without it.`}
        onSaved={() => {
          const who = pinFor;
          setPinFor(null);
          if (who) setStep({ kind: 'pin', who });
        }}
      />
    </>
  );
}
