// The wallet's dialogs: the PIN, a bank account for payouts, and sending money out.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState, type FormEvent } from 'react';
import { cloudErrorText, fieldErrors, walletApi } from '../../data/cloud';
import {
  accountLabel,
  amountProblem,
  codeOf,
  fromHundredths,
  hundredthsOf,
  isCrypto,
  maskAccount,
  newPinProblem,
  PIN_WORDS,
  pinDigits,
  quoteFits,
  readBanks,
  readFeeQuote,
  readWithdrawAmount,
  resolvedName,
  shortAddress,
  walletMoney,
  withdrawalReference,
  withdrawBody,
  withdrawFailure,
  withdrawProblems,
  type Balance,
  type BankAccount,
  type WithdrawForm,
} from '../../data/wallet';
import { useSync } from '../../shell/app/linked';
import { Button, Dialog, Field, Notice, PasswordField, SelectField, TextField, useToast } from '../../shell/ui';
import styles from './money.module.css';

// ---- PIN

function PinInput({ value, onChange, label, autoFocus }: { value: string; onChange: (v: string) => void; label?: string; autoFocus?: boolean }) {
  return (
    <PasswordField
      value={value}
      onChange={(e) => onChange(pinDigits(e.target.value))}
      inputMode="numeric"
      autoComplete="off"
      maxLength={6}
      aria-label={label}
      autoFocus={autoFocus}
    />
  );
}

