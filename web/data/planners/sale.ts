// The three sale planners: ringing up a sale, taking goods back, and confirming a non-cash payment.
import type { Doc, DocEntry, DocRef, Effect } from '../engine/types';
import { roundHalfUp } from '../money/money';
import { promotionFor, type Promotion } from '../money/promotions';
import { PlanError } from '../engine/errors';
import { receiptRef } from '../queue/refs';
import type { CommandDomain, CommandWrite, PlanContext, PlanResult } from '../engine/commands';
import type { LocalEngine } from '../engine/engine';
import { SHIFT_SETTINGS_KEY } from '../shifts/commands';
import { currentShiftRead, insertShiftEntry, parseShiftSettings, shiftForSale, type ShiftRow } from '../shifts/store';
import { resolveCommandNotices } from '../sync/engine-ops';
import { planTaxConfig } from '../tax/store';
import { lineTax, lineTotalWithTax, returnLineRefund, returnTaxShare, type TaxConfig, type TaxLine } from '../tax/tax';
import { resolveItem, resolveReturnedItem, stockEffect } from './items';
import { isObj, isText as text, num } from '../lib/values';
import { bookReturned, currentOffer, returnedEntries, toKobo, type CartLine, type Offer, type ReturnedEntry } from '../money';
import { productView } from '../till/productView';

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

type Discount = Promotion;

// The promotion on a line and any discount given at the till on top of it, never more than the
// line is worth.
function discountFor(promo: Discount | null, line: Doc, gross: number): { discount: Discount | null; manualAsked: boolean } {
  const manualIn = isObj(line.discount) ? line.discount : null;
  const manualAsked = !!manualIn && manualIn.type === 'manual' && finite(manualIn.amount) && manualIn.amount > 0;
  if (!manualAsked) return { discount: promo, manualAsked };
  const manualAmount = roundHalfUp(manualIn.amount as number);
  const manualName = text(manualIn.name) ? manualIn.name : 'Discount at the till';
  const part = Math.min(manualAmount, Math.max(0, gross - (promo?.amount ?? 0)));
  if (part <= 0) return { discount: promo, manualAsked };
  const discount: Discount = promo
    ? { ...promo, type: 'manual', name: `${promo.name ?? 'Promotion'} + ${manualName}`, amount: promo.amount + part }
    : { discount_id: null, name: manualName, type: 'manual', value: part, amount: part };
  return { discount, manualAsked };
}

interface SaleLinePlan {
  // The line as the sale document keeps it, and as the command payload sends it.
  saleLine: Doc;
  payloadItem: Doc;
  stock: Effect;
  net: number;
  discount: number;
  tax: number;
  total: number;
}

interface SaleSetting {
  promotions: DocEntry[];
  cfg: TaxConfig | null;
  at: number;
  discountsKnown: boolean;
}

async function planSaleLine(ctx: PlanContext, raw: unknown, setting: SaleSetting): Promise<SaleLinePlan> {
  const line: Doc = isObj(raw) ? raw : {};
  const { id, product, variant } = await resolveItem(ctx, line);
  const qty = line.quantity as number;
  const price = variant && finite(variant.price) ? variant.price : finite(product.price) ? product.price : 0;
  const gross = price * qty;

  const promo = promotionFor(setting.promotions, id, setting.at, gross, qty);
  const { discount, manualAsked } = discountFor(promo, line, gross);
  const d = discount?.amount ?? 0;
  const net = gross - d;

  const tax = lineTax(setting.cfg, typeof product.tax_group_id === 'string' ? product.tax_group_id : null, net, qty);
  const taxSum = tax ? tax.lines.reduce((s, l) => s + l.amount_kobo, 0) : 0;
  const addedOnTop = !!tax && !tax.prices_include_tax;
  const lineTotal = addedOnTop ? net + taxSum : net;

  const saleLine: Doc = {
    item_id: id,
    name: typeof product.name === 'string' ? product.name : typeof line.name === 'string' ? line.name : '',
    sku: variant ? variant.sku : typeof product.SKU === 'string' ? product.SKU : null,
    quantity: qty,
  };
  if (variant) saleLine.variant = variant.combination ?? null;
  saleLine.price = price;
  saleLine.discount = discount;
  saleLine.subtotal = net;
  if (addedOnTop) saleLine.total = lineTotal;
  if (tax) saleLine.tax = tax;
  if (finite(product.cost_price) && product.cost_price > 0) saleLine.cost_price = product.cost_price;

  const payloadItem: Doc = { item_id: id };
  if (variant) payloadItem.sku = variant.sku;
  payloadItem.quantity = qty;
  payloadItem.unit_price = price;
  if (setting.discountsKnown || manualAsked) payloadItem.discount = discount;
  if (tax) payloadItem.tax = tax;

  return { saleLine, payloadItem, stock: stockEffect(id, variant, -qty), net, discount: d, tax: tax ? taxSum : 0, total: lineTotal };
}

