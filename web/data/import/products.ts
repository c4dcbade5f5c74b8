// Bringing a product list in from a spreadsheet saved as CSV: reading the columns, checking each
// row, working out what every row would do to the products already here, and then doing it as
// ordinary inventory commands. Nothing changes before the person has seen the plan.
import { codeKey, createPayload, holderName } from '../catalogue';
import { readCsvChecked, readTextFile, unguardFormula, writeCsv, type CsvSeparator, type TextEncodingName } from '../csv';
import type { Doc, LocalEngine, Statement } from '../engine';
import { readCount, readKobo, type NumberRead } from '../lib';
import { money, toKobo } from '../money';
import { enqueueBatch, type BatchCommand } from '../queue';
import { CATEGORIES, categoriesOf, queryInventory } from '../stock';
import { categoryNames, productView } from '../till';

export type ImportField =
  | 'name'
  | 'description'
  | 'price'
  | 'costPrice'
  | 'quantity'
  | 'reorderPoint'
  | 'reorderQuantity'
  | 'unit'
  | 'category'
  | 'barcode'
  | 'sku';

export const IMPORT_FIELDS: readonly { field: ImportField; label: string; headers: readonly string[] }[] = [
  { field: 'name', label: 'Name', headers: ['name', 'product', 'product name', 'item', 'item name'] },
  { field: 'description', label: 'Description', headers: ['description', 'details'] },
  { field: 'price', label: 'Price', headers: ['price', 'selling price', 'unit price', 'price (ngn)', 'sale price'] },
  { field: 'costPrice', label: 'Cost price', headers: ['cost price', 'cost', 'cost price (ngn)', 'buying price'] },
  { field: 'quantity', label: 'Stock', headers: ['quantity in stock', 'quantity', 'stock', 'in stock', 'qty'] },
  { field: 'reorderPoint', label: 'Reorder point', headers: ['reorder point', 'reorder level', 'low stock'] },
  { field: 'reorderQuantity', label: 'Reorder quantity', headers: ['reorder quantity', 'reorder qty'] },
  { field: 'unit', label: 'Unit', headers: ['unit of measure', 'unit', 'uom'] },
  { field: 'category', label: 'Category', headers: ['category', 'category name', 'group'] },
  { field: 'barcode', label: 'Barcode', headers: ['barcode', 'barcode ref', 'ean'] },
  { field: 'sku', label: 'SKU', headers: ['sku', 'code'] },
];

export const FILE_EMPTY = 'The file is empty.';
export const NO_COLUMNS = 'The first row must name the columns. At least a Name column and a Price column are needed.';
export const NO_NAME = 'no name';
export const BAD_PRICE = 'the price is not a number';
export const BAD_NUMBER = 'a number is not valid (stock must be a whole number)';
// A cost below zero would show a profit the shop never makes, so such a row is refused like a
// negative price; a reorder figure below zero means no reorder level and is taken as 0.
export const BELOW_ZERO = 'the cost is below 0 (a cost must be 0 or more)';
export const PRICE_TOO_BIG = 'the price is more than ₦1,000,000,000';
export const PRICE_PLACES = 'the price has more than two places after the point';
export const COST_PLACES = 'the cost has more than two places after the point';
export const NUMBER_TOO_BIG = 'a number is too big (at most ₦1,000,000,000 for a cost, 1,000,000 for stock and reorder figures)';
export const NO_COLUMNS_TABS =
  'The columns of this file are separated by tabs, and its first row must name them. At least a Name column and a Price column are needed.';
export const NO_COLUMNS_SEMICOLONS =
  'The columns of this file are separated by semicolons, and its first row must name them. At least a Name column and a Price column are needed.';
// A file that is UTF-8 but for some lines (pasted in from a file saved another way): read either way
// the letters of one part would come out as others, so those lines are not imported.
export const OTHER_ENCODING =
  'this line is not written as UTF-8 like the rest of the file, so its letters would come out wrong: type them again in the file, or save the whole file as "CSV UTF-8", and import it again';
export const HEADER_OTHER_ENCODING =
  'The first row is not written as UTF-8 like the rest of the file, so its column names cannot be read. Type them again in the file, or save the whole file as "CSV UTF-8", and choose it again.';
// A replacement character stands where a program that wrote the file before lost a letter; kept,
// it would become part of the product's name for good.
export const LOST_CHARACTER = 'a letter in this row was lost before the file came here (it shows as \uFFFD): type it again in the file';
export const HEADER_QUOTE = 'The first row has a quote (") that never closes. Close it, save the file and choose it again.';
export const UNCLOSED_QUOTE = 'a quote (") opens here and never closes, so this line and the rest of the file were not read: close the quote and import the file again';
export const stockNotWhole = (stock: number) => `the stock here is ${stock}, not a whole number, so the file cannot set it`;
export const VARIANT_STOCK_NOTE = 'stock not changed (this product has variants: restock a variant instead)';
export const CHOOSE_CSV = 'Choose a CSV file to import.';
export const EXCEL_OFFLINE =
  'Excel files cannot be read without an internet connection. In Excel choose Save As, then CSV, and import that file.';
export const NO_PRODUCTS = 'The file has no products.';
export const SAVE_FAILED_DEFAULT = 'it could not be saved';

// What one import takes: about a minute of work on a shop's computer, measured with
// bench/import.sh (50,000 rows planned and applied against as many products take well under that
// on the test machine). A bigger file is refused before it is read or previewed.
export const IMPORT_MAX_ROWS = 50_000;
export const IMPORT_MAX_BYTES = 20 * 1024 * 1024;

const wholeNumber = new Intl.NumberFormat('en-NG', { maximumFractionDigits: 0 });
// Rounded up, so a file just over the limit never reads as the limit itself.
const megabytes = (bytes: number) =>
  new Intl.NumberFormat('en-NG', { maximumFractionDigits: 1 }).format(Math.ceil((bytes / (1024 * 1024)) * 10) / 10);

