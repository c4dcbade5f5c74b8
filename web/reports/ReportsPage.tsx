// The reports page: one period's figures in four tabs, worked out on this computer.
import { useMemo, useState } from 'react';
import { Link, Navigate, useSearchParams } from 'react-router-dom';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { money } from '../data/money';
import {
  busiestWindow,
  cashVarianceByPerson,
  categoriesCsv,
  clockTime,
  customRangeLabel,
  customersReport,
  daysInPeriod,
  hoursCsv,
  hoursReport,
  hourLabel,
  idleStock,
  idleStockCsv,
  inventoryCsv,
  comparisonOf,
  loadComparison,
  readComparison,
  loadReportData,
  viewIsEmpty,
  localDayKey,
  localZone,
  movementSummary,
  paymentsCsv,
  paymentsReport,
  unconfirmedSales,
  periodKey,
  periodText,
  previousPeriod,
  productRows,
  productSalesCsv,
  productsOverview,
  profitCsv,
  profitReport,
  reportFileName,
  reportPeriod,
  reportPresets,
  salesSummaryCsv,
  staffAndDrawers,
  staffCsv,
  staffRows,
  stockPicture,
  buySuggestions,
  unitsSoldByItem,
  summaryReport,
  thinMarginRows,
  topCustomersCsv,
  topProducts,
  variantRows,
  variantsCsv,
  varianceShort,
  type Period,
  type PreviousPeriod,
  type CatalogSnapshot,
  type ComparisonData,
  type ReportData,
  type ReportPreset,
  type ShiftRecord,
  type ProductMeasure,
} from '../data/reports';
import { listShifts } from '../data/shifts';
import { PageLayout, useStore } from '../shell/app';
import { useSync } from '../shell/app/linked';
import { Button, EmptyBlock, Icon, LoadErrorBlock, Menu, MenuItem, MenuLabel, MenuSeparator, Notice, Tooltip, useToast } from '../shell/ui';
import { useEngine } from './data';
import {
  attentionItems,
  compactNaira,
  countWords,
  emptyWhen,
  historyNote,
  historyStart,
  hoursPatternText,
  lowerFirst,
  moveText,
  pointsText,
  reportHeadline,
  salesPatternText,
  trendTicks,
  zonedRelativeDay,
  type MoveText,
} from './insights';
import { SalesBars } from './charts';
import {
  Card,
  LinkButton,
  PeriodPicker,
  Placeholder,
  ShowMore,
  styles as s,
  Table,
  TabBar,
  Tile,
  Tiles,
  useCsvSave,
} from './widgets';

const TABS = [
  { id: 'overview', label: 'Overview' },
  { id: 'money', label: 'Money' },
  { id: 'products', label: 'Products and stock' },
  { id: 'people', label: 'People' },
] as const;
type TabId = (typeof TABS)[number]['id'];

function Move({ m }: { m: MoveText | null }) {
  if (!m) return null;
  return (
    <>
      {m.arrow && <span className={m.tone === 'good' ? s.good : s.bad}>{`${m.arrow}${m.size}`}</span>}
      {!m.arrow && m.size}
      {m.rest}
    </>
  );
}

function signedMoney(kobo: number) {
  return kobo < 0 ? <span className={s.bad}>{`\u2212${money(-kobo)}`}</span> : money(kobo);
}

const zone = localZone;
// How long the figures of a period compared with are kept before they are read again.
const PREVIOUS_FRESH = 60_000;
// The products the figures are worked out against, kept for the periods looked at next.
const CATALOG_KEY = ['reports', 'catalog'];
const CATALOG_FRESH = 30_000;

