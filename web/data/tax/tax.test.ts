import { describe, expect, it } from 'vitest';
import { PlanError } from '../engine/errors';
import { Fraction } from './fraction';
import {
  lineTax,
  lineTotalWithTax,
  pickTaxConfig,
  returnLineRefund,
  returnTaxShare,
  taxLineLabel,
  validateTaxConfig,
  type Tax,
  type TaxConfig,
} from './tax';

const pct = (id: string, rate_bp: number, compound = false, position = 1): Tax => ({
  id,
  name: id.toUpperCase(),
  kind: 'percent',
  rate_bp,
  compound,
  position,
});
const flat = (id: string, amount_kobo: number, position = 1): Tax => ({
  id,
  name: id.toUpperCase(),
  kind: 'flat',
  amount_kobo,
  position,
});

function config(taxes: Tax[], include: boolean, extraGroups: TaxConfig['groups'] = []): TaxConfig {
  return {
    taxes,
    groups: [{ id: 'g', name: 'Standard', treatment: 'taxable', tax_ids: taxes.map((t) => t.id) }, ...extraGroups],
    default_group_id: 'g',
    prices_include_tax: include,
  };
}

describe('fractions', () => {
  it.each([
    [1, 2, 1n],
    [-1, 2, 0n],
    [3, 2, 2n],
    [-3, 2, -1n],
    [5, 3, 2n],
    [-5, 3, -2n],
  ])('round(%i/%i) half up is %s', (n, d, want) => {
    expect(Fraction.of(n, d).round()).toBe(want);
  });

  it('reads doubles exactly', () => {
    expect(Fraction.fromNumber(0.5).cmp(Fraction.of(1, 2))).toBe(0);
    expect(Fraction.fromNumber(-2.25).cmp(Fraction.of(-9, 4))).toBe(0);
  });
});

describe('lineTax', () => {
  it.each<[string, Tax[], boolean, number, number, number[]]>([
    ['inclusive 7.5% on 10750', [pct('vat', 750)], true, 10750, 1, [750]],
    ['inclusive 5% + 2.5% on 1000', [pct('a', 500, false, 1), pct('b', 250, false, 2)], true, 1000, 1, [47, 23]],
    [
      'inclusive three 5% on 10 kobo: largest remainder gives the first one the kobo',
      [pct('a', 500, false, 1), pct('b', 500, false, 2), pct('c', 500, false, 3)],
      true,
      10,
      1,
      [1, 0, 0],
    ],
    ['exclusive 5% then compounding 10% on 1000', [pct('a', 500, false, 1), pct('b', 1000, true, 2)], false, 1000, 1, [50, 105]],
    ['exclusive flat 50/unit on 3 units', [flat('levy', 50)], false, 7, 3, [150]],
    ['inclusive flat cut to the line, percent gets 0', [flat('levy', 50, 1), pct('vat', 750, false, 2)], true, 100, 3, [100, 0]],
    ['inclusive flat in full, percent on the rest', [flat('levy', 50, 1), pct('vat', 1000, false, 2)], true, 1150, 1, [50, 100]],
    ['fractional amount is rounded first', [pct('vat', 1000)], false, 99.5, 1, [10]],
    ['negative amount floors at 0', [pct('vat', 1000)], false, -500, 1, [0]],
  ])('%s', (_name, taxes, include, amount, qty, want) => {
    const t = lineTax(config(taxes, include), null, amount, qty);
    expect(t?.lines.map((l) => l.amount_kobo)).toEqual(want);
    expect(t?.prices_include_tax).toBe(include);
  });

  it('inclusive lines always add up to the rounded exact total', () => {
    const taxes = [pct('a', 333, false, 1), pct('b', 777, true, 2), pct('c', 125, false, 3), flat('f', 7, 4)];
    const cfg = config(taxes, true);
    for (let g = 0; g < 3000; g += 37) {
      const t = lineTax(cfg, 'g', g, 2)!;
      const sum = t.lines.reduce((s, l) => s + l.amount_kobo, 0);
      // exact total: flat part plus L × (U − 1) / U
      const F = Math.min(g, 14);
      const U = 1 + 0.0333 + 0.0777 * 1.0333 + 0.0125;
      const exact = F + ((g - F) * (U - 1)) / U;
      expect(Math.abs(sum - exact)).toBeLessThanOrEqual(0.5 + 1e-9);
    }
  });

  it('orders taxes by position, ties by the group order, and skips inactive and missing ones', () => {
    const cfg: TaxConfig = {
      taxes: [
        { ...pct('late', 1000, true), position: 2 },
        { ...pct('early', 500), position: 1 },
        { ...pct('off', 500), position: 1, active: false },
      ],
      groups: [{ id: 'g', name: 'G', treatment: 'taxable', tax_ids: ['late', 'gone', 'off', 'early'] }],
      default_group_id: null,
      prices_include_tax: false,
    };
    const t = lineTax(cfg, 'g', 1000, 1)!;
    expect(t.lines.map((l) => [l.tax_id, l.amount_kobo])).toEqual([
      ['early', 50],
      ['late', 105],
    ]);
    expect(t.lines[0]).toEqual({ tax_id: 'early', name: 'EARLY', kind: 'percent', amount_kobo: 50, rate_bp: 500 });
  });

  it('gives no lines for exempt and zero-rated groups, and null for unknown groups or no config', () => {
    const cfg = config([pct('vat', 750)], true, [
      { id: 'ex', name: 'Exempt', treatment: 'exempt', tax_ids: [] },
      { id: 'zr', name: 'Zero', treatment: 'zero_rated', tax_ids: [] },
    ]);
    expect(lineTax(cfg, 'ex', 1000, 1)).toEqual({ group_id: 'ex', treatment: 'exempt', prices_include_tax: true, lines: [] });
    expect(lineTax(cfg, 'zr', 1000, 1)?.lines).toEqual([]);
    expect(lineTax(cfg, 'nope', 1000, 1)).toBeNull();
    expect(lineTax(cfg, null, 10750, 1)?.group_id).toBe('g');
    expect(lineTax({ ...cfg, default_group_id: null }, null, 1000, 1)).toBeNull();
    expect(lineTax(null, 'g', 1000, 1)).toBeNull();
  });
});

