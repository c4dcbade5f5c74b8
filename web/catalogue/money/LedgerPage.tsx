// The business ledger kept by the cloud: a period's totals, what happened in it, and the account
// entries behind it; expenses are recorded straight into it. Nothing here is kept on this computer.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useMemo, useState, type FormEvent } from 'react';
import { useSearchParams } from 'react-router-dom';
import { cloudErrorText, ledgerApi } from '../../data/cloud';
import { rewrittenCsv } from '../../data/csv';
import {
  EXPENSE_CATEGORIES,
  EXPENSE_WORDS,
  EXPORT_PAGE_SIZE,
  expenseBody,
  ledgerDates,
  ledgerEntriesCsv,
  ledgerFileName,
  ledgerLinesCsv,
  pageTotal,
  readAllPages,
  readExpenseAmount,
  readLedgerEntries,
  readLedgerLines,
  readLedgerSummary,
  REFERENCE_TYPES,
  type LedgerEntry,
  type LedgerLine,
} from '../../data/ledger';
import { money } from '../../data/money';
import { listPeriod } from '../../data/reports';
import { PageLayout } from '../../shell/app';
import { useSync } from '../../shell/app/linked';
import { saveToDownloads } from '../../shell/app/shared/downloads';
import {
  Button,
  CopyValueButton,
  DataTable,
  Dialog,
  EmptyBlock,
  Field,
  FilterMenu,
  formatDateTime,
  formatMoney,
  LoadErrorBlock,
  SelectField,
  TextField,
  useToast,
  ViewMenu,
  type Column,
} from '../../shell/ui';
import { fresh, InternetNeeded, OfflineStamp } from './common';
import { PeriodButton, type PeriodChoice } from './Period';
import styles from './money.module.css';

const PAGE = 20;
const grouping = new Intl.NumberFormat('en-NG');

// Money out is written with a true minus before the money text.
const signed = (amount: number, currency: string) => `${amount < 0 ? '−' : ''}${formatMoney(Math.abs(amount), currency)}`;
const when = (iso: string) => (iso ? formatDateTime(iso) : '—');

