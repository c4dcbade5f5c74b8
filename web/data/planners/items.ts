// Finding the product (and variant) that a sale, return or order line means.
import type { Doc, Effect } from '../engine/types';
import { PlanError } from '../engine/errors';
import type { PlanContext } from '../queue/types';
import { isText as text } from '../lib/values';
import { countedAsWhole } from '../money/returns';

export interface ResolvedItem {
  id: string;
  product: Doc;
  variant: Doc | null;
}

export function productVariants(product: Doc): Doc[] {
  const list = product.variant_combinations;
  return Array.isArray(list) ? list.filter((v) => v !== null && typeof v === 'object' && typeof v.sku === 'string') : [];
}

// The product a line means: the visible product of its `item_id`, else the first whose code, barcode
// or name the line carries.
export async function findItem(ctx: PlanContext, line: Doc): Promise<{ id: string; product: Doc }> {
  if (text(line.item_id)) {
    const product = await ctx.getDoc('inventory_items', line.item_id);
    if (product) return { id: line.item_id, product };
  }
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
  return { id: matches[0].id, product: matches[0].data };
}

// The variant a line names by its SKU, else by its barcode.
export function lineVariant(variants: readonly Doc[], line: Doc): Doc | null {
  let variant: Doc | null = null;
  if (text(line.sku)) variant = variants.find((v) => v.sku === line.sku) ?? null;
  if (!variant && text(line.barcode)) variant = variants.find((v) => v.barcode_ref === line.barcode) ?? null;
  return variant;
}

function checkQuantity(line: Doc): void {
  const q = line.quantity;
  if (typeof q !== 'number' || !Number.isInteger(q) || q <= 0) {
    throw new PlanError('bad_quantity', 'Item quantity must be a positive whole number.');
  }
}

export async function resolveItem(ctx: PlanContext, line: Doc): Promise<ResolvedItem> {
  checkQuantity(line);
  const { id, product } = await findItem(ctx, line);
  const variants = productVariants(product);
  const variant = lineVariant(variants, line);
  if (!variant && variants.length > 0) {
    if (text(line.sku) && product.SKU !== line.sku) throw new PlanError('variant_not_found', `Variant not found: ${line.sku}`);
    throw new PlanError('variant_required', 'Choose a variant for this item.');
  }
  return { id, product, variant };
}

// A line coming back from a sale, and where its units go back into stock. Normally the variant it
// was sold as. A sale made before the product had variants, or of a variant since removed, names
// none the product has: its units go to the variant the line names in `variant_sku` (the cashier's
// pick), else to the product's own figure while that is the figure the shop sees.
export async function resolveReturnedItem(ctx: PlanContext, line: Doc): Promise<ResolvedItem> {
  checkQuantity(line);
  const { id, product } = await findItem(ctx, line);
  const variants = productVariants(product);
  const sold = lineVariant(variants, line);
  if (sold || variants.length === 0) return { id, product, variant: sold };
  const name = text(product.name) ? product.name : text(line.name) ? line.name : 'this item';
  if (text(line.variant_sku)) {
    const picked = variants.find((v) => v.sku === line.variant_sku);
    if (!picked) throw new PlanError('variant_not_found', `The variant chosen for ${name} is no longer in your products. Choose another one.`);
    return { id, product, variant: picked };
  }
  if (countedAsWhole(product)) return { id, product, variant: null };
  throw new PlanError('variant_required', `Choose which variant of ${name} the goods go back to.`);
}

export function stockEffect(itemId: string, variant: Doc | null, delta: number): Effect {
  const effect: Effect = { op: 'inc', collection: 'inventory_items', id: itemId, field: 'quantity_in_stock', by: delta };
  if (variant) effect.variant_sku = variant.sku as string;
  return effect;
}
