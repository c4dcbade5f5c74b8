// The local stand-in for the cloud's inventory, customers and sales endpoints. Reads come from the
// engine; every write is queued as commands and then nudges the sync, so screens behave the same
// whether the store lives only on this computer or is a replica of a cloud business.
import type { LocalEngine } from '../engine/engine';
import type { Doc } from '../engine/types';
import { roundHalfUp } from '../money/money';
import { remainingQuantities, selectReturn, wantedFromItems } from '../money/returns';
import { enqueue, enqueueCommand, readAhead } from '../queue/enqueue';
import { isPlanError } from '../engine/errors';
import type { CommandRecord } from '../queue/types';
import type { CommandType } from '../engine/commands';
import {
  countSales,
  listSales,
  salesInsight,
  pageSalesFiltered,
  salesGlance,
  salesFacets,
  salesInsights,
  salesRevenue,
  salesSummary,
  salesWithCardReference,
  unconfirmedPayments,
  type SaleDoc,
} from '../sales/queries';
import type { RichSalesFilter } from '../sales/sql';
import {
  CATEGORIES,
  categoriesOf,
  categoryCounts,
  correctStock,
  findProductsByCode,
  findProductsByVariantCode,
  listCategories,
  listStockMovements,
  queryCustomers,
  queryInventory,
  stockMovementOperators,
  type MovementQuery,
} from '../stock/queries';
import { categoryNames, categoryView, nairaOf, productView, variationsWithoutCodes, type ProductView } from '../till/productView';
import { periodBounds } from './period';
import { customerRecord, saleRecord, saleReturnState, type CustomerRecord, type SaleRecord, type SaleSyncState } from './records';
import { resolvePaymentNotices, SALE_RECORDED } from '../planners';
import { localSku } from '../planners/catalogue';
import { saleSyncStates } from './sync-state';
import { checkCodesFree, freshCodes, numberNewVariants } from './codes';
import { isObj, textOf as text } from '../lib/values';

export interface CatalogueServiceOptions {
  engine: LocalEngine;
  // Asks the sync scheduler to run; its failure is ignored, the commands wait for the next pass.
  syncNow?: () => unknown;
  // The signed-in person's name, the creator of sales whose document names none.
  creatorName?: () => string | null | undefined;
  // A store kept only on this computer has nothing to sync, so sales carry no sync state.
  localOnly?: boolean;
}

export const RETURN_REASON_DEFAULT = 'Returned from Vorna Desktop';
export const RETURN_RECORDED = 'Return recorded. It will reach the server when this computer is online.';

type Input = Record<string, unknown>;

const given = (v: unknown): boolean => v !== undefined && v !== null;
const setText = (v: unknown): boolean => given(v) && v !== '';

function notFound(thing: 'Product' | 'Category' | 'Customer' | 'Sale'): Error {
  return new Error(`${thing} not found on this computer.`);
}

// A planner's refusal reaches screens as a plain error, so they show its message alone.
function plain(e: unknown): unknown {
  return isPlanError(e) ? new Error(e.message) : e;
}

function definedFields(input: Input | null | undefined): Doc {
  const out: Doc = {};
  for (const [k, v] of Object.entries(input ?? {})) if (v !== undefined) out[k] = v;
  return out;
}

function counted(v: unknown, fallback: number): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? Math.max(1, Math.floor(n)) : fallback;
}

export function pagingWindow(params: Input | null | undefined): { limit: number; offset: number } {
  const size = counted(params?.page_size, 20);
  const page = counted(params?.page_number, 1);
  return { limit: size, offset: (page - 1) * size };
}

function hasVariants(doc: Doc): boolean {
  const list = (v: unknown) => Array.isArray(v) && v.length > 0;
  return list(doc.variant_combinations) || list(doc.variations);
}

function withoutKeys(entry: unknown, keys: readonly string[]): unknown {
  if (!isObj(entry)) return entry;
  const out: Doc = {};
  for (const [k, v] of Object.entries(entry)) if (!keys.includes(k)) out[k] = v;
  return out;
}

