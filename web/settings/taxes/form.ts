// The taxes page edits text, not numbers: a rate stays as the person typed it until the save turns
// the whole form back into a configuration, so a half-typed "7." never jumps about under the cursor.
import { readKobo } from '../../data/lib';
import { money, toKobo } from '../../data/money';
import { lineTax, taxLinesSum, type Tax, type TaxConfig, type TaxGroup, type TaxKind, type TaxTreatment } from '../../data/tax';

export interface TaxForm {
  taxes: { id: string; name: string; kind: TaxKind; compound: boolean; active: boolean; value: string }[];
  groups: { id: string; name: string; treatment: TaxTreatment; tax_ids: string[] }[];
  default_group_id: string;
  prices_include_tax: boolean;
}

export const KIND_LABELS: Record<TaxKind, string> = { percent: 'Percentage', flat: 'Fixed amount' };
export const TREATMENT_LABELS: Record<TaxTreatment, string> = {
  taxable: 'Taxable',
  zero_rated: 'Zero-rated (0% tax, still reported)',
  exempt: 'Exempt (no tax at all)',
};

function percentText(bp: number): string {
  return (bp / 100).toFixed(2).replace(/\.?0+$/, '');
}

function nairaText(kobo: number): string {
  return (kobo / 100).toFixed(2).replace(/\.00$/, '');
}

export function formFromConfig(cfg: TaxConfig | null): TaxForm {
  if (!cfg) return { taxes: [], groups: [], default_group_id: '', prices_include_tax: true };
  const taxes = [...cfg.taxes].sort((a, b) => (a.position ?? 0) - (b.position ?? 0));
  return {
    taxes: taxes.map((t) => ({
      id: t.id,
      name: t.name ?? '',
      kind: t.kind === 'flat' ? 'flat' : 'percent',
      compound: t.compound === true,
      active: t.active !== false,
      value: t.kind === 'flat' ? nairaText(t.amount_kobo ?? 0) : percentText(t.rate_bp ?? 0),
    })),
    groups: cfg.groups.map((g) => ({ id: g.id, name: g.name ?? '', treatment: g.treatment, tax_ids: [...(g.tax_ids ?? [])] })),
    default_group_id: cfg.default_group_id ?? '',
    prices_include_tax: cfg.prices_include_tax !== false,
  };
}

// "7.5", " 7.50 % " → 750. Null for anything else, and for more than 100 per cent.
export function parseRate(text: string): number | null {
  let s = text.trim();
  if (s.endsWith('%')) s = s.slice(0, -1).trim();
  const m = /^(\d+)(?:\.(\d{1,2}))?$/.exec(s);
  if (!m) return null;
  const bp = Number(m[1]) * 100 + Number((m[2] ?? '').padEnd(2, '0'));
  return Number.isSafeInteger(bp) && bp <= 10000 ? bp : null;
}

// "₦1,250.5" → 125050; empty is 0.
export function parseAmount(text: string): number | null {
  if (text.trim() === '') return 0;
  const r = readKobo(text);
  return r.ok ? r.value : null;
}

export type BuildResult = { ok: true; config: TaxConfig } | { ok: false, message: string };

