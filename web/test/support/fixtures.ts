// Fixed clocks and seeded randomness for the data core, so tests neither sleep nor depend on luck.
import type { Clock, RandomSource } from '../../data/schema/ids';

export interface ManualClock extends Clock {
  set(ms: number | string): void;
  advance(ms: number): void;
}

// A clock that only moves when told. Accepts Unix milliseconds or an ISO time.
export function manualClock(start: number | string = '2025-01-15T09:00:00.000Z'): ManualClock {
  let now = typeof start === 'string' ? Date.parse(start) : start;
  return {
    now: () => now,
    set(ms) {
      now = typeof ms === 'string' ? Date.parse(ms) : ms;
    },
    advance(ms) {
      now += ms;
    },
  };
}

// Deterministic bytes (mulberry32); the same seed gives the same sequence.
export function seededRandom(seed = 1): RandomSource {
  let state = seed >>> 0;
  const nextByte = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) & 0xff;
  };
  return (length) => {
    const out = new Uint8Array(length);
    for (let i = 0; i < length; i++) out[i] = nextByte();
    return out;
  };
}

// Bytes given in advance, then zeros: for tests that need exact values.
export function scriptedRandom(...chunks: number[][]): RandomSource {
  const queue = chunks.flat();
  return (length) => {
    const out = new Uint8Array(length);
    for (let i = 0; i < length; i++) out[i] = queue.length ? (queue.shift() as number) : 0;
    return out;
  };
}