// The refusal of a file too large to import at all, or null.
export function importFileRefusal(bytes: number): string | null {
  if (!(bytes > IMPORT_MAX_BYTES)) return null;
  return `This file is ${megabytes(bytes)} MB. An import takes files of up to ${megabytes(IMPORT_MAX_BYTES)} MB: split it into smaller files and import them one after another.`;
}

export function tooManyRowsText(rows: number): string {
  return `This file has ${wholeNumber.format(rows)} rows. An import takes up to ${wholeNumber.format(IMPORT_MAX_ROWS)} rows: split it into smaller files and import them one after another.`;
}

export const TEMPLATE_FILE_NAME = 'vorna-products-template.csv';
// Written without a byte order mark: the file is meant to be opened and filled in, then imported.
export const TEMPLATE_CSV = writeCsv(
  ['Name', 'Category', 'Price', 'Cost Price', 'Quantity in Stock', 'Reorder Point', 'Unit of Measure', 'Barcode', 'SKU', 'Description'],
  [
    ['Bottled water 75cl', 'Drinks', 200, 150, 48, 12, 'bottle', '', '', 'Cold water'],
    ['Bread (large)', 'Bakery', 1200, 900, 20, 5, 'loaf', '', '', ''],
  ],
  { bom: false },
);

export interface ImportColumn {
  field: ImportField;
  label: string;
  header: string;
}

export interface ImportIssue {
  line: number;
  name: string;
  reason: string;
  cells: string[];
}

export interface ImportRow {
  line: number;
  name: string;
  description: string;
  // Naira, as the file gives it.
  price: number;
  costPrice: number;
  quantity: number;
  reorderPoint: number;
  reorderQuantity: number;
  unit: string;
  category: string;
  barcode: string;
  sku: string;
  given: ImportField[];
  cells: string[];
}

export interface ImportParse {
  rows: ImportRow[];
  errors: string[];
  issues: ImportIssue[];
  fatal: string | null;
  header: string[];
  columns: ImportColumn[];
  ignoredColumns: string[];
  totalRows: number;
  // What separates the columns: the comma, the tab of a spreadsheet's "Unicode text", or the
  // semicolon of a spreadsheet's "CSV" where the comma is the decimal mark.
  separator: CsvSeparator;
}

export interface ImportOptions {
  hasSku?: boolean;
  updateExisting?: boolean;
  setStock?: boolean;
}

// A SKU or barcode as the code table keeps it, with who carries it.
export interface ExistingCode {
  // As the code table compares codes (`codeKey`).
  key: string;
  // The variant that carries it; null for the product's own code.
  variantSku: string | null;
  // How the person knows the holder: the product's name, with the variant's values.
  holder: string;
}

// A product already in the store, as matching and comparing need it. Money in naira.
export interface ExistingProduct {
  id: string;
  name: string;
  sku: string;
  barcode: string;
  price: number;
  costPrice: number;
  description: string;
  reorderPoint: number;
  reorderQuantity: number;
  unit: string;
  category: string;
  stock: number;
  hasVariants: boolean;
  // Every code the product and its variants carry, so that a row never gives one of them to
  // another product.
  codes: ExistingCode[];
}

export type ImportAction = 'create' | 'update' | 'same' | 'exists' | 'duplicate' | 'problem';

export interface ImportUpdate {
  row: ImportRow;
  id: string;
  changes: string[];
  // Product fields to change; the category is a name here and becomes an id when applied.
  fields: Doc;
  stockDelta: number | null;
}

export interface ImportLine {
  line: number;
  name: string;
  price: number | null;
  quantity: number | null;
  category: string;
  action: ImportAction;
  note: string;
}

export interface ImportPlan {
  creates: ImportRow[];
  updates: ImportUpdate[];
  leftAlone: { row: ImportRow; action: 'exists' | 'same'; note: string }[];
  problems: ImportIssue[];
  lines: ImportLine[];
}

export interface ImportResult {
  created: number;
  updated: number;
  skipped: number;
  failed: number;
  issues: ImportIssue[];
  header: string[];
}

// The fields stored as text as they stand; a number cell with a lost letter is no number anyway.
const KEPT_TEXT: readonly ImportField[] = ['name', 'description', 'unit', 'category', 'barcode', 'sku'];

const headerKey = (s: string): string => s.trim().toLowerCase().replace(/\s+/g, ' ');

export const capitalFirst = (s: string): string => (s ? s.charAt(0).toUpperCase() + s.slice(1) : s);

// Spreadsheets write money in many ways: "₦1,200.50", "NGN 500", " 1 200 ". Without the naira
// sign, the currency code and the spaces, the rest goes through the one number reader, so a cell
// reads exactly as the same text typed into the product form would.
function numberText(cell: string): string {
  return cell.trim().replace(/₦/g, '').replace(/\s+/g, '').replace(/^ngn/i, '');
}

// Money cells in kobo; a minus sign is read so that the row can be refused for it.
export function importMoney(cell: string): NumberRead {
  return readKobo(numberText(cell), { signed: true });
}

// Stock cells whole; reorder figures (`floor`) lose any fraction.
export function importCount(cell: string, floor = false): NumberRead {
  return readCount(numberText(cell), { signed: true, floor });
}

// A cell as a number in naira (money) or units, or null when it is not one.
export function importNumber(cell: string): number | null {
  const r = importMoney(cell);
  return r.ok ? r.value / 100 : null;
}

export function mapColumns(header: readonly string[]): { columns: ImportColumn[]; ignored: string[]; index: Map<ImportField, number> } {
  const index = new Map<ImportField, number>();
  const keys = header.map(headerKey);
  for (const f of IMPORT_FIELDS) {
    const at = keys.findIndex((k) => f.headers.includes(k));
    if (at >= 0) index.set(f.field, at);
  }
  const taken = new Map<number, ImportField>();
  for (const [field, at] of index) taken.set(at, field);
  const columns: ImportColumn[] = [];
  const ignored: string[] = [];
  header.forEach((h, at) => {
    const field = taken.get(at);
    if (field) columns.push({ field, label: IMPORT_FIELDS.find((f) => f.field === field)!.label, header: h });
    else if (h !== '') ignored.push(h);
  });
  return { columns, ignored, index };
}

