// Everything one period's reports need, read in one pass. Pages are small enough that a year of
// sales never holds the page up for long, and a load that is no longer wanted stops at the next page.
import type { LocalEngine } from '../engine';
import { reportSalesPage, type ReportSale } from '../sales';
import { listCategories, newCustomers, stockMovementTotals, type MovementTotal } from '../stock';
import { catalogSnapshot, emptyCatalog, reportView, type CatalogSnapshot, type ReportView } from './figures';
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
  // Only the period's sales and returns (the end of day): no products, stock changes or customers.
  salesOnly?: boolean;
}

// The fields of a product the figures read. A product may carry pictures and long descriptions that
// no figure needs, so each is read as just these.
const CATALOG_FIELDS = ['name', 'SKU', 'category_id', 'price', 'cost_price', 'quantity_in_stock', 'reorder_point', 'variant_combinations'];
const CATALOG_ROW = `json_object(${CATALOG_FIELDS.map((f) => `'${f}', data -> '$.${f}'`).join(', ')})`;

// One batch of products after the last one read, in id order.
async function catalogBatch(engine: LocalEngine, after: string | null, limit: number): Promise<{ id: string; data: unknown }[]> {
  const rows = await engine.driver.all<{ id: string; data: string }>(
    `SELECT id, ${CATALOG_ROW} AS data FROM docs WHERE collection = 'inventory_items' AND id > ? ORDER BY id LIMIT ?`,
    [after ?? '', limit],
  );
  return rows.map((r) => ({ id: r.id, data: JSON.parse(r.data) as unknown }));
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

export async function loadReportData(engine: LocalEngine, range: Period, options: LoadOptions = {}): Promise<ReportData> {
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

  if (options.salesOnly) {
    check(signal);
    return {
      range,
      sales,
      view: reportView(sales, range),
      catalog: emptyCatalog(),
      movements: [],
      newCustomers: { total: 0, customers: [] },
      history: { days: null, since: null },
      loadedAt: (options.now ?? Date.now)(),
    };
  }

  const products: { id: string; data: unknown }[] = [];
  for (let last: string | null = null; ; ) {
    check(signal);
    const batch = await catalogBatch(engine, last, 500);
    products.push(...batch);
    if (batch.length < 500) break;
    last = batch[batch.length - 1].id;
    await yieldToPage();
  }
  check(signal);
  const categories = await listCategories(engine);
  const [movements, fresh, days, since] = await Promise.all([
    stockMovementTotals(engine, { from: range.from, to: range.to }),
    newCustomers(engine, { from: range.from, to: range.to, limit: 200 }),
    engine.historyDays(),
    engine.getMeta('history_since'),
  ]);
  check(signal);
  return {
    range,
    sales,
    view: reportView(sales, range),
    catalog: catalogSnapshot(products, categories),
    movements,
    newCustomers: fresh,
    history: { days, since: historySince(since) },
    loadedAt: (options.now ?? Date.now)(),
  };
}
