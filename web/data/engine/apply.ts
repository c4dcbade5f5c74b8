import type { Doc, Effect } from './types';
import { isObj, num } from '../lib/values';

function clone<T>(value: T): T {
  return structuredClone(value);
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
        // Once a variant's stock moves, the product's stock is what its variants hold: a figure
        // stated on the product before any variant was stocked gives way rather than being added
        // to (the stock history records it leaving).
        if (effect.field === 'quantity_in_stock') {
          out.quantity_in_stock = variants.reduce((s: number, v: unknown) => s + (isObj(v) ? num(v.quantity_in_stock) : 0), 0);
        }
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
