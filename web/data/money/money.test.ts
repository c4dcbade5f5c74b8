import { describe, expect, it } from 'vitest';
import type { TaxConfig } from '../tax/tax';
import {
  addToCart,
  cartTotals,
  cashTendered,
  checkDiscount,
  currentOffer,
  discountLabel,
  lineKey,
  overStockLines,
  parseAmount,
  priceRange,
  quickCash,
  refreshCart,
  saleTotals,
  setLineQuantity,
  splitVariantName,
  spreadDiscount,
  swapVariant,
  taxHint,
  variantItem,
  variantOption,
  type CartLine,
} from './cart';
import { average, koboText, money, parseKobo, percentOf, toKobo } from './money';
import { returnLineAmounts, returnShare, returnState, selectReturn, wantedFromItems, type ReturnLine } from './returns';

describe('money texts', () => {
  it.each([
    [150000, '₦1,500'],
    [150050, '₦1,500.50'],
    [5, '₦0.05'],
    [-250, '-₦2.50'],
    [0, '₦0'],
    // Amounts beyond 15 digits keep every digit parseKobo accepted.
    [1234567890123456, '₦12,345,678,901,234.56'],
  ])('money(%i) is %s', (k, want) => expect(money(k)).toBe(want));

  it.each([
    [-5, '-0.05'],
    [150050, '1500.50'],
    [0, '0.00'],
    [-9007199254740991, '-90071992547409.91'],
  ])('koboText(%i) is %s', (k, want) => expect(koboText(k)).toBe(want));

  it.each<[string, number | null]>([
    ['1,500.5', 150050],
    ['₦ 2 000', 200000],
    ['', 0],
    ['.5', 50],
    ['12.345', null],
    ['12.', 1200],
    ['1,2,3', null],
    ['1e3', null],
    ['Infinity', null],
    ['-3', null],
    ['abc', null],
    ['99999999999999999', null],
  ])('parseKobo(%j) is %s', (t, want) => expect(parseKobo(t)).toBe(want));

  it('converts and averages half up', () => {
    expect(toKobo(1.005)).toBe(101);
    expect(toKobo(19.99)).toBe(1999);
    expect(toKobo(-0.004)).toBe(0);
    expect(average(5, 2)).toBe(3);
    expect(average(5, 0)).toBe(0);
    expect(percentOf(1, 3)).toBe(33.3);
    expect(percentOf(1, 0)).toBeNull();
  });
});

const product = (id: string, stock: number | undefined, extra: Record<string, unknown> = {}) => ({
  id,
  name: id.toUpperCase(),
  price: 15,
  quantity_in_stock: stock,
  internal_note: 'dropped',
  ...extra,
});

describe('cart lines and stock', () => {
  it('adds up to the stock and then says all are in the sale', () => {
    let lines: CartLine[] = [];
    for (let i = 0; i < 3; i++) lines = addToCart(lines, product('a', 3)).lines;
    const fourth = addToCart(lines, product('a', 3));
    expect(fourth).toMatchObject({ added: 0, quantity: 3, message: 'All 3 left in stock are already in this sale' });
    expect(lines[0].item).not.toHaveProperty('internal_note');
  });

  it('adds only what is left and keeps a line in its place', () => {
    const r = addToCart([], product('a', 2), 5);
    expect(r).toMatchObject({ added: 2, quantity: 2, message: 'Only 2 left in stock' });
    const two = addToCart(addToCart(r.lines, product('b', 9)).lines, product('a', 7, { price: 20 }), 1);
    expect(two.lines.map((l) => [l.item.id, l.quantity, l.item.price])).toEqual([
      ['a', 3, 20],
      ['b', 1, 15],
    ]);
  });

  it('with no room only refreshes the stock of the existing line', () => {
    const lines = addToCart([], product('a', 2), 2).lines;
    const r = addToCart(lines, product('a', 1));
    expect(r).toMatchObject({ added: 0, message: 'All 1 left in stock are already in this sale' });
    expect(r.lines[0]).toMatchObject({ quantity: 2, item: { quantity_in_stock: 1 } });
    expect(addToCart([], product('z', 0)).message).toBe('Out of stock');
  });

  it.each([{ is_digital: true }, { is_service: true }, { track_stock: false }, { track_inventory: false }])(
    'never limits %o',
    (flags) => {
      expect(addToCart([], product('d', 0, flags), 50)).toMatchObject({ added: 50, message: null });
    },
  );

  it('sets quantities within stock', () => {
    const lines = addToCart([], product('a', 4), 2).lines;
    const key = lineKey(lines[0].item);
    expect(setLineQuantity(lines, key, 0)).toMatchObject({ quantity: 1, added: -1 });
    expect(setLineQuantity(lines, key, 10)).toMatchObject({ quantity: 4, added: 2, message: 'Only 4 left in stock' });
    const gone = [{ ...lines[0], item: { ...lines[0].item, quantity_in_stock: 0 } }];
    expect(setLineQuantity(gone, key, 3)).toMatchObject({ lines: [], quantity: 0 });
    expect(setLineQuantity(lines, 'nope|', 3).lines).toBe(lines);
    expect(overStockLines(gone)).toHaveLength(1);
  });
});

