import { describe, expect, it } from 'vitest';
import {
  categoryNames,
  categoryView,
  cleanDraft,
  draftKey,
  heldKey,
  loadDraft,
  loadHeld,
  memoryStorage,
  productView,
  saveHeld,
  takeHeld,
  usableLocalStorage,
  variationsWithoutCodes,
  type HeldSale,
  type KeyValueStorage,
} from './index';

const item = { id: 'p1', name: 'Rice', price: 1500, extra: 'kept' };

describe('storage keys and local storage', () => {
  it('builds the keys with defaults for unknown store and operator', () => {
    expect(draftKey('s1', 'u1')).toBe('vorna:till:draft:v1:s1:u1');
    expect(draftKey(null, undefined)).toBe('vorna:till:draft:v1:store:operator');
    expect(heldKey('s1')).toBe('vorna:till:held:v1:s1');
    expect(heldKey('')).toBe('vorna:till:held:v1:store');
  });

  it('uses local storage only when a probe write works', () => {
    const mem = memoryStorage();
    expect(usableLocalStorage(mem)).toBe(mem);
    expect(mem.getItem('vorna:probe')).toBeNull();
    const broken: KeyValueStorage = {
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
      removeItem: () => {},
    };
    expect(usableLocalStorage(broken)).toBeNull();
    expect(usableLocalStorage(null)).toBeNull();
  });
});

describe('cleanDraft', () => {
  const cases: Array<[string, unknown, unknown]> = [
    ['not an object', 'text', null],
    ['a list', [1], null],
    ['fractional quantity', { lines: [{ item, quantity: 1.5 }] }, { lines: [], customer: null, discount: null }],
    ['item without price', { lines: [{ item: { id: 'a', name: 'x' }, quantity: 1 }] }, { lines: [], customer: null, discount: null }],
    ['item with empty id', { lines: [{ item: { ...item, id: '' }, quantity: 1 }] }, { lines: [], customer: null, discount: null }],
    ['infinite price', { lines: [{ item: { ...item, price: Infinity }, quantity: 1 }] }, { lines: [], customer: null, discount: null }],
    ['blank customer', { lines: [], customer: { id: 'c', name: '   ' } }, { lines: [], customer: null, discount: null }],
    [
      'customer fields',
      { customer: { name: 'Ade', phone_no: '080', email: 5, address: 'Yaba', other: 1 } },
      { lines: [], customer: { id: '', name: 'Ade', phone_no: '080', address: 'Yaba' }, discount: null },
    ],
    ['bad discount mode', { discount: { mode: 'free', value: 5 } }, { lines: [], customer: null, discount: null }],
    ['zero discount', { discount: { mode: 'percent', value: 0 } }, { lines: [], customer: null, discount: null }],
    [
      'good line and discount',
      { lines: [{ item, quantity: 2 }, null], discount: { mode: 'amount', value: 250, junk: 1 } },
      { lines: [{ item, quantity: 2 }], customer: null, discount: { mode: 'amount', value: 250 } },
    ],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    expect(cleanDraft(input)).toEqual(expected);
  });
});

