// Finding the product (and variant) that a sale, return or order line means.
import type { Doc, Effect } from '../engine/types';
import { PlanError } from '../engine/errors';
import type { PlanContext } from '../queue/types';
import { isText as text } from '../lib/values';

export interface ResolvedItem {
  id: string;
  product: Doc;
  variant: Doc | null;
}

export function productVariants(product: Doc): Doc[] {
  const list = product.variant_combinations;
  return Array.isArray(list) ? list.filter((v) => v !== null && typeof v === 'object' && typeof v.sku === 'string') : [];
}

export async function resolveItem(ctx: PlanContext, line: Doc): Promise<ResolvedItem> {
  const q = line.quantity;
  if (typeof q !== 'number' || !Number.isInteger(q) || q <= 0) {
    throw new PlanError('bad_quantity', 'Item quantity must be a positive whole number.');
  }
  let id: string | null = null;
  let product: Doc | null = null;
  if (text(line.item_id)) {
    product = await ctx.getDoc('inventory_items', line.item_id);
    if (product) id = line.item_id;
  }
  if (!product) {
    const sku = text(line.sku) ? line.sku : null;
    const barcode = text(line.barcode) ? line.barcode : null;
    const name = text(line.name) ? line.name : null;
    const matches = await ctx.findDocs('inventory_items', (p) => {
      const vs = productVariants(p);
      if (sku !== null && (p.SKU === sku || vs.some((v) => v.sku === sku))) return true;
      if (barcode !== null && (p.barcode_ref === barcode || p.barcode === barcode || vs.some((v) => v.barcode_ref === barcode))) {
        return true;
      }
      return name !== null && p.name === name;
    });
    if (matches.length === 0) {
      const label = name ?? sku ?? barcode ?? (text(line.item_id) ? line.item_id : null) ?? '?';
      throw new PlanError('item_not_found', `Item not found: ${label}`);
    }
    id = matches[0].id;
    product = matches[0].data;
  }
  const variants = productVariants(product);
  let variant: Doc | null = null;
  if (text(line.sku)) variant = variants.find((v) => v.sku === line.sku) ?? null;
  if (!variant && text(line.barcode)) variant = variants.find((v) => v.barcode_ref === line.barcode) ?? null;
  if (!variant && variants.length > 0) {
    if (text(line.sku) && product.SKU !== line.sku) throw new PlanError('variant_not_found', `Variant not found: ${line.sku}`);
    throw new PlanError('variant_required', 'Choose a variant for this item.');
  }
  return { id: id as string, product, variant };
}

export function stockEffect(itemId: string, variant: Doc | null, delta: number): Effect {
  const effect: Effect = { op: 'inc', collection: 'inventory_items', id: itemId, field: 'quantity_in_stock', by: delta };
  if (variant) effect.variant_sku = variant.sku as string;
  return effect;
}
