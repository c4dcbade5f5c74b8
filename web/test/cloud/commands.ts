// The cloud's side of a pushed command: check it against the business's documents, apply it and
// say how it went. Documents are kept in the shape the desktop engine keeps them (money in kobo),
// because they travel back to it unchanged through the change feed and snapshots.
import { applyEffect } from '../../data/engine/apply';
import type { Effect } from '../../data/engine/types';
import { stockWithVariants } from '../../data/planners/catalogue';
import { productMovements, type DerivedMovement } from '../../data/stock/movements';
import { Business, newId, type Doc, type Link, type Verdict } from './state';

export interface WireCommand {
  command_id: string;
  device_seq?: unknown;
  type: string;
  payload: Doc;
  occurred_at?: unknown;
  operator?: unknown;
}

export interface ApplyContext {
  deviceId: string;
  now: string;
  link?: Link;
}

type Outcome = Omit<Verdict, 'command_id'>;

class Refusal extends Error {
  constructor(
    readonly status: 'rejected' | 'needs_attention',
    message: string,
  ) {
    super(message);
  }
}

const reject = (message: string): never => {
  throw new Refusal('rejected', message);
};

const isObj = (v: unknown): v is Doc => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

function toKobo(v: unknown): number | undefined {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return typeof n === 'number' && Number.isFinite(n) ? Math.round(n * 100) : undefined;
}

function omit(obj: Doc, keys: string[]): Doc {
  const out: Doc = {};
  for (const [k, v] of Object.entries(obj)) if (!keys.includes(k)) out[k] = v;
  return out;
}

// "D", the first four letters or digits of the device id in capitals, "-", the device sequence.
export function receiptRef(deviceId: string, seq: unknown): string | undefined {
  if (typeof seq !== 'number') return undefined;
  const four = deviceId.replace(/[^A-Za-z0-9]/g, '').slice(0, 4).toUpperCase();
  return `D${four}-${seq}`;
}

export function applyCommand(b: Business, cmd: WireCommand, ctx: ApplyContext): Outcome {
  // Work on copies so a refusal half-way leaves nothing behind.
  const staged = new Staging(b, ctx.link);
  staged.onStock = stockHistory(staged, cmd, ctx);
  try {
    const outcome = run(staged, cmd, ctx);
    staged.commit();
    return outcome;
  } catch (e) {
    if (e instanceof Refusal) return { status: e.status, result: {}, adjustments: [], error: e.message };
    throw e;
  }
}

// Buffered writes over a business, plus the id mapping of a merge link.
class Staging {
  private readonly writes: Array<{ collection: string; id: string; doc: Doc | null }> = [];
  private readonly view = new Map<string, Doc | null>();

  constructor(
    readonly b: Business,
    readonly link: Link | undefined,
  ) {}

  get(collection: string, id: string): Doc | undefined {
    const key = `${collection}\u0000${id}`;
    if (this.view.has(key)) return this.view.get(key) ?? undefined;
    const d = this.b.get(collection, id);
    return d ? structuredClone(d) : undefined;
  }

  // Sees every product write with the product as it was before it.
  onStock?: (id: string, before: Doc | null, after: Doc) => void;

  put(collection: string, id: string, doc: Doc): void {
    if (collection === 'inventory_items' && this.onStock) this.onStock(id, this.get(collection, id) ?? null, structuredClone(doc));
    this.view.set(`${collection}\u0000${id}`, doc);
    this.writes.push({ collection, id, doc });
  }

  del(collection: string, id: string): void {
    this.view.set(`${collection}\u0000${id}`, null);
    this.writes.push({ collection, id, doc: null });
  }

  // A local id the merge matched to a cloud record, else the id itself.
  resolve(collection: string, id: string): string {
    return this.link?.plan?.matches.get(`${collection}:${id}`) ?? id;
  }

  matched(collection: string, id: string): string | undefined {
    return this.link?.plan?.matches.get(`${collection}:${id}`);
  }

  commit(): void {
    for (const w of this.writes) {
      if (w.doc) this.b.upsert(w.collection, w.id, w.doc);
      else this.b.remove(w.collection, w.id);
    }
  }
}

