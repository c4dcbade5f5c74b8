// Lists, counts and totals of sales, computed in SQL over the visible sale documents.
import {
  SALE_TIME,
  STATUS,
  salesFilter,
  salesWhere,
  TOTAL,
  UNCONFIRMED,
  timeMs,
  type PlainSalesFilter,
  type RichSalesFilter,
  type SqlReader,
  type TimeInput,
  type Where,
} from './sql';

export interface SaleDoc {
  id: string;
  data: Record<string, unknown>;
}

function parseData(text: unknown): Record<string, unknown> {
  if (typeof text !== 'string') return {};
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

function num(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v !== '' ? Number(v) : 0;
  return Number.isFinite(n) ? n : 0;
}

function pageSize(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? Math.max(0, Math.floor(v)) : fallback;
}

async function listWhere(db: SqlReader, where: Where, limit?: number, offset?: number): Promise<SaleDoc[]> {
  const rows = await db.all<{ id: string; data: string }>(
    // Newest first along the sale-time index, so a page stops after its rows rather than sorting
    // every matching sale.
    `SELECT id, data FROM docs INDEXED BY docs_sales_time WHERE ${where.sql}
     ORDER BY ${SALE_TIME} DESC, id DESC LIMIT ? OFFSET ?`,
    [...where.params, pageSize(limit, 50), pageSize(offset, 0)],
  );
  return rows.map((r) => ({ id: r.id, data: parseData(r.data) }));
}

async function countWhere(db: SqlReader, where: Where): Promise<number> {
  const rows = await db.all<{ n: number }>(`SELECT COUNT(*) AS n FROM docs WHERE ${where.sql}`, where.params);
  return num(rows[0]?.n);
}

export function listSales(db: SqlReader, filter: PlainSalesFilter = {}, limit = 50, offset = 0): Promise<SaleDoc[]> {
  return listWhere(db, salesWhere(filter), limit, offset);
}

export function countSales(db: SqlReader, filter: PlainSalesFilter = {}): Promise<number> {
  return countWhere(db, salesWhere(filter));
}

export function listSalesFiltered(
  db: SqlReader,
  filter: RichSalesFilter = {},
  limit = 50,
  offset = 0,
): Promise<SaleDoc[]> {
  return listWhere(db, salesFilter(filter), limit, offset);
}

export function countSalesFiltered(db: SqlReader, filter: RichSalesFilter = {}): Promise<number> {
  return countWhere(db, salesFilter(filter));
}

export interface MethodTotals {
  count: number;
  total: number;
}

export interface SalesInsight {
  gross: { count: number; total: number };
  completed: { count: number; total: number; discount: number; units: number };
  returned: { count: number; fully: number; partly: number; total: number };
  byMethod: Record<string, MethodTotals>;
}

// Units of a list of lines. Most sales have a handful of lines, and reading those by position keeps
// to the one parse of the document that the other fields use; json_each parses it again per row,
// which on a year of sales costs more than the rest of the summary together.
function unitsOf(path: string): string {
  const q = (i: number) => `COALESCE(json_extract(data, '${path}[${i}].quantity'), 0)`;
  const few = [1, 2, 3, 4].map((n) => `WHEN ${n} THEN ${Array.from({ length: n }, (_, i) => q(i)).join(' + ')}`);
  return `(CASE COALESCE(json_array_length(data, '${path}'), 0) WHEN 0 THEN 0 ${few.join(' ')}
    ELSE (SELECT SUM(COALESCE(json_extract(it.value, '$.quantity'), 0)) FROM json_each(data, '${path}') it) END)`;
}

interface GroupRow {
  method: unknown;
  dayno?: number | null;
  n: number;
  totals: number;
  returned: number;
  fully: number;
  partly: number;
  kept: number;
  sold: number;
  back: number;
  kept_n: number;
  kept_total: number;
}

// One pass over the matching sales: each document's fields are read once, then summed per payment
// method (and per day when asked). The status, returned-amount and return conditions are those of
// the sale expressions in ./sql, applied to the values read.
async function groupTotals(db: SqlReader, where: Where, dayOffsetSeconds: number | null): Promise<GroupRow[]> {
  const byDay = dayOffsetSeconds !== null;
  const day = '((t + ?) - ((((t + ?) % 86400) + 86400) % 86400)) / 86400';
  return db.all<GroupRow>(
    `WITH s AS MATERIALIZED (
       SELECT json_extract(data, '$.payment.method') AS method, ${TOTAL} AS total, ${STATUS} AS status,
         json_extract(data, '$.returned_total') AS rt, COALESCE(json_extract(data, '$.total_discount'), 0) AS disc,
         ${unitsOf('$.items')} AS units, ${unitsOf('$.returned_items')} AS back${byDay ? `, ${SALE_TIME} AS t` : ''}
       FROM docs WHERE ${where.sql}),
     r AS (SELECT *, CASE WHEN status = 'refunded' THEN COALESCE(rt, total) ELSE 0 END AS returned FROM s),
     f AS (SELECT *, (status = 'refunded' AND returned >= total) AS full, (status = 'refunded' AND returned < total) AS part FROM r)
     SELECT method${byDay ? `, ${day} AS dayno` : ''}, COUNT(*) AS n, SUM(total) AS totals, SUM(returned) AS returned,
       SUM(full) AS fully, SUM(part) AS partly,
       SUM(CASE WHEN full THEN 0 ELSE disc END) AS kept,
       SUM(CASE WHEN full THEN 0 ELSE units END) AS sold,
       SUM(CASE WHEN part THEN back ELSE 0 END) AS back,
       SUM(CASE WHEN full THEN 0 ELSE 1 END) AS kept_n,
       SUM(CASE WHEN full THEN 0 ELSE total - returned END) AS kept_total
     FROM f GROUP BY method${byDay ? ', dayno' : ''}`,
    byDay ? [...where.params, dayOffsetSeconds, dayOffsetSeconds] : where.params,
  );
}

function insightOf(groups: readonly GroupRow[]): SalesInsight {
  const out: SalesInsight = {
    gross: { count: 0, total: 0 },
    completed: { count: 0, total: 0, discount: 0, units: 0 },
    returned: { count: 0, fully: 0, partly: 0, total: 0 },
    byMethod: {},
  };
  let sold = 0;
  let back = 0;
  for (const g of groups) {
    const n = num(g.n);
    const totals = num(g.totals);
    const returned = num(g.returned);
    const fully = num(g.fully);
    const partly = num(g.partly);
    out.gross.count += n;
    out.gross.total += totals;
    out.returned.fully += fully;
    out.returned.partly += partly;
    out.returned.count += fully + partly;
    out.returned.total += returned;
    out.completed.count += n - fully;
    out.completed.total += totals - returned;
    out.completed.discount += num(g.kept);
    sold += num(g.sold);
    back += num(g.back);
    if (n - fully > 0) {
      const key = g.method === null || g.method === undefined ? 'unknown' : String(g.method);
      const entry = (out.byMethod[key] ??= { count: 0, total: 0 });
      entry.count += n - fully;
      entry.total += totals - returned;
    }
  }
  if (out.completed.count > 0) out.completed.units = Math.max(0, sold - back);
  return out;
}

export async function salesInsight(db: SqlReader, filter: RichSalesFilter = {}): Promise<SalesInsight> {
  return insightOf(await groupTotals(db, salesFilter({ ...filter, status: null }), null));
}

export interface SummaryOptions {
  from?: TimeInput;
  to?: TimeInput;
  groupByDay?: boolean;
  // Minutes east of UTC of the computer's zone (UTC+1 is 60).
  tzOffsetMinutes?: number;
}

export interface DayTotals {
  day: string;
  count: number;
  total: number;
}

export interface SalesSummary {
  count: number;
  total: number;
  discount: number;
  unitsSold: number;
  byMethod: Record<string, MethodTotals>;
  refunded: { count: number; total: number };
  byDay?: DayTotals[];
}

// The zone offset the summary's days need, for the computer's own zone at a given moment.
export function localOffsetMinutes(at: Date = new Date()): number {
  return -at.getTimezoneOffset();
}

export async function salesSummary(db: SqlReader, options: SummaryOptions = {}): Promise<SalesSummary> {
  const where = salesWhere({ from: options.from, to: options.to });
  const tz =
    typeof options.tzOffsetMinutes === 'number' && Number.isFinite(options.tzOffsetMinutes)
      ? Math.trunc(options.tzOffsetMinutes)
      : 0;
  const groups = await groupTotals(db, where, options.groupByDay ? tz * 60 : null);
  const insight = insightOf(groups);
  const summary: SalesSummary = {
    count: insight.completed.count,
    total: insight.completed.total,
    discount: insight.completed.discount,
    unitsSold: insight.completed.units,
    byMethod: insight.byMethod,
    refunded: { count: insight.returned.count, total: insight.returned.total },
  };
  if (options.groupByDay) {
    // Days of the computer's zone: whole days since the epoch after shifting by the zone offset.
    const days = new Map<number, DayTotals>();
    for (const g of groups) {
      if (typeof g.dayno !== 'number' || num(g.kept_n) === 0) continue;
      const entry = days.get(g.dayno) ?? { day: new Date(g.dayno * 86_400_000).toISOString().slice(0, 10), count: 0, total: 0 };
      entry.count += num(g.kept_n);
      entry.total += num(g.kept_total);
      days.set(g.dayno, entry);
    }
    summary.byDay = [...days.keys()].sort((x, y) => x - y).map((k) => days.get(k)!);
  }
  return summary;
}

export async function unconfirmedPayments(db: SqlReader): Promise<{ count: number; total: number }> {
  const rows = await db.all<{ n: number; total: number }>(
    `SELECT COUNT(*) AS n, COALESCE(SUM(${TOTAL}), 0) AS total FROM docs WHERE collection = 'sales' AND ${UNCONFIRMED}`,
  );
  return { count: num(rows[0]?.n), total: num(rows[0]?.total) };
}

export async function salesPeople(db: SqlReader): Promise<string[]> {
  const rows = await db.all<{ name: unknown }>(
    `SELECT DISTINCT json_extract(data, '$.operator.name') AS name FROM docs
     WHERE collection = 'sales' AND COALESCE(json_extract(data, '$.operator.name'), '') <> ''
     ORDER BY lower(name), name`,
  );
  return rows.map((r) => r.name).filter((n): n is string => typeof n === 'string');
}

export async function salesCustomers(db: SqlReader, limit = 500): Promise<string[]> {
  const rows = await db.all<{ name: unknown }>(
    `SELECT MIN(json_extract(data, '$.customer_info.name')) AS name FROM docs
     WHERE collection = 'sales' AND trim(COALESCE(json_extract(data, '$.customer_info.name'), '')) <> ''
     GROUP BY lower(json_extract(data, '$.customer_info.name'))
     ORDER BY lower(name) LIMIT ?`,
    [pageSize(limit, 500)],
  );
  return rows.map((r) => r.name).filter((n): n is string => typeof n === 'string');
}

export interface CardSaleRef {
  id: string;
  receipt: string;
  at: string | null;
}

const STORED_CARD_REF =
  "upper(replace(replace(replace(replace(COALESCE(json_extract(data, '$.payment.reference'), ''), ' ', ''), char(9), ''), char(10), ''), char(13), ''))";

export async function salesWithCardReference(
  db: SqlReader,
  reference: string | null | undefined,
  excludeId?: string | null,
): Promise<CardSaleRef[]> {
  const ref = String(reference ?? '').replace(/\s+/g, '').toUpperCase();
  if (ref === '') return [];
  const rows = await db.all<{ id: string; data: string }>(
    `SELECT id, data FROM docs WHERE collection = 'sales' AND json_extract(data, '$.payment.method') = 'card'
       AND ${STORED_CARD_REF} = ? AND id <> ?
     ORDER BY json_extract(data, '$.created_at') DESC LIMIT 5`,
    [ref, excludeId ?? ''],
  );
  return rows.map((r) => {
    const d = parseData(r.data);
    const receipt = [d.local_ref, d.reference].find((v) => typeof v === 'string' && v !== '') as string | undefined;
    return { id: r.id, receipt: receipt ?? r.id, at: typeof d.created_at === 'string' ? d.created_at : null };
  });
}

export async function salesBounds(db: SqlReader): Promise<{ count: number; oldest: number | null; newest: number | null }> {
  const rows = await db.all<{ n: number; oldest: number | null; newest: number | null }>(
    `SELECT COUNT(*) AS n, MIN(${SALE_TIME}) AS oldest, MAX(${SALE_TIME}) AS newest FROM docs WHERE collection = 'sales'`,
  );
  const r = rows[0];
  const ms = (v: unknown) => (typeof v === 'number' ? v * 1000 : null);
  return { count: num(r?.n), oldest: ms(r?.oldest), newest: ms(r?.newest) };
}

export interface SalesCoverage {
  oldest: string | null;
  historyDays: number | null;
  synced: boolean;
}

export async function salesCoverage(db: SqlReader): Promise<SalesCoverage> {
  const first = await db.all<{ at: unknown }>(
    `SELECT json_extract(data, '$.created_at') AS at FROM docs
     WHERE collection = 'sales' AND ${SALE_TIME} IS NOT NULL ORDER BY ${SALE_TIME} ASC, id ASC LIMIT 1`,
  );
  const meta = await db.all<{ key: string; value: string }>(
    "SELECT key, value FROM meta WHERE key IN ('history_days', 'cursor')",
  );
  const at = timeMs(typeof first[0]?.at === 'string' ? first[0].at : null);
  const days = meta.find((m) => m.key === 'history_days');
  const daysNum = days ? Number(days.value) : NaN;
  return {
    oldest: at === null ? null : new Date(at).toISOString(),
    historyDays: Number.isFinite(daysNum) ? daysNum : null,
    synced: meta.some((m) => m.key === 'cursor'),
  };
}

export async function getSale(db: SqlReader, id: string): Promise<Record<string, unknown> | null> {
  const rows = await db.all<{ data: string }>("SELECT data FROM docs WHERE collection = 'sales' AND id = ?", [id]);
  return rows.length ? parseData(rows[0].data) : null;
}
