import { describe, expect, it } from 'vitest';
import {
  checkProductForm,
  combinationKey,
  countLine,
  ean13CheckDigit,
  emptyProductForm,
  makeBarcodeNumber,
  pluralUnit,
  quantityText,
  rebuildCombinations,
  receiptRefText,
  removesVariants,
  setForAll,
  splitValues,
  stockState,
  stockWorth,
  updatePayload,
  type Combination,
} from './products';

// A seeded source: the same digits every run, and a way to make every attempt the same.
const digitsFrom = (seed: string) => {
  let i = 0;
  return (n: number) => Array.from({ length: n }, () => seed[i++ % seed.length]).join('');
};

describe('stock words', () => {
  it.each([
    [0, 0, 'out'],
    [1, 0, 'in'],
    [5, 5, 'low'],
    [5, undefined, 'in'],
    [-3, undefined, 'out'],
    ['x', 2, 'out'],
  ])('quantity %s with reorder point %s is %s', (q, r, state) => {
    expect(stockState(q, r)).toBe(state);
  });

  it.each([
    ['bottle', 'bottles'],
    ['box', 'boxes'],
    ['battery', 'batteries'],
    ['kg', 'kg'],
    ['pcs', 'pcs'],
    ['5L', '5L'],
    ['glass', 'glass'],
    ['tin of beans', 'tins of beans'],
    ['day', 'days'],
  ])('%s becomes %s', (unit, plural) => expect(pluralUnit(unit)).toBe(plural));

  it('keeps the unit single for exactly one and shows negatives as 0', () => {
    expect([quantityText(1, 'bottle'), quantityText(0, 'bottle'), quantityText(-4, 'bottle'), quantityText(1200)]).toEqual([
      '1 bottle',
      '0 bottles',
      '0 bottles',
      '1,200',
    ]);
  });

  it('values stock at cost, or at the price when there is no cost, in whole kobo', () => {
    expect(stockWorth(3, 0.1, 5)).toEqual({ kobo: 30, atCost: true });
    expect(stockWorth(3, 0, 1500.5)).toEqual({ kobo: 450150, atCost: false });
  });

  it('shortens long all-digit receipt numbers only', () => {
    expect([receiptRefText('20261209123'), receiptRefText('D3F2-17'), receiptRefText('123456')]).toEqual(['#209123', 'D3F2-17', '123456']);
  });
});

describe('variations', () => {
  it('splits values on every separator, trims, and keeps the first spelling', () => {
    expect(splitValues(' Small ,medium;  Extra   large\nSMALL\u060Cred\uFF0C,')).toEqual(['Small', 'medium', 'Extra large', 'red']);
  });

  it('builds every combination with the first option slowest, keeping what was set by key', () => {
    const first = rebuildCombinations([{ name: 'Size', values: ['S', 'M'] }], [], 4, digitsFrom('123456789'));
    first[1] = { ...first[1], price: 900, quantity_in_stock: 7 };
    const next = rebuildCombinations(
      [
        { name: 'Size', values: ['S', 'M'] },
        { name: 'Colour', values: ['Light blue', 'Red'] },
      ],
      // Same values under another key order still match.
      [{ combination: { Colour: 'red', Size: 'm' }, quantity_in_stock: 9, price: 1000 }],
      2,
      digitsFrom('123456789'),
    );
    expect(next.map((c) => Object.values(c.combination).join('/'))).toEqual(['S/Light blue', 'S/Red', 'M/Light blue', 'M/Red']);
    expect(next[3]).toMatchObject({ price: 1000, quantity_in_stock: 9 });
    expect(next[0]).toMatchObject({ quantity_in_stock: 2, SKU: 'SKU-S-LIGHTBLUE' });
    expect(next[0].barcode).toMatch(/^200[1-9]\d{8}$/);
    expect(rebuildCombinations([{ name: 'Size', values: [] }], first, 1)).toEqual([]);
    expect(combinationKey({ Size: 'M', Colour: 'Red' })).toBe('colour=red|size=m');
  });

  it('makes EAN-13 numbers that pass the check, and gives up after 20 clashes', () => {
    const code = makeBarcodeNumber(new Set(), digitsFrom('400638133'));
    expect(code).toMatch(/^200\d{10}$/);
    expect(ean13CheckDigit(code.slice(0, 12))).toBe(Number(code[12]));
    expect(ean13CheckDigit('400638133393')).toBe(1);
    const same = digitsFrom('5');
    const taken = makeBarcodeNumber(new Set(), same);
    expect(makeBarcodeNumber(new Set([taken]), digitsFrom('5'))).toBe('');
  });

  it('sets prices and stock for all, but never overwrites locked stock or uses an unreadable price', () => {
    const list: Combination[] = [
      { combination: { Size: 'S' }, quantity_in_stock: 1, sku: 'A-1', price: 10 },
      { combination: { Size: 'M' }, quantity_in_stock: 1 },
    ];
    const locked = (c: Combination) => !!c.sku;
    expect(setForAll(list, '1,250.5', '7.9', locked).map((c) => [c.price, c.quantity_in_stock])).toEqual([
      [1250.5, 1],
      [1250.5, 7],
    ]);
    expect(setForAll(list, '-3', 'x', locked).map((c) => [c.price, c.quantity_in_stock])).toEqual([
      [10, 1],
      [undefined, 0],
    ]);
  });
});

