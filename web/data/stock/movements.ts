// Stock movements derived from the effects of each command while it is enqueued.
import type { DbTx, Doc, Effect, Operator } from '../engine/types';
import { operatorJson } from '../engine/types';
import { variantsHoldStock } from '../engine/apply';
import { isObj, num } from '../lib/values';

export type MovementKind = 'sale' | 'return' | 'order' | 'initial' | 'edit' | 'correction' | 'removal' | 'restock';

export interface MovementContext {
  type: string;
  payload: Doc;
  // The receipt reference of this command (sales).
  receiptRef: string;
  // For a return: the sale being returned, as it was before the command.
  returnedSale: Doc | null;
}

export interface DerivedMovement {
  itemId: string;
  sku: string | null;
  itemName: string;
  delta: number;
  quantityAfter: number;
  kind: MovementKind;
  reason: string | null;
  reference: string | null;
  refCollection: string | null;
  refId: string | null;
}


function adjustReason(payload: Doc): string {
  return typeof payload.reason === 'string' ? payload.reason.trim() : '';
}

function kindFor(ctx: MovementContext, delta: number): MovementKind {
  switch (ctx.type) {
    case 'sale.create':
      return 'sale';
    case 'sale.return':
      return 'return';
    case 'order.create':
      return 'order';
    case 'inventory.create':
      return 'initial';
    case 'inventory.update':
      return 'edit';
    case 'inventory.adjust_stock': {
      const r = adjustReason(ctx.payload).toLowerCase();
      if (r.startsWith('correction')) return 'correction';
      if (r === 'edit') return 'edit';
      return delta < 0 ? 'removal' : 'restock';
    }
    default:
      return delta < 0 ? 'removal' : 'restock';
  }
}

function referencesFor(ctx: MovementContext): Pick<DerivedMovement, 'reason' | 'reference' | 'refCollection' | 'refId'> {
  const p = ctx.payload;
  const saleId = typeof p.sale_id === 'string' ? p.sale_id : null;
  switch (ctx.type) {
    case 'sale.create':
      return { reason: null, reference: ctx.receiptRef, refCollection: saleId ? 'sales' : null, refId: saleId };
    case 'sale.return': {
      const s = ctx.returnedSale;
      const ref = s ? (typeof s.local_ref === 'string' ? s.local_ref : typeof s.reference === 'string' ? s.reference : null) : null;
      return {
        reason: typeof p.reason === 'string' ? p.reason : null,
        reference: ref,
        refCollection: saleId ? 'sales' : null,
        refId: saleId,
      };
    }
    case 'order.create': {
      const orderId = typeof p.order_id === 'string' ? p.order_id : null;
      return { reason: null, reference: null, refCollection: orderId ? 'orders' : null, refId: orderId };
    }
    case 'inventory.adjust_stock': {
      const r = adjustReason(p);
      return { reason: r ? r.slice(0, 80) : null, reference: null, refCollection: null, refId: null };
    }
    default:
      return { reason: null, reference: null, refCollection: null, refId: null };
  }
}

function variantsOf(doc: Doc | null): Doc[] {
  const list = doc?.variant_combinations;
  return Array.isArray(list) ? list.filter((v) => isObj(v) && typeof v.sku === 'string') : [];
}

// The part of a product's stock that no variant carries: all of it for a product without variants,
// otherwise a figure stated on the product that its variants have not taken over yet.
function ownFigure(doc: Doc, variants: readonly Doc[]): number {
  return num(doc.quantity_in_stock) - variants.reduce((s, v) => s + num(v.quantity_in_stock), 0);
}

// The reason of the line by which a product's own figure leaves once its variants carry the stock.
// It reads as a correction: the count moved from the product to its variants, nothing was sold.
export const GIVES_WAY_REASON = 'correction: now counted per variant';

export interface StockLine {
  sku: string | null;
  delta: number;
  quantityAfter: number;
  // The product's own figure gave way to what its variants hold; a variant below 0 holds nothing,
  // so a figure never gives way to one.
  givesWay: boolean;
}

// The lines that take a product's stock from `before` to `after`: one for its own figure and one per
// variant, so that the lines of a product always add up to its stock and those of a variant to the
// variant's. Any change of a document is read this way, whichever effect made it.
export function stockLines(before: Doc | null, after: Doc): StockLine[] {
  const was = variantsOf(before);
  const now = variantsOf(after);
  const lines: StockLine[] = [];
  const ownBefore = before ? ownFigure(before, was) : 0;
  const ownAfter = ownFigure(after, now);
  if (ownAfter !== ownBefore) {
    // The product's stock once its own figure has moved and before its variants do.
    const held = was.reduce((s, v) => s + num(v.quantity_in_stock), 0);
    lines.push({ sku: null, delta: ownAfter - ownBefore, quantityAfter: ownAfter + held, givesWay: ownBefore !== 0 && ownAfter === 0 && variantsHoldStock(now) });
  }
  for (const v of now) {
    const old = was.find((w) => w.sku === v.sku);
    lines.push({ sku: v.sku, delta: num(v.quantity_in_stock) - num(old?.quantity_in_stock), quantityAfter: num(v.quantity_in_stock), givesWay: false });
  }
  for (const w of was) {
    if (!now.some((v) => v.sku === w.sku)) lines.push({ sku: w.sku, delta: -num(w.quantity_in_stock), quantityAfter: 0, givesWay: false });
  }
  return lines.filter((l) => l.delta !== 0);
}

// The movements one effect causes; deletes and effects on other collections cause none.
export function stockMovementsFor(ctx: MovementContext, effect: Effect, before: Doc | null, after: Doc | null): DerivedMovement[] {
  if (effect.collection !== 'inventory_items' || !after || effect.op === 'delete') return [];
  if (effect.op === 'inc' && effect.field !== 'quantity_in_stock') return [];
  return productMovements(ctx, effect.id, before, after);
}

// The movements of one product changed by a command from `before` to `after`.
export function productMovements(ctx: MovementContext, itemId: string, before: Doc | null, after: Doc): DerivedMovement[] {
  const refs = referencesFor(ctx);
  const itemName = typeof after.name === 'string' ? after.name : '';
  return stockLines(before, after).map((l) => ({
    itemId,
    sku: l.sku,
    itemName,
    delta: l.delta,
    quantityAfter: l.quantityAfter,
    ...(l.givesWay ? { kind: 'correction' as const, ...refs, reason: GIVES_WAY_REASON } : { kind: kindFor(ctx, l.delta), ...refs }),
  }));
}

export interface MovementStamp {
  commandId: string;
  operator: Operator | null;
  at: string;
  atMs: number;
}

export async function insertStockMovements(tx: DbTx, movements: DerivedMovement[], stamp: MovementStamp): Promise<void> {
  const op = operatorJson(stamp.operator);
  for (const m of movements) {
    await tx.run(
      'INSERT INTO stock_movements (command_id, item_id, sku, item_name, delta, quantity_after, kind, reason, reference, ref_collection, ref_id, operator, at, at_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [
        stamp.commandId,
        m.itemId,
        m.sku,
        m.itemName,
        m.delta,
        m.quantityAfter,
        m.kind,
        m.reason,
        m.reference,
        m.refCollection,
        m.refId,
        op,
        stamp.at,
        stamp.atMs,
      ],
    );
  }
}