export function LedgerPage() {
  const { online } = useSync();
  const qc = useQueryClient();
  const toast = useToast();
  const [params, setParams] = useSearchParams();
  const advanced = params.get('view') === 'advanced';
  const [period, setPeriod] = useState<PeriodChoice>({ preset: 'month', first: null, last: null });
  const [type, setType] = useState('');
  const [page, setPage] = useState(1);
  const [exporting, setExporting] = useState(false);
  const [adding, setAdding] = useState(false);

  const dates = useMemo(() => {
    const p = listPeriod(period.preset, Date.now(), period.first, period.last);
    return p ? ledgerDates(p) : null;
  }, [period]);
  const filter = { type, start: dates?.start_date ?? '', end: dates?.end_date ?? '' };

  const summaryQ = useQuery({
    queryKey: ['ledger', 'summary', filter.start, filter.end],
    queryFn: async () => readLedgerSummary(await ledgerApi.summarySlim(dates ?? {})),
    enabled: online,
    gcTime: Infinity,
  });

  const fetchPage = async (which: 'lines' | 'accounts', at: number, size: number) => {
    const query = { ...(dates ?? {}), reference_type: type || null, page: at, per_page: size };
    if (which === 'lines') {
      const a = await ledgerApi.auditTrailSlim(query);
      const rows = readLedgerLines(a);
      return { rows: rows as unknown[], total: pageTotal(a, rows.length) };
    }
    const a = await ledgerApi.auditTrail(query);
    const rows = readLedgerEntries(a);
    return { rows: rows as unknown[], total: pageTotal(a, rows.length) };
  };

  const view = advanced ? 'accounts' : 'lines';
  const listQ = useQuery({
    queryKey: ['ledger', view, filter, page],
    queryFn: () => fetchPage(view, page, PAGE),
    enabled: online,
    gcTime: Infinity,
  });

  const summary = fresh(summaryQ);
  const list = fresh(listQ);
  const nothingLoaded = !online && !summary && !list;

  const setAdvanced = (next: boolean) => {
    setPage(1);
    const p = new URLSearchParams(params);
    if (next) p.set('view', 'advanced');
    else p.delete('view');
    setParams(p, { replace: true });
  };

  const exportLedger = async () => {
    const name = ledgerFileName(advanced, dates, Date.now());
    setExporting(true);
    try {
      if (!type) {
        let cloudText: string | null = null;
        try {
          const answer = await ledgerApi.exportCsv(dates ?? {});
          if (typeof answer === 'string' && answer.trim() !== '') cloudText = answer;
        } catch {
          // the pages below stand in for the cloud's own file
        }
        if (cloudText !== null) {
          await saveToDownloads(name, rewrittenCsv(cloudText));
          toast.success('The ledger is saved in your Downloads folder.');
          return;
        }
      }
      const rows = await readAllPages((at) => fetchPage(view, at, EXPORT_PAGE_SIZE));
      if (rows.length === 0) {
        toast.info('Nothing to export for this period.');
        return;
      }
      const text = advanced ? ledgerEntriesCsv(rows as LedgerEntry[]) : ledgerLinesCsv(rows as LedgerLine[]);
      await saveToDownloads(name, text);
      toast.success(`${grouping.format(rows.length)} entries saved in your Downloads folder.`);
    } catch {
      toast.error('Could not export the ledger. Check your connection and try again.');
    } finally {
      setExporting(false);
    }
  };

  const header = (
    <div className={styles.headerTools}>
      {!online && summary && <OfflineStamp at={summaryQ.dataUpdatedAt} />}
      <PeriodButton
        value={period}
        disabled={!online}
        onChange={(c) => {
          setPeriod(c);
          setPage(1);
        }}
      />
      <Button icon="Plus" onClick={() => setAdding(true)} disabled={!online}>
        Add an expense
      </Button>
    </div>
  );

  if (nothingLoaded) {
    return (
      <PageLayout title="Ledger" actions={header}>
        <InternetNeeded title="The ledger needs the internet" />
      </PageLayout>
    );
  }

  const lineColumns: Column<LedgerLine>[] = [
    { key: 'date', header: 'Date', width: 190, render: (r) => when(r.date) },
    { key: 'what', header: 'What', width: 200, render: (r) => r.label || '—' },
    { key: 'details', header: 'Details', wrap: true, render: (r) => r.summary },
    {
      key: 'amount',
      header: 'Amount',
      width: 150,
      align: 'right',
      render: (r) => <span className={r.out ? styles.out : styles.money}>{signed(r.amount, r.currency)}</span>,
    },
  ];
  const entryColumns: Column<LedgerEntry>[] = [
    { key: 'date', header: 'Date', width: 175, render: (r) => when(r.date) },
    { key: 'account', header: 'Account', width: 130, render: (r) => r.account || '—' },
    { key: 'type', header: 'Type', width: 100, render: (r) => r.type || '—' },
    { key: 'debit', header: 'Debit', width: 115, align: 'right', render: (r) => (r.debit ? <span className={styles.money}>{signed(r.debit, r.currency)}</span> : '—') },
    { key: 'credit', header: 'Credit', width: 115, align: 'right', render: (r) => (r.credit ? <span className={styles.money}>{signed(r.credit, r.currency)}</span> : '—') },
    { key: 'ref', header: 'Reference', width: 170, wrap: true, render: (r) => (r.reference ? <CopyValueButton value={r.reference} what="Reference" whole /> : '—') },
    { key: 'notes', header: 'Notes', wrap: true, render: (r) => r.notes },
  ];

  const tools = (
    <>
      <ViewMenu
        value={advanced ? 'advanced' : 'simple'}
        options={[
          { value: 'simple', label: 'Simple' },
          { value: 'advanced', label: 'Advanced' },
        ]}
        onChange={(v) => setAdvanced(v === 'advanced')}
      />
      <FilterMenu
        label="Type"
        anyLabel="Every type"
        value={type}
        options={REFERENCE_TYPES.map((t) => ({ value: t.value, label: t.label }))}
        onChange={(v) => {
          setType(v);
          setPage(1);
        }}
      />
    </>
  );
  const actions = (
    <Button variant="secondary" size="s" icon="Download" onClick={exportLedger} busy={exporting} disabled={!online}>
      {exporting ? 'Saving...' : 'Export'}
    </Button>
  );
  const empty = !online ? (
    <EmptyBlock icon="WifiOff" title="The ledger needs the internet" />
  ) : type ? (
    <EmptyBlock icon="SlidersHorizontal" title="No entries of this type" description="Try another type or period." />
  ) : (
    <EmptyBlock icon="BookOpen" title="Nothing in this period" description="Sales, expenses and payouts show up here as they happen. Try another period." />
  );
  const tableCommon = {
    loading: online && listQ.isPending,
    page,
    total: list?.total ?? 0,
    pageSize: PAGE,
    onPageChange: setPage,
    offline: !online,
    noun: 'entries',
    tools,
    actions,
    emptyState: empty,
    label: 'Ledger',
  };

  return (
    <PageLayout title="Ledger" actions={header}>
      <div className={styles.page}>
        <section aria-label="The period's totals">
          <h2 className={styles.sectionTitle}>The period's totals</h2>
          {summaryQ.isError && !summary ? (
            <LoadErrorBlock noun="the ledger" retry={() => summaryQ.refetch()} />
          ) : (
            <div className={styles.totals}>
              {(
                [
                  ['Money in', summary?.moneyIn],
                  ['Spent', summary?.spent],
                  ['Withdrawn', summary?.withdrawn],
                  ["What's left", summary?.left],
                ] as const
              ).map(([label, value]) => (
                <div key={label} className={styles.tile}>
                  <span className={styles.tileLabel}>{label}</span>
                  {value === undefined ? (
                    <span className={styles.placeholder} aria-hidden />
                  ) : (
                    <span className={`${styles.tileValue} ${label === "What's left" && value < 0 ? styles.bad : ''}`}>{signed(value, summary!.currency)}</span>
                  )}
                </div>
              ))}
            </div>
          )}
        </section>
        {online && listQ.isError && !list ? (
          <LoadErrorBlock noun="the ledger" retry={() => listQ.refetch()} />
        ) : advanced ? (
          <DataTable<LedgerEntry> {...tableCommon} data={(list?.rows ?? []) as LedgerEntry[]} columns={entryColumns} rowKey={(r) => r.id} />
        ) : (
          <DataTable<LedgerLine> {...tableCommon} data={(list?.rows ?? []) as LedgerLine[]} columns={lineColumns} rowKey={(r, i) => `${r.id}-${i}`} />
        )}
      </div>
      <ExpenseDialog
        open={adding}
        onClose={() => setAdding(false)}
        onDone={async () => {
          setAdding(false);
          await qc.invalidateQueries({ queryKey: ['ledger'] });
        }}
      />
    </PageLayout>
  );
}

