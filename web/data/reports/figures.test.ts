import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { endOfDayFigures } from './endOfDay';
import {
  buyList,
  buySuggestions,
  busiestWindow,
  catalogSnapshot,
  customersReport,
  hoursReport,
  movementSummary,
  paymentsReport,
  productRows,
  profitReport,
  returnEventsOf,
  returnLinesOf,
  reportView,
  staffRows,
  stockPicture,
  summaryReport,
  thinMarginRows,
  topProducts,
  unitsSoldByItem,
  idleStock,
  categoryRows,
  variantRows,
} from './figures';
import { reportPeriod, type Period } from './periods';
import { localZone } from './vocabulary';
import { line, sale } from './fixture.test-support';

function pinZone(tz: string) {
  const before = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = tz;
  });
  afterAll(() => {
    process.env.TZ = before;
  });
}

const range = (from: string, to: string): Period => ({ from: Date.parse(from), to: Date.parse(to) });
const NOW = Date.parse('2026-12-13T12:00:00Z');

describe('returns are dated by when the money went back', () => {
  pinZone('Africa/Lagos');
  const lastMonth = range('2026-11-01T00:00:00+01:00', '2026-12-01T00:00:00+01:00');
  const thisWeek = range('2026-12-07T00:00:00+01:00', '2026-12-14T00:00:00+01:00');
  const old = sale({
    id: 's-old',
    at: '2026-11-20T10:00:00+01:00',
    lines: [{ item: 'p1', qty: 2, sub: 1_000_000 }],
    returnedTotal: 1_000_000,
    returns: [{ at: '2026-12-09T11:00:00+01:00', total: 1_000_000, by: 'Bola', items: [{ item: 'p1', qty: 2 }] }],
  });

  it('a sale made last month and returned this week lowers this week only', () => {
    const week = summaryReport(reportView([old], thisWeek), localZone, NOW);
    expect(week).toMatchObject({ totalSales: 0, returns: 1_000_000, returnCount: 1, netSales: -1_000_000, count: 0, itemsSold: -2 });
    expect(week.trend.find((p) => p.key === '2026-12-09')?.net).toBe(-1_000_000);
    const month = summaryReport(reportView([old], lastMonth), localZone, NOW);
    // Last month reads as it did before the return: the sale still counts there.
    expect(month).toMatchObject({ totalSales: 1_000_000, returns: 0, returnCount: 0, netSales: 1_000_000, count: 1 });
  });

  it('the returns of the week fall on the taker and the product, not the seller', () => {
    const view = reportView([old], thisWeek);
    expect(staffRows(view)).toEqual([
      { name: 'Bola', count: 0, sold: 0, net: -1_000_000, averageSale: 0, items: -2, discounts: 0, returnCount: 1, returnTotal: 1_000_000 },
    ]);
    expect(productRows(view, catalogSnapshot([], []))[0]).toMatchObject({ sold: 0, returned: 2, quantity: -2, revenue: -1_000_000 });
  });

  it('splits a return into its recorded event and an undated remainder', () => {
    const s = sale({
      id: 's1',
      at: '2026-12-01T09:00:00Z',
      total: 500_000,
      returnedTotal: 300_000,
      returns: [{ at: '2026-12-02T09:00:00Z', total: 200_000, items: [] }],
    });
    const events = returnEventsOf(s);
    expect(events.map((e) => [e.total, new Date(e.atMs).toISOString(), e.dated, e.lines.length])).toEqual([
      [200_000, '2026-12-02T09:00:00.000Z', true, 0],
      [100_000, '2026-12-01T09:00:00.000Z', false, 0],
    ]);
    expect(reportView([s], range('2026-12-01T00:00:00Z', '2026-12-03T00:00:00Z')).undated).toBe(1);
  });

  it('a sale returned with no record of the event gets its lines from what was taken back', () => {
    const s = sale({
      id: 's2',
      at: '2026-12-01T09:00:00Z',
      lines: [
        { item: 'a', qty: 3, sub: 90_000 },
        { item: 'b', qty: 1, sub: 10_000 },
      ],
      returnedTotal: 30_000,
      returnedItems: [{ item: 'a', qty: 1 }],
    });
    expect(returnEventsOf(s)).toMatchObject([{ total: 30_000, dated: false, lines: [{ itemId: 'a', quantity: 1, value: 30_000 }] }]);
  });

  it('a completed sale with nothing given back has no return events', () => {
    expect(returnEventsOf(sale({ id: 's3', at: '2026-12-01T09:00:00Z', total: 100 }))).toEqual([]);
  });
});

