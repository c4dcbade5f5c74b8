// The home screen: today against the same time last week, how it was paid, the last seven days,
// what needs doing, and the nudges that keep the store safe.
import { useRef, useState, type FormEvent } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import { useQuery } from '@tanstack/react-query';
import { availableStock, money, toKobo } from '../data/money';
import { dashboardGlance, WEEKDAYS, type DashboardGlance } from '../data/reports';
import { ordersApi } from '../data/cloud';
import { orderUnits } from '../data/orders';
import {
  checklistSteps,
  dashboardOrderName,
  dashboardOrderStatus,
  DAY,
  greeting,
  HIDDEN_KEY,
  lastSevenDays,
  offlineAsOfText,
  ordersOfPage,
  processingCount,
  type ChecklistInput,
} from './dashboard';
import type { SaleRecord } from '../data/catalogue';
import { PageLayout, useStore } from '../shell/app';
import { useSync } from '../shell/app/linked';
import { SetPinDialog, useOptionalAppLock } from '../shell/app/lock';
import { saleStatusWord } from '../shell/app/shared/sale-detail';
import { Button, Dialog, Field, formatDateTime, LoadErrorBlock, NewSaleLink, Notice, TextField, Tooltip, useToast } from '../shell/ui';
import { salesService, useEngine } from './data';
import { SalesBars } from './charts';
import { Card, countNoun, LinkButton, StatusLabel, styles as s, Table } from './widgets';

const ORDERS_KEPT_MS = 12 * 3600_000;
const PIN_INTRO = 'A PIN locks Vorna when you step away from the till.';

type Order = Record<string, unknown>;

const PAY_COLOURS: Record<string, string> = { transfer: '#8A9EE4', cash: '#37D275', card: '#E8C900', pos: '#E8C900' };

interface Insight {
  gross: { count: number; total: number };
  completed: { count: number; total: number };
  byMethod: Record<string, { count: number; total: number }>;
}