export function issueText(issue: Pick<ImportIssue, 'line' | 'name' | 'reason'>): string {
  const who = issue.name ? ` (${issue.name})` : '';
  return `Line ${issue.line}${who}: ${issue.reason}, skipped.`;
}

const namesColumns = (header: readonly string[]): boolean => {
  const { index } = mapColumns(header.map((c) => c.trim()));
  return index.has('name') && index.has('price');
};

// The comma, unless the first row names the columns only when it is split at its tabs or its
// semicolons: a spreadsheet's "Unicode text" is tab-separated, its "CSV" semicolon-separated where
// the comma is the decimal mark, and no file that reads with commas reads otherwise. A first row
// that is one cell at commas and holds tabs (or semicolons) is taken as split at those, so that its
// refusal says how the file was read.
export function importSeparator(text: string): CsvSeparator {
  const first = (separator: CsvSeparator) => readCsvChecked(text, { separator, rows: 1 }).rows[0] ?? [];
  const comma = first(',');
  if (namesColumns(comma)) return ',';
  const holds = (separator: CsvSeparator) => comma.some((c) => c.includes(separator));
  for (const separator of ['\t', ';'] as const) if (holds(separator) && namesColumns(first(separator))) return separator;
  if (comma.length === 1) for (const separator of ['\t', ';'] as const) if (holds(separator)) return separator;
  return ',';
}

// A number as a spreadsheet writes it where the comma is the decimal mark ("1.200,50", "12,5",
// "1.200"), in the point-decimal form the number reader takes; anything else as it stands.
function commaDecimal(cell: string): string {
  const t = numberText(cell);
  if (/^-?(\d{1,3}(\.\d{3})+|\d+),\d{1,2}$/.test(t) || /^-?\d{1,3}(\.\d{3})+$/.test(t)) return t.replace(/\./g, '').replace(',', '.');
  return t;
}

export interface ParseOptions {
  // The text came from a file that is UTF-8 but for some lines (`DecodedText.mixed`).
  mixed?: boolean;
}

export function parseProductCsv(text: string, options: ParseOptions = {}): ImportParse {
  const separator = importSeparator(text);
  const mixed = options.mixed === true;
  const otherEncoding = (cells: readonly string[]) => mixed && cells.some((c) => c.includes('\uFFFD'));
  const { rows: read, unclosed } = readCsvChecked(text, { separator });
  // A quote that never closes swallowed the rest of the file into one cell: the rows from the one it
  // opened in are not rows at all, and that one is reported with its line.
  // A file this program exported carries the formula guard's apostrophes; they are not part of
  // the names and codes.
  const table = (unclosed ? read.slice(0, unclosed.row + 1) : read).map((row) => row.map(unguardFormula));
  const out: ImportParse = {
    rows: [],
    errors: [],
    issues: [],
    fatal: null,
    header: [],
    columns: [],
    ignoredColumns: [],
    totalRows: 0,
    separator,
  };
  if (table.length === 0) {
    out.fatal = FILE_EMPTY;
    return out;
  }
  if (unclosed && unclosed.row === 0) {
    out.fatal = HEADER_QUOTE;
    return out;
  }
  if (otherEncoding(table[0])) {
    out.fatal = HEADER_OTHER_ENCODING;
    return out;
  }
  out.header = table[0].map((c) => c.trim());
  const { columns, ignored, index } = mapColumns(out.header);
  out.columns = columns;
  out.ignoredColumns = ignored;
  if (!index.has('name') || !index.has('price')) {
    out.fatal = separator === '\t' ? NO_COLUMNS_TABS : separator === ';' ? NO_COLUMNS_SEMICOLONS : NO_COLUMNS;
    return out;
  }
  let counted = 0;
  for (let r = 1; r < table.length; r++) if (table[r].some((c) => c.trim() !== '')) counted++;
  if (counted > IMPORT_MAX_ROWS) {
    out.totalRows = counted;
    out.fatal = tooManyRowsText(counted);
    return out;
  }
  const cellOf = (cells: string[], field: ImportField): string => {
    const at = index.get(field);
    return at === undefined ? '' : (cells[at] ?? '').trim();
  };
  for (let r = 1; r < table.length; r++) {
    const cells = table[r];
    if (cells.every((c) => c.trim() === '')) continue;
    out.totalRows++;
    const line = r + 1;
    const text: Partial<Record<ImportField, string>> = {};
    for (const f of IMPORT_FIELDS) text[f.field] = cellOf(cells, f.field);
    const name = text.name!;
    const given = IMPORT_FIELDS.map((f) => f.field).filter((f) => text[f] !== '');
    const zero: NumberRead = { ok: true, value: 0 };
    const figure = (cell: string) => (separator === ';' ? commaDecimal(cell) : cell);
    const price = importMoney(figure(text.price!));
    const cost = text.costPrice === '' ? zero : importMoney(figure(text.costPrice!));
    const stock = text.quantity === '' ? zero : importCount(figure(text.quantity!));
    const point = text.reorderPoint === '' ? zero : importCount(figure(text.reorderPoint!), true);
    const quantity = text.reorderQuantity === '' ? zero : importCount(figure(text.reorderQuantity!), true);
    const others = [cost, stock, point, quantity];
    let reason: string | null = null;
    if (unclosed && r === unclosed.row) reason = UNCLOSED_QUOTE;
    else if (otherEncoding(cells)) reason = OTHER_ENCODING;
    else if (name === '') reason = NO_NAME;
    else if (KEPT_TEXT.some((f) => text[f]!.includes('\uFFFD'))) reason = LOST_CHARACTER;
    else if (!price.ok) reason = price.problem === 'too_big' ? PRICE_TOO_BIG : price.problem === 'decimals' ? PRICE_PLACES : BAD_PRICE;
    else if (price.value < 0) reason = BAD_PRICE;
    else if (others.some((n) => !n.ok && n.problem === 'too_big')) reason = NUMBER_TOO_BIG;
    else if (!cost.ok && cost.problem === 'decimals') reason = COST_PLACES;
    else if (!cost.ok || !stock.ok || !point.ok || !quantity.ok || stock.value < 0) reason = BAD_NUMBER;
    else if (cost.value < 0) reason = BELOW_ZERO;
    if (reason !== null || !price.ok || !cost.ok || !stock.ok || !point.ok || !quantity.ok) {
      const issue = { line, name, reason: reason ?? BAD_NUMBER, cells };
      out.issues.push(issue);
      out.errors.push(issueText(issue));
      continue;
    }
    out.rows.push({
      line,
      name,
      description: text.description!,
      price: price.value / 100,
      costPrice: cost.value / 100,
      quantity: stock.value,
      reorderPoint: Math.max(0, point.value),
      reorderQuantity: Math.max(0, quantity.value),
      unit: text.unit!,
      category: text.category!,
      barcode: text.barcode!,
      sku: text.sku!,
      given,
      cells,
    });
  }
  return out;
}

