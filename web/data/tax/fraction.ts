// Exact rational arithmetic over BigInt. Tax shares are carried as exact fractions and rounded only once
// per tax line, so no floating-point residue can ever shift a kobo.

function gcd(a: bigint, b: bigint): bigint {
  if (a < 0n) a = -a;
  if (b < 0n) b = -b;
  while (b !== 0n) {
    const t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Floor division for BigInt (the built-in operator truncates towards zero).
function floorDiv(n: bigint, d: bigint): bigint {
  const q = n / d;
  return n % d !== 0n && (n < 0n) !== (d < 0n) ? q - 1n : q;
}

export class Fraction {
  readonly n: bigint;
  readonly d: bigint;

  private constructor(n: bigint, d: bigint) {
    this.n = n;
    this.d = d;
  }

  static of(n: bigint | number, d: bigint | number = 1n): Fraction {
    let num = typeof n === 'bigint' ? n : BigInt(n);
    let den = typeof d === 'bigint' ? d : BigInt(d);
    if (den === 0n) throw new RangeError('Fraction with a zero denominator');
    if (den < 0n) {
      num = -num;
      den = -den;
    }
    const g = gcd(num, den);
    return g > 1n ? new Fraction(num / g, den / g) : new Fraction(num, den);
  }

  static readonly ZERO = Fraction.of(0n);
  static readonly ONE = Fraction.of(1n);

  // The exact value of a finite double (every double is a dyadic rational); non-finite gives 0.
  static fromNumber(x: number): Fraction {
    if (!Number.isFinite(x)) return Fraction.ZERO;
    let den = 1n;
    let v = x;
    while (!Number.isInteger(v)) {
      v *= 2;
      den *= 2n;
    }
    return Fraction.of(BigInt(v), den);
  }

  add(o: Fraction): Fraction {
    return Fraction.of(this.n * o.d + o.n * this.d, this.d * o.d);
  }
  sub(o: Fraction): Fraction {
    return Fraction.of(this.n * o.d - o.n * this.d, this.d * o.d);
  }
  mul(o: Fraction): Fraction {
    return Fraction.of(this.n * o.n, this.d * o.d);
  }
  div(o: Fraction): Fraction {
    return Fraction.of(this.n * o.d, this.d * o.n);
  }
  cmp(o: Fraction): number {
    const l = this.n * o.d;
    const r = o.n * this.d;
    return l < r ? -1 : l > r ? 1 : 0;
  }
  floor(): bigint {
    return floorDiv(this.n, this.d);
  }
  // Half up towards plus infinity: floor(x + 1/2).
  round(): bigint {
    return floorDiv(2n * this.n + this.d, 2n * this.d);
  }
}

// Whole-number input: truncated towards zero, 0 for anything that is not a finite number.
export function truncInt(x: unknown): bigint {
  return typeof x === 'number' && Number.isFinite(x) ? BigInt(Math.trunc(x)) : 0n;
}

export function toNum(x: bigint): number {
  return Number(x);
}
