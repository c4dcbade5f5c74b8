// Charging a cart: what the till may say afterwards. A refusal is certain and says nothing was
// charged; a charge whose answer never came is not a refusal: the store is asked whether the cart's
// key was recorded before anything is said, and the cart is sent again only under the same key.
import { money } from '../../data/money';
import { errorText, isNotFound } from './sale';

export type Sale = Record<string, unknown>;

export type ChargeOutcome =
  // Stored: from the answer, or found under the cart's key after the answer was lost. `differs`:
  // what was stored is not the cart as it stands now (it was edited after a charge whose answer was
  // lost), so the stored sale stands for itself and the cart's difference is settled apart.
  | { kind: 'recorded'; sale: Sale; found: boolean; differs: CartDiff | null }
  // Stock or prices moved while selling: the cart was brought in step and nothing was sent.
  | { kind: 'changed' }
  // The store said no: nothing was recorded.
  | { kind: 'refused'; code: string | null; message: string }
  // Neither the answer nor the store could say; the cart keeps its key for the next try.
  | { kind: 'unknown'; message: string };

export interface ChargeDeps {
  // Brings the cart in step with the catalogue; the notes it showed, none when nothing moved.
  refresh(): Promise<string[]>;
  // Records the payload; its `sale_id` is the cart's key.
  create(payload: Record<string, unknown>): Promise<Sale>;
  // The sale recorded under this key, or null when there is none.
  find(key: string): Promise<Sale | null>;
}

