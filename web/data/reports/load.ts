// Everything one period's reports need, read in one pass. Pages are small enough that a year of
// sales never holds the page up for long, and a load that is no longer wanted stops at the next page;
// each page, and all the products, is one statement.
import type { LocalEngine } from '../engine';
import { plainSums, reportSalesPage, type ReportSale } from '../sales';
import { listCategories, newCustomers, stockMovementTotals, type MovementTotal } from '../stock';
import { catalogSnapshot, comparisonFigures, emptyCatalog, reportView, type CatalogSnapshot, type ComparisonFigures, type ReportView } from './figures';
import type { Period } from './periods';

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
}

// The fields of a product the figures read. A product may carry pictures and long descriptions that
// no figure needs, so each is read as just these, as one JSON array in one statement (`->` keeps each
// value as the document holds it).
const CATALOG_FIELDS = ['name', 'SKU', 'category_id', 'price', 'cost_price', 'quantity_in_stock', 'reorder_point', 'variant_combinations'];
const CATALOG_ROW = `json_array(${CATALOG_FIELDS.map((f) => `data -> '$.${f}'`).join(', ')})`;

// Every product and category as the figures see them. A screen may keep it for a while and hand
// it to each period it loads: the products are the same whatever the period.
export async function loadReportCatalog(engine: LocalEngine, signal?: AbortSignal): Promise<CatalogSnapshot> {
  check(signal);
  return readCatalog(engine, signal);
}

async function readCatalog(engine: LocalEngine, signal: AbortSignal | undefined): Promise<CatalogSnapshot> {
  const rows = await engine.driver.all<{ id: string; data: string }>(
    `SELECT id, ${CATALOG_ROW} AS data FROM docs WHERE collection = 'inventory_items' ORDER BY id`,
  );
  check(signal);
  const products = rows.map((r) => {
    const values = JSON.parse(r.data) as unknown[];
    return { id: r.id, data: Object.fromEntries(CATALOG_FIELDS.map((f, i) => [f, values[i]])) as unknown };
  });
  return catalogSnapshot(products, await listCategories(engine));
}

// The history window and where the kept history starts, in one read of the store's meta.
async function readHistory(engine: LocalEngine): Promise<ReportData['history']> {
  const rows = await engine.driver.all<{ key: string; value: string }>("SELECT key, value FROM meta WHERE key IN ('history_days', 'history_since')");
  const value = (key: string) => rows.find((r) => r.key === key)?.value ?? null;
  const days = value('history_days');
  const n = days === null ? NaN : Number(days);
  return { days: days !== null && days.trim() !== '' && Number.isFinite(n) ? n : null, since: historySince(value('history_since')) };
}

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function check(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new ReportCancelled();
}

export function historySince(value: string | null): string | null {
  if (value === 'all') return 'all';
  if (value === null || value.trim() === '') return null;
  return Number.isFinite(Date.parse(value)) ? value : null;
}

async function readSales(engine: LocalEngine, range: Period, options: LoadOptions, skipPlain: boolean): Promise<ReportSale[]> {
  const { signal } = options;
  const pageSize = options.pageSize ?? 2000;
  const sales: ReportSale[] = [];
  let after: string | null = null;
  do {
    check(signal);
    const page = await reportSalesPage(engine.driver, { from: range.from, to: range.to }, { limit: pageSize, after, includeReturnsInPeriod: true, skipPlain });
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

// What a report sets beside the period before. Most sales of a period are added up in the store;
// only the rest come to the page to be worked out.
export async function loadComparison(
  engine: LocalEngine,
  range: Period,
  catalog: CatalogSnapshot,
  options: Pick<LoadOptions, 'signal' | 'pageSize'> = {},
): Promise<ComparisonData> {
  const [plain, rest, fresh] = await Promise.all([
    plainSums(engine.driver, range),
    readSales(engine, range, options, true),
    newCustomers(engine, { from: range.from, to: range.to, limit: 1 }),
  ]);
  check(options.signal);
  return { range, figures: comparisonFigures(reportView(rest, range), plain, catalog), newCustomers: fresh.total };
}

export async function loadReportData(engine: LocalEngine, range: Period, options: LoadOptions = {}): Promise<ReportData> {
  const { signal } = options;
  const sales = await readSales(engine, range, options, false);

  const read = options.read ?? 'report';
  const nothing = { movements: [], newCustomers: { total: 0, customers: [] }, history: { days: null, since: null } };
  let rest: Pick<ReportData, 'catalog' | 'movements' | 'newCustomers' | 'history'>;
  if (read === 'sales') {
    rest = { ...nothing, catalog: emptyCatalog() };
  } else {
    check(signal);
    const catalog = options.catalog ?? (await readCatalog(engine, signal));
    const [movements, fresh, history] = await Promise.all([
      stockMovementTotals(engine, { from: range.from, to: range.to }),
      newCustomers(engine, { from: range.from, to: range.to, limit: 200 }),
      readHistory(engine),
    ]);
    rest = { catalog, movements, newCustomers: fresh, history };
  }
  check(signal);
  return { range, sales, view: reportView(sales, range), ...rest, loadedAt: (options.now ?? Date.now)() };
}
