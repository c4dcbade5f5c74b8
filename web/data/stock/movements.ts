// Stock movements derived from the effects of each command while it is enqueued.
import type { DbTx, Doc, Effect, Operator } from '../engine/types';
import { operatorJson } from '../engine/types';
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

// The movements one effect causes; deletes and effects on other collections cause none.
export function stockMovementsFor(ctx: MovementContext, effect: Effect, before: Doc | null, after: Doc | null): DerivedMovement[] {
  if (effect.collection !== 'inventory_items' || !after) return [];
  const raw: { sku: string | null; delta: number; after: number }[] = [];
  if (effect.op === 'inc') {
    if (effect.field !== 'quantity_in_stock') return [];
    if (effect.variant_sku !== undefined && effect.variant_sku !== null) {
      const v = variantsOf(after).find((x) => x.sku === effect.variant_sku);
      if (!v) return [];
      raw.push({ sku: v.sku, delta: num(effect.by), after: num(v.quantity_in_stock) });
    } else {
      raw.push({ sku: null, delta: num(effect.by), after: num(after.quantity_in_stock) });
    }
  } else if (effect.op === 'create') {
    const vs = variantsOf(after);
    if (vs.length > 0) for (const v of vs) raw.push({ sku: v.sku, delta: num(v.quantity_in_stock), after: num(v.quantity_in_stock) });
    else raw.push({ sku: null, delta: num(after.quantity_in_stock), after: num(after.quantity_in_stock) });
  } else if (effect.op === 'merge' && before) {
    const was = variantsOf(before);
    const now = variantsOf(after);
    if (was.length > 0 || now.length > 0) {
      for (const v of now) {
        const old = was.find((w) => w.sku === v.sku);
        raw.push({ sku: v.sku, delta: num(v.quantity_in_stock) - num(old?.quantity_in_stock), after: num(v.quantity_in_stock) });
      }
      for (const w of was) {
        if (!now.some((v) => v.sku === w.sku)) raw.push({ sku: w.sku, delta: -num(w.quantity_in_stock), after: 0 });
      }
    } else {
      raw.push({ sku: null, delta: num(after.quantity_in_stock) - num(before.quantity_in_stock), after: num(after.quantity_in_stock) });
    }
  }
  const refs = referencesFor(ctx);
  const itemName = typeof after.name === 'string' ? after.name : '';
  return raw
    .filter((m) => m.delta !== 0)
    .map((m) => ({
      itemId: effect.id,
      sku: m.sku,
      itemName,
      delta: m.delta,
      quantityAfter: m.after,
      kind: kindFor(ctx, m.delta),
      ...refs,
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
