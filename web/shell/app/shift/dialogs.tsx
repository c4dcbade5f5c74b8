// The shift dialogs: start with a counted drawer, the stale and other-person prompts, cash in and
// out, ending with the count, and the question before leaving with a shift open.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { businessApi } from '../../../data/cloud';
import type { LocalEngine } from '../../../data/engine';
import { money, parseKobo } from '../../../data/money';
import { createNativeBridge, isInsideShell } from '../../../data/native';
import {
  actionErrorText,
  closeFormCheck,
  drawerLinesShown,
  expectedCash,
  printHtml,
  relativeDay,
  salesCountLine,
  shiftCsv,
  shiftFileName,
  shiftReportHtml,
  shiftTimeText,
  varianceState,
  varianceText,
} from '../../../data/reports';
import {
  addCashMovement,
  closeDraft,
  closeShift,
  listCashMovements,
  listShifts,
  openShift,
  saveCloseDraft,
  shiftSummary,
  type CashMovement,
  type ShiftRecord,
} from '../../../data/shifts';
import type { DrawerSummary } from '../../../data/shifts';
import { Button, Dialog, Field, Notice, TextArea, TextField, downloadCsv, formatTime, showToast } from '../../ui';
import type { TillPerson } from './env';
import styles from './shift.module.css';


// "Today, 09:05", "Yesterday, 18:30", "Monday, 08:00" or "5 Jan, 08:00".
export function shiftWhen(iso: string | null | undefined, now = Date.now()): string {
  if (!iso) return '';
  const day = relativeDay(Date.parse(iso), now);
  return `${day.charAt(0).toUpperCase()}${day.slice(1)}, ${formatTime(iso)}`;
}

function Rows({ rows }: { rows: { label: string; value: string; total?: boolean }[] }) {
  return (
    <div className={styles.rows}>
      {rows.map((r) => (
        <div key={r.label} className={r.total ? `${styles.row} ${styles.total}` : styles.row}>
          <span>{r.label}</span>
          <span className={styles.num}>{r.value}</span>
        </div>
      ))}
    </div>
  );
}

