// The business's delivery and pickup orders, which live only on the cloud service: a status filter
// in the address, search, paging and a CSV export.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { ordersApi } from '../../data/cloud';
import { cellText } from '../../data/csv';
import { money, toKobo } from '../../data/money';
import {
  isLate,
  normaliseStatus,
  ORDER_STATUS_LABELS,
  orderItems,
  orderName,
  orderStatus,
  orderTotal,
  orderUnits,
  type OrderStatus,
} from '../../data/orders';
import { PageLayout } from '../../shell/app';
import { useTillEnv } from '../../shell/app/shift';
import {
  Button,
  DataTable,
  EmptyBlock,
  FilterMenu,
  formatAsOf,
  formatDate,

  Notice,
  SearchField,
  showToast,
  StatusBadge,
  type Column,
  useDebounced,
} from '../../shell/ui';
import { saveToDownloads } from '../../shell/app/shared/downloads';
import styles from './orders.module.css';

type Order = Record<string, unknown>;
const PAGE = 10;
const KEEP = 12 * 3600_000;
const FILTERED: OrderStatus[] = ['processing', 'in transit', 'delivered', 'cancelled'];
export const ORDERS_HEADER = 'Order,Customer,Phone,Items,Total (NGN),Status,Due,Created';

export function listOf(ans: unknown): Order[] {
  const a = ans as Record<string, unknown> | null;
  if (Array.isArray(a)) return a as Order[];
  for (const k of ['orders', 'data', 'items', 'results']) if (Array.isArray(a?.[k])) return a![k] as Order[];
  return [];
}

const owner = (o: Order) => (o.owner && typeof o.owner === 'object' ? (o.owner as Record<string, unknown>) : {});
const day = (iso: unknown) => (typeof iso === 'string' && iso ? formatDate(iso) : '');

// Every value quoted, the writer's formula guard on each, lines joined by a line feed.
export function ordersCsv(orders: readonly Order[]): string {
  const q = (v: unknown) => `"${cellText(v).replace(/"/g, '""')}"`;
  const rows = orders.map((o) =>
    [
      orderName(o),
      owner(o).name ?? '',
      owner(o).phone_no ?? '',
      orderItems(o).length,
      orderTotal(o),
      ORDER_STATUS_LABELS[orderStatus(o)],
      day(o.eta),
      day(o.created_at),
    ]
      .map(q)
      .join(','),
  );
  return [ORDERS_HEADER, ...rows].join('\n');
}

export function ordersFileName(now = Date.now()): string {
  return `Orders_${new Date(now).toISOString().slice(0, 10)}.csv`;
}

