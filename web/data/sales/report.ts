// The report feed: every sale of a period in time order, a page at a time, with a keyset cursor so
// a walk over a year of sales costs the same per page at the end as at the start.
import { FACTS, seconds, type SqlParam, type SqlReader, type TimeInput } from './sql';
import { num, storedTimeMs } from '../lib/values';

export interface ReportLine {
  itemId: string | null;
  sku: string | null;
  name: string;
  variant: string | null;
  quantity: number;
  price: number;
  discount: number;
  subtotal: number;
  taxAdded: number;
  cost: number | null;
}

export interface ReportItemRef {
  itemId: string | null;
  sku: string | null;
  quantity: number;
}

export interface ReportReturn {
  atMs: number | null;
  byId: string | null;
  byName: string | null;
  total: number;
  items: ReportItemRef[];
  // The shift the money went back on, or none.
  shiftId: string | null;
}

export interface ReportSale {
  id: string;
  atMs: number;
  at: string | null;
  status: 'refunded' | 'completed';
  total: number;
  subtotal: number;
  discount: number | null;
  method: string | null;
  unverified: boolean;
  operatorId: string | null;
  operatorName: string | null;
  customerId: string | null;
  customerName: string | null;
  customerPhone: string | null;
  customerEmail: string | null;
  reference: string | null;
  lines: ReportLine[];
  returnedTotal: number;
  returnedItems: ReportItemRef[] | null;
  returns: ReportReturn[];
  // The shift the sale was taken on, or none.
  shiftId: string | null;
}

export interface ReportPage {
  sales: ReportSale[];
  next: string | null;
}

export interface ReportPageOptions {
  limit?: number;
  includeReturnsInPeriod?: boolean;
  after?: string | null;
}

export const INVALID_CURSOR = 'Invalid `after` cursor.';

type Obj = Record<string, unknown>;

function obj(v: unknown): Obj | null {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : null;
}

function kobo(v: unknown): number {
  return Math.round(num(v));
}

function text(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}

function idText(v: unknown): string | null {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return null;
}

// A shift is named by text; anything else names none.
function shiftOf(v: unknown): string | null {
  return typeof v === 'string' && v !== '' ? v : null;
}

function firstText(...vs: unknown[]): string | null {
  for (const v of vs) if (typeof v === 'string' && v !== '') return v;
  return null;
}

export function variantText(v: unknown): string | null {
  let value = v;
  if (typeof value === 'string') {
    try {
      const parsed = JSON.parse(value);
      if (obj(parsed)) value = parsed;
      else return v as string;
    } catch {
      return v as string;
    }
  }
  const o = obj(value);
  if (!o) return null;
  const parts: string[] = [];
  for (const [k, val] of Object.entries(o)) {
    if (val === null || val === undefined || val === '') continue;
    parts.push(`${k}: ${String(val)}`);
  }
  return parts.join(', ');
}

function reportLine(raw: unknown): ReportLine | null {
  const l = obj(raw);
  if (!l) return null;
  const quantity = num(l.quantity);
  const price = kobo(l.price);
  const discount = kobo(obj(l.discount)?.amount);
  const tax = obj(l.tax);
  const taxAdded =
    tax && tax.prices_include_tax === false && Array.isArray(tax.lines)
      ? tax.lines.reduce((sum: number, t) => sum + num(obj(t)?.amount_kobo), 0)
      : 0;
  const cost = num(l.cost_price);
  return {
    itemId: idText(l.item_id),
    sku: text(l.sku),
    name: typeof l.name === 'string' ? l.name : '',
    variant: variantText(l.variant),
    quantity,
    price,
    discount,
    subtotal: typeof l.subtotal === 'number' ? kobo(l.subtotal) : Math.max(0, price * quantity - discount),
    taxAdded: Math.round(taxAdded),
    cost: cost > 0 ? Math.round(cost) : null,
  };
}

function itemRef(raw: unknown): ReportItemRef | null {
  const r = obj(raw);
  if (!r) return null;
  return { itemId: idText(r.item_id), sku: text(r.sku), quantity: num(r.quantity) };
}

function refs(list: unknown): ReportItemRef[] {
  return Array.isArray(list) ? list.map(itemRef).filter((r): r is ReportItemRef => r !== null) : [];
}

export function reportSale(id: string, timeSeconds: number, d: Obj): ReportSale {
  const payment = obj(d.payment) ?? {};
  const operator = obj(d.operator) ?? {};
  const customer = obj(d.customer_info) ?? {};
  const refunded = d.status === 'refunded';
  const total = kobo(d.total);
  const returnedTotal = refunded
    ? typeof d.returned_total === 'number'
      ? Math.min(total, kobo(d.returned_total))
      : total
    : 0;
  const returnedItems = refs(d.returned_items);
  const returns: ReportReturn[] = Array.isArray(d.returns)
    ? d.returns
        .map((raw): ReportReturn | null => {
          const r = obj(raw);
          if (!r) return null;
          const by = obj(r.by) ?? {};
          return {
            atMs: storedTimeMs(r.at),
            byId: idText(by.id),
            byName: text(by.name),
            total: kobo(r.total),
            items: refs(r.items),
            shiftId: shiftOf(r.shift_id),
          };
        })
        .filter((r): r is ReportReturn => r !== null)
    : [];
  // Undated entries keep their recorded order ahead of dated ones: they can only be older.
  returns.sort((a, b) => (a.atMs ?? -Infinity) - (b.atMs ?? -Infinity));
  return {
    id,
    atMs: timeSeconds * 1000,
    at: text(d.created_at),
    status: refunded ? 'refunded' : 'completed',
    total,
    subtotal: kobo(d.subtotal),
    discount: typeof d.total_discount === 'number' ? kobo(d.total_discount) : null,
    method: text(payment.method),
    unverified: d.payment_unverified === true,
    operatorId: idText(operator.id),
    operatorName: text(operator.name),
    customerId: firstText(d.customer_id, customer.id, customer.customer_id),
    customerName: text(customer.name),
    customerPhone: firstText(customer.phone_no, customer.phone),
    customerEmail: text(customer.email),
    reference: firstText(d.local_ref, d.reference),
    lines: Array.isArray(d.items) ? d.items.map(reportLine).filter((l): l is ReportLine => l !== null) : [],
    returnedTotal,
    returnedItems: returnedItems.length ? returnedItems : null,
    returns,
    shiftId: shiftOf(d.shift_id),
  };
}