export function DashboardPage() {
  const store = useStore();
  const navigate = useNavigate();
  const [openedAt] = useState(() => Date.now());
  const days = lastSevenDays(openedAt);
  const startOfToday = days[6].from;
  const online = typeof navigator === 'undefined' ? true : navigator.onLine;
  const sync = useSync();
  const lock = useOptionalAppLock();
  const [pinOpen, setPinOpen] = useState(false);
  const linked = store.mode === 'linked';
  // Orders live only on the cloud, so a linked computer asks for them while it can reach Vorna and
  // keeps the last answer to show, read-only, when it cannot.
  const cloudUp = linked && sync.online;

  // Everything the first screen shows of the store comes in one read: the store answers one call at
  // a time, so four calls one after another would hold the first figure back. Each card keeps its
  // own query (a change to the products refreshes the products), and the cards asked together share
  // the one read.
  const engine = useEngine();
  const shared = useRef<Promise<DashboardGlance> | null>(null);
  const glance = () => {
    if (!shared.current) {
      const windows = [...days.map((d) => ({ from: d.from, to: d.to + (d.today ? 0 : 1) })), { from: startOfToday - 7 * DAY, to: openedAt - 7 * DAY }];
      const read = dashboardGlance(engine!, windows);
      shared.current = read;
      const done = () => {
        if (shared.current === read) shared.current = null;
      };
      read.then(done, done);
    }
    return shared.current;
  };
  const week = useQuery({
    queryKey: ['sales', 'dashboard-week', startOfToday],
    queryFn: async () => (await glance()).days as Insight[],
    enabled: !!engine,
  });
  const recent = useQuery({
    queryKey: ['sales', 'dashboard'],
    queryFn: async () => {
      const { sales } = await glance();
      return { total_items: sales.total, sales: await salesService().records(sales.sales), to_confirm: sales.toConfirm };
    },
    enabled: !!engine,
  });
  const stock = useQuery({ queryKey: ['inventory', 'dashboard'], queryFn: async () => (await glance()).stock, enabled: !!engine });
  const customers = useQuery({ queryKey: ['customers', 'dashboard'], queryFn: async () => (await glance()).customers, enabled: !!engine });
  const orders = useQuery({
    queryKey: ['orders', 'dashboard'],
    queryFn: async () => {
      const ans = (await ordersApi.list({ page_size: 5, page_number: 1 })) as Record<string, unknown> | null;
      return { orders: ordersOfPage(ans), processing: processingCount(ans?.aggregates), at: Date.now() };
    },
    enabled: cloudUp,
    gcTime: ORDERS_KEPT_MS,
  });

  const today = week.data?.[6];
  const ago = week.data?.[7];
  const diff = today && ago && ago.gross.count > 0 ? today.completed.total - ago.completed.total : 0;
  const agoDay = WEEKDAYS[new Date(openedAt - 7 * DAY).getDay()];
  const methods = today ? Object.entries(today.byMethod).filter(([, m]) => m.total > 0).sort((a, b) => b[1].total - a[1].total) : [];
  const methodSum = methods.reduce((a, [, m]) => a + m.total, 0);

  const mode = store.mode === 'linked' ? 'linked' : 'offline';
  const low = stock.data?.low;
  const lowCount = low?.total ?? 0;
  const unconfirmed = recent.data?.to_confirm.count ?? 0;
  const toProcess = cloudUp ? (orders.data?.processing ?? 0) : 0;
  const ordersAnswered = !cloudUp || !!orders.data || orders.isError;

  return (
    <PageLayout
      title={greeting(new Date(openedAt).getHours(), store.user?.name)}
      actions={
        <>
          {!online && (
            <span className={s.pill}>
              <span className={s.dot} style={{ background: '#E8C900' }} /> Offline · saving on this computer
            </span>
          )}
          <NewSaleLink />
        </>
      }
    >
      <div className={s.stack}>
        <BackupNudge />
        <RecoveryCheckNudge />
        {stock.data && customers.data !== undefined && recent.data && (
          <FirstRunChecklist
            input={{
              mode,
              products: stock.data.products,
              customers: customers.data,
              sales: recent.data.total_items,
              hasBackup: !!store.install?.lastSuccessfulBackupAt,
              hasPin: !!lock?.hasPin,
              pinAvailable: !!lock?.available,
            }}
            onSetPin={() => setPinOpen(true)}
          />
        )}
        {linked && lock?.available && <SetPinDialog open={pinOpen} onClose={() => setPinOpen(false)} intro={PIN_INTRO} />}
        <section className={s.card} aria-label="Today">
          <div className={s.row}>
            <div className={s.grow}>
              <div className={s.tileLabel}>Taken today</div>
              <div className={s.hero}>{week.isError ? '—' : today ? money(today.completed.total) : '…'}</div>
              <div className={s.sub}>
                {week.isError ? (
                  <>
                    Today's sales could not be read.{' '}
                    <LinkButton onClick={() => void week.refetch()} disabled={week.isFetching}>
                      {week.isFetching ? 'Trying again…' : 'Try again'}
                    </LinkButton>
                  </>
                ) : !today ? null : today.completed.count === 0 ? (
                  'No sales yet today'
                ) : (
                  <>
                    {countNoun(today.completed.count, 'sale')}
                    {diff !== 0 && (
                      <>
                        {' · '}
                        <span className={diff > 0 ? s.good : undefined}>{`${money(Math.abs(diff))} ${diff > 0 ? 'ahead of' : 'behind'}`}</span>
                        {` last ${agoDay} at this time`}
                      </>
                    )}
                  </>
                )}
              </div>
              {methods.length > 0 && (
                <>
                  <div className={s.split} aria-hidden="true">
                    {methods.map(([k, m]) => (
                      <span key={k} style={{ width: `${(m.total / methodSum) * 100}%`, background: PAY_COLOURS[k.toLowerCase()] ?? '#C2B8AA' }} />
                    ))}
                  </div>
                  <div className={s.legend}>
                    {methods.map(([k, m]) => (
                      <span key={k}>
                        <span className={s.swatch} style={{ background: PAY_COLOURS[k.toLowerCase()] ?? '#C2B8AA' }} />
                        {k.charAt(0).toUpperCase() + k.slice(1)} <b>{money(m.total)}</b>
                      </span>
                    ))}
                  </div>
                </>
              )}
            </div>
            <div className={s.grow}>
              <div className={s.tileLabel}>Last 7 days</div>
              {week.data && (
                <SalesBars
                  place="dashboard-week"
                  bars={days.map((d, i) => ({
                    key: d.label,
                    tick: d.today ? 'Today' : d.label.charAt(0),
                    name: d.label,
                    value: week.data[i].completed.total,
                    detail: countNoun(week.data[i].completed.count, 'sale'),
                  }))}
                  highlight="Today"
                  format={money}
                  label="Sales for each of the last 7 days"
                  minHeight={120}
                />
              )}
            </div>
          </div>
        </section>
        {low && recent.data && ordersAnswered && (
          <section aria-label="Needs attention">
            {lowCount === 0 && unconfirmed === 0 && toProcess === 0 ? (
              <div className={s.dashed}>
                <span className={s.dot} style={{ background: '#37D275' }} /> Nothing needs you right now.
              </div>
            ) : (
              <div className={s.attention}>
                {toProcess > 0 && (
                  <Link to="/orders?status=processing" className={s.attentionLink}>
                    <span className={s.dot} style={{ background: '#E8C900' }} />
                    <span>
                      <b>{countNoun(toProcess, 'order')}</b> to process
                    </span>
                  </Link>
                )}
                {lowCount > 0 && (
                  <Link to="/inventory?stock=low" className={s.attentionLink}>
                    <span className={s.dot} style={{ background: '#E81F00' }} />
                    <span>
                      <b>{countNoun(lowCount, 'product')}</b> running low
                    </span>
                  </Link>
                )}
                {unconfirmed > 0 && (
                  <Link to="/sales?view=unconfirmed" className={s.attentionLink}>
                    <span className={s.dot} style={{ background: '#E8C900' }} />
                    <span>
                      <b>{countNoun(unconfirmed, 'transfer')}</b> to confirm
                    </span>
                  </Link>
                )}
              </div>
            )}
          </section>
        )}
        <div className={s.row}>
          <div className={s.dashWide}>
            <Card title="Recent sales" aside={<Link to="/sales" className={s.link}>All sales</Link>}>
              {recent.isError ? (
                <LoadErrorBlock noun="recent sales" retry={() => recent.refetch()} />
              ) : recent.data && recent.data.sales.length === 0 ? (
                <p className={s.sub}>
                  No sales yet. <Link to="/pos" className={s.link}>Make the first one on New sale</Link>.
                </p>
              ) : (
                <Table<SaleRecord>
                  label="Recent sales"
                  rows={recent.data?.sales ?? []}
                  rowKey={(r) => r.id}
                  onRowClick={(r) => navigate(`/sales?sale=${encodeURIComponent(r.id)}`)}
                  columns={[
                    // The whole receipt number, as the receipt and the sales list print it.
                    { key: 'r', label: 'Reference', render: (r) => <Link to={`/sales/${r.id}`} className={s.link} onClick={(e) => e.stopPropagation()}>#{r.reference || r.local_ref || r.id}</Link> },
                    { key: 'c', label: 'Customer', render: (r) => (r.customer_info?.name as string | undefined) || 'Walk-in' },
                    { key: 'p', label: 'Payment', render: (r) => { const m = r.payment?.method ?? ''; return m.charAt(0).toUpperCase() + m.slice(1); } },
                    { key: 't', label: 'Total', num: true, render: (r) => money(toKobo(r.total)) },
                    { key: 's', label: 'Status', render: (r) => <StatusLabel status={saleStatusWord(r)} /> },
                  ]}
                />
              )}
            </Card>
          </div>
          <div className={s.dashNarrow}>
            <Card title="Running low" aside={<Link to="/inventory?stock=low" className={s.link}>{lowCount > 5 ? `See all ${lowCount}` : 'See all'}</Link>}>
              {low && low.items.length === 0 ? (
                <p className={s.sub}>{stock.isError ? 'Not available' : 'Stock is fine.'}</p>
              ) : stock.isError ? (
                <p className={s.sub}>Not available</p>
              ) : (
                <Table
                  label="Running low"
                  rows={low?.items ?? []}
                  rowKey={(r) => r.id}
                  onRowClick={(r) => navigate(`/inventory/${r.id}`)}
                  columns={[
                    { key: 'n', label: 'Product', render: (r) => <Link to={`/inventory/${r.id}`} className={s.link} onClick={(e) => e.stopPropagation()}>{r.name}</Link> },
                    {
                      key: 'q',
                      label: 'Left',
                      num: true,
                      render: (r) =>
                        availableStock(r as Parameters<typeof availableStock>[0]) === null ? (
                          ''
                        ) : r.quantity_in_stock <= 0 ? (
                          <Tooltip label="Out of stock">
                            <span className={s.bad}>Out</span>
                          </Tooltip>
                        ) : (
                          new Intl.NumberFormat('en-NG').format(r.quantity_in_stock)
                        ),
                    },
                  ]}
                />
              )}
            </Card>
          </div>
          {linked && (
            <div className={s.dashOrders}>
              <RecentOrders online={sync.online} data={orders.data} failed={orders.isError} retry={() => void orders.refetch()} />
            </div>
          )}
        </div>
      </div>
    </PageLayout>
  );
}

function RecentOrders({
  online,
  data,
  failed,
  retry,
}: {
  online: boolean;
  data: { orders: Order[]; at: number } | undefined;
  failed: boolean;
  retry: () => void;
}) {
  const navigate = useNavigate();
  const aside = online ? (
    <Link to="/orders" className={s.link}>
      All orders
    </Link>
  ) : data ? (
    <span className={s.pill} role="status">
      <span className={s.dot} style={{ background: '#E8C900' }} /> {offlineAsOfText(data.at, Date.now())}
    </span>
  ) : null;
  let body;
  if (!online && !data) {
    body = (
      <Notice tone="warning" role="status" title="Orders need the internet">
        It comes back by itself when this computer is online again. Selling, products and customers keep working.
      </Notice>
    );
  } else if (online && failed && !data) {
    body = <LoadErrorBlock noun="recent orders" retry={retry} />;
  } else if (data && data.orders.length === 0) {
    body = <p className={s.sub}>No orders yet. New orders show up here.</p>;
  } else {
    body = (
      <Table<Order>
        label="Recent orders"
        rows={data?.orders ?? []}
        rowKey={(o) => String(o.id ?? o._id)}
        onRowClick={online ? (o) => navigate(`/orders/${encodeURIComponent(String(o.id ?? o._id))}`) : undefined}
        columns={[
          {
            key: 'o',
            label: 'Order',
            render: (o) =>
              online ? (
                <Link to={`/orders/${encodeURIComponent(String(o.id ?? o._id))}`} className={s.link} onClick={(e) => e.stopPropagation()}>
                  {dashboardOrderName(o)}
                </Link>
              ) : (
                dashboardOrderName(o)
              ),
          },
          { key: 'c', label: 'Customer', render: (o) => String((o.owner as Record<string, unknown> | undefined)?.name ?? '') },
          { key: 'i', label: 'Items', num: true, render: (o) => orderUnits(o) },
          { key: 's', label: 'Status', render: (o) => <StatusLabel status={dashboardOrderStatus(o)} /> },
          { key: 'd', label: 'Created', render: (o) => (typeof o.created_at === 'string' && o.created_at ? formatDateTime(o.created_at) : '') },
        ]}
      />
    );
  }
  return (
    <Card title="Recent orders" aside={aside}>
      {body}
    </Card>
  );
}

function BackupNudge() {
  const store = useStore();
  const w = store.backupWarn;
  if (store.mode !== 'offline' || !w || !w.warn) return null;
  const urgent = w.level === 'urgent';
  return (
    <Notice
      tone={urgent ? 'error' : 'warning'}
      role={urgent ? 'alert' : 'status'}
      // Another backup would not help a damaged store; one made before the damage does.
      title={w.damaged ? 'Restore your store from a backup.' : urgent ? 'Back up your store.' : 'Set up a backup.'}
    >
      {w.text}{' '}
      {store.can('backup:manage') ? (
        <Link to="/settings/backup" className={s.link}>
          {urgent ? 'Open Backup' : 'Set up a backup now'}
        </Link>
      ) : (
        'Ask the owner to make a backup.'
      )}
    </Notice>
  );
}

function RecoveryCheckNudge() {
  const store = useStore();
  const [open, setOpen] = useState(false);
  if (!store.recoveryCheckDue) return null;
  return (
    <>
      <Notice tone="info">
        <b>Do you still have your recovery code?</b> If you forget the owner password, it is the only way back into your store. Vorna support can't open it for you.{' '}
        <LinkButton onClick={() => setOpen(true)}>Check it now</LinkButton> ·{' '}
        <LinkButton onClick={() => void store.recoveryCheckLater()}>Not now</LinkButton>
      </Notice>
      {open && <RecoveryCheckDialog onClose={() => setOpen(false)} />}
    </>
  );
}

function RecoveryCheckDialog({ onClose }: { onClose: () => void }) {
  const store = useStore();
  const toast = useToast();
  const navigate = useNavigate();
  const [code, setCode] = useState('');
  const [wrong, setWrong] = useState(false);
  const [busy, setBusy] = useState(false);
  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy || code.trim() === '') return;
    setBusy(true);
    try {
      // The check unwraps the stored recovery blob with the code; nothing is written unless it matches.
      const ok = await store.checkRecoveryCode(code.trim());
      if (ok) {
        toast.success("That's the one. Keep it where it is.");
        setCode('');
        onClose();
      } else setWrong(true);
    } catch (err) {
      toast.error(err instanceof Error && err.message ? err.message : 'Could not check the code.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      onClose={() => (busy ? undefined : onClose())}
      title="Check your recovery code"
      description="Type the code you saved when you set up the store. Nothing changes; this only shows you still have it."
      width={480}
      footer={
        <Button busy={busy} disabled={busy || code.trim() === ''} onClick={() => void submit()}>
          {busy ? 'Checking...' : 'Check'}
        </Button>
      }
    >
      <form onSubmit={(e) => void submit(e)}>
        <Field
          label="Recovery code"
          hint={wrong ? undefined : 'Groups of letters and numbers, as on the sheet or file you saved.'}
          error={wrong ? "That code doesn't open this store. Check it again, or make a new one if it's lost." : undefined}
        >
          <TextField
            autoFocus
            autoComplete="off"
            spellCheck={false}
            style={{ fontFamily: 'var(--font-mono)' }}
            value={code}
            invalid={wrong}
            onChange={(e) => {
              setCode(e.target.value);
              setWrong(false);
            }}
          />
        </Field>
        <p className={s.small}>
          Lost it?{' '}
          <a
            href="#/settings/security"
            className={s.link}
            onClick={(e) => {
              e.preventDefault();
              onClose();
              navigate('/settings/security');
            }}
          >
            Make a new recovery code
          </a>{' '}
          while the store is still open.
        </p>
      </form>
    </Dialog>
  );
}

function FirstRunChecklist({ input, onSetPin }: { input: ChecklistInput; onSetPin: () => void }) {
  const [hidden, setHidden] = useState(() => {
    try {
      return localStorage.getItem(HIDDEN_KEY) === '1';
    } catch {
      return false;
    }
  });
  const steps = checklistSteps(input);
  const done = steps.filter((x) => x.done).length;
  const next = steps.find((x) => !x.done);
  if (hidden || !next) return null;
  const hide = () => {
    setHidden(true);
    try {
      localStorage.setItem(HIDDEN_KEY, '1');
    } catch {
      // the card stays hidden for this view
    }
  };
  const r = 18;
  const c = 2 * Math.PI * r;
  return (
    <section className={s.card} aria-label="Set-up steps">
      <div className={s.row} style={{ alignItems: 'center' }}>
        <svg width="48" height="48" viewBox="0 0 48 48" className={s.ring} role="img" aria-label={`${done} of ${steps.length} set-up steps done`}>
          <circle cx="24" cy="24" r={r} fill="none" stroke="var(--line)" strokeWidth="4" />
          <circle cx="24" cy="24" r={r} fill="none" stroke="#37D275" strokeWidth="4" strokeDasharray={`${(done / steps.length) * c} ${c}`} transform="rotate(-90 24 24)" />
          <text x="24" y="28" textAnchor="middle" fontSize="11">{`${done}/${steps.length}`}</text>
        </svg>
        <div className={s.grow}>
          <div className={s.strong}>
            {steps.length - done === 1 ? 'One step left' : 'Next step'}: {next.title.charAt(0).toLowerCase() + next.title.slice(1)}
          </div>
          <div className={s.sub}>{next.hint}</div>
        </div>
        <Button variant="ghost" size="l" onClick={hide}>
          Not now
        </Button>
        {next.to ? (
          <Link to={next.to} className={s.attentionLink}>
            {next.button}
          </Link>
        ) : (
          <Button size="l" onClick={onSetPin}>
            {next.button}
          </Button>
        )}
      </div>
    </section>
  );
}
