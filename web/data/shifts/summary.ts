// The drawer summary of a shift: what was sold and returned by payment method, cash moved in and out,
// and the cash the drawer should hold. Pure, so a closed shift and an open one are summed alike.
import type { Operator } from '../engine/types';
import { num } from '../lib/values';

export interface MethodGroup {
  count: number;
  total: number;
  refundedCount: number;
  refunded: number;
}

export interface DrawerSummary {
  opening: number;
  cashSales: number;
  cashSalesCount: number;
  cashRefunds: number;
  cashAdded: number;
  cashPaidOut: number;
  expected: number;
  salesCount: number;
  salesTotal: number;
  discounts: number;
  returnsCount: number;
  returnsTotal: number;
  byMethod: { cash: MethodGroup; transfer: MethodGroup; card: MethodGroup; other: MethodGroup };
}

export interface ShiftEntry {
  kind: 'sale' | 'return' | string;
  refId: string;
  method: string | null;
  amount: number;
  discount: number;
  operator?: Operator | null;
  atMs?: number;
}

export interface CashMove {
  kind: string;
  amount: number;
}

export type MethodKey = keyof DrawerSummary['byMethod'];

export function methodGroup(method: unknown): MethodKey {
  const m = typeof method === 'string' ? method.toLowerCase() : '';
  if (m === 'cash') return 'cash';
  if (m === 'transfer') return 'transfer';
  if (m === 'card' || m === 'pos') return 'card';
  return 'other';
}

const group = (): MethodGroup => ({ count: 0, total: 0, refundedCount: 0, refunded: 0 });

export function drawerSummary(opening: number, entries: ShiftEntry[], moves: CashMove[]): DrawerSummary {
  const byMethod = { cash: group(), transfer: group(), card: group(), other: group() };
  let salesCount = 0;
  let salesTotal = 0;
  let discounts = 0;
  let returnsCount = 0;
  let returnsTotal = 0;
  // A sale handed back in full did not stand, and the discount of a sale that did not stand was
  // never given: the day's figures count discounts the same way, so the two screens agree.
  const handedBack = new Map<string, number>();
  for (const e of entries) if (e.kind === 'return') handedBack.set(e.refId, (handedBack.get(e.refId) ?? 0) + num(e.amount));
  for (const e of entries) {
    const g = byMethod[methodGroup(e.method)];
    const amount = num(e.amount);
    if (e.kind === 'sale') {
      salesCount += 1;
      salesTotal += amount;
      const back = handedBack.get(e.refId);
      if (back === undefined || back < amount) discounts += num(e.discount);
      g.count += 1;
      g.total += amount;
    } else if (e.kind === 'return') {
      returnsCount += 1;
      returnsTotal += amount;
      g.refundedCount += 1;
      g.refunded += amount;
    }
  }
  let cashAdded = 0;
  let cashPaidOut = 0;
  for (const m of moves) {
    if (m.kind === 'in') cashAdded += num(m.amount);
    else cashPaidOut += num(m.amount);
  }
  const open = num(opening);
  const cashSales = byMethod.cash.total;
  const cashRefunds = byMethod.cash.refunded;
  return {
    opening: open,
    cashSales,
    cashSalesCount: byMethod.cash.count,
    cashRefunds,
    cashAdded,
    cashPaidOut,
    expected: open + cashSales - cashRefunds + cashAdded - cashPaidOut,
    salesCount,
    salesTotal,
    discounts,
    returnsCount,
    returnsTotal,
    byMethod,
  };
}