// What "inventory.create" carries for a product typed into the form (money in naira).
export function createPayload(input: Input): Doc {
  const p: Doc = {
    name: input.name,
    description: input.description ?? '',
    price: input.price,
    cost_price: input.cost_price ?? 0,
    quantity_in_stock: input.quantity_in_stock,
    reorder_point: input.reorder_point ?? 0,
    reorder_quantity: input.reorder_quantity ?? 0,
    unit_of_measure: input.unit_of_measure ?? '',
    category_id: input.category_id,
    image_url: input.image_url ?? '',
    visible: input.visible ?? true,
    is_digital: input.is_digital ?? false,
  };
  if (setText(input.SKU)) p.SKU = input.SKU;
  if (setText(input.tax_group_id)) p.tax_group_id = input.tax_group_id;
  if (setText(input.barcode_ref)) p.barcode_ref = input.barcode_ref;
  if (given(input.weight)) p.weight = input.weight;
  if (Array.isArray(input.variations) && input.variations.length > 0) p.variations = input.variations;
  if (Array.isArray(input.variant_combinations) && input.variant_combinations.length > 0) {
    p.variant_combinations = variationsWithoutCodes(input.variant_combinations);
  }
  return p;
}

// The product's codes as an update will leave them, for the one-code-one-product check. Variants
// named by SKU keep theirs unless given new ones; new variants bring only what they are given.
function codesAfterUpdate(doc: Doc, changes: Doc): Doc {
  const after: Doc = { ...doc };
  if (given(changes.SKU)) after.SKU = changes.SKU;
  if (given(changes.barcode_ref)) after.barcode_ref = changes.barcode_ref;
  if (Array.isArray(changes.variant_combinations)) {
    const current: Doc[] = Array.isArray(doc.variant_combinations) ? doc.variant_combinations.filter(isObj) : [];
    after.variant_combinations = changes.variant_combinations.map((raw: unknown) => {
      const e: Doc = isObj(raw) ? raw : {};
      const cur = setText(e.sku) ? current.find((c) => c.sku === e.sku) : undefined;
      return { sku: e.sku, barcode_ref: given(e.barcode_ref) ? e.barcode_ref : cur?.barcode_ref };
    });
  }
  return after;
}

const UPDATE_FIELDS = [
  'SKU',
  'name',
  'description',
  'price',
  'cost_price',
  'reorder_point',
  'reorder_quantity',
  'unit_of_measure',
  'category_id',
  'image_url',
  'visible',
  'is_digital',
  'barcode_ref',
] as const;

function categoryName(v: unknown): string {
  return text(v).trim().toLowerCase();
}

function categoryRecord(id: string, data: Doc | null): { id: string; name: string; description: string } {
  return { id, name: text(data?.name), description: text(data?.description) };
}

function discountAmount(discount: unknown): number {
  if (typeof discount === 'number') return discount;
  if (isObj(discount) && typeof discount.amount === 'number') return discount.amount;
  return 0;
}

// What "sale.create" carries for a sale rung up at the till.
export function salePayload(input: Input): Doc {
  const items = (Array.isArray(input.items) ? input.items : []).map((raw) => {
    const it: Input = isObj(raw) ? raw : {};
    const out: Doc = {};
    for (const k of ['item_id', 'sku', 'barcode', 'name', 'quantity']) if (given(it[k])) out[k] = it[k];
    // What the till showed for the line, for the planner to hold the sale if it has changed.
    if (isObj(it.shown) && typeof it.shown.price === 'number' && Number.isFinite(it.shown.price)) {
      out.shown = { price: it.shown.price, variant_sku: typeof it.shown.variant_sku === 'string' ? it.shown.variant_sku : null };
    }
    const amount = discountAmount(it.discount);
    if (Number.isFinite(amount) && amount > 0) {
      const d: Doc = { type: 'manual', amount: roundHalfUp(amount) };
      const name = isObj(it.discount) ? it.discount.name : undefined;
      if (given(name)) d.name = name;
      out.discount = d;
    }
    return out;
  });
  const payload: Doc = { items, payment: isObj(input.payment) ? definedNonNull(input.payment) : {} };
  if (isObj(input.customer_data)) payload.customer_data = definedNonNull(input.customer_data);
  if (given(input.deposit_reference)) payload.deposit_reference = input.deposit_reference;
  if (given(input.location)) payload.location = input.location;
  if (given(input.sale_id)) payload.sale_id = input.sale_id;
  return payload;
}

