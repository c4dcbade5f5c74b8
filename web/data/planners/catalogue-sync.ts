// What the server's answer to a product command settles on this device: the SKU it gave a new
// product, and the SKUs and barcodes it gave the product's variants.
import type { AcceptedCommand, CommandVerdict } from '../engine/commands';
import type { DbTx, Doc, DocAccess } from '../engine/types';
import { isObj, isString as isText, parseJsonOr as parseJson } from '../lib/values';
import { pendingPayloadsHolding } from '../queue';

// Takes the SKUs (and barcodes) the server gave a product's variants, and renames the old SKUs
// wherever this device still uses them. `prefix` is the product's SKU before and after the server
// named it: a variant added here since, which the server has not seen yet, moves under the new
// one too, so that a sale or delivery of it waiting to be sent names what the server will call it.
export async function adoptVariants(
  engine: DocAccess,
  tx: DbTx,
  itemId: string,
  server: readonly unknown[],
  prefix: readonly [string, string] | null = null,
): Promise<void> {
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
  const moved = prefix && prefix[0] !== prefix[1] ? prefix : null;
  if (renamed.size === 0 && !moved) return;
  const renameOf = (sku: string): string | undefined => {
    const known = renamed.get(sku);
    if (known !== undefined || !moved || !sku.startsWith(`${moved[0]}-`)) return known;
    const next = `${moved[1]}${sku.slice(moved[0].length)}`;
    renamed.set(sku, next);
    return next;
  };
  if (moved) {
    const kept = await tx.all<{ sku: string }>('SELECT DISTINCT sku FROM stock_movements WHERE item_id = ? AND sku IS NOT NULL', [itemId]);
    for (const { sku } of kept) renameOf(sku);
  }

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
    if (isText(effect.variant_sku) && renameOf(effect.variant_sku) !== undefined) {
      effect.variant_sku = renameOf(effect.variant_sku);
      await tx.run('UPDATE effects SET effect = ? WHERE seq = ? AND idx = ?', [JSON.stringify(effect), row.seq, row.idx]);
    }
  }
  for (const { seq, payload } of await pendingPayloadsHolding(tx, itemId)) {
    let changed = false;
    if (payload.item_id === itemId && isText(payload.sku) && renameOf(payload.sku) !== undefined) {
      payload.sku = renameOf(payload.sku);
      changed = true;
    }
    if (Array.isArray(payload.items)) {
      for (const line of payload.items) {
        if (isObj(line) && line.item_id === itemId && isText(line.sku) && renameOf(line.sku) !== undefined) {
          line.sku = renameOf(line.sku);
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

async function adoptServerVariants(a: AcceptedCommand, itemId: string, prefix: readonly [string, string] | null = null): Promise<void> {
  const variants = a.result?.variants;
  if (!Array.isArray(variants)) return;
  await adoptVariants(a.docs, a.tx, itemId, variants, prefix);
  a.rebase('inventory_items', itemId);
}

export async function productCreated(a: AcceptedCommand): Promise<void> {
  const itemId = a.command.payload.item_id;
  if (!isText(itemId)) return;
  const before = await a.docs.txGetDoc(a.tx, 'inventory_items', itemId, 'base_docs');
  await adoptSku(a, itemId);
  const sku = a.result?.sku;
  await adoptServerVariants(a, itemId, before && isText(before.SKU) && isText(sku) ? [before.SKU, sku] : null);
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
