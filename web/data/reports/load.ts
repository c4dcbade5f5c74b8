// Everything one period's reports need, read in one call to the store whatever the period's length:
// most sales come already added up (see `foldedStatements`) and only the rest are read whole. The
// end of day reads its one day's sales whole, a page at a time.
import type { LocalEngine } from '../engine';
import type { Row, Statement } from '../native/driver';
import {
  comparedRows,
  comparedStatements,
  foldedRows,
  foldedStatements,
  linesStatement,
  reportSalesPage,
  saleBounds,
  wholeSales,
  wholeSalesStatement,
  type OffsetSegment,
  type ReportSale,
} from '../sales';
import { CATEGORIES, categoriesOf, movementTotalsOf, newCustomersOf, newCustomersReads, stockMovementTotalsRead, type MovementTotal } from '../stock';
import {
  catalogSnapshot,
  comparisonFigures,
  emptyCatalog,
  foldCompared,
  foldSales,
  paymentsReport,
  reportView,
  type CatalogSnapshot,
  type ComparisonFigures,
  type ReportView,
  type UnconfirmedSale,
} from './figures';
import type { Period } from './periods';
import { localZone, NOT_RECORDED, paymentMethodLabel, zoneOffset, type Zone } from './vocabulary';

export class ReportCancelled extends Error {
  constructor() {
    super('Report cancelled');
    this.name = 'ReportCancelled';
  }
}

export interface ReportData {
  range: Period;
  sales: ReportSale[];
  view: ReportView;
  catalog: CatalogSnapshot;
  movements: MovementTotal[];
  newCustomers: { total: number; customers: { id: string; name: string; at: string }[] };
  history: { days: number | null; since: string | null };
  loadedAt: number;
}

export interface LoadOptions {
  pageSize?: number;
  signal?: AbortSignal;
  onProgress?: (loaded: number) => void;
  now?: () => number;
  // What else the period needs besides its sales and returns: everything (a report) or nothing
  // (the end of day).
  read?: 'report' | 'sales';
  // Products already read for another period of the same screen: they are the same products.
  catalog?: CatalogSnapshot;
  // The zone whose days and hours the sums are split by; the figures must be asked in the same.
  zone?: Zone;
}

// The fields of a product the figures read. A product may carry pictures and long descriptions that
// no figure needs, so each is read as just these, as one JSON array in one statement (`->` keeps each
// value as the document holds it).
const CATALOG_FIELDS = ['name', 'SKU', 'category_id', 'price', 'cost_price', 'quantity_in_stock', 'reorder_point', 'variant_combinations'];
const CATALOG_ROW = `json_array(${CATALOG_FIELDS.map((f) => `data -> '$.${f}'`).join(', ')})`;

const CATALOG: Statement = { sql: `SELECT id, ${CATALOG_ROW} AS data FROM docs WHERE collection = 'inventory_items' ORDER BY id` };

function catalogOf(products: readonly Row[], categories: readonly Row[]): CatalogSnapshot {
  return catalogSnapshot(
    products.map((r) => {
      const values = JSON.parse(String(r.data)) as unknown[];
      return { id: String(r.id), data: Object.fromEntries(CATALOG_FIELDS.map((f, i) => [f, values[i]])) as unknown };
    }),
    categoriesOf(categories),
  );
}

// Every product and category as the figures see them. A screen may keep it for a while and hand
// it to each period it loads: the products are the same whatever the period.
export async function loadReportCatalog(engine: LocalEngine, signal?: AbortSignal): Promise<CatalogSnapshot> {
  check(signal);
  const [products = [], categories = []] = await engine.driver.read([CATALOG, CATEGORIES]);
  check(signal);
  return catalogOf(products, categories);
}

// The history window and where the kept history starts, in one read of the store's meta.
const HISTORY: Statement = { sql: "SELECT key, value FROM meta WHERE key IN ('history_days', 'history_since')" };

function historyOf(rows: readonly Row[]): ReportData['history'] {
  const value = (key: string) => {
    const v = rows.find((r) => r.key === key)?.value;
    return typeof v === 'string' ? v : null;
  };
  const days = value('history_days');
  const n = days === null ? NaN : Number(days);
  return { days: days !== null && days.trim() !== '' && Number.isFinite(n) ? n : null, since: historySince(value('history_since')) };
}