function saleDocument(input: Doc, ctx: PlanContext, cfg: TaxConfig | null, lines: SaleLinePlan[]): Doc {
  const sum = (pick: (l: SaleLinePlan) => number) => lines.reduce((s, l) => s + pick(l), 0);
  const total = sum((l) => l.total);
  const payment: Doc = isObj(input.payment) ? input.payment : {};
  const tendered = num(payment.amount);
  const ref = receiptRef(ctx.deviceRef, ctx.seq);
  const data: Doc = {
    items: lines.map((l) => l.saleLine),
    subtotal: sum((l) => l.net),
    total_discount: sum((l) => l.discount),
    total,
    payment,
  };
  if (cfg) data.tax_value = sum((l) => l.tax);
  data.change = payment.method === 'cash' ? Math.max(0, tendered - total) : 0;
  data.status = 'completed';
  data.source = 'pos';
  if (text(payment.method) && payment.method !== 'cash') data.payment_unverified = true;
  if (ctx.operator) data.operator = ctx.operator;
  if (text(input.shift_id)) data.shift_id = input.shift_id;
  data.reference = ref;
  data.local_ref = ref;
  data.customer_info = input.customer_data ?? null;
  data.created_at = ctx.occurredAt;
  data._local = true;
  return data;
}

export const CART_CHANGED = 'Stock or a price changed while you were selling, so the sale was updated. Check it, then press Complete sale again. Nothing was charged.';

// The till sends, on each line, the price it showed (`shown`: kobo, and the variant sold). The
// sale is refused when a line's product is gone, has less stock than the line, or costs something
// else now; the refusal carries what each line is offered at now (`detail.offers`, in line order,
// naira as the till's cart keeps them, null for a line sent without `shown`), read in the same
// read the sale would have been planned on.
async function checkShownLines(ctx: PlanContext, items: readonly unknown[]): Promise<void> {
  const shown = items.map((raw) => (isObj(raw) && isObj(raw.shown) && finite(raw.shown.price) && text(raw.item_id) ? (raw as Doc) : null));
  if (shown.every((l) => l === null)) return;
  let changed = false;
  const offers: Array<Offer | null> = [];
  for (const line of shown) {
    if (!line) {
      offers.push(null);
      continue;
    }
    const product = await ctx.getDoc('inventory_items', line.item_id);
    const variantSku = text(line.shown.variant_sku) ? line.shown.variant_sku : null;
    const cartLine = { item: { id: line.item_id, name: '', price: 0, variant_sku: variantSku }, quantity: line.quantity } as CartLine;
    const offer = currentOffer(cartLine, product ? (productView({ id: line.item_id, data: product }) as unknown as Doc) : null);
    offers.push(offer);
    if (offer === 'unknown') continue;
    const qty = typeof line.quantity === 'number' ? line.quantity : 0;
    if (offer === 'gone' || (offer.stock !== null && offer.stock < qty) || toKobo(offer.price) !== Math.round(line.shown.price)) changed = true;
  }
  if (changed) throw new PlanError('cart_changed', CART_CHANGED, { offers });
}

// The till draws a sale's id when the cart is first charged and sends it again with every retry,
// so a charge whose answer was lost can be sent again without recording the cart twice.
export const SALE_RECORDED = 'sale_recorded';
const SALE_KEY = /^[A-Za-z0-9_-]{1,64}$/;

