// The till's cart before anything is enqueued: lines, stock limits, variants, the whole-sale discount,
// tax, tendered cash and change. Prices in the cart are naira; every total is computed in integer kobo.
import { lineTax, type LineTax, type TaxConfig, type TaxLine } from '../tax/tax';
import { money, roundHalfUp, toKobo } from './money';
import { num } from '../lib/values';
import { readKobo } from '../lib/numbers';

export interface CartItem {
  id: string;
  name: string;
  SKU?: string | null;
  price: number;
  quantity_in_stock?: number | null;
  reorder_point?: number | null;
  image_url?: string | null;
  variant_sku?: string | null;
  barcode?: string | null;
  barcode_ref?: string | null;
  category_id?: string | null;
  category_name?: string | null;
  tax_group_id?: string | null;
  description?: string | null;
  is_digital?: boolean;
  track_stock?: boolean;
  track_inventory?: boolean;
  is_service?: boolean;
}

export interface CartLine {
  item: CartItem;
  quantity: number;
}

export interface CartDiscount {
  mode: 'percent' | 'amount';
  value: number;
}

export interface Cart {
  lines: CartLine[];
  customer: unknown | null;
  discount: CartDiscount | null;
}

export function emptyCart(): Cart {
  return { lines: [], customer: null, discount: null };
}

const CART_FIELDS = [
  'id', 'name', 'SKU', 'price', 'quantity_in_stock', 'reorder_point', 'image_url', 'variant_sku', 'barcode',
  'barcode_ref', 'category_id', 'category_name', 'tax_group_id', 'description', 'is_digital', 'track_stock',
  'track_inventory', 'is_service',
] as const;

type Obj = Record<string, unknown>;

// The product as sold: only the fields a cart line keeps.
export function toCartItem(product: Obj | CartItem): CartItem {
  const src = product as Obj;
  const out: Obj = {};
  for (const f of CART_FIELDS) if (f in src) out[f] = src[f];
  return out as unknown as CartItem;
}

export function lineKey(item: Pick<CartItem, 'id' | 'variant_sku'>): string {
  return `${item.id}|${item.variant_sku ?? ''}`;
}

// Units that may still be sold; null means the item is not limited by stock.
export function availableStock(item: Partial<CartItem>): number | null {
  if (item.is_digital || item.is_service || item.track_stock === false || item.track_inventory === false) return null;
  const q = item.quantity_in_stock;
  return typeof q === 'number' && Number.isFinite(q) ? Math.max(0, Math.floor(q)) : 0;
}

export function stockMessage(stock: number, inCart = 0): string {
  if (stock <= 0) return 'Out of stock';
  if (inCart >= stock) return `All ${stock} left in stock are already in this sale`;
  return `Only ${stock} left in stock`;
}

export function roomLeft(stock: number | null, inCart: number): number | null {
  return stock === null ? null : Math.max(0, stock - inCart);
}

export interface CartChange {
  lines: CartLine[];
  quantity: number;
  added: number;
  message: string | null;
}

export function addToCart(lines: CartLine[], product: Obj | CartItem, count = 1): CartChange {
  const item = toCartItem(product);
  const key = lineKey(item);
  const at = lines.findIndex((l) => lineKey(l.item) === key);
  const inCart = at >= 0 ? lines[at].quantity : 0;
  const want = Number.isFinite(count) ? Math.max(0, Math.floor(count)) : 0;
  if (want === 0) return { lines, quantity: inCart, added: 0, message: null };
  const stock = availableStock(item);
  const room = roomLeft(stock, inCart);
  const add = room === null ? want : Math.min(want, room);
  if (add === 0) {
    // Nothing fits, but the line learns the stock the shop has now.
    const next =
      at >= 0
        ? lines.map((l, i) => (i === at ? { ...l, item: { ...l.item, quantity_in_stock: item.quantity_in_stock } } : l))
        : lines;
    return { lines: next, quantity: inCart, added: 0, message: stockMessage(stock ?? 0, inCart) };
  }
  const line = { item, quantity: inCart + add };
  const next = at >= 0 ? lines.map((l, i) => (i === at ? line : l)) : [...lines, line];
  return { lines: next, quantity: inCart + add, added: add, message: add < want ? stockMessage(stock ?? 0, inCart) : null };
}

