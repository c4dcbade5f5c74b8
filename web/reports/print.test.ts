// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({ inside: true, print: vi.fn<() => Promise<void>>() }));
vi.mock('../data/native', async (load) => ({ ...(await load<object>()), isInsideShell: () => shell.inside }));
vi.mock('../shell/native', () => ({ printPage: shell.print }));

import { printReport, scopedPrintStyle } from './print';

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

describe('printing a report inside the desktop window', () => {
  afterEach(() => {
    vi.useRealTimers();
    shell.print.mockReset();
  });

  it.each([
    ['the window answers', () => Promise.resolve(), true],
    ['the window refuses', () => Promise.reject(new Error('no printer')), false],
    ['the window never answers', () => new Promise<void>(() => undefined), false],
  ])('%s', async (_, answer, printed) => {
    vi.useFakeTimers();
    shell.print.mockImplementation(answer);
    const result = printReport('End of day', '<p>x</p>');
    await vi.advanceTimersByTimeAsync(5000);
    await expect(result).resolves.toBe(printed);
    expect(document.getElementById('vorna-report-print')).not.toBeNull();
  });
});