export function configFromForm(form: TaxForm): BuildResult {
  const taxes: Tax[] = [];
  for (const [i, t] of form.taxes.entries()) {
    const name = t.name.trim();
    if (!name) return { ok: false, message: 'Give every tax a name.' };
    if (t.kind === 'percent') {
      const bp = parseRate(t.value);
      if (bp === null) return { ok: false, message: `"${name}": type a rate between 0 and 100, like 7.5.` };
      taxes.push({ id: t.id, name, kind: 'percent', rate_bp: bp, compound: t.compound, position: i + 1, active: t.active });
    } else {
      const kobo = t.value.trim() === '' ? null : parseAmount(t.value);
      if (kobo === null) return { ok: false, message: `"${name}": type the amount in naira, like 50.` };
      taxes.push({ id: t.id, name, kind: 'flat', amount_kobo: kobo, compound: false, position: i + 1, active: t.active });
    }
  }
  const ids = new Set(taxes.map((t) => t.id));
  const groups: TaxGroup[] = [];
  for (const g of form.groups) {
    const name = g.name.trim();
    if (!name) return { ok: false, message: 'Give every tax group a name.' };
    groups.push({ id: g.id, name, treatment: g.treatment, tax_ids: g.treatment === 'taxable' ? g.tax_ids.filter((id) => ids.has(id)) : [] });
  }
  const chosen = groups.find((g) => g.id === form.default_group_id);
  return {
    ok: true,
    config: {
      taxes,
      groups,
      default_group_id: chosen ? chosen.id : (groups[0]?.id ?? null),
      prices_include_tax: form.prices_include_tax,
    },
  };
}

export function vatPreset(newId: () => string, pricesIncludeTax: boolean): TaxForm {
  const vat = newId();
  const standard = newId();
  return {
    taxes: [{ id: vat, name: 'VAT', kind: 'percent', compound: false, active: true, value: '7.5' }],
    groups: [
      { id: standard, name: 'Standard', treatment: 'taxable', tax_ids: [vat] },
      { id: newId(), name: 'Zero-rated', treatment: 'zero_rated', tax_ids: [] },
      { id: newId(), name: 'Exempt', treatment: 'exempt', tax_ids: [] },
    ],
    default_group_id: standard,
    prices_include_tax: pricesIncludeTax,
  };
}

// Whether any product would carry a tax under this configuration.
export function chargesTax(cfg: TaxConfig | null): boolean {
  return !!cfg && cfg.groups.some((g) => g.treatment === 'taxable' && (g.tax_ids ?? []).some((id) => cfg.taxes.some((t) => t.id === id)));
}

export function defaultChargesTax(cfg: TaxConfig): boolean {
  const g = cfg.groups.find((x) => x.id === cfg.default_group_id);
  return !!g && g.treatment === 'taxable' && g.tax_ids.some((id) => cfg.taxes.some((t) => t.id === id && t.active !== false));
}

// What a ₦1,000 product in the default group comes to, in words; null when it carries no tax.
export function thousandExample(cfg: TaxConfig): string | null {
  const tax = lineTax(cfg, null, toKobo(1000), 1);
  const kobo = taxLinesSum(tax);
  if (!tax || kobo <= 0) return null;
  return cfg.prices_include_tax
    ? `The customer pays ${money(100000)}, of which ${money(kobo)} is tax`
    : `The customer pays ${money(100000 + kobo)}: ${money(100000)} and ${money(kobo)} tax`;
}

function lowerFirst(s: string): string {
  return s.charAt(0).toLowerCase() + s.slice(1);
}

export function exampleSentence(cfg: TaxConfig): string {
  const ex = thousandExample(cfg);
  return ex ? ` For a ₦1,000 product: ${lowerFirst(ex)}.` : '';
}

export function priceModeWarning(saved: TaxConfig | null, draft: TaxForm): string | null {
  if (!saved || !chargesTax(saved)) return null;
  if (saved.prices_include_tax === draft.prices_include_tax) return null;
  const built = configFromForm(draft);
  const example = built.ok ? exampleSentence(built.config) : '';
  const meaning = draft.prices_include_tax
    ? 'They will now mean the price with tax already inside it, so the customer pays exactly that price.'
    : 'They will now mean the price before tax, and tax will be added on top at the till.';
  return `Your saved prices keep their numbers. ${meaning}${example} Check your prices before you sell.`;
}

export function startsCharging(saved: TaxConfig | null, next: TaxConfig): boolean {
  if (chargesTax(saved)) return false;
  const g = next.groups.find((x) => x.id === next.default_group_id);
  return !!g && g.treatment === 'taxable' && g.tax_ids.length > 0;
}
