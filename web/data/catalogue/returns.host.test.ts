// Taking goods back through the catalogue service, in an offline store and in a store linked to the
// cloud stand-in: a return of part of a sale leaves the rest to come back later, whoever wrote the
// return, and every sold line can come back even when the product's variants changed since.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { applyCommand } from '../../test/cloud/commands';
import { startCloud, type Cloud } from '../../test/cloud/server';
import { useHost } from '../../test/support/host';
import { linkedShop, offlineShop, replicaShop, type Shop } from '../../test/support/shops';
import type { Doc } from '../engine/types';
import { formFromProduct, rebuildCombinations, updatePayload, variantsFromProduct } from '../products';

const product = async (shop: Shop, id: string) => (await shop.engine.getDoc('inventory_items', id))!;
const sizesOf = (doc: Doc) =>
  Object.fromEntries(((doc.variant_combinations ?? []) as Doc[]).map((v) => [v.combination.Size, v.quantity_in_stock]));
const skuOf = async (shop: Shop, id: string, size: string): Promise<string> =>
  ((await product(shop, id)).variant_combinations as Doc[]).find((v) => v.combination.Size === size)!.sku;

// The product form saved with these sizes: the ones the product has keep theirs, new ones take the
// stock given.
async function setSizes(shop: Shop, id: string, sizes: [string, number][]) {
  const view = (await shop.service.inventory.get(id)) as unknown as Doc;
  const before = variantsFromProduct(view);
  const options = sizes.length ? [{ name: 'Size', values: sizes.map(([s]) => s) }] : [];
  const combos = rebuildCombinations(options, before.variant_combinations, 0, undefined, before.variant_combinations).map((c, i) =>
    c.sku ? c : { ...c, quantity_in_stock: sizes[i][1] },
  );
  await shop.service.inventory.update(updatePayload(id, formFromProduct(view), view, before, { variations: options, variant_combinations: combos }));
}

// The stock lines the returns wrote, as [sku, delta].
async function returnLines(shop: Shop, id: string) {
  const rows = await shop.engine.driver.all<{ sku: string | null; delta: number }>(
    "SELECT sku, delta FROM stock_movements WHERE item_id = ? AND kind = 'return' ORDER BY id",
    [id],
  );
  return rows.map((r) => [r.sku, r.delta]);
}

function returnsOf(open: () => Promise<Shop>) {
  let shop: Shop;
  let category: string;
  beforeAll(async () => {
    shop = await open();
    category = (await shop.service.inventory.createCategory({ name: 'Food' })).id;
    await shop.sync();
  });

  it('takes part of a plain product back, then the rest, each time with its own money', async () => {
    const rice = await shop.service.inventory.create({ name: 'Rice', price: 1000, quantity_in_stock: 10, category_id: category });
    const sale = await shop.service.sales.create({ items: [{ item_id: rice.id, quantity: 3 }], payment: { method: 'cash', amount: 3000 } });
    await shop.sync();
    // [units taken back, the sale's state, units returned in all, money returned in all]
    const steps: [number, string, number, number][] = [
      [1, 'partial', 1, 1000],
      [1, 'partial', 2, 2000],
      [1, 'full', 3, 3000],
    ];
    for (const [n, state, back, money] of steps) {
      // The line as the sale shows it now: the cloud may have given the product its own code.
      const sku = (await shop.service.sales.get(sale.id)).items[0].sku;
      const answer = await shop.service.sales.return(sale.id, { items: [{ item_id: rice.id, sku, quantity: n }] });
      expect(answer.refund_value).toBe(1000 * n);
      await shop.sync();
      const rec = await shop.service.sales.get(sale.id);
      expect([rec.return_state, rec.items[0].returned_quantity, rec.returned_total], `after ${back} back`).toEqual([state, back, money]);
      expect((await product(shop, rice.id)).quantity_in_stock).toBe(7 + back);
      const doc = (await shop.engine.getSale(sale.id))!;
      expect((doc.returns as Doc[]).map((r) => r.total)).toEqual(Array.from({ length: back }, () => 100000));
      if (shop.cloud) {
        const cloudSale = shop.cloud.docs('sales')[sale.id];
        expect([cloudSale.returned_total, (cloudSale.returns as Doc[]).length]).toEqual([money * 100, back]);
        expect(shop.cloud.docs('inventory_items')[rice.id].quantity_in_stock).toBe(7 + back);
      }
    }
    await expect(shop.service.sales.return(sale.id)).rejects.toThrow('This sale has already been returned in full.');
  });

  // [what happened to the product after the sale, what the cashier picks, what the product then holds]
  const changed: [string, (id: string, sold: string | null) => Promise<void>, string | null, { stock: number; sizes: Record<string, number> }][] = [
    ['sizes added at 0 after the sale, nothing picked', (id) => setSizes(shop, id, [['S', 0], ['M', 0]]), null, { stock: 6, sizes: { S: 0, M: 0 } }],
    ['sizes added with stock after the sale, M picked', (id) => setSizes(shop, id, [['S', 3], ['M', 0]]), 'M', { stock: 5, sizes: { S: 3, M: 2 } }],
    ['the size sold removed, the others at 0, nothing picked', async (id) => setSizes(shop, id, [['S', 0], ['M', 0]]), null, { stock: 2, sizes: { S: 0, M: 0 } }],
    ['the size sold removed, another holding stock, S picked', async (id) => setSizes(shop, id, [['S', 0]]), 'S', { stock: 4, sizes: { S: 4 } }],
  ];

  it.each(changed)('takes a line back whose variant the product no longer has: %s', async (what, change, pick, holds) => {
    const withSizes = what.startsWith('the size sold removed');
    const made = await shop.service.inventory.create({
      name: `Wrap ${what}`,
      price: 500,
      quantity_in_stock: withSizes ? 0 : 6,
      category_id: category,
      ...(withSizes
        ? {
            variations: [{ name: 'Size', values: ['S', 'M', 'L'] }],
            variant_combinations: [
              { combination: { Size: 'S' }, quantity_in_stock: what.endsWith('S picked') ? 2 : 0 },
              { combination: { Size: 'M' }, quantity_in_stock: 0 },
              { combination: { Size: 'L' }, quantity_in_stock: 2 },
            ],
          }
        : {}),
    });
    await shop.sync();
    const sold = withSizes ? await skuOf(shop, made.id, 'L') : null;
    const sale = await shop.service.sales.create({ items: [{ item_id: made.id, ...(sold ? { sku: sold } : {}), quantity: 2 }], payment: { method: 'cash', amount: 1000 } });
    await change(made.id, sold);
    await shop.sync();
    const line = { item_id: made.id, sku: (await shop.service.sales.get(sale.id)).items[0].sku, quantity: 2 };
    if (pick) {
      // Where some variant holds stock, the product's own figure is not what the shop sees.
      await expect(shop.service.sales.return(sale.id, { items: [line] })).rejects.toThrow(
        `Choose which variant of Wrap ${what} the goods go back to.`,
      );
    }
    const variantSku = pick ? await skuOf(shop, made.id, pick) : undefined;
    const answer = await shop.service.sales.return(sale.id, { items: [{ ...line, ...(variantSku ? { variant_sku: variantSku } : {}) }] });
    expect(answer.refund_value).toBe(1000);
    await shop.sync();
    const doc = await product(shop, made.id);
    expect({ stock: doc.quantity_in_stock, sizes: sizesOf(doc) }).toEqual(holds);
    expect(await returnLines(shop, made.id)).toEqual([[variantSku ?? null, 2]]);
    const rec = await shop.service.sales.get(sale.id);
    expect([rec.return_state, rec.returned_total]).toEqual(['full', 1000]);
    if (shop.cloud) {
      const cloudDoc = shop.cloud.docs('inventory_items')[made.id];
      expect({ stock: cloudDoc.quantity_in_stock, sizes: sizesOf(cloudDoc) }).toEqual(holds);
    }
  });

  it('says in its own words when the variant picked has gone meanwhile', async () => {
    const cap = await shop.service.inventory.create({ name: 'Cap', price: 500, quantity_in_stock: 4, category_id: category });
    const sale = await shop.service.sales.create({ items: [{ item_id: cap.id, quantity: 1 }], payment: { method: 'cash', amount: 500 } });
    await setSizes(shop, cap.id, [['S', 1]]);
    await expect(
      shop.service.sales.return(sale.id, { items: [{ item_id: cap.id, sku: sale.items[0].sku, quantity: 1, variant_sku: 'NO-SUCH-SIZE' }] }),
    ).rejects.toThrow('The variant chosen for Cap is no longer in your products. Choose another one.');
    expect((await shop.service.sales.get(sale.id)).return_state).toBe('none');
  });
}