export function ExpenseDialog({ open, onClose, onDone }: { open: boolean; onClose: () => void; onDone: () => unknown }) {
  const toast = useToast();
  const [amountText, setAmountText] = useState('');
  const [description, setDescription] = useState('');
  const [category, setCategory] = useState('operations');
  const [notes, setNotes] = useState('');
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const kobo = readExpenseAmount(amountText);
  const close = () => {
    setAmountText('');
    setDescription('');
    setCategory('operations');
    setNotes('');
    setTried(false);
    onClose();
  };
  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy || !kobo) return;
    setTried(true);
    if (description.trim().length < 3) return;
    setBusy(true);
    try {
      await ledgerApi.addExpense(expenseBody({ amountText, description, category, notes }));
      toast.success(`Expense of ${money(kobo)} added.`);
      close();
      await onDone();
    } catch (err) {
      toast.error(cloudErrorText(err, 'Could not add the expense. Check your connection and try again.'));
    } finally {
      setBusy(false);
    }
  };
  const dirty = amountText !== '' || description !== '' || notes !== '';
  return (
    <Dialog
      open={open}
      onClose={close}
      width={460}
      dirty={dirty}
      title="Add an expense"
      footer={
        <>
          <Button variant="secondary" onClick={close} disabled={busy}>
            Cancel
          </Button>
          <Button onClick={() => submit()} busy={busy} disabled={!kobo}>
            {busy ? 'Adding...' : 'Add expense'}
          </Button>
        </>
      }
    >
      <form className={styles.form} onSubmit={submit}>
        <Field label="Amount (₦)" error={kobo === null ? EXPENSE_WORDS.unreadable : null}>
          <TextField value={amountText} onChange={(e) => setAmountText(e.target.value)} placeholder="0" inputMode="decimal" autoFocus tabular />
        </Field>
        <Field label="What was it?" error={tried && description.trim().length < 3 ? EXPENSE_WORDS.what : null}>
          <TextField value={description} onChange={(e) => setDescription(e.target.value.slice(0, 200))} placeholder="Generator fuel" maxLength={200} />
        </Field>
        <Field label="Kind of expense">
          <SelectField value={category} onChange={(e) => setCategory(e.target.value)} options={EXPENSE_CATEGORIES.map((c) => ({ ...c }))} />
        </Field>
        <Field label="Note (optional)">
          <TextField value={notes} onChange={(e) => setNotes(e.target.value)} placeholder="For the week of 3 November" />
        </Field>
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}