const lower = (s: string) => s.trim().toLowerCase();

function rowKey(row: ImportRow, hasSku: boolean): string {
  if (hasSku && row.sku !== '') return `sku:${row.sku.toLowerCase()}`;
  if (row.barcode !== '') return `bc:${row.barcode.toLowerCase()}`;
  return `n:${lower(row.name)}`;
}

// First product wins for each code and name, as a scan of the list in order would find it.
class ProductIndex {
  private readonly bySku = new Map<string, ExistingProduct>();
  private readonly byBarcode = new Map<string, ExistingProduct>();
  private readonly byName = new Map<string, ExistingProduct>();

  constructor(products: readonly ExistingProduct[]) {
    for (const p of products) {
      const add = (map: Map<string, ExistingProduct>, key: string) => {
        if (key !== '' && !map.has(key)) map.set(key, p);
      };
      add(this.bySku, lower(p.sku));
      add(this.byBarcode, p.barcode.trim());
      add(this.byName, lower(p.name));
    }
  }

  match(row: ImportRow, hasSku: boolean): ExistingProduct | null {
    if (hasSku && row.sku !== '') {
      const hit = this.bySku.get(lower(row.sku));
      if (hit) return hit;
    }
    if (row.barcode !== '') {
      const hit = this.byBarcode.get(row.barcode);
      if (hit) return hit;
    }
    return this.byName.get(lower(row.name)) ?? null;
  }
}

const moneyText = (naira: number) => money(toKobo(naira));

function compare(
  row: ImportRow,
  p: ExistingProduct,
  o: Required<ImportOptions>,
): { changes: string[]; fields: Doc; stockDelta: number | null; note: string | null; problem: string | null } {
  const has = (f: ImportField) => row.given.includes(f);
  const changes: string[] = [];
  const fields: Doc = {};
  let stockDelta: number | null = null;
  let note: string | null = null;
  if (toKobo(row.price) !== toKobo(p.price)) {
    changes.push(`price ${moneyText(p.price)} to ${moneyText(row.price)}`);
    fields.price = row.price;
  }
  if (has('costPrice') && toKobo(row.costPrice) !== toKobo(p.costPrice)) {
    changes.push(`cost ${moneyText(p.costPrice)} to ${moneyText(row.costPrice)}`);
    fields.cost_price = row.costPrice;
  }
  if (has('description') && row.description !== p.description.trim()) {
    changes.push('description');
    fields.description = row.description;
  }
  if (has('reorderPoint') && row.reorderPoint !== p.reorderPoint) {
    changes.push(`reorder point ${p.reorderPoint} to ${row.reorderPoint}`);
    fields.reorder_point = row.reorderPoint;
  }
  if (has('reorderQuantity') && row.reorderQuantity !== p.reorderQuantity) {
    changes.push(`reorder quantity ${p.reorderQuantity} to ${row.reorderQuantity}`);
    fields.reorder_quantity = row.reorderQuantity;
  }
  if (has('unit') && row.unit !== p.unit.trim()) {
    changes.push(`unit ${row.unit}`);
    fields.unit_of_measure = row.unit;
  }
  if (has('category') && lower(row.category) !== lower(p.category)) {
    changes.push(`category ${row.category}`);
    fields.category = row.category;
  }
  if (has('barcode') && row.barcode !== p.barcode.trim()) {
    changes.push('barcode');
    fields.barcode_ref = row.barcode;
  }
  if (o.hasSku && has('sku') && row.sku !== p.sku.trim()) {
    changes.push(`code ${row.sku}`);
    fields.SKU = row.sku;
  }
  let problem: string | null = null;
  if (o.setStock && has('quantity') && row.quantity !== p.stock) {
    if (p.hasVariants) note = VARIANT_STOCK_NOTE;
    // Stock moves by whole units: a count kept with a fraction cannot be brought to the file's.
    else if (!Number.isSafeInteger(p.stock)) problem = stockNotWhole(p.stock);
    else {
      stockDelta = row.quantity - p.stock;
      changes.push(`stock ${p.stock} to ${row.quantity}`);
    }
  }
  return { changes, fields, stockDelta, note, problem };
}

export function importOptions(options: ImportOptions = {}): Required<ImportOptions> {
  return { hasSku: options.hasSku ?? false, updateExisting: options.updateExisting ?? true, setStock: options.setStock ?? false };
}

// The codes a row would give a product: its barcode, and its SKU when the file's SKUs are used.
function rowCodes(row: ImportRow, o: Required<ImportOptions>, update: ImportUpdate | null): { code: string; what: 'SKU' | 'barcode' }[] {
  const out: { code: string; what: 'SKU' | 'barcode' }[] = [];
  const sets = (field: string) => update === null || field in update.fields;
  if (o.hasSku && row.sku !== '' && sets('SKU')) out.push({ code: row.sku, what: 'SKU' });
  if (row.barcode !== '' && sets('barcode_ref')) out.push({ code: row.barcode, what: 'barcode' });
  return out;
}