function definedNonNull(input: Input): Doc {
  const out: Doc = {};
  for (const [k, v] of Object.entries(input)) if (given(v)) out[k] = v;
  return out;
}

// What a code means to the catalogue: the products carrying it (`by_code`) or else its search.
type CodeAnswer = { total_items: number; inventory: ProductView[]; variant_sku: string | null; by_code: boolean };

export class InventoryOperations {
  constructor(protected readonly service: CatalogueService) {}

  private get engine(): LocalEngine {
    return this.service.engine;
  }

  async list(params: Input = {}): Promise<{ total_items: number; inventory: ProductView[] }> {
    const { limit, offset } = pagingWindow(params);
    const search = text(params.search_term);
    // The rows, their total and the category names they are shown with come in one read.
    const page = await queryInventory(
      this.engine,
      {
        search,
        categoryId: setText(params.category_id) ? String(params.category_id) : null,
        lowStock: params.is_low_stock === true || params.is_low_stock === 'true',
        sort: setText(params.sort) ? String(params.sort) : undefined,
        dir: params.dir === 'desc' ? 'desc' : 'asc',
        limit,
        offset,
      },
      [CATEGORIES],
    );
    const names = categoryNames(categoriesOf(page.also[0] ?? []));
    let items = page.items;
    let total = page.total;
    if (items.length === 0 && search.trim() !== '' && offset === 0) {
      items = await this.variantMatches(search, limit);
      total = items.length;
    }
    return { total_items: total, inventory: items.map((d) => productView(d, names)) };
  }

  // A code scanned or typed may belong to one variant, which the engine's search does not see.
  private variantMatches(search: string, limit: number): Promise<{ id: string; data: Doc }[]> {
    return findProductsByVariantCode(this.engine, search.trim(), limit);
  }

  // What a scanned or typed code means: the products (and variant) carrying exactly that code,
  // found through the code table in one statement; only when none does, the search as typed.
  // `variant_sku` names the variant whose code it is, so a variant wins over a product whose name
  // or SKU merely contains the code.
  async findByCode(code: unknown): Promise<CodeAnswer> {
    const exact = await this.findExactCode(code);
    if (exact) return exact;
    const found = await this.list({ search_term: text(code).trim(), page_size: 50 });
    return { ...found, variant_sku: null, by_code: false };
  }

  // The code table's half of `findByCode`, null when no product carries the code: what the till
  // asks while a scanner is still typing, when the burst may yet be only the start of a code and
  // the search would be wasted.
  async findExactCode(code: unknown): Promise<(CodeAnswer & { by_code: true }) | null> {
    const wanted = text(code).trim();
    if (wanted === '') return null;
    const hits = await findProductsByCode(this.engine, wanted);
    if (hits.length === 0) return null;
    const names = new Map<string, string>();
    for (const h of hits) {
      const categoryId = h.data.category_id;
      if (typeof categoryId === 'string' && h.categoryName !== null) names.set(categoryId, h.categoryName);
    }
    return {
      total_items: hits.length,
      inventory: hits.map((h) => productView({ id: h.id, data: h.data }, names)),
      variant_sku: hits[0].variantSku,
      by_code: true,
    };
  }

  private async product(id: string): Promise<Doc> {
    const doc = await this.engine.getDoc('inventory_items', id);
    if (!doc) throw notFound('Product');
    return doc;
  }

  // The product and its category's name, read together.
  async get(id: string): Promise<ProductView> {
    const [row] = await this.engine.driver.all<{ data: string; category: string | null }>(
      "SELECT p.data AS data, c.data AS category FROM docs p " +
        "LEFT JOIN docs c ON c.collection = 'categories' AND c.id = json_extract(p.data, '$.category_id') " +
        "WHERE p.collection = 'inventory_items' AND p.id = ?",
      [id],
    );
    if (!row) throw notFound('Product');
    const doc = JSON.parse(row.data) as Doc;
    const names = new Map<string, string>();
    if (typeof doc.category_id === 'string' && row.category !== null) names.set(doc.category_id, text((JSON.parse(row.category) as Doc).name));
    return productView({ id, data: doc }, names);
  }

