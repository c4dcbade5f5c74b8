import { describe, expect, it } from 'vitest';
import { buildReceipt, shownReference } from './data';
import { printCss, printFacesCss, PRINT_FACE, PRINT_NAIRA_FACE } from './print';
import { normaliseReceiptSettings } from './settings';
import { pair, receiptFileName, receiptText } from './text';

const sale = (over: Record<string, unknown> = {}) => ({
  reference: '0012345678',
  created_at: '2026-12-13T09:05:00Z',
  items: [
    { item_id: 'a', name: 'Rice 50kg', price: 1500, quantity: 2, subtotal: 3000, total: 3000, returned_quantity: 0 },
    { item_id: 'b', name: 'Oil', price: 500, quantity: 1, subtotal: 450, total: 450, returned_quantity: 0 },
  ],
  subtotal: 3450,
  total_discount: 50,
  total: 3450,
  change: 550,
  payment: { method: 'cash', amount: 4000 },
  status: 'completed',
  operator: { name: 'Bola' },
  ...over,
});

describe('receipt data', () => {
  it('reads a cash sale with change, a line discount and the sale discount', () => {
    const r = buildReceipt(sale(), { name: ' Ada Stores ', address: { street: '1 Broad St', city: '', state: 'Lagos' } });
    expect(r.businessName).toBe('Ada Stores');
    expect(r.businessAddress).toBe('1 Broad St, Lagos');
    expect(r.subtotal).toBe(350_000);
    expect(r.lines[1].discount).toBe(5000);
    expect([r.tendered, r.change]).toEqual([400_000, 55_000]);
    expect(r.servedBy).toBe('Bola');
  });

  it('treats a refunded sale without a return state as fully returned', () => {
    const r = buildReceipt(sale({ status: 'refunded', payment: { method: 'cash', amount: 3450 } }), {});
    expect(r.returnState).toBe('full');
    expect(r.lines.map((l) => [l.returned, l.returnedAmount])).toEqual([
      [2, 300_000],
      [1, 45_000],
    ]);
    expect(r.netPaid).toBe(0);
    expect(r.tendered).toBeUndefined();
    const text = receiptText(r);
    expect(text).toContain('RETURNED - the customer was refunded');
    expect(text).toContain('NET PAID');
    expect(text).not.toContain('Cash received');
  });

  it('shortens long digit references on screen only', () => {
    expect(shownReference('0012345678')).toBe('#345678');
    expect(shownReference('123456')).toBe('123456');
    expect(shownReference('R-1234567')).toBe('R-1234567');
    const r = buildReceipt(sale(), {});
    expect(receiptText(r)).toContain('Receipt: 0012345678');
    expect(receiptFileName('A/B 12:3')).toBe('Receipt_A_B_12_3.txt');
  });
});

describe('40-column text', () => {
  it('puts an amount that does not fit on its own right-aligned line', () => {
    const name = 'N'.repeat(35);
    expect(pair(name, '₦1,000.5')).toEqual([name, ' '.repeat(32) + '₦1,000.5']);
    expect(pair('x'.repeat(31), '₦1,000.5')).toEqual(['x'.repeat(31) + ' ₦1,000.5']);
  });

  it('keeps every line within 40 columns and ends with a line feed', () => {
    const text = receiptText(buildReceipt(sale(), { name: 'Shop' }));
    expect(text.endsWith('Thank you for your business!\n')).toBe(true);
    for (const l of text.split('\n')) expect([...l].length).toBeLessThanOrEqual(40);
    expect(text).toContain('Cash received                     ₦4,000');
    expect(text).toContain('  2 x ₦1,500');
  });
});

describe('receipt settings', () => {
  it('cuts long texts, replaces wrong values and honours the old auto-print switch', () => {
    const s = normaliseReceiptSettings({ message: 'm'.repeat(200), paper: '100', font: 'mono', showLogo: 'yes' }, 'off');
    expect(s.message).toHaveLength(120);
    expect(s.paper).toBe('80');
    expect(s.font).toBe('mono');
    expect(s.showLogo).toBe(true);
    expect(s.autoPrint).toBe(false);
    expect(normaliseReceiptSettings({ autoPrint: true }, 'off').autoPrint).toBe(true);
  });
});

describe('names that carry direction controls', () => {
  it('stay within their own place on the saved receipt, and the columns stay lined up', () => {
    const RLO = '\u202e';
    const r = buildReceipt(
      sale({
        items: [{ item_id: 'a', name: `${RLO}Rice 50kg`, price: 1500, quantity: 2, subtotal: 3000, total: 3000, returned_quantity: 0 }],
        operator: { name: `Bola${RLO}` },
      }),
      { name: 'Ada Stores' },
    );
    const lines = receiptText(r).split('\n');
    const rice = lines.find((l) => l.includes('Rice'))!;
    expect(rice).toBe(`\u2068Rice 50kg\u2069${' '.repeat(40 - 'Rice 50kg'.length - '₦3,000'.length)}₦3,000`);
    expect(lines).toContain('Served by: \u2068Bola\u2069');
    expect(receiptText(r)).not.toContain(RLO);
  });
});


describe('the print sheet', () => {
  it.each([
    ['the desktop window', 'vorna://localhost/index.html#/pos', /^vorna:\/\/localhost\//],
    ['a browser', 'http://127.0.0.1:4173/#/pos', /^http:\/\/127\.0\.0\.1:4173\//],
  ])('names every face the receipt prints in by a whole address under %s', (_n, base, origin) => {
    const urls = [...printFacesCss(base).matchAll(/url\("([^"]+)"\)/g)].map((m) => m[1]);
    expect(urls).toHaveLength(9);
    for (const u of urls) expect(u).toMatch(origin);
    expect(urls.every((u) => /\.woff2$/.test(u))).toBe(true);
    // The sans receipt takes them on paper; the mono one keeps its typewriter face.
    expect(printCss('80')).toContain(`.vorna-receipt[data-font="sans"] * { font-family: '${PRINT_NAIRA_FACE}', '${PRINT_FACE}'`);
  });
});
