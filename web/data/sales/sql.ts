// The two sales filters, as conditions on a sale's facts: its time, status, returned amount and
// payment state are worked out once, when the sale is written, by the store's triggers. User text
// only ever reaches SQL as a bound parameter.

export type SqlParam = string | number | null;

export interface SqlReader {
  all<T = Record<string, unknown>>(sql: string, params?: readonly unknown[]): Promise<T[]>;
}

export interface Where {
  sql: string;
  params: SqlParam[];
  // The condition reads the sale document `d` as well as its facts.
  docs: boolean;
}

// FROM and WHERE of a statement over the facts of the sales a filter keeps.
export function factsFrom(where: Where, facts: string = FACTS): string {
  return `${facts}${where.docs ? ` CROSS JOIN ${saleDoc()}` : ''} WHERE ${where.sql}`;
}

export const SALE_TIME = "CAST(strftime('%s', json_extract(data, '$.created_at')) AS INTEGER)";
export const SALE_COMMAND_TYPES = "('sale.create', 'sale.return', 'sale.confirm_payment')";

// The sale facts (one row per visible sale, kept by the store's triggers) under the alias `f`, read
// along their time index whatever statistics the planner holds: without the index a period's
// figures would read every sale of the store. The document joins as `d` only where a condition
// needs its text (the search).
export const FACTS = 'sale_facts AS f INDEXED BY sale_facts_time';
export function saleDoc(facts = 'f'): string {
  return `docs AS d ON d.collection = 'sales' AND d.id = ${facts}.id`;
}

export const WALK_IN = '__walk_in__';

export type TimeInput = number | string | Date | null | undefined;

export function timeMs(t: TimeInput): number | null {
  if (t === null || t === undefined || t === '') return null;
  const ms = t instanceof Date ? t.getTime() : typeof t === 'number' ? t : Date.parse(t);
  return Number.isFinite(ms) ? ms : null;
}

// Whole seconds, so comparisons stay on the indexed sale-time expression.
export function seconds(t: TimeInput): number | null {
  const ms = timeMs(t);
  return ms === null ? null : Math.floor(ms / 1000);
}

// The text searched for, as a LIKE pattern where %, _ and \ in the text stand for themselves.
export function likePattern(text: string): string {
  return `%${text.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;
}

function likeAny(columns: readonly string[], pattern: string, params: SqlParam[]): string {
  const parts = columns.map((c) => {
    params.push(pattern);
    return `json_extract(d.data, '$.${c}') LIKE ? ESCAPE '\\'`;
  });
  return `(${parts.join(' OR ')})`;
}

export interface PlainSalesFilter {
  from?: TimeInput;
  to?: TimeInput;
  paymentMethod?: string | null;
  status?: string | null;
  search?: string | null;
}

export interface RichSalesFilter {
  from?: TimeInput;
  to?: TimeInput;
  paymentMethod?: string | null;
  operator?: string | null;
  customer?: string | null;
  search?: string | null;
  status?: string | null;
}

function timeBounds(from: TimeInput, to: TimeInput, expr: string, out: string[], params: SqlParam[]): void {
  const f = seconds(from);
  const t = seconds(to);
  if (f !== null) {
    out.push(`${expr} >= ?`);
    params.push(f);
  }
  if (t !== null) {
    out.push(`${expr} < ?`);
    params.push(t);
  }
}

function given(v: string | null | undefined): v is string {
  return typeof v === 'string' && v !== '';
}

export function salesWhere(filter: PlainSalesFilter = {}): Where {
  const parts = ['1'];
  const params: SqlParam[] = [];
  timeBounds(filter.from, filter.to, 'f.at', parts, params);
  if (given(filter.paymentMethod)) {
    parts.push('f.method = ?');
    params.push(filter.paymentMethod);
  }
  if (given(filter.status)) {
    parts.push('f.status = ?');
    params.push(filter.status);
  }
  const docs = given(filter.search);
  if (docs) {
    parts.push(likeAny(['reference', 'customer_info.name', 'customer_info.email'], likePattern(filter.search!), params));
  }
  return { sql: parts.join(' AND '), params, docs };
}

const SALE_ID_OF_PAYLOAD = "json_extract(payload, '$.sale_id')";

const WAITING = `f.id IN (SELECT ${SALE_ID_OF_PAYLOAD} FROM commands WHERE status = 'pending' AND type IN ${SALE_COMMAND_TYPES})`;

// A discount the server recalculated is expected for a manual till discount, so that notice alone does
// not put a sale up for review.
const REVIEW = `(f.sync_state = 'attention'
  OR f.id IN (SELECT ${SALE_ID_OF_PAYLOAD} FROM commands WHERE type IN ${SALE_COMMAND_TYPES} AND status IN ('attention', 'rejected'))
  OR f.id IN (SELECT json_extract(c.payload, '$.sale_id') FROM commands c JOIN inbox i ON i.command_id = c.command_id
    WHERE i.resolved_at IS NULL AND c.type IN ${SALE_COMMAND_TYPES}
    AND NOT (i.kind = 'discount_differs' AND c.type = 'sale.create' AND EXISTS (
      SELECT 1 FROM json_each(c.payload, '$.items') it WHERE json_extract(it.value, '$.discount.type') = 'manual'))))`;

// Only a bank transfer waits for the shop to check its bank: card, POS and mobile-money payments are
// not counted as transfers to confirm.
export const TO_CONFIRM = 'f.to_confirm = 1';

const STATUS_CONDITIONS = new Map<string, string>([
  ['returned', 'f.fully'],
  ['partial', 'f.partly'],
  ['unconfirmed', TO_CONFIRM],
  ['waiting', WAITING],
  ['review', REVIEW],
]);

const RICH_SEARCH_FIELDS = [
  'reference',
  'local_ref',
  'customer_info.name',
  'customer_info.email',
  'customer_info.phone_no',
  'operator.name',
  'payment.reference',
  'payment.last4',
];

export function salesFilter(filter: RichSalesFilter = {}): Where {
  const parts = ['1'];
  const params: SqlParam[] = [];
  timeBounds(filter.from, filter.to, 'f.at', parts, params);
  if (given(filter.paymentMethod)) {
    parts.push('f.method = ?');
    params.push(filter.paymentMethod);
  }
  if (given(filter.operator)) {
    parts.push('lower(f.operator) = lower(?)');
    params.push(filter.operator);
  }
  if (given(filter.customer)) {
    if (filter.customer === WALK_IN) {
      parts.push("COALESCE(f.customer, '') = ''");
    } else {
      parts.push('lower(f.customer) = lower(?)');
      params.push(filter.customer);
    }
  }
  const search = typeof filter.search === 'string' ? filter.search.trim() : '';
  if (search !== '') parts.push(likeAny(RICH_SEARCH_FIELDS, likePattern(search), params));
  const status = filter.status ? STATUS_CONDITIONS.get(filter.status) : undefined;
  if (status) parts.push(status);
  return { sql: parts.join(' AND '), params, docs: search !== '' };
}

// Whether a filter bounds the sale time; an unbounded one may walk a narrower index.
export function timeBounded(filter: { from?: TimeInput; to?: TimeInput }): boolean {
  return seconds(filter.from) !== null || seconds(filter.to) !== null;
}
