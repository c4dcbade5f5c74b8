// One sale as the sales and catalogue screens show it: what was paid and kept, the lines, who and
// how, with its actions (print or save the receipt, mark a transfer as received, take goods back).
import { useEffect, useMemo, useState, type ReactElement, type ReactNode } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { businessApi, cloud } from '../../../../data/cloud';
import type { CatalogueService, SaleRecord } from '../../../../data/catalogue';
import { money, toKobo } from '../../../../data/money';
import {
  Button,
  Dialog,
  LoadErrorBlock,
  Menu,
  MenuItem,
  MenuTriggerButton,
  Notice,
  StatusBadge,
  formatDateTime,
  useToast,
} from '../../../ui';
import { useStore } from '../../store';
import { buildReceipt, printReceipt, ReceiptView, receiptSettings, saveReceipt } from '../receipt';
import { ReturnDialog } from '../returns';
import styles from './sale-detail.module.css';

function sales(): CatalogueService['sales'] {
  const service = cloud.localService() as unknown as CatalogueService | null;
  if (!service?.sales) throw new Error('The Sales screen reads the sales kept on this computer, which are not available here.');
  return service.sales;
}

const naira = (v: unknown) => money(toKobo(typeof v === 'number' && Number.isFinite(v) ? v : 0));

export function saleStatusWord(sale: Pick<SaleRecord, 'return_state' | 'status'>): string {
  const state = sale.return_state ?? (sale.status === 'refunded' ? 'full' : 'none');
  return state === 'full' ? 'returned' : state === 'partial' ? 'partly returned' : 'completed';
}

export function saleTitle(sale: Pick<SaleRecord, 'reference' | 'local_ref' | 'id'>): string {
  return `Sale #${sale.reference || sale.local_ref || sale.id}`;
}

export interface SaleDetailParts {
  title: string;
  actions: ReactNode;
  body: ReactNode;
}

export interface SaleDetailProps {
  id: string;
  // Data the list already holds, shown while the full record loads.
  seed?: SaleRecord | null;
  compact?: boolean;
  // Where the title and actions go: a page puts them in its own header. Without it they head the
  // detail itself.
  frame?: (parts: SaleDetailParts) => ReactElement;
}

export const SALE_NOT_FOUND = 'This sale could not be found.';

function ownFrame({ title, actions, body }: SaleDetailParts): ReactElement {
  return (
    <div className={styles.detail}>
      <div className={styles.head}>
        <div className={styles.title}>{title}</div>
        {actions && <div className={styles.actions}>{actions}</div>}
      </div>
      {body}
    </div>
  );
}

export function useSale(id: string, seed?: SaleRecord | null) {
  return useQuery({
    queryKey: ['sales', 'detail', id],
    queryFn: () => sales().get(id),
    initialData: seed ?? undefined,
    enabled: id !== '',
  });
}

export type SaleSyncBadge = 'pending' | 'synced' | 'attention';

const SYNC_BADGES: Record<SaleSyncBadge, { text: string; tone: 'yellow' | 'green' | 'red' }> = {
  pending: { text: 'Not sent yet', tone: 'yellow' },
  synced: { text: 'Sent', tone: 'green' },
  attention: { text: 'Problem sending', tone: 'red' },
};

export function SyncBadge({ state }: { state?: SaleSyncBadge | null }) {
  if (!state) return null;
  const b = SYNC_BADGES[state];
  return <StatusBadge tone={b.tone}>{b.text}</StatusBadge>;
}