// Who carries each code, the holders of a code in the order the product form names them.
function codeHolderIndex(existing: readonly ExistingProduct[]): Map<string, (ExistingCode & { itemId: string })[]> {
  const index = new Map<string, (ExistingCode & { itemId: string })[]>();
  for (const p of existing) {
    for (const c of p.codes) {
      const list = index.get(c.key);
      if (list) list.push({ ...c, itemId: p.id });
      else index.set(c.key, [{ ...c, itemId: p.id }]);
    }
  }
  const order = (a: string | null, b: string | null) => (a === b ? 0 : a === null ? -1 : b === null ? 1 : a < b ? -1 : 1);
  for (const list of index.values()) if (list.length > 1) list.sort((a, b) => order(a.itemId, b.itemId) || order(a.variantSku, b.variantSku));
  return index;
}

// What each row of the file would do to the products here. The import itself applies exactly this
// plan, worked out again on the store as it then is, so every row the import would refuse is a
// problem here, and the preview can never promise what the import will not do.
export function planProductImport(parse: ImportParse, existing: readonly ExistingProduct[], options: ImportOptions = {}): ImportPlan {
  const o = importOptions(options);
  const holders = codeHolderIndex(existing);
  const claimed = new Map<string, number>();
  // The first reason the row's codes cannot be given to `id` (null for a new product): a code is
  // on one product or variant only.
  const codeProblem = (row: ImportRow, id: string | null, update: ImportUpdate | null): string | null => {
    const codes = rowCodes(row, o, update);
    for (const { code, what } of codes) {
      const key = codeKey(code);
      const holder = holders.get(key)?.find((h) => !(id !== null && h.itemId === id && h.variantSku === null));
      if (holder) return `the ${what} ${code} is already on ${holder.holder}`;
      const earlier = claimed.get(key);
      if (earlier !== undefined) return `the ${what} ${code} is also on line ${earlier}`;
    }
    for (const { code } of codes) claimed.set(codeKey(code), row.line);
    return null;
  };
  const plan: ImportPlan = { creates: [], updates: [], leftAlone: [], problems: [...parse.issues], lines: [] };
  const lineOf = (row: ImportRow, action: ImportAction, note: string): ImportLine => ({
    line: row.line,
    name: row.name,
    price: row.price,
    quantity: row.quantity,
    category: row.category,
    action,
    note,
  });
  const refuse = (row: ImportRow, reason: string) => {
    plan.problems.push({ line: row.line, name: row.name, reason, cells: row.cells });
    plan.lines.push(lineOf(row, 'problem', capitalFirst(reason)));
  };
  const duplicate = (row: ImportRow, first: number) => {
    plan.problems.push({ line: row.line, name: row.name, reason: `the same product as line ${first}`, cells: row.cells });
    plan.lines.push(lineOf(row, 'duplicate', `Same product as line ${first}, skipped`));
  };
  for (const issue of parse.issues) {
    plan.lines.push({ line: issue.line, name: issue.name, price: null, quantity: null, category: '', action: 'problem', note: capitalFirst(issue.reason) });
  }
  const index = new ProductIndex(existing);
  const seen = new Map<string, number>();
  // The first row that found each product here: a second row finding it by another way (its
  // barcode where the first gave the name) is the same product, and must not silently undo the
  // first row's changes.
  const found = new Map<string, number>();
  for (const row of parse.rows) {
    const key = rowKey(row, o.hasSku);
    const first = seen.get(key);
    if (first !== undefined) {
      duplicate(row, first);
      continue;
    }
    seen.set(key, row.line);
    const match = index.match(row, o.hasSku);
    if (!match) {
      const problem = codeProblem(row, null, null);
      if (problem) {
        refuse(row, problem);
        continue;
      }
      plan.creates.push(row);
      plan.lines.push(lineOf(row, 'create', ''));
      continue;
    }
    const firstFound = found.get(match.id);
    if (firstFound !== undefined) {
      duplicate(row, firstFound);
      continue;
    }
    found.set(match.id, row.line);
    if (!o.updateExisting) {
      const note = 'Already in your products, left as it is';
      plan.leftAlone.push({ row, action: 'exists', note });
      plan.lines.push(lineOf(row, 'exists', note));
      continue;
    }
    const c = compare(row, match, o);
    if (c.problem) {
      refuse(row, c.problem);
      continue;
    }
    if (c.changes.length === 0) {
      const note = c.note ? capitalFirst(c.note) : 'Already up to date';
      plan.leftAlone.push({ row, action: 'same', note });
      plan.lines.push(lineOf(row, 'same', note));
      continue;
    }
    const update = { row, id: match.id, changes: c.changes, fields: c.fields, stockDelta: c.stockDelta };
    const problem = codeProblem(row, match.id, update);
    if (problem) {
      refuse(row, problem);
      continue;
    }
    plan.updates.push(update);
    plan.lines.push(lineOf(row, 'update', capitalFirst(c.changes.join(', '))));
  }
  plan.problems.sort((a, b) => a.line - b.line);
  plan.lines.sort((a, b) => a.line - b.line);
  return plan;
}

// Every code the code table holds, for the products' `codes`.
const ALL_CODES: Statement = { sql: 'SELECT code, item_id, variant_sku FROM product_codes' };

