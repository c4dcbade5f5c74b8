import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { DrawerSummary } from '../shifts';
import { endOfDayFigures } from './endOfDay';
import {
  categoriesCsv,
  endOfDayCsv,
  endOfDayHtml,
  escapeHtml,
  hoursCsv,
  idleStockCsv,
  inventoryCsv,
  paymentsCsv,
  printHtml,
  productSalesCsv,
  profitCsv,
  reportFileName,
  salesListCsv,
  salesListFileName,
  salesSummaryCsv,
  shiftCsv,
  shiftReportHtml,
  shiftsListCsv,
  staffCsv,
  topCustomersCsv,
  variantsCsv,
} from './exports';
import {
  buySuggestions,
  catalogSnapshot,
  categoryRows,
  customersReport,
  hoursReport,
  idleStock,
  movementSummary,
  paymentsReport,
  productRows,
  profitReport,
  reportView,
  staffRows,
  stockPicture,
  summaryReport,
  topProducts,
  unitsSoldByItem,
  variantRows,
} from './figures';
import { reportPeriod, type Period } from './periods';
import { cashVarianceByPerson, localZone, summarizeDayShifts } from './vocabulary';
import { sale, shiftRecord } from './fixture.test-support';

// Every golden file is typed out line by line: a byte-order mark, CR LF after every row.
const file = (...lines: string[]) => `\uFEFF${lines.join('\r\n')}\r\n`;

let before: string | undefined;
beforeAll(() => {
  before = process.env.TZ;
  process.env.TZ = 'Africa/Lagos';
});
afterAll(() => {
  process.env.TZ = before;
});

// One small week: 1 to 3 March 2026 in Lagos.
const NOW = Date.parse('2026-03-03T20:00:00+01:00');
const catalog = catalogSnapshot(
  [
    { id: 'rice', data: { name: 'Rice, 5kg', SKU: 'RC5', category_id: 'food', price: 750_000, cost_price: 600_000, quantity_in_stock: 2, reorder_point: 3 } },
    { id: 'oil', data: { name: '=Oil', price: 250_000, quantity_in_stock: 0 } },
    { id: 'lamp', data: { name: 'Lamp', SKU: 'LP', price: 400_000, cost_price: 300_000, quantity_in_stock: 1 } },
    { id: 'tee', data: { name: 'Tee', category_id: 'wear', price: 500_000, quantity_in_stock: 5 } },
  ],
  [
    { id: 'food', data: { name: 'food' } },
    { id: 'wear', data: { name: 'Clothes' } },
  ],
);
const sales = [
  sale({
    id: 's1',
    at: '2026-03-01T09:15:00+01:00',
    lines: [{ item: 'rice', qty: 2, sub: 1_479_500, cost: 600_000 }],
    discount: 20_500,
    customer: { name: 'Mrs Okafor', phone: '+2348031234567' },
  }),
  sale({ id: 's2', at: '2026-03-02T00:30:00+01:00', lines: [{ item: 'oil', qty: 1, sub: 250_000 }], method: 'transfer', unverified: true, operator: 'Bola', customer: { name: 'Mrs Okafor', phone: '08031234567' } }),
  sale({
    id: 's3',
    at: '2026-03-02T14:00:00+01:00',
    lines: [{ item: 'tee', sku: 'TEE-M', qty: 2, sub: 1_000_000, variant: 'Size: M' }],
    method: 'card',
    returnedTotal: 500_000,
    returns: [{ at: '2026-03-03T10:00:00+01:00', total: 500_000, by: 'Bola', items: [{ item: 'tee', sku: 'TEE-M', qty: 1 }] }],
  }),
];
const period = reportPeriod('custom', NOW, localZone, '2026-03-01', '2026-03-03') as Period;
const view = reportView(sales, period);