describe('returns of taxed lines', () => {
  it('three returns of 1 of 3 units refund exactly the sold tax', () => {
    const sold = [
      { tax_id: 'vat', name: 'VAT', kind: 'percent' as const, amount_kobo: 100, rate_bp: 750 },
      { tax_id: 'lv', name: 'LV', kind: 'flat' as const, amount_kobo: 7, amount_per_unit_kobo: 7 },
    ];
    const parts = [0, 1, 2].map((before) => returnTaxShare(sold, before, 1, 3));
    expect(parts.map((p) => p.map((l) => l.amount_kobo))).toEqual([
      [33, 2],
      [34, 3],
      [33, 2],
    ]);
    expect(parts.flat().reduce((s, l) => s + l.amount_kobo, 0)).toBe(107);
    expect(returnTaxShare(sold, 0, 1, 0)).toEqual([]);
  });

  it('refunds a line with tax on top, clamping the quantity', () => {
    const line = {
      subtotal: 3000,
      quantity: 3,
      tax: { group_id: 'g', treatment: 'taxable', prices_include_tax: false, lines: [{ tax_id: 'v', name: 'V', kind: 'percent', amount_kobo: 225, rate_bp: 750 }] },
    };
    expect(returnLineRefund(line, 1)).toBe(1075);
    expect(returnLineRefund(line, 5)).toBe(3225);
    expect(returnLineRefund(line, -1)).toBe(0);
    expect(returnLineRefund({ ...line, quantity: 0 }, 1)).toBe(0);
    expect(lineTotalWithTax(line)).toBe(3225);
    const inclusive = { ...line, tax: { ...line.tax, prices_include_tax: true } };
    expect(returnLineRefund(inclusive, 1)).toBe(1000);
    expect(lineTotalWithTax(inclusive)).toBe(3000);
  });
});

