// A period's sales as a report reads them: the folded sales (see the store's schema) added up by the
// statements below along their time indexes, and the rest read whole, in one statement, for the
// page to work out. The sums are split by the local day and hour of a zone, by way of paying, by
// seller and by the lines' product, so every figure of a report can be put together from them
// without reading one folded sale.
import { readSale, SHIFT_OF, type ReportSale } from './report';
import { num } from '../lib/values';
import type { SqlParam } from './sql';

// Where a zone's offset holds: from the end of the segment before (or the start of time) until
// `until` (a sale time in whole seconds, not included; none for the last), `offset` seconds east
// of UTC.
export interface OffsetSegment {
  until: number | null;
  offset: number;
}

export interface FoldedBucket {
  count: number;
  total: number;
}

export interface FoldedStaff extends FoldedBucket {
  // The seller's name as the sale holds it (none when it holds no text).
  name: string | null;
  units: number;
  discounts: number;
}

export interface FoldedLine {
  itemId: string;
  sku: string | null;
  name: string;
  // The variant as the line holds it, in JSON, or none.
  variant: string | null;
  cost: number | null;
  quantity: number;
  subtotal: number;
  lines: number;
  // The sales among them: a sale holding the product on two lines is one.
  sales: number;
  // Where the group's first line comes in the period: its sale's time, its sale's id (empty when
  // no other sale was made in that second), its place in the sale; the page orders these as it
  // orders a period's sales and their lines.
  first: [number, string, number];
}

// A sale's customer as the sale names it: its id, name, phone and e-mail (each none when the sale
// holds no text there). The page works out which customer that is; the store keeps them apart.
export interface FoldedCustomerFields {
  cid: string | null;
  cname: string | null;
  cphone: string | null;
  cemail: string | null;
}

// Where a sale comes in a period: its time in whole seconds and its id.
export type SalePlace = [number, string];
// Where a return comes: its time to the millisecond, its sale's time in seconds and id, its place
// among the sale's returns; for one of its lines, also the line's place in the return.
export type ReturnPlace = [number, number, string, number] | [number, number, string, number, number];

export interface FoldedCustomer extends FoldedCustomerFields {
  // Sales that stood, and the money of every sale.
  count: number;
  total: number;
  lastAtMs: number | null;
  // The first and last sale of these fields; none in a period compared with, which reads only its money.
  first: SalePlace | null;
  last: SalePlace | null;
}

export interface FoldedReturnLine {
  itemId: string;
  sku: string | null;
  name: string;
  // The variant as the line holds it, in JSON, or none; in words once folded.
  variant: string | null;
  cost: number | null;
  quantity: number;
  value: number;
  first: ReturnPlace;
}

export interface FoldedReturnRows {
  days: { day: number; total: number }[];
  // By the sale's way of paying and who took the return back.
  people: { method: string | null; by: string | null; count: number; total: number; units: number; undated: number }[];
  customers: (FoldedCustomerFields & { total: number; first: ReturnPlace })[];
  lines: FoldedReturnLine[];
}

export interface FoldedRows {
  // The day counted in whole days since 1970-01-01 in the zone's local time.
  days: (FoldedBucket & { day: number; made: number })[];
  hours: (FoldedBucket & { hour: number })[];
  methods: (FoldedBucket & { method: string | null })[];
  staff: FoldedStaff[];
  lines: FoldedLine[];
  // Each customer's sales, those with no customer left out: they are the rest.
  customers: FoldedCustomer[];
  // Transfers that stood and wait to be confirmed.
  unconfirmed: FoldedBucket;
  returns: FoldedReturnRows;
}

export interface PeriodStatement {
  sql: string;
  params: SqlParam[];
}

// A time in whole seconds (the sale's, or a return's cut to its second) moved into local time.
function localTime(segments: readonly OffsetSegment[], params: SqlParam[], at = 'at'): string {
  if (segments.length <= 1) {
    params.push(segments[0]?.offset ?? 0);
    return `(${at} + ?)`;
  }
  const cases: string[] = segments.map((s) => {
    if (s.until === null) {
      params.push(s.offset);
      return 'ELSE ?';
    }
    params.push(s.until, s.offset);
    return `WHEN ${at} < ? THEN ?`;
  });
  if (segments[segments.length - 1].until !== null) cases.push('ELSE 0');
  return `(${at} + CASE ${cases.join(' ')} END)`;
}

