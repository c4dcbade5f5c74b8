// Tax configuration, validation and the integer arithmetic that splits a line into tax lines.
import { PlanError } from '../engine/errors';
import { Fraction, truncInt } from './fraction';
import { isObj, num } from '../lib/values';

export type TaxKind = 'percent' | 'flat';
export type TaxTreatment = 'taxable' | 'zero_rated' | 'exempt';

export interface Tax {
  id: string;
  name: string;
  kind: TaxKind;
  rate_bp?: number;
  amount_kobo?: number;
  compound?: boolean;
  position?: number;
  active?: boolean;
  [extra: string]: unknown;
}

export interface TaxGroup {
  id: string;
  name: string;
  treatment: TaxTreatment;
  tax_ids: string[];
  [extra: string]: unknown;
}

export interface TaxConfig {
  taxes: Tax[];
  groups: TaxGroup[];
  default_group_id: string | null;
  prices_include_tax: boolean;
}

export interface TaxLine {
  tax_id: string;
  name: string;
  kind: TaxKind;
  amount_kobo: number;
  rate_bp?: number;
  amount_per_unit_kobo?: number;
}

export interface LineTax {
  group_id: string;
  treatment: string;
  prices_include_tax: boolean;
  lines: TaxLine[];
}

type Obj = Record<string, unknown>;

// Reads a stored configuration document into its normal form (the read side is lenient; only
// setLocalTaxConfig validates).
export function normalizeTaxConfig(data: unknown): TaxConfig {
  const d = isObj(data) ? data : {};
  return {
    taxes: Array.isArray(d.taxes) ? (d.taxes.filter(isObj) as unknown as Tax[]) : [],
    groups: Array.isArray(d.groups) ? (d.groups.filter(isObj) as unknown as TaxGroup[]) : [],
    default_group_id: typeof d.default_group_id === 'string' ? d.default_group_id : null,
    prices_include_tax: d.prices_include_tax !== false,
  };
}

// Picks the configuration among the "tax_config" documents: the server's is preferred to the device's own.
export function pickTaxConfig(docs: { id: string; data: unknown }[]): TaxConfig | null {
  if (docs.length === 0) return null;
  const chosen = docs.find((d) => d.id !== 'local') ?? docs[0];
  return normalizeTaxConfig(chosen.data);
}

function nameOf(x: Obj): string {
  return typeof x.name === 'string' ? x.name.trim() : '';
}

function hasId(x: Obj): x is Obj & { id: string } {
  return typeof x.id === 'string' && x.id !== '';
}

// Validates a configuration for storage; the first problem stops it.
export function validateTaxConfig(input: unknown): TaxConfig {
  const cfg = isObj(input) ? input : {};
  const rawTaxes = Array.isArray(cfg.taxes) ? cfg.taxes : [];
  const rawGroups = Array.isArray(cfg.groups) ? cfg.groups : [];

  const taxes: Tax[] = [];
  const taxIds = new Set<string>();
  rawTaxes.forEach((raw, index) => {
    const t = isObj(raw) ? raw : {};
    const name = nameOf(t);
    if (name === '') throw new PlanError('bad_tax', 'Every tax needs a name.');
    if (!hasId(t) || taxIds.has(t.id)) throw new PlanError('bad_tax', `"${name}" needs its own id.`);
    if (t.kind === 'percent') {
      const r = t.rate_bp;
      if (typeof r !== 'number' || !Number.isInteger(r) || r < 0 || r > 10000) {
        throw new PlanError('bad_tax', `"${name}": the rate must be between 0% and 100%.`);
      }
    } else if (t.kind === 'flat') {
      const a = t.amount_kobo;
      if (typeof a !== 'number' || !Number.isInteger(a) || a < 0) {
        throw new PlanError('bad_tax', `"${name}": the amount must be zero or more.`);
      }
    } else {
      throw new PlanError('bad_tax', `"${name}": choose a percentage or a fixed amount.`);
    }
    taxIds.add(t.id);
    taxes.push({
      ...t,
      id: t.id,
      name,
      kind: t.kind,
      compound: t.kind === 'percent' && t.compound === true,
      position: index + 1,
      active: t.active !== false,
    });
  });

  const groups: TaxGroup[] = [];
  const groupIds = new Set<string>();
  for (const raw of rawGroups) {
    const g = isObj(raw) ? raw : {};
    const name = nameOf(g);
    if (name === '') throw new PlanError('bad_group', 'Every tax group needs a name.');
    if (!hasId(g) || groupIds.has(g.id)) throw new PlanError('bad_group', `"${name}" needs its own id.`);
    if (g.treatment !== 'taxable' && g.treatment !== 'zero_rated' && g.treatment !== 'exempt') {
      throw new PlanError('bad_group', `"${name}": choose taxable, zero-rated or exempt.`);
    }
    let ids: string[] = [];
    if (g.treatment === 'taxable') {
      const listed = Array.isArray(g.tax_ids) ? g.tax_ids : [];
      for (const id of listed) {
        if (typeof id !== 'string' || !taxIds.has(id)) {
          throw new PlanError('bad_group', `"${name}" uses a tax that no longer exists.`);
        }
      }
      ids = [...new Set(listed as string[])];
    }
    groupIds.add(g.id);
    groups.push({ ...g, id: g.id, name, treatment: g.treatment, tax_ids: ids });
  }

  const def = cfg.default_group_id ?? null;
  if (def !== null && (typeof def !== 'string' || !groupIds.has(def))) {
    throw new PlanError('bad_group', 'The default tax group does not exist.');
  }
  return { taxes, groups, default_group_id: def, prices_include_tax: cfg.prices_include_tax !== false };
}