export function setLineQuantity(lines: CartLine[], key: string, wanted: number): CartChange {
  const at = lines.findIndex((l) => lineKey(l.item) === key);
  if (at < 0) return { lines, quantity: 0, added: 0, message: null };
  const old = lines[at].quantity;
  let q = Number.isFinite(wanted) ? Math.max(1, Math.floor(wanted)) : 1;
  let message: string | null = null;
  const stock = availableStock(lines[at].item);
  if (stock !== null && q > stock) {
    q = stock;
    message = stockMessage(stock);
  }
  const next = q === 0 ? lines.filter((_, i) => i !== at) : lines.map((l, i) => (i === at ? { ...l, quantity: q } : l));
  return { lines: next, quantity: q, added: q - old, message };
}

// Moves a line to another variant of the same product, merging into that variant's line when the cart
// already has one.
export function swapVariant(lines: CartLine[], key: string, product: Obj | CartItem): CartChange {
  const at = lines.findIndex((l) => lineKey(l.item) === key);
  const item = toCartItem(product);
  const newKey = lineKey(item);
  if (at < 0 || newKey === key) return { lines, quantity: at < 0 ? 0 : lines[at].quantity, added: 0, message: null };
  const old = lines[at];
  const other = lines.findIndex((l) => lineKey(l.item) === newKey);
  const inCart = other >= 0 ? lines[other].quantity : 0;
  const stock = availableStock(item);
  const room = roomLeft(stock, inCart);
  const moved = room === null ? old.quantity : Math.min(old.quantity, room);
  const message = moved < old.quantity ? stockMessage(stock ?? 0, inCart) : null;
  let next: CartLine[];
  if (moved === 0) {
    next = lines.filter((_, i) => i !== at);
  } else if (other >= 0) {
    next = lines
      .map((l, i) => (i === other ? { item, quantity: inCart + moved } : l))
      .filter((_, i) => i !== at);
  } else {
    next = lines.map((l, i) => (i === at ? { item, quantity: moved } : l));
  }
  return { lines: next, quantity: inCart + moved, added: moved, message };
}

export function overStockLines(lines: CartLine[]): CartLine[] {
  return lines.filter((l) => {
    const s = availableStock(l.item);
    return s !== null && l.quantity > s;
  });
}

export function overStockMessage(line: CartLine): string {
  return `Only ${availableStock(line.item) ?? 0} of ${line.item.name} left in stock. Lower the amount.`;
}

// ---- Variants ----

export interface Variant {
  sku: string;
  combination?: unknown;
  price?: unknown;
  quantity_in_stock?: unknown;
  active?: unknown;
  barcode_ref?: unknown;
  [extra: string]: unknown;
}

export function activeVariants(product: Obj): Variant[] {
  const list = product.variant_combinations;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (v): v is Variant => typeof v === 'object' && v !== null && typeof v.sku === 'string' && v.active !== false,
  );
}

export function variantLabel(v: Variant): string {
  const c = v.combination;
  let parts: string[] = [];
  if (typeof c === 'object' && c !== null) {
    parts = Object.values(c as Obj)
      .filter((x) => x !== null && x !== undefined && String(x) !== '')
      .map(String);
  } else if (typeof c === 'string' && c !== '') {
    parts = [c];
  }
  return parts.length > 0 ? parts.join(' / ') : v.sku;
}

export function variantPrice(product: Obj, v: Variant): number {
  return typeof v.price === 'number' && Number.isFinite(v.price) ? v.price : num(product.price);
}

