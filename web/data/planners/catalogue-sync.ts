// What the server's answer to a product command settles on this device: the SKU it gave a new
// product, and the SKUs and barcodes it gave the product's variants.
import type { AcceptedCommand, CommandVerdict } from '../engine/commands';
import type { DbTx, Doc, DocAccess } from '../engine/types';
import { isObj, isString as isText, parseJsonOr as parseJson } from '../lib/values';
import { pendingPayloadsHolding } from '../queue';

// Takes the SKUs (and barcodes) the server gave a product's variants, and renames the old SKUs
// wherever this device still uses them.
export async function adoptVariants(engine: DocAccess, tx: DbTx, itemId: string, server: readonly unknown[]): Promise<void> {
  const product = await engine.txGetDoc(tx, 'inventory_items', itemId, 'base_docs');
  if (!product || !Array.isArray(product.variant_combinations)) return;
  const taken = new Set<number>();
  const renamed = new Map<string, string>();
  const variants = product.variant_combinations.map((v: unknown) => (isObj(v) ? { ...v } : v));
  variants.forEach((local: unknown, position: number) => {
    if (!isObj(local)) return;
    let match = -1;
    if (local.combination !== undefined) {
      const key = JSON.stringify(local.combination);
      match = server.findIndex((s, i) => !taken.has(i) && isObj(s) && JSON.stringify(s.combination) === key);
    }
    if (match < 0 && position < server.length && !taken.has(position)) match = position;
    if (match < 0) return;
    taken.add(match);
    const entry = server[match];
    if (!isObj(entry) || !isText(entry.sku)) return;
    if (isText(local.sku) && local.sku !== entry.sku) renamed.set(local.sku, entry.sku);
    local.sku = entry.sku;
    if (isText(entry.barcode_ref)) local.barcode_ref = entry.barcode_ref;
  });
  await engine.txWriteDoc(tx, 'base_docs', 'inventory_items', itemId, { ...product, variant_combinations: variants });
  if (renamed.size === 0) return;

  // One statement for all renames: done one by one, SKUs that trade places (A to B and B to A)
  // or follow on (A to B, B to C) would all end up under the last name.
  const renames = JSON.stringify([...renamed]);
  await tx.run(
    "UPDATE stock_movements SET sku = (SELECT json_extract(r.value, '$[1]') FROM json_each(?) AS r WHERE json_extract(r.value, '$[0]') = stock_movements.sku) " +
      "WHERE item_id = ? AND sku IN (SELECT json_extract(value, '$[0]') FROM json_each(?))",
    [renames, itemId, renames],
  );
  const effects = await tx.all<{ seq: number; idx: number; effect: string }>(
    'SELECT seq, idx, effect FROM effects WHERE collection = ? AND doc_id = ?',
    ['inventory_items', itemId],
  );
  for (const row of effects) {
    const effect = parseJson<Doc>(row.effect, {});
    if (isText(effect.variant_sku) && renamed.has(effect.variant_sku)) {
      effect.variant_sku = renamed.get(effect.variant_sku);
      await tx.run('UPDATE effects SET effect = ? WHERE seq = ? AND idx = ?', [JSON.stringify(effect), row.seq, row.idx]);
    }
  }
  for (const { seq, payload } of await pendingPayloadsHolding(tx, itemId)) {
    let changed = false;
    if (payload.item_id === itemId && isText(payload.sku) && renamed.has(payload.sku)) {
      payload.sku = renamed.get(payload.sku);
      changed = true;
    }
    if (Array.isArray(payload.items)) {
      for (const line of payload.items) {
        if (isObj(line) && line.item_id === itemId && isText(line.sku) && renamed.has(line.sku)) {
          line.sku = renamed.get(line.sku);
          changed = true;
        }
      }
    }
    if (changed) await tx.run('UPDATE commands SET payload = ? WHERE seq = ?', [JSON.stringify(payload), seq]);
  }
}

// A new product takes the SKU the server gave it.
async function adoptSku(a: AcceptedCommand, itemId: string): Promise<void> {
  const sku = a.result?.sku;
  if (!isText(sku)) return;
  const product = await a.docs.txGetDoc(a.tx, 'inventory_items', itemId, 'base_docs');
  if (product) await a.docs.txWriteDoc(a.tx, 'base_docs', 'inventory_items', itemId, { ...product, SKU: sku });
}

async function adoptServerVariants(a: AcceptedCommand, itemId: string): Promise<void> {
  const variants = a.result?.variants;
  if (!Array.isArray(variants)) return;
  await adoptVariants(a.docs, a.tx, itemId, variants);
  a.rebase('inventory_items', itemId);
}

export async function productCreated(a: AcceptedCommand): Promise<void> {
  const itemId = a.command.payload.item_id;
  if (!isText(itemId)) return;
  await adoptSku(a, itemId);
  await adoptServerVariants(a, itemId);
}

export async function productUpdated(a: AcceptedCommand): Promise<void> {
  const itemId = a.command.payload.item_id;
  if (isText(itemId)) await adoptServerVariants(a, itemId);
}

// Renaming SKUs reaches other commands' effects and payloads, so such an answer is recorded alone.
export function settlesProductCodes(v: CommandVerdict): boolean {
  const r = v.result;
  return isObj(r) && (isText(r.sku) || Array.isArray(r.variants));
}
