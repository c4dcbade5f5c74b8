// Hand-made report sales for the figure and export tables.
import type { ReportLine, ReportSale } from '../sales';
import type { ShiftRecord } from '../shifts';

export interface LineSpec {
  item?: string | null;
  name?: string;
  sku?: string | null;
  qty: number;
  sub: number;
  cost?: number | null;
  tax?: number;
  discount?: number;
  variant?: string | null;
}

export interface SaleSpec {
  id: string;
  at: string;
  total?: number;
  lines?: LineSpec[];
  method?: string | null;
  unverified?: boolean;
  status?: 'completed' | 'refunded';
  returnedTotal?: number;
  returnedItems?: { item: string | null; sku?: string | null; qty: number }[] | null;
  returns?: { at: string | null; total: number; by?: string | null; shift?: string | null; items: { item: string | null; sku?: string | null; qty: number }[] }[];
  shift?: string | null;
  operator?: string | null;
  customer?: { id?: string; name?: string; phone?: string; email?: string };
  reference?: string | null;
  discount?: number | null;
}

export function line(spec: LineSpec): ReportLine {
  return {
    itemId: spec.item === undefined ? 'p1' : spec.item,
    sku: spec.sku ?? null,
    name: spec.name ?? `Product ${spec.item ?? '?'}`,
    variant: spec.variant ?? null,
    quantity: spec.qty,
    price: Math.round(spec.sub / Math.max(1, spec.qty)),
    discount: spec.discount ?? 0,
    subtotal: spec.sub,
    taxAdded: spec.tax ?? 0,
    cost: spec.cost ?? null,
  };
}

export function sale(spec: SaleSpec): ReportSale {
  const lines = (spec.lines ?? [{ qty: 1, sub: spec.total ?? 0 }]).map(line);
  const total = spec.total ?? lines.reduce((s, l) => s + l.subtotal + l.taxAdded, 0);
  const status = spec.status ?? (spec.returnedTotal ? 'refunded' : 'completed');
  return {
    id: spec.id,
    atMs: Date.parse(spec.at),
    at: spec.at,
    status,
    total,
    subtotal: total,
    discount: spec.discount ?? null,
    method: spec.method === undefined ? 'cash' : spec.method,
    unverified: spec.unverified ?? false,
    operatorId: spec.operator ? spec.operator.toLowerCase() : null,
    operatorName: spec.operator === undefined ? 'Ada' : spec.operator,
    customerId: spec.customer?.id ?? null,
    customerName: spec.customer?.name ?? null,
    customerPhone: spec.customer?.phone ?? null,
    customerEmail: spec.customer?.email ?? null,
    reference: spec.reference === undefined ? `R-${spec.id}` : spec.reference,
    lines,
    returnedTotal: status === 'refunded' ? Math.min(total, spec.returnedTotal ?? total) : 0,
    returnedItems: spec.returnedItems ? spec.returnedItems.map((r) => ({ itemId: r.item, sku: r.sku ?? null, quantity: r.qty })) : null,
    returns: (spec.returns ?? []).map((r) => ({
      atMs: r.at === null ? null : Date.parse(r.at),
      byId: null,
      byName: r.by ?? null,
      total: r.total,
      items: r.items.map((i) => ({ itemId: i.item, sku: i.sku ?? null, quantity: i.qty })),
      shiftId: r.shift ?? null,
    })),
    shiftId: spec.shift ?? null,
  };
}

export function shiftRecord(over: Partial<ShiftRecord> & Pick<ShiftRecord, 'id'>): ShiftRecord {
  return {
    deviceId: 'd1',
    status: 'closed',
    openedAt: '2026-03-02T08:00:00.000Z',
    openedAtMs: Date.parse('2026-03-02T08:00:00.000Z'),
    openedBy: { id: 'u1', name: 'Ada' },
    openingCash: 500000,
    openingNote: null,
    closedAt: '2026-03-02T17:30:00.000Z',
    closedAtMs: Date.parse('2026-03-02T17:30:00.000Z'),
    closedBy: { id: 'u1', name: 'Ada' },
    countedCash: null,
    expectedCash: null,
    variance: null,
    closeNote: null,
    forcedReason: null,
    summary: null,
    leftOpenAt: null,
    leftOpenBy: null,
    source: 'device',
    waiting: false,
    ...over,
  };
}
