import { describe, expect, it } from 'vitest';
import { MAX_COUNT, MAX_PRICE_KOBO, readCount, readKobo, type NumberRead } from './numbers';

const ok = (value: number): NumberRead => ({ ok: true, value });
const no = (problem: string) => ({ ok: false, problem });

describe('the one number reader', () => {
  it.each([
    ['1500', ok(150000)],
    [' 1500.5 ', ok(150050)],
    ['1,500.50', ok(150050)],
    ['1,000,000', ok(100000000)],
    ['0', ok(0)],
    ['0.00', ok(0)],
    ['.5', ok(50)],
    ['12.', ok(1200)],
    ['1.500', ok(150)],
    ['007', ok(700)],
    ['1000000000', ok(MAX_PRICE_KOBO)],
    ['1000000000.01', no('too_big')],
    ['99999999999999999999', no('too_big')],
    ['0.001', no('decimals')],
    ['1.005', no('decimals')],
    ['Infinity', no('format')],
    ['-Infinity', no('format')],
    ['NaN', no('format')],
    ['0x1A', no('format')],
    ['1e3', no('format')],
    ['1E3', no('format')],
    ['1,2,3', no('format')],
    ['12,34', no('format')],
    ['₦ 1 000', ok(100000)],
    ['₦500', ok(50000)],
    ['N500', no('format')],
    ['+5', no('format')],
    ['.', no('format')],
    ['-', no('format')],
    ['1.2.3', no('format')],
    ['', no('empty')],
    ['   ', no('empty')],
    ['-5', no('negative')],
    ['-0', ok(0)],
  ])('money %j', (text, expected) => {
    expect(readKobo(text)).toEqual(expected);
  });

  it('keeps every amount a safe whole number of kobo', () => {
    for (const t of ['0.07', '0.29', '1.15', '4.35', '999999999.99', '1234567.89']) {
      const r = readKobo(t);
      expect(r.ok && Number.isSafeInteger(r.value)).toBe(true);
    }
    expect(readKobo('0.29')).toEqual(ok(29));
    expect(readKobo('999999999.99')).toEqual(ok(99999999999));
  });

  it.each([
    ['12', {}, ok(12)],
    ['1,200', {}, ok(1200)],
    ['12.0', {}, ok(12)],
    ['1000000', {}, ok(MAX_COUNT)],
    ['1000001', {}, no('too_big')],
    ['2.5', {}, no('fraction')],
    ['2.5', { floor: true }, ok(2)],
    ['-3', {}, no('negative')],
    ['-3', { signed: true }, ok(-3)],
    ['-1000001', { signed: true }, no('too_big')],
    ['1e3', {}, no('format')],
    ['Infinity', { floor: true }, no('format')],
    ['', {}, no('empty')],
    ['50', { max: 40 }, no('too_big')],
  ])('count %j %j', (text, options, expected) => {
    expect(readCount(text, options)).toEqual(expected);
  });
});