  async create(input: Input): Promise<ProductView> {
    if (!setText(input?.category_id)) throw new Error('Choose a category for the product.');
    const payload = createPayload(input);
    // A product left to the local SKU has a prefix of its own; one typed here may lead into codes other products carry.
    if (setText(payload.SKU) && payload.variant_combinations) {
      payload.variant_combinations = await numberNewVariants(this.engine, null, String(payload.SKU), payload.variant_combinations);
    }
    await checkCodesFree(this.engine, null, freshCodes(null, payload));
    const cmd = await this.service.queue('inventory.create', payload);
    return this.get(String(cmd.payload.item_id));
  }

  async update(input: Input): Promise<ProductView> {
    const id = String(input?.id ?? '');
    const doc = await this.product(id);
    const current = productView({ id, data: doc });
    const changes: Doc = {};
    for (const key of UPDATE_FIELDS) if (given(input[key])) changes[key] = input[key];
    if ('tax_group_id' in input) changes.tax_group_id = input.tax_group_id ?? null;
    const differs = (a: unknown, b: unknown) => JSON.stringify(a ?? []) !== JSON.stringify(b ?? []);
    if (Array.isArray(input.variations) && differs(input.variations, current.variations)) {
      changes.variations = input.variations;
    }
    if (Array.isArray(input.variant_combinations) && differs(input.variant_combinations, current.variant_combinations)) {
      const productSku = setText(doc.SKU) ? String(doc.SKU) : localSku(id);
      changes.variant_combinations = await numberNewVariants(this.engine, doc, productSku, variationsWithoutCodes(input.variant_combinations));
    }
    await checkCodesFree(this.engine, id, freshCodes(doc, codesAfterUpdate(doc, changes)));
    const wanted = input.quantity_in_stock;
    // A stock box the form could not read (NaN) means no stock change, not a broken adjustment.
    const delta = typeof wanted === 'number' && Number.isFinite(wanted) && wanted !== current.quantity_in_stock ? wanted - current.quantity_in_stock : 0;
    if (delta !== 0 && hasVariants(doc)) {
      throw new Error('This product has variants: change the stock of a specific variant with Add stock.');
    }
    const update = Object.keys(changes).length > 0;
    if (update) await this.service.queue('inventory.update', { item_id: id, ...changes }, false);
    if (delta !== 0) await this.service.queue('inventory.adjust_stock', { item_id: id, quantity: delta, reason: 'edit' }, false);
    if (update || delta !== 0) this.service.syncSoon();
    return this.get(id);
  }

  async remove(id: string): Promise<{ message: string }> {
    await this.product(id);
    await this.service.queue('inventory.delete', { item_id: id });
    return { message: 'Product deleted' };
  }

  async duplicate(id: string): Promise<ProductView> {
    const view = productView({ id, data: await this.product(id) });
    const copy: Input = {
      name: `${view.name} (Copy)`,
      description: view.description,
      price: view.price,
      cost_price: view.cost_price ?? 0,
      quantity_in_stock: view.quantity_in_stock,
      reorder_point: view.reorder_point ?? 0,
      reorder_quantity: view.reorder_quantity ?? 0,
      unit_of_measure: view.unit_of_measure ?? '',
      category_id: view.category_id ?? '',
      image_url: view.image_url ?? '',
      visible: view.visible,
      is_digital: view.is_digital,
      variations: view.variations,
      // The copy must get codes of its own, and the server's reservations stay with the original.
      variant_combinations: view.variant_combinations.map((v) => withoutKeys(v, ['sku', 'barcode_ref', 'barcode', 'reserved'])),
    };
    const cmd = await this.service.queue('inventory.create', createPayload(copy));
    return this.get(String(cmd.payload.item_id));
  }

  async restock(id: string, quantity: unknown, sku?: string | null): Promise<ProductView> {
    if (typeof quantity !== 'number' || !Number.isInteger(quantity) || quantity <= 0) {
      throw new Error('Enter a whole number greater than zero.');
    }
    const doc = await this.product(id);
    if (!setText(sku) && hasVariants(doc)) throw new Error('Choose which variant to add stock to.');
    const payload: Doc = { item_id: id, quantity };
    if (setText(sku)) payload.sku = sku;
    await this.service.queue('inventory.adjust_stock', payload);
    return this.get(id);
  }

