import { afterEach, describe, expect, it, vi } from 'vitest';
import { manualClock, scriptedRandom, seededRandom } from '../../test/support/fixtures';
import { newCommandId, ObjectIdGenerator, secureRandom } from './ids';

describe('ObjectIdGenerator', () => {
  it('joins seconds, the machine part and a counter that starts one past its random start', () => {
    const clock = manualClock(0x65a4_b2c1 * 1000 + 999);
    const gen = new ObjectIdGenerator(scriptedRandom([0xde, 0xad, 0xbe, 0xef, 0x01], [0x00, 0x00, 0x09]), clock);
    expect(gen.next()).toBe('65a4b2c1deadbeef0100000a');
    expect(gen.next()).toBe('65a4b2c1deadbeef0100000b');
    clock.set(0);
    expect(gen.next()).toBe('00000000deadbeef0100000c');
  });

  it('wraps the counter from ffffff to 000000', () => {
    const gen = new ObjectIdGenerator(scriptedRandom([1, 2, 3, 4, 5], [0xff, 0xff, 0xfe]), manualClock(1000));
    expect(gen.next().slice(18)).toBe('ffffff');
    expect(gen.next().slice(18)).toBe('000000');
  });

  it('keeps seconds to 32 bits and always yields 24 lower-case hex characters', () => {
    const gen = new ObjectIdGenerator(seededRandom(7), manualClock(2 ** 32 * 1000 + 5000));
    const id = gen.next();
    expect(id).toMatch(/^[0-9a-f]{24}$/);
    expect(id.slice(0, 8)).toBe('00000005');
  });
});

describe('newCommandId', () => {
  it('puts the time in the first 48 bits and the version and variant bits in place', () => {
    const id = newCommandId(scriptedRandom(new Array(16).fill(0xff)), 0x0123_4567_89ab);
    expect(id).toBe('01234567-89ab-7fff-bfff-ffffffffffff');
    expect(newCommandId(scriptedRandom(new Array(16).fill(0)), 0)).toBe('00000000-0000-7000-8000-000000000000');
  });

  it('always has version 7 and an RFC variant', () => {
    const random = seededRandom(3);
    for (let i = 0; i < 200; i++) {
      expect(newCommandId(random, 1_700_000_000_000 + i)).toMatch(
        /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
      );
    }
  });
});

describe('without a secure random source', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('fails only when an id is made', () => {
    vi.stubGlobal('crypto', undefined);
    const gen = new ObjectIdGenerator(secureRandom, manualClock());
    expect(() => gen.next()).toThrow('There is no secure random source on this computer.');
    expect(() => newCommandId(secureRandom, 0)).toThrow('no secure random source');
  });
});