// Every product of the store, reduced to what matching and comparing read, with the codes it and
// its variants carry: one read, so the preview and the import plan on the same state.
export async function existingProducts(engine: LocalEngine): Promise<ExistingProduct[]> {
  const page = await queryInventory(engine, { limit: 100000 }, [CATEGORIES, ALL_CODES]);
  const [categoryRows = [], codeRows = []] = page.also;
  const names = categoryNames(categoriesOf(categoryRows));
  const docs = new Map(page.items.map((item) => [item.id, item.data]));
  const codes = new Map<string, ExistingCode[]>();
  for (const r of codeRows) {
    const itemId = String(r.item_id);
    const product = docs.get(itemId);
    if (!product) continue;
    const variantSku = typeof r.variant_sku === 'string' ? r.variant_sku : null;
    const code: ExistingCode = { key: String(r.code), variantSku, holder: holderName({ variantSku, product }) };
    const list = codes.get(itemId);
    if (list) list.push(code);
    else codes.set(itemId, [code]);
  }
  return page.items.map((doc) => {
    const v = productView(doc, names);
    return {
      id: v.id,
      name: v.name,
      sku: v.SKU ?? '',
      barcode: v.barcode_ref ?? '',
      price: v.price,
      costPrice: v.cost_price ?? 0,
      description: v.description,
      reorderPoint: v.reorder_point ?? 0,
      reorderQuantity: v.reorder_quantity ?? 0,
      unit: v.unit_of_measure ?? '',
      category: v.category_name ?? '',
      stock: v.quantity_in_stock,
      hasVariants: v.variant_combinations.length > 0,
      codes: codes.get(v.id) ?? [],
    };
  });
}

export async function previewProductImport(
  engine: LocalEngine | null | undefined,
  text: string,
  options: ImportOptions & ParseOptions = {},
): Promise<{ parse: ImportParse; plan: ImportPlan | null }> {
  const parse = parseProductCsv(text, { mixed: options.mixed });
  if (!engine || parse.fatal) return { parse, plan: null };
  return { parse, plan: planProductImport(parse, await existingProducts(engine), options) };
}

export type ImportProgress = (done: number, total: number) => void;

export interface ApplyContext {
  engine: LocalEngine;
  ensureCategory: (name: string) => Promise<string>;
  onProgress?: ImportProgress;
}

function failureReason(e: unknown): string {
  const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  const trimmed = message.trim().replace(/\.$/, '');
  if (trimmed === '') return SAVE_FAILED_DEFAULT;
  return trimmed.charAt(0).toLowerCase() + trimmed.slice(1);
}

const categoryOf = (name: string) => (name.trim() === '' ? 'general' : name).trim().toLowerCase();

// Rows go to the store in batches: one transaction each, so a big file is not thousands of
// separate writes, while a refused row still fails alone. A batch writes each index page it
// touches once, however many of its rows share that page: on a large store, where the rows of a
// batch land on pages far apart, larger batches write far fewer pages per row.
const APPLY_BATCH = 500;

type Step = { line: number; create?: ImportRow; update?: ImportUpdate };

async function commandsOf(ctx: ApplyContext, step: Step, o: Required<ImportOptions>, present: ReadonlySet<string>): Promise<BatchCommand[]> {
  if (step.create) {
    const row = step.create;
    const input: Doc = {
      name: row.name,
      description: row.description,
      price: row.price,
      cost_price: row.costPrice,
      quantity_in_stock: row.quantity,
      reorder_point: row.reorderPoint,
      reorder_quantity: row.reorderQuantity,
      unit_of_measure: row.unit,
      category_id: await ctx.ensureCategory(categoryOf(row.category)),
    };
    if (o.hasSku && row.sku !== '') input.SKU = row.sku;
    if (row.barcode !== '') input.barcode_ref = row.barcode;
    return [{ type: 'inventory.create', payload: createPayload(input) }];
  }
  const u = step.update!;
  // A product deleted since the preview must not come back as a half-filled document.
  if (!present.has(u.id)) throw new Error('Product not found on this computer.');
  const { category, ...fields } = u.fields;
  if (typeof category === 'string') fields.category_id = await ctx.ensureCategory(categoryOf(category));
  const out: BatchCommand[] = [];
  if (Object.keys(fields).length > 0) out.push({ type: 'inventory.update', payload: { item_id: u.id, ...fields } });
  if (u.stockDelta !== null && u.stockDelta !== 0) out.push({ type: 'inventory.adjust_stock', payload: { item_id: u.id, quantity: u.stockDelta } });
  return out;
}

// How far the import in progress has got, kept in the store beside the rows it wrote, so an
// import stopped by a crash can say so at the next visit.
export const META_IMPORT_PROGRESS = 'import_progress';

export interface StoppedImport {
  done: number;
  total: number;
}

// The import that stopped part way last time, or null.
export async function lastImportStopped(engine: LocalEngine): Promise<StoppedImport | null> {
  const text = await engine.getMeta(META_IMPORT_PROGRESS);
  if (!text) return null;
  try {
    const v = JSON.parse(text) as Partial<StoppedImport>;
    const done = Number(v.done);
    const total = Number(v.total);
    return Number.isInteger(done) && Number.isInteger(total) && total > 0 ? { done, total } : null;
  } catch {
    return null;
  }
}

export function importStoppedText(p: StoppedImport): string {
  return `The last import stopped after ${wholeNumber.format(p.done)} of ${wholeNumber.format(p.total)} rows.`;
}

const progressText = (done: number, total: number) => JSON.stringify({ done, total });

// Rows written chunk by chunk leave the product search index in many small pieces, each of which
// a search must look through, and the query planner's statistics describing a store a fraction of
// the size. Both are brought up to date once the rows are in, so a search straight after an
// import is as quick as on a store that had the products all along. The statistics are refreshed
// as in the page's idle moments (bounded, only tables that changed a lot); a failure here leaves
// the rows imported and only the search as it was.
const TIDY_AFTER_IMPORT = ["INSERT INTO product_search (product_search) VALUES ('optimize')", 'PRAGMA optimize = 0x10002'];

async function tidyAfterImport(engine: LocalEngine): Promise<void> {
  for (const sql of TIDY_AFTER_IMPORT) {
    try {
      await engine.driver.run(sql);
    } catch {
      // see above
    }
  }
}

async function presentProducts(engine: LocalEngine, ids: readonly string[]): Promise<Set<string>> {
  if (ids.length === 0) return new Set();
  const rows = await engine.driver.all<{ id: string }>(
    `SELECT id FROM docs WHERE collection = 'inventory_items' AND id IN (${ids.map(() => '?').join(', ')})`,
    [...ids],
  );
  return new Set(rows.map((r) => r.id));
}

