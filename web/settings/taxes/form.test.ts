import { describe, expect, it } from 'vitest';
import type { TaxConfig } from '../../data/tax';
import { configFromForm, formFromConfig, parseAmount, parseRate, priceModeWarning, startsCharging, vatPreset, type TaxForm } from './form';

const ids = () => {
  let n = 0;
  return () => `id${++n}`;
};

describe('typed rates and amounts', () => {
  it.each([
    ['7.5', 750],
    ['7.50', 750],
    [' 7.5 % ', 750],
    ['7.5%', 750],
    ['0', 0],
    ['100', 10000],
    ['7.555', null],
    ['-7.5', null],
    ['100.01', null],
    ['7.5%%', null],
    ['', null],
  ])('rate %j is %j basis points', (text, bp) => expect(parseRate(text)).toBe(bp));

  it.each([
    ['₦1,250.5', 125050],
    [' 50 ', 5000],
    ['', 0],
    ['12.345', null],
    ['1.2.3', null],
    ['abc', null],
  ])('amount %j is %j kobo', (text, kobo) => expect(parseAmount(text)).toBe(kobo));
});

describe('building the configuration', () => {
  const base = (): TaxForm => vatPreset(ids(), true);

  it('turns the VAT preset into a configuration with positions and a default group', () => {
    const r = configFromForm(base());
    expect(r).toEqual({
      ok: true,
      config: expect.objectContaining({
        taxes: [{ id: 'id1', name: 'VAT', kind: 'percent', rate_bp: 750, compound: false, position: 1, active: true }],
        default_group_id: 'id2',
        prices_include_tax: true,
      }),
    });
  });

  it.each<[string, (f: TaxForm) => void, string]>([
    ['an unnamed tax', (f) => (f.taxes[0].name = '  '), 'Give every tax a name.'],
    ['a rate over 100', (f) => (f.taxes[0].value = '120'), '"VAT": type a rate between 0 and 100, like 7.5.'],
    ['an empty flat amount', (f) => Object.assign(f.taxes[0], { kind: 'flat', value: ' ' }), '"VAT": type the amount in naira, like 50.'],
    ['an unnamed group', (f) => (f.groups[1].name = ''), 'Give every tax group a name.'],
  ])('refuses %s', (_, spoil, message) => {
    const f = base();
    spoil(f);
    expect(configFromForm(f)).toEqual({ ok: false, message });
  });

  it('drops a removed tax from its groups, keeps the group taxable, and falls back to the first group', () => {
    const f = base();
    f.taxes = [];
    f.default_group_id = 'gone';
    const r = configFromForm(f);
    if (!r.ok) throw new Error(r.message);
    expect(r.config.groups[0]).toMatchObject({ treatment: 'taxable', tax_ids: [] });
    expect(r.config.default_group_id).toBe('id2');
  });

  it('reads a stored configuration back into the same form', () => {
    const r = configFromForm(base());
    if (!r.ok) throw new Error(r.message);
    expect(formFromConfig(r.config)).toEqual(base());
    expect(formFromConfig(null)).toEqual({ taxes: [], groups: [], default_group_id: '', prices_include_tax: true });
  });
});

describe('warnings', () => {
  const saved = (): TaxConfig => {
    const r = configFromForm(vatPreset(ids(), true));
    if (!r.ok) throw new Error(r.message);
    return r.config;
  };

  it('warns of a price-mode change only when some tax was charged', () => {
    const draft = { ...formFromConfig(saved()), prices_include_tax: false };
    expect(priceModeWarning(saved(), draft)).toBe(
      'Your saved prices keep their numbers. They will now mean the price before tax, and tax will be added on top at the till. ' +
        'For a ₦1,000 product: the customer pays ₦1,075: ₦1,000 and ₦75 tax. Check your prices before you sell.',
    );
    const untaxed = { ...saved(), groups: saved().groups.map((g) => ({ ...g, tax_ids: [] })) };
    expect(priceModeWarning(untaxed, draft)).toBeNull();
  });

  it('asks before the first tax is charged, not after', () => {
    expect(startsCharging(null, saved())).toBe(true);
    expect(startsCharging(saved(), saved())).toBe(false);
  });
});