export function ReportsPage() {
  const store = useStore();
  const engine = useEngine();
  const canView = store.can('reports:view');
  const [params, setParams] = useSearchParams();
  const rawTab = params.get('tab');
  const tab: TabId = rawTab === 'money' || rawTab === 'products' || rawTab === 'people' ? rawTab : 'overview';
  const setTab = (id: string) => {
    const next = new URLSearchParams(params);
    if (id === 'overview') next.delete('tab');
    else next.set('tab', id);
    setParams(next, { replace: true });
  };
  const today = localDayKey(Date.now());
  const [preset, setPreset] = useState<ReportPreset>('this_week');
  const [first, setFirst] = useState(today);
  const [last, setLast] = useState(today);
  const [nowMs, setNowMs] = useState(() => Date.now());
  const period = useMemo(() => reportPeriod(preset, nowMs, zone, first, last), [preset, nowMs, first, last]);
  const key = periodKey(period);
  const previous = useMemo(() => (period ? previousPeriod(preset, period, nowMs) : null), [preset, period, nowMs]);
  const mayAll = store.can('shifts:view_all');
  const userId = store.user?.id ?? '-';
  const enabled = canView && !!engine && !!period;
  const client = useQueryClient();

  // Only what a comparison reads, so it is cached apart from a full load of the same period.
  const comparisonKey = (before: typeof previous) => ['reports', 'data', periodKey(before?.range ?? null), 'comparison'];
  const prevKey = comparisonKey(previous);
  // How a period is read: by the page's own query, and from the moment a period is chosen, before
  // the page has drawn its placeholder (the query then takes up the read under way).
  const periodRead = (chosen: Period, before: PreviousPeriod | null) => ({
    queryKey: ['reports', 'data', periodKey(chosen)],
    queryFn: async ({ signal }: { signal: AbortSignal }) => {
      const beforeKey = comparisonKey(before);
      // The products are read once for every period looked at while they are fresh, not again
      // with each period chosen; when they are not, they come with the period's own read.
      const kept = client.getQueryState<CatalogSnapshot>(CATALOG_KEY);
      const known = kept?.data && !kept.isInvalidated && Date.now() - kept.dataUpdatedAt < CATALOG_FRESH ? kept.data : undefined;
      // The period before is read along with this one, unless it is already at hand: whether the
      // history reaches back far enough is only known once this period has loaded, and it
      // mostly does. The store works both out at once.
      const had = client.getQueryState(beforeKey);
      const fresh = !!had?.data && !had.isInvalidated && Date.now() - had.dataUpdatedAt < PREVIOUS_FRESH;
      const compare = before && before.range.to > before.range.from && !fresh ? before.range : undefined;
      // With the products at hand, its figures are worked out as soon as it comes, while this
      // period is still being read; otherwise once this period has brought them. A failure here is
      // left to the period before's own query, which reads it again and shows the tabs without the
      // comparison if it fails too.
      const earlier = compare
        ? readComparison(engine!, compare, { signal })
            .then((rows) => (known ? comparisonOf(rows, known) : rows))
            .catch(() => null)
        : null;
      const loaded = await loadReportData(engine!, chosen, { signal, catalog: known, zone });
      if (!known) client.setQueryData(CATALOG_KEY, loaded.catalog);
      const got = await earlier;
      if (got) client.setQueryData(beforeKey, 'rows' in got ? comparisonOf(got, loaded.catalog) : got);
      return loaded;
    },
    staleTime: 30_000,
  });
  const begin = (preset: ReportPreset, now: number, first: string, last: string) => {
    const next = canView && engine ? reportPeriod(preset, now, zone, first, last) : null;
    if (next) void client.prefetchQuery(periodRead(next, previousPeriod(preset, next, now)));
  };
  const data = useQuery({
    ...periodRead(period!, previous),
    enabled,
  });
  // Asked for after the period's own reads, which go on connections of their own and so need not
  // wait for it: both are then worked out at once.
  const shifts = useQuery({
    queryKey: ['shifts', 'report', key, mayAll, userId],
    queryFn: () => listShifts(engine!, { from: period!.from, to: period!.to, operatorId: mayAll ? null : userId }, 1000, 0),
    enabled,
  });
  const history = data.data?.history ?? null;
  const start = data.data ? historyStart(store.mode === 'linked' ? 'linked' : 'offline', data.data.history, data.data.loadedAt) : null;
  const comparable = !!previous && previous.range.to > previous.range.from && (start === null || previous.range.from >= start);
  const prevData = useQuery({
    queryKey: prevKey,
    // The products are this period's: the same products, read a moment ago.
    queryFn: ({ signal }) => loadComparison(engine!, previous!.range, data.data!.catalog, { signal }),
    // Read on its own only when this period's read did not bring it.
    enabled: enabled && !!data.data && comparable,
    staleTime: PREVIOUS_FRESH,
  });

  const label = preset === 'custom' ? customRangeLabel(first, last) : reportPresets.find((p) => p.key === preset)?.label ?? 'This week';
  const shown = comparable ? prevData.data ?? null : null;
  const compareLabel = shown ? previous?.label ?? null : null;
  const note = data.data && period && history ? historyNote(period, start, history, zone) : null;

  if (!canView) return <Navigate to="/reports/end-of-day" replace />;

  const failed = data.isError;
  const ready = data.data && (!comparable || prevData.isSuccess || prevData.isError) && (shifts.isSuccess || shifts.isError);
  const empty = data.data && viewIsEmpty(data.data.view);
  const update = () => {
    setNowMs(Date.now());
    // The figures are worked out against the products as they are now: they come again with the
    // period's own read, and the period before with it, not in a call of its own.
    client.removeQueries({ queryKey: CATALOG_KEY });
    void client
      .invalidateQueries({ queryKey: ['reports', 'data'], predicate: (q) => q.queryKey[3] === 'comparison', refetchType: 'none' })
      .then(() => client.invalidateQueries({ queryKey: ['reports', 'data'], predicate: (q) => q.queryKey[3] !== 'comparison' }));
    void shifts.refetch();
  };

  return (
    <PageLayout
      title="Reports"
      actions={
        <>
          <ExportMenu data={data.data ?? null} shifts={shifts.data ?? []} period={period} />
          <Link to="/reports/end-of-day" className={s.link}>
            End of day <Icon name="ChevronRight" size={14} />
          </Link>
        </>
      }
    >
      <div className={s.stack}>
        <div className={s.rowEnd}>
          <PeriodPicker
            label={label}
            presets={reportPresets.filter((p) => p.key !== 'custom')}
            value={preset}
            first={first}
            last={last}
            onPreset={(k) => {
              const now = Date.now();
              begin(k as ReportPreset, now, first, last);
              setNowMs(now);
              setPreset(k as ReportPreset);
            }}
            onCustom={(a, b) => {
              begin('custom', nowMs, a, b);
              setFirst(a);
              setLast(b);
              setPreset('custom');
            }}
          />
        </div>
        <TabBar label="Reports" tabs={TABS} value={tab} onChange={setTab} />
        <div role="tabpanel" aria-labelledby={`tab-${tab}`} className={s.stack}>
          {note && <HistoryNotice note={note} />}
          {!period && <Notice tone="warning">Choose a real start and end day.</Notice>}
          {!engine && <EmptyBlock icon="ChartColumn" title="Reports aren't available here" description="Reports read the sales kept on this computer." />}
          {period && engine && failed && <LoadErrorBlock noun="the report" retry={() => data.refetch()} />}
          {period && engine && !failed && empty && tab !== 'products' && (
            <EmptyBlock
              icon="ChartColumn"
              title={`Nothing was sold ${emptyWhen(preset, period, zone)}`}
              description="Reports fill in as you sell."
              action={
                <div className={s.row}>
                  {preset !== 'this_month' && (
                    <Button onClick={() => setPreset('this_month')}>Show this month</Button>
                  )}
                  <Button variant={preset !== 'this_month' ? 'secondary' : 'primary'} onClick={() => setPreset('last_month')}>
                    Show last month
                  </Button>
                </div>
              }
            />
          )}
          {period && engine && !failed && (!empty || tab === 'products') && (
            !ready ? (
              <Placeholder label="Working out your figures" />
            ) : (
              <TabContent
                tab={tab}
                data={data.data!}
                previous={shown}
                shifts={shifts.data ?? []}
                label={compareLabel}
                period={period}
                oneDay={daysInPeriod(period, zone) === 1}
                onTab={setTab}
              />
            )
          )}
          {data.data && (
            <p className={s.small}>
              Worked out on this computer at {clockTime(data.data.loadedAt)}, so it works without internet.{' '}
              <LinkButton onClick={update} disabled={data.isFetching}>
                {data.isFetching ? 'Updating...' : 'Update'}
              </LinkButton>
            </p>
          )}
        </div>
      </div>
    </PageLayout>
  );
}