export function variantItem(product: Obj, v: Variant): CartItem {
  return {
    ...toCartItem(product),
    name: `${String(product.name ?? '')} (${variantLabel(v)})`,
    SKU: v.sku,
    variant_sku: v.sku,
    price: variantPrice(product, v),
    quantity_in_stock: typeof v.quantity_in_stock === 'number' ? v.quantity_in_stock : 0,
  };
}

export function splitVariantName(item: Pick<CartItem, 'name' | 'variant_sku'>): { name: string; variant: string | null } {
  const name = item.name ?? '';
  if (item.variant_sku && name.endsWith(')')) {
    const at = name.lastIndexOf(' (');
    if (at >= 0) return { name: name.slice(0, at), variant: name.slice(at + 2, -1) };
  }
  return { name, variant: null };
}

export function priceRange(product: Obj): { price: number; varies: boolean } {
  const vs = activeVariants(product);
  if (vs.length === 0) return { price: num(product.price), varies: false };
  const prices = vs.map((v) => variantPrice(product, v));
  const low = Math.min(...prices);
  return { price: low, varies: prices.some((p) => p !== low) };
}

export interface VariantOption {
  label: string;
  price: number;
  diffKobo: number;
  stock: number | null;
  left: number | null;
  stockText: string;
  disabled: boolean;
}

export function variantOption(product: Obj, v: Variant, inCart = 0): VariantOption {
  const item = variantItem(product, v);
  const stock = availableStock(item);
  const left = roomLeft(stock, inCart);
  let stockText = '';
  if (stock !== null) stockText = stock === 0 ? 'Out of stock' : left === 0 ? 'All in this sale' : `${left} left`;
  return {
    label: variantLabel(v),
    price: item.price,
    diffKobo: toKobo(item.price) - toKobo(num(product.price)),
    stock,
    left,
    stockText,
    disabled: left === 0,
  };
}

// ---- Discounts ----

export function checkDiscount(subtotalKobo: number, discount: CartDiscount | null | undefined): { kobo: number; problem: string | null } {
  if (!discount || typeof discount.value !== 'number' || !(discount.value > 0) || !(subtotalKobo > 0)) {
    return { kobo: 0, problem: null };
  }
  if (discount.mode === 'percent') {
    if (discount.value >= 100) return { kobo: 0, problem: 'A discount must be less than 100%.' };
    return { kobo: roundHalfUp((subtotalKobo * discount.value) / 100), problem: null };
  }
  const k = toKobo(discount.value);
  if (k >= subtotalKobo) return { kobo: 0, problem: 'A discount must be less than the whole sale.' };
  return { kobo: k, problem: null };
}

// Splits a discount over lines in proportion to their amounts, in whole kobo, the largest remainders
// first, so the shares add up to the discount exactly.
export function spreadDiscount(amounts: number[], discountKobo: number): number[] {
  const a = amounts.map((x) => BigInt(Math.trunc(num(x))));
  const A = a.reduce((s, x) => s + x, 0n);
  const D = BigInt(Math.trunc(num(discountKobo)));
  if (D <= 0n || A <= 0n) return amounts.map(() => 0);
  const Dp = D < A ? D : A;
  const shares = a.map((x) => (Dp * x) / A);
  const rems = a.map((x, i) => ({ i, r: Dp * x - shares[i] * A }));
  let left = Dp - shares.reduce((s, x) => s + x, 0n);
  rems.sort((p, q) => (q.r > p.r ? 1 : q.r < p.r ? -1 : p.i - q.i));
  for (const { i } of rems) {
    if (left <= 0n) break;
    if (shares[i] + 1n <= a[i]) {
      shares[i] += 1n;
      left -= 1n;
    }
  }
  return shares.map(Number);
}

export interface CartTotals {
  subtotalKobo: number;
  discountKobo: number;
  problem: string | null;
  totalKobo: number;
  lineDiscountsKobo: number[];
}

export function lineGrossKobo(line: CartLine): number {
  return toKobo(num(line.item.price)) * line.quantity;
}

