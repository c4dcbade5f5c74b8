// Everything one period's reports need, read in one pass. Pages are small enough that a year of
// sales never holds the page up for long, and a load that is no longer wanted stops at the next page.
import type { LocalEngine } from '../engine';
import { reportSalesPage, type ReportSale } from '../sales';
import { listCategories, newCustomers, stockMovementTotals, type MovementTotal } from '../stock';
import { catalogSnapshot, reportView, type CatalogSnapshot, type ReportView } from './figures';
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

  const products: { id: string; data: unknown }[] = [];
  for (let offset = 0; ; offset += 500) {
    check(signal);
    const batch = await engine.listDocs('inventory_items', { limit: 500, offset });
    products.push(...batch);
    if (batch.length < 500) break;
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