describe('validateTaxConfig', () => {
  const good = {
    taxes: [
      { id: 'vat', name: '  VAT ', kind: 'percent', rate_bp: 10000, compound: true, extra: 'kept' },
      { id: 'lv', name: 'Levy', kind: 'flat', amount_kobo: 0, compound: true, active: false },
    ],
    groups: [
      { id: 'g', name: ' Std ', treatment: 'taxable', tax_ids: ['vat', 'lv', 'vat'] },
      { id: 'e', name: 'Ex', treatment: 'exempt', tax_ids: ['vat'] },
    ],
    default_group_id: 'g',
  };

  it('normalises a good configuration', () => {
    const cfg = validateTaxConfig(good);
    expect(cfg.taxes[0]).toEqual({ id: 'vat', name: 'VAT', kind: 'percent', rate_bp: 10000, compound: true, extra: 'kept', position: 1, active: true });
    expect(cfg.taxes[1]).toMatchObject({ compound: false, position: 2, active: false });
    expect(cfg.groups.map((g) => [g.name, g.tax_ids])).toEqual([
      ['Std', ['vat', 'lv']],
      ['Ex', []],
    ]);
    expect(cfg.prices_include_tax).toBe(true);
    expect(validateTaxConfig({ ...good, prices_include_tax: false }).prices_include_tax).toBe(false);
    expect(validateTaxConfig({ ...good, prices_include_tax: 0 }).prices_include_tax).toBe(true);
  });

  const t = good.taxes;
  const g = good.groups;
  it.each<[string, object, string, string]>([
    ['unnamed tax', { taxes: [{ ...t[0], name: ' ' }] }, 'bad_tax', 'Every tax needs a name.'],
    ['repeated tax id names the second', { taxes: [t[0], { ...t[0], name: 'VAT again' }] }, 'bad_tax', '"VAT again" needs its own id.'],
    ['missing tax id', { taxes: [{ ...t[0], id: undefined }] }, 'bad_tax', '"VAT" needs its own id.'],
    ['rate 10001', { taxes: [{ ...t[0], rate_bp: 10001 }] }, 'bad_tax', '"VAT": the rate must be between 0% and 100%.'],
    ['fractional rate', { taxes: [{ ...t[0], rate_bp: 7.5 }] }, 'bad_tax', '"VAT": the rate must be between 0% and 100%.'],
    ['negative flat', { taxes: [{ ...t[1], amount_kobo: -1 }] }, 'bad_tax', '"Levy": the amount must be zero or more.'],
    ['odd kind', { taxes: [{ ...t[1], kind: 'other' }] }, 'bad_tax', '"Levy": choose a percentage or a fixed amount.'],
    ['unnamed group', { groups: [{ ...g[0], name: '' }] }, 'bad_group', 'Every tax group needs a name.'],
    ['repeated group id', { groups: [g[0], { ...g[0], name: 'Two' }] }, 'bad_group', '"Two" needs its own id.'],
    ['odd treatment', { groups: [{ ...g[0], treatment: 'free' }] }, 'bad_group', '"Std": choose taxable, zero-rated or exempt.'],
    ['missing tax in group', { groups: [{ ...g[0], tax_ids: ['gone'] }] }, 'bad_group', '"Std" uses a tax that no longer exists.'],
    ['unknown default', { default_group_id: 'x' }, 'bad_group', 'The default tax group does not exist.'],
  ])('refuses %s', (_n, change, code, message) => {
    let err: unknown;
    try {
      validateTaxConfig({ ...good, ...change });
    } catch (e) {
      err = e;
    }
    expect(err).toBeInstanceOf(PlanError);
    expect(err).toMatchObject({ code, message, name: 'PlanError' });
  });
});

describe('reading and labels', () => {
  it('prefers the server configuration to the local one', () => {
    expect(pickTaxConfig([])).toBeNull();
    const cfg = pickTaxConfig([
      { id: 'local', data: { taxes: [], groups: [], default_group_id: 3 } },
      { id: 'srv', data: { prices_include_tax: false } },
    ]);
    expect(cfg).toEqual({ taxes: [], groups: [], default_group_id: null, prices_include_tax: false });
    expect(pickTaxConfig([{ id: 'local', data: { default_group_id: 'g' } }])?.default_group_id).toBe('g');
  });

  it.each([
    [{ name: 'VAT', kind: 'percent' as const, rate_bp: 750 }, 'VAT (7.5%)'],
    [{ name: 'VAT', kind: 'percent' as const, rate_bp: 1000 }, 'VAT (10%)'],
    [{ name: 'Tiny', kind: 'percent' as const, rate_bp: 1 }, 'Tiny (0.01%)'],
    [{ name: 'Levy', kind: 'flat' as const, amount_per_unit_kobo: 50 }, 'Levy (₦0.5 each)'],
    [{ name: 'Levy', kind: 'flat' as const, amount_per_unit_kobo: 12345 }, 'Levy (₦123.45 each)'],
  ])('labels %o as %s', (line, want) => {
    expect(taxLineLabel(line)).toBe(want);
  });
});
