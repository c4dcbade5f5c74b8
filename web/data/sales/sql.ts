// The SQL that defines a sale's time, status, returned amount and payment state, and the two sales
// filters built from it. The expressions repeat the expression indexes of the schema word for word
// so SQLite can use them; user text only ever reaches SQL as a bound parameter.

export type SqlParam = string | number | null;

export interface SqlReader {
  all<T = Record<string, unknown>>(sql: string, params?: readonly unknown[]): Promise<T[]>;
}

export interface Where {
  sql: string;
  params: SqlParam[];
}

export const SALE_TIME = "CAST(strftime('%s', json_extract(data, '$.created_at')) AS INTEGER)";
export const STATUS = "COALESCE(json_extract(data, '$.status'), 'completed')";
export const TOTAL = "COALESCE(json_extract(data, '$.total'), 0)";
export const RETURNED = `(CASE WHEN ${STATUS} = 'refunded' THEN COALESCE(json_extract(data, '$.returned_total'), ${TOTAL}) ELSE 0 END)`;
export const FULLY_RETURNED = `(${STATUS} = 'refunded' AND ${RETURNED} >= ${TOTAL})`;
export const PARTLY_RETURNED = `(${STATUS} = 'refunded' AND ${RETURNED} < ${TOTAL})`;
export const UNCONFIRMED = `(json_extract(data, '$.payment_unverified') = 1 AND NOT ${FULLY_RETURNED})`;
export const SALE_COMMAND_TYPES = "('sale.create', 'sale.return', 'sale.confirm_payment')";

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
    return `json_extract(data, '$.${c}') LIKE ? ESCAPE '\\'`;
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
  const parts = ["collection = 'sales'"];
  const params: SqlParam[] = [];
  timeBounds(filter.from, filter.to, SALE_TIME, parts, params);
  if (given(filter.paymentMethod)) {
    parts.push("json_extract(data, '$.payment.method') = ?");
    params.push(filter.paymentMethod);
  }
  if (given(filter.status)) {
    parts.push(`${STATUS} = ?`);
    params.push(filter.status);
  }
  if (given(filter.search)) {
    parts.push(likeAny(['reference', 'customer_info.name', 'customer_info.email'], likePattern(filter.search), params));
  }
  return { sql: parts.join(' AND '), params };
}

const SALE_ID_OF_PAYLOAD = "json_extract(payload, '$.sale_id')";

const WAITING = `id IN (SELECT ${SALE_ID_OF_PAYLOAD} FROM commands WHERE status = 'pending' AND type IN ${SALE_COMMAND_TYPES})`;

// A discount the server recalculated is expected for a manual till discount, so that notice alone does
// not put a sale up for review.
const REVIEW = `(json_extract(data, '$.sync_state') = 'attention'
  OR id IN (SELECT ${SALE_ID_OF_PAYLOAD} FROM commands WHERE type IN ${SALE_COMMAND_TYPES} AND status IN ('attention', 'rejected'))
  OR id IN (SELECT json_extract(c.payload, '$.sale_id') FROM commands c JOIN inbox i ON i.command_id = c.command_id
    WHERE i.resolved_at IS NULL AND c.type IN ${SALE_COMMAND_TYPES}
    AND NOT (i.kind = 'discount_differs' AND c.type = 'sale.create' AND EXISTS (
      SELECT 1 FROM json_each(c.payload, '$.items') it WHERE json_extract(it.value, '$.discount.type') = 'manual'))))`;

const STATUS_CONDITIONS = new Map<string, string>([
  ['returned', FULLY_RETURNED],
  ['partial', PARTLY_RETURNED],
  ['unconfirmed', UNCONFIRMED],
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
  const parts = ["collection = 'sales'"];
  const params: SqlParam[] = [];
  timeBounds(filter.from, filter.to, SALE_TIME, parts, params);
  if (given(filter.paymentMethod)) {
    parts.push("json_extract(data, '$.payment.method') = ?");
    params.push(filter.paymentMethod);
  }
  if (given(filter.operator)) {
    parts.push("lower(json_extract(data, '$.operator.name')) = lower(?)");
    params.push(filter.operator);
  }
  if (given(filter.customer)) {
    if (filter.customer === WALK_IN) {
      parts.push("COALESCE(json_extract(data, '$.customer_info.name'), '') = ''");
    } else {
      parts.push("lower(json_extract(data, '$.customer_info.name')) = lower(?)");
      params.push(filter.customer);
    }
  }
  const search = typeof filter.search === 'string' ? filter.search.trim() : '';
  if (search !== '') parts.push(likeAny(RICH_SEARCH_FIELDS, likePattern(search), params));
  const status = filter.status ? STATUS_CONDITIONS.get(filter.status) : undefined;
  if (status) parts.push(status);
  return { sql: parts.join(' AND '), params };
}
