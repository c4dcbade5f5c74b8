import { describe, expect, it } from 'vitest';
import { balanceDirection, hasDirectionControls, isolate } from './bidi';

const RLO = '\u202e';
const LRE = '\u202a';
const PDF = '\u202c';
const RLI = '\u2067';
const FSI = '\u2068';
const PDI = '\u2069';

describe('isolating what people type', () => {
  it.each([
    ['plain text stays as it is', 'Rice 50kg', 'Rice 50kg'],
    ['an empty name', '', ''],
    ['an override that is never closed is dropped', `${RLO}Rice`, `${FSI}Rice${PDI}`],
    ['a closed override is kept inside the isolate', `a${RLO}bc${PDF}d`, `${FSI}a${RLO}bc${PDF}d${PDI}`],
    ['a stray close cannot end the isolate around it', `${PDI}${RLO}x`, `${FSI}x${PDI}`],
    ['a stray PDF goes too', `x${PDF}y`, `${FSI}xy${PDI}`],
    ['an isolate left open is dropped', `${RLI}abc`, `${FSI}abc${PDI}`],
    ['an embedding inside a closed isolate ends with it', `${RLI}a${LRE}b${PDI}c`, `${FSI}${RLI}a${LRE}b${PDI}c${PDI}`],
    ['Arabic letters are set apart whole', 'متجر 2', `${FSI}متجر 2${PDI}`],
    ['text already set apart is not wrapped again', `${FSI}${RLO}x${PDF}${PDI}`, `${FSI}${RLO}x${PDF}${PDI}`],
  ])('%s', (_label, text, out) => {
    expect(isolate(text)).toBe(out);
    // Whatever the name holds, nothing it opens is left open.
    expect(hasDirectionControls(isolate(text))).toBe(false);
  });

  it('leaves the words after a name in the order they were written', () => {
    // Every explicit control in the result pairs up, so the price after the name keeps its place.
    const line = `${isolate(`Rice${RLO}`)} · ₦1,200`;
    expect(balanceDirection(line)).toBe(line);
    expect(hasDirectionControls(`${RLO}Rice · ₦1,200`)).toBe(true);
    expect(balanceDirection(`${RLO}Rice · ₦1,200`)).toBe('Rice · ₦1,200');
  });
});
