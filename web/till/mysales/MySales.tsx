// My sales: what the cashier sold in their own shift (or today), each sale's receipt to print or
// save again, and the way into taking goods back.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { businessApi, salesApi } from '../../data/cloud';
import { money, toKobo } from '../../data/money';
import { isOfflineUnavailable } from '../../data/native';

import { buildReceipt, printReceipt, ReceiptView, receiptSettings, saveReceipt, type ReceiptData } from '../../shell/app/shared/receipt';
import { ReturnDialog } from '../../shell/app/shared/returns';
import { useShift, useTillEnv } from '../../shell/app/shift';
import {
  Button,
  DataTable,
  EmptyBlock,
  LoadErrorBlock,
  Menu,
  MenuItem,
  MenuTriggerButton,
  Notice,
  openModalCount,
  formatTime,
  showToast,
  StatusBadge,
  ToastLane,
  Tooltip,
  type Column,
} from '../../shell/ui';
import { TillStatusBar } from '../pos/StatusBar';
import styles from './mysales.module.css';

type Sale = Record<string, unknown>;
const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const units = (s: Sale) => (Array.isArray(s.items) ? s.items.reduce((t: number, it) => t + n((it as Sale).quantity), 0) : 0);
const method = (s: Sale) => String((s.payment as Sale | undefined)?.method ?? '');
const paidBy = (s: Sale) => ({ cash: 'Cash', transfer: 'Transfer', card: 'Card' })[method(s)] ?? 'Paid';
const customer = (s: Sale) => String((s.customer_info as Sale | null)?.name ?? '') || 'Walk-in customer';
const returnOf = (s: Sale): 'none' | 'partial' | 'full' => {
  const r = s.return_state;
  return r === 'partial' || r === 'full' || r === 'none' ? r : s.status === 'refunded' ? 'full' : 'none';
};

export function startOfToday(now = Date.now()): Date {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d;
}