describe('the report files', () => {
  it('sales each day', () => {
    expect(salesSummaryCsv(summaryReport(view, localZone, NOW))).toBe(
      file(
        'Measure,Value',
        'Total sales (naira),27295.00',
        'Returned (naira),5000.00',
        'Sales returned (count),1',
        'Net sales (naira),22295.00',
        'Number of sales,3',
        'Average sale (naira),7431.67',
        'Items sold,4',
        'Discounts given (naira),205.00',
        'Best day,2026-03-01 (14795.00)',
        'Slowest day with sales,2026-03-02 (12500.00)',
        'Days with no sales,1',
        '',
        'Day,Number of sales,Net sales (naira)',
        '2026-03-01,1,14795.00',
        '2026-03-02,2,12500.00',
        '2026-03-03,0,-5000.00',
      ),
    );
  });

  it('how customers paid', () => {
    expect(paymentsCsv(paymentsReport(view))).toBe(
      file(
        'Payment method,Sales,Taken (naira),Given back (naira),Kept (naira),Share (%),Returns',
        'Cash,1,14795.00,0.00,14795.00,66.4,0',
        'Card,1,10000.00,5000.00,5000.00,22.4,1',
        'Bank transfer,1,2500.00,0.00,2500.00,11.2,0',
        '',
        'Transfers not yet confirmed,1,2500.00',
        '  R-s2,,2500.00,,,Bola',
      ),
    );
  });

  it('profit by product, with what was left out', () => {
    expect(profitCsv(profitReport(view, catalog))).toBe(
      file(
        'Product,Units sold,Sales (naira),Cost (naira),Profit (naira),Margin (%)',
        '"Rice, 5kg",2,14795.00,12000.00,2795.00,18.9',
        '',
        'All products with a cost,,14795.00,12000.00,2795.00,18.9',
        'Left out: no cost price known,2,7500.00,,,2 sale lines',
        'Cost kept when the sale was made,,,,,1 sale lines',
        "Older sales priced at today's cost,,,,,0 sale lines",
      ),
    );
  });

  it('products, categories, variants and what is not selling', () => {
    const rows = topProducts(productRows(view, catalog), 'revenue');
    expect(productSalesCsv(rows)).toBe(
      file(
        'Product,SKU,Category,Units sold,Units taken back,Units kept,Sales (naira),Given back (naira),Kept (naira),In how many sales',
        '"Rice, 5kg",RC5,Food,2,0,2,14795.00,0.00,14795.00,1',
        'Tee,TEE-M,Clothes,2,1,1,10000.00,5000.00,5000.00,1',
        "'=Oil,,No category,1,0,1,2500.00,0.00,2500.00,1",
      ),
    );
    expect(categoriesCsv(categoryRows(rows))).toBe(
      file('Category,Units sold,Sales (naira),Share of sales (%)', 'Food,2,14795.00,66.4', 'Clothes,1,5000.00,22.4', 'No category,1,2500.00,11.2'),
    );
    expect(variantsCsv(variantRows(view, catalog))).toBe(
      file('Product,Variant,SKU,Units kept,Units taken back,Kept (naira)', 'Tee,Size: M,TEE-M,1,1,5000.00'),
    );
    expect(idleStockCsv(idleStock(view, catalog))).toBe(
      file('Product,SKU,In stock,Stock at cost (naira),Stock at selling price (naira)', 'Lamp,LP,1,3000.00,4000.00'),
    );
  });

  it('stock, what to buy and stock changes', () => {
    const pic = stockPicture(catalog);
    const suggestions = buySuggestions(pic, unitsSoldByItem(view), 3);
    const moves = movementSummary([
      { kind: 'sale', reason: null, count: 3, unitsIn: 0, unitsOut: 5 },
      { kind: 'restock', reason: null, count: 1, unitsIn: 12, unitsOut: 0 },
    ]);
    expect(inventoryCsv(pic, suggestions, moves)).toBe(
      file(
        'Section,Product or change,SKU,In stock,Detail,Units in,Units out',
        'Stock value,At cost (naira),,,15000.00',
        'Stock value,At selling price (naira),,,44000.00',
        "Out of stock,'=Oil,,0",
        'Running low,"Rice, 5kg",RC5,2,Reorder level 3',
        'Suggested to buy,"Rice, 5kg",RC5,2,Buy 8. Sold 2 in these 3 days. 2 left.',
        "Suggested to buy,'=Oil,,0,Buy 5. Sold 1 in these 3 days. None left.",
        'Stock changes,New stock added,,,1 change,12,0',
        'Stock changes,Sold to customers,,,3 changes,0,5',
      ),
    );
  });

  it('staff and their drawers are one file holding two tables', () => {
    const shifts = [
      shiftRecord({ id: 'a', variance: -50_000, expectedCash: 1_000_000, countedCash: 950_000 }),
      shiftRecord({ id: 'b', openedBy: { id: 'u2', name: 'Bola' }, variance: 0 }),
      shiftRecord({ id: 'c', openedBy: { id: 'u2', name: 'Bola' }, status: 'open' }),
    ];
    expect(staffCsv(staffRows(view), cashVarianceByPerson(shifts))).toBe(
      file(
        'Staff member,Sales,Rung up (naira),Returns taken back,Given back (naira),Net sales (naira),Average sale (naira),Items kept,Discounts given (naira)',
        'Ada,2,24795.00,0,0.00,24795.00,12397.50,4,205.00',
        'Bola,1,2500.00,1,5000.00,-2500.00,-2500.00,0,0.00',
        'Cash over and short: staff member,Shifts ended,Over,Short,Total difference (naira)',
        'Ada,1,0,1,-500.00',
        'Bola,1,0,0,0.00',
      ),
    );
  });

  it('sales in each hour has all twenty-four hours', () => {
    const text = hoursCsv(hoursReport(view, localZone));
    const lines = text.split('\r\n');
    expect(lines.length).toBe(26);
    expect(lines.slice(0, 2)).toEqual(['\uFEFFTime of day,Sales,Net sales (naira)', '12 am to 1 am,1,2500.00']);
    expect(lines[10]).toBe('9 am to 10 am,1,14795.00');
    expect(lines[15]).toBe('2 pm to 3 pm,1,10000.00');
    expect(lines[24]).toBe('11 pm to 12 am,0,0.00');
  });

  it('customers, with the last purchase as a UTC date', () => {
    // 00:30 in Lagos on 2 March is still 1 March in UTC
    expect(topCustomersCsv(customersReport(view))).toBe(
      file(
        'Customer,Phone,Sales,Spent (naira),Average sale (naira),Last bought',
        'Mrs Okafor,08031234567,2,17295.00,8647.50,2026-03-01',
        '',
        'Sales to named customers,,2,17295.00',
        'Sales with no customer,,1,5000.00',
      ),
    );
  });

  it.each([
    ['Sales_summary', '1 Dec 2026 to 7 Dec 2026', 'Vorna_Sales_summary_1_Dec_2026_to_7_Dec_2026.csv'],
    ['Products', '1 Dec 2026', 'Vorna_Products_1_Dec_2026.csv'],
    ['End_of_day', '2026-03-02', 'Vorna_End_of_day_2026-03-02.csv'],
    ['Staff', '29 Dec 2026 to 4 Jan 2027/../x', 'Vorna_Staff_29_Dec_2026_to_4_Jan_2027_.._x.csv'],
  ])('file name for %s, %s', (kind, label, want) => {
    expect(reportFileName(kind, label)).toBe(want);
  });
});

