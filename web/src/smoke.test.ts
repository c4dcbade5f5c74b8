import { describe, expect, it } from 'vitest';
import { getTransport, setTransport } from '../data/native/transport';

describe('transport', () => {
  it('refuses calls before a transport is installed', () => {
    setTransport(null);
    expect(() => getTransport()).toThrow('No native transport is installed');
  });
});
