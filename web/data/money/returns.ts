// Choosing and valuing goods taken back from a sale, before the return is enqueued.
import { isTaxAddedOnTop, type LineTax } from '../tax/tax';
import { roundHalfUp } from './money';
import { isObj, num } from '../lib/values';
import { variantLabel, type Variant } from './cart';

export interface ReturnLine {
  item_id: string;
  name: string;
  sku: string;
  quantity: number;
  // The line's amount including tax added on top.
  subtotalKobo: number;
  // With tax added on top: the net subtotal followed by each tax line, so a share is rounded per part.
  parts?: number[];
}

export interface ReturnStateLine extends ReturnLine {
  returned: number;
  remaining: number;
  returnedKobo: number;
}

export interface ReturnState {
  state: 'none' | 'partial' | 'full';
  lines: ReturnStateLine[];
  returnedKobo: number;
  netKobo: number;
}


export function returnLineAmounts(netKobo: number, tax: LineTax | null | undefined): { subtotalKobo: number; parts?: number[] } {
  if (tax && isTaxAddedOnTop(tax) && Array.isArray(tax.lines)) {
    const taxes = tax.lines.map((l) => roundHalfUp(num(l.amount_kobo)));
    return { subtotalKobo: netKobo + taxes.reduce((s, x) => s + x, 0), parts: [netKobo, ...taxes] };
  }
  return { subtotalKobo: netKobo };
}

export function returnShare(line: Pick<ReturnLine, 'quantity' | 'subtotalKobo' | 'parts'>, count: number): number {
  if (!(line.quantity > 0) || !(count > 0)) return 0;
  const n = Math.min(count, line.quantity);
  if (line.parts) return line.parts.reduce((s, p) => s + roundHalfUp((p * n) / line.quantity), 0);
  return roundHalfUp((line.subtotalKobo * n) / line.quantity);
}

const keyOf = (itemId: unknown, sku: unknown) => `${String(itemId ?? '')}|${typeof sku === 'string' ? sku : ''}`;

export function mergeReturnLines(lines: ReturnLine[]): ReturnLine[] {
  const out: ReturnLine[] = [];
  const at = new Map<string, number>();
  for (const l of lines) {
    const k = keyOf(l.item_id, l.sku);
    const i = at.get(k);
    if (i === undefined) {
      at.set(k, out.length);
      out.push({ ...l });
    } else {
      const m = out[i];
      out[i] = { item_id: m.item_id, name: m.name, sku: m.sku, quantity: m.quantity + l.quantity, subtotalKobo: m.subtotalKobo + l.subtotalKobo };
    }
  }
  return out;
}

export interface ReturnableSale {
  status?: unknown;
  totalKobo: number;
  returned_items?: unknown;
  // The return entries, each with the items it took back; only asked whether any names an item.
  returns?: unknown;
  items: ReturnLine[];
}

// One entry of what came back: a sale's `returned_items`, or the lines of a return.
export interface ReturnedEntry {
  item_id: string;
  // Null when the entry names no SKU: the cloud writes a plain product's return without one.
  sku: string | null;
  quantity: number;
}

export function returnedEntries(v: unknown): ReturnedEntry[] {
  const out: ReturnedEntry[] = [];
  for (const r of Array.isArray(v) ? v : []) {
    if (typeof r !== 'object' || r === null) continue;
    const e = r as { item_id?: unknown; sku?: unknown; quantity?: unknown };
    out.push({
      item_id: String(e.item_id ?? ''),
      sku: typeof e.sku === 'string' && e.sku !== '' ? e.sku : null,
      quantity: Math.max(0, num(e.quantity)),
    });
  }
  return out;
}

// How many units of each sold line (`lines`, one per item and SKU) the entries take back, added to
// `booked`. An entry goes on the line of its item and SKU; one without a SKU, or whose SKU is on no
// line of the sale, goes on the lines of its item in order, each up to what it sold, any rest on the
// first. An entry of an item the sale never had goes nowhere.
export function bookReturned(
  lines: readonly { item_id: string; sku: string; quantity: number }[],
  entries: readonly ReturnedEntry[],
  booked: number[] = lines.map(() => 0),
): number[] {
  const out = [...booked];
  const loose: ReturnedEntry[] = [];
  for (const e of entries) {
    const at = e.sku === null ? -1 : lines.findIndex((l) => l.item_id === e.item_id && l.sku === e.sku);
    if (at >= 0) out[at] += e.quantity;
    else loose.push(e);
  }
  for (const e of loose) {
    const mine = lines.flatMap((l, i) => (l.item_id === e.item_id ? [i] : []));
    if (mine.length === 0) continue;
    let left = e.quantity;
    for (const i of mine) {
      const take = Math.min(left, Math.max(0, lines[i].quantity - out[i]));
      out[i] += take;
      left -= take;
    }
    out[mine[0]] += left;
  }
  return out;
}