const summary: DrawerSummary = {
  opening: 500_000,
  cashSales: 1_479_500,
  cashSalesCount: 1,
  cashRefunds: 0,
  cashAdded: 0,
  cashPaidOut: 20_000,
  expected: 1_959_500,
  salesCount: 3,
  salesTotal: 2_729_500,
  discounts: 20_500,
  returnsCount: 1,
  returnsTotal: 500_000,
  byMethod: {
    cash: { count: 1, total: 1_479_500, refundedCount: 0, refunded: 0 },
    transfer: { count: 1, total: 250_000, refundedCount: 0, refunded: 0 },
    card: { count: 1, total: 1_000_000, refundedCount: 1, refunded: 500_000 },
    other: { count: 0, total: 0, refundedCount: 0, refunded: 0 },
  },
};
const ended = shiftRecord({
  id: 'sh1',
  openedAt: '2026-03-02T08:00:00.000Z',
  closedAt: '2026-03-02T17:30:00.000Z',
  expectedCash: 1_959_500,
  countedCash: 1_950_000,
  variance: -9_500,
  closeNote: 'Gave change <twice>',
  summary,
});
const movements = [
  { id: 'm1', shiftId: 'sh1', kind: 'out' as const, amount: 20_000, reason: 'Fuel, generator', by: { id: 'u1', name: 'Ada' }, at: '2026-03-02T12:00:00.000Z', atMs: 0, source: 'device' as const },
  { id: 'm2', shiftId: 'sh1', kind: 'in' as const, amount: 5_000, reason: 'Change', by: null, at: '2026-03-02T13:00:00.000Z', atMs: 0, source: 'device' as const },
];