// ---- stock history ----
// Every change of a product's stock is an inventory transaction, derived by the desktop's own rule
// so the lines a device keeps and the ones the cloud sends agree line for line. A device leaves out
// the cloud's copy of a line it recorded itself (same command, product and variant).

function stockHistory(s: Staging, cmd: WireCommand, ctx: ApplyContext): (id: string, before: Doc | null, after: Doc) => void {
  const p = cmd.payload;
  const at = str(cmd.occurred_at) ?? ctx.now;
  const actor = isObj(cmd.operator) ? str(cmd.operator.name) : undefined;
  const saleId = str(p.sale_id);
  const movementContext = {
    type: cmd.type,
    payload: p,
    receiptRef: receiptRef(ctx.deviceId, cmd.device_seq) ?? '',
    returnedSale: cmd.type === 'sale.return' && saleId ? (s.get('sales', saleId) ?? null) : null,
  };
  return (id, before, after) => {
    for (const m of productMovements(movementContext, id, before, after)) {
      const doc = transaction(m, at, cmd.command_id);
      if (actor) doc.actor = actor;
      s.put('inventory_transactions', newId(), doc);
    }
  };
}

// A product the cloud changed outside a pushed command (its own import): the lines of that change,
// as if the command had been sent.
export function recordStockChange(b: Business, type: string, payload: Doc, id: string, before: Doc | null, after: Doc, now: string): void {
  const staged = new Staging(b, undefined);
  stockHistory(staged, { command_id: newId(), type, payload }, { deviceId: 'cloud', now })(id, before, after);
  staged.commit();
}

// A movement as the cloud writes it down: sales and returns by their type with the units as they
// are, starting stock as "new stock", every other change as a signed adjustment with its reason.
function transaction(m: DerivedMovement, at: string, commandId: string): Doc {
  const signed = (m.kind === 'sale' && m.delta < 0) || (m.kind === 'return' && m.delta > 0);
  const type = signed ? m.kind : m.kind === 'initial' ? 'new stock' : 'adjustment';
  const doc: Doc = {
    inventory_item_id: m.itemId,
    item_name: m.itemName,
    quantity: signed ? Math.abs(m.delta) : m.delta,
    transaction_type: type,
    reason: m.kind === 'edit' ? 'edit' : (m.reason ?? (signed ? m.kind : null)),
    transaction_date: at,
    command_id: commandId,
  };
  if (m.sku !== null) doc.sku = m.sku;
  if (m.reference !== null) doc.reference = m.reference;
  if (m.refCollection === 'sales' && m.refId !== null) doc.sale_id = m.refId;
  return doc;
}

const applied = (result: Doc = {}, adjustments: Doc[] = []): Outcome => ({
  status: adjustments.length ? 'adjusted' : 'applied',
  result,
  adjustments,
  error: null,
});