export function cartTotals(lines: CartLine[], discount: CartDiscount | null | undefined): CartTotals {
  const amounts = lines.map(lineGrossKobo);
  const subtotalKobo = amounts.reduce((s, x) => s + x, 0);
  const { kobo, problem } = checkDiscount(subtotalKobo, discount);
  return {
    subtotalKobo,
    discountKobo: kobo,
    problem,
    totalKobo: subtotalKobo - kobo,
    lineDiscountsKobo: spreadDiscount(amounts, kobo),
  };
}

export interface ManualDiscount {
  type: 'manual';
  amount: number;
  name: string;
}

// The per-line discount sent with a sale.
export function lineDiscount(kobo: number): ManualDiscount | null {
  return kobo > 0 ? { type: 'manual', amount: kobo, name: 'Discount at the till' } : null;
}

function shortNumber(v: number): string {
  return Number.isInteger(v) ? String(v) : v.toFixed(2).replace(/\.?0+$/, '');
}

export function discountLabel(discount: CartDiscount | null | undefined): string {
  if (!discount) return '';
  return discount.mode === 'percent' ? `${shortNumber(discount.value)}% off` : `₦${shortNumber(discount.value)} off`;
}

// ---- Tax and amount to pay ----

export interface TaxableLine {
  grossKobo: number;
  quantity: number;
  taxGroupId?: string | null;
}

export interface TaxSummaryLine extends TaxLine {}

export interface CartTax {
  lines: (LineTax | null)[];
  totalKobo: number;
  summary: TaxSummaryLine[];
  inclusive: boolean;
  addedKobo: number;
}

export function cartTax(cfg: TaxConfig | null, lines: TaxableLine[], discountKobo: number): CartTax {
  const shares = spreadDiscount(lines.map((l) => l.grossKobo), discountKobo);
  const taxes = lines.map((l, i) => lineTax(cfg, l.taxGroupId ?? null, l.grossKobo - shares[i], l.quantity));
  const byId = new Map<string, TaxSummaryLine>();
  let totalKobo = 0;
  for (const t of taxes) {
    for (const tl of t?.lines ?? []) {
      totalKobo += tl.amount_kobo;
      const seen = byId.get(tl.tax_id);
      if (seen) seen.amount_kobo += tl.amount_kobo;
      else byId.set(tl.tax_id, { ...tl });
    }
  }
  const position = (id: string) => {
    const p = cfg?.taxes.find((t) => t.id === id)?.position;
    return typeof p === 'number' ? p : Number.MAX_SAFE_INTEGER;
  };
  const summary = [...byId.values()].sort((a, b) => position(a.tax_id) - position(b.tax_id));
  const inclusive = cfg ? cfg.prices_include_tax : true;
  return { lines: taxes, totalKobo, summary, inclusive, addedKobo: inclusive ? 0 : totalKobo };
}

export interface SaleTotals extends CartTotals {
  tax: CartTax;
  payableKobo: number;
}

export function saleTotals(cfg: TaxConfig | null, lines: CartLine[], discount: CartDiscount | null | undefined): SaleTotals {
  const totals = cartTotals(lines, discount);
  const tax = cartTax(
    cfg,
    lines.map((l) => ({ grossKobo: lineGrossKobo(l), quantity: l.quantity, taxGroupId: l.item.tax_group_id ?? null })),
    totals.discountKobo,
  );
  return { ...totals, tax, payableKobo: totals.totalKobo + tax.addedKobo };
}