  async correctStock(
    id: string,
    countedQuantity: number,
    reason: string,
    extra: { variantSku?: string | null; note?: string | null } = {},
  ): Promise<ProductView> {
    try {
      await correctStock(this.engine, { itemId: id, counted: countedQuantity, reason, sku: extra.variantSku ?? null, note: extra.note ?? null });
    } catch (e) {
      throw plain(e);
    }
    this.service.syncSoon();
    return this.get(id);
  }

  movements(filter: MovementQuery = {}) {
    return listStockMovements(this.engine, filter);
  }

  movementOperators(itemId?: string | null): Promise<string[]> {
    return stockMovementOperators(this.engine, itemId);
  }

  async categories() {
    const list = (await listCategories(this.engine)).map(categoryView);
    return { total_categories: list.length, categories: list };
  }

  // How many products each category holds, all counted in one read.
  async categoryCounts(): Promise<{ counts: Record<string, number> }> {
    const counts: Record<string, number> = {};
    for (const c of await categoryCounts(this.engine)) counts[c.id] = c.count;
    return { counts };
  }

  async createCategory(input: Input = {}): Promise<{ id: string; name: string; description: string }> {
    const name = categoryName(input.name);
    if (name === '') throw new Error('Enter a category name.');
    const existing = (await listCategories(this.engine)).find((c) => c.data?.name === name);
    if (existing) return categoryRecord(existing.id, existing.data);
    const cmd = await this.service.queue('category.create', { name, description: input.description ?? '' });
    const id = String(cmd.payload.category_id);
    return categoryRecord(id, await this.engine.getDoc('categories', id));
  }

  async updateCategory(id: string, input: Input = {}): Promise<{ id: string; name: string; description: string }> {
    if (!(await this.engine.getDoc('categories', id))) throw notFound('Category');
    const changes: Doc = {};
    if (given(input.name)) {
      const name = categoryName(input.name);
      if (name === '') throw new Error('Enter a category name.');
      const clash = (await listCategories(this.engine)).find((c) => c.id !== id && c.data?.name === name);
      if (clash) throw new Error(`There is already a category called "${name}". Pick a different name.`);
      changes.name = name;
    }
    if (given(input.description)) changes.description = input.description;
    if (Object.keys(changes).length > 0) await this.service.queue('category.update', { category_id: id, ...changes });
    return categoryRecord(id, await this.engine.getDoc('categories', id));
  }

  async deleteCategory(id: string): Promise<{ message: string }> {
    const category = await this.engine.getDoc('categories', id);
    if (!category) throw notFound('Category');
    if (category.name === 'general') throw new Error('"General" is the default category and cannot be deleted.');
    const { total } = await queryInventory(this.engine, { categoryId: id, limit: 1 });
    if (total > 0) {
      const who = typeof category.name === 'string' ? `"${category.name}"` : 'This category';
      const held = total === 1 ? `${total} product is still in it. Move it` : `${total} products are still in it. Move them`;
      throw new Error(`${who} cannot be deleted yet: ${held} to another category (Edit product), then delete this one.`);
    }
    await this.service.queue('category.delete', { category_id: id });
    return { message: 'Category deleted' };
  }
}

export class CustomerOperations {
  constructor(protected readonly service: CatalogueService) {}

  private get engine(): LocalEngine {
    return this.service.engine;
  }

  async list(params: Input = {}): Promise<{ total_customers: number; customers: CustomerRecord[] }> {
    const { limit, offset } = pagingWindow(params);
    const page = await queryCustomers(this.engine, { search: text(params.search_term), limit, offset });
    return { total_customers: page.total, customers: page.items.map((d) => customerRecord(d.id, d.data)) };
  }

  async get(id: string): Promise<CustomerRecord> {
    const doc = await this.engine.getDoc('customers', id);
    if (!doc) throw notFound('Customer');
    return customerRecord(id, doc);
  }

  async create(input: Input = {}): Promise<CustomerRecord> {
    if (text(input.name).trim() === '') throw new Error("Enter the customer's name.");
    const cmd = await this.service.queue('customer.create', definedFields(input));
    const id = String(cmd.payload.customer_id);
    return customerRecord(id, await this.engine.getDoc('customers', id));
  }

