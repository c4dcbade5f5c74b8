// Money conversions and texts. Totals are integer kobo; the cart and product forms carry naira with at
// most two decimals.
import { readKobo } from '../lib/numbers';

// Half up towards plus infinity. Products of naira and 100 carry binary noise (1.005 × 100 is
// 100.49999…), so the value is first cut back to 15 significant digits. From 10^15 up a double has
// no such noise worth removing, and cutting digits there would change the whole part itself.
export function roundHalfUp(x: number): number {
  if (!Number.isFinite(x)) return 0;
  // Whole amounts are already rounded; near 2^53 adding a half would itself round.
  if (Number.isInteger(x)) return x === 0 ? 0 : x;
  const clean = Math.abs(x) < 1e15 ? Number(x.toPrecision(15)) : x;
  const r = Math.floor(clean + 0.5);
  return r === 0 ? 0 : r; // never -0
}

export function toKobo(naira: number): number {
  return roundHalfUp(naira * 100);
}

export function toNaira(kobo: number): number {
  return kobo / 100;
}

function splitKobo(kobo: number): { sign: string; whole: number; cents: number } {
  const k = roundHalfUp(kobo);
  const abs = Math.abs(k);
  return { sign: k < 0 ? '-' : '', whole: Math.floor(abs / 100), cents: abs % 100 };
}

// Plain decimal text for files and fields: "-0.05", "1500.00".
export function koboText(kobo: number): string {
  const { sign, whole, cents } = splitKobo(kobo);
  return `${sign}${whole}.${String(cents).padStart(2, '0')}`;
}

// Made on first use, so loading this module (which the store's opening does) does not load the
// locale's data before anything is priced.
let groupingFormat: Intl.NumberFormat | null = null;
const grouping = {
  format: (n: number) => (groupingFormat ??= new Intl.NumberFormat('en-NG', { maximumFractionDigits: 0, useGrouping: true })).format(n),
};

// Display text: "₦1,500", "₦1,500.50", "-₦3".
export function money(kobo: number): string {
  const { sign, whole, cents } = splitKobo(kobo);
  const tail = cents === 0 ? '' : `.${String(cents).padStart(2, '0')}`;
  return `${sign}₦${grouping.format(whole)}${tail}`;
}

// Reads a typed amount of naira into kobo with the one number reader: "₦1,500.5" is 150050; empty
// is 0; anything else that is not a number of at most two decimals within the limit is null.
export function parseKobo(text: string): number | null {
  if (String(text ?? '').trim() === '') return 0;
  const r = readKobo(String(text));
  return r.ok ? r.value : null;
}

export function average(total: number, count: number): number {
  return count > 0 ? roundHalfUp(total / count) : 0;
}

// Percentage with one decimal, null when the whole is nothing.
export function percentOf(part: number, whole: number): number | null {
  if (!(whole > 0)) return null;
  return roundHalfUp((part / whole) * 1000) / 10;
}