describe('held sales and drafts in storage', () => {
  const good: HeldSale = {
    id: 'h1',
    heldAt: '2025-01-02T10:00:00.000Z',
    heldBy: 'Ada',
    draft: { lines: [{ item, quantity: 1 }], customer: null, discount: null },
  };

  it('reads back only well-formed held sales', () => {
    const mem = memoryStorage();
    const key = heldKey('s1');
    mem.setItem(
      key,
      JSON.stringify([
        good,
        { id: 'h2', draft: good.draft },
        { id: 'h3', heldAt: 'x', draft: { lines: [{ item, quantity: 0 }] } },
        { id: 'h4', heldAt: 'x', heldBy: 7, draft: good.draft },
      ]),
    );
    const held = loadHeld(mem, key);
    expect(held.map((h) => h.id)).toEqual(['h1', 'h4']);
    expect(held[0]).toEqual(good);
    expect('heldBy' in held[1]).toBe(false);
    mem.setItem(key, '{"id":"h1"}');
    expect(loadHeld(mem, key)).toEqual([]);
    mem.setItem(key, 'not json');
    expect(loadHeld(mem, key)).toEqual([]);
    expect(loadHeld(null, key)).toEqual([]);
  });

  it('saves a list, removes the key for an empty one, and ignores a failing write', () => {
    const mem = memoryStorage();
    const key = heldKey('s1');
    saveHeld(mem, key, [good]);
    expect(loadHeld(mem, key)).toEqual([good]);
    saveHeld(mem, key, []);
    expect(mem.getItem(key)).toBeNull();
    const failing: KeyValueStorage = {
      getItem: () => null,
      setItem: () => {
        throw new Error('full');
      },
      removeItem: () => {
        throw new Error('locked');
      },
    };
    expect(() => saveHeld(failing, key, [good])).not.toThrow();
    expect(() => saveHeld(failing, key, [])).not.toThrow();
  });

  it('takes one held sale out of the list', () => {
    const other = { ...good, id: 'h2' };
    expect(takeHeld([good, other], 'h2')).toEqual({ rest: [good], taken: other });
    expect(takeHeld([good], 'nope')).toEqual({ rest: [good], taken: null });
  });

  it('loads a stored draft, or none when missing or unreadable', () => {
    const mem = memoryStorage();
    const key = draftKey('s', 'o');
    expect(loadDraft(mem, key)).toBeNull();
    mem.setItem(key, '{broken');
    expect(loadDraft(mem, key)).toBeNull();
    mem.setItem(key, JSON.stringify({ lines: [{ item, quantity: 3 }], customer: { name: 'Bola' } }));
    expect(loadDraft(mem, key)).toEqual({
      lines: [{ item, quantity: 3 }],
      customer: { id: '', name: 'Bola' },
      discount: null,
    });
  });
});

describe('productView', () => {
  it('shows money in naira with a valuation and defaults for missing fields', () => {
    const v = productView(
      { id: 'p1', data: { name: 'Rice', price: 150000, quantity_in_stock: 4, category_id: 'c1' } },
      categoryNames([{ id: 'c1', data: { name: 'GRAINS' } }]),
    );
    expect(v).toMatchObject({
      id: 'p1',
      price: 1500,
      cost_price: 0,
      valuation: 6000,
      weight: 0.5,
      category_name: 'Grains',
      pricing_currency: 'NGN',
      visible: true,
      is_digital: false,
      barcode: null,
      barcode_ref: null,
      tax_group_id: null,
      SKU: '',
      image_url: '',
      variations: [],
      variant_combinations: [],
      created_at: null,
    });
  });

  it('rounds fractional kobo, fixes zone-less times and falls back to the stored category name', () => {
    const v = productView({
      id: 'p2',
      data: {
        price: 12345.6,
        cost_price: 'x',
        quantity_in_stock: 3,
        category_id: 'gone',
        category_name: 'hOUSEHOLD',
        created_at: '2025-03-01 08:30:15',
        updated_at: '2025-03-01T08:30Z',
        visible: false,
        weight: 2,
        image_url: ['a.png'],
      },
    });
    expect(v.price).toBe(123.46);
    expect(v.valuation).toBe(370.38);
    expect(v.category_name).toBe('Household');
    expect(v.created_at).toBe('2025-03-01T08:30:15Z');
    expect(v.updated_at).toBe('2025-03-01T08:30Z');
    expect(v.visible).toBe(false);
    expect(v.weight).toBe(2);
    expect(v.image_url).toEqual(['a.png']);
  });

  it('converts variant money, and the adjustment only for products from the server', () => {
    const combos = [{ sku: 'P-RED', price: 2500, cost_price: 1000, price_adjustment: 500 }];
    const server = productView({ id: 'p', data: { variant_combinations: combos } });
    const local = productView({ id: 'p', data: { variant_combinations: combos, _local: true } });
    expect(server.variant_combinations).toEqual([{ sku: 'P-RED', price: 25, cost_price: 10, price_adjustment: 5 }]);
    expect(local.variant_combinations).toEqual([{ sku: 'P-RED', price: 25, cost_price: 10, price_adjustment: 500 }]);
    expect(combos[0].price).toBe(2500);
  });

  it('builds category views and strips codes from variations', () => {
    expect(categoryView({ id: 'c1', data: { name: 'drinks' } })).toEqual({
      _id: 'c1',
      id: 'c1',
      name: 'drinks',
      description: '',
    });
    expect(categoryNames([{ id: 'c2', data: {} }]).get('c2')).toBe('');
    expect(variationsWithoutCodes([{ SKU: 'A', barcode: 'B', size: 'L' }])).toEqual([{ size: 'L' }]);
  });
});