// The taxes of a taxable group in calculation order: by position, ties by their order in the group.
function groupTaxes(cfg: TaxConfig, group: TaxGroup): Tax[] {
  const ids = Array.isArray(group.tax_ids) ? group.tax_ids : [];
  const found: { tax: Tax; order: number }[] = [];
  ids.forEach((id, order) => {
    const tax = cfg.taxes.find((t) => t.id === id);
    if (tax && tax.active !== false) found.push({ tax, order });
  });
  const pos = (t: Tax) => (typeof t.position === 'number' ? t.position : Number.MAX_SAFE_INTEGER);
  found.sort((a, b) => pos(a.tax) - pos(b.tax) || a.order - b.order);
  return found.map((f) => f.tax);
}

function makeLine(tax: Tax, amount: bigint): TaxLine {
  const line: TaxLine = {
    tax_id: tax.id,
    name: tax.name,
    kind: tax.kind,
    amount_kobo: Number(amount < 0n ? 0n : amount),
  };
  if (tax.kind === 'percent') line.rate_bp = Number(truncInt(tax.rate_bp));
  else line.amount_per_unit_kobo = Number(truncInt(tax.amount_kobo));
  return line;
}

function exclusiveLines(taxes: Tax[], amount: bigint, qty: bigint): TaxLine[] {
  let percentSoFar = Fraction.ZERO;
  const base = Fraction.of(amount);
  return taxes.map((tax) => {
    if (tax.kind === 'flat') return makeLine(tax, truncInt(tax.amount_kobo) * qty);
    const on = tax.compound ? base.add(percentSoFar) : base;
    const v = on.mul(Fraction.of(truncInt(tax.rate_bp), 10000n));
    percentSoFar = percentSoFar.add(v);
    return makeLine(tax, v.round());
  });
}

function inclusiveLines(taxes: Tax[], gross: bigint, qty: bigint): TaxLine[] {
  const G = Fraction.of(gross);
  let F = Fraction.ZERO;
  for (const t of taxes) if (t.kind === 'flat') F = F.add(Fraction.of(truncInt(t.amount_kobo) * qty));
  let scale = Fraction.ONE;
  let L = G.sub(F);
  if (F.cmp(G) > 0) {
    scale = G.div(F);
    L = Fraction.ZERO;
  }
  let U = Fraction.ONE;
  const effective = new Map<Tax, Fraction>();
  for (const t of taxes) {
    if (t.kind === 'flat') continue;
    let e = Fraction.of(truncInt(t.rate_bp), 10000n);
    if (t.compound) e = e.mul(U);
    effective.set(t, e);
    U = U.add(e);
  }
  const exact = taxes.map((t) =>
    t.kind === 'flat'
      ? Fraction.of(truncInt(t.amount_kobo) * qty).mul(scale)
      : L.mul(effective.get(t) ?? Fraction.ZERO).div(U),
  );
  const rounded = exact.map((x) => x.round());
  const total = exact.reduce((s, x) => s.add(x), Fraction.ZERO).round();
  let diff = total - rounded.reduce((s, x) => s + x, 0n);

  // Largest remainder: the lines that lost the most to rounding get the missing kobo (or give the
  // surplus back), ties to the earlier line, so the lines add up to the rounded exact total.
  if (diff !== 0n) {
    const sign = diff > 0n ? 1n : -1n;
    const order = exact
      .map((x, i) => ({ i, gap: sign > 0n ? x.sub(Fraction.of(rounded[i])) : Fraction.of(rounded[i]).sub(x) }))
      .sort((a, b) => b.gap.cmp(a.gap) || a.i - b.i);
    for (const { i } of order) {
      if (diff === 0n) break;
      rounded[i] += sign;
      diff -= sign;
    }
  }
  return taxes.map((t, i) => makeLine(t, rounded[i]));
}