describe('shift files', () => {
  it('one shift', () => {
    expect(shiftCsv(ended, summary, movements)).toBe(
      file(
        'Measure,Number,Naira',
        'Shift,Ended,',
        'Opened by,Ada,',
        'Opened,"2 Mar 2026, 09:00",',
        'Closed,"2 Mar 2026, 18:30",',
        'Counted at the start,,5000.00',
        'Cash sales,1,14795.00',
        'Cash given back for returns,,0.00',
        'Cash added,,0.00',
        'Cash paid out,,-200.00',
        'Should be in the drawer,,19595.00',
        'Counted at the end,,19500.00',
        '"Difference (over is positive, short is negative)",,-95.00',
        'Note,Gave change <twice>,',
        'Reason for forced close,,',
        'Bank transfers,1,2500.00',
        'Card,1,10000.00',
        'Other payments,0,0.00',
        'Given back by transfer,0,0.00',
        'Given back by card,1,5000.00',
        'Discounts given,,205.00',
        'Returns,1,5000.00',
        '',
        'Cash added or paid out,When,Naira',
        '"Paid out: Fuel, generator (Ada)","2 Mar 2026, 13:00",-200.00',
        'Added: Change (),"2 Mar 2026, 14:00",50.00',
      ),
    );
  });

  it('the shifts list leaves what is not known empty, not zero', () => {
    const open = shiftRecord({ id: 'o', status: 'open', openedBy: null, closedAt: null, closedBy: null, leftOpenAt: '2026-03-02T23:00:00Z' });
    expect(shiftsListCsv([ended, open])).toBe(
      file(
        'Person,Opened,Closed,Status,Counted at the start (naira),Should be (naira),Counted at the end (naira),Difference (naira),Difference,Note,Reason for forced close',
        'Ada,"2 Mar 2026, 09:00","2 Mar 2026, 18:30",Ended,5000.00,19595.00,19500.00,-95.00,Short by ₦95,Gave change <twice>,',
        ',"2 Mar 2026, 09:00",,Left open,5000.00,,,,Not counted yet,,',
      ),
    );
  });

  it('end of day with no shift still has the three rows for ended shifts', () => {
    const day = reportPeriod('custom', NOW, localZone, '2026-03-02', '2026-03-02') as Period;
    const f = endOfDayFigures(reportView(sales, day));
    expect(endOfDayCsv('2026-03-02', f, summarizeDayShifts([]))).toBe(
      file(
        'Measure,Number,Naira',
        'Day,2026-03-02,',
        'All ended shifts: should be in the drawers,0,0.00',
        'All ended shifts: counted,,0.00',
        'All ended shifts: difference,Balanced,0.00',
        'Bank transfers,1,2500.00',
        '  not yet confirmed,1,2500.00',
        'Card,1,10000.00',
        'Sales that stayed sold,2,12500.00',
        'Items sold,3,',
        'Discounts given,,0.00',
        'Returns made today,0,0.00',
        '',
        'Staff member,Sales,Net sales (naira)',
        'Ada,1,10000.00',
        'Bola,1,2500.00',
      ),
    );
  });

  it('end of day lists each shift with its drawer lines', () => {
    const day = reportPeriod('custom', NOW, localZone, '2026-03-02', '2026-03-02') as Period;
    const f = endOfDayFigures(reportView(sales, day));
    const open = shiftRecord({ id: 'o', status: 'open', openedBy: { id: 'u2', name: 'Bola' }, openedAtMs: Date.parse('2026-03-02T12:00:00Z'), expectedCash: 100_000 });
    const text = endOfDayCsv('2026-03-02', f, summarizeDayShifts([open, ended]));
    expect(text.split('\r\n').slice(2, 17)).toEqual([
      'Shift of Ada (Ended),,',
      '  Counted at the start,,5000.00',
      '  Cash sales (1),,14795.00',
      '  Cash paid out,,-200.00',
      '  Should be in the drawer,,19595.00',
      '  Counted,,19500.00',
      '  Difference,Short by ₦95,-95.00',
      'Shift of Bola (Open),,',
      '  Should be in the drawer,,1000.00',
      '  Counted,,',
      '  Difference,Not counted yet,',
      'All ended shifts: should be in the drawers,1,19595.00',
      'All ended shifts: counted,,19500.00',
      'All ended shifts: difference,Short by ₦95,-95.00',
      'Bank transfers,1,2500.00',
    ]);
  });
});

