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

// Entries alike in everything the summary reads, added up: their kind, way of paying, and whether
// the sale they belong to was handed back in full within the shift.
export interface EntryGroup {
  kind: string;
  method: string | null;
  undone: boolean;
  count: number;
  amount: number;
  discount: number;
}

export function drawerSummary(opening: number, entries: ShiftEntry[], moves: CashMove[]): DrawerSummary {
  // A sale handed back in full within the shift is no sale: it is in no count of sales and its
  // money in no way of paying's takings, and what went back for it in none's given back, so each
  // row's count and money are those of the same sales, as the end of day has them. The money came
  // and went in the same shift, so the drawer's expected cash is the same; the return still shows
  // among the shift's returns. Its discount was never given either.
  const handedBack = new Map<string, number>();
  for (const e of entries) if (e.kind === 'return') handedBack.set(e.refId, (handedBack.get(e.refId) ?? 0) + num(e.amount));
  const soldHere = new Map<string, number>();
  for (const e of entries) if (e.kind === 'sale') soldHere.set(e.refId, num(e.amount));
  const undone = (refId: string) => {
    const amount = soldHere.get(refId);
    const back = handedBack.get(refId);
    return amount !== undefined && back !== undefined && back >= amount;
  };
  const groups = entries.map((e) => ({ kind: e.kind, method: e.method, undone: undone(e.refId), count: 1, amount: num(e.amount), discount: num(e.discount) }));
  return summaryOfGroups(opening, groups, moves);
}

// The summary from the shift's entries added up in groups (the store adds up an open shift's, so
// the till's figures cost the same on the thousandth sale of the day as on the first).
export function summaryOfGroups(opening: number, groups: readonly EntryGroup[], moves: CashMove[]): DrawerSummary {
  const byMethod = { cash: group(), transfer: group(), card: group(), other: group() };
  let salesCount = 0;
  let salesTotal = 0;
  let discounts = 0;
  let returnsCount = 0;
  let returnsTotal = 0;
  for (const e of groups) {
    const g = byMethod[methodGroup(e.method)];
    const amount = num(e.amount);
    const count = num(e.count);
    if (e.kind === 'sale') {
      if (e.undone) continue;
      salesCount += count;
      salesTotal += amount;
      discounts += num(e.discount);
      g.count += count;
      g.total += amount;
    } else if (e.kind === 'return') {
      returnsCount += count;
      returnsTotal += amount;
      if (e.undone) continue;
      g.refundedCount += count;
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
