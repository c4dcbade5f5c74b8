// Identifiers minted on this device: 24-hex object ids for documents, version-7 UUIDs for
// commands. Clock and randomness come from the caller so tests can fix both.

export type RandomSource = (length: number) => Uint8Array;

export interface Clock {
  // Unix milliseconds.
  now(): number;
}

export const systemClock: Clock = { now: () => Date.now() };

export const secureRandom: RandomSource = (length) => {
  const c = (globalThis as { crypto?: { getRandomValues?<T extends ArrayBufferView>(a: T): T } }).crypto;
  if (!c || typeof c.getRandomValues !== 'function') {
    throw new Error('There is no secure random source on this computer.');
  }
  return c.getRandomValues(new Uint8Array(length));
};

function hex(bytes: Uint8Array): string {
  let out = '';
  for (const b of bytes) out += b.toString(16).padStart(2, '0');
  return out;
}

export class ObjectIdGenerator {
  private machine = '';
  private counter = -1;

  constructor(
    private readonly random: RandomSource = secureRandom,
    private readonly clock: Clock = systemClock,
  ) {}

  next(): string {
    // Drawn on first use rather than at construction, so a page without a secure random source
    // can still open its engine and fails only when it actually needs a new id.
    if (this.counter < 0) {
      const machine = hex(this.random(5));
      const start = this.random(3);
      this.machine = machine;
      this.counter = (start[0] << 16) | (start[1] << 8) | start[2];
    }
    const seconds = Math.floor(this.clock.now() / 1000) >>> 0;
    this.counter = (this.counter + 1) % 0x1000000;
    return (
      seconds.toString(16).padStart(8, '0') + this.machine + this.counter.toString(16).padStart(6, '0')
    );
  }
}

export function newCommandId(random: RandomSource = secureRandom, timeMs: number = Date.now()): string {
  const bytes = Uint8Array.from(random(16));
  // 48-bit big-endian milliseconds; split because bit operators stop at 32 bits.
  let t = Math.floor(timeMs);
  for (let i = 5; i >= 0; i--) {
    bytes[i] = t % 256;
    t = Math.floor(t / 256);
  }
  bytes[6] = (bytes[6] & 0x0f) | 0x70;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const h = hex(bytes);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// A random (version 4) UUID.
export function newUuid(random: RandomSource): string {
  const b = Uint8Array.from(random(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}