  async update(id: string, changes: Input = {}): Promise<CustomerRecord> {
    const doc = await this.engine.getDoc('customers', id);
    if (!doc) throw notFound('Customer');
    // The id leads the payload, and a stray customer_id among the changes cannot retarget it.
    const payload: Doc = { customer_id: id, ...definedFields(changes) };
    payload.customer_id = id;
    // An older record keeps its number as `phone`, which the record falls back to: a cleared
    // number clears both.
    if (payload.phone_no === null && doc.phone !== undefined && doc.phone !== null) payload.phone = null;
    await this.service.queue('customer.update', payload);
    return this.get(id);
  }

  async remove(id: string): Promise<{ message: string }> {
    await this.get(id);
    await this.service.queue('customer.delete', { customer_id: id });
    return { message: 'Customer deleted' };
  }
}

const LISTED_STATUSES = new Set(['completed', 'refunded']);

export class SalesOperations {
  constructor(protected readonly service: CatalogueService) {}

  private get engine(): LocalEngine {
    return this.service.engine;
  }

  private async sale(id: string): Promise<Doc> {
    const doc = await this.engine.getSale(id);
    if (!doc) throw notFound('Sale');
    return doc;
  }

  private async record(id: string): Promise<SaleRecord> {
    const [rec] = await this.service.saleRecords([{ id, data: await this.sale(id) }]);
    return rec;
  }

  // What recording this sale will read, asked for while the cashier's click is still on its way,
  // so that the sale's write is the only trip to the store after it. Reads only.
  async prepare(input: Input = {}): Promise<void> {
    await readAhead(this.engine, 'sale.create', salePayload(input));
  }

  // The sale as the write stored it: nothing is read back on the way to the receipt. A sale sent
  // again under the key of one already recorded is answered with the stored sale.
  async create(input: Input = {}): Promise<SaleRecord> {
    let id: string;
    let doc: Doc | null | undefined;
    let known: Map<string, SaleSyncState> | undefined;
    try {
      const written = await enqueueCommand(this.engine, 'sale.create', salePayload(input));
      this.service.syncSoon();
      id = String(written.record.payload.sale_id);
      doc = written.doc('sales', id);
      // Just queued, so not yet sent.
      known = new Map([[id, 'pending']]);
    } catch (e) {
      if (!isPlanError(e) || e.code !== SALE_RECORDED) throw e;
      id = String(input.sale_id);
      doc = await this.engine.getSale(id);
    }
    if (!doc) throw new Error('The sale was saved but could not be read back.');
    const [rec] = await this.service.saleRecords([{ id, data: doc }], known);
    return rec;
  }

  async list(params: Input = {}): Promise<{ total_items: number; total_revenue: number; sales: SaleRecord[] }> {
    const { limit, offset } = pagingWindow(params);
    const filter = {
      search: setText(params.search_term) ? String(params.search_term) : null,
      status: typeof params.status === 'string' && LISTED_STATUSES.has(params.status) ? params.status : null,
    };
    const db = this.engine.driver;
    const [docs, count, revenue] = await Promise.all([
      listSales(db, filter, limit, offset),
      countSales(db, filter),
      salesRevenue(db),
    ]);
    return { total_items: count, total_revenue: nairaOf(revenue), sales: await this.service.saleRecords(docs) };
  }

  // The newest sales, how many there are and the transfers to confirm: a glance at the shop.
  async recent(limit = 5): Promise<{ total_items: number; sales: SaleRecord[]; to_confirm: { count: number; total: number } }> {
    const glance = await salesGlance(this.engine.driver, limit);
    return { total_items: glance.total, sales: await this.service.saleRecords(glance.sales), to_confirm: glance.toConfirm };
  }

  get(id: string): Promise<SaleRecord> {
    return this.record(id);
  }

  // Sale documents a screen read itself (with its other figures, in one read), as records.
  records(docs: readonly SaleDoc[]): Promise<SaleRecord[]> {
    return this.service.saleRecords(docs);
  }

  async report(params: Input = {}) {
    const period = params.period ?? 'monthly';
    const { from, to } = periodBounds(period, this.engine.clock.now());
    const summary = await salesSummary(this.engine.driver, { from, to });
    if (summary.count === 0) return { total_items: 0, sales: [] };
    return {
      total_items: 1,
      sales: [
        {
          group: from.toISOString(),
          total_sales: nairaOf(summary.total),
          total_discount: nairaOf(summary.discount),
          total_transactions: summary.count,
          average_sale_value: nairaOf(roundHalfUp(summary.total / summary.count)),
        },
      ],
    };
  }

