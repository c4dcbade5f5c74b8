import { describe, expect, it } from 'vitest';
import { scopedPrintStyle } from './print';

describe('the in-page print sheet', () => {
  it('keeps every rule of the report to its holder and hides the rest of the page only in print', () => {
    const css = scopedPrintStyle('r');
    expect(css).toContain('body > *:not(#r) { display: none !important; }');
    expect(css).toContain('#r { font-family');
    expect(css).toContain('#r h1 { font-size: 20px; margin: 0 0 2px; }');
    expect(css).toContain('#r tr.strong td {');
    expect(css).toContain('@page { margin: 14mm; }');
    expect(css).toContain('@media screen { #r { display: none; } }');
    expect(css).not.toMatch(/\n\s*(h1|h2|table|td) \{/);
  });
});