// Where the zone's offset changes within the period, to the second: a sale's time is whole seconds.
// The offset is looked at every six hours and each change found by halving; no zone changes its
// offset twice within six hours.
export function offsetSegments(zone: Zone, period: Period): OffsetSegment[] {
  const secondsAt = (s: number) => Math.round(zoneOffset(zone, s * 1000) * 60);
  const [from, to] = saleBounds(period);
  if (typeof zone === 'number' || to <= from) return [{ until: null, offset: secondsAt(from) }];
  const STEP = 6 * 3600;
  const out: OffsetSegment[] = [];
  let was = secondsAt(from);
  for (let t = from; t < to - 1; ) {
    const next = Math.min(t + STEP, to - 1);
    if (secondsAt(next) !== was) {
      let lo = t;
      let hi = next;
      while (hi - lo > 1) {
        const mid = Math.floor((lo + hi) / 2);
        if (secondsAt(mid) === was) lo = mid;
        else hi = mid;
      }
      out.push({ until: hi, offset: was });
      was = secondsAt(hi);
    }
    t = next;
  }
  out.push({ until: null, offset: was });
  return out;
}

// The offsets the sums need: over the period, and a day or two either side of it, where a return
// on the day of a sale made at one of its ends may fall.
function sumSegments(zone: Zone, range: Period): OffsetSegment[] {
  return offsetSegments(zone, { from: range.from - 2 * DAY_MS, to: range.to + 2 * DAY_MS });
}

const DAY_MS = 86_400_000;

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function check(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new ReportCancelled();
}

export function historySince(value: string | null): string | null {
  if (value === 'all') return 'all';
  if (value === null || value.trim() === '') return null;
  return Number.isFinite(Date.parse(value)) ? value : null;
}

// The end of day's sales, and the sales the reports page's tests compare its sums with: every sale
// of the period read whole, a page at a time.
async function readSales(engine: LocalEngine, range: Period, options: LoadOptions): Promise<ReportSale[]> {
  const { signal } = options;
  const pageSize = options.pageSize ?? 1000;
  const sales: ReportSale[] = [];
  let after: string | null = null;
  do {
    check(signal);
    const page = await reportSalesPage(engine.driver, { from: range.from, to: range.to }, { limit: pageSize, after, includeReturnsInPeriod: true });
    sales.push(...page.sales);
    after = page.next;
    options.onProgress?.(sales.length);
    await yieldToPage();
  } while (after !== null);
  return sales;
}

export interface ComparisonData {
  range: Period;
  figures: ComparisonFigures;
  newCustomers: number;
}

// What a report sets beside the period before, read in one call to the store; its figures are
// worked out against the products once they are at hand (`comparisonOf`), so the read need not
// wait for them.

export interface ComparisonRows {
  range: Period;
  rows: Row[][];
  zone: Zone;
}

export async function readComparison(engine: LocalEngine, range: Period, options: Pick<LoadOptions, 'signal' | 'zone'> = {}): Promise<ComparisonRows> {
  check(options.signal);
  const zone = options.zone ?? localZone;
  const [count] = newCustomersReads({ from: range.from, to: range.to, limit: 1 });
  const rows = await engine.driver.readApart([...comparedStatements(range, sumSegments(zone, range)), wholeSalesStatement(range), count]);
  check(options.signal);
  return { range, rows, zone };
}

export function comparisonOf({ range, rows, zone }: ComparisonRows, catalog: CatalogSnapshot): ComparisonData {
  const n = comparedStatements(range, [{ until: null, offset: 0 }]).length;
  const view = { ...reportView(wholeSales(rows[n] ?? []), range, zone), folded: foldCompared(comparedRows(rows.slice(0, n)), zone) };
  return { range, figures: comparisonFigures(view, catalog), newCustomers: Number(rows[n + 1]?.[0]?.n ?? 0) };
}

export async function loadComparison(
  engine: LocalEngine,
  range: Period,
  catalog: CatalogSnapshot,
  options: Pick<LoadOptions, 'signal' | 'zone'> = {},
): Promise<ComparisonData> {
  return comparisonOf(await readComparison(engine, range, options), catalog);
}

// The id halfway through the products' ids in the order the store sorts text (by UTF-8 bytes, which
// for the ids this program makes is that of their characters), or none without two to split.
// Worked out once for the products kept, not with every period.
const middles = new WeakMap<CatalogSnapshot, string | null>();

