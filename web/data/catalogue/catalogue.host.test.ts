import { readFileSync } from 'node:fs';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import { readCsv } from '../csv/csv';
import { exportToFile } from '../csv/exports';
import type { LocalEngine } from '../engine/engine';
import { createNativeBridge } from '../native/bridge';
import { invokeCommand } from '../native/invoke';
import { openEngineAt, tableCounts } from '../../test/support/engine';
import { clearApproval, grantApproval } from '../roles/approval';
import { recordResult } from '../sync/engine-ops';
import { applyChanges } from '../sync/feed';
import { likePattern } from '../stock/queries';
import { formFromProduct, rebuildCombinations, removesVariants, updatePayload, variantsFromProduct } from '../products';
import { guardForRole, setEngineOperator } from './hooks';
import { CatalogueService, OfflineCatalogueService } from './service';

const host = useHost();
const clock = manualClock('2026-01-15T09:00:00.000Z');
const owner = { id: 'u1', name: 'Ada', role: 'owner' as const };

async function commandTypes(engine: LocalEngine): Promise<string[]> {
  const rows = await engine.driver.all<{ type: string }>('SELECT type FROM commands ORDER BY seq');
  return rows.map((r) => r.type);
}

async function lastPayload(engine: LocalEngine): Promise<Record<string, unknown>> {
  const rows = await engine.driver.all<{ payload: string }>('SELECT payload FROM commands ORDER BY seq DESC LIMIT 1');
  return JSON.parse(rows[0].payload);
}

async function saveAs(file: string): Promise<string> {
  const target = path.join(host().root, file);
  await invokeCommand('host_dialog_push', { path: target });
  return target;
}

async function openStore(name: string, seed: number): Promise<LocalEngine> {
  const engine = await openEngineAt(name, { clock, random: seededRandom(seed) });
  setEngineOperator(engine, owner);
  return engine;
}

