// The store's three data exports (sales, products, customers): their columns, their file names,
// and the runner that reads every row from the engine and saves the file through the native dialog.
import { customerRecord, saleRecord, type CustomerRecord, type SaleRecord } from '../catalogue/records';
import type { LocalEngine } from '../engine/engine';
import type { NativeBridge } from '../native/bridge';
import { listSales } from '../sales/queries';
import { listCategories, queryCustomers, queryInventory } from '../stock/queries';
import { categoryNames, productView, type ProductView } from '../till/productView';
import { writeCsv, type CsvCell } from './csv';
import { isObj } from '../lib/values';

export type ExportKind = 'sales' | 'inventory' | 'customers';

export interface DayRange {
  fromDay: string;
  toDay: string;
}

export interface ExportResult {
  // Null when the person cancelled the save dialog.
  path: string | null;
  count: number;
}

export const EXPORT_PAGE = 500;

const textOrEmpty = (v: unknown): string => (typeof v === 'string' ? v : '');

// Naira with exactly two decimals; anything that is not a finite amount leaves the cell empty.
function naira(v: unknown): string | null {
  return typeof v === 'number' && Number.isFinite(v) ? v.toFixed(2) : null;
}

export const SALES_HEADER = [
  'Receipt', 'Date', 'Cashier', 'Customer', 'Phone', 'Payment', 'Items', 'Units',
  'Subtotal', 'Discount', 'Tax', 'Total', 'Paid', 'Change', 'Status',
] as const;

export const INVENTORY_HEADER = [
  'SKU', 'Name', 'Category', 'Price', 'Cost price', 'In stock', 'Reorder point', 'Unit', 'Barcode', 'Visible', 'Description',
] as const;

export const CUSTOMERS_HEADER = ['Name', 'Phone', 'Email', 'Address', 'Company', 'Added'] as const;

function saleRow(s: SaleRecord): CsvCell[] {
  const customer = isObj(s.customer_info) ? s.customer_info : {};
  const name = textOrEmpty(customer.name);
  const phone = typeof customer.phone_no === 'string' ? customer.phone_no : textOrEmpty(customer.phone);
  const items = s.items ?? [];
  return [
    s.reference || s.local_ref || s.id,
    s.created_at,
    // Sales rung up on this computer name their seller only as the operator; the cloud's name them
    // as the creator.
    s.creator || s.operator?.name || '',
    name !== '' ? name : 'Walk-in',
    phone,
    s.payment?.method ?? '',
    items.map((it) => `${it.name} x${it.quantity}`).join('; '),
    items.reduce((sum, it) => sum + (Number.isFinite(it.quantity) ? it.quantity : 0), 0),
    naira(s.subtotal),
    naira(s.total_discount),
    naira(s.tax_total),
    naira(s.total),
    naira(s.payment?.amount),
    naira(s.change),
    s.status,
  ];
}

function productRow(p: ProductView): CsvCell[] {
  return [
    p.SKU,
    p.name,
    p.category_name,
    naira(p.price),
    naira(p.cost_price),
    p.quantity_in_stock,
    p.reorder_point ?? null,
    p.unit_of_measure ?? '',
    p.barcode_ref ?? '',
    p.visible === false ? 'no' : 'yes',
    p.description,
  ];
}

function addressText(address: unknown): string {
  if (typeof address === 'string') return address;
  if (!isObj(address)) return '';
  return Object.values(address)
    .filter((v): v is string => typeof v === 'string' && v !== '')
    .join(', ');
}

function customerRow(c: CustomerRecord): CsvCell[] {
  return [c.name, c.phone_no ?? '', c.email ?? '', addressText(c.address), c.company_name ?? '', c.created_at];
}

export function salesCsv(sales: readonly SaleRecord[]): string {
  return writeCsv(SALES_HEADER, sales.map(saleRow));
}

export function productsCsv(products: readonly ProductView[]): string {
  return writeCsv(INVENTORY_HEADER, products.map(productRow));
}

