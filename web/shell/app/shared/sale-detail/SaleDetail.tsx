// One sale as the sales and catalogue screens show it: lines, money, payment, who and when, with
// its actions (mark a transfer as received, take goods back).
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { cloud } from '../../../../data/cloud';
import type { CatalogueService, SaleRecord } from '../../../../data/catalogue';
import { money, toKobo } from '../../../../data/money';
import { Button, LoadErrorBlock, Notice, StatusBadge, formatDateTime, useToast } from '../../../ui';
import { useStore } from '../../store';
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

export interface SaleDetailProps {
  id: string;
  // Data the list already holds, shown while the full record loads.
  seed?: SaleRecord | null;
  compact?: boolean;
}

export function useSale(id: string, seed?: SaleRecord | null) {
  return useQuery({
    queryKey: ['sales', 'detail', id],
    queryFn: () => sales().get(id),
    initialData: seed ?? undefined,
    enabled: id !== '',
  });
}

export function SaleDetail({ id, seed, compact }: SaleDetailProps) {
  const q = useSale(id, seed);
  const store = useStore();
  const toast = useToast();
  const client = useQueryClient();
  const [returning, setReturning] = useState(false);
  const [busy, setBusy] = useState(false);
  if (q.isError && !q.data) return <LoadErrorBlock noun="this sale" retry={() => q.refetch()} />;
  const sale = q.data;
  if (!sale) return <div className={styles.muted}>Loading the sale…</div>;
  const status = saleStatusWord(sale);
  const method = sale.payment?.method ?? '';
  const unconfirmed = sale.payment_unverified && method.toLowerCase() !== 'cash';
  const confirm = async () => {
    setBusy(true);
    try {
      await sales().confirmPayment(sale.id);
      toast.success('Payment marked as received.');
      await client.invalidateQueries({ queryKey: ['sales'] });
    } catch (e) {
      toast.error(e instanceof Error && e.message ? e.message : 'That did not work. Nothing was changed.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className={styles.detail}>
      <div className={styles.head}>
        <div>
          <div className={styles.title}>{saleTitle(sale)}</div>
          <div className={styles.muted}>{formatDateTime(sale.created_at)}</div>
        </div>
        <StatusBadge status={status}>{status.charAt(0).toUpperCase() + status.slice(1)}</StatusBadge>
      </div>
      {unconfirmed && (
        <>
          <Notice tone="warning" title="Payment not checked yet">
            Check your bank for this payment before you count it.
          </Notice>
          {store.can('sales:update') && (
            <div className={styles.actions}>
              <Button busy={busy} onClick={() => void confirm()}>
                Mark as received
              </Button>
            </div>
          )}
        </>
      )}
      <div className={styles.lines} role="list" aria-label="Items">
        {sale.items.map((it, i) => (
          <div key={`${String(it.item_id)}-${i}`} role="listitem" className={styles.line}>
            <div>
              <div>{it.name}</div>
              <div className={styles.muted}>
                {it.quantity} × {naira(it.price)}
                {it.returned_quantity > 0 ? ` · ${it.returned_quantity} returned` : ''}
              </div>
            </div>
            <div className={styles.amount}>{naira(it.subtotal)}</div>
          </div>
        ))}
      </div>
      <dl className={styles.totals}>
        {sale.total_discount > 0 && (
          <>
            <dt>Discount</dt>
            <dd>−{naira(sale.total_discount)}</dd>
          </>
        )}
        {(sale.tax_total ?? 0) > 0 && (
          <>
            <dt>Tax</dt>
            <dd>{naira(sale.tax_total)}</dd>
          </>
        )}
        <dt className={styles.strong}>Total</dt>
        <dd className={styles.strong}>{naira(sale.total)}</dd>
        {sale.returned_total > 0 && (
          <>
            <dt>Given back</dt>
            <dd>−{naira(sale.returned_total)}</dd>
            <dt className={styles.strong}>Kept</dt>
            <dd className={styles.strong}>{naira(sale.net_total)}</dd>
          </>
        )}
      </dl>
      <dl className={styles.facts}>
        <dt>Payment</dt>
        <dd>
          {method ? method.charAt(0).toUpperCase() + method.slice(1) : 'Not recorded'}
          {sale.payment?.last4 ? ` •••• ${sale.payment.last4}` : ''}
        </dd>
        {sale.payment?.reference && (
          <>
            <dt>Payment reference</dt>
            <dd>{sale.payment.reference}</dd>
          </>
        )}
        <dt>Customer</dt>
        <dd>{(sale.customer_info?.name as string | undefined) || 'Walk-in'}</dd>
        {!compact && (
          <>
            <dt>Sold by</dt>
            <dd>{sale.operator?.name || sale.creator || '—'}</dd>
          </>
        )}
      </dl>
      {status !== 'returned' && store.can('sales:create') && (
        <div className={styles.actions}>
          <Button variant="secondary" icon="ArrowLeftRight" onClick={() => setReturning(true)}>
            Take goods back
          </Button>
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
    </div>
  );
}