// The order rows reach the store in. Each batch is one transaction, and every page of an index it
// touches is written out whole, so a batch whose rows sit far apart in an index writes a page per
// row: on a store of tens of thousands of products that is most of an import's work. The rows
// are therefore taken in the order of the indexes they write most: products already there by
// id (their document, its codes, search entry and history are all kept by id), new products by
// name (their ids are new, so only the name indexes care where they go). No row depends on
// another: the plan has already settled which row keeps a product or a code.
function applyOrder(plan: ImportPlan): Step[] {
  const byId = (a: ImportUpdate, b: ImportUpdate) => (a.id < b.id ? -1 : a.id > b.id ? 1 : a.row.line - b.row.line);
  const key = (row: ImportRow) => row.name.toLowerCase();
  const byName = (a: ImportRow, b: ImportRow) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : a.line - b.line);
  return [
    ...[...plan.updates].sort(byId).map((u) => ({ line: u.row.line, update: u })),
    ...[...plan.creates].sort(byName).map((row) => ({ line: row.line, create: row })),
  ];
}

// Each row is its own command (or an update and its stock move), so a row that fails leaves the
// others standing; importing the same file again finds the saved rows and does not add them twice.
export async function applyProductImport(ctx: ApplyContext, parse: ImportParse, plan: ImportPlan, options: ImportOptions = {}): Promise<ImportResult> {
  const o = importOptions(options);
  const issues: ImportIssue[] = [...plan.problems];
  let created = 0;
  let updated = 0;
  const steps = applyOrder(plan);
  const total = steps.length;
  await ctx.engine.setMeta(META_IMPORT_PROGRESS, progressText(0, total));
  ctx.onProgress?.(0, total);
  let done = 0;
  const fail = (row: ImportRow, e: unknown) => issues.push({ line: row.line, name: row.name, reason: failureReason(e), cells: row.cells });
  try {
    for (let from = 0; from < total; from += APPLY_BATCH) {
      const chunk = steps.slice(from, from + APPLY_BATCH);
      // Rows whose commands are ready, each with the positions of its commands in the batch.
      const ready: { step: Step; at: number[] }[] = [];
      const commands: BatchCommand[] = [];
      const ids = chunk.flatMap((st) => (st.update ? [st.update.id] : []));
      const present = await presentProducts(ctx.engine, ids);
      for (const step of chunk) {
        const row = step.create ?? step.update!.row;
        try {
          const list = await commandsOf(ctx, step, o, present);
          ready.push({ step, at: list.map((_, i) => commands.length + i) });
          commands.push(...list);
        } catch (e) {
          fail(row, e);
        }
      }
      // The count goes into the store with the chunk's rows, so it never says more or less than landed.
      const outcomes = await enqueueBatch(ctx.engine, commands, {
        preload: { collection: 'inventory_items', ids },
        meta: [[META_IMPORT_PROGRESS, progressText(done + chunk.length, total)]],
        quiet: true,
      });
      for (const { step, at } of ready) {
        const row = step.create ?? step.update!.row;
        const failed = at.map((i) => outcomes[i]).find((r) => !r.ok);
        if (failed && !failed.ok) fail(row, failed.error);
        else if (step.create) created++;
        else updated++;
      }
      done += chunk.length;
      ctx.onProgress?.(done, total);
    }
  } finally {
    // The screens behind the dialog read the products again once, not after every batch: on a
    // large store each of those reads costs more the more products there are.
    if (done > 0) ctx.engine.emit({ collections: ['inventory_items'], commands: true });
  }
  await ctx.engine.deleteMeta(META_IMPORT_PROGRESS);
  if (created + updated > 0) await tidyAfterImport(ctx.engine);
  issues.sort((a, b) => a.line - b.line);
  return { created, updated, skipped: plan.leftAlone.length, failed: issues.length, issues, header: parse.header };
}

const count = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function importSummary(result: Pick<ImportResult, 'created' | 'updated' | 'skipped' | 'failed' | 'issues'>): string {
  const out = [`Imported ${count(result.created, 'product')}.`];
  if (result.updated > 0) out.push(`Updated ${count(result.updated, 'product')}.`);
  if (result.skipped > 0) out.push(`${result.skipped} already existed and ${result.skipped > 1 ? 'were' : 'was'} left as they are.`);
  if (result.failed > 0) {
    const first = result.issues.slice(0, 3).map(issueText).join(' ');
    out.push(`${count(result.failed, 'row')} could not be read: ${first}${result.issues.length > 3 ? ' ...' : ''}`);
  }
  return out.join(' ');
}

export function problemRowsCsv(header: readonly string[], issues: readonly ImportIssue[]): string {
  const width = header.length;
  const rows = issues.map((i) => {
    const cells = i.cells.slice(0, width);
    while (cells.length < width) cells.push('');
    return [...cells, capitalFirst(i.reason)];
  });
  return writeCsv([...header, 'Problem'], rows);
}

// "2026-03-04": file names carry the UTC date, the same on every computer.
export function problemsFileName(now: Date = new Date()): string {
  return `vorna-import-problems-${now.toISOString().slice(0, 10)}.csv`;
}

// What the preview says of how it read a file, when that is not a comma-separated UTF-8 file.
export function importReadNote(encoding: TextEncodingName, separator: CsvSeparator, mixed = false): string | null {
  const words = mixed
    ? ['Read as UTF-8 text, except for lines written another way: those are not imported.']
    : encoding === 'Windows-1252'
      ? ['Read as Windows-1252 text, the way a spreadsheet saves a plain CSV.']
      : encoding === 'UTF-16LE' || encoding === 'UTF-16BE'
        ? ['Read as UTF-16 text, the way a spreadsheet saves "Unicode text".']
        : [];
  if (separator === '\t') words.push('The columns are separated by tabs.');
  if (separator === ';') words.push('The columns are separated by semicolons, and a comma in a number is its decimal point.');
  return words.length > 0 ? words.join(' ') : null;
}