describe('variants', () => {
  const shirt = {
    id: 'p',
    name: 'Shirt',
    price: 10,
    variant_combinations: [
      { sku: 'S', combination: { size: 'S', colour: 'Red' }, price: 12, quantity_in_stock: 1 },
      { sku: 'M', combination: {}, quantity_in_stock: 5 },
      { sku: 'L', active: false, price: 1 },
      { combination: { size: 'XL' } },
    ],
  };
  const [s, m] = shirt.variant_combinations as { sku: string }[];

  it('builds variant items and options', () => {
    const item = variantItem(shirt, s);
    expect(item).toMatchObject({ name: 'Shirt (S / Red)', SKU: 'S', variant_sku: 'S', price: 12, quantity_in_stock: 1 });
    expect(splitVariantName(item)).toEqual({ name: 'Shirt', variant: 'S / Red' });
    expect(splitVariantName({ name: 'Plain (x)', variant_sku: null })).toEqual({ name: 'Plain (x)', variant: null });
    expect(variantItem(shirt, m).name).toBe('Shirt (M)');
    expect(priceRange(shirt)).toEqual({ price: 10, varies: true });
    expect(variantOption(shirt, s)).toEqual({ label: 'S / Red', price: 12, diffKobo: 200, stock: 1, left: 1, stockText: '1 left', disabled: false });
    expect(variantOption(shirt, s, 1)).toMatchObject({ stockText: 'All in this sale', disabled: true });
  });

  it('swaps a line to another variant, merging and limiting by its stock', () => {
    let lines = addToCart([], variantItem(shirt, m), 3).lines;
    lines = addToCart(lines, product('other', 9)).lines;
    const swapped = swapVariant(lines, 'p|M', variantItem(shirt, s));
    expect(swapped).toMatchObject({ added: 1, message: 'Only 1 left in stock' });
    expect(swapped.lines.map((l) => [lineKey(l.item), l.quantity])).toEqual([
      ['p|S', 1],
      ['other|', 1],
    ]);
    // S is full now: moving M there removes the M line.
    const both = addToCart(swapped.lines, variantItem(shirt, m), 2).lines;
    const full = swapVariant(both, 'p|M', variantItem(shirt, s));
    expect(full.lines.map((l) => lineKey(l.item))).toEqual(['p|S', 'other|']);
    expect(full.message).toBe('All 1 left in stock are already in this sale');
    expect(swapVariant(both, 'p|M', variantItem(shirt, m)).lines).toBe(both);
  });
});