function HistoryNotice({ note }: { note: string }) {
  const engine = useEngine();
  const sync = useSync();
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const online = typeof navigator === 'undefined' ? true : navigator.onLine;
  const keepAll = async () => {
    if (!engine) return;
    setBusy(true);
    try {
      await engine.setHistoryDays(0);
      void sync.syncNow();
      toast.success('Vorna is downloading all your sales history. The figures update when it finishes.');
    } catch (e) {
      toast.error(e instanceof Error && e.message ? e.message : 'Could not change the history setting.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Notice
      tone="warning"
      action={
        <>
          <Button size="s" variant="secondary" disabled={busy || !online} onClick={() => void keepAll()}>
            {busy ? 'Starting...' : 'Keep all history on this computer'}
          </Button>
          {!online && <span className={s.small}> Needs an internet connection.</span>}
        </>
      }
    >
      {note}
    </Notice>
  );
}

interface TabProps {
  tab: TabId;
  data: ReportData;
  previous: ComparisonData | null;
  shifts: ShiftRecord[];
  label: string | null;
  period: Period;
  oneDay: boolean;
  onTab: (id: string) => void;
}

function TabContent(props: TabProps) {
  switch (props.tab) {
    case 'money':
      return <MoneyTab {...props} />;
    case 'products':
      return <ProductsTab {...props} />;
    case 'people':
      return <PeopleTab {...props} />;
    default:
      return <OverviewTab {...props} />;
  }
}

function OverviewTab({ data, previous, shifts, label, oneDay, onTab }: TabProps) {
  const summary = summaryReport(data.view, zone, data.loadedAt);
  const profit = profitReport(data.view, data.catalog);
  const prev = previous
    ? { summary: { netSales: previous.figures.netSales, count: previous.figures.count }, profit: { margin: previous.figures.margin, lines: previous.figures.profitLines } }
    : null;
  const head = reportHeadline({ summary, profit, shifts }, prev);
  const rows = productRows(data.view, data.catalog);
  const items = attentionItems(data, paymentsReport(data.view), profit, rows, shifts, zone, data.loadedAt);
  const hours = hoursReport(data.view, zone);
  const margin = head.profit.margin;
  const marginMove = label && margin !== null && head.profit.marginMove !== null ? pointsText(head.profit.marginMove, label) : null;

  let bars;
  let title;
  if (oneDay) {
    title = 'Sales each hour';
    bars = hours.hours
      .filter((h) => (h.hour >= 7 && h.hour <= 21) || h.count > 0)
      .map((h) => ({ key: String(h.hour), tick: h.hour % 3 === 0 ? hourLabel(h.hour).replace(' ', '') : '', name: hourLabel(h.hour), value: h.net, detail: countWords(h.count, 'sale') }));
  } else {
    title = summary.grain === 'week' ? 'Sales each week' : 'Sales each day';
    const ticks = trendTicks(summary.grain, summary.trend);
    bars = summary.trend.map((p, i) => ({ key: p.key, tick: ticks[i].tick, name: ticks[i].name, value: p.net, detail: countWords(p.count, 'sale') }));
  }
  const top = bars.reduce<(typeof bars)[number] | null>((a, b) => (!a || b.value > a.value ? b : a), null);
  const pattern = salesPatternText({ grain: oneDay ? 'hour' : summary.grain, points: summary.trend, hours, days: daysInPeriod(data.range, zone) });

  return (
    <>
      <Tiles label="This period at a glance">
        <Tile label="Net sales" value={money(head.net.value)} sub={<Move m={moveText(head.net.move, label, true)} />} />
        <Tile
          label="Profit"
          value={head.profit.known ? money(head.profit.value) : '—'}
          sub={
            head.profit.known ? (
              <>
                {margin !== null && `${margin}% margin`}
                {marginMove && (head.profit.marginMove === 0 ? `, no change on ${label}` : <> · <Move m={marginMove} /></>)}
              </>
            ) : (
              'Add cost prices to see it'
            )
          }
        />
        <Tile
          label="Sales"
          value={new Intl.NumberFormat('en-NG').format(head.sales.count)}
          sub={
            <>
              {head.sales.count > 0 && `${money(head.sales.average)} each on average`}
              {head.sales.count > 0 && moveText(head.sales.move, label, false) && ' · '}
              <Move m={moveText(head.sales.move, label, false)} />
            </>
          }
        />
        <Tile
          label="Cash count"
          value={head.cash.closed === 0 ? '—' : varianceShort(head.cash.variance)}
          tone={head.cash.closed > 0 && head.cash.variance < 0 ? 'bad' : undefined}
          sub={
            head.cash.closed === 0
              ? 'No shift was ended in this period'
              : head.cash.variance === 0
                ? `All ${countWords(head.cash.closed, 'ended shift')} matched`
                : `Across ${countWords(head.cash.closed, 'ended shift')}`
          }
        />
      </Tiles>
      <Card title="Needs your attention" aside={items.length > 0 ? countWords(items.length, 'thing') : undefined}>
        {items.length === 0 ? (
          <div className={s.dashed}>
            <Icon name="CircleCheck" size={16} />
            <div>
              <div className={s.strong}>Nothing needs you in this period</div>
              <div className={s.sub}>Every cash count matched, every transfer is confirmed, and none of your best sellers has run out.</div>
            </div>
          </div>
        ) : (
          <ShowMore
            items={items}
            first={4}
            noun={(rest) => `Show ${rest.length} more: ${rest.map((r) => lowerFirst(r.title)).join('; ')}`}
            render={(item) => (
              <div key={item.key} className={s.listRow}>
                <div className={s.grow}>
                  <div className={s.strong}>{item.title}</div>
                  <div className={s.sub}>{item.reason}</div>
                </div>
                <div className={s.num}>{item.amount === null ? '' : signedMoney(item.amount)}</div>
                {'to' in item.action ? (
                  <Link to={item.action.to} className={s.link}>
                    {item.action.label}
                  </Link>
                ) : (
                  <LinkButton onClick={() => onTab('products')}>{item.action.label}</LinkButton>
                )}
              </div>
            )}
          />
        )}
      </Card>
      <Card title={<InfoTitle title={title} text={pattern} />}>
        {bars.every((b) => b.value === 0) ? (
          <p className={s.sub}>No sales to show yet.</p>
        ) : (
          <SalesBars place="reports-sales" bars={bars} highlight={top?.key ?? null} format={money} label={title} topLabel={top ? compactNaira(top.value) : undefined} minHeight={176} maxBarSize={bars.length > 20 ? 14 : 32} />
        )}
        {pattern && <p className={s.small}>{pattern}</p>}
      </Card>
    </>
  );
}

function MoneyTab({ data, previous, label }: TabProps) {
  const summary = summaryReport(data.view, zone, data.loadedAt);
  const profit = profitReport(data.view, data.catalog);
  const prevProfit = previous ? { margin: previous.figures.margin, lines: previous.figures.profitLines } : null;
  const payments = paymentsReport(data.view);
  const thin = thinMarginRows(profit);
  const margin = profit.margin === null ? null : Math.round(profit.margin);
  const points =
    label && profit.margin !== null && prevProfit && prevProfit.margin !== null && prevProfit.lines > 0
      ? Math.round(profit.margin - prevProfit.margin)
      : null;
  const discountShare = summary.totalSales + summary.discounts > 0 ? Math.round(((summary.discounts / (summary.totalSales + summary.discounts)) * 1000) / 10) : null;
  const excludedP = profit.excluded.products.length;
  return (
    <>
      <Tiles label="Money at a glance">
        <Tile label="Net sales" value={money(summary.netSales)} sub={summary.returns > 0 ? `${money(summary.returns)} given back on returns` : 'Nothing given back'} />
        <Tile
          label="Profit"
          value={profit.lines > 0 ? money(profit.profit) : '—'}
          sub={profit.lines > 0 ? <>{margin !== null && `${margin}% margin`}{points !== null && <> · <Move m={pointsText(points, label)} /></>}</> : 'Add cost prices to see it'}
        />
        <Tile
          label="Discounts given"
          value={money(summary.discounts)}
          sub={summary.discounts > 0 ? `${discountShare === 0 ? 'Under 1' : discountShare}% off the full price` : 'No discounts'}
        />
        <Tile
          label="Not confirmed yet"
          value={payments.unconfirmed.count === 0 ? 'None' : money(payments.unconfirmed.total)}
          sub={
            payments.unconfirmed.count === 0 ? (
              'Every transfer is confirmed'
            ) : (
              <>
                {countWords(payments.unconfirmed.count, 'transfer')} ·{' '}
                <Link to="/sales?view=unconfirmed" className={s.link}>
                  Check them
                </Link>
              </>
            )
          }
        />
      </Tiles>
      <Card title="How customers paid" aside="After money given back">
        {payments.rows.length === 0 ? (
          <p className={s.sub}>No money was taken in this period.</p>
        ) : (
          <div className={s.tiles}>
            {payments.rows.map((r) => (
              <Tile key={r.method} label={r.label} value={money(r.total)} sub={`${r.share !== null ? `${Math.round(r.share)}% · ` : ''}${countWords(r.count, 'sale')}`} />
            ))}
          </div>
        )}
      </Card>
      <Card
        title="Selling for little profit"
        aside={thin.length > 0 ? countWords(thin.length, 'product') : undefined}
        footer={
          excludedP > 0 ? (
            <>
              {excludedP === 1
                ? `${countWords(excludedP, 'product')} has no cost price, so its profit can\u2019t be worked out (${money(profit.excluded.revenue)} of sales left out).`
                : `${countWords(excludedP, 'product')} have no cost price, so their profit can\u2019t be worked out (${money(profit.excluded.revenue)} of sales left out).`}{' '}
              <Link to="/inventory" className={s.link}>
                Add costs
              </Link>
            </>
          ) : undefined
        }
      >
        <p className={s.sub}>Under 10% margin, or sold at a loss. Check the price against what you pay for them.</p>
        {profit.lines === 0 ? (
          <p className={s.sub}>No sale in this period has a cost price, so profit can’t be worked out.</p>
        ) : thin.length === 0 ? (
          <p className={s.sub}>Every product kept at least 10% of what it sold for.</p>
        ) : (
          <ShowMoreTable
            label="Selling for little profit"
            rows={thin}
            rowKey={(r) => r.key}
            columns={[
              { key: 'p', label: 'Product', render: (r) => r.name },
              { key: 'q', label: 'Sold', num: true, render: (r) => r.quantity },
              { key: 'm', label: 'Money in', num: true, render: (r) => money(r.revenue) },
              { key: 'pr', label: 'Profit', num: true, render: (r) => signedMoney(r.profit) },
              { key: 'mg', label: 'Margin', num: true, render: (r) => <span className={(r.margin ?? 0) < 0 ? s.bad : undefined}>{`${Math.round(r.margin ?? 0)}%`}</span> },
              { key: 'e', label: '', render: (r) => (r.key.startsWith('name:') ? null : <Link to={`/inventory/${r.key}`} className={s.link}>Edit price</Link>) },
            ]}
          />
        )}
      </Card>
    </>
  );
}

function ProductsTab({ data, previous, label }: TabProps) {
  const days = daysInPeriod(data.range, zone);
  const o = productsOverview(data.view, data.catalog, days);
  const prevItems = previous ? previous.figures.itemsSold : null;
  const [measure, setMeasure] = useState<ProductMeasure>('revenue');
  const suggested = o.buyList.filter((e) => e.suggested !== null).length;
  const toBuyParts = [o.buyCost !== null ? `About ${money(o.buyCost)}` : null, o.runOut > 0 ? `${o.runOut} ${o.runOut === 1 ? 'has' : 'have'} run out` : null].filter(Boolean);
  const best = o.best(measure);
  return (
    <>
      <Tiles label="Products and stock at a glance">
        <Tile
          label="Items sold"
          value={new Intl.NumberFormat('en-NG').format(o.itemsSold)}
          sub={<>{o.productsSold > 0 && `Of ${countWords(o.productsSold, 'product')} `}<Move m={prevItems !== null ? moveText({ pct: prevItems > 0 ? Math.round(((o.itemsSold - prevItems) / prevItems) * 100) : null, previous: prevItems }, label, false) : null} /></>}
        />
        <Tile label="Stock on the shelf" value={money(o.picture.valueAtCost)} sub={`What you paid · sells for ${money(o.picture.valueAtPrice)}`} />
        <Tile label="To buy" value={suggested === 0 ? 'Nothing' : countWords(suggested, 'product')} sub={suggested === 0 ? 'Nothing is running low' : toBuyParts.join(' · ')} />
        <Tile
          label="Not selling"
          value={o.notSelling.length === 0 ? 'None' : money(o.tiedUp)}
          sub={o.notSelling.length === 0 ? 'Everything in stock sold' : `Tied up in ${countWords(o.notSelling.length, 'product')} nobody bought`}
        />
      </Tiles>
      <Card title="Buy next">
        <p className={s.sub}>Enough for two weeks at the pace you sold in this period. Most needed first.</p>
        {o.buyList.length === 0 ? (
          <p className={s.sub}>Nothing needs buying right now.</p>
        ) : (
          <ShowMore
            items={o.buyList}
            first={4}
            render={(e) => (
              <div key={e.item.id} className={s.listRow}>
                <div className={s.grow}>
                  <div className={s.strong}>{e.item.name}</div>
                  <div className={e.urgent ? s.bad : s.sub}>{e.why}</div>
                </div>
                {e.suggested !== null && (
                  <div className={s.num}>
                    <div className={s.strong}>Buy {e.suggested}</div>
                    <div className={s.small}>{e.cost !== null ? `about ${money(e.cost)}` : 'no cost price'}</div>
                  </div>
                )}
                <Link to={`/inventory/${e.item.id}?restock=1`} className={s.link}>
                  Restock
                </Link>
              </div>
            )}
          />
        )}
      </Card>
      <Card
        title="Best sellers"
        aside={
          <LinkButton onClick={() => setMeasure((m) => (m === 'revenue' ? 'quantity' : 'revenue'))} aria-label={measure === 'revenue' ? 'By money. Switch to by number sold' : 'By number sold. Switch to by money'}>
            {measure === 'revenue' ? 'By money' : 'By number sold'}
          </LinkButton>
        }
        footer={o.categoriesSentence || undefined}
      >
        {best.length === 0 ? (
          <p className={s.sub}>Nothing was sold in this period.</p>
        ) : (
          best.map((r, i) => (
            <div key={r.key} className={s.listRow}>
              <span className={s.muted}>{i + 1}</span>
              <span className={s.grow}>{r.name}</span>
              <span className={s.sub}>{r.quantity} sold</span>
              <span className={s.num}>{money(r.revenue)}</span>
            </div>
          ))
        )}
      </Card>
      <Card title="Not selling">
        <p className={s.sub}>In stock, and nobody bought them in this period. The most money tied up first: think about a discount, or stop buying them.</p>
        {o.notSelling.length === 0 ? (
          <p className={s.sub}>Everything in stock sold at least once.</p>
        ) : (
          <IdleTable rows={o.notSelling} />
        )}
      </Card>
    </>
  );
}

function IdleTable({ rows }: { rows: ReturnType<typeof idleStock> }) {
  return (
    <ShowMoreTable
      label="Not selling"
      rows={rows}
      rowKey={(r) => r.item.id}
      columns={[
        { key: 'p', label: 'Product', render: (r) => r.item.name },
        { key: 'q', label: 'In stock', num: true, render: (r) => r.quantity },
        { key: 'c', label: 'Tied up (at cost)', num: true, render: (r) => (r.valueAtCost === null ? 'No cost price' : money(r.valueAtCost)) },
        { key: 'v', label: 'Sells for', num: true, render: (r) => money(r.valueAtPrice) },
        { key: 'o', label: '', render: (r) => <Link to={`/inventory/${r.item.id}`} className={s.link}>Open</Link> },
      ]}
    />
  );
}

// Five rows, then "Show <n> more" and back to "Show fewer".
function ShowMoreTable<T>(props: Parameters<typeof Table<T>>[0]) {
  const [all, setAll] = useState(false);
  const rest = props.rows.length - 5;
  return (
    <>
      <Table {...props} rows={all ? props.rows : props.rows.slice(0, 5)} />
      {rest > 0 && (
        <div style={{ marginTop: 'var(--space-2)' }}>
          <LinkButton onClick={() => setAll((a) => !a)}>{all ? 'Show fewer' : `Show ${rest} more`}</LinkButton>
        </div>
      )}
    </>
  );
}

function PeopleTab({ data, previous, shifts, label }: TabProps) {
  const c = customersReport(data.view);
  const prevC = previous ? { namedShare: previous.figures.namedShare } : null;
  const people = staffAndDrawers(data.view, shifts);
  const hours = hoursReport(data.view, zone);
  const share = c.namedShare === null ? null : Math.round(c.namedShare);
  const sharePts = label && c.namedShare !== null && prevC && prevC.namedShare !== null ? Math.round(c.namedShare - prevC.namedShare) : null;
  const fresh = data.newCustomers.total;
  const prevFresh = previous?.newCustomers ?? null;
  const hourText = hoursPatternText(hours);
  const bars = hours.hours
    .filter((h) => (h.hour >= 7 && h.hour <= 21) || h.count > 0)
    .map((h) => ({ key: String(h.hour), tick: h.hour % 3 === 0 ? hourLabel(h.hour).replace(' ', '') : '', name: hourLabel(h.hour), value: h.count, detail: money(h.net) }));
  const top = bars.reduce<(typeof bars)[number] | null>((a, b) => (!a || b.value > a.value ? b : a), null);
  const window = busiestWindow(hours);
  return (
    <>
      <Tiles label="People at a glance">
        <Tile label="Customers you know" value={c.top.length} sub={c.named.count === 0 ? 'No sale had a customer on it' : `Bought ${countWords(c.named.count, 'time')} in this period`} />
        <Tile
          label="Their share of sales"
          value={share === null ? '—' : `${share}%`}
          sub={<>{c.named.count > 0 && money(c.named.net)}{sharePts !== null && <> · <Move m={pointsText(sharePts, label)} /></>}</>}
        />
        <Tile
          label="New customers"
          value={fresh}
          sub={
            label && prevFresh !== null ? (
              fresh === prevFresh ? (
                `Same as ${label}`
              ) : (
                <>
                  <span className={fresh > prevFresh ? s.good : s.bad}>{`${fresh > prevFresh ? '↑' : '↓'} ${Math.abs(fresh - prevFresh)}`}</span> on {label}
                </>
              )
            ) : (
              'Added in this period'
            )
          }
        />
        <Tile label="Sales with no customer" value={c.walkIn.count} sub={c.walkIn.count === 0 ? 'Every sale had a customer' : 'Add a name at the till to know who comes back'} />
      </Tiles>
      <Card title="Your staff">
        <p className={s.sub}>What each person sold, and how their drawer counted at the end of their shifts.</p>
        {people.length === 0 ? (
          <p className={s.sub}>No sales or shifts in this period.</p>
        ) : (
          <Table
            label="Your staff"
            rows={people}
            rowKey={(p) => p.name}
            columns={[
              {
                key: 'n',
                label: 'Person',
                render: (p) => (
                  <>
                    <div className={s.strong}>{p.name === 'Not recorded' ? 'Not recorded (older sales)' : p.name}</div>
                    <div className={s.small}>
                      {p.sales && p.sales.count > 0
                        ? [countWords(p.sales.count, 'sale'), `${money(p.sales.averageSale)} each`, p.sales.discounts > 0 ? `${money(p.sales.discounts)} in discounts` : 'no discounts'].join(' · ')
                        : 'No sales'}
                    </div>
                  </>
                ),
              },
              { key: 'net', label: 'Net sales', num: true, render: (p) => money(p.sales?.net ?? 0) },
              {
                key: 'd',
                label: 'Drawer',
                render: (p) => (
                  <>
                    <div className={p.drawer && p.drawer.variance < 0 ? s.bad : undefined}>
                      {p.drawer ? varianceShort(p.drawer.variance) : p.open > 0 ? 'Still open' : 'No shift ended'}
                    </div>
                    <div className={s.small}>
                      {[
                        p.drawer ? (p.drawer.variance === 0 ? countWords(p.drawer.shifts, 'shift') : `${p.drawer.off} of ${countWords(p.drawer.shifts, 'shift')}`) : null,
                        p.open > 0 ? `${p.open} still open` : null,
                      ]
                        .filter(Boolean)
                        .join(' · ')}
                    </div>
                  </>
                ),
              },
              { key: 'l', label: '', render: (p) => (p.drawer || p.open > 0 ? <Link to="/shifts" className={s.link}>Shifts</Link> : null) },
            ]}
          />
        )}
      </Card>
      <Card title={<InfoTitle title="When customers come" text={hourText} />}>
        {c.named.count + c.walkIn.count === 0 ? (
          <p className={s.sub}>No sales to show yet.</p>
        ) : (
          <SalesBars place="reports-hours" bars={bars} highlight={window ? String(top?.key) : top?.key ?? null} format={(v) => countWords(v, 'sale')} label="When customers come" minHeight={176} maxBarSize={18} />
        )}
      </Card>
      <Card title="Top customers">
        <p className={s.sub}>Who spent the most. Worth a thank-you, or the first word on new stock.</p>
        {c.top.length === 0 ? (
          <p className={s.sub}>No sale in this period had a customer on it. Add a name or phone number at the till to see who comes back.</p>
        ) : (
          <ShowMoreTable
            label="Top customers"
            rows={c.top}
            rowKey={(e) => e.key}
            columns={[
              { key: 'n', label: 'Customer', render: (e) => `${e.name}${e.phone && e.phone !== e.name ? ` · ${e.phone}` : ''}` },
              { key: 'v', label: 'Visits', num: true, render: (e) => e.count },
              { key: 's', label: 'Spent', num: true, render: (e) => money(e.net) },
              { key: 'l', label: 'Last came', render: (e) => (e.lastAtMs === null ? '' : capital(zonedRelativeDay(e.lastAtMs, data.loadedAt, zone))) },
              { key: 'o', label: '', render: (e) => (e.key.startsWith('id:') ? <Link to={`/customers?customer=${encodeURIComponent(e.key.slice(3))}`} className={s.link}>Open</Link> : null) },
            ]}
          />
        )}
      </Card>
    </>
  );
}

const capital = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);

// A card's title with an information button that says what its chart shows, when there is something to say.
function InfoTitle({ title, text }: { title: string; text: string }) {
  return (
    <span className={s.row} style={{ gap: 'var(--space-2)', alignItems: 'center' }}>
      {title}
      {text && (
        <Tooltip label={text}>
          <button type="button" aria-label={`What this shows: ${text}`} style={{ all: 'unset', cursor: 'help', display: 'inline-flex' }}>
            <Icon name="Info" size={14} />
          </button>
        </Tooltip>
      )}
    </span>
  );
}

function ExportMenu({ data, shifts, period }: { data: ReportData | null; shifts: ShiftRecord[]; period: Period | null }) {
  const store = useStore();
  const engine = useEngine();
  const toast = useToast();
  const save = useCsvSave(store.native);
  if (!data || !period) {
    return (
      <Button variant="secondary" disabled iconEnd="ChevronDown">
        Export
      </Button>
    );
  }
  const label = periodText(period, zone);
  const run = (kind: string, build: () => string | Promise<string>) => async () => {
    let text: string;
    try {
      text = await build();
    } catch {
      toast.error('Could not save the file. Nothing was saved.');
      return;
    }
    await save(reportFileName(kind, label), text);
  };
  const v = data.view;
  const groups: { title: string; items: [string, string, () => string | Promise<string>][] }[] = [
    {
      title: 'Money',
      items: [
        ['Sales each day', 'Sales_summary', () => salesSummaryCsv(summaryReport(v, zone, data.loadedAt))],
        [
          'How customers paid',
          'Payments',
          async () => {
            const payments = paymentsReport(v);
            const sales = engine ? await unconfirmedSales(engine, v) : payments.unconfirmed.sales;
            return paymentsCsv({ ...payments, unconfirmed: { ...payments.unconfirmed, sales } });
          },
        ],
        ['Profit by product', 'Profit', () => profitCsv(profitReport(v, data.catalog))],
      ],
    },
    {
      title: 'Products and stock',
      items: [
        ['Products sold', 'Products', () => productSalesCsv(topProducts(productRows(v, data.catalog), 'revenue'))],
        ['Sales by category', 'Categories', () => categoriesCsv(productsOverview(v, data.catalog, 1).categories)],
        ['Sales by variant', 'Variants', () => variantsCsv(variantRows(v, data.catalog))],
        ['Not selling', 'Not_selling', () => idleStockCsv(idleStock(v, data.catalog))],
        [
          'Stock, what to buy and stock changes',
          'Inventory',
          () => {
            const pic = stockPicture(data.catalog);
            return inventoryCsv(pic, buySuggestions(pic, unitsSoldByItem(v), daysInPeriod(data.range, zone)), movementSummary(data.movements));
          },
        ],
      ],
    },
    {
      title: 'People',
      items: [
        ['Staff and their drawers', 'Staff', () => staffCsv(staffRows(v), cashVarianceByPerson(shifts))],
        ['Sales in each hour', 'Hours', () => hoursCsv(hoursReport(v, zone))],
        ['Customers', 'Customers', () => topCustomersCsv(customersReport(v))],
      ],
    },
  ];
  return (
    <Menu
      aria-label="Export"
      trigger={
        <Button variant="secondary" iconEnd="ChevronDown">
          Export
        </Button>
      }
    >
      {groups.map((g, i) => (
        <div key={g.title}>
          {i > 0 && <MenuSeparator />}
          <MenuLabel>{g.title}</MenuLabel>
          {g.items.map(([text, kind, build]) => (
            <MenuItem key={kind} onSelect={run(kind, build)}>
              {text}
            </MenuItem>
          ))}
        </div>
      ))}
    </Menu>
  );
}