export function StartDialog({
  engine,
  onClose,
  guardStart,
  onDone,
}: {
  engine: LocalEngine;
  onClose: () => void;
  // Runs the start once quitting asks first, so no close can end the program behind it.
  guardStart?: (start: () => Promise<ShiftRecord>) => Promise<ShiftRecord>;
  onDone: (opened: ShiftRecord | null) => unknown;
}) {
  const [count, setCount] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const last = useQuery({
    queryKey: ['shifts', 'last-closed'],
    queryFn: async () => (await listShifts(engine, { status: 'closed_any' }, 1))[0] ?? null,
  });
  const kobo = parseKobo(count);
  const bad = kobo === null;
  const submit = async () => {
    if (bad || busy) return;
    setBusy(true);
    setError('');
    try {
      const n = note.trim();
      const start = () => openShift(engine, { openingCash: kobo, note: n === '' ? null : n });
      await onDone(await (guardStart ? guardStart(start) : start()));
      showToast('Your shift has started.', 'success');
      onClose();
    } catch (e) {
      setError(actionErrorText(e));
    } finally {
      setBusy(false);
    }
  };
  const lastCount = last.data?.countedCash;
  return (
    <Dialog
      open
      onClose={onClose}
      title="Start your shift"
      description="Count the cash in your drawer and type the total. This is the cash you start with."
      width={460}
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>
            Not now
          </Button>
          <Button busy={busy} disabled={bad || busy} onClick={() => void submit()}>
            {busy ? 'Starting...' : 'Start shift'}
          </Button>
        </>
      }
    >
      <form
        className={styles.form}
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <Field
          label="Cash in your drawer (₦)"
          hint={typeof lastCount === 'number' ? `The last shift ended with ${money(lastCount)} counted.` : undefined}
          error={bad ? 'Type an amount like 1500 or 1500.50.' : undefined}
        >
          <TextField autoFocus inputMode="decimal" placeholder="0" value={count} onChange={(e) => setCount(e.target.value)} invalid={bad} />
        </Field>
        <Field label="Note (optional)">
          <TextField value={note} maxLength={200} onChange={(e) => setNote(e.target.value)} />
        </Field>
        {error && <p className={styles.error}>{error}</p>}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

function staleTitle(shift: ShiftRecord): string {
  const at = shift.openedAt ? Date.parse(shift.openedAt) : NaN;
  const day = Number.isFinite(at) ? relativeDay(at, Date.now()) : '';
  if (day === 'yesterday') return "Yesterday's shift is still open";
  if (/^[A-Z][a-z]+day$/.test(day)) return `${day}'s shift is still open`;
  return `Your ${day} shift is still open`;
}

export function StaleDialog({ shift, onKeep, onEnd }: { shift: ShiftRecord; onKeep: () => void; onEnd: () => void }) {
  const s = shift.summary;
  return (
    <Dialog
      open
      onClose={onKeep}
      title={staleTitle(shift)}
      width={480}
      footer={
        <>
          <Button variant="secondary" onClick={onKeep}>
            Keep selling on it
          </Button>
          <Button onClick={onEnd}>Count and end it</Button>
        </>
      }
    >
      <p>Count the drawer and end it, so today's sales start on a new shift with their own count.</p>
      <Rows
        rows={[
          { label: 'Started', value: shiftWhen(shift.openedAt) },
          { label: 'Sales', value: s ? salesCountLine(s) : '…' },
          { label: 'Should be in the drawer', value: money(expectedCash(shift)) },
        ]}
      />
      {shift.leftOpenAt && <p className={styles.muted}>{`You kept it open when you last signed out (${shiftWhen(shift.leftOpenAt)}).`}</p>}
    </Dialog>
  );
}

export function OtherShiftDialog({
  shift,
  canForce,
  onClose,
  onEnd,
}: {
  shift: ShiftRecord;
  canForce: boolean;
  onClose: () => void;
  onEnd: () => void;
}) {
  const name = shift.openedBy?.name || 'Someone else';
  return (
    <Dialog
      open
      onClose={onClose}
      title={`${name}'s shift is open on this till`}
      width={480}
      footer={
        <>
          {canForce && (
            <Button variant="secondary" onClick={onEnd}>
              End their shift
            </Button>
          )}
          <Button onClick={onClose}>OK</Button>
        </>
      }
    >
      <p>
        {canForce
          ? 'You cannot sell until it is ended. As a manager you can end it for them: it is recorded as a forced close.'
          : 'You cannot sell until it is ended. Ask them to end it, or ask a manager.'}
      </p>
      <Rows
        rows={[
          { label: 'Started', value: shiftWhen(shift.openedAt) },
          { label: 'Sales so far', value: shift.summary ? salesCountLine(shift.summary) : '…' },
        ]}
      />
    </Dialog>
  );
}

const CASH_WORDS = {
  in: {
    title: 'Add cash to the drawer',
    reason: 'Why is cash being added?',
    placeholder: 'For example: float from the bank',
    button: 'Add cash',
    done: 'Cash added is recorded.',
  },
  out: {
    title: 'Pay cash out of the drawer',
    reason: 'What was it paid out for?',
    placeholder: 'For example: paid the water seller',
    button: 'Pay out',
    done: 'Cash paid out is recorded.',
  },
};

export function CashDialog({
  engine,
  dir,
  shiftId,
  onClose,
  onDone,
}: {
  engine: LocalEngine;
  dir: 'in' | 'out';
  shiftId: string;
  onClose: () => void;
  onDone: () => unknown;
}) {
  const w = CASH_WORDS[dir];
  const [amount, setAmount] = useState('');
  const [reason, setReason] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const kobo = parseKobo(amount);
  const ok = kobo !== null && kobo > 0 && reason.trim() !== '';
  const submit = async () => {
    if (!ok || busy) return;
    setBusy(true);
    setError('');
    try {
      await addCashMovement(engine, { kind: dir, amount: kobo!, reason: reason.trim(), shiftId });
      await onDone();
      showToast(w.done, 'success');
      onClose();
    } catch (e) {
      setError(actionErrorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      onClose={onClose}
      title={w.title}
      width={460}
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>
            Cancel
          </Button>
          <Button busy={busy} disabled={!ok || busy} onClick={() => void submit()}>
            {busy ? 'Saving...' : w.button}
          </Button>
        </>
      }
    >
      <form
        className={styles.form}
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <Field label="Amount (₦)" error={amount !== '' && kobo === null ? 'Type an amount like 1500 or 1500.50.' : undefined}>
          <TextField autoFocus inputMode="decimal" value={amount} onChange={(e) => setAmount(e.target.value)} />
        </Field>
        <Field label={w.reason}>
          <TextField value={reason} maxLength={120} placeholder={w.placeholder} onChange={(e) => setReason(e.target.value)} />
        </Field>
        {error && <p className={styles.error}>{error}</p>}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

async function saveCsvFile(name: string, csv: string): Promise<void> {
  try {
    if (isInsideShell()) {
      const path = await createNativeBridge().saveFileText(name, csv, 'csv');
      if (path) showToast(`Saved to ${path}`, 'success');
      return;
    }
    downloadCsv(csv, name);
    showToast('Saved. Look in your Downloads folder.', 'success');
  } catch {
    showToast('Could not save the file. Nothing was saved.', 'error');
  }
}

export function EndDialog({
  engine,
  shift,
  user,
  tolerance,
  onEnded,
  onClose,
}: {
  engine: LocalEngine;
  shift: ShiftRecord;
  user: TillPerson | null;
  tolerance: number;
  onEnded: () => unknown;
  onClose: (ended: boolean) => void;
}) {
  const forced = !!user && shift.openedBy?.id !== user.id;
  const owner = shift.openedBy?.name;
  const [count, setCount] = useState('');
  const [note, setNote] = useState('');
  const [reason, setReason] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [result, setResult] = useState<{ shift: ShiftRecord; summary: DrawerSummary; movements: CashMovement[] } | null>(null);
  const loaded = useRef(false);
  const ended = useRef(false);

  const summaryQ = useQuery({ queryKey: ['shifts', 'detail', shift.id, 'summary'], queryFn: () => shiftSummary(engine, shift.id) });
  const summary = summaryQ.data ?? shift.summary ?? null;
  const expected = summary ? summary.expected : null;

  useEffect(() => {
    let live = true;
    closeDraft(engine, shift.id)
      .then((d) => {
        if (!live || !d) return;
        if (typeof d.counted === 'number') setCount((d.counted / 100).toString());
        setNote(d.note);
        setReason(d.reason);
      })
      .catch(() => undefined)
      .finally(() => {
        loaded.current = true;
      });
    return () => {
      live = false;
    };
  }, [engine, shift.id]);

  useEffect(() => {
    if (!loaded.current || ended.current) return;
    const t = setTimeout(() => {
      if (ended.current) return;
      saveCloseDraft(engine, shift.id, { counted: count.trim() === '' ? null : parseKobo(count), note, reason }).catch(() => undefined);
    }, 400);
    return () => clearTimeout(t);
  }, [engine, shift.id, count, note, reason]);

  const counted = count.trim() === '' ? null : parseKobo(count);
  const check = closeFormCheck({ counted, expected: expected ?? 0, tolerance, note, forced, reason });
  const tone = check.variance === null ? null : varianceState(check.variance, tolerance);
  const within = check.variance !== null && check.variance !== 0 && Math.abs(check.variance) <= tolerance;
  const needNote = check.variance !== null && Math.abs(check.variance) > tolerance;

  const submit = async () => {
    if (!check.canSubmit || busy || expected === null) return;
    setBusy(true);
    setError('');
    try {
      ended.current = true;
      const done = await closeShift(engine, {
        shiftId: shift.id,
        counted: check.counted!,
        note: note.trim() === '' ? null : note.trim(),
        reason: forced ? reason.trim() : null,
      });
      const [sum, moves] = await Promise.all([shiftSummary(engine, shift.id), listCashMovements(engine, shift.id)]);
      await onEnded();
      setResult({ shift: done, summary: sum ?? done.summary ?? summary!, movements: moves });
    } catch (e) {
      ended.current = false;
      setError(actionErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  if (result) return <ShiftResult {...result} tolerance={tolerance} onClose={() => onClose(true)} />;

  const noteLabel = needNote ? (check.variance! < 0 ? 'Why is the drawer short? (needed)' : 'Why is the drawer over? (needed)') : 'Note (optional)';
  return (
    <Dialog
      open
      onClose={() => onClose(false)}
      title={forced ? `End ${owner || 'their'}'s shift` : 'End your shift'}
      description="Count the cash in the drawer and type the total."
      width={500}
      footer={
        <>
          <Button variant="secondary" onClick={() => onClose(false)}>
            Not yet
          </Button>
          <Button busy={busy} disabled={!check.canSubmit || busy || expected === null} onClick={() => void submit()}>
            {busy ? 'Ending...' : 'End shift'}
          </Button>
        </>
      }
    >
      <form
        className={styles.form}
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        {forced && (
          <Notice tone="warning">{`This is ${owner || 'someone else'}'s shift. Ending it is recorded as a forced close with your reason.`}</Notice>
        )}
        <div className={styles.expected}>
          <span>Should be in the drawer</span>
          <strong className={styles.num}>{expected === null ? '…' : money(expected)}</strong>
        </div>
        {summary && <Rows rows={drawerLinesShown(summary, { total: false }).map((l) => ({ label: l.label, value: l.amount }))} />}
        <Field label="Cash you counted (₦)" error={count !== '' && counted === null ? 'Type an amount like 1500 or 1500.50.' : undefined}>
          <TextField autoFocus inputMode="decimal" value={count} onChange={(e) => setCount(e.target.value)} />
        </Field>
        {check.variance !== null && (
          <p className={tone === 'balanced' ? styles.good : styles.bad} data-testid="variance-line">
            {varianceText(check.variance)}
            {within ? ', within what is allowed' : ''}
          </p>
        )}
        <Field label={noteLabel}>
          <TextArea value={note} maxLength={300} rows={2} onChange={(e) => setNote(e.target.value)} />
        </Field>
        {forced && (
          <Field label="Why are you ending their shift? (needed)">
            <TextField value={reason} maxLength={200} onChange={(e) => setReason(e.target.value)} />
          </Field>
        )}
        {error && <p className={styles.error}>{error}</p>}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

function ShiftResult({
  shift,
  summary,
  movements,
  tolerance,
  onClose,
}: {
  shift: ShiftRecord;
  summary: DrawerSummary;
  movements: CashMovement[];
  tolerance: number;
  onClose: () => void;
}) {
  const business = useQuery({ queryKey: ['business'], queryFn: () => businessApi.get(), retry: false });
  const tone = varianceState(shift.variance, tolerance);
  const m = summary.byMethod;
  const other = [
    ...(m.transfer.count > 0 ? [{ label: `Bank transfers (${m.transfer.count})`, value: money(m.transfer.total) }] : []),
    ...(m.card.count > 0 ? [{ label: `Card (${m.card.count})`, value: money(m.card.total) }] : []),
    ...(m.other.count > 0 ? [{ label: `Other (${m.other.count})`, value: money(m.other.total) }] : []),
    { label: 'Discounts given', value: money(summary.discounts) },
    { label: `Returns (${summary.returnsCount})`, value: money(summary.returnsTotal) },
  ];
  const print = async () => {
    const name = String((business.data as Record<string, unknown> | undefined)?.name ?? '');
    const body = shiftReportHtml(shift, summary, movements, { storeName: name, printedAtText: shiftTimeText(new Date().toISOString()) });
    const ok = await printHtml('Shift report', body);
    if (!ok) showToast('Printing did not start. Use Download CSV instead.', 'error');
  };
  return (
    <Dialog
      open
      onClose={onClose}
      title="Shift ended"
      width={500}
      footer={
        <>
          <Button variant="secondary" onClick={() => void print()}>
            Print
          </Button>
          <Button variant="secondary" onClick={() => void saveCsvFile(shiftFileName(shift), shiftCsv(shift, summary, movements))}>
            Download CSV
          </Button>
          <Button onClick={onClose}>Done</Button>
        </>
      }
    >
      <div className={styles.result}>
        <div className={styles.expected}>
          <span>The drawer</span>
          <strong className={tone === 'balanced' ? styles.good : styles.bad} data-testid="shift-result-variance">
            {varianceText(shift.variance)}
          </strong>
        </div>
        <h3 className={styles.h3}>Cash</h3>
        <Rows
          rows={[
            ...drawerLinesShown(summary).map((l) => ({ label: l.label, value: l.amount, total: l.total })),
            { label: 'Counted at the end', value: money(shift.countedCash ?? 0), total: true },
          ]}
        />
        <h3 className={styles.h3}>Other payments</h3>
        <Rows rows={other} />
      </div>
    </Dialog>
  );
}

export type LeaveVerb = 'quit Vorna' | 'switch user' | 'sign out';

export function LeaveDialog({
  shift,
  verb,
  shared,
  onCancel,
  onEnd,
  onKeep,
}: {
  shift: ShiftRecord;
  verb: LeaveVerb;
  shared: boolean;
  onCancel: () => void;
  onEnd: () => void;
  onKeep: () => void;
}) {
  const when = shiftWhen(shift.openedAt).replace(/^Today, /, '');
  return (
    <Dialog open onClose={onCancel} title="End your shift first?" width={520}>
      <p>{`Your shift from ${when} is still open. Before you ${verb}, end it or keep it open.`}</p>
      <div className={styles.choices}>
        <button type="button" className={styles.choice} onClick={onEnd}>
          <strong>Count and end it</strong>
          <span>{`Count the cash in the drawer, see what it should be, then ${verb}.`}</span>
        </button>
        <button type="button" className={styles.choice} onClick={onKeep}>
          <strong>{shared ? 'Keep it open for the next person' : 'Keep it open'}</strong>
          <span>
            {shared
              ? 'The next person carries on selling on it. A manager sees it marked as left open.'
              : 'Nobody else can sell on this till until you come back or a manager ends it. A manager sees it marked as left open.'}
          </span>
        </button>
      </div>
    </Dialog>
  );
}
