// Small pieces the inventory screens share: the stock badge, money in naira, and the environment
// (engine, mode, permissions) whichever way the store is kept.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { cloud, inventoryApi } from '../../data/cloud';
import { isStoreOpening } from '../../data/native';
import { quantityText, STOCK_LABELS, stockState } from '../../data/products';
import { useTillEnv } from '../../shell/app/shift';
import { formatMoney, Tooltip } from '../../shell/ui';
import styles from './inventory.module.css';

export type Product = Record<string, unknown>;

import { num, textOf as str } from '../../data/lib';

export { num, str };
export const naira = (v: unknown): string => formatMoney(num(v));
export const capital = (s: string): string => (s ? s.charAt(0).toUpperCase() + s.slice(1) : s);
export const errorText = (e: unknown, fallback: string): string =>
  e instanceof Error && e.message ? e.message : typeof e === 'string' && e ? e : fallback;

export function useInventoryEnv() {
  return useTillEnv();
}

// A screen drawn in the same moment the store finishes opening reads before the local service is
// registered; waiting for it here spares a first read that fails and is never asked again.
function serviceReady(): boolean {
  return !!cloud.localService() || !isStoreOpening();
}

export function useServiceReady(): boolean {
  const [ready, setReady] = useState(serviceReady);
  useEffect(() => {
    if (ready) return;
    const timer = setInterval(() => {
      if (serviceReady()) {
        setReady(true);
        clearInterval(timer);
      }
    }, 50);
    return () => clearInterval(timer);
  }, [ready]);
  return ready;
}

export interface CategoryItem {
  id: string;
  name: string;
}

export function useCategories() {
  const ready = useServiceReady();
  return useQuery({
    enabled: ready,
    queryKey: ['inventory', 'categories'],
    queryFn: async () => {
      const answer = (await inventoryApi.categories()) as { categories?: Product[] };
      return (answer.categories ?? []).map((c) => ({ id: str(c.id) || str(c._id), name: str(c.name) })) as CategoryItem[];
    },
  });
}

export function StockBadge({ quantity, reorderPoint, unit }: { quantity: unknown; reorderPoint?: unknown; unit?: string | null }) {
  const state = stockState(quantity, reorderPoint);
  const text = quantityText(quantity, unit);
  if (state === 'in') return <span className={styles.badge}>{text}</span>;
  const tip = state === 'low' ? `Running low: reorder at ${num(reorderPoint)}` : STOCK_LABELS.out;
  return (
    <Tooltip label={tip}>
      <span className={styles.badge} tabIndex={0}>
        <span className={`${styles.dot} ${state === 'low' ? styles.dotLow : styles.dotOut}`} aria-hidden />
        {text}
        <span className="sr-only" style={{ position: 'absolute', width: 1, height: 1, overflow: 'hidden', clip: 'rect(0 0 0 0)' }}>
          {state === 'low' ? ', running low' : ', out of stock'}
        </span>
      </span>
    </Tooltip>
  );
}