// Whether a folded sale counts as a sale on its day: it stood (was not handed back in full), or
// what came back for it on its own shift (none for a sale outside any shift) and its own local day
// falls short of its total. A sale handed back later, on another shift or day, still stands where
// it was made, so a closed day's figures never change. Only the few sales handed back in full look
// at their returns, so the walk along the index reads no other row. The sale's shift is the one its
// facts name (as the page reads it); a return's shift is text, anything else names none.
function stoodExpr(segments: readonly OffsetSegment[], params: SqlParam[]): string {
  const back = localTime(segments, params, '(e.at_ms / 1000)');
  const made = localTime(segments, params, 'sale_reads.at');
  const own = "(SELECT CASE WHEN typeof(sf.shift_id) = 'text' AND sf.shift_id <> '' THEN sf.shift_id END FROM sale_facts AS sf WHERE sf.id = sale_reads.id)";
  const path = "'$[21][' || e.ev || '].shift_id'";
  const shift = `CASE WHEN json_type(sale_reads.fields, ${path}) = 'text' AND json_extract(sale_reads.fields, ${path}) <> '' THEN json_extract(sale_reads.fields, ${path}) END`;
  return `(CASE WHEN stood THEN 1 WHEN (SELECT COALESCE(SUM(e.total), 0) FROM sale_refunds AS e WHERE e.sale_id = sale_reads.id
      AND ${back} / 86400 = ${made} / 86400 AND (CASE WHEN e.dated THEN ${shift} ELSE ${own} END) IS ${own}) >= sale_reads.total THEN 0 ELSE 1 END)`;
}

// Whole seconds a sale's time must reach: a sale counts in a period from its start to before its
// end, to the millisecond, and its time is whole seconds, so both bounds round up.
export function saleBounds(period: { from: number; to: number }): [number, number] {
  return [Math.ceil(period.from / 1000), Math.ceil(period.to / 1000)];
}

const FOLDED = 'sale_reads INDEXED BY sale_reads_folded WHERE folded = 1 AND at >= ? AND at < ?';
const LINES = 'sale_lines INDEXED BY sale_lines_time WHERE at >= ? AND at < ?';
// The returns of folded sales made in a period, whenever the sales were made, to the millisecond.
const REFUNDS = 'sale_refunds INDEXED BY sale_refunds_time WHERE at_ms >= ? AND at_ms < ?';
const REFUND_LINES = 'sale_refund_lines INDEXED BY sale_refund_lines_time WHERE at_ms >= ? AND at_ms < ?';
const CUSTOMER = 'cid, cname, cphone, cemail';
// Places packed to sort as text in the order the page sorts them.
const SALE_PLACE = '(1000000000000000 + at) || char(1) || id';
const RETURN_PLACE = '(1000000000000000 + at_ms) || char(1) || (1000000000000000 + sale_at) || char(1) || sale_id || char(1) || (1000000000 + ev)';
const returnBounds = (period: { from: number; to: number }) => [period.from, period.to];

// The statement `make` writes, its parameters pushed in the order its text takes them, then those
// of `after`, which follow its text.
function built(make: (params: SqlParam[]) => string, after: readonly SqlParam[]): PeriodStatement {
  const params: SqlParam[] = [];
  const sql = make(params);
  return { sql, params: [...params, ...after] };
}