function parseCursor(after: string): { secs: number; id: string } {
  const bar = after.indexOf('|');
  if (bar < 0) throw new Error(INVALID_CURSOR);
  const head = after.slice(0, bar);
  const secs = head.trim() === '' ? NaN : Number(head);
  if (!Number.isFinite(secs)) throw new Error(INVALID_CURSOR);
  return { secs, id: after.slice(bar + 1) };
}

type Fields = unknown[];

// The document a sale's report fields describe (`SALE_READ_FIELDS`), with the same values at the
// same places, and the shift the store's facts name.
function fieldsDoc(a: Fields, shift: unknown): Obj {
  return {
    shift_id: shift,
    created_at: a[0],
    status: a[1],
    total: a[2],
    subtotal: a[3],
    total_discount: a[4],
    payment: { method: a[5] },
    payment_unverified: a[6],
    operator: { id: a[7], name: a[8] },
    customer_id: a[9],
    customer_info: { id: a[10], customer_id: a[11], name: a[12], phone_no: a[13], phone: a[14], email: a[15] },
    local_ref: a[16],
    reference: a[17],
    items: a[18],
    returned_total: a[19],
    returned_items: a[20],
    returns: a[21],
  };
}

// The shift a sale was taken on, as the store's facts of the sale name it: the sums of the store
// read it there too.
export const SHIFT_OF = (id: string) => `(SELECT sf.shift_id FROM sale_facts AS sf WHERE sf.id = ${id})`;

export function readSale(id: string, t: unknown, fields: unknown, shift: unknown = null): ReportSale {
  let d: Obj = { shift_id: shift };
  try {
    if (typeof fields === 'string') {
      const a: unknown = JSON.parse(fields);
      if (Array.isArray(a)) d = fieldsDoc(a, shift);
    }
  } catch {
    // an unreadable document still counts as a sale with no details
  }
  return reportSale(id, num(t), d);
}

export async function reportSalesPage(
  db: SqlReader,
  period: { from?: TimeInput; to?: TimeInput } = {},
  options: ReportPageOptions = {},
): Promise<ReportPage> {
  const requested = typeof options.limit === 'number' && Number.isFinite(options.limit) ? Math.floor(options.limit) : 500;
  const limit = Math.min(2000, Math.max(1, requested));
  const cursor = typeof options.after === 'string' && options.after !== '' ? parseCursor(options.after) : null;

  const from = seconds(period.from);
  const to = seconds(period.to);
  const bounds = (column: string) => {
    const out: string[] = [];
    if (from !== null) out.push(`${column} >= ?`);
    if (to !== null) out.push(`${column} < ?`);
    return out;
  };
  const boundParams = [from, to].filter((v): v is number => v !== null);
  // Written so the lower bound alone is a range on the time index.
  const after = cursor ? ['f.at >= ? AND (f.at > ? OR f.id > ?)'] : [];
  const afterParams: SqlParam[] = cursor ? [cursor.secs, cursor.secs, cursor.id] : [];

  // The page is cut from the sales made in the period as they come off the time index, before the
  // few older sales returned in it join them, so no page sorts the rest of the period.
  const params: SqlParam[] = [...boundParams, ...afterParams, limit + 1];
  let picked = `SELECT * FROM (SELECT f.id, f.at FROM ${FACTS} WHERE ${['1', ...bounds('f.at'), ...after].join(' AND ')}
    ORDER BY f.at ASC, f.id ASC LIMIT ?)`;
  if (boundParams.length > 0 && options.includeReturnsInPeriod) {
    // Sales made earlier and taken back in the period, found by the time of their return events.
    picked += ` UNION SELECT f.id, f.at FROM sale_returns AS r INDEXED BY sale_returns_time
      CROSS JOIN sale_facts AS f ON f.id = r.sale_id WHERE ${[...bounds('r.at'), ...after].join(' AND ')}`;
    params.push(...boundParams, ...afterParams);
  }
  const sql = `SELECT p.id, p.at AS t, r.fields, ${SHIFT_OF('p.id')} AS shift FROM (SELECT * FROM (${picked}) ORDER BY at ASC, id ASC LIMIT ?) AS p
    CROSS JOIN sale_reads AS r ON r.id = p.id ORDER BY p.at ASC, p.id ASC`;
  params.push(limit + 1);

  const rows = await db.all<{ id: string; t: number | null; fields: string | null; shift: unknown }>(sql, params);
  const kept = rows.slice(0, limit);
  const sales = kept.map((r) => readSale(r.id, r.t, r.fields, r.shift));
  const last = kept[kept.length - 1];
  const next = rows.length > limit && last ? `${num(last.t)}|${last.id}` : null;
  return { sales, next };
}
