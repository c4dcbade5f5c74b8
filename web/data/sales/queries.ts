// Lists, counts and totals of sales, computed in SQL over the facts of the visible sales; a list
// reads the documents of the rows it shows.
import {
  FACTS as FACTS_TIME,
  factsFrom,
  saleDoc,
  salesFilter,
  salesWhere,
  seconds,
  timeBounded,
  TO_CONFIRM,
  timeMs,
  type PlainSalesFilter,
  type RichSalesFilter,
  type SqlParam,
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

// The unconfirmed transfers are few: a list of only them walks their own index.
function factsOf(where: Where, onlyToConfirm: boolean): string {
  return onlyToConfirm ? factsFrom(where, 'sale_facts AS f INDEXED BY sale_facts_to_confirm') : factsFrom(where);
}

async function listWhere(db: SqlReader, where: Where, limit?: number, offset?: number, onlyToConfirm = false): Promise<SaleDoc[]> {
  // Newest first along the time index, so a page stops after its rows rather than sorting every
  // matching sale, and only the rows shown read their documents.
  const rows = await db.all<{ id: string; data: string }>(
    `SELECT p.id, d.data FROM (SELECT f.id, f.at FROM ${factsOf(where, onlyToConfirm)}
       ORDER BY f.at DESC, f.id DESC LIMIT ? OFFSET ?) AS p
     CROSS JOIN ${saleDoc('p')} ORDER BY p.at DESC, p.id DESC`,
    [...where.params, pageSize(limit, 50), pageSize(offset, 0)],
  );
  return rows.map((r) => ({ id: r.id, data: parseData(r.data) }));
}

// A page of a list and how many sales the whole list holds, in one statement: the count is taken
// over the matching facts before the page is cut from them.
async function pageWhere(db: SqlReader, where: Where, limit?: number, offset?: number, onlyToConfirm = false): Promise<SalesPage> {
  const rows = await db.all<{ id: string; data: string; total: number }>(
    `SELECT p.id, d.data, p.total FROM (SELECT f.id, f.at, COUNT(*) OVER () AS total FROM ${factsOf(where, onlyToConfirm)}
       ORDER BY f.at DESC, f.id DESC LIMIT ? OFFSET ?) AS p
     CROSS JOIN ${saleDoc('p')} ORDER BY p.at DESC, p.id DESC`,
    [...where.params, pageSize(limit, 50), pageSize(offset, 0)],
  );
  if (rows.length > 0) return { sales: rows.map((r) => ({ id: r.id, data: parseData(r.data) })), total: num(rows[0].total) };
  // A page past the end still says how long the list is.
  return { sales: [], total: pageSize(offset, 0) > 0 ? await countWhere(db, where, onlyToConfirm) : 0 };
}

export interface SalesPage {
  sales: SaleDoc[];
  total: number;
}

async function countWhere(db: SqlReader, where: Where, onlyToConfirm = false): Promise<number> {
  const rows = await db.all<{ n: number }>(`SELECT COUNT(*) AS n FROM ${factsOf(where, onlyToConfirm)}`, where.params);
  return num(rows[0]?.n);
}

export function listSales(db: SqlReader, filter: PlainSalesFilter = {}, limit = 50, offset = 0): Promise<SaleDoc[]> {
  return listWhere(db, salesWhere(filter), limit, offset);
}

export function countSales(db: SqlReader, filter: PlainSalesFilter = {}): Promise<number> {
  return countWhere(db, salesWhere(filter));
}

function onlyToConfirm(filter: RichSalesFilter): boolean {
  return filter.status === 'unconfirmed' && !timeBounded(filter);
}

export function listSalesFiltered(
  db: SqlReader,
  filter: RichSalesFilter = {},
  limit = 50,
  offset = 0,
): Promise<SaleDoc[]> {
  return listWhere(db, salesFilter(filter), limit, offset, onlyToConfirm(filter));
}

export function countSalesFiltered(db: SqlReader, filter: RichSalesFilter = {}): Promise<number> {
  return countWhere(db, salesFilter(filter), onlyToConfirm(filter));
}

// `listSalesFiltered` and `countSalesFiltered` of the same filter, in one statement.
export function pageSalesFiltered(db: SqlReader, filter: RichSalesFilter = {}, limit = 50, offset = 0): Promise<SalesPage> {
  return pageWhere(db, salesFilter(filter), limit, offset, onlyToConfirm(filter));
}

export interface SalesGlance {
  // Every sale the store holds.
  total: number;
  // The bank transfers still to be checked.
  toConfirm: { count: number; total: number };
  // The newest sales.
  sales: SaleDoc[];
}

// One statement and how to read its rows, for a screen that sends several together in one read.
export interface ReadPart<T> {
  sql: string;
  params: SqlParam[];
  read(rows: readonly Record<string, unknown>[]): T;
}

// What the home screen shows of the sales, in one statement.
export function salesGlanceRead(limit = 5): ReadPart<SalesGlance> {
  return {
    sql: `SELECT (SELECT COUNT(*) FROM ${FACTS_TIME}) AS n,
       (SELECT COUNT(*) FROM sale_facts AS f INDEXED BY sale_facts_to_confirm WHERE ${TO_CONFIRM}) AS c,
       (SELECT COALESCE(SUM(f.total), 0) FROM sale_facts AS f INDEXED BY sale_facts_to_confirm WHERE ${TO_CONFIRM}) AS ct,
       (SELECT json_group_array(json_array(p.id, d.data) ORDER BY p.at DESC, p.id DESC) FROM (SELECT f.id, f.at
          FROM ${FACTS_TIME} ORDER BY f.at DESC, f.id DESC LIMIT ?) AS p CROSS JOIN ${saleDoc('p')}) AS recent`,
    params: [pageSize(limit, 5)],
    read: (rows) => {
      const row = rows[0] as { n: number; c: number; ct: number; recent: string } | undefined;
      const recent = (JSON.parse(row?.recent ?? '[]') as [string, string][]).map(([id, data]) => ({ id, data: parseData(data) }));
      return { total: num(row?.n), toConfirm: { count: num(row?.c), total: num(row?.ct) }, sales: recent };
    },
  };
}

export async function salesGlance(db: SqlReader, limit = 5): Promise<SalesGlance> {
  const part = salesGlanceRead(limit);
  return part.read(await db.all(part.sql, part.params));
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

interface GroupRow {
  method: unknown;
  dayno?: number | null;
  win?: number;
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

// What each group of sales adds up to; the returned-amount and return conditions were worked out
// from the documents when the facts were written.
const SUMS = `COUNT(*) AS n, SUM(f.total) AS totals, SUM(f.returned) AS returned,
  SUM(f.fully) AS fully, SUM(f.partly) AS partly,
  SUM(CASE WHEN f.fully THEN 0 ELSE f.discount END) AS kept,
  SUM(CASE WHEN f.fully THEN 0 ELSE f.units END) AS sold,
  SUM(CASE WHEN f.partly THEN f.back ELSE 0 END) AS back,
  SUM(CASE WHEN f.fully THEN 0 ELSE 1 END) AS kept_n,
  SUM(CASE WHEN f.fully THEN 0 ELSE f.total - f.returned END) AS kept_total`;

// One pass over the matching sales' facts, summed per payment method.
async function groupTotals(db: SqlReader, where: Where): Promise<GroupRow[]> {
  return db.all<GroupRow>(`SELECT f.method AS method, ${SUMS} FROM ${factsFrom(where)} GROUP BY f.method`, where.params);
}

// The sales kept on each day of a zone: whole days since the epoch after shifting by the zone
// offset. Apart from the payment methods, so the grouping sorts one small row per sale.
async function dayTotals(db: SqlReader, where: Where, offsetSeconds: number): Promise<DayTotals[]> {
  const rows = await db.all<{ dayno: number | null; n: number; total: number }>(
    `SELECT ((f.at + ?) - ((((f.at + ?) % 86400) + 86400) % 86400)) / 86400 AS dayno,
       SUM(CASE WHEN f.fully THEN 0 ELSE 1 END) AS n, SUM(CASE WHEN f.fully THEN 0 ELSE f.total - f.returned END) AS total
     FROM ${factsFrom(where)} GROUP BY dayno HAVING n > 0 ORDER BY dayno`,
    [offsetSeconds, offsetSeconds, ...where.params],
  );
  return rows
    .filter((r) => typeof r.dayno === 'number')
    .map((r) => ({ day: new Date(r.dayno! * 86_400_000).toISOString().slice(0, 10), count: num(r.n), total: num(r.total) }));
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
  return insightOf(await groupTotals(db, salesFilter({ ...filter, status: null })));
}

const FAR = 2 ** 53 - 1;

export interface TimeWindow {
  from: TimeInput;
  to: TimeInput;
}

// The insight of each window (a day, the same hours a week ago) in one statement: each window is
// one range of the time index. The filter's own time bounds and status are ignored.
export async function salesInsights(
  db: SqlReader,
  windows: readonly TimeWindow[],
  filter: RichSalesFilter = {},
): Promise<SalesInsight[]> {
  if (windows.length === 0) return [];
  const part = salesInsightsRead(windows, filter);
  return part.read(await db.all(part.sql, part.params));
}

export function salesInsightsRead(windows: readonly TimeWindow[], filter: RichSalesFilter = {}): ReadPart<SalesInsight[]> {
  const where = salesFilter({ ...filter, from: null, to: null, status: null });
  // A window open at one end reaches to the end of time that way.
  const bounds = windows.flatMap((w, i) => [i, seconds(w.from) ?? -FAR, seconds(w.to) ?? FAR]);
  return {
    sql: `WITH w(i, lo, hi) AS (VALUES ${windows.map(() => '(?, ?, ?)').join(', ')})
     SELECT w.i AS win, f.method AS method, ${SUMS}
     FROM w CROSS JOIN ${factsFrom(where)}
       AND f.at >= w.lo AND f.at < w.hi
     GROUP BY w.i, f.method`,
    params: [...bounds, ...where.params],
    read: (rows) => windows.map((_, i) => insightOf((rows as unknown as GroupRow[]).filter((r) => r.win === i))),
  };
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
  const insight = insightOf(await groupTotals(db, where));
  const summary: SalesSummary = {
    count: insight.completed.count,
    total: insight.completed.total,
    discount: insight.completed.discount,
    unitsSold: insight.completed.units,
    byMethod: insight.byMethod,
    refunded: { count: insight.returned.count, total: insight.returned.total },
  };
  if (options.groupByDay) summary.byDay = await dayTotals(db, where, tz * 60);
  return summary;
}

// What the sales kept, all of them: the net revenue of the whole store.
export async function salesRevenue(db: SqlReader): Promise<number> {
  const rows = await db.all<{ total: number }>(`SELECT COALESCE(SUM(f.total), 0) - COALESCE(SUM(f.returned), 0) AS total FROM ${factsFrom(salesWhere({}))}`);
  return num(rows[0]?.total);
}

const UNCONFIRMED: ReadPart<{ count: number; total: number }> = {
  sql: `SELECT COUNT(*) AS n, COALESCE(SUM(f.total), 0) AS total FROM sale_facts AS f INDEXED BY sale_facts_to_confirm WHERE ${TO_CONFIRM}`,
  params: [],
  read: (rows) => ({ count: num(rows[0]?.n), total: num(rows[0]?.total) }),
};

const PEOPLE: ReadPart<string[]> = {
  sql: `SELECT DISTINCT operator AS name FROM sale_facts INDEXED BY sale_facts_operator
     WHERE COALESCE(operator, '') <> '' ORDER BY lower(operator), operator`,
  params: [],
  read: (rows) => rows.map((r) => r.name).filter((n): n is string => typeof n === 'string'),
};

function customersRead(limit = 500): ReadPart<string[]> {
  return {
    sql: `SELECT MIN(customer) AS name FROM sale_facts INDEXED BY sale_facts_customer
     WHERE trim(COALESCE(customer, '')) <> ''
     GROUP BY lower(customer) ORDER BY lower(customer) LIMIT ?`,
    params: [pageSize(limit, 500)],
    read: (rows) => rows.map((r) => r.name).filter((n): n is string => typeof n === 'string'),
  };
}

async function readOne<T>(db: SqlReader, part: ReadPart<T>): Promise<T> {
  return part.read(await db.all(part.sql, part.params));
}

export function unconfirmedPayments(db: SqlReader): Promise<{ count: number; total: number }> {
  return readOne(db, UNCONFIRMED);
}

export function salesPeople(db: SqlReader): Promise<string[]> {
  return readOne(db, PEOPLE);
}

export function salesCustomers(db: SqlReader, limit = 500): Promise<string[]> {
  return readOne(db, customersRead(limit));
}

export interface CardSaleRef {
  id: string;
  receipt: string;
  at: string | null;
}

export async function salesWithCardReference(
  db: SqlReader,
  reference: string | null | undefined,
  excludeId?: string | null,
): Promise<CardSaleRef[]> {
  const ref = String(reference ?? '').replace(/\s+/g, '').toUpperCase();
  if (ref === '') return [];
  // A card sale's reference is kept in its facts without spaces and in capitals.
  const rows = await db.all<{ id: string; data: string }>(
    `SELECT f.id AS id, d.data AS data FROM sale_facts AS f INDEXED BY sale_facts_card CROSS JOIN ${saleDoc()}
     WHERE f.card_ref <> '' AND f.card_ref = ? AND f.id <> ?
     ORDER BY json_extract(d.data, '$.created_at') DESC LIMIT 5`,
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
    'SELECT COUNT(*) AS n, MIN(f.at) AS oldest, MAX(f.at) AS newest FROM sale_facts AS f INDEXED BY sale_facts_time',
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

const OLDEST: ReadPart<string | null> = {
  sql: `SELECT json_extract(d.data, '$.created_at') AS at FROM sale_facts AS f INDEXED BY sale_facts_time CROSS JOIN ${saleDoc()}
     WHERE f.at IS NOT NULL ORDER BY f.at ASC, f.id ASC LIMIT 1`,
  params: [],
  read: (rows) => (typeof rows[0]?.at === 'string' ? rows[0].at : null),
};

const COVERAGE_META: ReadPart<{ key: string; value: string }[]> = {
  sql: "SELECT key, value FROM meta WHERE key IN ('history_days', 'cursor')",
  params: [],
  read: (rows) => rows as unknown as { key: string; value: string }[],
};

function coverageOf(oldest: string | null, meta: readonly { key: string; value: string }[]): SalesCoverage {
  const at = timeMs(oldest);
  const days = meta.find((m) => m.key === 'history_days');
  const daysNum = days ? Number(days.value) : NaN;
  return {
    oldest: at === null ? null : new Date(at).toISOString(),
    historyDays: Number.isFinite(daysNum) ? daysNum : null,
    synced: meta.some((m) => m.key === 'cursor'),
  };
}

export async function salesCoverage(db: SqlReader): Promise<SalesCoverage> {
  return coverageOf(await readOne(db, OLDEST), await readOne(db, COVERAGE_META));
}

export interface SalesFacets {
  staff: string[];
  customers: string[];
  unconfirmed: { count: number; total: number };
  coverage: SalesCoverage;
}

// The sales list's filter menus, the transfers to confirm and how far back the kept sales reach, in
// one read of the store.
export async function salesFacets(db: { read(statements: readonly { sql: string; params?: readonly unknown[] }[]): Promise<Record<string, unknown>[][]> }): Promise<SalesFacets> {
  const customers = customersRead();
  const parts = [PEOPLE, customers, UNCONFIRMED, OLDEST, COVERAGE_META] as const;
  const rows = await db.read(parts.map((p) => ({ sql: p.sql, params: p.params })));
  return {
    staff: PEOPLE.read(rows[0]),
    customers: customers.read(rows[1]),
    unconfirmed: UNCONFIRMED.read(rows[2]),
    coverage: coverageOf(OLDEST.read(rows[3]), COVERAGE_META.read(rows[4])),
  };
}

export async function getSale(db: SqlReader, id: string): Promise<Record<string, unknown> | null> {
  const rows = await db.all<{ data: string }>("SELECT data FROM docs WHERE collection = 'sales' AND id = ?", [id]);
  return rows.length ? parseData(rows[0].data) : null;
}