  async find(filter: RichSalesFilter = {}, page: { limit?: number; offset?: number } = {}) {
    const f: RichSalesFilter = { ...filter, status: filter.status === 'all' ? null : filter.status };
    const db = this.engine.driver;
    const found = await pageSalesFiltered(db, f, page.limit, page.offset);
    return { sales: await this.service.saleRecords(found.sales), total: found.total };
  }

  insight(filter: RichSalesFilter = {}) {
    return salesInsight(this.engine.driver, { ...filter, status: null });
  }

  // The insight of several windows at once (the days of a week), in one statement.
  insights(windows: readonly { from: number; to: number }[], filter: RichSalesFilter = {}) {
    return salesInsights(this.engine.driver, windows, filter);
  }

  // The bank transfers still to be checked, without the rest of the facets.
  unconfirmed() {
    return unconfirmedPayments(this.engine.driver);
  }

  facets() {
    return salesFacets(this.engine.driver);
  }

  byCardReference(reference: string | null | undefined, excludeId?: string | null) {
    return salesWithCardReference(this.engine.driver, reference, excludeId);
  }

  async confirmPayment(id: string): Promise<SaleRecord> {
    const doc = await this.sale(id);
    if (doc.payment_unverified !== true) throw new Error('This payment is already confirmed.');
    try {
      await this.service.queue('sale.confirm_payment', { sale_id: id }, false);
    } catch (e) {
      throw plain(e);
    }
    await resolvePaymentNotices(this.engine, id);
    this.service.syncSoon();
    return this.record(id);
  }

  async return(id: string, request: { items?: unknown; reason?: unknown } = {}): Promise<{ message: string; refund_value: number }> {
    const doc = await this.sale(id);
    const state = saleReturnState(doc);
    if (state.state === 'full') throw new Error('This sale has already been returned in full.');
    const lines = state.lines;
    let wanted = remainingQuantities(state);
    // Where the goods of a line go back into stock when the variant it was sold as is gone: the
    // variant the cashier picked, by the line's item and SKU.
    const picks = new Map<string, string>();
    if (request.items !== undefined && request.items !== null) {
      const asked = (Array.isArray(request.items) ? request.items : []).filter(isObj) as {
        item_id: string;
        sku?: string | null;
        quantity: number;
        variant_sku?: unknown;
      }[];
      for (const it of asked) if (text(it.variant_sku)) picks.set(`${it.item_id}|${it.sku ?? ''}`, text(it.variant_sku));
      const matched = wantedFromItems(lines, asked);
      if (matched.problem) throw new Error(matched.problem);
      wanted = matched.wanted;
      lines.forEach((l, i) => {
        if (!(wanted[i] > l.remaining)) return;
        throw new Error(
          l.returned > 0
            ? `Only ${l.remaining} of ${l.name} can still be taken back (${l.returned} already returned).`
            : `Only ${l.quantity} of ${l.name} were sold.`,
        );
      });
    }
    const selection = selectReturn(lines, wanted);
    if (selection.problem) throw new Error(selection.problem);
    const reason = text(request.reason).trim() || RETURN_REASON_DEFAULT;
    const items = selection.items.map((it) => {
      const pick = picks.get(`${it.item_id}|${it.sku}`) ?? picks.get(`${it.item_id}|`);
      return {
        item_id: it.item_id,
        name: lines.find((l) => l.item_id === it.item_id && l.sku === it.sku)?.name ?? '',
        sku: it.sku,
        quantity: it.quantity,
        ...(pick ? { variant_sku: pick } : {}),
      };
    });
    try {
      await this.service.queue('sale.return', { sale_id: id, reason, items });
    } catch (e) {
      if (isPlanError(e) && e.code === 'item_not_found') {
        const item = e.message.replace(/^Item not found: /, '');
        throw new Error(`${item} is no longer in your products, so this return cannot be recorded here.`);
      }
      throw e;
    }
    return { message: RETURN_RECORDED, refund_value: selection.refundKobo / 100 };
  }
}