async function saleCreate(input: Doc, ctx: PlanContext): Promise<PlanResult> {
  let saleId: string;
  if (input.sale_id === undefined || input.sale_id === null) saleId = ctx.newId();
  else if (typeof input.sale_id === 'string' && SALE_KEY.test(input.sale_id)) saleId = input.sale_id;
  else throw new PlanError('bad_sale_id', 'The sale could not be recorded: its key is not valid.');
  if (await ctx.getDoc('sales', saleId)) throw new PlanError(SALE_RECORDED, 'This sale is recorded already.');
  const items = Array.isArray(input.items) ? input.items : [];
  if (items.length === 0) throw new PlanError('empty_sale', 'A sale needs at least one item.');
  await checkShownLines(ctx, items);

  const setting: SaleSetting = {
    promotions: ctx.discountsKnown ? await ctx.findDocs('discounts', () => true) : [],
    cfg: await planTaxConfig(ctx),
    at: Date.parse(ctx.occurredAt),
    discountsKnown: ctx.discountsKnown,
  };
  const lines: SaleLinePlan[] = [];
  for (const raw of items) lines.push(await planSaleLine(ctx, raw, setting));

  const data = saleDocument(input, ctx, setting.cfg, lines);
  const effects: Effect[] = [...lines.map((l) => l.stock), { op: 'create', collection: 'sales', id: saleId, data }];
  const payload: Doc = { ...input, sale_id: saleId, items: lines.map((l) => l.payloadItem) };
  if (setting.cfg) payload.tax_total_kobo = data.tax_value;
  return { payload, effects };
}

interface SoldGroup {
  itemId: string;
  sku: string;
  qty: number;
  total: number;
  lines: Doc[];
}

// The sold lines by item and SKU, in the order of their first line.
function soldGroups(sold: readonly Doc[]): SoldGroup[] {
  const groups = new Map<string, SoldGroup>();
  for (const s of sold) {
    const sku = typeof s.sku === 'string' ? s.sku : '';
    const k = `${String(s.item_id ?? '')}|${sku}`;
    const g = groups.get(k) ?? { itemId: String(s.item_id ?? ''), sku, qty: 0, total: 0, lines: [] };
    g.qty += num(s.quantity);
    g.total += lineTotalWithTax(s);
    g.lines.push(s);
    groups.set(k, g);
  }
  return [...groups.values()];
}

const bookable = (groups: readonly SoldGroup[]) => groups.map((g) => ({ item_id: g.itemId, sku: g.sku, quantity: g.qty }));

// The sale's cumulative return after booking `now`: what has come back, and what that is worth.
export function returnStateOf(sale: Doc | null, now: ReturnedEntry[]): { returned_items: Doc[]; returned_total: number } {
  const groups = soldGroups(Array.isArray(sale?.items) ? sale.items.filter(isObj) : []);
  const earlier = bookReturned(bookable(groups), returnedEntries(sale?.returned_items));
  const units = bookReturned(bookable(groups), now, earlier);
  const returnedItems: Doc[] = [];
  let money = 0;
  groups.forEach((g, i) => {
    const back = units[i];
    if (back <= 0) return;
    returnedItems.push({ item_id: g.itemId, sku: g.sku, quantity: back });
    money += g.lines.length === 1 ? returnLineRefund(g.lines[0], back) : g.qty > 0 ? roundHalfUp((g.total * Math.min(back, g.qty)) / g.qty) : 0;
  });
  return { returned_items: returnedItems, returned_total: Math.min(money, num(sale?.total)) };
}