export function CreatePinDialog({ open, onClose, onDone }: { open: boolean; onClose: () => void; onDone: () => unknown }) {
  const toast = useToast();
  const [pin, setPin] = useState('');
  const [again, setAgain] = useState('');
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [server, setServer] = useState<Record<string, string>>({});
  const reset = () => {
    setPin('');
    setAgain('');
    setTried(false);
    setServer({});
  };
  const close = () => {
    reset();
    onClose();
  };
  const problem = newPinProblem(pin);
  const differ = (tried || again.length === 6) && again !== pin;
  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    setTried(true);
    setServer({});
    if (problem || again !== pin) return;
    setBusy(true);
    try {
      await walletApi.createPin(pin);
      toast.success('Your PIN is set. You can withdraw now.');
      close();
      await onDone();
    } catch (err) {
      const fields = fieldErrors(err);
      if (fields.pin) setServer(fields);
      else toast.error(cloudErrorText(err, 'Could not set the PIN. Check your connection and try again.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={open}
      onClose={close}
      width={420}
      title="Create PIN"
      description="You type it each time you withdraw, so only people who know it can send money out."
      footer={
        <>
          <Button variant="secondary" onClick={close} disabled={busy}>
            Cancel
          </Button>
          <Button onClick={() => submit()} busy={busy}>
            {busy ? 'Saving...' : 'Create PIN'}
          </Button>
        </>
      }
    >
      <form className={styles.form} onSubmit={submit}>
        <Field label="PIN" error={server.pin ?? (tried ? problem : null)} hint={PIN_WORDS.hint}>
          <PinInput value={pin} onChange={setPin} autoFocus />
        </Field>
        <Field label="Type it again" error={differ ? PIN_WORDS.differ : null}>
          <PinInput value={again} onChange={setAgain} />
        </Field>
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

export function ChangePinDialog({ open, onClose, onDone }: { open: boolean; onClose: () => void; onDone: () => unknown }) {
  const toast = useToast();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [again, setAgain] = useState('');
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [server, setServer] = useState<Record<string, string>>({});
  const close = () => {
    setCurrent('');
    setNext('');
    setAgain('');
    setTried(false);
    setServer({});
    onClose();
  };
  const currentProblem = tried && !/^\d{6}$/.test(current) ? PIN_WORDS.short : null;
  const nextProblem = newPinProblem(next) ?? (next === current ? PIN_WORDS.same : null);
  const differ = (tried || again.length === 6) && again !== next;
  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    setTried(true);
    setServer({});
    if (!/^\d{6}$/.test(current) || nextProblem || again !== next) return;
    setBusy(true);
    try {
      await walletApi.changePin(current, next);
      toast.success('Your PIN is changed.');
      close();
      await onDone();
    } catch (err) {
      const fields = fieldErrors(err);
      if (fields.old_pin || fields.new_pin) setServer(fields);
      else toast.error(cloudErrorText(err, 'Could not change the PIN. Check your connection and try again.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={open}
      onClose={close}
      width={420}
      title="Change PIN"
      footer={
        <>
          <Button variant="secondary" onClick={close} disabled={busy}>
            Cancel
          </Button>
          <Button onClick={() => submit()} busy={busy}>
            {busy ? 'Saving...' : 'Change PIN'}
          </Button>
        </>
      }
    >
      <form className={styles.form} onSubmit={submit}>
        <Field label="Current PIN" error={server.old_pin ?? currentProblem}>
          <PinInput value={current} onChange={setCurrent} autoFocus />
        </Field>
        <Field label="New PIN" error={server.new_pin ?? (tried ? nextProblem : null)} hint={PIN_WORDS.hint}>
          <PinInput value={next} onChange={setNext} />
        </Field>
        <Field label="Type it again" error={differ ? PIN_WORDS.differ : null}>
          <PinInput value={again} onChange={setAgain} />
        </Field>
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

// ---- bank accounts

export function AddBankDialog({
  open,
  first,
  onClose,
  onDone,
}: {
  open: boolean;
  first: boolean;
  onClose: (added?: string) => void;
  onDone: () => unknown;
}) {
  const toast = useToast();
  const { online } = useSync();
  const [bankCode, setBankCode] = useState('');
  const [number, setNumber] = useState('');
  const [busy, setBusy] = useState(false);
  const banksQ = useQuery({
    queryKey: ['wallet', 'banks'],
    queryFn: async () => readBanks(await walletApi.banks()),
    enabled: open && online,
    staleTime: 3600_000,
    gcTime: 3600_000,
  });
  const bank = banksQ.data?.find((b) => b.code === bankCode);
  const resolveQ = useQuery({
    queryKey: ['wallet', 'resolve', bankCode, number],
    queryFn: async () => resolvedName(await walletApi.resolveBank(bankCode, number)),
    enabled: open && online && !!bankCode && number.length === 10,
    retry: false,
    staleTime: Infinity,
    gcTime: Infinity,
  });
  const name = resolveQ.data || '';
  const close = (added?: string) => {
    setBankCode('');
    setNumber('');
    onClose(added);
  };
  const add = async () => {
    if (!bank || !name) return;
    setBusy(true);
    try {
      await walletApi.addPayoutDetail({
        currency: 'NGN',
        bank_code: bank.code,
        bank_name: bank.name,
        account_number: number,
        beneficiary_name: name,
        is_default: first,
      });
      toast.success(`${bank.name} ${maskAccount(number)} added.`);
      close(number);
      await onDone();
    } catch (err) {
      toast.error(cloudErrorText(err, 'Could not add the account. Try again.'));
    } finally {
      setBusy(false);
    }
  };
  let resolveLine: string | null = null;
  let resolveBad = false;
  if (bankCode && number.length === 10) {
    if (resolveQ.isFetching) resolveLine = 'Asking the bank whose account this is...';
    else if (resolveQ.isError || (resolveQ.isSuccess && !name)) {
      resolveBad = true;
      resolveLine = resolveQ.isError ? cloudErrorText(resolveQ.error, "The bank doesn't know this number. Check it and the bank.") : "The bank doesn't know this number. Check it and the bank.";
    } else if (name) resolveLine = name;
  }
  return (
    <Dialog
      open={open}
      onClose={() => close()}
      width={440}
      title="Add bank account"
      description="Withdrawals go to the accounts you add here."
      dirty={number.length > 0}
      footer={
        <>
          <Button variant="secondary" onClick={() => close()} disabled={busy}>
            Cancel
          </Button>
          <Button onClick={add} busy={busy} disabled={!name || !bank || resolveQ.isFetching}>
            {busy ? 'Adding...' : 'Add account'}
          </Button>
        </>
      }
    >
      <div className={styles.form}>
        <Field label="Bank" error={banksQ.isError ? 'Could not get the list of banks. Close this and try again.' : null}>
          <SelectField value={bankCode} onChange={(e) => setBankCode(e.target.value)} disabled={!banksQ.data}>
            <option value="">{banksQ.isPending ? 'Getting the banks...' : 'Choose the bank'}</option>
            {(banksQ.data ?? []).map((b) => (
              <option key={b.code} value={b.code}>
                {b.name}
              </option>
            ))}
          </SelectField>
        </Field>
        <Field label="Account number" hint="10 digits." error={resolveBad ? resolveLine : null}>
          <TextField
            value={number}
            onChange={(e) => setNumber(e.target.value.replace(/\D/g, '').slice(0, 10))}
            inputMode="numeric"
            placeholder="0123456789"
            tabular
          />
        </Field>
        {resolveLine && !resolveBad && (
          <p className={styles.hint} role="status">
            {resolveLine}
          </p>
        )}
        {first && <p className={styles.hint}>It will be your default account for withdrawals. You can change that under Bank accounts.</p>}
      </div>
    </Dialog>
  );
}

// ---- withdrawing

export interface WithdrawDialogProps {
  open: boolean;
  balances: Balance[];
  accounts: BankAccount[];
  accountsState: 'loading' | 'error' | 'ready';
  chosenAccount: string | null;
  onClose: () => void;
  onAddBank: () => void;
  onSent: (reference: string, amountText: string) => void;
  // The answer was lost: the money may have left.
  onUnknown: () => void;
}

const EMPTY_FORM = (currency: string): WithdrawForm => ({ currency, amountText: '', address: '', account: '', pin: '', note: '' });

export function WithdrawDialog(props: WithdrawDialogProps) {
  const { open, balances, accounts } = props;
  const toast = useToast();
  const { online } = useSync();
  const [form, setForm] = useState<WithdrawForm>(() => EMPTY_FORM(balances[0]?.currency ?? 'NGN'));
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [pinServer, setPinServer] = useState<string | null>(null);
  const [challenge, setChallenge] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [codeTried, setCodeTried] = useState(false);
  const [challengeError, setChallengeError] = useState<string | null>(null);
  const set = (patch: Partial<WithdrawForm>) => setForm((f) => ({ ...f, ...patch }));

  const crypto = isCrypto(form.currency);
  const balance = balances.find((b) => b.currency === form.currency)?.amount ?? 0;
  const mine = useMemo(() => {
    const same = accounts.filter((a) => a.currency === form.currency);
    return [...same.filter((a) => a.isDefault), ...same.filter((a) => !a.isDefault)];
  }, [accounts, form.currency]);

  // The default account is chosen for the person, and one just added replaces it.
  useEffect(() => {
    if (!open) return;
    if (props.chosenAccount && mine.some((a) => a.number === props.chosenAccount)) set({ account: props.chosenAccount });
    else if (!form.account && mine[0]) set({ account: mine[0].number });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, props.chosenAccount, mine]);

  const amount = readWithdrawAmount(form.amountText);
  const [settled, setSettled] = useState<number | null>(null);
  useEffect(() => {
    const t = setTimeout(() => setSettled(amount), 600);
    return () => clearTimeout(t);
  }, [amount]);
  const quotable = !crypto && settled !== null && settled > 0 && settled <= hundredthsOf(balance);
  const feeQ = useQuery({
    queryKey: ['wallet', 'fee', settled, form.currency],
    queryFn: async () => readFeeQuote(await walletApi.feeQuote(fromHundredths(settled!), form.currency), settled!, form.currency),
    enabled: open && online && quotable,
    retry: 1,
    staleTime: 60_000,
  });
  const quote = quoteFits(feeQ.data, amount, form.currency) ? feeQ.data : null;
  const withinBalance = amount !== null && amount <= hundredthsOf(balance);

  const amountLabel = amount !== null ? walletMoney(fromHundredths(amount), form.currency) : '';
  const problems = tried ? withdrawProblems(form, balance, quote) : {};
  const amountError = problems.amount ?? amountProblem(form, balance, quote);
  const chosen = mine.find((a) => a.number === form.account);
  const destination = crypto ? `${form.currency} wallet ${shortAddress(form.address.trim())}` : chosen ? accountLabel(chosen) : '';
  const noAccount = !crypto && props.accountsState === 'ready' && mine.length === 0;

  const reset = () => {
    setForm(EMPTY_FORM(balances[0]?.currency ?? 'NGN'));
    setTried(false);
    setPinServer(null);
    setChallenge(null);
    setCode('');
    setCodeTried(false);
    setChallengeError(null);
  };
  const close = () => {
    reset();
    props.onClose();
  };

  const send = async (withCode: string | null) => {
    setBusy(true);
    setChallengeError(null);
    setPinServer(null);
    try {
      const res = await walletApi.withdraw(withdrawBody(form, withCode));
      if (res.kind === 'challenge') {
        const c = res.challenge as Record<string, unknown> | null;
        setChallenge(typeof c?.message === 'string' && c.message ? c.message : 'We emailed you a code.');
        setCode('');
        setCodeTried(false);
        return;
      }
      const label = amountLabel;
      reset();
      props.onSent(withdrawalReference(res.withdrawal), label);
    } catch (err) {
      if (withdrawFailure(err) === 'unknown') {
        reset();
        props.onUnknown();
        return;
      }
      const fields = fieldErrors(err);
      const text = cloudErrorText(err, 'Could not send the money. Nothing left the wallet; try again.');
      if (challenge !== null) setChallengeError(text);
      else if (fields.pin) setPinServer(fields.pin);
      else toast.error(text);
    } finally {
      setBusy(false);
    }
  };

  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    setTried(true);
    const found = withdrawProblems(form, balance, quote);
    if (Object.keys(found).length) return;
    void send(null);
  };

  const submitCode = (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    setCodeTried(true);
    if (codeOf(code).length < 4) return;
    void send(codeOf(code));
  };

  const dirty = form.amountText !== '' || form.pin !== '' || form.address !== '';
  const buttonText = busy ? 'Sending...' : amount !== null ? `Withdraw ${amountLabel}` : 'Withdraw';

  if (challenge !== null) {
    return (
      <Dialog
        open={open}
        onClose={close}
        width={460}
        dirty
        title="Check your email"
        description={`${challenge} Type it to send ${amountLabel} to ${destination}.`}
        footer={
          <>
            <Button variant="secondary" onClick={() => setChallenge(null)} disabled={busy}>
              Back
            </Button>
            <Button onClick={() => submitCode()} busy={busy}>
              {buttonText}
            </Button>
          </>
        }
      >
        <form className={styles.form} onSubmit={submitCode}>
          {challengeError && (
            <Notice tone="error" role="alert">
              {challengeError}
            </Notice>
          )}
          <Field label="Code from the email" error={codeTried && codeOf(code).length < 4 ? 'Type the code from the email.' : null}>
            <TextField value={code} onChange={(e) => setCode(e.target.value)} autoComplete="one-time-code" inputMode="numeric" autoFocus tabular />
          </Field>
          <p className={styles.hint}>
            No email?{' '}
            <Button variant="link" size="compact" onClick={() => void send(null)} disabled={busy}>
              Send a new code
            </Button>
          </p>
          <button type="submit" hidden />
        </form>
      </Dialog>
    );
  }

  return (
    <Dialog
      open={open}
      onClose={close}
      width={500}
      dirty={dirty}
      title="Withdraw funds"
      footer={
        noAccount ? (
          <Button icon="Plus" onClick={props.onAddBank}>
            Add bank account
          </Button>
        ) : (
          <>
            <Button variant="secondary" onClick={close} disabled={busy}>
              Cancel
            </Button>
            <Button onClick={() => submit()} busy={busy}>
              {buttonText}
            </Button>
          </>
        )
      }
    >
      <form className={styles.form} onSubmit={submit}>
        <section className={styles.group}>
          <h3 className={styles.groupTitle}>Where it goes</h3>
          {balances.length > 1 && (
            <Field label="From">
              <SelectField value={form.currency} onChange={(e) => setForm({ ...EMPTY_FORM(e.target.value), pin: form.pin, note: form.note })}>
                {balances.map((b) => (
                  <option key={b.currency} value={b.currency}>{`${b.currency} balance, ${walletMoney(b.amount, b.currency)}`}</option>
                ))}
              </SelectField>
            </Field>
          )}
          {crypto ? (
            <Field
              label={`${form.currency} wallet address`}
              hint="On the BSC (BEP-20) network. Money sent to a wrong address can't come back."
              error={problems.address}
            >
              <TextField value={form.address} onChange={(e) => set({ address: e.target.value })} placeholder="0x..." autoComplete="off" spellCheck={false} />
            </Field>
          ) : noAccount ? (
            <p className={styles.hint}>There is no bank account to send it to yet. Add one first; Vorna checks its name with the bank.</p>
          ) : (
            <Field
              label="To"
              error={props.accountsState === 'error' ? 'Could not get your bank accounts. Close this and try again.' : problems.account}
              hint={
                <>
                  Only to the accounts you added. Another one?{' '}
                  <Button variant="link" size="compact" onClick={props.onAddBank}>
                    Add bank account
                  </Button>
                </>
              }
            >
              <SelectField value={form.account} onChange={(e) => set({ account: e.target.value })} disabled={props.accountsState !== 'ready'}>
                {props.accountsState === 'loading' && <option value="">Getting your accounts...</option>}
                {props.accountsState === 'ready' && !form.account && <option value="">Choose the account</option>}
                {mine.map((a) => (
                  <option key={a.number} value={a.number}>{`${accountLabel(a)}${a.name ? `, ${a.name}` : ''}`}</option>
                ))}
              </SelectField>
            </Field>
          )}
        </section>
        {!noAccount && (
          <>
            <section className={styles.group}>
              <h3 className={styles.groupTitle}>How much</h3>
              <Field label={`Amount (${form.currency})`} error={amountError} hint={`${walletMoney(balance, form.currency)} in the wallet.`}>
                <TextField value={form.amountText} onChange={(e) => set({ amountText: e.target.value })} inputMode="decimal" autoFocus tabular />
              </Field>
              {!crypto && amount !== null && withinBalance && (
                <dl className={styles.sums}>
                  <dt>You send</dt>
                  <dd>{amountLabel}</dd>
                  <dt>Fee</dt>
                  <dd>{quote ? walletMoney(quote.fee, form.currency) : feeQ.isError && settled === amount ? "Worked out when it's sent" : '...'}</dd>
                  <dt className={styles.sumsTotal}>Taken from the wallet</dt>
                  <dd className={styles.sumsTotal}>
                    {quote ? walletMoney(quote.deduction, form.currency) : feeQ.isError && settled === amount ? "Worked out when it's sent" : '...'}
                  </dd>
                </dl>
              )}
              <Field label="What it's for (optional)">
                <TextField value={form.note} onChange={(e) => set({ note: e.target.value.slice(0, 120) })} placeholder="Rent for November" maxLength={120} />
              </Field>
            </section>
            <section className={styles.group}>
              <h3 className={styles.groupTitle}>Confirm it's you</h3>
              <Field label="PIN" hint="The 6-digit PIN you made for the wallet." error={pinServer ?? problems.pin}>
                <PinInput value={form.pin} onChange={(pin) => set({ pin })} />
              </Field>
            </section>
          </>
        )}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}