function run(s: Staging, cmd: WireCommand, ctx: ApplyContext): Outcome {
  const p = cmd.payload;
  const at = str(cmd.occurred_at) ?? ctx.now;
  const operator = isObj(cmd.operator) ? cmd.operator : undefined;
  switch (cmd.type) {
    case 'inventory.create':
      return inventoryCreate(s, p, at);
    case 'inventory.update':
      return inventoryUpdate(s, p);
    case 'inventory.adjust_stock': {
      const id = s.resolve('inventory_items', str(p.item_id) ?? reject('item_id is required.'));
      const q = num(p.quantity);
      if (q === undefined || !Number.isInteger(q) || q === 0) reject('item_id and a non-zero whole quantity are required.');
      const item = s.get('inventory_items', id) ?? reject('Item not found.');
      s.put('inventory_items', id, addStock(item, str(p.sku), q as number));
      return applied();
    }
    case 'inventory.delete': {
      const id = s.resolve('inventory_items', str(p.item_id) ?? reject('item_id is required.'));
      if (s.get('inventory_items', id)) s.del('inventory_items', id);
      return applied();
    }
    case 'category.create':
      return simpleCreate(s, p, 'categories', 'category_id', 'matched_existing_category', {});
    case 'customer.create':
      return simpleCreate(s, p, 'customers', 'customer_id', 'matched_existing_customer', { orders: [], created_at: at });
    case 'category.update':
      return simpleUpdate(s, p, 'categories', 'category_id', 'Category not found.');
    case 'customer.update':
      return simpleUpdate(s, p, 'customers', 'customer_id', 'Customer not found.');
    case 'category.delete':
    case 'customer.delete': {
      const [collection, key] = cmd.type === 'category.delete' ? ['categories', 'category_id'] : ['customers', 'customer_id'];
      const id = s.resolve(collection, str(p[key]) ?? reject(`${key} is required.`));
      if (s.get(collection, id)) s.del(collection, id);
      return applied();
    }
    case 'sale.create':
      return saleCreate(s, cmd, ctx, at, operator);
    case 'sale.return':
      return saleReturn(s, p, at, operator);
    case 'sale.confirm_payment': {
      const id = str(p.sale_id) ?? reject('sale_id is required.');
      const sale = s.get('sales', id) ?? reject('Sale not found.');
      if (sale.payment_unverified !== true) reject('This payment does not need confirming.');
      s.put('sales', id, { ...sale, payment_unverified: false, payment_confirmed_at: at, payment_confirmed_by: operator ?? null });
      return applied();
    }
    case 'order.create':
      return orderCreate(s, cmd, ctx, at);
    case 'order.update_status':
    case 'order.set_eta':
    case 'order.delete':
    case 'invoice.create':
    case 'invoice.edit':
    case 'expense.create':
    case 'booking_service.create':
    case 'booking_service.update':
    case 'booking_service.delete':
    case 'booking_availability.update':
    case 'appointment.create':
    case 'appointment.update':
    case 'appointment.cancel':
    case 'shift.open':
    case 'shift.close':
    case 'shift.cash_movement':
    case 'shift.left_open':
      // Accepted and kept on the command record only; nothing the desktop reads back changes.
      return applied();
    default:
      return reject(`Unknown command type: ${cmd.type}`);
  }
}

// ---- products ----

function nextSku(b: Business): string {
  b.skuCounter += 1;
  return `VRN-${String(b.skuCounter).padStart(6, '0')}`;
}

function ownPart(entry: Doc, index: number, skus: string[]): string {
  let sku = str(entry.sku);
  if (!sku) return `V${index + 1}`;
  for (const prefix of skus) if (prefix && sku.startsWith(`${prefix}-`)) sku = sku.slice(prefix.length + 1);
  return sku;
}

function normaliseVariant(entry: Doc, sku: string): Doc {
  const out: Doc = { ...entry, sku };
  out.quantity_in_stock = num(entry.quantity_in_stock) ?? 0;
  out.reserved = num(entry.reserved) ?? 0;
  for (const k of ['price', 'cost_price']) {
    if (entry[k] !== undefined && entry[k] !== null) out[k] = toKobo(entry[k]) ?? 0;
  }
  return out;
}

function variantList(doc: Doc): Doc[] {
  return Array.isArray(doc.variant_combinations) ? (doc.variant_combinations.filter(isObj) as Doc[]) : [];
}

function inventoryCreate(s: Staging, p: Doc, at: string): Outcome {
  const localId = str(p.item_id) ?? newId();
  const existingId = s.matched('inventory_items', localId);
  if (existingId) return mergeMatched(s, p, 'inventory_items', localId, existingId, 'matched_existing_item');
  if (s.get('inventory_items', localId)) reject('An item with this id already exists.');

  // The cloud names products itself unless the shop typed a SKU of its own.
  const given = str(p.SKU);
  const sku = given && !given.startsWith('LOCAL-') ? given : nextSku(s.b);
  const doc = omit(p, ['item_id', 'price', 'cost_price']);
  doc.price = toKobo(p.price) ?? 0;
  doc.cost_price = toKobo(p.cost_price) ?? 0;
  doc.SKU = sku;
  doc.created_at = at;
  const given_variants = Array.isArray(p.variant_combinations) ? (p.variant_combinations.filter(isObj) as Doc[]) : [];
  const result: Doc = {};
  if (given_variants.length) {
    const variants = given_variants.map((v, i) => normaliseVariant(v, `${sku}-${ownPart(v, i, [sku, given ?? ''])}`));
    doc.variant_combinations = variants;
    doc.has_variations = true;
    doc.quantity_in_stock = stockWithVariants(variants, p.quantity_in_stock);
    if (sku !== given) result.variants = variants.map((v) => pick(v, ['sku', 'combination', 'barcode_ref']));
  }
  if (sku !== given) result.sku = sku;
  s.put('inventory_items', localId, doc);
  return applied(result);
}

