// The shifts list and one shift's detail: what each drawer should hold and what was counted.
import { useEffect, useMemo, useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import { useQuery } from '@tanstack/react-query';
import { money } from '../data/money';
import {
  clockTime,
  customRangeLabel,
  drawerLinesShown,
  expectedCash,
  handedBackOnShift,
  listPeriod,
  localDayKey,
  shiftCsv,
  shiftFileName,
  shiftReportHtml,
  shiftSalesHeading,
  shiftsListCsv,
  shiftStatusKey,
  shiftStatusLabel,
  shiftTimeText,
  SHIFTS_FILE_NAME,
  SHORT_MONTHS,
  timeMsOf,
  varianceState,
  varianceText,
  type ListPreset,
  type ShiftRecord,
} from '../data/reports';
import { countShifts, getShift, listCashMovements, listShifts, shiftOperators, shiftReturns, shiftSales, shiftSummary, type ShiftFilter } from '../data/shifts';
import { PageLayout, useShift, useStore } from '../shell/app';
import { Button, EmptyBlock, IconButton, LoadErrorBlock, Notice, SelectField, StatusBadge, useToast } from '../shell/ui';
import { useEngine } from './data';
import { printReport } from './print';
import { countWords } from './insights';
import { Card, PeriodPicker, Placeholder, styles as s, Table, Tile, useCsvSave } from './widgets';

const STATUS_TONE: Record<string, 'green' | 'yellow' | 'red' | 'grey'> = { Open: 'green', 'Left open': 'yellow', 'Forced close': 'red', Closed: 'grey' };

function ShiftStatus({ shift }: { shift: ShiftRecord }) {
  return <StatusBadge tone={STATUS_TONE[shiftStatusKey(shift)]}>{shiftStatusLabel(shift)}</StatusBadge>;
}

function dayText(ms: number) {
  const d = new Date(ms);
  return `${d.getDate()} ${SHORT_MONTHS[d.getMonth()]}`;
}

export function shiftWhen(shift: ShiftRecord): string {
  const open = shift.openedAtMs ?? 0;
  if (shift.status === 'open') return `${dayText(open)}, since ${clockTime(open)}`;
  const close = shift.closedAtMs;
  if (close === null) return `${dayText(open)}, ${clockTime(open)} – ?`;
  const sameDay = localDayKey(open) === localDayKey(close);
  return `${dayText(open)}, ${clockTime(open)} – ${sameDay ? '' : `${dayText(close)}, `}${clockTime(close)}`;
}

function shiftTitle(shift: ShiftRecord) {
  const name = (shift.openedBy?.name ?? '').trim();
  return name ? `${name}'s shift` : 'Shift';
}

function methodWord(m: string | null | undefined) {
  const x = (m ?? '').toLowerCase();
  if (x === 'cash') return 'Cash';
  if (x === 'transfer') return 'Transfer';
  if (x === 'card' || x === 'pos') return 'Card';
  return x ? x.charAt(0).toUpperCase() + x.slice(1) : '';
}

function receiptText(d: Record<string, unknown>, id: string) {
  const r = (typeof d.local_ref === 'string' && d.local_ref) || (typeof d.reference === 'string' && d.reference) || id;
  return /^\d{9,}$/.test(r) ? `#${r.slice(-6)}` : r;
}

export function ShiftDetail({ id, compact }: { id: string; compact?: boolean }) {
  const engine = useEngine();
  const store = useStore();
  const shiftCtx = useShift();
  const toast = useToast();
  const save = useCsvSave(store.native);
  const q = useQuery({
    queryKey: ['shifts', 'detail', id],
    enabled: !!engine,
    queryFn: async () => {
      const [shift, summary, movements, sales, returns] = await Promise.all([
        getShift(engine!, id),
        shiftSummary(engine!, id),
        listCashMovements(engine!, id),
        shiftSales(engine!, id),
        shiftReturns(engine!, id),
      ]);
      return { shift, summary, movements, sales, returns };
    },
  });
  if (!engine) return <p className={s.sub}>Shifts need the store to be open on this computer.</p>;
  if (q.isError) return <LoadErrorBlock noun="this shift" retry={() => q.refetch()} />;
  if (!q.data) return <Placeholder tiles={2} rows={4} label="Loading the shift" />;
  const { shift, summary, movements, sales, returns } = q.data;
  if (!shift || !summary) return <p className={s.sub}>This shift could not be found on this computer.</p>;
  const mine = shift.openedBy?.id === store.user?.id;
  if (!mine && !store.can('shifts:view_all')) return <p className={s.sub}>You can see your own shifts. A manager can see everyone's.</p>;
  const tolerance = shiftCtx.settings.tolerance ?? 0;
  const state = varianceState(shift.variance, tolerance);
  const canEnd = shift.status === 'open' && (mine || store.can('shifts:close_any'));
  const storeName = store.store?.identity.profile?.name || 'Your store';
  const print = async () => {
    const ok = await printReport('Shift report', shiftReportHtml(shift, summary, movements, { storeName, printedAtText: shiftTimeText(new Date().toISOString()) }));
    if (!ok) toast.error('Printing did not start. Use Download CSV instead.');
  };
  // Handed back in full on the shift, a sale is in no count of the drawer's; the list shows it
  // marked, and counts as the tile does.
  const undone = handedBackOnShift(sales, returns);
  const m = summary.byMethod;
  const taken = [
    `cash ${money(m.cash.total)}`,
    m.transfer.count > 0 ? `transfer ${money(m.transfer.total)}` : null,
    m.card.count > 0 ? `card ${money(m.card.total)}` : null,
    m.other.count > 0 ? `other ${money(m.other.total)}` : null,
  ].filter(Boolean);
  const actions = (
    <div className={s.rowEnd}>
      <Button variant="secondary" size="s" icon="Download" onClick={() => void save(shiftFileName(shift), shiftCsv(shift, summary, movements))}>
        CSV
      </Button>
      <Button variant="secondary" size="s" icon="Printer" onClick={() => void print()}>
        Print
      </Button>
      {canEnd && (
        <Button size="s" onClick={() => shiftCtx.requestEnd(shift)}>
          {mine ? 'End shift' : 'End their shift'}
        </Button>
      )}
    </div>
  );
  return (
    <div className={s.stack}>
      <div className={s.between}>
        <div>
          <div className={s.strong}>{shiftTitle(shift)}</div>
          <div className={s.sub}>{shiftWhen(shift)}</div>
        </div>
        {!compact && actions}
      </div>
      <div className={compact ? s.stack : s.row}>
        <div className={s.grow}>
          {shift.status === 'open' ? (
            <Tile
              label="Should be in the drawer"
              value={money(expectedCash(shift))}
              sub={shift.leftOpenAt ? `Left open by ${shift.leftOpenBy?.name || shift.openedBy?.name || 'the cashier'} at ${clockTime(timeMsOf(shift.leftOpenAt) ?? 0)} · not counted yet` : 'Not counted yet'}
            />
          ) : (
            <Tile
              label="The drawer"
              value={varianceText(shift.variance)}
              tone={state === 'short' ? 'bad' : state === 'over' ? undefined : 'good'}
              sub={
                <>
                  {shift.countedCash !== null ? `Counted ${money(shift.countedCash)} · should be ${money(expectedCash(shift))}` : `Should be ${money(expectedCash(shift))}`}
                  {shift.closeNote && <div>{`\u201C${shift.closeNote}\u201D`}</div>}
                </>
              }
            />
          )}
        </div>
        <div className={s.grow}>
          <Tile label="Taken" value={money(summary.salesTotal)} sub={[countWords(summary.salesCount, 'sale'), ...taken].join(' · ')} />
        </div>
      </div>
      <Card title="Cash in the drawer">
        {drawerLinesShown(summary).map((l) => (
          <div key={l.label} className={s.listRow}>
            <span className={l.total ? s.strong : undefined}>{l.label}</span>
            <span className={`${s.num} ${l.total ? s.strong : ''}`}>{l.total ? money(expectedCash(shift)) : l.amount}</span>
          </div>
        ))}
        {shift.countedCash !== null && (
          <div className={s.listRow}>
            <span>Counted at the end</span>
            <span className={s.num}>{money(shift.countedCash)}</span>
          </div>
        )}
      </Card>
      <Card title="Sales" aside={shiftSalesHeading(sales.length, sales.filter((x) => undone.has(x.id)).length)}>
        {sales.length === 0 ? (
          <p className={s.sub}>{shift.status === 'open' ? 'No sales on this shift yet.' : 'No sales on this shift.'}</p>
        ) : (
          <Table
            label="Sales on this shift"
            rows={sales}
            rowKey={(r) => r.id}
            columns={[
              {
                key: 'r',
                label: 'Receipt',
                render: (r) =>
                  undone.has(r.id) ? (
                    <span className={s.tagged}>
                      {receiptText(r.data, r.id)} <StatusBadge tone="grey">Handed back</StatusBadge>
                    </span>
                  ) : (
                    receiptText(r.data, r.id)
                  ),
              },
              ...(compact ? [] : [{ key: 't', label: 'Time', render: (r: (typeof sales)[number]) => { const t = timeMsOf(r.data.created_at); return t === null ? '' : clockTime(t); } }]),
              { key: 'p', label: 'Paid by', render: (r) => methodWord((r.data.payment as { method?: string } | undefined)?.method) },
              ...(compact ? [] : [{ key: 's', label: 'Sold by', render: (r: (typeof sales)[number]) => (r.data.operator as { name?: string } | undefined)?.name ?? '' }]),
              { key: 'tot', label: 'Total', num: true, render: (r) => money(Math.round(Number(r.data.total) || 0)) },
            ]}
          />
        )}
      </Card>
      {movements.length > 0 && (
        <Card title="Cash added and paid out">
          <Table
            label="Cash added and paid out"
            rows={movements}
            rowKey={(r) => r.id}
            columns={[
              { key: 't', label: 'Time', render: (r) => clockTime(r.atMs) },
              { key: 'w', label: 'Why', render: (r) => r.reason },
              { key: 'b', label: 'Who', render: (r) => r.by?.name ?? '' },
              { key: 'a', label: 'Amount', num: true, render: (r) => `${r.kind === 'in' ? '+' : '\u2212'}${money(r.amount)}` },
            ]}
          />
        </Card>
      )}
      {returns.length > 0 && (
        <Card title="Returns paid out">
          <Table
            label="Returns paid out"
            rows={returns}
            rowKey={(r) => `${r.saleId}-${r.atMs}`}
            columns={[
              { key: 't', label: 'Time', render: (r) => (r.atMs === null ? '' : clockTime(r.atMs)) },
              { key: 'b', label: 'Taken back by', render: (r) => r.by?.name ?? '' },
              { key: 'm', label: 'Paid back by', render: (r) => methodWord(r.method) },
              { key: 'a', label: 'Amount', num: true, render: (r) => `\u2212${money(r.total)}` },
            ]}
          />
        </Card>
      )}
      <Card title="Details">
        {shift.openingNote && <DetailRow label="Note at the start" value={shift.openingNote} />}
        {shift.closeNote && <DetailRow label="Note at the end" value={shift.closeNote} />}
        {shift.status === 'forced' && <DetailRow label="Ended by" value={shift.closedBy?.name || 'A manager'} />}
        {shift.forcedReason && <DetailRow label="Why" value={shift.forcedReason} />}
        <DetailRow label="Discounts given" value={money(summary.discounts)} />
        <DetailRow label={`Returns (${summary.returnsCount})`} value={money(summary.returnsTotal)} />
      </Card>
      {/* Beside the list the actions stay at the panel's foot, in reach however far the detail scrolls. */}
      {compact && <div className={s.panelFoot}>{actions}</div>}
    </div>
  );
}

function DetailRow({ label, value }: { label: string; value: string }) {
  return (
    <div className={s.listRow}>
      <span className={s.sub}>{label}</span>
      <span>{value}</span>
    </div>
  );
}

export function ShiftPage() {
  const { id = '' } = useParams();
  const engine = useEngine();
  return (
    <PageLayout title="Shift" showBack>
      {engine ? <ShiftDetail id={id} /> : <p className={s.sub}>Shifts need the store to be open on this computer.</p>}
    </PageLayout>
  );
}

const PRESETS: { key: ListPreset | 'any'; label: string }[] = [
  { key: 'any', label: 'Any time' },
  { key: 'today', label: 'Today' },
  { key: 'yesterday', label: 'Yesterday' },
  { key: 'week', label: 'This week' },
  { key: 'month', label: 'This month' },
  { key: 'lastMonth', label: 'Last month' },
];

export function ShiftsListPage() {
  const engine = useEngine();
  const store = useStore();
  const shiftCtx = useShift();
  const navigate = useNavigate();
  const save = useCsvSave(store.native);
  const all = store.can('shifts:view_all');
  const [preset, setPreset] = useState<ListPreset | 'any'>('any');
  const [first, setFirst] = useState<string | null>(null);
  const [last, setLast] = useState<string | null>(null);
  const [status, setStatus] = useState('');
  const [person, setPerson] = useState('');
  const [drawer, setDrawer] = useState('');
  const [page, setPage] = useState(1);
  const [selected, setSelected] = useState<string | null>(null);
  const period = useMemo(() => (preset === 'any' ? null : listPeriod(preset, Date.now(), first, last)), [preset, first, last]);
  const tolerance = shiftCtx.settings.tolerance ?? 0;
  const filter: ShiftFilter = {
    from: period?.from ?? null,
    to: period?.to ?? null,
    status: status || null,
    operatorId: all ? person || null : store.user?.id ?? '\u0000none',
    variance: drawer || null,
    tolerance,
  };
  const fkey = JSON.stringify(filter);
  useEffect(() => setPage(1), [fkey]);
  const list = useQuery({
    queryKey: ['shifts', 'list', fkey, page],
    queryFn: () => listShifts(engine!, filter, 20, (page - 1) * 20),
    enabled: !!engine,
    placeholderData: (prev) => prev,
  });
  const count = useQuery({ queryKey: ['shifts', 'count', fkey], queryFn: () => countShifts(engine!, filter), enabled: !!engine });
  const people = useQuery({ queryKey: ['shifts', 'people'], queryFn: () => shiftOperators(engine!), enabled: !!engine && all });
  const open = useQuery({
    queryKey: ['shifts', 'list', 'open', all, store.user?.id],
    queryFn: () => listShifts(engine!, { status: 'open', operatorId: all ? null : store.user?.id ?? '\u0000none' }, 50, 0),
    enabled: !!engine,
  });
  const rows = list.data ?? [];
  const at = rows.findIndex((r) => r.id === selected);
  const pages = Math.max(1, Math.ceil((count.data ?? 0) / 20));
  const filtered = preset !== 'any' || !!status || !!person || !!drawer;

  useEffect(() => {
    if (!selected) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setSelected(null);
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      const at = rows.findIndex((r) => r.id === selected);
      const next = e.key === 'ArrowDown' ? at + 1 : at - 1;
      if (at >= 0 && next >= 0 && next < rows.length) {
        e.preventDefault();
        setSelected(rows[next].id);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [selected, rows]);

  const exportList = async () => {
    if (!engine) return;
    const everything = await listShifts(engine, filter, 10_000, 0);
    await save(SHIFTS_FILE_NAME, shiftsListCsv(everything));
  };

  if (!engine) {
    return (
      <PageLayout title="Shifts">
        <p className={s.sub}>Shifts need the store to be open on this computer.</p>
      </PageLayout>
    );
  }
  const pickerLabel = preset === 'custom' ? customRangeLabel(first, last) : PRESETS.find((p) => p.key === preset)?.label ?? 'Any time';
  return (
    <PageLayout
      title="Shifts"
      actions={
        <Button variant="secondary" icon="Download" disabled={rows.length === 0} onClick={() => void exportList()}>
          Export
        </Button>
      }
    >
      <div className={s.stack}>
        {!all && <Notice tone="info">You see your own shifts. A manager can see everyone's.</Notice>}
        {(open.data?.length ?? 0) > 0 && (
          <Card title="Open now">
            {open.data!.map((sh) => (
              <div key={sh.id} className={s.listRow}>
                <div className={s.grow}>
                  <div className={s.strong}>
                    {sh.openedBy?.name || 'Someone'} {shiftStatusKey(sh) !== 'Open' && <ShiftStatus shift={sh} />}
                  </div>
                  <div className={s.sub}>{`${shiftWhen(sh)} · should be ${money(expectedCash(sh))}`}</div>
                </div>
                {(sh.openedBy?.id === store.user?.id || store.can('shifts:close_any')) && (
                  <Button size="s" onClick={() => shiftCtx.requestEnd(sh)}>
                    {sh.openedBy?.id === store.user?.id ? 'End shift' : 'End their shift'}
                  </Button>
                )}
              </div>
            ))}
          </Card>
        )}
        <div className={s.row} style={{ alignItems: 'flex-end' }}>
          <PeriodPicker
            // At the left of the page: the pop-over opens to the right of its button.
            align="start"
            label={pickerLabel}
            presets={PRESETS}
            value={preset}
            first={first}
            last={last}
            onPreset={(k) => setPreset(k as ListPreset | 'any')}
            onCustom={(a, b) => {
              setFirst(a);
              setLast(b);
              setPreset('custom');
            }}
          />
          <div style={{ width: '12rem' }}>
            <SelectField
              aria-label="Status"
              value={status}
              onChange={(e) => setStatus(e.target.value)}
              options={[
                { value: '', label: 'Any status' },
                { value: 'open', label: 'Open' },
                { value: 'closed_any', label: 'Ended' },
                { value: 'forced', label: 'Ended by a manager' },
              ]}
            />
          </div>
          {all && (
            <div style={{ width: '12rem' }}>
              <SelectField
                aria-label="Person"
                value={person}
                onChange={(e) => setPerson(e.target.value)}
                options={[{ value: '', label: 'Everyone' }, ...(people.data ?? []).map((p) => ({ value: p.id, label: p.name }))]}
              />
            </div>
          )}
          <div style={{ width: '12rem' }}>
            <SelectField
              aria-label="Drawer"
              value={drawer}
              onChange={(e) => setDrawer(e.target.value)}
              options={[
                { value: '', label: 'Any result' },
                { value: 'off', label: 'Over or short' },
                { value: 'short', label: 'Short' },
                { value: 'over', label: 'Over' },
                { value: 'balanced', label: 'Balanced' },
              ]}
            />
          </div>
        </div>
        <div className={s.layoutWithPanel}>
          <div className={s.grow}>
            {list.isError ? (
              <LoadErrorBlock noun="shifts" retry={() => list.refetch()} />
            ) : !list.data ? (
              <Placeholder tiles={0} rows={5} label="Loading shifts" />
            ) : rows.length === 0 ? (
              filtered ? (
                <EmptyBlock icon="Timer" title="No shifts match" description="Try another period, or clear the filters." />
              ) : (
                <EmptyBlock icon="Timer" title="No shifts yet" description="A shift starts with the cash counted into the drawer at New sale, and shows up here." />
              )
            ) : (
              <>
                <Table
                  label="Shifts"
                  rows={rows}
                  rowKey={(r) => r.id}
                  selected={selected}
                  onRowClick={(r) => setSelected(r.id)}
                  columns={[
                    { key: 'p', label: 'Person', render: (r) => r.openedBy?.name || 'Someone' },
                    { key: 'w', label: 'When', render: (r) => shiftWhen(r) },
                    { key: 'e', label: 'Should be', num: true, render: (r) => money(expectedCash(r)) },
                    { key: 'c', label: 'Counted', num: true, render: (r) => (r.countedCash === null ? 'Not yet' : money(r.countedCash)) },
                    {
                      key: 'd',
                      label: 'Difference',
                      num: true,
                      render: (r) =>
                        r.status === 'open' || r.variance === null ? '—' : <span className={varianceState(r.variance, tolerance) === 'short' ? s.bad : undefined}>{varianceText(r.variance)}</span>,
                    },
                    { key: 's', label: 'Status', render: (r) => <ShiftStatus shift={r} /> },
                  ]}
                />
                <div className={s.between} style={{ marginTop: 'var(--space-3)' }}>
                  <span className={s.sub}>{countWords(count.data ?? 0, 'shift')}</span>
                  <div className={s.rowEnd}>
                    <Button variant="secondary" size="s" disabled={page <= 1} onClick={() => setPage((p) => p - 1)}>
                      Previous
                    </Button>
                    <span className={s.sub}>
                      Page {page} of {pages}
                    </span>
                    <Button variant="secondary" size="s" disabled={page >= pages} onClick={() => setPage((p) => p + 1)}>
                      Next
                    </Button>
                  </div>
                </div>
              </>
            )}
          </div>
          {selected && (
            <aside className={`${s.card} ${s.sidePanel}`} aria-label="Shift">
              <div className={s.rowEnd} style={{ marginBottom: 'var(--space-2)' }}>
                <IconButton size="s" icon="ChevronUp" label="Shift above (↑)" disabled={!(at > 0)} onClick={() => at > 0 && setSelected(rows[at - 1].id)} />
                <IconButton
                  size="s"
                  icon="ChevronDown"
                  label="Shift below (↓)"
                  disabled={!(at >= 0 && at < rows.length - 1)}
                  onClick={() => at >= 0 && at < rows.length - 1 && setSelected(rows[at + 1].id)}
                />
                <Button variant="ghost" size="s" onClick={() => navigate(`/shifts/${selected}`)}>
                  Open as a page
                </Button>
                <Button variant="ghost" size="s" onClick={() => setSelected(null)} aria-label="Close">
                  Close
                </Button>
              </div>
              <ShiftDetail id={selected} compact />
            </aside>
          )}
        </div>
      </div>
    </PageLayout>
  );
}