// What the sale's overview calls it: a transfer not yet checked is "payment pending" until
// something comes back.
export function detailStatusWord(sale: Pick<SaleRecord, 'return_state' | 'status' | 'payment_unverified' | 'payment'>): string {
  const word = saleStatusWord(sale);
  const unconfirmed = sale.payment_unverified && (sale.payment?.method ?? '').toLowerCase() !== 'cash';
  return word === 'completed' && unconfirmed ? 'payment pending' : word;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
const capital = (s: string) => (s ? s.charAt(0).toUpperCase() + s.slice(1) : s);

export function SaleDetail({ id, seed, compact, frame = ownFrame }: SaleDetailProps) {
  const q = useSale(id, seed);
  const store = useStore();
  const toast = useToast();
  const client = useQueryClient();
  const [returning, setReturning] = useState(false);
  const [confirming, setConfirming] = useState(false);
  // The receipt is drawn out of sight only while it is being printed, so its text never doubles
  // the detail's own for readers and searches.
  const [printing, setPrinting] = useState(false);
  const business = useQuery({ queryKey: ['business'], queryFn: () => businessApi.get(), retry: false, staleTime: 60_000 });
  const sale = q.data;
  const receipt = useMemo(() => (sale ? buildReceipt(sale as unknown as Record<string, unknown>, business.data) : null), [sale, business.data]);
  useEffect(() => {
    if (!printing || !sale) return;
    let gone = false;
    void printReceipt(document.getElementById(`sale-receipt-${sale.id}`), `Receipt ${sale.reference}`, receiptSettings.get().paper).then((ok) => {
      if (!ok) toast.error('This computer could not open the printer. Use Save as a file instead.');
      if (!gone) setPrinting(false);
    });
    return () => {
      gone = true;
    };
  }, [printing, sale, toast]);
  if (q.isError && !sale) {
    const gone = q.error instanceof Error && /not found/i.test(q.error.message);
    return frame({
      title: 'Sale',
      actions: null,
      body: gone ? <p className={styles.muted}>{SALE_NOT_FOUND}</p> : <LoadErrorBlock noun="this sale" retry={() => q.refetch()} />,
    });
  }
  if (!sale) return frame({ title: 'Sale', actions: null, body: <div className={styles.muted} aria-busy="true">Loading the sale…</div> });

  const state = sale.return_state ?? (sale.status === 'refunded' ? 'full' : 'none');
  const method = sale.payment?.method ?? '';
  const card = method.toLowerCase() === 'card';
  const unconfirmed = sale.payment_unverified && method.toLowerCase() !== 'cash';
  const status = detailStatusWord(sale);
  const units = sale.items.reduce((t, it) => t + it.quantity, 0);
  const kept = state === 'none' ? sale.total : state === 'full' && !sale.net_total ? 0 : sale.net_total;
  const who = (sale.customer_info?.name as string | undefined) || '';
  const phone = (sale.customer_info?.phone_no as string | undefined) || (sale.customer_info?.phone as string | undefined) || '';
  const linked = store.mode === 'linked';
  const returnedOf = (it: SaleRecord['items'][number]) => (it.returned_quantity > 0 ? it.returned_quantity : state === 'full' && sale.return_state == null ? it.quantity : 0);
  const taxOnTop = !!sale.tax_on_top && (sale.tax_lines?.length ?? 0) > 0;
  const printId = `sale-receipt-${sale.id}`;

  const save = async () => {
    if (!receipt) return;
    try {
      const r = await saveReceipt(receipt);
      if (r.saved) toast.success(r.where ? `Receipt saved: ${r.where}` : 'Receipt saved.');
    } catch (e) {
      toast.error((e instanceof Error && e.message) || 'The receipt could not be saved.');
    }
  };

  const actions = (
    <>
          <Menu trigger={<MenuTriggerButton label="More" />}>
            {state !== 'full' && store.can('sales:create') && (
              <MenuItem icon="ArrowLeftRight" onSelect={() => setReturning(true)}>
                {state === 'partial' ? 'Take the rest back' : 'Take goods back'}
              </MenuItem>
            )}
            <MenuItem icon="Download" onSelect={() => void save()}>Save receipt as a file</MenuItem>
          </Menu>
          <Button size="s" variant="secondary" icon="Printer" disabled={!receipt || printing} onClick={() => setPrinting(true)}>
            Print receipt
          </Button>
    </>
  );

  const body = (
    <div className={styles.detail}>
      {unconfirmed && (
        <Notice tone="warning">
          {`This ${method.toLowerCase()} was taken without a way to check it. Look at your bank, then mark it as received.`}
          <div className={styles.noticeFoot}>
            {store.can('sales:update') ? (
              <Button size="s" onClick={() => setConfirming(true)}>Mark as received</Button>
            ) : (
              <span>Ask a manager or the owner to mark it as received.</span>
            )}
          </div>
        </Notice>
      )}
      {linked && sale.sync_state === 'attention' && (
        <Notice tone="error">
          Vorna could not accept this sale. It is kept here with its stock already taken off.{' '}
          <a className={styles.link} href="#/sync">Open Sending to Vorna to see what to do</a>
        </Notice>
      )}
      <div className={styles.overview}>
        <div>
          <div className={styles.muted}>{state === 'none' ? 'Paid' : 'Kept after returns'}</div>
          <div className={styles.figure}>{naira(kept)}</div>
        </div>
        <StatusBadge status={status}>{capital(status)}</StatusBadge>
      </div>
      <div className={styles.muted}>{`${capital(method) || 'Not recorded'} · ${plural(units, 'item')} · ${formatDateTime(sale.created_at)}`}</div>
      <table className={styles.items} aria-label="Items">
        <thead>
          <tr>
            <th>Product</th>
            <th className={styles.num}>Qty</th>
            {!compact && <th className={styles.num}>Price</th>}
            <th className={styles.num}>Amount</th>
          </tr>
        </thead>
        <tbody>
          {sale.items.map((it, i) => {
            const back = returnedOf(it);
            return (
              <tr key={`${String(it.item_id)}-${i}`}>
                <td>
                  {it.name}
                  {back > 0 && <span className={styles.returned}>{back >= it.quantity ? ' returned' : ` ${back} returned`}</span>}
                </td>
                <td className={styles.num}>{it.quantity}</td>
                {!compact && <td className={styles.num}>{naira(it.price)}</td>}
                <td className={styles.num}>{naira(it.subtotal)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <dl className={styles.totals}>
        {sale.total_discount > 0 && (
          <>
            <dt>Discount</dt>
            <dd>−{naira(sale.total_discount)}</dd>
          </>
        )}
        {taxOnTop && (
          <>
            <dt>Subtotal</dt>
            <dd>{naira(sale.subtotal)}</dd>
            {sale.tax_lines!.map((t) => (
              <FragmentRow key={t.tax_id} label={t.label} value={naira(t.amount)} />
            ))}
          </>
        )}
        <dt className={styles.strong}>Total</dt>
        <dd className={styles.strong}>{naira(sale.total)}</dd>
        {state !== 'none' && (
          <>
            <dt>Handed back</dt>
            <dd>−{naira(sale.returned_total || sale.total)}</dd>
          </>
        )}
      </dl>
      <dl className={styles.facts}>
        <dt>Sold by</dt>
        <dd>{sale.operator?.name || sale.creator || 'Not recorded'}</dd>
        <dt>Customer</dt>
        <dd>{who || 'Walk-in'}</dd>
        {phone && (
          <>
            <dt>Phone</dt>
            <dd>{phone}</dd>
          </>
        )}
        {sale.payment?.reference && (
          <>
            <dt>{card ? 'Card reference' : 'Transfer reference'}</dt>
            <dd>{sale.payment.reference}</dd>
          </>
        )}
        {card && sale.payment?.last4 && (
          <>
            <dt>Card</dt>
            <dd>{`•••• ${sale.payment.last4}`}</dd>
          </>
        )}
        {method.toLowerCase() === 'cash' && sale.change > 0 && (
          <>
            <dt>Change given</dt>
            <dd>{naira(sale.change)}</dd>
          </>
        )}
        {receipt?.tillRef && (
          <>
            <dt>Till number</dt>
            <dd>{receipt.tillRef}</dd>
          </>
        )}
        {sale.payment_confirmed_at && (
          <>
            <dt>Payment confirmed</dt>
            <dd>{`${sale.payment_confirmed_by?.name || 'Someone'}, ${formatDateTime(sale.payment_confirmed_at)}`}</dd>
          </>
        )}
        {linked && sale.sync_state && sale.sync_state !== 'synced' && sale.sync_state !== 'attention' && (
          <>
            <dt>Sent to Vorna</dt>
            <dd>
              <SyncBadge state={sale.sync_state} />
            </dd>
          </>
        )}
      </dl>
      {receipt && printing && (
        <div className={styles.offscreen} aria-hidden="true">
          <ReceiptView data={receipt} id={printId} />
        </div>
      )}
      {returning && (
        <ReturnDialog
          sale={sale as unknown as Record<string, unknown>}
          onClose={() => setReturning(false)}
          onDone={() => {
            setReturning(false);
            void client.invalidateQueries({ queryKey: ['sales'] });
          }}
        />
      )}
      {confirming && <ConfirmPaymentDialog sale={sale} onClose={() => setConfirming(false)} />}
    </div>
  );
  return frame({ title: saleTitle(sale), actions, body });
}

function FragmentRow({ label, value }: { label: string; value: string }) {
  return (
    <>
      <dt>{label}</dt>
      <dd>{value}</dd>
    </>
  );
}

function ConfirmPaymentDialog({ sale, onClose }: { sale: SaleRecord; onClose: () => void }) {
  const toast = useToast();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const who = (sale.customer_info?.name as string | undefined) || '';
  const ref = sale.payment?.reference ?? '';
  const confirm = async () => {
    setBusy(true);
    try {
      await sales().confirmPayment(sale.id);
      onClose();
      await client.invalidateQueries({ queryKey: ['sales'] });
      toast.success(`Marked as received: ${naira(sale.total)} from ${who || 'the customer'}.`);
    } catch (e) {
      onClose();
      toast.error((e instanceof Error && e.message) || 'The payment could not be marked as received.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      onClose={onClose}
      title="Mark as received"
      description={`Did ${naira(sale.total)} from ${who || 'the customer'} reach your account?${ref ? ` The reference typed was ${ref}.` : ''} Only say yes after you have looked at your bank.`}
      width={460}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>Not yet</Button>
          <Button busy={busy} disabled={busy} onClick={() => void confirm()}>{busy ? 'Saving...' : 'Yes, it arrived'}</Button>
        </>
      }
    />
  );
}