// The tax of one sale line: `amount` is the line's amount after discount (net when tax is added on
// top, gross when prices include it).
export function lineTax(
  cfg: TaxConfig | null,
  groupId: string | null | undefined,
  amount: number,
  quantity: number,
): LineTax | null {
  if (!cfg) return null;
  const wanted = typeof groupId === 'string' ? groupId : cfg.default_group_id;
  if (wanted === null || wanted === undefined) return null;
  const group = cfg.groups.find((g) => g.id === wanted);
  if (!group) return null;
  const result: LineTax = {
    group_id: group.id,
    treatment: group.treatment,
    prices_include_tax: cfg.prices_include_tax,
    lines: [],
  };
  if (group.treatment !== 'taxable') return result;
  const taxes = groupTaxes(cfg, group);
  let a = Number.isFinite(amount) ? Fraction.fromNumber(amount).round() : 0n;
  if (a < 0n) a = 0n;
  const q = truncInt(quantity);
  result.lines = cfg.prices_include_tax ? inclusiveLines(taxes, a, q) : exclusiveLines(taxes, a, q);
  return result;
}

export function taxLinesSum(tax: LineTax | null | undefined): number {
  if (!tax || !Array.isArray(tax.lines)) return 0;
  return tax.lines.reduce((s, l) => s + (typeof l.amount_kobo === 'number' ? l.amount_kobo : 0), 0);
}

export function isTaxAddedOnTop(tax: unknown): boolean {
  return isObj(tax) && tax.prices_include_tax === false;
}

interface SoldLine {
  subtotal?: unknown;
  quantity?: unknown;
  tax?: unknown;
}


// What a sale line costs the customer: the subtotal plus tax added on top, if any.
export function lineTotalWithTax(line: SoldLine): number {
  const sub = num(line.subtotal);
  return isTaxAddedOnTop(line.tax) ? sub + taxLinesSum(line.tax as LineTax) : sub;
}

// The tax lines of a return. Working on the cumulative share means that several partial returns
// refund exactly the tax that was sold.
export function returnTaxShare(lines: TaxLine[], before: number, now: number, sold: number): TaxLine[] {
  const s = truncInt(sold);
  if (s <= 0n) return [];
  const t = truncInt(before);
  const n = truncInt(now);
  return lines.map((l) => {
    const a = Fraction.fromNumber(num(l.amount_kobo));
    const upTo = a.mul(Fraction.of(t + n, s)).round();
    const earlier = a.mul(Fraction.of(t, s)).round();
    return { ...l, amount_kobo: Number(upTo - earlier) };
  });
}

// Money to refund for taking back k units of one sold line.
export function returnLineRefund(line: SoldLine, quantity: number): number {
  const s = truncInt(line.quantity);
  if (s <= 0n) return 0;
  let k = truncInt(quantity);
  if (k < 0n) k = 0n;
  if (k > s) k = s;
  const share = Fraction.of(k, s);
  let refund = Fraction.fromNumber(num(line.subtotal)).mul(share).round();
  if (isTaxAddedOnTop(line.tax)) {
    const tl = (line.tax as LineTax).lines;
    for (const l of Array.isArray(tl) ? tl : []) refund += Fraction.fromNumber(num(l.amount_kobo)).mul(share).round();
  }
  return Number(refund);
}

// Whole number with at most two decimals and no trailing zeros, from a count of hundredths.
function hundredthsText(h: number): string {
  const v = Math.round(h);
  const sign = v < 0 ? '-' : '';
  const abs = Math.abs(v);
  const whole = Math.floor(abs / 100);
  const frac = String(abs % 100).padStart(2, '0').replace(/0+$/, '');
  return sign + String(whole) + (frac ? '.' + frac : '');
}

// "VAT (7.5%)" or "Levy (₦0.5 each)".
export function taxLineLabel(line: Pick<TaxLine, 'name' | 'kind' | 'rate_bp' | 'amount_per_unit_kobo'>): string {
  if (line.kind === 'flat') return `${line.name} (₦${hundredthsText(num(line.amount_per_unit_kobo))} each)`;
  return `${line.name} (${hundredthsText(num(line.rate_bp))}%)`;
}
