import { beforeEach, describe, expect, it } from 'vitest';
import type { CommandType } from '../engine/commands';
import type { Doc } from '../engine/types';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { MemoryPlans } from '../../test/support/plans';

async function freshPlans(): Promise<MemoryPlans> {
  const plans = new MemoryPlans({ deviceId: 'ab-12cd', clock: manualClock('2025-03-10T08:00:00.000Z'), random: seededRandom(7) });
  plans.operator = { id: 'u1', name: 'Ada', role: 'manager' };
  return plans;
}

const enqueue = (plans: MemoryPlans, type: CommandType, payload: Doc) => plans.enqueue(type, payload);

async function commandCount(plans: MemoryPlans): Promise<number> {
  return plans.commands.length;
}

// A refused command leaves no trace: no command, no sequence number, no document change.
async function expectRefused(plans: MemoryPlans, type: CommandType, payload: Doc, code: string, message?: string) {
  const before = await commandCount(plans);
  const seq = plans.commands.length;
  const docs = plans.allDocs();
  const err = await enqueue(plans, type, payload).then(
    () => null,
    (e: unknown) => e as { code?: string; message?: string },
  );
  expect(err, `${type} should be refused`).not.toBeNull();
  expect(err?.code).toBe(code);
  if (message) expect(err?.message).toBe(message);
  expect(await commandCount(plans)).toBe(before);
  expect(plans.commands.length).toBe(seq);
  expect(plans.allDocs()).toEqual(docs);
}