describe('printed pages', () => {
  it('escapes every text that comes from data', () => {
    expect(escapeHtml(`<b>"Tom" & 'Jerry'</b>`)).toBe('&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;');
  });

  it('the shift report prints all five cash rows, with -₦0 for nothing given back', () => {
    const quiet = { ...summary, cashPaidOut: 0, expected: 1_979_500 };
    const html = shiftReportHtml({ ...ended, closeNote: null, countedCash: null, variance: null }, quiet, [], { storeName: 'Mama <Put> Stores', printedAtText: '2 Mar 2026, 18:31' });
    expect(html).toContain('<p class="sub">Mama &lt;Put&gt; Stores<br>Ada: 2 Mar 2026, 09:00 to 2 Mar 2026, 18:30<br>Ended</p>');
    expect(html).toContain('<tr><td>Cash given back for returns</td><td class="n">-₦0</td></tr>');
    expect(html).toContain('<tr><td>Cash paid out</td><td class="n">-₦0</td></tr>');
    expect(html).toContain('<tr class="strong"><td>Should be in the drawer</td><td class="n">₦19,795</td></tr>');
    expect(html).not.toContain('Counted at the end');
    expect(html).toContain('<tr><td>  given back (1)</td><td class="n">-₦5,000</td></tr>');
    expect(html).not.toContain('Cash added and paid out');
  });

  it('the shift report names who ended a shift in someone else’s place', () => {
    const forced = { ...ended, status: 'forced' as const, closedBy: { id: 'm', name: 'Chidi' }, forcedReason: 'Went home sick' };
    const html = shiftReportHtml(forced, summary, movements, { storeName: 'S', printedAtText: 'now' });
    expect(html).toContain('<tr class="strong"><td>Short by ₦95</td><td class="n">-₦95</td></tr>');
    expect(html).toContain('<p class="note">Note: Gave change &lt;twice&gt;</p>');
    expect(html).toContain('<p class="note">Ended by Chidi instead of Ada. Reason: Went home sick</p>');
    expect(html).toContain('<tr><td>Paid out: Fuel, generator (Ada)</td><td class="n">-₦200</td></tr>');
    expect(html).toContain('<p class="note">Printed now</p>');
  });

  it('sets typed names and notes apart, so an override in one turns nothing after it round', () => {
    const RLO = '\u202e';
    const forced = {
      ...ended,
      status: 'forced' as const,
      openedBy: { id: 'u1', name: `${RLO}Ada` },
      closedBy: { id: 'm', name: 'Chidi' },
      forcedReason: `${RLO}sick`,
    };
    const html = shiftReportHtml(forced, summary, [], { storeName: `${RLO}Mama Put`, printedAtText: 'now' });
    expect(html).toContain('<p class="sub">\u2068Mama Put\u2069<br>\u2068Ada\u2069: 2 Mar 2026, 09:00');
    expect(html).toContain('Ended by Chidi instead of \u2068Ada\u2069. Reason: \u2068sick\u2069</p>');
    expect(html).not.toContain(RLO);
  });

  it('end of day without shifts says so and has no total row', () => {
    const day = reportPeriod('custom', NOW, localZone, '2026-03-02', '2026-03-02') as Period;
    const f = endOfDayFigures(reportView(sales, day));
    const html = endOfDayHtml(f, {
      storeName: 'S',
      dayText: 'Monday 2 March 2026',
      printedAtText: 'p',
      zone: localZone,
      shifts: summarizeDayShifts([]),
      legacy: { opening: 300_000, added: 0, paidOut: 0, note: '', updatedAt: '', updatedBy: null },
    });
    expect(html).toContain('<tr><td>No shifts were started on this day</td><td class="n"></td></tr>');
    expect(html).not.toContain('All ended shifts');
    expect(html).toContain('Opening cash entered by hand before shifts existed: ₦3,000. It is not part of the shift figures above.');
    expect(html).toContain('<tr><td>  of which not yet confirmed (1)</td><td class="n">₦2,500</td></tr>');
    expect(html).toContain('<tr><td>First and last sale</td><td class="n">12:30 am to 2:00 pm</td></tr>');
    expect(html).toContain('<tr><td>Bola (1 sale)</td><td class="n">₦2,500</td></tr>');
  });

  it('end of day writes a drawer line taken out with a minus sign', () => {
    const html = endOfDayHtml(endOfDayFigures(reportView([], period)), {
      storeName: 'S',
      dayText: 'd',
      printedAtText: 'p',
      zone: localZone,
      shifts: summarizeDayShifts([ended]),
      legacy: null,
    });
    expect(html).toContain('<tr class="strong"><td>Ada · Ended</td><td class="n"></td></tr>');
    expect(html).toContain('<tr><td>  Cash paid out</td><td class="n">\u2212₦200</td></tr>');
    expect(html).toContain('should be ₦19,595 · counted ₦19,500 · Short by ₦95');
    expect(html).not.toContain('By staff');
  });
});