describe('a day in an offline store', () => {
  let engine: LocalEngine;
  let service: OfflineCatalogueService;

  beforeAll(async () => {
    engine = await openStore('day.db', 1);
    service = new OfflineCatalogueService({ engine, creatorName: () => 'Ada', business: () => ({ id: 'store1', name: 'Ada Stores' }) });
  });

  it('keeps products, categories, customers and a sale, and exports them byte for byte', async () => {
    const { inventory, customers, sales } = service;
    const drinks = await inventory.createCategory({ name: '  Drinks ' });
    expect(drinks).toMatchObject({ name: 'drinks', description: '' });
    const queued = (await tableCounts(engine)).commands;
    expect(await inventory.createCategory({ name: 'DRINKS' })).toEqual(drinks);
    expect((await tableCounts(engine)).commands).toBe(queued);
    const general = await inventory.createCategory({ name: 'general', description: 'Everything else' });

    await expect(inventory.create({ name: 'Loose', price: 1 })).rejects.toThrow('Choose a category for the product.');
    const cola = await inventory.create({
      name: 'Cola', price: 250.5, cost_price: 200, quantity_in_stock: 10, category_id: drinks.id, SKU: 'COLA1', barcode_ref: '5012345',
      unit_of_measure: 'can',
    });
    expect(cola).toMatchObject({ name: 'Cola', price: 250.5, cost_price: 200, category_name: 'Drinks', SKU: 'COLA1', quantity_in_stock: 10 });
    const trap = await inventory.create({ name: '=1+2', price: 100, quantity_in_stock: 3, category_id: general.id, description: '-rm, "all"' });

    // A price change and a new stock figure: the update carries every given field, then the stock moves by the difference.
    const edited = await inventory.update({ ...cola, price: 300, quantity_in_stock: 12 });
    expect(edited).toMatchObject({ price: 300, quantity_in_stock: 12 });
    expect((await commandTypes(engine)).slice(-2)).toEqual(['inventory.update', 'inventory.adjust_stock']);
    expect(await lastPayload(engine)).toEqual({ item_id: cola.id, quantity: 2, reason: 'edit' });
    const queuedBefore = (await tableCounts(engine)).commands;
    expect((await inventory.update({ id: cola.id, unit_of_measure: 'can', quantity_in_stock: NaN })).quantity_in_stock).toBe(12);
    expect((await tableCounts(engine)).commands).toBe(queuedBefore + 1);
    expect((await commandTypes(engine)).at(-1)).toBe('inventory.update');

    const copy = await inventory.duplicate(cola.id);
    expect(copy).toMatchObject({ name: 'Cola (Copy)', price: 300, quantity_in_stock: 12, barcode_ref: null, category_name: 'Drinks' });
    expect(copy.SKU).not.toBe('COLA1');

    for (const bad of [0, -1, 1.5]) {
      await expect(inventory.restock(cola.id, bad)).rejects.toThrow('Enter a whole number greater than zero.');
    }
    expect((await inventory.restock(cola.id, 5)).quantity_in_stock).toBe(17);
    expect((await inventory.correctStock(cola.id, 15, 'counted', { note: 'shelf' })).quantity_in_stock).toBe(15);
    const same = inventory.correctStock(cola.id, 15, 'counted');
    await expect(same).rejects.toThrow('That is the quantity already recorded, so there is nothing to correct.');
    await expect(same).rejects.not.toHaveProperty('code');
    const moves = await inventory.movements({ itemId: cola.id });
    expect(moves.items.map((m) => [m.kind, m.delta])).toEqual([['correction', -2], ['restock', 5], ['edit', 2], ['initial', 10]]);
    expect(await inventory.movementOperators(cola.id)).toEqual(['Ada']);

    expect(await inventory.remove(copy.id)).toEqual({ message: 'Product deleted' });
    await expect(inventory.get(copy.id)).rejects.toThrow('Product not found on this computer.');
    await expect(inventory.deleteCategory(drinks.id)).rejects.toThrow(
      '"drinks" cannot be deleted yet: 1 product is still in it. Move it to another category (Edit product), then delete this one.',
    );
    await expect(inventory.deleteCategory(general.id)).rejects.toThrow('"General" is the default category and cannot be deleted.');
    const empty = await inventory.createCategory({ name: 'Snacks' });
    expect(await inventory.deleteCategory(empty.id)).toEqual({ message: 'Category deleted' });
    expect((await inventory.categories()).categories.map((c) => c.name)).toEqual(['drinks', 'general']);

    await expect(customers.create({ name: '  ' })).rejects.toThrow("Enter the customer's name.");
    const bola = await customers.create({
      name: 'Bola', phone_no: '+234 803 000 0000', email: 'bola@example.ng', address: { street: '1 Marina', city: 'Lagos', zip: '' },
    });
    await customers.create({ name: 'Chidi, "the boss"', email: undefined, address: '@home' });
    expect((await customers.update(bola.id, { customer_id: 'someone-else', company_name: 'Bola Ventures' })).company_name).toBe('Bola Ventures');
    expect(Object.entries(await lastPayload(engine))).toEqual([['customer_id', bola.id], ['company_name', 'Bola Ventures']]);

    clock.set('2026-01-15T10:00:00.000Z');
    const sale = await sales.create({
      items: [{ item_id: cola.id, quantity: 2 }, { item_id: trap.id, quantity: 1 }],
      payment: { method: 'cash', amount: 100000 },
      customer_data: { name: 'Bola', phone_no: '+234 803 000 0000' },
    });
    expect(sale).toMatchObject({ total: 700, change: 300, creator: 'Ada', status: 'completed', operator: { name: 'Ada' } });
    expect(sale.reference).toMatch(/^DAB12-\d+$/);
    expect('sync_state' in sale).toBe(false);

    await expect(sales.return(sale.id, { items: [{ item_id: cola.id, quantity: 3 }] })).rejects.toThrow('Only 2 of Cola were sold.');
    await expect(sales.return(sale.id, { items: [{ item_id: 'nope', quantity: 1 }] })).rejects.toThrow('That item is not on this sale.');
    expect(await sales.return(sale.id, { items: [{ item_id: cola.id, quantity: 1 }], reason: '  ' })).toEqual({
      message: 'Return recorded. It will reach the server when this computer is online.',
      refund_value: 300,
    });
    expect(await lastPayload(engine)).toMatchObject({ reason: 'Returned from Vorna Desktop', items: [{ item_id: cola.id, name: 'Cola', quantity: 1 }] });
    await expect(sales.return(sale.id, { items: [{ item_id: cola.id, quantity: 2 }] })).rejects.toThrow(
      'Only 1 of Cola can still be taken back (1 already returned).',
    );
    // Without items, everything still on the sale comes back.
    expect((await sales.return(sale.id)).refund_value).toBe(400);
    await expect(sales.return(sale.id)).rejects.toThrow('This sale has already been returned in full.');
    expect((await sales.get(sale.id)).return_state).toBe('full');
    expect((await inventory.get(cola.id)).quantity_in_stock).toBe(15);

    const listed = await sales.list({ status: 'refunded' });
    expect([listed.total_items, listed.sales[0].id]).toEqual([1, sale.id]);
    expect(await service.business.get()).toEqual({ id: 'store1', name: 'Ada Stores' });

    const bridge = createNativeBridge();
    const ref = sale.reference;
    const productsFile = await saveAs('products');
    expect(await exportToFile(engine, bridge, 'inventory')).toEqual({ path: `${productsFile}.csv`, count: 2 });
    const productsText = readFileSync(`${productsFile}.csv`, 'utf8');
    expect(productsText).toBe(
      '\uFEFFSKU,Name,Category,Price,Cost price,In stock,Reorder point,Unit,Barcode,Visible,Description\r\n' +
        `${trap.SKU},'=1+2,General,100.00,0.00,3,0,,,yes,"'-rm, ""all"""\r\n` +
        'COLA1,Cola,Drinks,300.00,200.00,15,0,can,5012345,yes,\r\n',
    );
    expect(readCsv(productsText)[1].slice(0, 2)).toEqual([trap.SKU, "'=1+2"]);

    const customersFile = await saveAs('people.csv');
    expect(await exportToFile(engine, bridge, 'customers')).toEqual({ path: customersFile, count: 2 });
    expect(readFileSync(customersFile, 'utf8')).toBe(
      '\uFEFFName,Phone,Email,Address,Company,Added\r\n' +
        'Bola,+234 803 000 0000,bola@example.ng,"1 Marina, Lagos",Bola Ventures,2026-01-15T09:00:00.000Z\r\n' +
        `"Chidi, ""the boss""",,,'@home,,2026-01-15T09:00:00.000Z\r\n`,
    );

    const salesFile = await saveAs('sales.csv');
    expect(await exportToFile(engine, bridge, 'sales')).toEqual({ path: salesFile, count: 1 });
    const salesText = readFileSync(salesFile, 'utf8');
    expect(salesText).toBe(
      '\uFEFFReceipt,Date,Cashier,Customer,Phone,Payment,Items,Units,Subtotal,Discount,Tax,Total,Paid,Change,Status\r\n' +
        `${ref},2026-01-15T10:00:00.000Z,Ada,Bola,+234 803 000 0000,cash,Cola x2; =1+2 x1,3,700.00,0.00,,700.00,1000.00,300.00,refunded\r\n`,
    );
    expect(readCsv(salesText)[1][6]).toBe('Cola x2; =1+2 x1');

    await invokeCommand('host_dialog_push', { path: null });
    expect(await exportToFile(engine, bridge, 'customers')).toEqual({ path: null, count: 2 });
  });
});