function inventoryUpdate(s: Staging, p: Doc): Outcome {
  const id = s.resolve('inventory_items', str(p.item_id) ?? reject('item_id is required.'));
  const item = s.get('inventory_items', id) ?? reject('Item not found.');
  const fields = omit(p, ['item_id', 'price', 'cost_price', 'SKU', 'variant_combinations']);
  for (const k of ['price', 'cost_price']) if (p[k] !== undefined && p[k] !== null) fields[k] = toKobo(p[k]) ?? 0;
  const next: Doc = { ...item, ...fields };
  const result: Doc = {};
  if (Array.isArray(p.variant_combinations)) {
    const sku = str(item.SKU) ?? '';
    const current = variantList(item);
    const taken = new Set<number>();
    const variants = (p.variant_combinations.filter(isObj) as Doc[]).map((entry, i) => {
      const own = str(entry.sku) ? ownPart(entry, i, [sku]) : undefined;
      let at = own ? current.findIndex((c, j) => !taken.has(j) && (c.sku === entry.sku || c.sku === `${sku}-${own}`)) : i;
      if (at >= current.length || taken.has(at)) at = -1;
      const norm = normaliseVariant(entry, `${sku}-${own ?? `V${i + 1}`}`);
      if (at < 0) return norm;
      taken.add(at);
      const cur = current[at];
      const merged: Doc = { ...cur, ...norm, sku: cur.sku ?? norm.sku };
      if (num(entry.quantity_in_stock) === undefined) merged.quantity_in_stock = num(cur.quantity_in_stock) ?? 0;
      if (entry.barcode_ref === undefined && cur.barcode_ref !== undefined) merged.barcode_ref = cur.barcode_ref;
      return merged;
    });
    next.variant_combinations = variants;
    next.has_variations = variants.length > 0;
    // The same rule as the desktop's, so a product reads the same on both sides after an edit.
    next.quantity_in_stock = stockWithVariants(variants, item.quantity_in_stock, current);
    result.variants = variants.map((v) => pick(v, ['sku', 'combination', 'barcode_ref']));
  }
  s.put('inventory_items', id, next);
  return applied(result);
}

// The desktop's own rule moves the stock, so a product reads the same on both sides.
function addStock(item: Doc, sku: string | undefined, delta: number): Doc {
  const variants = variantList(item);
  const effect: Effect = { op: 'inc', collection: 'inventory_items', id: '', field: 'quantity_in_stock', by: delta };
  if (sku && variants.length) {
    if (!variants.some((x) => x.sku === sku)) reject(`Variant not found: ${sku}`);
    effect.variant_sku = sku;
  }
  return applyEffect(item, effect) as Doc;
}

// ---- categories and customers ----

function simpleCreate(s: Staging, p: Doc, collection: string, key: string, matchType: string, extra: Doc): Outcome {
  const localId = str(p[key]) ?? newId();
  const existingId = s.matched(collection, localId);
  if (existingId) return mergeMatched(s, p, collection, localId, existingId, matchType);
  if (s.get(collection, localId)) reject('A record with this id already exists.');
  s.put(collection, localId, { ...omit(p, [key]), ...extra });
  return applied();
}

function simpleUpdate(s: Staging, p: Doc, collection: string, key: string, missing: string): Outcome {
  const id = s.resolve(collection, str(p[key]) ?? reject(`${key} is required.`));
  const doc = s.get(collection, id) ?? reject(missing);
  s.put(collection, id, { ...doc, ...omit(p, [key]) });
  return applied();
}

