import type { Doc, Effect } from './types';
import { isObj, num } from '../lib/values';

function clone<T>(value: T): T {
  return structuredClone(value);
}

// Whether any of these variants holds stock: a figure below 0 is units owed, not units held.
export function variantsHoldStock(variants: readonly unknown[]): boolean {
  return variants.some((v) => isObj(v) && num(v.quantity_in_stock) > 0);
}

// The product's stock once one of its variants has moved by `by` (`variants` already moved). While
// no variant holds stock the product is still counted as a whole: its own figure moves with the
// variant, so a size sold before any was counted comes off the product's count and comes back with
// it. Once a variant holds stock the product's stock is what its variants hold, and a figure stated
// on the product gives way (the stock history records it leaving).
export function productStockAfter(before: Doc, variants: readonly unknown[], by: number): number {
  if (!variantsHoldStock(variants)) return num(before.quantity_in_stock) + by;
  return variants.reduce((s: number, v) => s + (isObj(v) ? num(v.quantity_in_stock) : 0), 0);
}

// Pure: returns a new document (or null) and never changes its inputs.
export function applyEffect(doc: Doc | null, effect: Effect): Doc | null {
  switch (effect.op) {
    case 'create':
      // A replayed create must not wipe out what later server state put there.
      return doc ? clone(doc) : clone(effect.data);
    case 'merge':
      return doc ? { ...clone(doc), ...clone(effect.fields) } : null;
    case 'inc': {
      if (!doc) return null;
      const out = clone(doc);
      if (effect.variant_sku !== undefined && effect.variant_sku !== null) {
        const variants = out.variant_combinations;
        if (!Array.isArray(variants)) return out;
        const variant = variants.find(
          (v: unknown) => v !== null && typeof v === 'object' && (v as Doc).sku === effect.variant_sku,
        ) as Doc | undefined;
        if (!variant) return out;
        variant[effect.field] = num(variant[effect.field]) + effect.by;
        if (effect.field === 'quantity_in_stock') out.quantity_in_stock = productStockAfter(doc, variants, effect.by);
        return out;
      }
      out[effect.field] = num(out[effect.field]) + effect.by;
      return out;
    }
    case 'delete':
      return null;
    default:
      throw new Error(`Unknown effect op: ${(effect as { op?: unknown }).op}`);
  }
}