async function saleReturn(input: Doc, ctx: PlanContext): Promise<PlanResult> {
  const lines = Array.isArray(input.items) ? input.items : [];
  const effects: Effect[] = [];
  const stored: Doc[] = [];
  const now: ReturnedEntry[] = [];
  // The variant each line's units went back to ('' for the product).
  const placed: string[] = [];
  for (const raw of lines) {
    const line: Doc = isObj(raw) ? raw : {};
    const { id, variant } = await resolveReturnedItem(ctx, line);
    effects.push(stockEffect(id, variant, line.quantity as number));
    const { sku: _sku, barcode: _barcode, variant_sku: _pick, ...rest } = line;
    const out: Doc = { ...rest, item_id: id };
    if (variant) out.sku = variant.sku;
    stored.push(out);
    // Booked on the line it was sold as, which names the SKU it had then, whatever the stock takes.
    const soldAs = text(line.sku) ? (line.sku as string) : variant ? (variant.sku as string) : null;
    now.push({ item_id: id, sku: soldAs, quantity: line.quantity as number });
    placed.push(variant ? (variant.sku as string) : '');
  }

  if (typeof input.sale_id === 'string') {
    const sale = await ctx.getDoc('sales', input.sale_id);
    const state = returnStateOf(sale, now);
    const previous = num(sale?.returned_total);
    const earlier: Doc[] = Array.isArray(sale?.returns) ? sale.returns : [];
    const entry: Doc = { at: ctx.occurredAt, by: ctx.operator };
    if (text(input.shift_id)) entry.shift_id = input.shift_id;
    entry.total = Math.max(0, state.returned_total - previous);
    const sold: Doc[] = Array.isArray(sale?.items) ? sale.items.filter(isObj) : [];
    // Each line under the SKU of the sold line it names, else under where its units went.
    entry.items = now.map((r, i) => ({
      item_id: String(r.item_id),
      sku: r.sku !== null && sold.some((s) => s.item_id === r.item_id && s.sku === r.sku) ? r.sku : placed[i],
      quantity: r.quantity,
    }));

    const groups = soldGroups(sold);
    const before = bookReturned(bookable(groups), returnedEntries(sale?.returned_items));
    const taxById = new Map<string, TaxLine>();
    for (const r of now) {
      const taxed = (s: Doc) => s.item_id === r.item_id && isObj(s.tax) && Array.isArray(s.tax.lines) && s.tax.lines.length > 0;
      const soldLine = sold.find((s) => taxed(s) && r.sku !== null && s.sku === r.sku) ?? sold.find(taxed);
      if (!soldLine) continue;
      const g = groups.findIndex((x) => x.lines.includes(soldLine));
      for (const tl of returnTaxShare(soldLine.tax.lines as TaxLine[], before[g], r.quantity, num(soldLine.quantity))) {
        const seen = taxById.get(tl.tax_id);
        if (seen) seen.amount_kobo += tl.amount_kobo;
        else taxById.set(tl.tax_id, { ...tl });
      }
      before[g] += r.quantity;
    }
    if (taxById.size > 0) {
      entry.tax = [...taxById.values()];
      entry.tax_total = entry.tax.reduce((s: number, l: TaxLine) => s + l.amount_kobo, 0);
    }
    effects.push({
      op: 'merge',
      collection: 'sales',
      id: input.sale_id,
      fields: { status: 'refunded', returned_items: state.returned_items, returned_total: state.returned_total, returns: [...earlier, entry] },
    });
  }
  return { payload: { ...input, items: stored }, effects };
}

async function saleConfirmPayment(input: Doc, ctx: PlanContext): Promise<PlanResult> {
  if (typeof input.sale_id !== 'string') throw new PlanError('missing_id', 'sale_id is required.');
  const sale = await ctx.getDoc('sales', input.sale_id);
  if (!sale) throw new PlanError('sale_not_found', 'That sale is not on this computer.');
  if (sale.payment_unverified !== true) throw new PlanError('already_confirmed', 'This payment does not need confirming.');
  return {
    payload: { sale_id: input.sale_id },
    effects: [
      {
        op: 'merge',
        collection: 'sales',
        id: input.sale_id,
        fields: { payment_unverified: false, payment_confirmed_at: ctx.occurredAt, payment_confirmed_by: ctx.operator },
      },
    ],
  };
}

declare module '../engine/commands' {
  interface CommandNames {
    'sale.create': true;
    'sale.return': true;
    'sale.confirm_payment': true;
  }
}

// ---- the drawer: a sale or a return belongs to the till's open shift ----

const SHIFT = Symbol('shift');