describe('discounts and totals', () => {
  it.each<[number, { mode: 'percent' | 'amount'; value: number } | null, number, string | null]>([
    [3333, { mode: 'percent', value: 10 }, 333, null],
    [3333, { mode: 'percent', value: 100 }, 0, 'A discount must be less than 100%.'],
    [3000, { mode: 'amount', value: 30 }, 0, 'A discount must be less than the whole sale.'],
    [3000, { mode: 'amount', value: 29.995 }, 0, 'A discount must be less than the whole sale.'],
    [3000, { mode: 'amount', value: 5.5 }, 550, null],
    [0, { mode: 'amount', value: 5 }, 0, null],
    [3000, { mode: 'percent', value: -1 }, 0, null],
    [3000, null, 0, null],
  ])('checkDiscount(%i, %o)', (sub, d, kobo, problem) => {
    expect(checkDiscount(sub, d)).toEqual({ kobo, problem });
  });

  it.each([
    [[1000, 1000, 1000], 100, [34, 33, 33]],
    [[100, 300], 3, [1, 2]],
    [[1, 1], 5, [1, 1]],
    [[0, 0], 5, [0, 0]],
    [[500, 250, 250], 0, [0, 0, 0]],
  ])('spreads over %j the discount %i', (a, d, want) => {
    expect(spreadDiscount(a, d)).toEqual(want);
  });

  it('labels discounts', () => {
    expect(discountLabel(null)).toBe('');
    expect(discountLabel({ mode: 'percent', value: 12.5 })).toBe('12.5% off');
    expect(discountLabel({ mode: 'amount', value: 200 })).toBe('₦200 off');
    expect(discountLabel({ mode: 'amount', value: 2.456 })).toBe('₦2.46 off');
  });

  const cfg = (include: boolean): TaxConfig => ({
    taxes: [{ id: 'vat', name: 'VAT', kind: 'percent', rate_bp: 750, position: 1 }],
    groups: [{ id: 'g', name: 'Std', treatment: 'taxable', tax_ids: ['vat'] }],
    default_group_id: 'g',
    prices_include_tax: include,
  });

  it('computes the amount to pay with tax on the discounted lines', () => {
    const lines = addToCart(addToCart([], product('a', 9, { price: 100 }), 2).lines, product('b', 9, { price: 50 })).lines;
    const off = saleTotals(cfg(false), lines, { mode: 'amount', value: 25 });
    expect(off).toMatchObject({ subtotalKobo: 25000, discountKobo: 2500, totalKobo: 22500, lineDiscountsKobo: [2000, 500] });
    // 7.5% of 18000 and of 4500
    expect(off.tax.lines.map((t) => t?.lines[0].amount_kobo)).toEqual([1350, 338]);
    expect(off.tax).toMatchObject({ totalKobo: 1688, inclusive: false, addedKobo: 1688 });
    expect(off.tax.summary).toEqual([{ tax_id: 'vat', name: 'VAT', kind: 'percent', rate_bp: 750, amount_kobo: 1688 }]);
    expect(off.payableKobo).toBe(24188);
    const inc = saleTotals(cfg(true), lines, null);
    expect(inc.tax).toMatchObject({ inclusive: true, addedKobo: 0 });
    expect(inc.payableKobo).toBe(25000);
    expect(cartTotals([], null).totalKobo).toBe(0);
  });

  it('gives tax hints', () => {
    const two: TaxConfig = {
      ...cfg(true),
      taxes: [...cfg(true).taxes, { id: 'nhil', name: 'NHIL', kind: 'percent', rate_bp: 250, position: 2 }],
      groups: [{ id: 'g', name: 'Std', treatment: 'taxable', tax_ids: ['vat', 'nhil'] }],
    };
    expect(taxHint(cfg(true), null, 10750)).toBe('Includes ₦7.50 VAT');
    expect(taxHint(two, null, 1000)).toBe('Includes ₦0.91 tax (VAT ₦0.68, NHIL ₦0.23)');
    expect(taxHint({ ...two, prices_include_tax: false }, null, 10000)).toBe('Customer pays ₦110 with VAT and NHIL');
    expect(taxHint(cfg(true), 'missing', 100)).toBeNull();
    expect(taxHint(null, null, 100)).toBeNull();
    expect(taxHint(cfg(true), null, 0)).toBeNull();
  });
});