export function isExcelName(name: string): boolean {
  return /\.xlsx?$/i.test(name.trim());
}

export interface ImportFile {
  name?: string;
  size?: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

function fileOf(value: unknown): ImportFile | null {
  if (value && typeof value === 'object' && typeof (value as { arrayBuffer?: unknown }).arrayBuffer === 'function') return value as ImportFile;
  return null;
}

// The offline import behind the catalogue service's `import`: the whole file, planned against the
// products here, then applied.
export async function importProductsOffline(
  ctx: ApplyContext,
  form: FormData | Blob,
  hasSku: boolean,
): Promise<{ message: string; result: ImportResult }> {
  const isForm = typeof FormData !== 'undefined' && form instanceof FormData;
  const file = fileOf(isForm ? (form as FormData).get('file') : form);
  if (!file) throw new Error(CHOOSE_CSV);
  if (isExcelName(file.name ?? '')) throw new Error(EXCEL_OFFLINE);
  const tooLarge = importFileRefusal(file.size ?? 0);
  if (tooLarge) throw new Error(tooLarge);
  const read = await readTextFile(file);
  if (!read.ok) throw new Error(read.problem);
  const parse = parseProductCsv(read.text, { mixed: read.mixed });
  if (parse.fatal) throw new Error(parse.fatal);
  if (parse.rows.length === 0) throw new Error(parse.errors[0] ?? NO_PRODUCTS);
  const flag = (name: string) => (isForm ? (form as FormData).get(name) : null);
  const options: ImportOptions = { hasSku, updateExisting: flag('update_existing') === '1', setStock: flag('set_stock') === '1' };
  const plan = planProductImport(parse, await existingProducts(ctx.engine), options);
  const result = await applyProductImport(ctx, parse, plan, options);
  return { message: importSummary(result), result };
}

// ---- the cloud's import, in a store linked to a Vorna account ----

export const CLOUD_IMPORT_FAILED = 'The server could not finish the import.';
export const CLOUD_IMPORT_DONE = 'The import finished.';
export const CLOUD_IMPORT_RUNNING = 'The server is still importing. The products will appear here as it finishes.';
export const IMPORT_POLL_MS = 2000;
export const IMPORT_POLL_LIMIT_MS = 180_000;
export const IMPORT_SYNC_EVERY_MS = 15_000;
export const IMPORT_SYNC_TIMES = 20;

const countOf = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);

// An ImportResult as the cloud sends it; missing counts are 0 and unreadable issues are dropped.
export function readImportResult(value: unknown): ImportResult | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  const issues = (Array.isArray(v.issues) ? v.issues : [])
    .filter((i): i is Record<string, unknown> => !!i && typeof i === 'object')
    .map((i) => ({
      line: countOf(i.line),
      name: typeof i.name === 'string' ? i.name : '',
      reason: typeof i.reason === 'string' ? i.reason : '',
      cells: Array.isArray(i.cells) ? i.cells.map((c) => (typeof c === 'string' ? c : String(c ?? ''))) : [],
    }));
  return {
    created: countOf(v.created),
    updated: countOf(v.updated),
    skipped: countOf(v.skipped),
    failed: countOf(v.failed),
    issues,
    header: Array.isArray(v.header) ? v.header.map((h) => String(h ?? '')) : [],
  };
}

export interface CloudImportSteps {
  // Sends the form; the answer is {result?, message?} or {job_id}.
  send: () => Promise<unknown>;
  status: (jobId: string) => Promise<unknown>;
  wait: (ms: number) => Promise<void>;
  onProgress?: (processed: number, total: number) => void;
  // Asks the sync to run; its failure is no concern of the import.
  requestSync?: () => unknown;
  // Runs `fn` later (the repeated sync requests after a job that had not finished).
  later?: (fn: () => void, ms: number) => void;
}

export interface CloudImportOutcome {
  message: string;
  result: ImportResult | null;
  completed: boolean;
}

function askSync(steps: CloudImportSteps): void {
  try {
    Promise.resolve(steps.requestSync?.()).catch(() => undefined);
  } catch {
    // the next pass brings the products
  }
}

export async function runCloudImport(steps: CloudImportSteps): Promise<CloudImportOutcome> {
  const answer = ((await steps.send()) ?? {}) as Record<string, unknown>;
  const jobId = answer.job_id;
  if (jobId === undefined || jobId === null || jobId === '') {
    askSync(steps);
    const message = typeof answer.message === 'string' && answer.message ? answer.message : CLOUD_IMPORT_DONE;
    return { message, result: readImportResult(answer.result), completed: true };
  }
  let job: Record<string, unknown> = {};
  let completed = false;
  for (let waited = 0; waited < IMPORT_POLL_LIMIT_MS; ) {
    await steps.wait(IMPORT_POLL_MS);
    waited += IMPORT_POLL_MS;
    let read: unknown;
    try {
      read = await steps.status(String(jobId));
    } catch {
      continue;
    }
    job = read && typeof read === 'object' ? (read as Record<string, unknown>) : {};
    if (job.status === 'failed') {
      throw new Error(typeof job.error_message === 'string' && job.error_message ? job.error_message : CLOUD_IMPORT_FAILED);
    }
    if (job.status === 'completed') {
      completed = true;
      break;
    }
    const total = countOf(job.total);
    if (total > 0) steps.onProgress?.(countOf(job.processed), total);
  }
  askSync(steps);
  if (!completed && steps.later) {
    let left = IMPORT_SYNC_TIMES;
    const again = () => {
      askSync(steps);
      if (--left > 0) steps.later!(again, IMPORT_SYNC_EVERY_MS);
    };
    steps.later(again, IMPORT_SYNC_EVERY_MS);
  }
  return { message: completed ? CLOUD_IMPORT_DONE : CLOUD_IMPORT_RUNNING, result: readImportResult(job.result), completed };
}