// A record the merge plan matched: the cloud copy stays, except for the fields the owner chose to
// take from this computer; the device learns the cloud's id through the adjustment.
function mergeMatched(s: Staging, p: Doc, collection: string, localId: string, cloudId: string, type: string): Outcome {
  const doc = s.get(collection, cloudId) ?? {};
  for (const choice of s.link?.localChoices ?? []) {
    const [c, id, field] = choice.split(':');
    if (c !== collection || id !== localId || !(field in p)) continue;
    doc[field] = field === 'price' || field === 'cost_price' ? toKobo(p[field]) : p[field];
  }
  s.put(collection, cloudId, doc);
  return applied({}, [{ type, client_id: localId, existing_id: cloudId }]);
}

// ---- sales ----

function saleCreate(s: Staging, cmd: WireCommand, ctx: ApplyContext, at: string, operator: Doc | undefined): Outcome {
  const p = cmd.payload;
  const saleId = str(p.sale_id) ?? newId();
  if (s.get('sales', saleId)) reject('A sale with this id already exists.');
  const items = Array.isArray(p.items) ? (p.items.filter(isObj) as Doc[]) : [];
  if (!items.length) reject('A sale needs at least one item.');
  const lines: Doc[] = [];
  let subtotal = 0;
  let discountTotal = 0;
  let total = 0;
  for (const line of items) {
    const id = s.resolve('inventory_items', str(line.item_id) ?? '');
    const item = s.get('inventory_items', id);
    if (!item) throw new Refusal('needs_attention', `Item not found: ${str(line.name) ?? str(line.item_id) ?? '?'}`);
    const qty = num(line.quantity) ?? 0;
    const unit = num(line.unit_price) ?? num(item.price) ?? 0;
    const discount = isObj(line.discount) ? line.discount : null;
    const d = discount ? (num(discount.amount) ?? 0) : 0;
    const net = unit * qty - d;
    const tax = isObj(line.tax) ? line.tax : undefined;
    const onTop =
      tax && tax.prices_include_tax === false && Array.isArray(tax.lines)
        ? (tax.lines as unknown[]).reduce<number>((a, t) => a + (isObj(t) ? (num(t.amount_kobo) ?? 0) : 0), 0)
        : 0;
    const sku = str(line.sku) ?? str(item.SKU) ?? null;
    const out: Doc = { item_id: id, name: str(item.name) ?? '', sku, quantity: qty, price: unit, discount, subtotal: net };
    if (tax) out.tax = tax;
    if (tax && tax.prices_include_tax === false) out.total = net + onTop;
    lines.push(out);
    subtotal += net;
    discountTotal += d;
    total += net + onTop;
    s.put('inventory_items', id, addStock(item, str(line.sku), -qty));
  }
  const payment = isObj(p.payment) ? p.payment : {};
  const method = str(payment.method);
  const sale: Doc = {
    items: lines,
    subtotal,
    total_discount: discountTotal,
    total,
    payment,
    change: method === 'cash' ? Math.max(0, (num(payment.amount) ?? 0) - total) : 0,
    status: 'completed',
    source: 'pos',
    customer_info: p.customer_data ?? null,
    created_at: at,
    device_id: ctx.deviceId,
  };
  if (num(p.tax_total_kobo) !== undefined) sale.tax_value = p.tax_total_kobo;
  if (method && method !== 'cash') sale.payment_unverified = true;
  if (operator) sale.operator = operator;
  if (str(p.shift_id)) sale.shift_id = p.shift_id;
  const ref = receiptRef(ctx.deviceId, cmd.device_seq);
  if (ref) {
    sale.reference = ref;
    sale.local_ref = ref;
  }
  s.put('sales', saleId, sale);
  return applied();
}