function joinNames(names: string[]): string {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

// A one-line tax note for a product's price, or null when no tax applies.
export function taxHint(cfg: TaxConfig | null, groupId: string | null | undefined, priceKobo: number): string | null {
  if (!cfg || !(priceKobo > 0)) return null;
  const t = lineTax(cfg, groupId ?? null, priceKobo, 1);
  if (!t || t.lines.length === 0) return null;
  const total = t.lines.reduce((s, l) => s + l.amount_kobo, 0);
  const names = joinNames(t.lines.map((l) => l.name));
  if (!t.prices_include_tax) return `Customer pays ${money(priceKobo + total)} with ${names}`;
  if (t.lines.length === 1) return `Includes ${money(total)} ${names}`;
  return `Includes ${money(total)} tax (${t.lines.map((l) => `${l.name} ${money(l.amount_kobo)}`).join(', ')})`;
}

// ---- Payment ----

export function parseAmount(text: string | null | undefined): number | null {
  const r = readKobo(String(text ?? ''));
  return r.ok ? r.value / 100 : null;
}

export function amountText(n: number): string {
  if (!Number.isFinite(n)) return '';
  return Number.isInteger(n) ? String(n) : n.toFixed(2);
}

export interface Tendered {
  tendered: number;
  change: number;
  shortBy: number;
  ok: boolean;
}

export function cashTendered(totalNaira: number, typed: string | null | undefined): Tendered {
  const nothing = typed === null || typed === undefined || typed.trim() === '';
  const tendered = nothing ? totalNaira : (parseAmount(typed) ?? 0);
  const due = toKobo(totalNaira);
  const given = toKobo(tendered);
  const short = Math.max(0, due - given);
  return { tendered, change: short > 0 ? 0 : (given - due) / 100, shortBy: short / 100, ok: short === 0 && totalNaira > 0 };
}

const NOTES = [500, 1000, 5000, 10000, 20000];

export function quickCash(totalNaira: number): number[] {
  const out = new Set<number>();
  for (const note of NOTES) {
    const r = Math.ceil(totalNaira / note) * note;
    if (r > totalNaira) out.add(r);
  }
  return [...out].sort((a, b) => a - b).slice(0, 4);
}

// ---- Reconciling with the catalogue ----

export type Offer = 'unknown' | 'gone' | { price: number; stock: number | null };

// What the catalogue offers now for a line, given the product as it is now (undefined when the
// catalogue does not know it, null when it was removed).
export function currentOffer(line: CartLine, product: Obj | null | undefined): Offer {
  if (product === undefined) return 'unknown';
  if (product === null) return 'gone';
  const variants = activeVariants(product);
  if (line.item.variant_sku) {
    const v = variants.find((x) => x.sku === line.item.variant_sku);
    if (!v) return 'gone';
    const vi = variantItem(product, v);
    return { price: vi.price, stock: availableStock(vi) };
  }
  if (variants.length > 0) return 'gone';
  return { price: num(product.price), stock: availableStock(product as Partial<CartItem>) };
}

export function refreshCart(lines: CartLine[], lookup: (line: CartLine) => Offer): { lines: CartLine[]; messages: string[] } {
  const out: CartLine[] = [];
  const messages: string[] = [];
  for (const line of lines) {
    const offer = lookup(line);
    const name = line.item.name;
    if (offer === 'unknown') {
      out.push(line);
      continue;
    }
    if (offer === 'gone') {
      messages.push(`${name} is no longer sold and was taken off the sale.`);
      continue;
    }
    let quantity = line.quantity;
    if (offer.stock !== null && offer.stock < quantity) {
      if (offer.stock <= 0) {
        messages.push(`${name} is out of stock now and was taken off the sale.`);
        continue;
      }
      quantity = offer.stock;
      messages.push(`Only ${offer.stock} of ${name} are left, so the amount was lowered to ${offer.stock}.`);
    }
    if (toKobo(offer.price) !== toKobo(num(line.item.price))) {
      messages.push(`The price of ${name} is now ${money(toKobo(offer.price))}.`);
    }
    const item: CartItem =
      offer.stock === null
        ? { ...line.item, price: offer.price, track_stock: false }
        : { ...line.item, price: offer.price, quantity_in_stock: offer.stock };
    out.push({ item, quantity });
  }
  return { lines: out, messages };
}

export function cartGross(cart: Pick<Cart, 'lines'>): number {
  return cart.lines.reduce((s, l) => s + lineGrossKobo(l), 0) / 100;
}

export function itemCount(cart: Pick<Cart, 'lines'>): number {
  return cart.lines.reduce((s, l) => s + l.quantity, 0);
}