describe('payment', () => {
  it.each<[string | null, object]>([
    [null, { tendered: 1500, change: 0, shortBy: 0, ok: true }],
    ['2000', { tendered: 2000, change: 500, shortBy: 0, ok: true }],
    ['1000', { tendered: 1000, change: 0, shortBy: 500, ok: false }],
    ['junk', { tendered: 0, change: 0, shortBy: 1500, ok: false }],
  ])('cash for ₦1,500 with %j typed', (typed, want) => {
    expect(cashTendered(1500, typed)).toEqual(want);
  });

  it('parses and offers amounts', () => {
    expect(parseAmount('₦1,250.5')).toBe(1250.5);
    expect(parseAmount('.')).toBeNull();
    expect(parseAmount('1.2.3')).toBeNull();
    expect(quickCash(1250)).toEqual([1500, 2000, 5000, 10000]);
    expect(quickCash(500)).toEqual([1000, 5000, 10000, 20000]);
    expect(cashTendered(0, null).ok).toBe(false);
  });
});

describe('reconciling a cart', () => {
  it('drops, lowers and reprices lines', () => {
    const lines = [
      ...addToCart([], product('gone', 9)).lines,
      ...addToCart([], product('low', 9), 5).lines,
      ...addToCart([], product('none', 9)).lines,
      ...addToCart([], product('dear', 9)).lines,
      ...addToCart([], product('unk', 9)).lines,
      ...addToCart([], product('free', 9)).lines,
    ];
    const now: Record<string, Record<string, unknown> | null> = {
      gone: null,
      low: product('low', 2),
      none: product('none', 0),
      dear: product('dear', 9, { price: 1500.5 }),
      free: product('free', 0, { is_service: true }),
    };
    const r = refreshCart(lines, (l) => currentOffer(l, l.item.id in now ? now[l.item.id] : undefined));
    expect(r.messages).toEqual([
      'GONE is no longer sold and was taken off the sale.',
      'Only 2 of LOW are left, so the amount was lowered to 2.',
      'NONE is out of stock now and was taken off the sale.',
      'The price of DEAR is now ₦1,500.50.',
    ]);
    expect(r.lines.map((l) => [l.item.id, l.quantity])).toEqual([
      ['low', 2],
      ['dear', 1],
      ['unk', 1],
      ['free', 1],
    ]);
    expect(r.lines[3].item.track_stock).toBe(false);
  });

  it('treats changed variants as gone', () => {
    const v = { id: 'p', name: 'P', price: 1, variant_combinations: [{ sku: 'A', active: false }] };
    const line = addToCart([], variantItem(v, { sku: 'A', quantity_in_stock: 4 })).lines[0];
    expect(currentOffer(line, v)).toBe('gone');
    const plain = addToCart([], product('p', 3)).lines[0];
    expect(currentOffer(plain, { ...v, variant_combinations: [{ sku: 'B' }] })).toBe('gone');
  });
});