// The linked replica's service: its sales say whether they have reached the server yet.
export class CatalogueService {
  readonly engine: LocalEngine;
  readonly inventory: InventoryOperations;
  readonly customers: CustomerOperations;
  readonly sales: SalesOperations;
  protected readonly options: CatalogueServiceOptions;

  constructor(options: CatalogueServiceOptions) {
    this.options = options;
    this.engine = options.engine;
    this.inventory = new InventoryOperations(this);
    this.customers = new CustomerOperations(this);
    this.sales = new SalesOperations(this);
  }

  get localOnly(): boolean {
    return this.options.localOnly === true;
  }

  syncNow(): unknown {
    return this.options.syncNow?.();
  }

  // Fire and forget: a failed pass leaves the commands queued for the next one.
  syncSoon(): void {
    try {
      Promise.resolve(this.syncNow()).catch(() => undefined);
    } catch {
      // nothing to do: see above
    }
  }

  // Queues one command and, unless the caller has more to queue, asks for a sync.
  async queue(type: CommandType, payload: Doc, sync = true): Promise<CommandRecord> {
    const cmd = await enqueue(this.engine, type, payload);
    if (sync) this.syncSoon();
    return cmd;
  }

  // `known`: the sync state of sales the caller already knows it for, so they are not read again.
  async saleRecords(docs: readonly SaleDoc[], known?: ReadonlyMap<string, SaleSyncState>): Promise<SaleRecord[]> {
    const creator = this.options.creatorName?.() ?? '';
    const localOnly = this.localOnly;
    const states: ReadonlyMap<string, SaleSyncState> =
      localOnly ? new Map() : known && docs.every((d) => known.has(d.id)) ? known : await saleSyncStates(this.engine, docs.map((d) => d.id));
    return docs.map((d) => saleRecord(d.id, d.data, { creator, localOnly, sync: states.get(d.id) ?? null }));
  }
}

export interface ImportContext {
  engine: LocalEngine;
  // The id of the category of that (lower-case) name, made when the store has none yet.
  ensureCategory: (name: string) => Promise<string>;
  onProgress?: (done: number, total: number) => void;
}

// Reads a product file and applies it; the CSV rules live above this module, so the store hands
// the importer in.
export type ProductImporter = (ctx: ImportContext, form: FormData | Blob, hasSku: boolean) => Promise<unknown>;

export interface OfflineCatalogueOptions {
  engine: LocalEngine;
  creatorName?: () => string | null | undefined;
  // The store as a cloud business record, or a function that builds it when asked.
  business: unknown | (() => unknown);
  importer?: ProductImporter;
}

export class OfflineInventoryOperations extends InventoryOperations {
  constructor(
    service: CatalogueService,
    private readonly importer: ProductImporter | undefined,
  ) {
    super(service);
  }

  async import(form: FormData | Blob, hasSku = false, onProgress?: (done: number, total: number) => void): Promise<unknown> {
    if (!this.importer) throw new Error('Importing products is not available here.');
    const engine = this.service.engine;
    let known: Map<string, string> | null = null;
    const ensureCategory = async (name: string): Promise<string> => {
      if (!known) known = new Map((await listCategories(engine)).map((c) => [categoryName(c.data?.name), c.id] as [string, string]).reverse());
      const key = categoryName(name);
      const hit = known.get(key);
      if (hit) return hit;
      const made = await this.createCategory({ name: key });
      known.set(key, made.id);
      return made.id;
    };
    return this.importer({ engine, ensureCategory, onProgress }, form, hasSku);
  }
}

// The service of a store kept only on this computer: nothing to sync, and the business record is
// the store's own identity.
export class OfflineCatalogueService extends CatalogueService {
  override readonly inventory: OfflineInventoryOperations;
  readonly business: { get(): Promise<unknown> };

  constructor(options: OfflineCatalogueOptions) {
    super({ engine: options.engine, creatorName: options.creatorName, localOnly: true });
    this.inventory = new OfflineInventoryOperations(this, options.importer);
    const source = options.business;
    this.business = {
      get: async () => (typeof source === 'function' ? await (source as () => unknown)() : source),
    };
  }

  override syncNow(): unknown {
    return undefined;
  }
}