describe('catalogue rules', () => {
  let engine: LocalEngine;
  let service: OfflineCatalogueService;
  let category: { id: string };

  beforeAll(async () => {
    engine = await openStore('rules.db', 2);
    service = new OfflineCatalogueService({ engine, business: {} });
    category = await service.inventory.createCategory({ name: 'Clothes' });
  });

  it('renames categories only to free names and words the delete refusal by count', async () => {
    const { inventory } = service;
    const shoes = await inventory.createCategory({ name: 'Shoes' });
    await expect(inventory.updateCategory(shoes.id, { name: ' CLOTHES ' })).rejects.toThrow(
      'There is already a category called "clothes". Pick a different name.',
    );
    await expect(inventory.updateCategory(shoes.id, { name: ' ' })).rejects.toThrow('Enter a category name.');
    expect(await inventory.updateCategory(shoes.id, { name: 'SHOES', description: 'Feet' })).toEqual({ id: shoes.id, name: 'shoes', description: 'Feet' });
    await expect(inventory.updateCategory('missing', { name: 'x' })).rejects.toThrow('Category not found on this computer.');
    for (const name of ['A', 'B', 'C']) await inventory.create({ name, price: 1, quantity_in_stock: 1, category_id: shoes.id });
    // The dialog's counts, empty categories included, and a later page keeping the whole total
    // and its rows' category name.
    expect((await inventory.categoryCounts()).counts).toEqual({ [category.id]: 0, [shoes.id]: 3 });
    const second = await inventory.list({ category_id: shoes.id, page_size: 2, page_number: 2, sort: 'name' });
    expect([second.total_items, second.inventory.map((p) => [p.name, p.category_name])]).toEqual([3, [['C', 'Shoes']]]);
    await expect(inventory.deleteCategory(shoes.id)).rejects.toThrow(
      '"shoes" cannot be deleted yet: 3 products are still in it. Move them to another category (Edit product), then delete this one.',
    );
  });

  it('finds a product by any part of its name, SKU or barcode, whatever JSON makes of the characters', async () => {
    const { inventory } = service;
    const made = [
      await inventory.create({ name: 'Tin "Gold" 5\\6 cm', price: 1, quantity_in_stock: 1, category_id: category.id, SKU: 'TG-001' }),
      await inventory.create({ name: 'Café Crème ½ kg', price: 1, quantity_in_stock: 1, category_id: category.id, barcode_ref: '0099887766' }),
      // The text is elsewhere in the document (its description), never in the three searched fields.
      await inventory.create({ name: 'Plain soap', price: 1, quantity_in_stock: 1, category_id: category.id, description: 'gold 100% kept' }),
    ];
    const [tin, cafe] = made.map((p) => p.id);
    for (const [term, ids] of [
      ['"gold"', [tin]],
      ['5\\6', [tin]],
      ['tg-00', [tin]],
      ['CAFÉ', []], // LIKE folds the case of ASCII letters only
      ['Crème ½', [cafe]],
      ['98877', [cafe]],
      ['100%', []],
      ['gold', [tin]],
      ['d" 5', [tin]],
    ] as const) {
      const found = await inventory.list({ search_term: term });
      expect([term, found.inventory.map((p) => p.id).sort()]).toEqual([term, [...ids].sort()]);
    }
  });

  it('finds through the search index exactly what reading every product finds, in the same order, as products come, change and go', async () => {
    const { inventory } = service;
    const pick = (() => {
      let state = 7;
      return (n: number) => {
        state = (Math.imul(state, 1103515245) + 12345) >>> 0;
        return (state >>> 8) % n;
      };
    })();
    // Letters whose case LIKE folds and letters it does not, the characters JSON escapes, LIKE's
    // wildcards and the index's own quote.
    const CHARS = ['a', 'B', 'c', 'D', 'é', 'É', 'ß', 'Ω', 'ω', '½', '"', '\\', '%', '_', ' ', '1', '2', '-'];
    const word = (min: number, max: number) => Array.from({ length: min + pick(max - min + 1) }, () => CHARS[pick(CHARS.length)]).join('');
    const ids: string[] = [];
    for (let i = 0; i < 30; i++) {
      const made = await inventory.create({ name: `${word(1, 6)}${word(0, 6)}`, price: 1, quantity_in_stock: 1, category_id: category.id, SKU: pick(2) ? word(3, 6) : undefined });
      ids.push(made.id);
    }
    for (const id of ids.slice(0, 8)) await inventory.update({ id, name: word(3, 9), barcode_ref: word(3, 8) });
    for (const id of ids.slice(8, 12)) await inventory.remove(id);
    // From the cloud: a product whose barcode is a number, then another's edit and removal there.
    await applyChanges(engine, [
      { op: 'upsert', collection: 'inventory_items', doc_id: 'feed1', payload: { name: 'Feed aB½', SKU: 'F"1', barcode_ref: 4400123 } },
      { op: 'upsert', collection: 'inventory_items', doc_id: 'feed2', payload: { name: 'Feed gone' } },
    ], 1);
    await applyChanges(engine, [{ op: 'upsert', collection: 'inventory_items', doc_id: 'feed1', payload: { name: 'Feed Cd½', SKU: 'F"2', barcode_ref: 4400123 } }], 2);
    await applyChanges(engine, [{ op: 'delete', collection: 'inventory_items', doc_id: 'feed2' }], 3);
    // Rebuilding the file renumbers rows the index must not depend on.
    await engine.driver.run('VACUUM');

    const everyProduct = async (term: string, size: number, page: number) => {
      const p = likePattern(term);
      const rows = await engine.driver.all<{ id: string }>(
        `SELECT id FROM docs WHERE collection = 'inventory_items' AND (json_extract(data, '$.name') LIKE ? ESCAPE '\\' OR json_extract(data, '$.SKU') LIKE ? ESCAPE '\\' OR json_extract(data, '$.barcode_ref') LIKE ? ESCAPE '\\')
         ORDER BY lower(COALESCE(json_extract(data, '$.name'), '')), id`,
        [p, p, p],
      );
      return [rows.length, rows.slice((page - 1) * size, page * size).map((r) => r.id)];
    };
    const names = (await engine.driver.all<{ t: string }>(
      "SELECT json_extract(data, '$.name') || ' ' || COALESCE(json_extract(data, '$.SKU'), '') || ' ' || COALESCE(json_extract(data, '$.barcode_ref'), '') AS t FROM docs WHERE collection = 'inventory_items'",
    )).map((r) => [...r.t]);
    const flip = (c: string) => (pick(2) ? c.toUpperCase() : c.toLowerCase());
    const terms = ['Feed', 'cd½', 'f"2', '4400', '00123', 'gone', 'ß'.toUpperCase(), '%', '_ '];
    for (let i = 0; i < 60; i++) {
      const t = names[pick(names.length)];
      const from = pick(t.length);
      terms.push(t.slice(from, from + 1 + pick(5)).map(flip).join(''));
    }
    let hits = 0;
    for (const term of terms) {
      if (term.trim() === '') continue;
      for (const page of [1, 2]) {
        const found = await inventory.list({ search_term: term, page_size: 3, page_number: page });
        const expected = await everyProduct(term, 3, page);
        expect([term, page, found.total_items, found.inventory.map((p) => p.id)]).toEqual([term, page, ...expected]);
        hits += found.inventory.length;
      }
    }
    expect(hits).toBeGreaterThan(60);
  });

  it('keeps variant stock to the variant and finds products by a variant code on the first page only', async () => {
    const { inventory } = service;
    const shirt = await inventory.create({
      name: 'Shirt', price: 5000, quantity_in_stock: 0, category_id: category.id, variations: [{ name: 'Size', values: ['M', 'L'] }],
      variant_combinations: [
        { combination: { Size: 'M' }, quantity_in_stock: 2, barcode_ref: 'VAR-777', SKU: 'dropped', barcode: 'dropped' },
        { combination: { Size: 'L' }, quantity_in_stock: 1 },
      ],
    });
    expect(shirt.quantity_in_stock).toBe(3);
    const before = (await tableCounts(engine)).commands;
    await expect(inventory.update({ id: shirt.id, name: 'Shirt 2', quantity_in_stock: 9 })).rejects.toThrow(
      'This product has variants: change the stock of a specific variant with Add stock.',
    );
    await expect(inventory.restock(shirt.id, 2)).rejects.toThrow('Choose which variant to add stock to.');
    expect((await tableCounts(engine)).commands).toBe(before);

    const found = await inventory.list({ search_term: ' var-777 ' });
    expect([found.total_items, found.inventory.map((p) => p.id)]).toEqual([1, [shirt.id]]);
    expect(await inventory.list({ search_term: 'var-777', page_number: 2 })).toEqual({ total_items: 0, inventory: [] });

    const copy = await inventory.duplicate(shirt.id);
    const original = await inventory.get(shirt.id);
    const codes = (p: typeof copy) => p.variant_combinations.map((v) => [(v as { sku: string }).sku, (v as { barcode_ref?: string }).barcode_ref ?? null]);
    expect(codes(copy).flat().filter((c) => c !== null && codes(original).flat().includes(c))).toEqual([]);
    expect(copy.variant_combinations.map((v) => (v as { quantity_in_stock: number }).quantity_in_stock)).toEqual([2, 1]);
  });

  it('keeps a product to the stock its variants hold through the edits of the form', async () => {
    const { inventory } = service;
    const size = (...values: string[]) => ({ name: 'Size', values });
    // The edit dialog's save after the given steps of the variations editor.
    const edit = async (id: string, steps: { name: string; values: string[] }[][]) => {
      // The screens hold the record as the API answers it, a plain object.
      const view = (await inventory.get(id)) as unknown as Record<string, unknown>;
      const before = variantsFromProduct(view);
      let combos = before.variant_combinations;
      for (const options of steps) combos = rebuildCombinations(options, combos, 0, undefined, before.variant_combinations);
      expect(removesVariants(before.variant_combinations, combos)).toBe(steps.at(-1)!.length > 1);
      await inventory.update(updatePayload(id, formFromProduct(view), view, before, { variations: steps.at(-1)!, variant_combinations: combos }));
    };
    const stored = async (id: string) => {
      const [row] = await engine.driver.all<{ data: string }>("SELECT data FROM docs WHERE collection = 'inventory_items' AND id = ?", [id]);
      const doc = JSON.parse(row.data);
      return [doc.quantity_in_stock, doc.variant_combinations.map((v: Record<string, any>) => [Object.values(v.combination).join('/'), v.sku, v.quantity_in_stock, v.barcode_ref ?? null])];
    };
    const moves = async (id: string) =>
      (await engine.driver.all<{ sku: string; delta: number }>('SELECT sku, delta FROM stock_movements WHERE item_id = ? ORDER BY id', [id])).map((m) => [m.sku, m.delta]);

    const hat = await inventory.create({
      name: 'Hat', price: 2000, quantity_in_stock: 0, category_id: category.id, SKU: 'HAT', variations: [size('S', 'M')],
      variant_combinations: [{ combination: { Size: 'S' }, quantity_in_stock: 10 }, { combination: { Size: 'M' }, quantity_in_stock: 20, barcode_ref: '2000000000021' }],
    });
    const made = [['HAT-V1', 10], ['HAT-V2', 20]];
    expect(await moves(hat.id)).toEqual(made);
    // S taken off and put back after M: the same two variants, moved, and no stock changes hands.
    await edit(hat.id, [[size('M')], [size('M', 'S')]]);
    expect(await stored(hat.id)).toEqual([30, [['M', 'HAT-V2', 20, '2000000000021'], ['S', 'HAT-V1', 10, null]]]);
    expect(await moves(hat.id)).toEqual(made);

    // A colour added: the sizes alone are gone with their stock, and so is the product's.
    await edit(hat.id, [[size('M', 'S'), { name: 'Colour', values: ['Black'] }]]);
    expect(await stored(hat.id)).toEqual([0, [['M/Black', 'HAT-V3', 0, null], ['S/Black', 'HAT-V4', 0, null]]]);
    expect(await moves(hat.id)).toEqual([...made, ['HAT-V2', -20], ['HAT-V1', -10]]);
    expect((await inventory.restock(hat.id, 4, 'HAT-V4')).quantity_in_stock).toBe(4);
  });

  it('refuses writes the signed-in role lacks before anything is queued', async () => {
    const guarded = guardForRole(service, 'cashier');
    const before = (await tableCounts(engine)).commands;
    await expect(guarded.inventory.createCategory({ name: 'Toys' })).rejects.toThrow('Your role does not allow this. Ask the owner.');
    await expect(guarded.inventory.correctStock('x', 1, 'counted')).rejects.toThrow('Your role does not allow this. Ask the owner.');
    expect((await guarded.inventory.categories()).total_categories).toBeGreaterThan(0);
    expect(await guarded.business?.get()).toEqual({});
    expect((await tableCounts(engine)).commands).toBe(before);

    const cola = await service.inventory.create({ name: 'Cola', price: 100, quantity_in_stock: 5, category_id: category.id });
    const items = [{ item_id: cola.id, quantity: 1, discount: { type: 'manual', amount: 1000 } }];
    await expect(guarded.sales.create({ items, payment: { method: 'cash', amount: 10000 } })).rejects.toThrow(
      'Only a manager or the owner can give a discount.',
    );
    const sale = await guarded.sales.create({ items: [{ item_id: cola.id, quantity: 1 }], payment: { method: 'cash', amount: 10000 } });
    await expect(guarded.sales.return(sale.id)).rejects.toThrow('Your role does not allow this. Ask the owner.');
    grantApproval('sales:update', { id: 'm1', name: 'Mo', role: 'manager' }, Date.now());
    expect((await guarded.sales.return(sale.id)).refund_value).toBe(100);
    clearApproval();
  });

  it('records a sale sent again under its key once, answering the retry with the stored sale', async () => {
    const { inventory, sales } = service;
    const gum = await inventory.create({ name: 'Gum', price: 20, quantity_in_stock: 10, category_id: category.id });
    const key = 'a1b2c3d4e5f60718293a4b5c';
    const charge = (quantity: number) => sales.create({ sale_id: key, items: [{ item_id: gum.id, quantity }], payment: { method: 'cash', amount: 10000 } });
    const first = await charge(2);
    const before = await tableCounts(engine);
    // The retry may carry a cart changed since: what was recorded stands, and nothing is added.
    const again = await charge(3);
    expect([first.id, again.id, again.reference, again.items[0].quantity]).toEqual([key, key, first.reference, 2]);
    expect(await tableCounts(engine)).toEqual(before);
    expect((await inventory.get(gum.id)).quantity_in_stock).toBe(8);
    await expect(sales.create({ sale_id: "x' OR 1=1", items: [{ item_id: gum.id, quantity: 1 }] })).rejects.toThrow(
      'The sale could not be recorded: its key is not valid.',
    );
  });

  it('names a product that is gone when its sale comes back', async () => {
    const { inventory, sales } = service;
    const tea = await inventory.create({ name: 'Tea', price: 50, quantity_in_stock: 5, category_id: category.id });
    const sale = await sales.create({ items: [{ item_id: tea.id, quantity: 1 }], payment: { method: 'cash', amount: 5000 } });
    await inventory.remove(tea.id);
    await expect(sales.return(sale.id)).rejects.toThrow('Tea is no longer in your products, so this return cannot be recorded here.');
  });
});