describe('returns', () => {
  const line = (item_id: string, quantity: number, subtotalKobo: number, sku = ''): ReturnLine => ({
    item_id,
    name: item_id,
    sku,
    quantity,
    subtotalKobo,
  });

  it('refunds tax added on top part by part', () => {
    const taxed = {
      item_id: 'x',
      name: 'X',
      sku: '',
      quantity: 3,
      ...returnLineAmounts(3000, {
        group_id: 'g',
        treatment: 'taxable',
        prices_include_tax: false,
        lines: [{ tax_id: 'v', name: 'V', kind: 'percent', amount_kobo: 225, rate_bp: 750 }],
      }),
    };
    expect(taxed.subtotalKobo).toBe(3225);
    expect(returnShare(taxed, 1)).toBe(1075);
    expect(returnShare(taxed, 0)).toBe(0);
    expect(returnShare(line('a', 3, 1000), 9)).toBe(1000);
  });

  it.each<[string, object, string, number[]]>([
    ['not refunded', { status: 'completed', returned_items: [{ item_id: 'a', quantity: 1 }] }, 'none', [0, 0]],
    ['one line fully back', { status: 'refunded', returned_items: [{ item_id: 'a', sku: '', quantity: 2 }] }, 'partial', [2, 0]],
    ['no detail', { status: 'refunded' }, 'full', [2, 1]],
    ['every line back', { status: 'refunded', returned_items: [{ item_id: 'a', quantity: 5 }, { item_id: 'b', quantity: 1 }] }, 'full', [2, 1]],
    ['bad quantities', { status: 'refunded', returned_items: [{ item_id: 'a', quantity: -4 }, { item_id: 'b', quantity: 'x' }] }, 'partial', [0, 0]],
  ])('return state: %s', (_n, sale, state, returned) => {
    const s = returnState({ totalKobo: 3000, items: [line('a', 2, 2000), line('b', 1, 1000)], ...sale });
    expect(s.state).toBe(state);
    expect(s.lines.map((l) => l.returned)).toEqual(returned);
    const want = state === 'full' ? 3000 : returned[0] * 1000 + returned[1] * 1000;
    expect(s.returnedKobo).toBe(want);
    expect(s.netKobo).toBe(3000 - want);
  });

  // Rice sold under its code in one line and in two sizes of a Cap; what came back, as the desktop
  // and the cloud each write it.
  it.each<[string, unknown[] | undefined, unknown, string, number[]]>([
    ['a plain line written back without its code', [{ item_id: 'rice', sku: '', quantity: 1 }], undefined, 'partial', [1, 0, 0]],
    ['the same, twice', [{ item_id: 'rice', quantity: 1 }, { item_id: 'rice', sku: '', quantity: 2 }], undefined, 'partial', [3, 0, 0]],
    ['a code no line has goes on the item in order', [{ item_id: 'cap', sku: 'GONE', quantity: 3 }], undefined, 'partial', [0, 2, 1]],
    ['a size by its own code first', [{ item_id: 'cap', quantity: 2 }, { item_id: 'cap', sku: 'CAP-S', quantity: 2 }], undefined, 'partial', [0, 2, 1]],
    ['only items the sale never had', [{ item_id: 'tea', sku: '', quantity: 1 }], undefined, 'partial', [0, 0, 0]],
    ['no returned items but returns that name items', undefined, [{ total: 0, items: [{ item_id: 'tea', quantity: 1 }] }], 'partial', [0, 0, 0]],
    ['no item detail anywhere', undefined, [{ total: 500 }], 'full', [3, 2, 1]],
  ])('return state booked by item: %s', (_n, returned_items, returns, state, returned) => {
    const s = returnState({
      status: 'refunded',
      totalKobo: 6000,
      returned_items,
      returns,
      items: [line('rice', 3, 3000, 'RICE-1'), line('cap', 2, 2000, 'CAP-S'), line('cap', 1, 1000, 'CAP-M')],
    });
    expect([s.state, s.lines.map((l) => l.returned)]).toEqual([state, returned]);
  });

  it('selects a return', () => {
    const lines = [line('a', 2, 2000), line('b', 3, 999, 'B1')];
    expect(wantedFromItems(lines, [{ item_id: 'b', sku: 'B1', quantity: 1 }, { item_id: 'a', quantity: 1 }])).toEqual({ wanted: [1, 1], problem: null });
    expect(wantedFromItems(lines, [{ item_id: 'c', quantity: 1 }]).problem).toBe('That item is not on this sale.');
    expect(selectReturn(lines, [1, 1])).toEqual({
      items: [
        { item_id: 'a', sku: '', quantity: 1 },
        { item_id: 'b', sku: 'B1', quantity: 1 },
      ],
      refundKobo: 1333,
      problem: null,
    });
    expect(selectReturn(lines, [1.5, 0]).problem).toBe('Enter whole numbers only.');
    expect(selectReturn(lines, [3, 0]).problem).toBe('Only 2 of a were sold.');
    expect(selectReturn(lines, [0, 0]).problem).toBe('Choose at least one item to take back.');
  });
});