describe('valuing the lines of a return', () => {
  const s = sale({
    id: 'v',
    at: '2026-12-01T09:00:00Z',
    lines: [
      { item: 'p1', qty: 3, sub: 100_000 },
      { item: 'p2', sku: 'P2-L', qty: 2, sub: 50_000, tax: 3_750 },
    ],
  });
  it.each([
    ['one of three units, before any adjustment', [{ itemId: 'p1', sku: null, quantity: 1 }], 0, [33_333]],
    ['one of three units, made to match the money given back', [{ itemId: 'p1', sku: null, quantity: 1 }], 33_334, [33_334]],
    ['more units than were sold are capped', [{ itemId: 'p1', sku: null, quantity: 5 }], 0, [100_000]],
    ['tax added on top is kept out of the line value', [{ itemId: 'p2', sku: 'P2-L', quantity: 1 }], 26_875, [25_000]],
    ['an unknown SKU falls back to the product', [{ itemId: 'p2', sku: 'OTHER', quantity: 2 }], 0, [50_000]],
    ['the difference from the money given back less tax goes to the largest line', [{ itemId: 'p1', sku: null, quantity: 1 }, { itemId: 'p2', sku: 'P2-L', quantity: 1 }], 60_000, [33_125, 25_000]],
    ['an item the sale never held is skipped', [{ itemId: 'zz', sku: null, quantity: 1 }], 5_000, []],
  ])('%s', (_, items, total, values) => {
    expect(returnLinesOf(s, items, total).map((l) => l.value)).toEqual(values);
  });
});

describe('summary and trend', () => {
  pinZone('Africa/Lagos');
  const day = (key: string, h = 10) => `${key}T${String(h).padStart(2, '0')}:00:00+01:00`;

  it('62 days are drawn day by day, 63 week by week from the first day', () => {
    const sixtyTwo = reportPeriod('custom', NOW, localZone, '2026-01-01', '2026-03-03') as Period;
    const sixtyThree = reportPeriod('custom', NOW, localZone, '2026-01-01', '2026-03-04') as Period;
    const sales = [sale({ id: 'a', at: day('2026-01-02'), total: 1000 }), sale({ id: 'b', at: day('2026-01-05'), total: 500 })];
    const a = summaryReport(reportView(sales, sixtyTwo), localZone, NOW);
    expect([a.grain, a.trend.length]).toEqual(['day', 62]);
    const b = summaryReport(reportView(sales, sixtyThree), localZone, NOW);
    expect(b.grain).toBe('week');
    expect(b.trend.slice(0, 2)).toEqual([
      { key: '2026-01-01', endKey: '2026-01-04', count: 1, net: 1000 },
      { key: '2026-01-05', endKey: '2026-01-11', count: 1, net: 500 },
    ]);
    expect(b.trend.at(-1)).toMatchObject({ key: '2026-03-02', endKey: '2026-03-04' });
  });

  it('the trend stops at today, and ties for the best day go to the earlier day', () => {
    const p = reportPeriod('this_month', NOW, localZone) as Period; // 1 to 13 December so far
    const sales = [
      sale({ id: '1', at: day('2026-12-02'), total: 5000 }),
      sale({ id: '2', at: day('2026-12-04'), total: 5000 }),
      sale({ id: '3', at: day('2026-12-05'), total: 2000, discount: 300 }),
      sale({ id: '4', at: day('2026-12-05', 12), total: 700, status: 'refunded' }),
    ];
    const r = summaryReport(reportView(sales, p), localZone, NOW);
    expect(r.trend.length).toBe(13);
    expect(r.bestDay).toEqual({ day: '2026-12-02', net: 5000, count: 1 });
    expect(r.worstDay).toEqual({ day: '2026-12-05', net: 2000, count: 1 });
    expect(r).toMatchObject({ totalSales: 12_700, returns: 700, netSales: 12_000, count: 3, averageSale: 4000, discounts: 300, daysWithoutSales: 10 });
  });
});