describe('catalogue planners', () => {
  let plans: MemoryPlans;
  beforeEach(async () => {
    plans = await freshPlans();
  });

  it('creates a product in kobo with a local SKU, edits and deletes it', async () => {
    const rec = await enqueue(plans, 'inventory.create', {
      name: 'Rice',
      price: 1500.5,
      cost_price: 900,
      quantity_in_stock: 4,
      category_id: 'c1',
    });
    const id = rec.payload.item_id as string;
    expect(id).toMatch(/^[0-9a-f]{24}$/);
    const doc = plans.getDoc('inventory_items', id);
    expect(doc).toMatchObject({
      name: 'Rice',
      price: 150050,
      cost_price: 90000,
      quantity_in_stock: 4,
      SKU: `LOCAL-${id.slice(-6).toUpperCase()}`,
      created_at: '2025-03-10T08:00:00.000Z',
      _local: true,
    });
    expect('item_id' in (doc as Doc)).toBe(false);

    await enqueue(plans, 'inventory.update', { item_id: id, price: 1600, name: 'Rice 5kg' });
    expect(plans.getDoc('inventory_items', id)).toMatchObject({ price: 160000, cost_price: 90000, name: 'Rice 5kg' });

    await enqueue(plans, 'inventory.adjust_stock', { item_id: id, quantity: -3, reason: 'damaged' });
    expect((plans.getDoc('inventory_items', id))?.quantity_in_stock).toBe(1);

    await enqueue(plans, 'inventory.delete', { item_id: id });
    expect(plans.getDoc('inventory_items', id)).toBeNull();
    expect(await commandCount(plans)).toBe(4);
  });

  it('names variants after the product SKU and sums their stock', async () => {
    const rec = await enqueue(plans, 'inventory.create', {
      item_id: 'p1',
      SKU: 'TEE',
      name: 'Tee',
      price: 20,
      quantity_in_stock: 7,
      variant_combinations: [
        { combination: { size: 'S' }, quantity_in_stock: 2, price: 25.5 },
        { sku: 'TEE-RED', combination: { size: 'M' }, quantity_in_stock: 3 },
        { sku: 'BLUE', combination: { size: 'L' }, cost_price: null },
      ],
    });
    expect(rec.payload.item_id).toBe('p1');
    const doc = (plans.getDoc('inventory_items', 'p1')) as Doc;
    expect(doc.variant_combinations).toEqual([
      { sku: 'TEE-V1', combination: { size: 'S' }, quantity_in_stock: 2, reserved: 0, price: 2550 },
      { sku: 'TEE-RED', combination: { size: 'M' }, quantity_in_stock: 3, reserved: 0 },
      { sku: 'TEE-BLUE', combination: { size: 'L' }, quantity_in_stock: 0, reserved: 0, cost_price: null },
    ]);
    expect(doc.has_variations).toBe(true);
    expect(doc.quantity_in_stock).toBe(5);

    await enqueue(plans, 'inventory.create', {
      item_id: 'p2',
      SKU: 'CAP',
      quantity_in_stock: 7,
      variant_combinations: [{ quantity_in_stock: 0 }, {}],
    });
    expect((plans.getDoc('inventory_items', 'p2'))?.quantity_in_stock).toBe(7);
  });

  it('keeps current variant codes, stock and reservations when the form resends the list', async () => {
    await enqueue(plans, 'inventory.create', {
      item_id: 'p1',
      SKU: 'TEE',
      variant_combinations: [
        { sku: 'S', combination: { size: 'S' }, quantity_in_stock: 2, barcode_ref: '111' },
        { sku: 'M', combination: { size: 'M' }, quantity_in_stock: 3 },
      ],
    });
    const reserved = plans.getDoc('inventory_items', 'p1') as Doc;
    reserved.variant_combinations[1].reserved = 2;
    plans.put('inventory_items', 'p1', reserved);
    // Entries without a SKU are the stored variants with the same values, whatever their place.
    await enqueue(plans, 'inventory.update', {
      item_id: 'p1',
      variant_combinations: [
        { combination: { size: 'L' }, quantity_in_stock: 4 },
        { combination: { size: 'M' } },
        { combination: { SIZE: 's' }, price: 30 },
      ],
    });
    const doc = (plans.getDoc('inventory_items', 'p1')) as Doc;
    expect(doc.variant_combinations).toEqual([
      { sku: 'TEE-V1', combination: { size: 'L' }, quantity_in_stock: 4, reserved: 0 },
      { sku: 'TEE-M', combination: { size: 'M' }, quantity_in_stock: 3, reserved: 2 },
      { sku: 'TEE-S', combination: { SIZE: 's' }, quantity_in_stock: 2, reserved: 0, barcode_ref: '111', price: 3000 },
    ]);
    expect(doc.quantity_in_stock).toBe(9);

    await enqueue(plans, 'inventory.update', {
      item_id: 'p1',
      variant_combinations: [{ sku: 'TEE-M', quantity_in_stock: 10 }],
    });
    expect(((plans.getDoc('inventory_items', 'p1')) as Doc).variant_combinations).toEqual([
      { sku: 'TEE-M', combination: { size: 'M' }, quantity_in_stock: 10, reserved: 2 },
    ]);

    await enqueue(plans, 'inventory.adjust_stock', { item_id: 'p1', sku: 'TEE-M', quantity: 5 });
    const after = (plans.getDoc('inventory_items', 'p1')) as Doc;
    expect(after.variant_combinations[0].quantity_in_stock).toBe(15);
    expect(after.quantity_in_stock).toBe(15);
  });

  it('gives a new variant a number no variant of the product ever had, and its stock stays its own', async () => {
    await enqueue(plans, 'inventory.create', {
      item_id: 'p1',
      SKU: 'TEE',
      variant_combinations: ['S', 'M', 'L'].map((size, i) => ({ combination: { size }, quantity_in_stock: [2, 2, 6][i] })),
    });
    const sizes = () =>
      ((plans.getDoc('inventory_items', 'p1') as Doc).variant_combinations as Doc[]).map((v) => [v.combination.size, v.sku, v.quantity_in_stock]);
    expect(sizes()).toEqual([['S', 'TEE-V1', 2], ['M', 'TEE-V2', 2], ['L', 'TEE-V3', 6]]);
    // What the form sends when S is removed and XL added in one save: the kept ones by SKU, the new one bare.
    const edit = (list: Doc[]) => enqueue(plans, 'inventory.update', { item_id: 'p1', variant_combinations: list });
    await edit([
      { combination: { size: 'M' }, sku: 'TEE-V2' },
      { combination: { size: 'L' }, sku: 'TEE-V3' },
      { combination: { size: 'XL' }, quantity_in_stock: 0 },
    ]);
    expect(sizes()).toEqual([['M', 'TEE-V2', 2], ['L', 'TEE-V3', 6], ['XL', 'TEE-V4', 0]]);
    expect(plans.getDoc('inventory_items', 'p1')?.quantity_in_stock).toBe(8);
    // Saved again as it stands: nothing merges, nothing moves.
    await edit([
      { combination: { size: 'M' }, sku: 'TEE-V2' },
      { combination: { size: 'L' }, sku: 'TEE-V3' },
      { combination: { size: 'XL' }, sku: 'TEE-V4' },
    ]);
    expect(sizes()).toEqual([['M', 'TEE-V2', 2], ['L', 'TEE-V3', 6], ['XL', 'TEE-V4', 0]]);
    await enqueue(plans, 'inventory.adjust_stock', { item_id: 'p1', sku: 'TEE-V4', quantity: 5 });
    // XL removed and XXL added: V4 is taken for good, even though no variant has it now.
    await edit([
      { combination: { size: 'M' }, sku: 'TEE-V2' },
      { combination: { size: 'L' }, sku: 'TEE-V3' },
      { combination: { size: 'XXL' } },
    ]);
    expect(sizes()).toEqual([['M', 'TEE-V2', 2], ['L', 'TEE-V3', 6], ['XXL', 'TEE-V5', 0]]);
    expect(plans.getDoc('inventory_items', 'p1')?.quantity_in_stock).toBe(8);
  });

  it('gives a product the stock its variants hold after an edit, keeping a figure no variant ever held', async () => {
    const S = { sku: 'HAT-V1', combination: { Size: 'S' } };
    const M = { sku: 'HAT-V2', combination: { Size: 'M' } };
    // [what, stored product, variant list of the edit, variants' stock after, product's stock after]
    const cases: [string, Doc, Doc[], number[], number][] = [
      ['variants that held stock, all left at 0 by a new option', { quantity_in_stock: 10, variant_combinations: [{ ...S, quantity_in_stock: 10 }] },
        [{ combination: { Size: 'S', Colour: 'Black' }, quantity_in_stock: 0 }], [0], 0],
      ['every variant removed', { quantity_in_stock: 5, variant_combinations: [{ ...S, quantity_in_stock: 5 }] }, [], [], 0],
      ['variants at 0 and below that add up to 0', { quantity_in_stock: 0, variant_combinations: [{ ...S, quantity_in_stock: 2 }, { ...M, quantity_in_stock: -2 }] },
        [{ ...S, price: 30 }, M], [2, -2], 0],
      ['a figure on the product no variant ever held, through a price change', { quantity_in_stock: 7, variant_combinations: [{ ...S, quantity_in_stock: 0 }] },
        [{ ...S, price: 30 }], [0], 7],
      // A size sold before any was counted owes a unit; the product is still counted as a whole.
      ['a figure no variant ever held, with a size sold below 0', { quantity_in_stock: 9, variant_combinations: [{ ...S, quantity_in_stock: -1 }] },
        [S, { combination: { Size: 'M' } }], [-1, 0], 9],
      ['a product stocked before it had variants', { quantity_in_stock: 7 }, [{ combination: { Size: 'S' } }, { combination: { Size: 'M' } }], [0, 0], 7],
      ['a new variant with stock of its own', { quantity_in_stock: 7, variant_combinations: [{ ...S, quantity_in_stock: 0 }] },
        [S, { combination: { Size: 'M' }, quantity_in_stock: 3 }], [0, 3], 3],
      // What a form that took a value added back for a new one sends: the stored M, stock and all.
      ['a value removed and added back, sent without its SKU', { quantity_in_stock: 30, variant_combinations: [{ ...S, quantity_in_stock: 10 }, { ...M, quantity_in_stock: 20, barcode_ref: '2001' }] },
        [S, { combination: { size: 'm' }, quantity_in_stock: 0 }], [10, 20], 30],
    ];
    for (const [what, stored, list, variantStock, total] of cases) {
      plans.put('inventory_items', 'hat', { SKU: 'HAT', name: 'Hat', ...stored });
      const rec = await enqueue(plans, 'inventory.update', { item_id: 'hat', variant_combinations: list });
      const doc = plans.getDoc('inventory_items', 'hat') as Doc;
      expect((doc.variant_combinations as Doc[]).map((v) => v.quantity_in_stock), what).toEqual(variantStock);
      expect(doc.quantity_in_stock, what).toBe(total);
      if (what.startsWith('a value removed')) {
        expect(doc.variant_combinations[1]).toMatchObject({ sku: 'HAT-V2', barcode_ref: '2001', combination: { size: 'm' } });
        // The server is not told to set it to 0 either.
        expect(rec.payload.variant_combinations[1]).toEqual({ combination: { size: 'm' }, sku: 'V2' });
      }
    }
  });

  it('never merges two stored variants that share a SKU, and leaves their codes as they are', async () => {
    // A store damaged by the old rule: L and XL both carry TEE-V3.
    plans.put('inventory_items', 'p1', {
      SKU: 'TEE',
      quantity_in_stock: 6,
      variant_combinations: [
        { sku: 'TEE-V2', combination: { size: 'M' }, quantity_in_stock: 0 },
        { sku: 'TEE-V3', combination: { size: 'L' }, quantity_in_stock: 6 },
        { sku: 'TEE-V3', combination: { size: 'XL' }, quantity_in_stock: 0 },
      ],
    });
    await enqueue(plans, 'inventory.update', {
      item_id: 'p1',
      variant_combinations: [
        { combination: { size: 'M' }, sku: 'TEE-V2' },
        { combination: { size: 'L' }, sku: 'TEE-V3' },
        { combination: { size: 'XL' }, sku: 'TEE-V3' },
        { combination: { size: 'XXL' } },
      ],
    });
    const doc = plans.getDoc('inventory_items', 'p1') as Doc;
    expect((doc.variant_combinations as Doc[]).map((v) => [v.combination.size, v.sku, v.quantity_in_stock])).toEqual([
      ['M', 'TEE-V2', 0],
      ['L', 'TEE-V3', 6],
      ['XL', 'TEE-V3', 0],
      ['XXL', 'TEE-V4', 0],
    ]);
    expect(doc.quantity_in_stock).toBe(6);
  });

  it('refuses bad product commands and queues nothing', async () => {
    await enqueue(plans, 'inventory.create', { item_id: 'p1', SKU: 'TEE', variant_combinations: [{ sku: 'S' }] });
    await enqueue(plans, 'inventory.create', { item_id: 'p2', name: 'Plain' });
    const adjust = 'item_id and a non-zero whole quantity are required.';
    const cases: Array<[string, Doc, string, string]> = [
      ['inventory.update', { name: 'x' }, 'missing_id', 'item_id is required.'],
      ['inventory.delete', { item_id: '' }, 'missing_id', 'item_id is required.'],
      ['inventory.adjust_stock', { item_id: 'p2', quantity: 0 }, 'bad_adjustment', adjust],
      ['inventory.adjust_stock', { item_id: 'p2', quantity: 1.5 }, 'bad_adjustment', adjust],
      ['inventory.adjust_stock', { quantity: 2 }, 'bad_adjustment', adjust],
      ['inventory.adjust_stock', { item_id: 'p1', quantity: 2 }, 'variant_required', 'Choose a variant to adjust.'],
      ['inventory.adjust_stock', { item_id: 'p1', sku: 'TEE-XL', quantity: 2 }, 'variant_not_found', 'Variant not found: TEE-XL'],
      ['category.update', { name: 'x' }, 'missing_id', 'category_id is required.'],
      ['category.delete', {}, 'missing_id', 'category_id is required.'],
      ['customer.update', { name: 'x' }, 'missing_id', 'customer_id is required.'],
      ['customer.delete', {}, 'missing_id', 'customer_id is required.'],
    ];
    for (const [type, payload, code, message] of cases) await expectRefused(plans, type as CommandType, payload, code, message);
  });

  it('adds, edits and deletes categories and customers', async () => {
    const cat = await enqueue(plans, 'category.create', { name: 'grains', description: '' });
    const catId = cat.payload.category_id as string;
    expect(plans.getDoc('categories', catId)).toEqual({ name: 'grains', description: '', _local: true });
    await enqueue(plans, 'category.update', { category_id: catId, name: 'cereal' });
    expect((plans.getDoc('categories', catId))?.name).toBe('cereal');
    await enqueue(plans, 'category.delete', { category_id: catId });
    expect(plans.getDoc('categories', catId)).toBeNull();

    const cust = await enqueue(plans, 'customer.create', { customer_id: 'c1', name: 'Bola', phone_no: '0803', orders: ['x'] });
    expect(cust.payload.customer_id).toBe('c1');
    expect(plans.getDoc('customers', 'c1')).toEqual({
      name: 'Bola',
      phone_no: '0803',
      orders: [],
      created_at: '2025-03-10T08:00:00.000Z',
      _local: true,
    });
    await enqueue(plans, 'customer.update', { customer_id: 'c1', email: 'b@x.ng' });
    expect((plans.getDoc('customers', 'c1'))?.email).toBe('b@x.ng');
    await enqueue(plans, 'customer.delete', { customer_id: 'c1' });
    expect(plans.getDoc('customers', 'c1')).toBeNull();
    // An update of a document that is not here still goes to the server.
    await enqueue(plans, 'customer.update', { customer_id: 'gone', name: 'x' });
    expect(await commandCount(plans)).toBe(7);
  });
});