function middleProduct(catalog: CatalogSnapshot | undefined): string | null {
  if (!catalog) return null;
  let middle = middles.get(catalog);
  if (middle === undefined) {
    const ids = catalog.items.map((i) => i.id).sort();
    middle = ids.length < 2 ? null : ids[Math.floor(ids.length / 2)];
    middles.set(catalog, middle);
  }
  return middle;
}

export async function loadReportData(engine: LocalEngine, range: Period, options: LoadOptions = {}): Promise<ReportData> {
  const { signal } = options;
  const now = options.now ?? Date.now;
  if ((options.read ?? 'report') === 'sales') {
    const sales = await readSales(engine, range, options);
    check(signal);
    const nothing = { catalog: emptyCatalog(), movements: [], newCustomers: { total: 0, customers: [] }, history: { days: null, since: null } };
    return { range, sales, view: reportView(sales, range, options.zone ?? localZone), ...nothing, loadedAt: now() };
  }

  check(signal);
  const zone = options.zone ?? localZone;
  const statements = foldedStatements(range, sumSegments(zone, range));
  const rest: Statement[] = [
    wholeSalesStatement(range),
    stockMovementTotalsRead({ from: range.from, to: range.to }),
    ...newCustomersReads({ from: range.from, to: range.to, limit: 200 }),
    HISTORY,
    ...(options.catalog ? [] : [CATALOG, CATEGORIES]),
  ];
  // The lines of a long period, added up by product, take the store longest to work out: they are
  // worked out beside the rest, in parts of their own, the products known split in two halves by id
  // (the store then has two shorter lists to sort, and no product is in both). The other sums go in
  // two more parts of about the same length: the sellers with the days, the customers with the
  // hours, each with a share of the short reads.
  const [days, hours, sellers, allLines, customers, ...returns] = statements;
  const [whole, movementRead, ...others] = rest;
  const middle = middleProduct(options.catalog);
  const lines = middle === null ? [allLines] : [linesStatement(range, { below: middle }), linesStatement(range, { from: middle })];
  const parts: Statement[][] = [...lines.map((l) => [l]), [sellers, days, movementRead, ...others], [customers, hours, whole, ...returns]];
  const sent = parts.flat();
  const answers = await engine.driver.readApart(sent, parts.map((p) => p.length));
  check(signal);
  const answerOf = (st: Statement) => answers[sent.indexOf(st)] ?? [];
  const folded = [answerOf(days), answerOf(hours), answerOf(sellers), lines.flatMap(answerOf), answerOf(customers), ...returns.map(answerOf)];
  const [movements, customerCount, customerList, history, products = [], categories = []] = [movementRead, ...others].map(answerOf);
  const sales = wholeSales(answerOf(whole));
  options.onProgress?.(sales.length);
  const own = reportView(sales, range, zone);
  const sums = foldSales(foldedRows(folded), zone);
  const view = { ...own, undated: own.undated + sums.returns.undated, folded: sums };
  return {
    range,
    sales,
    view,
    catalog: options.catalog ?? catalogOf(products, categories),
    movements: movementTotalsOf(movements),
    newCustomers: newCustomersOf([customerCount, customerList]),
    history: historyOf(history),
    loadedAt: now(),
  };
}

// Every transfer of the period that stood and still waits to be confirmed, newest first: those read
// whole and those the store added up, whose count and money alone come with the period.
export async function unconfirmedSales(engine: LocalEngine, view: ReportView): Promise<UnconfirmedSale[]> {
  const own = paymentsReport(view).unconfirmed.sales;
  if (!view.folded || view.folded.unconfirmed.count === 0) return own;
  const rows = await engine.driver.all<{ id: string; at: number; total: number; operator: string | null; method: string | null; ref: string | null; reference: string | null }>(
    `SELECT id, at, total, operator, method, json_extract(fields, '$[16]') AS ref, json_extract(fields, '$[17]') AS reference
     FROM sale_reads INDEXED BY sale_reads_folded WHERE folded = 1 AND at >= ? AND at < ? AND waiting = 1`,
    saleBounds(view.range),
  );
  const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);
  const folded: UnconfirmedSale[] = rows.map((r) => ({
    id: r.id,
    reference: text(r.ref) ?? text(r.reference),
    atMs: r.at * 1000,
    total: r.total,
    staff: r.operator && r.operator.trim() !== '' ? r.operator : NOT_RECORDED,
    method: paymentMethodLabel(r.method),
  }));
  // Newest first, and sales of the same second in the order they were made.
  return [...own, ...folded].sort((a, b) => b.atMs - a.atMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}