// Finds the shift before planning, so a till that must have one refuses the sale outright.
async function joinShift(w: CommandWrite, input: Doc): Promise<Doc> {
  const settings = parseShiftSettings(w.meta(SHIFT_SETTINGS_KEY));
  const shift = await shiftForSale(w.tx, w.deviceId, w.operator, settings);
  w.scratch.set(SHIFT, shift);
  const out = { ...input };
  delete out.shift_id;
  if (shift) out.shift_id = shift.id;
  return out;
}

function stampOf(w: CommandWrite) {
  return { commandId: w.commandId, operator: w.operator, at: w.at, atMs: w.atMs };
}

async function enterSale(w: CommandWrite): Promise<void> {
  const shift = w.scratch.get(SHIFT) as ShiftRow | null;
  const saleId = w.payload.sale_id;
  const sale = text(saleId) ? w.docAfter('sales', saleId) : null;
  if (!shift || !text(saleId) || !sale) return;
  const entry = { kind: 'sale' as const, refId: saleId, method: sale.payment?.method, amount: sale.total, discount: sale.total_discount };
  await insertShiftEntry(w.tx, shift.id, entry, stampOf(w));
}

// A return is paid back the way the sale was paid.
async function enterReturn(w: CommandWrite): Promise<void> {
  const shift = w.scratch.get(SHIFT) as ShiftRow | null;
  const saleId = w.payload.sale_id;
  if (!shift || !text(saleId)) return;
  const sale = w.docAfter('sales', saleId);
  const returnedSale = await w.docBefore('sales', saleId);
  if (!sale || !returnedSale) return;
  const returns = Array.isArray(sale.returns) ? sale.returns : [];
  const last = returns[returns.length - 1];
  const entry = { kind: 'return' as const, refId: saleId, method: returnedSale.payment?.method, amount: last?.total, discount: 0 };
  await insertShiftEntry(w.tx, shift.id, entry, stampOf(w));
}

// A sale the server wants looked at stays on screen, marked, with its stock and its shift entry,
// until someone decides.
function markForAttention(effects: readonly Effect[]): Effect | null {
  const created = effects.find((e) => e.op === 'create' && e.collection === 'sales');
  return created ? { op: 'merge', collection: 'sales', id: created.id, fields: { sync_state: 'attention' } } : null;
}

// What the sale planners and the drawer read: the lines' products, the sale itself, the open shift,
// the tax settings and the promotions.
function lineDocs(payload: Doc): DocRef[] {
  const items = Array.isArray(payload.items) ? payload.items : [];
  return items.filter((l) => isObj(l) && text(l.item_id)).map((l) => ({ collection: 'inventory_items', id: l.item_id as string }));
}

const saleDoc = (payload: Doc): DocRef[] => (text(payload.sale_id) ? [{ collection: 'sales', id: payload.sale_id }] : []);

export const salesDomain: CommandDomain = {
  name: 'sales',
  meta: [SHIFT_SETTINGS_KEY],
  commands: {
    'sale.create': {
      plan: saleCreate,
      beforePlan: joinShift,
      afterApply: enterSale,
      keepOnAttention: markForAttention,
      // The sale itself too: a charge sent again finds it recorded.
      reads: (p, deviceId) => ({ docs: [...lineDocs(p), ...saleDoc(p)], collections: ['tax_config', 'discounts'], statements: [currentShiftRead(deviceId)] }),
    },
    'sale.return': {
      plan: saleReturn,
      beforePlan: joinShift,
      afterApply: enterReturn,
      reads: (p, deviceId) => ({ docs: [...lineDocs(p), ...saleDoc(p)], statements: [currentShiftRead(deviceId)] }),
    },
    'sale.confirm_payment': { plan: saleConfirmPayment, reads: (p) => ({ docs: saleDoc(p) }) },
  },
};

// Once a payment is confirmed, the "could not verify this payment" notices of its sale are done.
export function resolvePaymentNotices(engine: LocalEngine, saleId: string): Promise<number> {
  return resolveCommandNotices(engine, 'payment_unverified', 'sale.create', (payload) => payload.sale_id === saleId);
}
