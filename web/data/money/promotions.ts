// Promotions are the business's standing discounts on named products. The sale planner records them,
// and the till shows the same amounts before the sale is sent, so both compute them here.
import { roundHalfUp } from './money';

type Doc = Record<string, unknown>;

export interface PromotionDoc {
  id: string;
  data: Doc;
}

export interface Promotion {
  discount_id: string | null;
  name: string | null;
  type: string;
  value: number;
  amount: number;
}

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

function activeAt(d: Doc, at: number): boolean {
  if (d.start_date != null && d.start_date !== '') {
    const s = Date.parse(String(d.start_date));
    if (!(s <= at)) return false;
  }
  if (d.expiry_date != null && d.expiry_date !== '') {
    const e = Date.parse(String(d.expiry_date));
    if (!(e > at)) return false;
  }
  return true;
}

// The promotion of one line (`gross` in kobo), or null. Whole kobo, and never more than the line is
// worth: a promotion cannot make a line negative.
export function promotionFor(promotions: readonly PromotionDoc[], productId: string, at: number, gross: number, qty: number): Promotion | null {
  const hit = promotions.find(
    (d) => d.data.is_active !== false && Array.isArray(d.data.item_ids) && d.data.item_ids.includes(productId) && activeAt(d.data, at),
  );
  if (!hit) return null;
  const type = typeof hit.data.type === 'string' && hit.data.type !== '' ? hit.data.type : 'fixed';
  const value = finite(hit.data.value) ? hit.data.value : 0;
  const exact = type === 'percentage' ? (gross * value) / 100 : value * qty;
  const amount = Math.max(0, Math.min(gross, roundHalfUp(exact)));
  return { discount_id: hit.id, name: typeof hit.data.name === 'string' ? hit.data.name : null, type, value, amount };
}