describe('order planners', () => {
  let plans: MemoryPlans;
  beforeEach(async () => {
    plans = await freshPlans();
    await enqueue(plans, 'inventory.create', { item_id: 'p1', SKU: 'RICE', name: 'Rice', price: 15, quantity_in_stock: 10 });
    await enqueue(plans, 'inventory.create', {
      item_id: 'p2',
      SKU: 'TEE',
      name: 'Tee',
      price: 20,
      variant_combinations: [{ sku: 'RED', quantity_in_stock: 4, price: 25 }],
    });
    await enqueue(plans, 'customer.create', { customer_id: 'c1', name: 'Bola', phone: '0803', email: 'b@x.ng' });
  });

  it('a non-draft order takes stock and makes an invoice with the order id', async () => {
    const rec = await enqueue(plans, 'order.create', {
      order_id: 'o1',
      customer_id: 'c1',
      channel: 'whatsapp',
      items: [
        { item_id: 'p1', quantity: 2 },
        { item_id: 'p2', variant_sku: 'TEE-RED', quantity: 1 },
      ],
    });
    expect(rec.payload.items).toEqual([
      { item_id: 'p1', quantity: 2 },
      { item_id: 'p2', variant_sku: 'TEE-RED', sku: 'TEE-RED', quantity: 1 },
    ]);
    const order = (plans.getDoc('orders', 'o1')) as Doc;
    expect(order).toEqual({
      name: `DAB12-${rec.seq}`,
      items: [
        { item_id: 'p1', name: 'Rice', quantity: 2, price: 1500 },
        { item_id: 'p2', name: 'Tee', quantity: 1, price: 2500, sku: 'TEE-RED', variant_sku: 'TEE-RED' },
      ],
      owner: { name: 'Bola', email: 'b@x.ng', phone_no: '0803', address: '' },
      draft: false,
      created_at: '2025-03-10T08:00:00.000Z',
      timeline: [{ date: '2025-03-10T08:00:00.000Z', status: 'processing', note: '', location: '' }],
      _local: true,
      customer_id: 'c1',
      channel: 'whatsapp',
    });
    expect((plans.getDoc('inventory_items', 'p1'))?.quantity_in_stock).toBe(8);
    expect((plans.getDoc('inventory_items', 'p2'))?.variant_combinations[0].quantity_in_stock).toBe(3);
    expect(plans.getDoc('invoices', 'o1')).toMatchObject({
      customer: { name: 'Bola', phone_no: '0803' },
      items: [
        { item_id: 'p1', name: 'Rice', quantity: 2, price: 1500 },
        { item_id: 'p2', name: 'Tee', quantity: 1, price: 2500 },
      ],
      status: 'sent',
      number: null,
      amount_paid: 0,
      order_id: 'o1',
      prepared_by: 'Ada',
    });
  });

  it('a draft order takes no stock and makes no invoice', async () => {
    await enqueue(plans, 'order.create', { order_id: 'o2', customer_id: 'c1', draft: true, items: [{ item_id: 'p1', quantity: 2 }] });
    expect((plans.getDoc('orders', 'o2'))?.timeline).toEqual([]);
    expect((plans.getDoc('inventory_items', 'p1'))?.quantity_in_stock).toBe(10);
    expect(plans.getDoc('invoices', 'o2')).toBeNull();
  });

  it('moves an order through its statuses, its eta and deletion', async () => {
    await enqueue(plans, 'order.create', {
      order_id: 'o1',
      items: [{ sku: 'RICE', quantity: 1 }],
      timeline: [
        { date: '2025-03-09T10:00:00Z', status: 'processing', note: '', location: '' },
        { date: 'not a date', status: 'shipped', note: '', location: '' },
      ],
    });
    expect(plans.getDoc('invoices', 'o1')).toBeNull();
    const same = await enqueue(plans, 'order.update_status', { order_id: 'o1', status: 'processing' });
    expect(same.status).toBe('pending');
    const effects = plans.effectsOf(same.seq);
    expect(effects).toEqual([]);

    await enqueue(plans, 'order.update_status', { order_id: 'o1', status: 'processing', note: 'packed' });
    await enqueue(plans, 'order.update_status', { order_id: 'o1', status: 'delivered', location: 'Yaba' });
    expect((plans.getDoc('orders', 'o1'))?.timeline).toEqual([
      { date: '2025-03-09T10:00:00Z', status: 'processing', note: 'packed', location: '' },
      { date: 'not a date', status: 'shipped', note: '', location: '' },
      { date: '2025-03-10T08:00:00.000Z', status: 'delivered', note: '', location: 'Yaba' },
    ]);

    await enqueue(plans, 'order.set_eta', { order_id: 'o1', eta: '2025-03-12' });
    expect((plans.getDoc('orders', 'o1'))?.eta).toBe('2025-03-12');
    await enqueue(plans, 'order.delete', { order_id: 'o1' });
    expect(plans.getDoc('orders', 'o1')).toBeNull();
  });

  it('refuses bad order commands and queues nothing', async () => {
    await enqueue(plans, 'order.create', { order_id: 'o1', items: [{ item_id: 'p1', quantity: 1 }] });
    const cases: Array<[string, Doc, string, string]> = [
      ['order.create', { items: [] }, 'no_items', 'An order needs at least one item.'],
      ['order.create', { items: [{ item_id: 'p2', quantity: 1 }] }, 'variant_required', 'Choose a variant for this item.'],
      ['order.create', { items: [{ item_id: 'p1', quantity: 0 }] }, 'bad_quantity', 'Item quantity must be a positive whole number.'],
      ['order.create', { items: [{ name: 'Nope', quantity: 1 }] }, 'item_not_found', 'Item not found: Nope'],
      ['order.update_status', { status: 'x' }, 'missing_id', 'order_id is required.'],
      ['order.update_status', { order_id: 'o1' }, 'missing_status', 'status is required.'],
      ['order.update_status', { order_id: 'zz', status: 'x' }, 'order_not_found', 'That order is not on this phone.'],
      ['order.set_eta', { order_id: 'o1', eta: 'tomorrow' }, 'bad_eta', 'eta must be a date or date and time.'],
      ['order.set_eta', { order_id: 'zz', eta: '2025-03-12' }, 'order_not_found', 'That order is not on this phone.'],
      ['order.delete', { order_id: 'zz' }, 'order_not_found', 'That order is not on this phone.'],
      ['order.delete', {}, 'missing_id', 'order_id is required.'],
    ];
    for (const [type, payload, code, message] of cases) await expectRefused(plans, type as CommandType, payload, code, message);
  });
});