describe('sales of a linked replica', () => {
  let engine: LocalEngine;
  let service: CatalogueService;
  let syncs = 0;

  beforeAll(async () => {
    engine = await openStore('linked.db', 3);
    service = new CatalogueService({
      engine,
      creatorName: () => 'ada@example.ng',
      syncNow: () => {
        syncs += 1;
        return Promise.reject(new Error('offline'));
      },
    });
  });

  it('marks each sale synced, pending or needing attention from the queue and the open notices', async () => {
    const category = await service.inventory.createCategory({ name: 'food' });
    const rice = await service.inventory.create({ name: 'Rice', price: 100, quantity_in_stock: 50, category_id: category.id });
    const ring = (discount?: object) =>
      service.sales.create({ items: [{ item_id: rice.id, quantity: 2, ...(discount ? { discount } : {}) }], payment: { method: 'transfer', amount: 20000 } });
    const manual = await ring({ type: 'manual', amount: 1000 });
    const plain = await ring();
    const other = await ring();
    const waiting = await ring();
    expect([manual.sync_state, waiting.sync_state]).toEqual(['pending', 'pending']);
    expect(syncs).toBeGreaterThanOrEqual(6);

    const commandOf = async (type: string, saleId: string) =>
      (await engine.driver.all<{ command_id: string }>(
        "SELECT command_id FROM commands WHERE type = ? AND json_extract(payload, '$.sale_id') = ?",
        [type, saleId],
      ))[0].command_id;
    const accept = async (saleId: string, notice: string) =>
      recordResult(engine, { command_id: await commandOf('sale.create', saleId), status: 'adjusted', adjustments: [{ type: notice }] });
    await accept(manual.id, 'discount_differs');
    await accept(plain.id, 'discount_differs');
    await accept(other.id, 'payment_unverified');

    const { sales } = await service.sales.find({ status: 'all' }, { limit: 10 });
    const states = Object.fromEntries(sales.map((s) => [s.id, s.sync_state]));
    expect(states).toEqual({ [manual.id]: 'synced', [plain.id]: 'attention', [other.id]: 'attention', [waiting.id]: 'pending' });
    expect(sales[0].creator).toBe('ada@example.ng');

    // Confirming the payment clears its notice, so the sale is synced again.
    expect((await service.sales.confirmPayment(other.id)).payment_unverified).toBe(false);
    await recordResult(engine, { command_id: await commandOf('sale.confirm_payment', other.id), status: 'applied' });
    expect((await service.sales.get(other.id)).sync_state).toBe('synced');
    await expect(service.sales.confirmPayment(other.id)).rejects.toThrow('This payment is already confirmed.');
  });

  it('reports the current month', async () => {
    expect(await service.sales.report({})).toEqual({
      total_items: 1,
      sales: [{ group: new Date(2026, 0, 1).toISOString(), total_sales: 790, total_discount: 10, total_transactions: 4, average_sale_value: 197.5 }],
    });
    clock.set('2027-03-01T12:00:00.000Z');
    expect(await service.sales.report({ period: 'daily' })).toEqual({ total_items: 0, sales: [] });
  });
});