describe('the product form', () => {
  const ok = { ...emptyProductForm(), name: 'Rice', category_id: 'cat', price: '1500' };
  it.each([
    [{ name: '  ' }, 'Enter the product name.'],
    [{ category_id: '' }, 'Choose a category (or add a new one).'],
    [{ price: '' }, 'Enter the selling price (0 or more).'],
    [{ price: '-1' }, 'Enter the selling price (0 or more).'],
    [{ price: '12abc' }, 'Enter the selling price (0 or more).'],
    [{ cost_price: 'x' }, 'The cost price must be a number, 0 or more.'],
    [{ quantity_in_stock: '2.5' }, 'Stock must be a whole number, 0 or more.'],
    [{ quantity_in_stock: '-1' }, 'Stock must be a whole number, 0 or more.'],
    [{ reorder_point: '1.5' }, 'Reorder point must be a whole number, 0 or more.'],
    [{ reorder_quantity: '-2' }, 'Reorder quantity must be a whole number, 0 or more.'],
    [{ price: 'Infinity' }, 'Enter the selling price (0 or more).'],
    [{ price: '0x1A' }, 'Enter the selling price (0 or more).'],
    [{ price: '1e3' }, 'Enter the selling price (0 or more).'],
    [{ price: '12345678901234567890' }, 'The selling price can be at most ₦1,000,000,000.'],
    [{ price: '0.001' }, 'The selling price can have at most two places after the point.'],
    [{ cost_price: 'NaN' }, 'The cost price must be a number, 0 or more.'],
    [{ cost_price: '1000000000.01' }, 'The cost price can be at most ₦1,000,000,000.'],
    [{ quantity_in_stock: '1000001' }, 'Stock can be at most 1,000,000.'],
    [{ reorder_point: '1,2,3' }, 'Reorder point must be a whole number, 0 or more.'],
    [{ price: '1,500.50', cost_price: '', reorder_point: '' }, null],
    [{}, null],
  ])('%o gives %s', (patch, message) => {
    expect(checkProductForm({ ...ok, ...patch }, 'create')).toBe(message);
  });

  it('does not check stock when editing, since stock changes elsewhere', () => {
    expect(checkProductForm({ ...ok, quantity_in_stock: 'abc' }, 'edit')).toBeNull();
  });

  it('sends variants only when they changed, existing ones without stock and new ones without codes', () => {
    const before = {
      variations: [{ name: 'Size', values: ['S', 'M'] }],
      variant_combinations: [
        { combination: { Size: 'S' }, quantity_in_stock: 4, sku: 'P-S', SKU: 'P-S', barcode: '111' },
        { combination: { Size: 'M' }, quantity_in_stock: 2, sku: 'P-M', SKU: 'P-M', barcode: '' },
      ],
    };
    const form = { ...ok, tax_group_id: '' };
    expect(updatePayload('p', form, {}, before, before)).not.toHaveProperty('variations');
    const after = {
      variations: [{ name: 'Size', values: ['S', 'L'] }],
      variant_combinations: [before.variant_combinations[0], { combination: { Size: 'L' }, quantity_in_stock: 3, SKU: 'SKU-L', barcode: '200123' }],
    };
    const sent = updatePayload('p', form, { tax_group_id: 'vat' }, before, after);
    expect(sent.variant_combinations).toEqual([
      { combination: { Size: 'S' }, sku: 'P-S', barcode_ref: '111' },
      { combination: { Size: 'L' }, quantity_in_stock: 3 },
    ]);
    // Back to the business default clears the product's own tax group.
    expect(sent.tax_group_id).toBeNull();
    expect(sent).not.toHaveProperty('quantity_in_stock');
    expect(removesVariants(before.variant_combinations, after.variant_combinations)).toBe(true);
  });

  it('takes values or options added back as the variants the product has, and asks only about those really gone', () => {
    const before = {
      variations: [{ name: 'Size', values: ['S', 'M'] }],
      variant_combinations: [
        { combination: { Size: 'S' }, quantity_in_stock: 10, sku: 'HAT-V1', SKU: 'HAT-V1', barcode: '2001', price: null },
        { combination: { Size: 'M' }, quantity_in_stock: 20, sku: 'HAT-V2', SKU: 'HAT-V2', barcode: '2002', price: 30 },
      ] as Combination[],
    };
    const size = (...values: string[]) => ({ name: 'Size', values });
    // [what, the options after each step, the variants then (values, SKU or null, stock), whether the save asks first]
    const cases: [string, { name: string; values: string[] }[][], [string, string | null, number][], boolean][] = [
      ['M removed and added back', [[size('S')], [size('S', 'M')]], [['S', 'HAT-V1', 10], ['M', 'HAT-V2', 20]], false],
      ['S moved after M', [[size('M')], [size('M', 'S')]], [['M', 'HAT-V2', 20], ['S', 'HAT-V1', 10]], false],
      ['the option removed and added back in other case', [[], [{ name: 'size', values: ['m', 's'] }]], [['m', 'HAT-V2', 20], ['s', 'HAT-V1', 10]], false],
      ['M renamed', [[size('S', 'Medium')]], [['S', 'HAT-V1', 10], ['Medium', null, 0]], true],
      ['a colour added', [[size('S', 'M'), { name: 'Colour', values: ['Black'] }]], [['S / Black', null, 0], ['M / Black', null, 0]], true],
      ['a colour added and taken off again', [[size('S', 'M'), { name: 'Colour', values: ['Black'] }], [size('S', 'M')]], [['S', 'HAT-V1', 10], ['M', 'HAT-V2', 20]], false],
    ];
    for (const [what, steps, variants, asks] of cases) {
      let combos = before.variant_combinations;
      for (const options of steps) combos = rebuildCombinations(options, combos, 0, digitsFrom('123456789'), before.variant_combinations);
      expect(combos.map((c) => [Object.values(c.combination).join(' / '), c.sku ?? null, c.quantity_in_stock]), what).toEqual(variants);
      expect(removesVariants(before.variant_combinations, combos), what).toBe(asks);
      const kept = combos.find((c) => c.sku === 'HAT-V2');
      if (kept) expect(kept, what).toMatchObject({ barcode: '2002', price: 30 });
    }
    // Moved, each is sent as itself: by its SKU, with its barcode and without a stock to set.
    const moved = rebuildCombinations([size('M', 'S')], [], 0, digitsFrom('1'), before.variant_combinations);
    const sent = updatePayload('hat', ok, {}, before, { variations: [size('M', 'S')], variant_combinations: moved });
    expect(sent.variant_combinations).toEqual([
      { combination: { Size: 'M' }, sku: 'HAT-V2', price: 30, barcode_ref: '2002' },
      { combination: { Size: 'S' }, sku: 'HAT-V1', barcode_ref: '2001' },
    ]);
  });

  it.each([
    ['barcode', 'barcode_ref', '200123', ' 300 ', '300'],
    ['SKU', 'SKU', 'COC-50CL', ' COC-1L ', 'COC-1L'],
  ] as const)('clears a %s the form emptied, and leaves alone one it never had', (box, key, stored, typed, sent) => {
    const none = { variations: [], variant_combinations: [] };
    expect(updatePayload('p', { ...ok, [box]: '' }, { [key]: stored }, none, none)[key]).toBe('');
    expect(updatePayload('p', { ...ok, [box]: typed }, { [key]: stored }, none, none)[key]).toBe(sent);
    expect(updatePayload('p', { ...ok, [box]: '' }, {}, none, none)).not.toHaveProperty(key);
  });

  it('describes a count against the recorded figure', () => {
    expect([countLine(5, '5'), countLine(5, '8'), countLine(5, '2'), countLine(5, '2.5')]).toEqual([
      'Vorna already shows 5. Nothing to change.',
      'Vorna shows 5. After this: 8 (+3).',
      'Vorna shows 5. After this: 2 (\u22123).',
      'Vorna shows 5 now.',
    ]);
  });
});
