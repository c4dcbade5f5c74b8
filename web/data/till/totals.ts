// The totals the till shows and charges. They are the sale planner's totals: promotions first, then
// the cashier's discount spread over what is left of each line, then tax on the rest, so the
// customer, the receipt, the stored change and the drawer's expected cash all see one figure.
import type { LocalEngine } from '../engine/engine';
import {
  checkDiscount,
  cartTax,
  lineGrossKobo,
  spreadDiscount,
  type CartDiscount,
  type CartLine,
  type SaleTotals,
} from '../money/cart';
import { promotionFor, type PromotionDoc } from '../money/promotions';
import type { TaxConfig } from '../tax/tax';

export interface TillTotals extends SaleTotals {
  // Per line, the promotion in kobo (0 when none).
  promotionsKobo: number[];
  promotionKobo: number;
}

export function tillTotals(
  cfg: TaxConfig | null,
  lines: readonly CartLine[],
  discount: CartDiscount | null | undefined,
  promotions: readonly PromotionDoc[] = [],
  at: number = Date.now(),
): TillTotals {
  const gross = lines.map(lineGrossKobo);
  const promos = lines.map((l, i) => promotionFor(promotions, l.item.id, at, gross[i], l.quantity)?.amount ?? 0);
  const base = gross.map((g, i) => g - promos[i]);
  const baseSum = base.reduce((s, x) => s + x, 0);
  const { kobo, problem } = checkDiscount(baseSum, discount);
  const shares = spreadDiscount(base, kobo);
  const tax = cartTax(
    cfg,
    lines.map((l, i) => ({ grossKobo: base[i], quantity: l.quantity, taxGroupId: l.item.tax_group_id ?? null })),
    kobo,
  );
  const subtotalKobo = gross.reduce((s, x) => s + x, 0);
  const promotionKobo = promos.reduce((s, x) => s + x, 0);
  const totalKobo = baseSum - kobo;
  return {
    subtotalKobo,
    discountKobo: kobo,
    problem,
    totalKobo,
    lineDiscountsKobo: shares,
    tax,
    payableKobo: totalKobo + tax.addedKobo,
    promotionsKobo: promos,
    promotionKobo,
  };
}

// The promotions the planner will apply: only once the store has received the business's
// discounts from the server; a store kept on this computer alone has none.
export async function tillPromotions(engine: LocalEngine): Promise<PromotionDoc[]> {
  const known = await engine.getMeta('snapshot_collections');
  let has = false;
  try {
    const list = known ? JSON.parse(known) : null;
    has = Array.isArray(list) && list.includes('discounts');
  } catch {
    has = false;
  }
  if (!has) return [];
  const rows = await engine.driver.all<{ id: string; data: string }>(
    "SELECT id, data FROM docs WHERE collection = 'discounts' ORDER BY id",
  );
  const out: PromotionDoc[] = [];
  for (const r of rows) {
    try {
      out.push({ id: r.id, data: JSON.parse(r.data) });
    } catch {
      // an unreadable document is one the planner skips too
    }
  }
  return out;
}