// A stored sale against the cart that was charged again: the units the cart holds beyond the sale
// (by line key, still to pay) and the units the sale holds that the cart no longer does.
export interface CartDiff {
  extra: Array<{ key: string; quantity: number }>;
  missing: Array<{ name: string; quantity: number }>;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null;
const qtyOf = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// The payload's lines (`shown.variant_sku` names a variant) against the stored sale's, whose `sku`
// is a variant's for a variant and the product's own code otherwise: so a stored line is keyed by
// its sku only where the cart sold that product by variant. A stored sale whose lines cannot be
// read is taken as the cart's; guessing there could charge goods twice.
export function cartAgainstSale(sale: Sale, payloadItems: unknown): CartDiff | null {
  const sent = Array.isArray(payloadItems) ? payloadItems.filter(isObj) : [];
  const stored = Array.isArray(sale.items) ? sale.items.filter(isObj) : [];
  if (stored.length === 0 || stored.some((it) => typeof it.item_id !== 'string')) return null;
  const byVariant = new Set<string>();
  const cart = new Map<string, number>();
  for (const it of sent) {
    const variant = isObj(it.shown) && typeof it.shown.variant_sku === 'string' ? it.shown.variant_sku : '';
    if (variant) byVariant.add(String(it.item_id));
    const key = `${String(it.item_id)}|${variant}`;
    cart.set(key, (cart.get(key) ?? 0) + qtyOf(it.quantity));
  }
  const sold = new Map<string, { quantity: number; names: string[] }>();
  for (const it of stored) {
    const id = it.item_id as string;
    const key = `${id}|${byVariant.has(id) && typeof it.sku === 'string' ? it.sku : ''}`;
    const s = sold.get(key) ?? { quantity: 0, names: [] };
    s.quantity += qtyOf(it.quantity);
    if (typeof it.name === 'string' && it.name && !s.names.includes(it.name)) s.names.push(it.name);
    sold.set(key, s);
  }
  const extra: CartDiff['extra'] = [];
  for (const [key, quantity] of cart) {
    const more = quantity - (sold.get(key)?.quantity ?? 0);
    if (more > 0) extra.push({ key, quantity: more });
  }
  const missing: CartDiff['missing'] = [];
  for (const [key, s] of sold) {
    const gone = s.quantity - (cart.get(key) ?? 0);
    if (gone > 0) missing.push({ name: s.names.join(', ') || 'An item', quantity: gone });
  }
  return extra.length === 0 && missing.length === 0 ? null : { extra, missing };
}

const units = (m: { name: string; quantity: number }) => (m.quantity === 1 ? m.name : `${m.name} ×${m.quantity}`);

function listed(names: string[]): string {
  return names.length < 2 ? (names[0] ?? '') : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

// What the cashier is told when a cart edited after a lost answer turns out to have been recorded
// as it was: the recorded sale, what it owes the customer, what is still to pay and what must be
// taken back if the customer is not keeping it.
export function settledMessage(reference: string, totalKobo: number, changeKobo: number, differs: CartDiff): string {
  const parts = [`This sale was already saved as receipt ${reference} (${money(totalKobo)}) before it was changed, so it was not charged again.`];
  if (changeKobo > 0) parts.push(`Give ${money(changeKobo)} change for it.`);
  // The rest stays in the cart, so the saved sale's receipt is not on screen.
  if (differs.extra.length > 0) parts.push('Its receipt is in My sales. What was added since is still to pay.');
  if (differs.missing.length > 0) {
    const names = differs.missing.map(units);
    const it = names.length === 1 && differs.missing[0].quantity === 1 ? 'it' : 'them';
    parts.push(`${listed(names)} ${it === 'it' ? 'is' : 'are'} on that receipt but no longer in the cart: take ${it} back if the customer is not keeping ${it}.`);
  }
  return parts.join(' ');
}

// What the cashier is told when a sale whose answer was lost turns out to be stored: the sale stands
// as it was stored, whatever was asked of its cart since, and any change it owes is still to give.
export function lostMessage(reference: string, totalKobo: number, changeKobo: number): string {
  const parts = [`This sale was saved as receipt ${reference} (${money(totalKobo)}) before the till lost touch with the store. It stands as it was saved and was not charged again.`];
  if (changeKobo > 0) parts.push(`Give ${money(changeKobo)} change for it.`);
  return parts.join(' ');
}

export const CHANGED_MESSAGE =
  'Stock or a price changed while you were selling, so the sale was updated. Check it, then press Complete sale again. Nothing was charged.';

export const UNKNOWN_MESSAGE =
  'The till lost touch with the store while saving, so it cannot tell yet whether this sale was saved. Your items are still here: press Complete sale again and it will not be charged twice.';

export const STILL_UNKNOWN =
  'The till cannot reach the store yet to tell whether this sale was saved, so it cannot be changed. Press Complete sale again once it is back: it will not be charged twice.';

// A refusal carries a code (the planners' and the shift's); anything else may have come after the
// write, so it proves nothing about the sale.
export function refusalCode(e: unknown): string | null {
  const code = (e as { code?: unknown } | null)?.code;
  return typeof code === 'string' && code !== '' ? code : null;
}

export async function findByKey(get: (id: string) => Promise<unknown>, key: string): Promise<Sale | null> {
  try {
    const sale = await get(key);
    return sale && typeof sale === 'object' ? (sale as Sale) : null;
  } catch (e) {
    if (isNotFound(e)) return null;
    throw e;
  }
}

// `again`: the cart was charged before under `key` (its answer was lost). The payload is made once
// the cart is in step, and sent under the key.
export async function chargeSale(
  deps: ChargeDeps,
  key: string,
  payload: () => Record<string, unknown>,
  again: boolean,
): Promise<ChargeOutcome> {
  let sent = false;
  // What the cart holds now, in the payload's terms, for telling a stored sale from this cart.
  const items = () => payload().items;
  const recorded = (sale: Sale, found: boolean, lines: unknown = items()): ChargeOutcome => ({
    kind: 'recorded',
    sale,
    found,
    differs: cartAgainstSale(sale, lines),
  });
  try {
    if (again) {
      // Its sale may be stored already: then the stock it took would only make the refresh move
      // the lines away from what was recorded.
      const before = await deps.find(key);
      if (before) return recorded(before, true);
    }
    if ((await deps.refresh()).length > 0) return { kind: 'changed' };
    const body: Record<string, unknown> = { ...payload(), sale_id: key };
    sent = true;
    // A charge of an earlier cart under this key may land between the look and this send: the
    // store then answers with that sale, which is told apart from this cart like any other.
    return recorded(await deps.create(body), false, body.items);
  } catch (e) {
    const code = refusalCode(e);
    const message = errorText(e);
    if (code !== null) return { kind: 'refused', code, message };
    if (!sent) return { kind: 'unknown', message };
    try {
      const sale = await deps.find(key);
      return sale ? recorded(sale, true) : { kind: 'refused', code: null, message };
    } catch {
      return { kind: 'unknown', message };
    }
  }
}
