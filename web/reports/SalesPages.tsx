// The sales of a period with their figures, the transfers still to confirm, and one sale beside
// the list or on its own page.
import { useEffect, useMemo, useState } from 'react';
import { useNavigate, useParams, useSearchParams } from 'react-router-dom';
import { keepPreviousData, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { money, toKobo } from '../data/money';
import type { SaleRecord } from '../data/catalogue';
import {
  customRangeLabel,
  listPeriod,
  localDayKey,
  paymentOf,
  periodKey,
  previousPeriod,
  returnStateOf,
  saleUnitsOf,
  salesListCsv,
  salesListFileName,
  salesListPresets,
  type ListPreset,
  type Period,
} from '../data/reports';
import { PageLayout, useStore } from '../shell/app';
import { SaleDetail, saleStatusWord } from '../shell/app/shared/sale-detail';
import {
  Button,
  ColumnsMenu,
  DataTable,
  EmptyBlock,
  FilterMenu,
  FiltersMenu,
  Icon,
  LoadErrorBlock,
  NewSaleLink,
  Notice,
  SearchField,
  Tooltip,
  formatDateTime,
  useToast,
  type Column,
} from '../shell/ui';
import { localService, salesService } from './data';
import { historyCoverageNote } from './insights';
import { PeriodPicker, saveCsvText, StatusLabel, styles as s } from './widgets';

export interface SalesFilters {
  payment: string;
  staff: string;
  status: string;
  customer: string;
  search: string;
}

const WALK_IN = '__walk_in__';
const EMPTY: SalesFilters = { payment: '', staff: '', status: 'all', customer: '', search: '' };
const COLUMN_KEYS = ['soldBy', 'payment', 'items', 'discount', 'sync'] as const;
const COLUMN_LABELS: Record<string, string> = { soldBy: 'Sold by', payment: 'Payment', items: 'Items', discount: 'Discount', sync: 'Sent to Vorna' };

export function salesQueryOf(period: Period | null, f: SalesFilters) {
  return {
    ...(period ? { from: period.from, to: period.to } : {}),
    ...(f.payment ? { paymentMethod: f.payment } : {}),
    ...(f.staff ? { operator: f.staff } : {}),
    ...(f.customer ? { customer: f.customer } : {}),
    ...(f.search.trim() ? { search: f.search.trim() } : {}),
    ...(f.status !== 'all' ? { status: f.status } : {}),
  };
}

export function readColumns(raw: string | null): string[] {
  try {
    const v = raw === null ? null : JSON.parse(raw);
    if (!Array.isArray(v)) return [];
    return COLUMN_KEYS.filter((k) => v.includes(k));
  } catch {
    return [];
  }
}

function columnsKey(operatorId: string | undefined) {
  return `vorna.sales.columns.${operatorId ?? 'anyone'}`;
}

function storedColumns(key: string): string[] {
  try {
    return readColumns(localStorage.getItem(key));
  } catch {
    return [];
  }
}

interface Insight {
  gross: { count: number; total: number };
  completed: { count: number; total: number; discount: number; units: number };
  returned: { count: number; total: number };
}

const emptyInsight: Insight = { gross: { count: 0, total: 0 }, completed: { count: 0, total: 0, discount: 0, units: 0 }, returned: { count: 0, total: 0 } };

function chip(cur: number, prev: number | null, label: string) {
  if (prev === null || !(prev > 0)) return null;
  const pct = Math.round(((cur - prev) / prev) * 100);
  if (pct === 0) return <span className={s.muted}>{`no change vs ${label}`}</span>;
  return <span style={{ color: pct > 0 ? '#1F7A45' : '#C42020' }}>{`${pct > 0 ? 'up' : 'down'} ${Math.abs(pct)}% vs ${label}`}</span>;
}

// The list's first page and the period's figures, as the page asks for them.
function listQuery(period: Period | null, filters: SalesFilters, page: number) {
  return {
    queryKey: ['sales', 'list', periodKey(period), JSON.stringify(filters), page],
    queryFn: () => salesService().find(salesQueryOf(period, filters), { limit: 15, offset: (page - 1) * 15 }),
  };
}

const figuresOf = (filters: SalesFilters): SalesFilters => ({ ...filters, status: 'all', search: '' });

function insightQuery(period: Period | null, figuresFilters: SalesFilters) {
  return {
    queryKey: ['sales', 'insight', periodKey(period), JSON.stringify(figuresFilters)],
    queryFn: () => salesService().insight(salesQueryOf(period, figuresFilters)) as Promise<Insight>,
  };
}

// What the list shows first, asked for as the route is chosen: the store is already answering by
// the time the page has drawn itself and asks for the same thing.
function startFirstReads(client: QueryClient, view: string | null): void {
  if (view === 'unconfirmed' || !localService()?.sales) return;
  const today = localDayKey(Date.now());
  const period = listPeriod('month', Date.now(), today, today);
  if (!period) return;
  void client.prefetchQuery(listQuery(period, EMPTY, 1));
  void client.prefetchQuery(insightQuery(period, figuresOf(EMPTY)));
}

export function SalesListRoute() {
  const client = useQueryClient();
  const [params] = useSearchParams();
  useState(() => startFirstReads(client, params.get('view')));
  return <SalesListPage />;
}

export function SalesListPage() {
  const store = useStore();
  const navigate = useNavigate();
  const toast = useToast();
  const [params, setParams] = useSearchParams();
  const [view, setView] = useState<'all' | 'unconfirmed'>('all');
  const [preset, setPreset] = useState<ListPreset>('month');
  const today = localDayKey(Date.now());
  const [first, setFirst] = useState(today);
  const [last, setLast] = useState(today);
  const [filters, setFilters] = useState<SalesFilters>(EMPTY);
  const [search, setSearch] = useState('');
  const [page, setPage] = useState(1);
  const [tPage, setTPage] = useState(1);
  const [busy, setBusy] = useState(false);
  const [clock, setClock] = useState(() => Date.now());
  const colKey = columnsKey(store.user?.id);
  const [shown, setShown] = useState<string[]>(() => storedColumns(colKey));
  const linked = store.mode === 'linked';
  const selected = params.get('sale');

  useEffect(() => {
    const t = setInterval(() => setClock(Date.now()), 60_000);
    return () => clearInterval(t);
  }, []);
  useEffect(() => {
    if (params.get('view') === 'unconfirmed') {
      setView('unconfirmed');
      setParams(new URLSearchParams(), { replace: true });
    }
  }, [params, setParams]);
  useEffect(() => {
    const t = setTimeout(() => setFilters((f) => ({ ...f, search })), 300);
    return () => clearTimeout(t);
  }, [search]);

  const period = useMemo(() => listPeriod(preset, clock, first, last), [preset, clock, first, last]);
  const pkey = periodKey(period);
  const figuresFilters = figuresOf(filters);
  const fkey = JSON.stringify(figuresFilters);
  useEffect(() => setPage(1), [pkey, JSON.stringify(filters)]);
  const prev = period ? previousPeriod(preset, period, clock) : null;

  // The store answers one statement at a time, so the rows and the figures go first and the filter
  // menus' names after them.
  const list = useQuery({
    ...listQuery(period, filters, page),
    placeholderData: keepPreviousData,
    enabled: view === 'all' && !!period,
  });
  const insight = useQuery({
    ...insightQuery(period, figuresFilters),
    placeholderData: keepPreviousData,
    enabled: view === 'all',
  });
  const facets = useQuery({ queryKey: ['sales', 'facets'], queryFn: () => salesService().facets() });
  const coverage = historyCoverageNote(period, prev?.range ?? null, facets.data?.coverage, clock);
  const prevInsight = useQuery({
    queryKey: ['sales', 'insight', 'previous', periodKey(prev?.range ?? null), fkey],
    queryFn: () => salesService().insight(salesQueryOf(prev!.range, figuresFilters)) as Promise<Insight>,
    enabled: view === 'all' && !!prev && prev.range.to > prev.range.from && coverage.compare,
  });
  const transfers = useQuery({
    queryKey: ['sales', 'unconfirmed', tPage],
    queryFn: () => salesService().find({ status: 'unconfirmed' }, { limit: 15, offset: (tPage - 1) * 15 }),
    placeholderData: keepPreviousData,
    enabled: view === 'unconfirmed',
  });

  const rows = list.data?.sales ?? [];
  const select = (id: string | null) => {
    const next = new URLSearchParams(params);
    if (id) next.set('sale', id);
    else next.delete('sale');
    setParams(next, { replace: true });
  };
  useEffect(() => {
    if (!selected) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') return select(null);
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      const source = view === 'all' ? rows : transfers.data?.sales ?? [];
      const at = source.findIndex((r) => r.id === selected);
      const next = e.key === 'ArrowDown' ? at + 1 : at - 1;
      if (at >= 0 && next >= 0 && next < source.length) {
        e.preventDefault();
        select(source[next].id);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const toggleColumn = (key: string) => {
    const next = COLUMN_KEYS.filter((k) => (k === key ? !shown.includes(k) : shown.includes(k)));
    setShown(next);
    try {
      localStorage.setItem(colKey, JSON.stringify(next));
    } catch {
      // a full or refused storage only loses the choice
    }
  };

  const exportList = async () => {
    setBusy(true);
    try {
      const all: SaleRecord[] = [];
      for (let offset = 0; ; offset += 500) {
        const batch = await salesService().find(salesQueryOf(period, filters), { limit: 500, offset });
        all.push(...batch.sales);
        if (batch.sales.length < 500) break;
      }
      if (all.length === 0) {
        toast.error('There is nothing in this list to export.');
        return;
      }
      const name = salesListFileName(period, Date.now());
      const saved = await saveCsvText(store.native, name, salesListCsv(all));
      if (saved) toast.success(`Saved ${all.length} ${all.length === 1 ? 'sale' : 'sales'}: ${saved.path}`);
    } catch (e) {
      toast.error(e instanceof Error && e.message ? e.message : 'The list could not be exported.');
    } finally {
      setBusy(false);
    }
  };

  const cur = insight.data ?? emptyInsight;
  const prevData = coverage.compare ? prevInsight.data ?? null : null;
  const label = prev?.label ?? 'the period before';
  const unconfirmedCount = facets.data?.unconfirmed.count ?? 0;
  const filtered = !!(filters.payment || filters.staff || filters.customer || filters.status !== 'all' || filters.search) || preset !== 'month';

  const columns: Column<SaleRecord>[] = [
    {
      key: 'receipt',
      header: 'Receipt',
      render: (r) => (
        <span>
          #{r.reference || r.local_ref || r.id}{' '}
          {paymentOf(r).unconfirmed && (
            <Tooltip label="Payment not checked yet">
              <span aria-label="Payment not checked yet" className={s.warn}>
                <Icon name="AlertTriangle" size={14} />
              </span>
            </Tooltip>
          )}
        </span>
      ),
    },
    { key: 'time', header: 'Time', render: (r) => formatDateTime(r.created_at) },
    { key: 'customer', header: 'Customer', render: (r) => (r.customer_info?.name as string | undefined) || 'Walk-in' },
    ...(shown.includes('soldBy') ? [{ key: 'soldBy', header: 'Sold by', render: (r: SaleRecord) => r.operator?.name || r.creator || '' }] : []),
    ...(shown.includes('payment')
      ? [{ key: 'payment', header: 'Payment', render: (r: SaleRecord) => `${paymentOf(r).method}${r.payment?.method === 'card' && r.payment.last4 ? ` •••• ${r.payment.last4}` : ''}` }]
      : []),
    ...(shown.includes('items') ? [{ key: 'items', header: 'Items', align: 'right' as const, render: (r: SaleRecord) => saleUnitsOf(r) }] : []),
    ...(shown.includes('discount') ? [{ key: 'discount', header: 'Discount', align: 'right' as const, render: (r: SaleRecord) => (r.total_discount > 0 ? money(toKobo(r.total_discount)) : '') }] : []),
    {
      key: 'total',
      header: 'Total',
      align: 'right',
      render: (r) => money(toKobo(returnStateOf(r) === 'partial' ? (r.net_total ?? r.total) : r.total)),
    },
    { key: 'status', header: 'Status', render: (r) => <StatusLabel status={saleStatusWord(r)} /> },
  ];

  const selectedRow = rows.find((r) => r.id === selected) ?? transfers.data?.sales.find((r) => r.id === selected) ?? null;
  const rowsForArrows = view === 'all' ? rows : transfers.data?.sales ?? [];
  const at = rowsForArrows.findIndex((r) => r.id === selected);

  return (
    <PageLayout title={view === 'all' ? 'Sales' : 'Transfers to confirm'} actions={<NewSaleLink />}>
      <div className={s.layoutWithPanel}>
        <div className={`${s.grow} ${s.stack}`}>
          {view === 'unconfirmed' ? (
            <>
              <div>
                <Button variant="secondary" icon="ArrowLeft" onClick={() => setView('all')}>
                  All sales
                </Button>
              </div>
              <p className={s.sub}>Check your bank, then open each transfer that arrived and mark it as received.</p>
              {!store.can('sales:update') && <Notice tone="info">Ask a manager or the owner to mark payments as received.</Notice>}
              {transfers.isError ? (
                <LoadErrorBlock noun="the transfers" retry={() => transfers.refetch()} />
              ) : (
                <DataTable
                  label="Transfers to confirm"
                  columns={[
                    { key: 'r', header: 'Receipt', render: (r) => `#${r.reference || r.local_ref || r.id}` },
                    { key: 't', header: 'Time', render: (r) => formatDateTime(r.created_at) },
                    { key: 'c', header: 'Customer', render: (r) => (r.customer_info?.name as string | undefined) || 'Walk-in' },
                    // Beside an open sale the seller is in the panel, and the amount must stay in view.
                    ...(selected ? [] : [{ key: 's', header: 'Sold by', render: (r: SaleRecord) => r.operator?.name || r.creator || '' }]),
                    { key: 'p', header: 'Payment reference', render: (r) => r.payment?.reference || <span className={s.muted}>—</span> },
                    { key: 'a', header: 'Amount', align: 'right', render: (r) => money(toKobo(r.total)) },
                  ]}
                  data={transfers.data?.sales ?? []}
                  rowKey={(r) => r.id}
                  onRowClick={(r) => select(r.id)}
                  selectedKey={selected}
                  loading={transfers.isPending}
                  page={tPage}
                  total={transfers.data?.total ?? 0}
                  pageSize={15}
                  onPageChange={setTPage}
                  noun="transfers"
                  emptyState={<EmptyBlock icon="Check" title="Every transfer is confirmed" description="Nothing is waiting for you to check." />}
                />
              )}
            </>
          ) : (
            <>
              <div className={s.between}>
                <div>
                  {unconfirmedCount > 0 && (
                    <Button variant="secondary" iconEnd="ChevronRight" onClick={() => setView('unconfirmed')}>
                      {`${unconfirmedCount} ${unconfirmedCount === 1 ? 'transfer' : 'transfers'} to confirm`} · Check them
                    </Button>
                  )}
                </div>
                <PeriodPicker
                  label={preset === 'custom' ? customRangeLabel(first, last) : salesListPresets.find((p) => p.key === preset)?.label ?? ''}
                  presets={salesListPresets.filter((p) => p.key !== 'custom')}
                  value={preset}
                  first={first}
                  last={last}
                  onPreset={(k) => setPreset(k as ListPreset)}
                  onCustom={(a, b) => {
                    setFirst(a);
                    setLast(b);
                    setPreset('custom');
                  }}
                />
              </div>
              {preset === 'custom' && !period && <Notice tone="warning">Pick a first and last day, with the first day not after the last.</Notice>}
              {list.isError || insight.isError ? (
                <LoadErrorBlock
                  noun="sales"
                  retry={() => {
                    void list.refetch();
                    void insight.refetch();
                  }}
                />
              ) : (
                <>
                  <section className={s.card} aria-label={prevData ? `Sales numbers, compared with ${label}` : 'Sales numbers'}>
                    <div className={s.numbers}>
                      <div className={s.numbersHero}>
                        <div className={s.tileLabel}>Net revenue</div>
                        <Tooltip label={`Revenue before returns: ${money(cur.gross.total)}. Everything sold in this period, minus what was taken back. It follows the period and the filters, not the status. A returned sale counts on the day it was sold.`}>
                          <div className={s.hero} tabIndex={0}>
                            {money(cur.completed.total)}
                          </div>
                        </Tooltip>
                        <div className={s.small}>
                          {chip(cur.completed.total, prevData ? prevData.completed.total : null, label) ??
                            (coverage.note && (
                              <Tooltip label={coverage.note}>
                                <span
                                  tabIndex={0}
                                  className={/incomplete/i.test(coverage.note) ? s.warn : s.muted}
                                  aria-label={/incomplete/i.test(coverage.note) ? 'These numbers may be incomplete' : 'Why there is no comparison'}
                                >
                                  <Icon name="Info" size={14} />
                                </span>
                              </Tooltip>
                            ))}
                        </div>
                      </div>
                      <div className={s.numbersStats}>
                        <div className={s.stats}>
                          <Stat label="Transactions" value={new Intl.NumberFormat('en-US').format(cur.completed.count)} tip="Sales that stood (not fully returned)." />
                          <Stat label="Average sale" value={money(cur.completed.count > 0 ? Math.round(cur.completed.total / cur.completed.count) : 0)} tip="Net revenue per sale that stood." />
                          <Stat label="Items sold" value={new Intl.NumberFormat('en-US').format(cur.completed.units)} tip="Units kept by customers." />
                        </div>
                        <ExtraLine insight={cur} />
                      </div>
                    </div>
                  </section>
                  <DataTable
                    label="Sales"
                    columns={columns}
                    data={period ? rows : []}
                    rowKey={(r) => r.id}
                    onRowClick={(r) => select(r.id)}
                    selectedKey={selected}
                    loading={list.isPending && !!period}
                    page={page}
                    total={list.data?.total ?? 0}
                    pageSize={15}
                    onPageChange={setPage}
                    noun="sales"
                    search={<SearchField aria-label="Search sales" placeholder="Search receipt, customer or seller" value={search} onChange={(e) => setSearch(e.target.value)} />}
                    tools={
                      <>
                        <FilterMenu
                          label="Status"
                          anyLabel="All statuses"
                          value={filters.status === 'all' ? '' : filters.status}
                          options={[
                            { value: 'partial', label: 'Partly returned' },
                            { value: 'returned', label: 'Returned' },
                            ...(linked ? [{ value: 'waiting', label: 'Waiting to be sent' }, { value: 'review', label: 'Needs review' }] : []),
                          ]}
                          onChange={(v) => setFilters((f) => ({ ...f, status: v || 'all' }))}
                        />
                        <FiltersMenu
                          filters={[
                            {
                              label: 'Payment method',
                              anyLabel: 'Any payment',
                              value: filters.payment,
                              options: [
                                { value: 'cash', label: 'Cash' },
                                { value: 'transfer', label: 'Transfer' },
                                { value: 'card', label: 'Card' },
                              ],
                              onChange: (v) => setFilters((f) => ({ ...f, payment: v })),
                            },
                            {
                              label: 'Sold by',
                              anyLabel: 'Anyone',
                              value: filters.staff,
                              options: (facets.data?.staff ?? []).map((n) => ({ value: n, label: n })),
                              onChange: (v) => setFilters((f) => ({ ...f, staff: v })),
                            },
                            {
                              label: 'Customer',
                              anyLabel: 'Any customer',
                              value: filters.customer,
                              options: [{ value: WALK_IN, label: 'Walk-in' }, ...(facets.data?.customers ?? []).map((n) => ({ value: n, label: n }))],
                              onChange: (v) => setFilters((f) => ({ ...f, customer: v })),
                            },
                          ]}
                        />
                      </>
                    }
                    actions={
                      <>
                        <Button variant="secondary" icon="Download" busy={busy} disabled={busy || (preset === 'custom' && !period)} onClick={() => void exportList()}>
                          {busy ? 'Saving...' : 'Export'}
                        </Button>
                        <ColumnsMenu
                          options={COLUMN_KEYS.filter((k) => k !== 'sync' || linked).map((k) => ({ value: k, label: COLUMN_LABELS[k] }))}
                          shown={shown}
                          onToggle={toggleColumn}
                        />
                      </>
                    }
                    emptyState={
                      filtered ? (
                        <EmptyBlock icon={<span aria-hidden="true">₦</span>} title="No sales match" description="Try another period, or clear the filters." />
                      ) : (
                        <EmptyBlock icon={<span aria-hidden="true">₦</span>} title="No sales this month" description="Sales you make from the New sale screen show up here." />
                      )
                    }
                  />
                </>
              )}
            </>
          )}
        </div>
        {selected && (
          <aside className={`${s.card} ${s.sidePanel}`} aria-label="Sale">
            <div className={s.rowEnd} style={{ marginBottom: 'var(--space-2)' }}>
              <Button variant="ghost" size="s" icon="ArrowUp" disabled={at <= 0} onClick={() => at > 0 && select(rowsForArrows[at - 1].id)} aria-label="Sale above (↑)" />
              <Button
                variant="ghost"
                size="s"
                icon="ArrowDown"
                disabled={at < 0 || at >= rowsForArrows.length - 1}
                onClick={() => at >= 0 && at < rowsForArrows.length - 1 && select(rowsForArrows[at + 1].id)}
                aria-label="Sale below (↓)"
              />
              <Button variant="ghost" size="s" onClick={() => navigate(`/sales/${selected}`)}>
                Open as a page
              </Button>
              <Button variant="ghost" size="s" icon="X" onClick={() => select(null)} aria-label="Close" />
            </div>
            <SaleDetail id={selected} seed={selectedRow} compact />
          </aside>
        )}
      </div>
    </PageLayout>
  );
}

// Discounts and money given back; the returns note says what the money given back is.
function ExtraLine({ insight }: { insight: Insight }) {
  const text = [insight.completed.discount > 0 ? `Discounts ${money(insight.completed.discount)}` : null, insight.returned.total > 0 ? `Given back ${money(insight.returned.total)}` : null]
    .filter(Boolean)
    .join(' · ');
  const line = (
    <div className={s.small} style={{ marginTop: 'var(--space-2)' }} tabIndex={insight.returned.total > 0 ? 0 : undefined}>
      {text}
    </div>
  );
  if (insight.returned.total <= 0) return line;
  const n = insight.returned.count;
  return (
    <Tooltip label={`Money given back to customers who brought items back, on ${n} ${n === 1 ? 'sale' : 'sales'}. Net revenue already has it taken off.`}>
      {line}
    </Tooltip>
  );
}

function Stat({ label, value, tip }: { label: string; value: string; tip: string }) {
  return (
    <Tooltip label={tip}>
      <div className={s.stat} tabIndex={0}>
        <div className={s.tileLabel}>{label}</div>
        <div className={s.statValue}>{value}</div>
      </div>
    </Tooltip>
  );
}

export function SalePage() {
  const { id = '' } = useParams();
  return (
    <SaleDetail
      id={id}
      frame={({ title, actions, body }) => (
        <PageLayout title={title} actions={actions} showBack>
          <div className={s.card} style={{ maxWidth: '40rem' }}>
            {body}
          </div>
        </PageLayout>
      )}
    />
  );
}