export function MySales() {
  const env = useTillEnv();
  const shift = useShift();
  const ownShift = shift.shift && env.operator && shift.shift.openedBy?.id === env.operator.id ? shift.shift : null;
  const needShift = shift.active && !ownShift;
  const since = useMemo(
    () => (ownShift?.openedAt ? new Date(ownShift.openedAt) : startOfToday()).toISOString(),
    [ownShift?.openedAt],
  );
  const name = env.operator?.name ?? '';
  const [picked, setPicked] = useState<string | null>(null);
  const [returning, setReturning] = useState<Sale | null>(null);

  const list = useQuery({
    queryKey: ['sales', 'mine', name, since],
    enabled: !needShift,
    queryFn: async (): Promise<Sale[]> => {
      try {
        const ans = (await salesApi.find({ from: since, ...(name ? { operator: name } : {}) }, { limit: 200, offset: 0 })) as { sales: Sale[] };
        return ans.sales;
      } catch (e) {
        if (!isOfflineUnavailable(e)) throw e;
        const ans = (await salesApi.list({ page_size: 100 })) as { sales?: Sale[] };
        const from = Date.parse(since);
        return (ans.sales ?? []).filter((s) => {
          const at = Date.parse(String(s.created_at ?? ''));
          const who = String((s.operator as Sale | null)?.name ?? '');
          return at >= from && (!who || !name || who.toLowerCase() === name.toLowerCase());
        });
      }
    },
  });
  const business = useQuery({ queryKey: ['business'], queryFn: () => businessApi.get(), retry: false });
  const sales = list.data ?? [];
  const sale = sales.find((s) => s.id === picked) ?? null;
  const receipt: ReceiptData | null = useMemo(() => (sale ? buildReceipt(sale, business.data) : null), [sale, business.data]);
  const anyReturn = sales.some((s) => returnOf(s) !== 'none');
  const sum = sales.reduce((t, s) => t + toKobo(n(s.total)), 0);

  const print = async () => {
    if (!receipt) return;
    const ok = await printReceipt(document.getElementById('mysales-receipt'), `Receipt ${receipt.reference}`, receiptSettings.get().paper);
    if (!ok) showToast('This computer could not open the printer. Use Save as a file instead.', 'error');
  };
  const save = async () => {
    if (!receipt) return;
    try {
      const r = await saveReceipt(receipt);
      if (r.saved) showToast(r.where ? `Receipt saved: ${r.where}` : 'Receipt saved.', 'success');
    } catch (e) {
      showToast((e instanceof Error && e.message) || 'The receipt could not be saved.', 'error');
    }
  };

  const printRef = { current: print };
  printRef.current = print;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || e.key.toLowerCase() !== 'p') return;
      if (openModalCount() > 0) return;
      e.preventDefault();
      void printRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const columns: Column<Sale>[] = [
    // The figures' columns are as wide as their longest text; the customer's name takes the rest.
    { key: 'time', header: 'Time', width: 70, render: (s) => formatTime(String(s.created_at ?? '')) },
    { key: 'customer', header: 'Customer', render: (s) => customer(s) },
    { key: 'items', header: 'Items', width: 58, align: 'right', render: (s) => units(s) },
    { key: 'paid', header: 'Paid by', width: 82, render: (s) => paidBy(s) },
    ...(anyReturn
      ? [
          {
            key: 'status',
            header: 'Status',
            width: 136,
            render: (s: Sale) =>
              returnOf(s) === 'none' ? null : (
                <StatusBadge status={returnOf(s) === 'full' ? 'returned' : 'partly returned'}>{returnOf(s) === 'full' ? 'returned' : 'partly returned'}</StatusBadge>
              ),
          } satisfies Column<Sale>,
        ]
      : []),
    { key: 'amount', header: 'Amount', width: 112, align: 'right', render: (s) => money(toKobo(n(s.total))) },
  ];

  if (needShift) {
    return (
      <div className={styles.page}>
        <TillStatusBar />
        <EmptyBlock
          icon="ReceiptText"
          title="Start a shift to see your sales"
          description="My sales lists the sales you make in your shift. Start one, and each sale you complete shows here."
          action={!shift.shift ? <Button onClick={shift.requestStart}>Start shift</Button> : undefined}
        />
      </div>
    );
  }

  const state = sale ? returnOf(sale) : 'none';
  return (
    <div className={styles.page}>
      <TillStatusBar />
      <div className={styles.body}>
        <section className={styles.listCol}>
          <div className={styles.head}>
            <h1 className={styles.title}>My sales</h1>
            <span className={styles.sub} data-testid="mysales-summary">{`${sales.length} ${sales.length === 1 ? 'sale' : 'sales'} · ${money(sum)}`}</span>
          </div>
          {list.isError ? (
            <LoadErrorBlock noun="your sales" retry={() => void list.refetch()} />
          ) : (
            <DataTable
              className={styles.list}
              columns={columns}
              data={sales}
              rowKey={(s) => String(s.id)}
              loading={list.isLoading}
              selectedKey={picked}
              onRowClick={(s) => setPicked(String(s.id))}
              emptyState={
                <EmptyBlock
                  title={ownShift ? 'No sales in this shift yet. Each sale you complete shows here.' : 'No sales yet today. Each sale you complete shows here.'}
                />
              }
            />
          )}
        </section>
        <aside className={styles.side}>
          {sale && receipt ? (
            <>
              {env.mode === 'linked' && sale.sync_state === 'attention' && (
                <Notice tone="error">
                  Vorna could not accept this sale. It is kept here with its stock already taken off.{' '}
                  <a href="#/sync">Open Sending to Vorna to see what to do</a>
                </Notice>
              )}
              <div className={styles.actions}>
                <Tooltip label="Print this receipt" shortcut="Ctrl P">
                  <Button icon="Printer" onClick={() => void print()}>
                    Print receipt
                  </Button>
                </Tooltip>
                <Menu trigger={<MenuTriggerButton label="More" outlined />}>
                  {state !== 'full' && (
                    <MenuItem icon="ArrowLeftRight" onSelect={() => setReturning(sale)}>
                      {state === 'partial' ? 'Take the rest back' : 'Take goods back'}
                    </MenuItem>
                  )}
                  <MenuItem icon="Download" onSelect={() => void save()}>
                    Save receipt as a file
                  </MenuItem>
                </Menu>
              </div>
              <ToastLane />
              <div className={styles.paper}>
                <ReceiptView data={receipt} id="mysales-receipt" />
              </div>
            </>
          ) : (
            <EmptyBlock icon="ReceiptText" title="No sale picked" description="Pick a sale in the list to see its receipt." />
          )}
        </aside>
      </div>
      <ReturnDialog sale={returning} onClose={() => setReturning(null)} />
    </div>
  );
}