function saleReturn(s: Staging, p: Doc, at: string, operator: Doc | undefined): Outcome {
  const items = Array.isArray(p.items) ? (p.items.filter(isObj) as Doc[]) : [];
  if (!items.length) reject('A return needs at least one item.');
  const saleId = str(p.sale_id);
  const sale = saleId ? (s.get('sales', saleId) ?? reject('Sale not found.')) : undefined;
  const entryItems: Doc[] = [];
  let refund = 0;
  for (const line of items) {
    const id = s.resolve('inventory_items', str(line.item_id) ?? '');
    const item = s.get('inventory_items', id) ?? reject(`Item not found: ${str(line.name) ?? id}`);
    const qty = num(line.quantity) ?? 0;
    s.put('inventory_items', id, addStock(item, str(line.sku), qty));
    entryItems.push({ item_id: id, sku: str(line.sku) ?? '', quantity: qty });
    const sold = sale && Array.isArray(sale.items) ? (sale.items as Doc[]).find((l) => l.item_id === id) : undefined;
    const soldQty = sold ? (num(sold.quantity) ?? 0) : 0;
    if (sold && soldQty > 0) {
      const lineTotal = num(sold.total) ?? num(sold.subtotal) ?? 0;
      refund += Math.round((lineTotal * Math.min(qty, soldQty)) / soldQty);
    }
  }
  if (sale && saleId) {
    const before = num(sale.returned_total) ?? 0;
    const returned = Math.min(before + refund, num(sale.total) ?? before + refund);
    const previous = Array.isArray(sale.returned_items) ? (sale.returned_items as Doc[]) : [];
    const entry: Doc = { at, by: operator ?? null, total: Math.max(0, returned - before), items: entryItems };
    if (str(p.shift_id)) entry.shift_id = p.shift_id;
    s.put('sales', saleId, {
      ...sale,
      status: 'refunded',
      returned_items: [...previous, ...entryItems],
      returned_total: returned,
      returns: [...(Array.isArray(sale.returns) ? sale.returns : []), entry],
    });
  }
  return applied();
}

// ---- orders ----

// An order takes its units off the shelf as it is made, as a sale does; a draft takes none.
function orderCreate(s: Staging, cmd: WireCommand, ctx: ApplyContext, at: string): Outcome {
  const p = cmd.payload;
  const id = str(p.order_id) ?? newId();
  if (s.get('orders', id)) reject('An order with this id already exists.');
  const items = Array.isArray(p.items) ? (p.items.filter(isObj) as Doc[]) : [];
  if (!items.length) reject('An order needs at least one item.');
  if (!p.draft) {
    for (const line of items) {
      const itemId = s.resolve('inventory_items', str(line.item_id) ?? '');
      const item = s.get('inventory_items', itemId);
      if (!item) throw new Refusal('needs_attention', `Item not found: ${str(line.name) ?? str(line.item_id) ?? '?'}`);
      const qty = num(line.quantity);
      if (qty === undefined || !Number.isInteger(qty) || qty <= 0) reject('Item quantity must be a positive whole number.');
      s.put('inventory_items', itemId, addStock(item, str(line.variant_sku) ?? str(line.sku), -(qty as number)));
    }
  }
  const doc = omit(p, ['order_id']);
  doc.created_at = str(p.created_at) ?? at;
  const ref = receiptRef(ctx.deviceId, cmd.device_seq);
  if (ref) doc.name = ref;
  s.put('orders', id, doc);
  return applied();
}

// Units an order made on the cloud's own screens takes, with the history lines they leave. The
// caller has checked every line first, so an order it refuses moves nothing. Those screens name no
// size, so the units come off the product's own figure.
export function takeOrderStock(b: Business, orderId: string, lines: readonly { item_id: string; quantity: number }[], now: string): void {
  for (const line of lines) {
    const before = structuredClone(b.get('inventory_items', line.item_id) as Doc);
    const after = addStock(structuredClone(before), undefined, -line.quantity);
    b.upsert('inventory_items', line.item_id, after);
    recordStockChange(b, 'order.create', { order_id: orderId }, line.item_id, before, after, now);
  }
}

function pick(obj: Doc, keys: string[]): Doc {
  const out: Doc = {};
  for (const k of keys) if (obj[k] !== undefined) out[k] = obj[k];
  return out;
}