describe('printing through a hidden frame', () => {
  type Frame = { onload: (() => void) | null; style: { cssText: string }; srcdoc: string; contentWindow: unknown; setAttribute: () => void; remove: () => void };
  function fakeDocument(win: unknown, load: boolean) {
    const frame: Frame = { onload: null, style: { cssText: '' }, srcdoc: '', contentWindow: win, setAttribute: () => {}, remove: vi.fn() };
    const doc = {
      createElement: () => frame,
      body: { appendChild: () => (load ? setTimeout(() => frame.onload?.(), 10) : undefined) },
    };
    return { doc: doc as unknown as Document, frame };
  }

  it.each([
    ['prints and answers yes', { focus: () => {}, print: () => {} }, true, true],
    ['a print that throws answers no', { focus: () => {}, print: () => { throw new Error('refused'); } }, true, false],
    ['a frame with no print answers no', {}, true, false],
    ['a frame that never loads answers no after five seconds', { focus: () => {}, print: () => {} }, false, false],
  ])('%s', async (_, win, load, want) => {
    vi.useFakeTimers();
    try {
      const { doc, frame } = fakeDocument(win, load);
      const answer = printHtml('End of day <Monday>', '<p>x</p>', doc);
      await vi.advanceTimersByTimeAsync(5_001);
      await expect(answer).resolves.toBe(want);
      if (load) {
        expect(frame.srcdoc).toContain('<title>End of day Monday></title>');
        await vi.advanceTimersByTimeAsync(60_000);
        expect(frame.remove).toHaveBeenCalled();
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it('answers no without a document', async () => {
    await expect(printHtml('x', 'y', undefined)).resolves.toBe(false);
  });
});

describe('the sales list file', () => {
  it('writes each sale with its payment and return state', () => {
    const text = salesListCsv([
      {
        id: 'a1',
        reference: '0038658456740',
        created_at: '2026-12-01T09:00:00.000Z',
        operator: { name: 'Ada' },
        customer_info: null,
        payment: { method: 'card', reference: 'AUTH-9', last4: '4242' },
        payment_unverified: true,
        items: [{ name: 'Rice', quantity: 2 }, { name: 'Oil, 1L', quantity: 1 }],
        total: 18_500.5,
        total_discount: 0,
        returned_total: 3_000,
        net_total: 15_500.5,
        status: 'refunded',
        return_state: 'partial',
      },
      { id: 'b2', local_ref: 'L-2', created_at: 'x', creator: 'Bola', customer_info: { name: '-Chi' }, payment: { method: 'cash' }, items: [], total: 500, status: 'refunded' },
    ]);
    expect(text).toBe(
      file(
        'Receipt,Date,Sold by,Customer,Payment,Card reference,Card last 4,Payment confirmed,Items,Units,Discount,Total,Returned,Net,Status',
        '0038658456740,2026-12-01T09:00:00.000Z,Ada,Walk-in,Card,AUTH-9,4242,No,"Rice x2; Oil, 1L x1",3,0.00,18500.50,3000.00,15500.50,Partly returned',
        "L-2,x,Bola,'-Chi,Cash,,,,,0,0.00,500.00,500.00,0.00,Returned",
      ),
    );
  });

  it('names the file by the first and last local day', () => {
    const from = new Date(2026, 11, 1).getTime();
    const to = new Date(2026, 11, 8).getTime();
    expect(salesListFileName({ from, to }, to)).toBe('vorna-sales-2026-12-01-to-2026-12-07.csv');
    expect(salesListFileName(null, new Date(2026, 11, 13, 23, 30).getTime())).toBe('vorna-sales-2026-12-13.csv');
  });
});