// The statements of the folded sums of a period, in the order `foldedRows` reads their answers.
// `segments` must hold for the days of the period's sales and of their returns on those days.
export function foldedStatements(period: { from: number; to: number }, segments: readonly OffsetSegment[]): PeriodStatement[] {
  const bounds = saleBounds(period);
  const local = (at: (local: string) => string, column = 'at', within: SqlParam[] = bounds): PeriodStatement => {
    const params: SqlParam[] = [];
    const sql = at(localTime(segments, params, column));
    return { sql, params: [...params, ...within] };
  };
  const stood = (p: SqlParam[]) => stoodExpr(segments, p);
  const returned = returnBounds(period);
  return [
    // A day counts the sales that stood and the money of every sale made in it.
    built((p) => `SELECT group_rows('k++', ${localTime(segments, p)} / 86400, ${stood(p)}, total) AS rows FROM ${FOLDED}`, bounds),
    built((p) => `SELECT group_rows('k++', (${localTime(segments, p)} % 86400) / 3600, ${stood(p)}, ${stood(p)} * total) AS rows FROM ${FOLDED}`, bounds),
    // The ways of paying and the sellers from one walk: a shop has few of either.
    built(
      (p) => `SELECT group_rows('kk++++++', method, operator, ${stood(p)}, total, units, ${stood(p)} * discount, waiting, waiting * total) AS rows FROM ${FOLDED}`,
      bounds,
    ),
    linesStatement(period),
    // Each customer's sales, the first and last of them placing the customer among the sales read
    // whole; the sales with no customer at all are the rest of the period's.
    built(
      (p) => `SELECT group_rows('kkkk++><>', ${CUSTOMER}, ${stood(p)}, total, at, ${SALE_PLACE}, ${SALE_PLACE}) AS rows
        FROM ${FOLDED} AND COALESCE(${CUSTOMER}) IS NOT NULL`,
      bounds,
    ),
    local((t) => `SELECT ${t} / 86400 AS day, SUM(total) AS total FROM ${REFUNDS} GROUP BY 1`, '(at_ms / 1000)', returned),
    {
      sql: `SELECT method, by_name, COUNT(*) AS n, SUM(total) AS total, SUM(units) AS units, SUM(1 - dated) AS undated FROM ${REFUNDS} GROUP BY method, by_name`,
      params: [...returned],
    },
    { sql: `SELECT ${CUSTOMER}, SUM(total) AS total, MIN(${RETURN_PLACE}) AS first FROM ${REFUNDS} GROUP BY ${CUSTOMER}`, params: [...returned] },
    // Packed a column after another, like the lines sold; the place of each group's first line
    // taken back comes from the line that holds the smallest place.
    {
      sql: `SELECT json_array(${RETURN_LINE_COLUMNS.map((c) => `json_group_array(${c})`).join(', ')}) AS columns FROM (
          SELECT item_id, sku, name, variant, cost, SUM(quantity) AS q, SUM(value) AS v, MIN(${RETURN_PLACE} || char(1) || (1000000000 + n)) AS first,
            at_ms, sale_at, sale_id, ev, n
          FROM ${REFUND_LINES} GROUP BY item_id, sku, name, variant, cost)`,
      params: [...returned],
    },
  ];
}

const RETURN_LINE_COLUMNS = ['item_id', 'sku', 'name', 'variant', 'cost', 'q', 'v', 'at_ms', 'sale_at', 'sale_id', 'ev', 'n'];

// The seconds of a period in which more than one sale was made, folded or read whole: only there
// does a group's first line need its sale's id. The page orders places by time, sale and line, and
// within a second of one sale the line decides. A year's answer holds a group for every product
// sold, and their sales' ids were about a quarter of its length.
const SHARED_SECONDS = `(SELECT json_group_array(at) FROM (
    SELECT at FROM sale_reads INDEXED BY sale_reads_folded WHERE folded = 1 AND at >= ? AND at < ? GROUP BY at HAVING COUNT(*) > 1
    UNION SELECT at FROM sale_reads INDEXED BY sale_reads_whole WHERE folded = 0 AND at >= ? AND at < ?))`;

// The period's lines added up by product, packed into one value a column after another: a year
// holds a group for every product sold, and ten thousand short lists cost the page more to read
// than eleven long ones. The store's own `line_groups` adds them up in one walk of the lines along
// their time (grouping in SQL sorted the whole year's lines first); a group's first line is the one
// that holds the smallest place. `products`: only the products whose ids sort before a given one
// (`below`), or the others and the lines of no product (`from`), so that a long period's groups can
// be worked out in two statements at once, none of them in both; `foldedRows` takes the two answers
// together.
export function linesStatement(period: { from: number; to: number }, products?: { below: string } | { from: string }): PeriodStatement {
  const which = !products ? '' : 'below' in products ? ' AND item_id < ?' : ' AND (item_id >= ? OR item_id IS NULL)';
  const bounds = saleBounds(period);
  return {
    sql: `SELECT line_groups(item_id, cost, sku, name, variant, quantity, subtotal, again, place, at, sale_id, idx, ${SHARED_SECONDS}) AS columns
      FROM ${LINES}${which}`,
    params: [...bounds, ...bounds, ...bounds, ...(!products ? [] : 'below' in products ? [products.below] : [products.from])],
  };
}