describe('profit', () => {
  const catalog = catalogSnapshot(
    [
      { id: 'a', data: { name: 'Rice 5kg', price: 150_000 } },
      { id: 'b', data: { name: 'Oil 1L', cost_price: 99_999 } },
      { id: 'c', data: { name: 'Soap', cost_price: 10_000 } },
    ],
    [],
  );
  const p = range('2026-12-01T00:00:00Z', '2026-12-08T00:00:00Z');
  const sales = [
    sale({
      id: 's1',
      at: '2026-12-02T10:00:00Z',
      lines: [
        { item: 'a', qty: 2, sub: 300_000 },
        { item: 'b', qty: 3, sub: 150_000, cost: 40_000 },
        { item: 'c', qty: 1, sub: 25_000 },
      ],
    }),
  ];

  it('uses the cost kept at sale, else today’s cost, and leaves out what has none', () => {
    const r = profitReport(reportView(sales, p), catalog);
    expect(r).toMatchObject({ revenue: 175_000, cost: 130_000, profit: 45_000, margin: 25.7, lines: 2, costAtSale: 1, costNow: 1 });
    expect(r.excluded).toEqual({ lines: 1, units: 2, revenue: 300_000, products: ['Rice 5kg'] });
    expect(r.rows.map((x) => [x.name, x.profit, x.margin])).toEqual([
      ['Oil 1L', 30_000, 20],
      ['Soap', 15_000, 60],
    ]);
    expect(thinMarginRows(r)).toEqual([]);
  });

  it('a return takes its value and its cost back out', () => {
    const returned = sale({
      ...{ id: 's2', at: '2026-12-03T10:00:00Z' },
      lines: [{ item: 'b', qty: 10, sub: 440_000, cost: 40_000 }],
      returnedTotal: 44_000,
      returns: [{ at: '2026-12-04T10:00:00Z', total: 44_000, items: [{ item: 'b', qty: 1 }] }],
    });
    const r = profitReport(reportView([returned], p), catalog);
    expect(r).toMatchObject({ revenue: 396_000, cost: 360_000, profit: 36_000, margin: 9.1 });
    expect(thinMarginRows(r).map((x) => x.name)).toEqual(['Oil 1L']);
  });
});

