import { beforeAll, describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import { openEngineAt, tableCounts } from '../../test/support/engine';
import type { LocalEngine } from '../engine/engine';
import { applyChanges } from '../sync/feed';
import { setEngineOperator } from './hooks';
import { OfflineCatalogueService } from './service';

useHost();
const clock = manualClock('2026-02-02T09:00:00.000Z');

async function codeRows(engine: LocalEngine): Promise<string[]> {
  const rows = await engine.driver.all<{ code: string; item_id: string; variant_sku: string | null }>(
    'SELECT code, item_id, variant_sku FROM product_codes ORDER BY item_id, code',
  );
  return rows.map((r) => `${r.item_id}:${r.code}${r.variant_sku ? `@${r.variant_sku}` : ''}`);
}

describe('the code table', () => {
  let engine: LocalEngine;
  let service: OfflineCatalogueService;
  let drinks: string;

  beforeAll(async () => {
    engine = await openEngineAt('codes.db', { clock, random: seededRandom(3) });
    setEngineOperator(engine, { id: 'u1', name: 'Ada', role: 'owner' });
    service = new OfflineCatalogueService({ engine, business: {} });
    drinks = (await service.inventory.createCategory({ name: 'Drinks' })).id;
  });

  it('follows a product through create, edit, variant change, delete and the change feed', async () => {
    const inv = service.inventory;
    const cola = await inv.create({ name: 'Cola', price: 200, quantity_in_stock: 5, category_id: drinks, SKU: 'COLA1', barcode_ref: '5012345' });
    expect(await codeRows(engine)).toEqual([`${cola.id}:5012345`, `${cola.id}:cola1`]);
    const found = await inv.findByCode('  Cola1 ');
    expect(found).toMatchObject({ by_code: true, variant_sku: null, total_items: 1 });
    expect(found.inventory[0]).toMatchObject({ id: cola.id, category_name: 'Drinks' });

    await inv.update({ id: cola.id, barcode_ref: '777' });
    expect(await codeRows(engine)).toEqual([`${cola.id}:777`, `${cola.id}:cola1`]);
    expect((await inv.findByCode('5012345')).by_code).toBe(false);
    // The code table alone: a code no product carries any longer is nothing, whatever the search finds.
    expect(await inv.findExactCode('5012345')).toBeNull();

    const tee = await inv.create({
      name: 'Tee', price: 50, quantity_in_stock: 0, category_id: drinks, SKU: 'TEE',
      variations: [{ name: 'Size', values: ['S', 'M'] }],
      variant_combinations: [{ combination: { Size: 'S' }, quantity_in_stock: 1 }, { combination: { Size: 'M' }, quantity_in_stock: 1 }],
    });
    await inv.update({
      id: tee.id,
      variations: [{ name: 'Size', values: ['M', 'L'] }],
      variant_combinations: [{ combination: { Size: 'M' }, sku: 'TEE-V2', barcode_ref: '999' }, { combination: { Size: 'L' }, quantity_in_stock: 0 }],
    });
    expect((await codeRows(engine)).filter((r) => r.startsWith(tee.id))).toEqual([
      `${tee.id}:999@TEE-V2`, `${tee.id}:tee`, `${tee.id}:tee-v2@TEE-V2`, `${tee.id}:tee-v3@TEE-V3`,
    ]);
    expect(await inv.findByCode('999')).toMatchObject({ by_code: true, variant_sku: 'TEE-V2', inventory: [{ id: tee.id }] });
    expect(await inv.findExactCode(' 999 ')).toEqual(await inv.findByCode('999'));

    await inv.remove(cola.id);
    expect((await codeRows(engine)).some((r) => r.startsWith(cola.id))).toBe(false);

    // A product arriving from the cloud, then its edit and its deletion there.
    const cloudProduct = { name: 'Malt', SKU: 'CLD-9', category_id: drinks, variant_combinations: [{ sku: 'CLD-9-A', barcode_ref: 4400 }] };
    await applyChanges(engine, [{ op: 'upsert', collection: 'inventory_items', doc_id: 'cloud1', payload: cloudProduct }], 1);
    expect((await codeRows(engine)).filter((r) => r.startsWith('cloud1'))).toEqual(['cloud1:4400@CLD-9-A', 'cloud1:cld-9', 'cloud1:cld-9-a@CLD-9-A']);
    await applyChanges(engine, [{ op: 'upsert', collection: 'inventory_items', doc_id: 'cloud1', payload: { ...cloudProduct, SKU: 'CLD-10', variant_combinations: [] } }], 2);
    expect((await codeRows(engine)).filter((r) => r.startsWith('cloud1'))).toEqual(['cloud1:cld-10']);
    await applyChanges(engine, [{ op: 'delete', collection: 'inventory_items', doc_id: 'cloud1' }], 3);
    expect((await codeRows(engine)).filter((r) => r.startsWith('cloud1'))).toEqual([]);
  });

  it('finds a variant by its code before a product whose name or SKU merely holds it', async () => {
    const inv = service.inventory;
    const promo = await inv.create({ name: 'Promo pack 4001', price: 10, quantity_in_stock: 1, category_id: drinks, SKU: 'X-4001-B' });
    const cap = await inv.create({
      name: 'Cap', price: 10, quantity_in_stock: 0, category_id: drinks,
      variations: [{ name: 'Colour', values: ['Red'] }], variant_combinations: [{ combination: { Colour: 'Red' }, quantity_in_stock: 3 }],
    });
    const capDoc = await engine.getDoc('inventory_items', cap.id);
    const redSku = capDoc?.variant_combinations[0].sku;
    await inv.update({ id: cap.id, variant_combinations: [{ combination: { Colour: 'Red' }, sku: redSku, barcode_ref: '4001' }] });
    expect((await inv.list({ search_term: '4001' })).inventory.map((p) => p.id)).toEqual([promo.id]);
    expect(await inv.findByCode('4001')).toMatchObject({ by_code: true, variant_sku: redSku, inventory: [{ id: cap.id }] });
    // No code matches: the search as typed, variants included.
    expect(await inv.findByCode('pack 40')).toMatchObject({ by_code: false, inventory: [{ id: promo.id }] });
  });

  it('refuses a code that another product or variant carries, naming it, and queues nothing', async () => {
    const inv = service.inventory;
    const water = await inv.create({ name: 'Water 75cl', price: 100, quantity_in_stock: 1, category_id: drinks, SKU: 'WAT-75', barcode_ref: '600100' });
    const shirt = await inv.create({
      name: 'Shirt', price: 10, quantity_in_stock: 0, category_id: drinks, SKU: 'SH',
      variations: [{ name: 'Size', values: ['M', 'L'] }],
      variant_combinations: [{ combination: { Size: 'M' }, quantity_in_stock: 0 }, { combination: { Size: 'L' }, quantity_in_stock: 0 }],
    });
    await inv.update({
      id: shirt.id,
      variant_combinations: [{ combination: { Size: 'M' }, sku: 'SH-V1', barcode_ref: '600200' }, { combination: { Size: 'L' }, sku: 'SH-V2' }],
    });
    const queued = (await tableCounts(engine)).commands;
    const base = { price: 1, quantity_in_stock: 0, category_id: drinks };
    await expect(inv.create({ ...base, name: 'Fake water', barcode_ref: ' 600100 ' })).rejects.toThrow(
      'The barcode 600100 is already on Water 75cl. A code can be on one product only.',
    );
    await expect(inv.create({ ...base, name: 'Other', SKU: 'wat-75' })).rejects.toThrow('The SKU wat-75 is already on Water 75cl.');
    await expect(inv.create({ ...base, name: 'Other', barcode_ref: '600200' })).rejects.toThrow('The barcode 600200 is already on Shirt (M).');
    await expect(inv.update({ id: water.id, SKU: 'sh-v2' })).rejects.toThrow('The SKU sh-v2 is already on Shirt (L).');
    await expect(
      inv.update({ id: shirt.id, variant_combinations: [{ combination: { Size: 'M' }, sku: 'SH-V1', barcode_ref: '600200' }, { combination: { Size: 'L' }, sku: 'SH-V2', barcode_ref: '600200' }] }),
    ).rejects.toThrow('The barcode 600200 is used twice in this product.');
    expect((await tableCounts(engine)).commands).toBe(queued);

    // A code the product keeps is not checked again, and a freed code can be taken.
    await inv.update({ id: water.id, price: 120, SKU: 'WAT-75', barcode_ref: '600100' });
    await inv.update({ id: water.id, barcode_ref: '' });
    const copy = await inv.create({ ...base, name: 'Sparkling water', barcode_ref: '600100' });
    expect((await inv.findByCode('600100')).inventory.map((p) => p.id)).toEqual([copy.id]);
  });

  it('passes over a variant number whose code another product carries, when adding and when editing', async () => {
    const inv = service.inventory;
    const base = { price: 10, quantity_in_stock: 0, category_id: drinks };
    // Codes typed by hand on other products that a new variant of HAT would be given next.
    const v2 = await inv.create({ ...base, name: 'Hat band', SKU: 'hat-v2' });
    await inv.create({ ...base, name: 'Hat box', barcode_ref: 'HAT-V4' });
    const hat = await inv.create({
      ...base, name: 'Hat', SKU: 'HAT',
      variations: [{ name: 'Size', values: ['S', 'M'] }],
      variant_combinations: [{ combination: { Size: 'S' }, quantity_in_stock: 1 }, { combination: { Size: 'M' }, quantity_in_stock: 2 }],
    });
    const skus = async () => ((await engine.getDoc('inventory_items', hat.id))!.variant_combinations as any[]).map((v) => [v.combination.Size, v.sku, v.quantity_in_stock]);
    expect(await skus()).toEqual([['S', 'HAT-V1', 1], ['M', 'HAT-V3', 2]]);
    await inv.update({
      id: hat.id,
      variant_combinations: [{ combination: { Size: 'S' }, sku: 'HAT-V1' }, { combination: { Size: 'M' }, sku: 'HAT-V3' }, { combination: { Size: 'L' }, quantity_in_stock: 4 }],
    });
    expect(await skus()).toEqual([['S', 'HAT-V1', 1], ['M', 'HAT-V3', 2], ['L', 'HAT-V5', 4]]);
    // Every code in the store still has one holder.
    const twice = await engine.driver.all('SELECT code FROM product_codes GROUP BY code HAVING COUNT(DISTINCT item_id) > 1');
    expect(twice).toEqual([]);
    expect((await inv.findByCode('hat-v2')).inventory.map((p) => p.id)).toEqual([v2.id]);
  });
});