type Row = Record<string, unknown>;
const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);

// The rows the store's own `group_rows` packs into one value: each group's keys and sums in the
// order the statement gives them, then its count, named here as a statement's columns would be.
function groupRows(answer: readonly Row[], names: readonly string[]): Row[] {
  const packed = answer[0]?.rows;
  if (typeof packed !== 'string') return [];
  return (JSON.parse(packed) as unknown[][]).map((values) => Object.fromEntries(names.map((name, i) => [name, values[i]])));
}

// Texts in the order SQLite groups them: none first, then by code point (the order of their UTF-8
// bytes).
function sqlOrder(a: string | null, b: string | null): number {
  if (a === b) return 0;
  if (a === null) return -1;
  if (b === null) return 1;
  const x = Array.from(a, (c) => c.codePointAt(0) as number);
  const y = Array.from(b, (c) => c.codePointAt(0) as number);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

// Packed places, their numbers as numbers again.
function salePlace(v: unknown): SalePlace | null {
  if (typeof v !== 'string') return null;
  const [at, id] = v.split('\u0001');
  return [Number(at) - 1e15, id];
}

function returnPlace(v: unknown): ReturnPlace {
  const [at, saleAt, id, ev, n] = String(v).split('\u0001');
  const head: [number, number, string, number] = [Number(at) - 1e15, Number(saleAt) - 1e15, id, Number(ev) - 1e9];
  return n === undefined ? head : [...head, Number(n) - 1e9];
}

const customerFields = (r: Row): FoldedCustomerFields => ({ cid: text(r.cid), cname: text(r.cname), cphone: text(r.cphone), cemail: text(r.cemail) });

// A line group as the store packs it: each answer row holds its groups a column after another, the
// product's own columns first, in the order the statement lists them. Each group is made as one
// object literal of the same shape: a year holds ten thousand of them and every figure walks them
// all, and groups put together by spreading a product's fields into them were several times slower
// to read.
function packedLines<T>(answer: readonly Row[], make: (c: unknown[][], i: number) => T): T[] {
  const out: T[] = [];
  for (const r of answer) {
    if (typeof r?.columns !== 'string') continue;
    const c = JSON.parse(r.columns) as unknown[][];
    for (let i = 0; i < c[0].length; i++) out.push(make(c, i));
  }
  return out;
}

const costOf = (v: unknown): number | null => (typeof v === 'number' ? v : null);

const returnLines = (answer: readonly Row[]): FoldedReturnLine[] =>
  packedLines(answer, (c, i) => ({
    itemId: String(c[0][i]),
    sku: text(c[1][i]),
    name: text(c[2][i]) ?? '',
    variant: text(c[3][i]),
    cost: costOf(c[4][i]),
    quantity: num(c[5][i]),
    value: num(c[6][i]),
    first: [num(c[7][i]), num(c[8][i]), String(c[9][i]), num(c[10][i]), num(c[11][i])],
  }));

function returnRows(answers: readonly (readonly Row[])[]): FoldedReturnRows {
  const [days = [], people = [], customers = [], lines = []] = answers;
  return {
    days: days.map((r) => ({ day: num(r.day), total: num(r.total) })),
    people: people.map((r) => ({ method: text(r.method), by: text(r.by_name), count: num(r.n), total: num(r.total), units: num(r.units), undated: num(r.undated) })),
    customers: customers.map((r) => ({ ...customerFields(r), total: num(r.total), first: returnPlace(r.first) })),
    lines: returnLines(lines),
  };
}

export function foldedRows(answers: readonly (readonly Row[])[]): FoldedRows {
  const [dayRows = [], hourRows = [], sellerRows = [], lines = [], customerRows = [], ...returns] = answers;
  const days = groupRows(dayRows, ['day', 'n', 'total', 'made']);
  const hours = groupRows(hourRows, ['hour', 'n', 'total']);
  const sellers = groupRows(sellerRows, ['method', 'operator', 'n', 'total', 'units', 'discount', 'waiting', 'waiting_total']);
  const customers = groupRows(customerRows, ['cid', 'cname', 'cphone', 'cemail', 'n', 'total', 'last_at', 'first', 'last']);
  const unconfirmed = { count: 0, total: 0 };
  const bucket = (r: Row): FoldedBucket => ({ count: num(r.n), total: num(r.total) });
  // In the order the ways of paying come, which is theirs; the sellers put in theirs.
  const methods = new Map<string | null, FoldedBucket & { method: string | null }>();
  const staff = new Map<string | null, FoldedStaff>();
  for (const r of sellers) {
    const method = text(r.method);
    const name = text(r.operator);
    const m = methods.get(method) ?? { method, count: 0, total: 0 };
    methods.set(method, m);
    const s = staff.get(name) ?? { name, count: 0, total: 0, units: 0, discounts: 0 };
    staff.set(name, s);
    m.count += num(r.n);
    m.total += num(r.total);
    s.count += num(r.n);
    s.total += num(r.total);
    s.units += num(r.units);
    s.discounts += num(r.discount);
    unconfirmed.count += num(r.waiting);
    unconfirmed.total += num(r.waiting_total);
  }
  const folded = packedLines(lines, (c, i): FoldedLine => ({
    itemId: String(c[0][i]),
    sku: text(c[1][i]),
    name: text(c[2][i]) ?? '',
    variant: text(c[3][i]),
    cost: costOf(c[4][i]),
    quantity: num(c[5][i]),
    subtotal: num(c[6][i]),
    lines: num(c[7][i]),
    sales: num(c[8][i]),
    first: [num(c[9][i]), c[10][i] === null ? '' : String(c[10][i]), num(c[11][i])],
  }));
  return {
    days: days.map((r) => ({ day: num(r.day), made: num(r.made), ...bucket(r) })),
    hours: hours.map((r) => ({ hour: num(r.hour), ...bucket(r) })),
    methods: [...methods.values()],
    staff: [...staff.values()].sort((a, b) => sqlOrder(a.name, b.name)),
    lines: folded,
    customers: customers.map((r) => ({
      ...customerFields(r),
      count: num(r.n),
      total: num(r.total),
      lastAtMs: typeof r.last_at === 'number' ? r.last_at * 1000 : null,
      first: salePlace(r.first),
      last: salePlace(r.last),
    })),
    unconfirmed,
    returns: returnRows(returns),
  };
}

// What a period compared with reads of its folded sales: their count and money, and their lines'
// money and units, those with the cost kept on the line added up whole and the others by product
// (their cost is the product's), as groups of lines that name only their product.
export interface FoldedCompared {
  count: number;
  total: number;
  kept: { lines: number; units: number; revenue: number; cost: number };
  items: FoldedLine[];
  // The money of the sales of each customer's fields; the sales with no customer at all are the rest.
  customers: (FoldedCustomerFields & { count: number; total: number })[];
  returns: {
    count: number;
    total: number;
    units: number;
    customers: (FoldedCustomerFields & { total: number })[];
    // The lines taken back with the cost kept on the line, added up whole, and the others by product.
    kept: { units: number; value: number; cost: number };
    items: { itemId: string; quantity: number; value: number }[];
  };
}

// Before every line of a period: the place of a compared period's groups, which nothing orders.
const NOWHERE: FoldedLine['first'] = [0, '', 0];

export function comparedStatements(period: { from: number; to: number }, segments: readonly OffsetSegment[]): PeriodStatement[] {
  const bounds = saleBounds(period);
  const returned = returnBounds(period);
  const stood = (p: SqlParam[]) => stoodExpr(segments, p);
  return [
    built((p) => `SELECT SUM(${stood(p)}) AS n, SUM(total) AS total FROM ${FOLDED}`, bounds),
    {
      // The lines with their cost kept are added up whole, without sorting; only those without are
      // grouped by product. Both from one walk of the period's lines.
      sql: `SELECT group_rows('k++', item_id, quantity, subtotal) FILTER (WHERE cost IS NULL) AS rows,
          COUNT(cost) AS kn, SUM(quantity) FILTER (WHERE cost IS NOT NULL) AS kq,
          SUM(subtotal) FILTER (WHERE cost IS NOT NULL) AS ksub, SUM(cost * quantity) AS kcost FROM ${LINES}`,
      params: [...bounds],
    },
    built((p) => `SELECT group_rows('kkkk++', ${CUSTOMER}, ${stood(p)}, total) AS rows FROM ${FOLDED} AND COALESCE(${CUSTOMER}) IS NOT NULL`, bounds),
    { sql: `SELECT ${CUSTOMER}, COUNT(*) AS n, SUM(total) AS total, SUM(units) AS units FROM ${REFUNDS} GROUP BY ${CUSTOMER}`, params: [...returned] },
    {
      sql: `SELECT item_id, cost IS NOT NULL AS kept, SUM(quantity) AS q, SUM(value) AS v, SUM(cost * quantity) AS c
        FROM ${REFUND_LINES} GROUP BY item_id, cost IS NOT NULL`,
      params: [...returned],
    },
  ];
}

function comparedItems(answer: Row): FoldedLine[] {
  return groupRows([answer], ['item_id', 'q', 'sub', 'n']).map((r) => ({
    itemId: String(r.item_id),
    sku: null,
    name: '',
    variant: null,
    cost: null,
    quantity: num(r.q),
    subtotal: num(r.sub),
    lines: num(r.n),
    sales: 0,
    first: NOWHERE,
  }));
}

export function comparedRows(answers: readonly (readonly Row[])[]): FoldedCompared {
  const [[totals = {}] = [], [lines = {}] = [], customerRows = [], refunds = [], refundLines = []] = answers;
  const customers = groupRows(customerRows, ['cid', 'cname', 'cphone', 'cemail', 'n', 'total']);
  const returns: FoldedCompared['returns'] = { count: 0, total: 0, units: 0, customers: [], kept: { units: 0, value: 0, cost: 0 }, items: [] };
  for (const r of refunds) {
    returns.count += num(r.n);
    returns.total += num(r.total);
    returns.units += num(r.units);
    returns.customers.push({ ...customerFields(r), total: num(r.total) });
  }
  for (const r of refundLines) {
    if (num(r.kept) === 1) {
      returns.kept.units += num(r.q);
      returns.kept.value += num(r.v);
      returns.kept.cost += num(r.c);
    } else returns.items.push({ itemId: String(r.item_id), quantity: num(r.q), value: num(r.v) });
  }
  return {
    count: num(totals.n),
    total: num(totals.total),
    kept: { lines: num(lines.kn), units: num(lines.kq), revenue: num(lines.ksub), cost: num(lines.kcost) },
    items: comparedItems(lines),
    customers: customers.map((r) => ({ ...customerFields(r), count: num(r.n), total: num(r.total) })),
    returns,
  };
}

// The sales of a period the sums leave out, read whole in time order: those made in it that are
// not folded, and those handed back in it whenever they were made.
export function wholeSalesStatement(period: { from: number; to: number }): PeriodStatement {
  // A return's own time is kept to the millisecond while its row holds whole seconds: these bounds
  // take in every return that can fall in the period, and the page keeps those that do.
  const returns = [Math.floor(period.from / 1000), Math.ceil(period.to / 1000)];
  return {
    sql: `SELECT p.id, p.at AS t, r.fields, ${SHIFT_OF('p.id')} AS shift FROM (
        SELECT id, at FROM sale_reads INDEXED BY sale_reads_whole WHERE folded = 0 AND at >= ? AND at < ?
        UNION SELECT w.id, w.at FROM sale_returns AS sr INDEXED BY sale_returns_time CROSS JOIN sale_reads AS w ON w.id = sr.sale_id
          WHERE sr.at >= ? AND sr.at < ? AND w.folded = 0
      ) AS p CROSS JOIN sale_reads AS r ON r.id = p.id ORDER BY p.at, p.id`,
    params: [...saleBounds(period), ...returns],
  };
}

export function wholeSales(rows: readonly Row[]): ReportSale[] {
  return rows.map((r) => readSale(String(r.id), r.t, r.fields, r.shift));
}