describe('payments, staff, customers and hours', () => {
  pinZone('Africa/Lagos');
  const p = range('2026-12-01T00:00:00+01:00', '2026-12-02T00:00:00+01:00');
  const at = (h: number, m = 0) => `2026-12-01T${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}:00+01:00`;

  it('payment rows net of what went back, with unconfirmed sales newest first', () => {
    const sales = [
      sale({ id: 'c1', at: at(9), total: 10_000 }),
      sale({ id: 't1', at: at(10), total: 20_000, method: 'transfer', unverified: true }),
      sale({ id: 't2', at: at(11), total: 30_000, method: 'Transfer', unverified: true, operator: null, reference: null }),
      sale({ id: 'c2', at: at(12), total: 5_000, returnedTotal: 5_000, returns: [{ at: at(13), total: 5_000, items: [] }] }),
      sale({ id: 'n1', at: at(14), total: 1_000, method: null }),
    ];
    const r = paymentsReport(reportView(sales, p));
    expect(r.rows.map((x) => [x.label, x.count, x.sold, x.returnedTotal, x.total, x.share])).toEqual([
      ['Bank transfer', 2, 50_000, 0, 50_000, 82],
      ['Cash', 1, 15_000, 5_000, 10_000, 16.4],
      ['Not recorded', 1, 1_000, 0, 1_000, 1.6],
    ]);
    expect(r.total).toBe(61_000);
    expect(r.averageSale).toBe(15_250);
    expect(r.unconfirmed).toMatchObject({ count: 2, total: 50_000 });
    expect(r.unconfirmed.sales.map((s) => [s.id, s.reference, s.staff])).toEqual([
      ['t2', null, 'Not recorded'],
      ['t1', 'R-t1', 'Ada'],
    ]);
  });

  it('only bank transfers wait to be confirmed, not card, POS or mobile-money payments', () => {
    const sales = ['card', 'pos', 'mobile_money', 'transfer'].map((method, i) => sale({ id: method, at: at(9 + i), total: 1_000 * (i + 1), method, unverified: true }));
    expect(paymentsReport(reportView(sales, p)).unconfirmed).toMatchObject({ count: 1, total: 4_000 });
  });

  it('one customer whether the phone starts with 234 or 0', () => {
    const sales = [
      sale({ id: '1', at: at(9), total: 4_000, customer: { name: 'Mrs Okafor', phone: '+234 803 123 4567' } }),
      sale({ id: '2', at: at(15), total: 6_000, customer: { name: 'Ngozi Okafor', phone: '0803-123-4567' } }),
      sale({ id: '3', at: at(10), total: 2_500 }),
    ];
    const r = customersReport(reportView(sales, p));
    expect(r.top).toEqual([
      { key: 'phone:08031234567', name: 'Ngozi Okafor', phone: '0803-123-4567', count: 2, net: 10_000, averageSale: 5_000, lastAtMs: Date.parse(at(15)) },
    ]);
    expect(r.named).toEqual({ count: 2, net: 10_000 });
    expect(r.walkIn).toEqual({ count: 1, net: 2_500 });
    expect(r.namedShare).toBe(80);
  });

  it('the busiest three hours need ten sales and 35 per cent of them', () => {
    const hoursOf = (list: number[]) => list.map((h, i) => sale({ id: `h${i}`, at: at(h, i % 60), total: 100 }));
    const twenty = hoursOf([12, 12, 12, 13, 13, 13, 14, 14, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
    const h = hoursReport(reportView(twenty, p), localZone);
    expect(busiestWindow(h)).toEqual({ from: 12, to: 15 });
    expect(h.busiest.map((b) => [b.hour, b.count])).toEqual([
      [12, 3],
      [13, 3],
      [14, 2],
    ]);
    expect(busiestWindow(hoursReport(reportView(twenty.slice(0, 9), p), localZone))).toBeNull();
    const even = hoursOf([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
    expect(busiestWindow(hoursReport(reportView(even, p), localZone))).toBeNull();
  });
});

describe('stock and buying', () => {
  const catalog = catalogSnapshot(
    [
      { id: 'low', data: { name: 'Milk', quantity_in_stock: 1, reorder_point: 5, price: 80_000, cost_price: 60_000 } },
      { id: 'out', data: { name: 'Bread', quantity_in_stock: 0, reorder_point: 5, price: 120_000 } },
      { id: 'fast', data: { name: 'Eggs', quantity_in_stock: 0, price: 30_000, cost_price: 25_000 } },
      { id: 'idle', data: { name: 'Candles', quantity_in_stock: 4, price: 50_000, cost_price: 20_000 } },
      {
        id: 'shirt',
        data: {
          name: 'Shirt',
          quantity_in_stock: 3,
          price: 900_000,
          variant_combinations: [
            { sku: 'S-S', combination: { Size: 'S' }, quantity_in_stock: 3, price: 1_000_000 },
            { sku: 'S-M', combination: { Size: 'M' }, quantity_in_stock: 0 },
          ],
        },
      },
    ],
    [],
  );
  const week = range('2026-12-01T00:00:00Z', '2026-12-08T00:00:00Z');
  const sales = [
    sale({ id: '1', at: '2026-12-02T10:00:00Z', lines: [{ item: 'low', qty: 7, sub: 560_000 }] }),
    sale({ id: '2', at: '2026-12-03T10:00:00Z', lines: [{ item: 'fast', qty: 29, sub: 870_000 }] }),
  ];
  const view = reportView(sales, week);

  it('suggests two weeks at the period’s pace, in whole numbers', () => {
    const s = buySuggestions(stockPicture(catalog), unitsSoldByItem(view), 7);
    // 29 × 14 / 7 is exactly 58; in floating point the division first gives 59
    expect(s.map((x) => [x.item.name, x.suggested, x.why])).toEqual([
      ['Eggs', 58, 'Sold 29 in these 7 days. None left.'],
      ['Milk', 13, 'Sold 7 in these 7 days. 1 left.'],
      ['Bread', 10, 'No sales in this period. None left.'],
    ]);
    expect(buySuggestions(stockPicture(catalog), unitsSoldByItem(view), 1).find((x) => x.item.name === 'Milk')?.why).toBe('Sold 7 in the last day. 1 left.');
  });

  it('the buy list puts what has run out and sells first, then variants that are out', () => {
    const list = buyList(catalog, view, 7);
    expect(list.map((e) => [e.item.name, e.suggested, e.cost, e.urgent, e.why])).toEqual([
      ['Eggs', 58, 1_450_000, true, 'None left · sold 29 in this period'],
      ['Bread', 10, null, false, 'None left'],
      ['Milk', 13, 780_000, false, '1 left · about 1 day at this pace'],
      ['Shirt', null, null, false, 'Out of M · the rest are in stock'],
    ]);
  });

  it('stock value, idle stock and variants priced on their own', () => {
    const pic = stockPicture(catalog);
    expect(pic).toMatchObject({ valueAtCost: 60_000 + 80_000, valueAtPrice: 80_000 + 200_000 + 3_000_000, withoutCost: 1, products: 3, units: 8 });
    expect(pic.outOfStock.map((i) => i.name)).toEqual(['Bread', 'Eggs']);
    expect(pic.lowStock.map((i) => i.name)).toEqual(['Milk']);
    expect(idleStock(view, catalog).map((r) => [r.item.name, r.valueAtCost, r.valueAtPrice])).toEqual([
      ['Shirt', null, 3_000_000],
      ['Candles', 80_000, 200_000],
    ]);
  });

  it('names stock changes in plain words and sums the same label', () => {
    const r = movementSummary([
      { kind: 'sale', reason: null, count: 3, unitsIn: 0, unitsOut: 5 },
      { kind: 'correction', reason: 'Correction: Damaged', count: 1, unitsIn: 0, unitsOut: 2 },
      { kind: 'correction', reason: 'damaged', count: 2, unitsIn: 0, unitsOut: 1 },
      { kind: 'correction', reason: '', count: 1, unitsIn: 4, unitsOut: 0 },
      { kind: 'correction', reason: 'counted', count: 1, unitsIn: 1, unitsOut: 0 },
      { kind: 'transfer', reason: null, count: 1, unitsIn: 1, unitsOut: 0 },
    ]);
    expect(r.rows.map((x) => [x.label, x.count, x.unitsIn, x.unitsOut])).toEqual([
      ['Correction: damaged', 3, 0, 3],
      ['Correction: no reason given', 1, 4, 0],
      ['Correction: recounted', 1, 1, 0],
      ['Sold to customers', 3, 0, 5],
      ['transfer', 1, 1, 0],
    ]);
  });
});

describe('products, categories and variants', () => {
  const catalog = catalogSnapshot(
    [
      { id: 'a', data: { name: 'Apple', SKU: 'AP', category_id: 'fruit' } },
      { id: 'b', data: { name: 'Banana', category_id: 'fruit' } },
      { id: 't', data: { name: 'Tee', category_id: 'wear' } },
    ],
    [
      { id: 'fruit', data: { name: 'fruit' } },
      { id: 'wear', data: { name: 'clothes' } },
    ],
  );
  const p = range('2026-12-01T00:00:00Z', '2026-12-08T00:00:00Z');
  const sales = [
    sale({ id: '1', at: '2026-12-02T10:00:00Z', lines: [{ item: 'a', qty: 4, sub: 4_000 }, { item: 'a', qty: 1, sub: 1_000 }, { item: 'b', qty: 1, sub: 6_000 }] }),
    sale({ id: '2', at: '2026-12-03T10:00:00Z', lines: [{ item: 't', sku: 'T-M', qty: 2, sub: 10_000, variant: 'Size: M' }, { item: null, name: ' Gift Wrap ', qty: 1, sub: 500 }] }),
    sale({
      id: '3',
      at: '2026-12-03T11:00:00Z',
      lines: [{ item: 't', sku: 'T-M', qty: 1, sub: 5_000, variant: 'Size: M' }],
      returnedTotal: 5_000,
      returns: [{ at: '2026-12-04T10:00:00Z', total: 5_000, items: [{ item: 't', sku: 'T-M', qty: 1 }] }],
    }),
  ];
  const view = reportView(sales, p);

  it('one row per product, kept units and money after returns', () => {
    const rows = productRows(view, catalog);
    expect(topProducts(rows, 'revenue').map((r) => [r.name, r.sku, r.category, r.quantity, r.revenue, r.sales])).toEqual([
      ['Tee', 'T-M', 'Clothes', 2, 10_000, 2],
      ['Banana', null, 'Fruit', 1, 6_000, 1],
      ['Apple', 'AP', 'Fruit', 5, 5_000, 1],
      [' Gift Wrap ', null, 'No category', 1, 500, 1],
    ]);
    expect(topProducts(rows, 'quantity', 2).map((r) => r.name)).toEqual(['Apple', 'Tee']);
    expect(categoryRows(rows)).toEqual([
      { name: 'Fruit', quantity: 6, revenue: 11_000, share: 51.2 },
      { name: 'Clothes', quantity: 2, revenue: 10_000, share: 46.5 },
      { name: 'No category', quantity: 1, revenue: 500, share: 2.3 },
    ]);
    expect(variantRows(view, catalog)).toEqual([{ product: 'Tee', variant: 'Size: M', sku: 'T-M', quantity: 2, returned: 1, revenue: 10_000 }]);
  });

  it('the first few of many products are the ones the whole order puts first, ties kept in their order', () => {
    const many = Array.from({ length: 200 }, (_, i) => ({
      key: `k${i}`, itemId: `p${i}`, name: ['Rice', 'rice', 'Beans', 'Ọbẹ'][i % 4], sku: null, category: 'Food',
      sold: 0, returned: 0, quantity: i % 3, grossRevenue: 0, returnedValue: 0, revenue: (i % 5) * 100, sales: 1,
    }));
    for (const measure of ['revenue', 'quantity'] as const) {
      expect(topProducts(many, measure, 10).map((r) => r.key)).toEqual(topProducts(many, measure).slice(0, 10).map((r) => r.key));
    }
  });
});

describe('end of day', () => {
  pinZone('Africa/Lagos');
  const p = range('2026-03-02T00:00:00+01:00', '2026-03-03T00:00:00+01:00');

  it('a fully returned sale is no sale, and a POS sale is a card sale', () => {
    const sales = [
      sale({ id: '1', at: '2026-03-02T09:00:00+01:00', total: 50_000 }),
      sale({ id: '2', at: '2026-03-02T10:00:00+01:00', total: 20_000, returnedTotal: 20_000, returns: [{ at: '2026-03-02T16:00:00+01:00', total: 20_000, items: [{ item: 'p1', qty: 1 }] }] }),
      sale({ id: '3', at: '2026-03-02T11:00:00+01:00', total: 30_000, method: 'pos' }),
      sale({ id: '4', at: '2026-03-02T12:00:00+01:00', total: 15_000, method: 'transfer', unverified: true }),
      sale({ id: '5', at: '2026-03-02T13:00:00+01:00', total: 7_000, method: 'mobile_money' }),
    ];
    const f = endOfDayFigures(reportView(sales, p));
    expect(f).toMatchObject({
      salesCount: 4,
      netSales: 102_000,
      items: 4,
      // The sale handed back in full is no cash sale and its return no cash given back: the row's
      // count and money are those of the same sales. It is still a return of the day.
      cash: { count: 1, sold: 50_000, refunded: 0, expected: 50_000, opening: 0 },
      card: { count: 1, total: 30_000, refunded: 0 },
      transfer: { count: 1, total: 15_000, unconfirmedCount: 1, unconfirmedTotal: 15_000 },
      other: [{ label: 'Mobile money', count: 1, total: 7_000, refunded: 0 }],
      returns: { count: 1, total: 20_000 },
      firstAtMs: Date.parse('2026-03-02T09:00:00+01:00'),
      lastAtMs: Date.parse('2026-03-02T16:00:00+01:00'),
    });
  });
});

describe('a sale handed back in full stands on its day unless it went back on its own shift that day', () => {
  pinZone('Africa/Lagos');
  const day = range('2026-03-02T00:00:00+01:00', '2026-03-03T00:00:00+01:00');
  const back = (at: string, total: number, shift: string | null) => ({ at, total, shift, items: [{ item: 'p1', qty: 1 }] });
  const sold = (shift: string | null, returns: ReturnType<typeof back>[]) =>
    sale({ id: 's', at: '2026-03-02T10:00:00+01:00', total: 20_000, shift, returnedTotal: returns.reduce((n, r) => n + r.total, 0), returns });
  // [sales counted, cash sales, cash given back, returns of the day]
  it.each([
    ['on its own shift that afternoon', sold('A', [back('2026-03-02T15:00:00+01:00', 20_000, 'A')]), [0, 0, 0, 1]],
    ['on its own shift in two parts', sold('A', [back('2026-03-02T11:00:00+01:00', 5_000, 'A'), back('2026-03-02T12:00:00+01:00', 15_000, 'A')]), [0, 0, 0, 2]],
    ['on a later shift that day', sold('A', [back('2026-03-02T18:00:00+01:00', 20_000, 'B')]), [1, 1, 20_000, 1]],
    ['on its own shift after midnight', sold('A', [back('2026-03-03T00:30:00+01:00', 20_000, 'A')]), [1, 1, 0, 0]],
    ['half on its own shift, half the next day', sold('A', [back('2026-03-02T11:00:00+01:00', 10_000, 'A'), back('2026-03-03T09:00:00+01:00', 10_000, 'B')]), [1, 1, 10_000, 1]],
    ['outside any shift that evening', sold(null, [back('2026-03-02T20:00:00+01:00', 20_000, null)]), [0, 0, 0, 1]],
    ['outside any shift, then on a shift that day', sold(null, [back('2026-03-02T20:00:00+01:00', 20_000, 'B')]), [1, 1, 20_000, 1]],
    ['outside any shift the next day', sold(null, [back('2026-03-03T09:00:00+01:00', 20_000, null)]), [1, 1, 0, 0]],
  ])('%s', (_what, s, want) => {
    const f = endOfDayFigures(reportView([s], day));
    expect([f.salesCount, f.cash.count, f.cash.refunded, f.returns.count]).toEqual(want);
    expect(staffRows(reportView([s], day))[0].count).toBe(want[0]);
  });

  it('a transfer handed back the next day still counts on its day, but is no longer one to check', () => {
    const s = sale({ id: 't', at: '2026-03-02T10:00:00+01:00', total: 20_000, method: 'transfer', unverified: true, shift: 'A', returnedTotal: 20_000, returns: [back('2026-03-03T09:00:00+01:00', 20_000, 'B')] });
    const f = endOfDayFigures(reportView([s], day));
    expect(f.transfer).toEqual({ count: 1, total: 20_000, refunded: 0, unconfirmedCount: 0, unconfirmedTotal: 0 });
    expect(paymentsReport(reportView([s], day)).unconfirmed.count).toBe(0);
  });

  it('units sold by weight add up as sold', () => {
    const f = endOfDayFigures(reportView([sale({ id: 'w', at: '2026-03-02T10:00:00+01:00', lines: [{ qty: 0.1, sub: 100 }, { qty: 0.2, sub: 200 }] })], day));
    expect(f.items).toBe(0.3);
  });
});

describe('a zone with summer time (Europe/London)', () => {
  pinZone('Europe/London');

  it('days and hours are the local ones on the day the clocks go forward', () => {
    const p = reportPeriod('custom', NOW, localZone, '2026-03-28', '2026-03-30') as Period;
    const sales = [
      sale({ id: 'a', at: '2026-03-29T23:30:00Z', total: 1_000 }), // 00:30 on the 30th, summer time
      sale({ id: 'b', at: '2026-03-29T12:30:00Z', total: 2_000 }), // 13:30 on the 29th
      sale({ id: 'c', at: '2026-03-28T23:59:00Z', total: 4_000 }), // still the 28th in winter time
      sale({ id: 'd', at: '2026-03-30T23:00:00Z', total: 8_000 }), // 31st: outside the period
    ];
    const view = reportView(sales, p);
    expect(view.made.map((s) => s.id)).toEqual(['a', 'b', 'c']);
    const r = summaryReport(view, localZone, NOW);
    expect(r.trend).toEqual([
      { key: '2026-03-28', endKey: '2026-03-28', count: 1, net: 4_000 },
      { key: '2026-03-29', endKey: '2026-03-29', count: 1, net: 2_000 },
      { key: '2026-03-30', endKey: '2026-03-30', count: 1, net: 1_000 },
    ]);
    const hours = hoursReport(view, localZone).hours;
    expect([hours[0].count, hours[13].count, hours[23].count]).toEqual([1, 1, 1]);
  });
});

it('a sale line keeps its variant text for the reports', () => {
  expect(line({ qty: 1, sub: 1, variant: 'Size: M, Colour: Red' }).variant).toBe('Size: M, Colour: Red');
});