export function customersCsv(customers: readonly CustomerRecord[]): string {
  return writeCsv(CUSTOMERS_HEADER, customers.map(customerRow));
}

export const CLOUD_PAGE = 200;
// A cloud that kept answering full pages would otherwise be asked for ever.
const MOST_PAGES = 5000;

// Every customer from the cloud's customer list, read page by page until a page comes back short.
export async function customersFromPages(list: (params: { page_size: number; page_number: number }) => Promise<unknown>): Promise<CustomerRecord[]> {
  const out: CustomerRecord[] = [];
  for (let page = 1; page <= MOST_PAGES; page++) {
    const answer = await list({ page_size: CLOUD_PAGE, page_number: page });
    const rows = isObj(answer) && Array.isArray(answer.customers) ? (answer.customers.filter(isObj) as CustomerRecord[]) : [];
    out.push(...rows);
    if (rows.length < CLOUD_PAGE) break;
  }
  return out;
}

// Today is the UTC calendar's, so a file made just after midnight in Lagos may carry yesterday.
export function exportFileName(kind: ExportKind, range?: { from: string; to: string } | null, nowMs: number = Date.now()): string {
  if (kind === 'sales' && range) return `vorna-sales-${range.from}-to-${range.to}.csv`;
  return `vorna-${kind}-${new Date(nowMs).toISOString().slice(0, 10)}.csv`;
}

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

// Midnight of a calendar day in the computer's own zone, `plus` days later.
function localMidnight(day: string, plus = 0): Date {
  const m = DAY.exec(day);
  if (!m) throw new Error(`Choose the days to export as YYYY-MM-DD (got "${day}").`);
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + plus);
}

// Keeps each database call small: a year of sales is read 500 rows at a time.
async function readAll<T>(page: (limit: number, offset: number) => Promise<T[]>): Promise<T[]> {
  const out: T[] = [];
  for (let offset = 0; ; offset += EXPORT_PAGE) {
    const rows = await page(EXPORT_PAGE, offset);
    out.push(...rows);
    if (rows.length < EXPORT_PAGE) return out;
  }
}

async function buildCsv(engine: LocalEngine, kind: ExportKind, range: DayRange | null): Promise<{ text: string; count: number }> {
  if (kind === 'sales') {
    const filter = range ? { from: localMidnight(range.fromDay), to: localMidnight(range.toDay, 1) } : {};
    const docs = await readAll((limit, offset) => listSales(engine.driver, filter, limit, offset));
    const records = docs.map((d) => saleRecord(d.id, d.data, { creator: '' }));
    return { text: salesCsv(records), count: records.length };
  }
  if (kind === 'inventory') {
    const names = categoryNames(await listCategories(engine));
    const docs = await readAll(async (limit, offset) => (await queryInventory(engine, { limit, offset })).items);
    const products = docs.map((d) => productView(d, names));
    return { text: productsCsv(products), count: products.length };
  }
  if (kind === 'customers') {
    const docs = await readAll(async (limit, offset) => (await queryCustomers(engine, { limit, offset })).items);
    const customers = docs.map((d) => customerRecord(d.id, d.data));
    return { text: customersCsv(customers), count: customers.length };
  }
  throw new Error(`Unknown export: ${String(kind)}`);
}

export async function exportToFile(
  engine: LocalEngine,
  bridge: Pick<NativeBridge, 'saveFileText'>,
  kind: ExportKind,
  range?: DayRange | null,
): Promise<ExportResult> {
  const salesRange = kind === 'sales' && range ? range : null;
  const { text, count } = await buildCsv(engine, kind, salesRange);
  const name = exportFileName(kind, salesRange ? { from: salesRange.fromDay, to: salesRange.toDay } : null, engine.clock.now());
  const path = await bridge.saveFileText(name, text, 'csv');
  if (path === null) return { path: null, count };
  // Anything but a written path would let a caller announce a file that does not exist.
  if (typeof path !== 'string' || path === '') throw new Error('The file could not be saved.');
  return { path, count };
}
