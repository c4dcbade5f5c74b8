import { describe, expect, it } from 'vitest';
import { checkGroups, codeGroups, codeLines, ordinal, pickCheckGroups, printablePage, recoveryFileText } from './code';

const CODE = 'AB12-CD34-EF56-GH78-JK90-LM12-NP34-QR56';

describe('recovery code groups', () => {
  it('asks for two different groups in reading order, whatever the random numbers', () => {
    for (const [a, b] of [[0, 0], [0.99, 0.99], [0.5, 0.5], [0.2, 0.9], [0.9, 0.2], [0.6, 0.1]]) {
      const seq = [a, b];
      const [first, second] = pickCheckGroups(CODE, () => seq.shift()!);
      expect(first).toBeLessThan(second);
      expect(second).toBeLessThan(8);
    }
    expect(() => pickCheckGroups('AB12')).toThrow('The recovery code is too short to check.');
  });

  it('accepts answers in any case and with a hyphen, refuses a wrong one', () => {
    expect(checkGroups(CODE, [1, 4], ['cd34', 'JK-90'])).toBe(true);
    expect(checkGroups(CODE, [0, 4], ['ab12', 'JK90'])).toBe(true);
    expect(checkGroups(CODE, [0, 4], ['AB13', 'JK90'])).toBe(false);
  });

  it('splits on runs of spaces and hyphens and lays out four groups a line', () => {
    expect(codeGroups(' ab12 -- cd34  ef56 ')).toEqual(['AB12', 'CD34', 'EF56']);
    expect(codeLines(CODE)).toEqual(['AB12-CD34-EF56-GH78-', 'JK90-LM12-NP34-QR56']);
    expect([0, 1, 7, 8, 10].map(ordinal)).toEqual(['first', 'second', 'eighth', '9th', '11th']);
  });

  it('writes the file with CR LF and escapes the printed page', () => {
    expect(recoveryFileText(CODE, '')).toBe(
      `Vorna recovery code for your store\r\n\r\n${CODE}\r\n\r\nKeep this safe. Anyone with this code can open your store.\r\n`,
    );
    const page = printablePage(CODE, '<b>Ade & Sons</b>', new Date(2026, 2, 9));
    expect(page).toContain('&lt;b&gt;Ade &amp; Sons&lt;/b&gt;');
    expect(page).not.toContain('<b>Ade');
    expect(page).toContain('Printed 09/03/2026');
  });
});