export function OrdersList() {
  const env = useTillEnv();
  const online = env.online;
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const raw = params.get('status');
  const status = raw && (FILTERED as string[]).concat('delayed').includes(normaliseStatus(raw)) && normaliseStatus(raw) !== 'created' ? normaliseStatus(raw) : '';
  const [search, setSearch] = useState('');
  const term = useDebounced(search.trim(), 300);
  const [page, setPage] = useState(1);
  const [exporting, setExporting] = useState(false);
  useEffect(() => setPage(1), [status, term]);

  const list = useQuery({
    queryKey: ['orders', 'list', status, term, page],
    queryFn: async () => {
      const ans = (await ordersApi.list({
        page_size: PAGE,
        page_number: page,
        ...(status ? { status } : {}),
        ...(term ? { search_term: term } : {}),
      })) as Record<string, unknown>;
      const total = typeof ans?.total_orders === 'number' ? ans.total_orders : typeof ans?.total_items === 'number' ? ans.total_items : listOf(ans).length;
      return { orders: listOf(ans), total: total as number, at: Date.now() };
    },
    enabled: online,
    gcTime: KEEP,
  });
  const aggregates = useQuery({
    queryKey: ['orders', 'aggregates'],
    queryFn: async () => {
      const ans = (await ordersApi.aggregates(false)) as Record<string, unknown>;
      const counts: Partial<Record<OrderStatus, number>> = {};
      const agg = (ans?.aggregates ?? {}) as Record<string, { count?: number }>;
      for (const [k, v] of Object.entries(agg)) {
        const s = normaliseStatus(k);
        counts[s] = (counts[s] ?? 0) + (typeof v?.count === 'number' ? v.count : 0);
      }
      return { total: typeof ans?.total_orders === 'number' ? ans.total_orders : 0, counts };
    },
    enabled: online,
    gcTime: KEEP,
  });

  const counts = aggregates.data?.counts ?? {};
  const offered = [...FILTERED.slice(0, 2), ...((counts.delayed ?? 0) > 0 ? (['delayed'] as OrderStatus[]) : []), ...FILTERED.slice(2)];
  const orders = list.data?.orders ?? [];

  const columns: Column<Order>[] = useMemo(
    () => [
      { key: 'order', header: 'Order', render: (o) => orderName(o) },
      { key: 'customer', header: 'Customer', render: (o) => String(owner(o).name ?? '') || '—' },
      { key: 'items', header: 'Items', width: 80, align: 'right', render: (o) => orderUnits(o) },
      { key: 'total', header: 'Total', width: 130, align: 'right', render: (o) => money(toKobo(orderTotal(o))) },
      {
        key: 'status',
        header: 'Status',
        width: 180,
        render: (o) => (
          <span className={styles.status}>
            <StatusBadge status={orderStatus(o)}>{ORDER_STATUS_LABELS[orderStatus(o)]}</StatusBadge>
            {isLate(o) && <StatusBadge status="late" tone="red">Late</StatusBadge>}
          </span>
        ),
      },
      { key: 'due', header: 'Due', width: 130, render: (o) => day(o.eta) || '—' },
    ],
    [],
  );

  const exportOrders = async () => {
    setExporting(true);
    const name = ordersFileName();
    try {
      try {
        const data = await ordersApi.exportOrders({ filters: { filters: {} }, format: 'csv' });
        const text = typeof data === 'string' ? data : data instanceof ArrayBuffer ? new TextDecoder().decode(data) : JSON.stringify(data);
        await saveToDownloads(name, text);
        showToast('Orders saved to your Downloads folder.', 'success');
        return;
      } catch {
        // The service's own file failed: build it from the list, page by page.
      }
      const all: Order[] = [];
      let total = Infinity;
      for (let p = 1; all.length < total; p++) {
        const ans = (await ordersApi.list({ page_size: 100, page_number: p })) as Record<string, unknown>;
        const got = listOf(ans);
        if (typeof ans?.total_orders === 'number') total = ans.total_orders;
        if (got.length === 0) break;
        all.push(...got);
      }
      if (all.length === 0) {
        showToast('There are no orders to export yet.', 'info');
        return;
      }
      await saveToDownloads(name, ordersCsv(all));
      showToast(`${all.length} orders saved to your Downloads folder.`, 'success');
    } catch {
      showToast('Could not export the orders. Check your connection and try again.', 'error');
    } finally {
      setExporting(false);
    }
  };

  const label = status ? ORDER_STATUS_LABELS[status].toLowerCase() : '';
  const empty = term ? 'No orders match that search' : status ? `No ${label} orders` : 'No orders yet';
  const asOf = list.data?.at ? new Date(list.data.at) : null;
  return (
    <PageLayout
      title="Orders"
      actions={
        <>
          {!online && asOf && (
            <span className={styles.asOf}>{`Offline · as of ${formatAsOf(asOf)}`}</span>
          )}
          <Button variant="secondary" icon="Download" busy={exporting} disabled={!online || exporting} onClick={() => void exportOrders()}>
            {exporting ? 'Exporting...' : 'Export'}
          </Button>
          <Button icon="Plus" disabled={!online} onClick={() => navigate('/orders/new')}>
            New order
          </Button>
        </>
      }
    >
      {!online && !list.data && <Notice tone="warning" title="Orders need the internet" />}
      <DataTable
        columns={columns}
        data={orders}
        rowKey={(o) => String(o.id ?? o._id)}
        loading={online && list.isLoading}
        page={page}
        total={list.data?.total ?? 0}
        pageSize={PAGE}
        onPageChange={setPage}
        noun="orders"
        offline={!online}
        onRowClick={(o) => online && navigate(`/orders/${encodeURIComponent(String(o.id ?? o._id))}`)}
        search={<SearchField aria-label="Search orders" placeholder="Search by order or customer" value={search} onChange={(e) => setSearch(e.target.value)} />}
        tools={
          <FilterMenu
            label="Status"
            anyLabel="All statuses"
            anyCount={aggregates.data?.total}
            value={status}
            options={offered.map((s) => ({ value: s, label: ORDER_STATUS_LABELS[s], count: counts[s] ?? 0 }))}
            onChange={(v: string) => {
              const next = new URLSearchParams(params);
              if (v) next.set('status', v);
              else next.delete('status');
              setParams(next, { replace: true });
            }}
          />
        }
        emptyState={
          <EmptyBlock
            icon="Orders"
            title={empty}
            description={term || status ? 'Try another search, or All statuses.' : 'Orders you take for delivery or pickup show up here.'}
          />
        }
      />
    </PageLayout>
  );
}