// Whether a sale says anything of what came back. A refunded sale that does not is an older record
// taken back in full; one whose entries name only items it never sold is not.
function namesReturnedItems(sale: ReturnableSale): boolean {
  if (returnedEntries(sale.returned_items).length > 0) return true;
  const events = Array.isArray(sale.returns) ? sale.returns : [];
  return events.some((e) => typeof e === 'object' && e !== null && returnedEntries((e as { items?: unknown }).items).length > 0);
}

export function returnState(sale: ReturnableSale): ReturnState {
  const lines = mergeReturnLines(sale.items);
  const refunded = sale.status === 'refunded';
  const whole = refunded && !namesReturnedItems(sale);
  const back = refunded && !whole ? bookReturned(lines, returnedEntries(sale.returned_items)) : lines.map(() => 0);
  const out: ReturnStateLine[] = lines.map((l, i) => {
    const returned = whole ? l.quantity : Math.min(l.quantity, back[i]);
    const returnedKobo = returned >= l.quantity && l.quantity > 0 ? l.subtotalKobo : returnShare(l, returned);
    return { ...l, returned, remaining: l.quantity - returned, returnedKobo };
  });
  const state = !refunded ? 'none' : out.every((l) => l.remaining <= 0) ? 'full' : 'partial';
  const total = num(sale.totalKobo);
  const returnedKobo = state === 'full' ? total : Math.min(total, out.reduce((s, l) => s + l.returnedKobo, 0));
  return { state, lines: out, returnedKobo, netKobo: total - returnedKobo };
}

export function remainingQuantities(state: ReturnState): number[] {
  return state.lines.map((l) => l.remaining);
}

export interface RequestedItem {
  item_id: string;
  sku?: string | null;
  quantity: number;
}

export function wantedFromItems(lines: ReturnLine[], items: RequestedItem[]): { wanted: number[]; problem: string | null } {
  const wanted = lines.map(() => 0);
  for (const it of items) {
    const i = lines.findIndex((l) => l.item_id === it.item_id && (!it.sku || l.sku === it.sku));
    if (i < 0) return { wanted: lines.map(() => 0), problem: 'That item is not on this sale.' };
    wanted[i] += it.quantity;
  }
  return { wanted, problem: null };
}

export interface ReturnSelection {
  items: { item_id: string; sku: string; quantity: number }[];
  refundKobo: number;
  problem: string | null;
}

export function selectReturn(lines: ReturnLine[], wanted: number[]): ReturnSelection {
  const refused = (problem: string): ReturnSelection => ({ items: [], refundKobo: 0, problem });
  for (let i = 0; i < lines.length; i++) {
    const w = wanted[i] ?? 0;
    if (typeof w !== 'number' || !Number.isInteger(w) || w < 0) return refused('Enter whole numbers only.');
    if (w > lines[i].quantity) return refused(`Only ${lines[i].quantity} of ${lines[i].name} were sold.`);
  }
  if (!lines.some((_, i) => (wanted[i] ?? 0) > 0)) return refused('Choose at least one item to take back.');
  const items: ReturnSelection['items'] = [];
  let refundKobo = 0;
  lines.forEach((l, i) => {
    const w = wanted[i] ?? 0;
    if (w <= 0) return;
    items.push({ item_id: l.item_id, sku: l.sku, quantity: w });
    refundKobo += returnShare(l, w);
  });
  return { items, refundKobo, problem: null };
}

const skuVariants = (product: Record<string, unknown>): Variant[] =>
  Array.isArray(product.variant_combinations)
    ? product.variant_combinations.filter((v): v is Variant => isObj(v) && typeof v.sku === 'string')
    : [];

// Whether a product with variants is still counted as a whole: none of its variants holds stock, so
// its own figure is the one the shop sees.
export function countedAsWhole(product: Record<string, unknown>): boolean {
  return !skuVariants(product).some((v) => num(v.quantity_in_stock) > 0);
}

export interface RestockChoice {
  variants: { sku: string; label: string }[];
  // The product's own figure may take them (no variant holds stock).
  asWhole: boolean;
}

// Where the goods of a sold line can go back into stock when the product has variants and none is
// the one the line was sold as (the sale came before the variants, or its variant was removed):
// one of them, or the product's own figure while that is what the shop sees. Null when the line's
// own variant, or the product itself, takes them.
export function restockChoice(product: unknown, soldSku: string): RestockChoice | null {
  if (!isObj(product)) return null;
  const variants = skuVariants(product);
  if (variants.length === 0 || variants.some((v) => v.sku === soldSku)) return null;
  return { variants: variants.map((v) => ({ sku: v.sku, label: variantLabel(v) })), asWhole: countedAsWhole(product) };
}
