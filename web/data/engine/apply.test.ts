import { describe, expect, it } from 'vitest';
import { applyEffect } from './apply';
import { invalidationKeys } from './invalidation';
import type { Doc, Effect } from './types';

const product = (): Doc => ({
  name: 'Shirt',
  quantity_in_stock: 5,
  variant_combinations: [
    { sku: 'S', quantity_in_stock: 2 },
    { sku: 'X', quantity_in_stock: 3 },
  ],
  meta: { a: 1, b: 2 },
});
const c = 'inventory_items';

describe('applyEffect', () => {
  const cases: Array<[string, Doc | null, Effect, Doc | null]> = [
    ['create over nothing', null, { op: 'create', collection: c, id: '1', data: { a: 1 } }, { a: 1 }],
    ['create never overwrites', { a: 1 }, { op: 'create', collection: c, id: '1', data: { a: 2 } }, { a: 1 }],
    ['merge over nothing', null, { op: 'merge', collection: c, id: '1', fields: { a: 1 } }, null],
    ['merge is shallow', { a: 1, n: { x: 1, y: 2 } }, { op: 'merge', collection: c, id: '1', fields: { n: { x: 9 } } }, { a: 1, n: { x: 9 } }],
    ['inc over nothing', null, { op: 'inc', collection: c, id: '1', field: 'q', by: 2 }, null],
    ['inc a number', { q: 3 }, { op: 'inc', collection: c, id: '1', field: 'q', by: -2 }, { q: 1 }],
    ['inc a non-number starts at 0', { q: '3' }, { op: 'inc', collection: c, id: '1', field: 'q', by: 2 }, { q: 2 }],
    ['inc a missing field', {}, { op: 'inc', collection: c, id: '1', field: 'q', by: 4 }, { q: 4 }],
    ['delete', { a: 1 }, { op: 'delete', collection: c, id: '1' }, null],
  ];
  it.each(cases)('%s', (_, doc, effect, out) => {
    expect(applyEffect(doc, effect)).toEqual(out);
  });

  it('raises the variant and the product total together for variant stock', () => {
    const out = applyEffect(product(), { op: 'inc', collection: c, id: '1', field: 'quantity_in_stock', by: 2, variant_sku: 'X' });
    expect(out?.quantity_in_stock).toBe(7);
    expect(out?.variant_combinations).toEqual([
      { sku: 'S', quantity_in_stock: 2 },
      { sku: 'X', quantity_in_stock: 5 },
    ]);
  });

  // While no variant holds stock the product is counted as a whole and moves with the variant; once
  // one holds stock the product holds what its variants hold, and a figure stated on it gives way.
  it.each([
    ['a stated figure, a variant counted', 10, [0, 0], 3, 3],
    ['a figure on top of the variants', 13, [3, 0], 1, 4],
    ['a stated figure, a variant sold below 0', 10, [0, 0], -1, 9],
    ['that variant taken back', 9, [-1, 0], 1, 10],
    ['a stated figure, one variant below 0, another counted', 9, [0, -1], 4, 3],
    ['variants that held stock sold below 0', 2, [2, 0], -3, -1],
  ])('moves the product with its variant: %s', (_, stated, held, by, after) => {
    const doc = { quantity_in_stock: stated, variant_combinations: held.map((q, i) => ({ sku: `V${i}`, quantity_in_stock: q })) };
    const out = applyEffect(doc, { op: 'inc', collection: c, id: '1', field: 'quantity_in_stock', by, variant_sku: 'V0' });
    expect(out?.quantity_in_stock).toBe(after);
  });

  it('changes only the variant for any other variant field', () => {
    const out = applyEffect(product(), { op: 'inc', collection: c, id: '1', field: 'sold', by: 1, variant_sku: 'S' });
    expect(out?.quantity_in_stock).toBe(5);
    expect(out?.variant_combinations[0]).toEqual({ sku: 'S', quantity_in_stock: 2, sold: 1 });
  });

  it.each([
    ['an unknown sku', product()],
    ['no variant list', { name: 'Plain', quantity_in_stock: 5 }],
  ])('changes nothing for %s', (_, doc) => {
    expect(applyEffect(doc, { op: 'inc', collection: c, id: '1', field: 'quantity_in_stock', by: 2, variant_sku: 'Z' })).toEqual(doc);
  });

  it('never changes its inputs', () => {
    const doc = product();
    const data = { nested: { v: 1 } };
    const created = applyEffect(null, { op: 'create', collection: c, id: '1', data });
    created!.nested.v = 2;
    expect(data.nested.v).toBe(1);
    applyEffect(doc, { op: 'inc', collection: c, id: '1', field: 'quantity_in_stock', by: 2, variant_sku: 'X' });
    applyEffect(doc, { op: 'merge', collection: c, id: '1', fields: { name: 'Other' } });
    expect(doc).toEqual(product());
  });
});

describe('invalidationKeys', () => {
  it.each([
    [{ collections: ['sales'] }, [['sales'], ['shifts']]],
    [{ collections: ['orders'] }, []],
    [{ collections: ['inventory_items', 'categories', 'discounts', 'inventory_transactions'] }, [['inventory'], ['promotions']]],
    [{ collections: ['sales', 'inventory_items', 'inventory_transactions'] }, [['sales'], ['shifts'], ['inventory']]],
    [{ collections: ['cash_movements', 'sales', 'tax_config'] }, [['shifts'], ['sales'], ['tax-config']]],
    [{ collections: ['customers'], commands: true, inbox: true }, [['customers'], ['sync']]],
    [{ collections: ['constructor', '__proto__'], inbox: true }, [['sync']]],
    [{}, []],
  ])('%j gives %j', (event, keys) => {
    expect(invalidationKeys(event)).toEqual(keys);
  });
});
