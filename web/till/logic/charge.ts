// Charging a cart: what the till may say afterwards. A refusal is certain and says nothing was
// charged; a charge whose answer never came is not a refusal: the store is asked whether the cart's
// key was recorded before anything is said, and the cart is sent again only under the same key.
import { errorText, isNotFound } from './sale';

export type Sale = Record<string, unknown>;

export type ChargeOutcome =
  // Stored: from the answer, or found under the cart's key after the answer was lost.
  | { kind: 'recorded'; sale: Sale; found: boolean }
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

export const CHANGED_MESSAGE =
  'Stock or a price changed while you were selling, so the sale was updated. Check it, then press Complete sale again. Nothing was charged.';

export const UNKNOWN_MESSAGE =
  'The till lost touch with the store while saving, so it cannot tell yet whether this sale was saved. Your items are still here: press Complete sale again and it will not be charged twice.';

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
  try {
    if (again) {
      // Its sale may be stored already: then the stock it took would only make the refresh move
      // the lines away from what was recorded.
      const before = await deps.find(key);
      if (before) return { kind: 'recorded', sale: before, found: true };
    }
    if ((await deps.refresh()).length > 0) return { kind: 'changed' };
    const body = { ...payload(), sale_id: key };
    sent = true;
    return { kind: 'recorded', sale: await deps.create(body), found: false };
  } catch (e) {
    const code = refusalCode(e);
    const message = errorText(e);
    if (code !== null) return { kind: 'refused', code, message };
    if (!sent) return { kind: 'unknown', message };
    try {
      const sale = await deps.find(key);
      return sale ? { kind: 'recorded', sale, found: true } : { kind: 'refused', code: null, message };
    } catch {
      return { kind: 'unknown', message };
    }
  }
}