describe('returns', () => {
  useHost();
  let stores = 0;

  describe('in an offline store', () => {
    returnsOf(async () => offlineShop(`returns-${++stores}.db`, stores));
  });

  describe('in a store linked to the cloud', () => {
    let cloud: Cloud;
    beforeAll(async () => {
      cloud = await startCloud();
    });
    afterAll(async () => {
      await cloud?.close();
    });

    returnsOf(async () => linkedShop(cloud, `returns-${++stores}.db`, `wraps${stores}@shop.test`));

    it('takes a sale back in parts here and on another till, and a till that joins later reads what is left', async () => {
      const shop = await linkedShop(cloud, `returns-${++stores}.db`, `tills${stores}@shop.test`);
      const category = (await shop.service.inventory.createCategory({ name: 'Food' })).id;
      const rice = await shop.service.inventory.create({ name: 'Rice', price: 1000, quantity_in_stock: 10, category_id: category });
      const sale = await shop.service.sales.create({ items: [{ item_id: rice.id, quantity: 3 }], payment: { method: 'cash', amount: 3000 } });
      await shop.sync();
      // Another till takes one back, its line naming the product alone as such a return does.
      const other = applyCommand(
        cloud.state.business(shop.business),
        { command_id: 'other-till-return', type: 'sale.return', payload: { sale_id: sale.id, reason: 'Expired', items: [{ item_id: rice.id, name: 'Rice', quantity: 1 }] } },
        { deviceId: 'other-till', now: cloud.state.isoNow() },
      );
      expect(other.status).toBe('applied');
      await shop.sync();
      const line = (await shop.service.sales.get(sale.id)).items[0];
      expect((await shop.service.sales.return(sale.id, { items: [{ item_id: rice.id, sku: line.sku, quantity: 1 }] })).refund_value).toBe(1000);
      await shop.sync();
      const fresh = await replicaShop(cloud, `returns-${++stores}.db`, shop.business, shop.tokens);
      const rec = await fresh.service.sales.get(sale.id);
      expect([rec.return_state, rec.items[0].returned_quantity, rec.returned_total]).toEqual(['partial', 2, 2000]);
      expect((await fresh.engine.getDoc('inventory_items', rice.id))!.quantity_in_stock).toBe(9);
      expect((await fresh.service.sales.return(sale.id)).refund_value).toBe(1000);
      await fresh.sync();
      expect((await fresh.service.sales.get(sale.id)).return_state).toBe('full');
      expect(cloud.state.docs(shop.business, 'sales')[sale.id].returned_total).toBe(300000);
    });
  });
});
