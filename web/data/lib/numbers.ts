// The one reader of numbers a person types or a spreadsheet holds. A number is digits, optionally
// grouped in threes by commas, with an optional decimal point (spaces and a naira sign aside): no exponent, no hexadecimal, no
// "Infinity" or "NaN", nothing that the language's own Number() would quietly turn into something
// else ("1e3" into 1000, "0x1A" into 26, "Infinity" into a price of ₦0 once stored). Money comes
// back as whole kobo, so what is stored is always a safe whole number.

export const MAX_PRICE_NAIRA = 1_000_000_000;
export const MAX_PRICE_KOBO = MAX_PRICE_NAIRA * 100;
export const MAX_COUNT = 1_000_000;

export type NumberProblem =
  // Nothing typed.
  | 'empty'
  // Not a number at all.
  | 'format'
  // A minus sign where only 0 or more is allowed.
  | 'negative'
  // Money with more than two places after the point (a fraction of a kobo).
  | 'decimals'
  // A fraction where a whole number is needed.
  | 'fraction'
  // Above the limit.
  | 'too_big';

export type NumberRead = { ok: true; value: number } | { ok: false; problem: NumberProblem };

export interface ReadOptions {
  // The largest value allowed (kobo for money); defaults to the price or count limit.
  max?: number;
  // Whether a leading minus is allowed (a figure that may go down); the limit then holds both ways.
  signed?: boolean;
}

const SHAPE = /^(-)?(\d+|\d{1,3}(?:,\d{3})+)?(?:\.(\d*))?$/;
// Digits before the point that can never be a figure this program keeps, read no further.
const MOST_DIGITS = 15;

interface Parts {
  negative: boolean;
  whole: string;
  fraction: string;
}

function split(text: string): Parts | NumberProblem {
  // Spaces and naira signs are how people and spreadsheets write amounts ("₦ 1 500"), never part
  // of the number.
  const t = typeof text === 'string' ? text.replace(/[\s₦]/g, '') : '';
  if (t === '') return 'empty';
  const m = SHAPE.exec(t);
  if (!m) return 'format';
  const whole = (m[2] ?? '').replace(/,/g, '');
  const fraction = m[3] ?? '';
  // A lone point or sign is not a number; ".5" and "12." are.
  if (whole === '' && fraction === '') return 'format';
  return { negative: m[1] === '-', whole: whole === '' ? '0' : whole, fraction };
}

function finish(negative: boolean, magnitude: number, options: ReadOptions, defaultMax: number): NumberRead {
  const max = options.max ?? defaultMax;
  if (magnitude > max) return { ok: false, problem: 'too_big' };
  if (negative && magnitude !== 0) {
    if (!options.signed) return { ok: false, problem: 'negative' };
    return { ok: true, value: -magnitude };
  }
  return { ok: true, value: magnitude };
}

function wholeNumber(digits: string): number {
  const trimmed = digits.replace(/^0+(?=\d)/, '');
  return trimmed.length > MOST_DIGITS ? Infinity : Number(trimmed);
}

// An amount of naira as whole kobo: "1,500.5" is 150050; "0.001" is refused, not ₦0.
export function readKobo(text: string, options: ReadOptions = {}): NumberRead {
  const p = split(text);
  if (typeof p === 'string') return { ok: false, problem: p };
  // Places past the second may only be zeros ("1.500" is exactly ₦1.50).
  if (/[1-9]/.test(p.fraction.slice(2))) return { ok: false, problem: 'decimals' };
  const whole = wholeNumber(p.whole);
  const kobo = whole === Infinity ? Infinity : whole * 100 + Number(p.fraction.slice(0, 2).padEnd(2, '0'));
  return finish(p.negative, kobo, options, MAX_PRICE_KOBO);
}

// A count of things: a whole number ("12", "1,200", "12.0"); "2.5" is refused, or with `floor`
// taken as 2 (for figures where a part has no meaning and no harm, such as a reorder level).
export function readCount(text: string, options: ReadOptions & { floor?: boolean } = {}): NumberRead {
  const p = split(text);
  if (typeof p === 'string') return { ok: false, problem: p };
  if (/[1-9]/.test(p.fraction) && !options.floor) return { ok: false, problem: 'fraction' };
  return finish(p.negative, wholeNumber(p.whole), options, MAX_COUNT);
}

// What a field says about each problem, for money and for counts, unless the form has its own words.
export const MONEY_PROBLEMS: Record<NumberProblem, string> = {
  empty: 'Type an amount.',
  format: 'Type an amount like 1500 or 1500.50.',
  negative: 'The amount cannot be below 0.',
  decimals: 'Use at most two places after the point.',
  fraction: 'Type an amount like 1500 or 1500.50.',
  too_big: 'The amount can be at most ₦1,000,000,000.',
};

export const COUNT_PROBLEMS: Record<NumberProblem, string> = {
  empty: 'Type a number.',
  format: 'Type a whole number, like 12.',
  negative: 'The number cannot be below 0.',
  decimals: 'Type a whole number, like 12.',
  fraction: 'Type a whole number, like 12.',
  too_big: 'The number can be at most 1,000,000.',
};
