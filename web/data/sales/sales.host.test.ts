import { beforeAll, describe, expect, it } from 'vitest';
import { DbDriver, invokeCommand } from '../native';
import { migrate } from '../schema';
import { testKey, useHost } from '../../test/support/host';
import {
  countSales,
  countSalesFiltered,
  getSale,
  INVALID_CURSOR,
  listSales,
  listSalesFiltered,
  pageSalesFiltered,
  reportSalesPage,
  salesBounds,
  salesCoverage,
  salesCustomers,
  salesGlance,
  salesInsight,
  salesPeople,
  salesSummary,
  salesWithCardReference,
  unconfirmedPayments,
  type ReportSale,
} from './index';

const ada = { id: 'u1', name: 'Ada', role: 'manager' };
const tunde = { id: 'u2', name: 'tunde', role: 'cashier' };

// A month of a small shop, with every kind of return and payment state.
const SALES: Record<string, Record<string, unknown>> = {
  s1: {
    created_at: '2025-03-03T09:00:00.000Z',
    status: 'completed',
    total: 3700,
    subtotal: 3700,
    total_discount: 0,
    payment: { method: 'cash', amount: 5000 },
    operator: ada,
    reference: 'DAB12-1',
    local_ref: 'DAB12-1',
    items: [
      { item_id: 'p1', name: 'Rice', sku: 'RICE', quantity: 2, price: 1500, subtotal: 3000, cost_price: 900 },
      { item_id: 'p2', name: 'Beans', quantity: 1, price: 700, discount: null },
    ],
  },
  s2: {
    created_at: '2025-03-03T23:30:00.000Z',
    total: 10000,
    subtotal: 10500,
    total_discount: 500,
    payment: { method: 'transfer', reference: 'TRF-9' },
    payment_unverified: true,
    operator: tunde,
    customer_info: { name: 'Bola Ade', email: 'bola@example.com', phone: '0803' },
    reference: 'REF 50%_off\\ spring',
    items: [
      {
        item_id: 'p3',
        name: 'Shirt',
        sku: 'SH-RED',
        variant: { size: 'L', colour: 'red', note: '' },
        quantity: 4,
        price: 2625,
        discount: { type: 'manual', amount: 500 },
        subtotal: 10000,
        tax: { prices_include_tax: false, lines: [{ tax_id: 'vat', amount_kobo: 750 }, { tax_id: 'x', amount_kobo: 25 }] },
      },
    ],
  },
  s3: {
    created_at: '2025-03-04T12:00:00.000Z',
    status: 'refunded',
    total: 5000,
    total_discount: 300,
    payment: { method: 'card', reference: 'AB12 CD34', last4: '4242' },
    operator: ada,
    customer_info: { name: '' },
    sync_state: 'attention',
    reference: 'REF-50x_offq\\',
    items: [{ item_id: 'p1', quantity: 3, price: 1666.67 }],
  },
  s4: {
    created_at: '2025-03-05T10:00:00.000Z',
    status: 'refunded',
    total: 10000,
    total_discount: 0,
    returned_total: 4000,
    payment: { method: 'cash' },
    operator: ada,
    customer_info: { name: 'BOLA ADE', customer_id: 'c9' },
    reference: 'REF-5_0off',
    items: [{ item_id: 'p1', quantity: 5, price: 2000, variant: 'plain text' }],
    returned_items: [{ item_id: 'p1', sku: '', quantity: 2 }],
    returns: [
      { at: '2025-03-12T08:00:00.000Z', by: ada, total: 3000, items: [{ item_id: 'p1', sku: '', quantity: 1 }] },
      { at: '2025-03-10T08:00:00.000Z', by: tunde, total: 1000, items: [{ item_id: 'p1', sku: '', quantity: 1 }] },
    ],
  },
  s5: {
    created_at: '2025-03-06T10:00:00.000Z',
    status: 'refunded',
    total: 6000,
    returned_total: 6000,
    payment: { method: 'transfer' },
    payment_unverified: true,
    operator: tunde,
    reference: '50% off',
    items: [{ item_id: 'p2', quantity: 6, price: 1000 }],
    returned_items: [{ item_id: 'p2', sku: '', quantity: 6 }],
  },
  s6: {
    created_at: '2025-02-20T10:00:00.000Z',
    status: 'refunded',
    total: 2000,
    returned_total: 2000,
    payment: { method: 'cash' },
    returns: [{ at: '2025-03-12T09:00:00.000Z', by: ada, total: 2000, items: [] }],
    items: [{ item_id: 'p2', quantity: 2, price: 1000 }],
  },
  s7: {
    created_at: '2025-02-10T10:00:00.000Z',
    total: 1500,
    payment: { method: 'card', reference: 'ab12cd34' },
    items: [{ item_id: 'p1', quantity: 1, price: 1500 }],
  },
};

const MARCH = { from: Date.parse('2025-03-01T00:00:00Z'), to: Date.parse('2025-04-01T00:00:00Z') };

describe('sales queries over a fixture store', () => {
  useHost();
  let db: DbDriver;

  beforeAll(async () => {
    await invokeCommand('db_open', { path: 'sales.db', key: testKey('5') });
    db = new DbDriver();
    await migrate(db);
    await db.transaction(async (tx) => {
      for (const [id, data] of Object.entries(SALES)) {
        await tx.run("INSERT INTO docs (collection, id, data) VALUES ('sales', ?, ?)", [id, JSON.stringify(data)]);
      }
      await tx.run("INSERT INTO docs (collection, id, data) VALUES ('customers', 'c9', '{}')");
      const cmd = (seq: number, type: string, status: string, payload: unknown) =>
        tx.run(
          "INSERT INTO commands (seq, command_id, type, payload, occurred_at, status, created_at) VALUES (?, ?, ?, ?, '2025-03-01T00:00:00Z', ?, '2025-03-01T00:00:00Z')",
          [seq, `c-${seq}`, type, JSON.stringify(payload), status],
        );
      await cmd(1, 'sale.create', 'pending', { sale_id: 's1' });
      await cmd(2, 'sale.create', 'applied', { sale_id: 's2', items: [{ discount: { type: 'manual', amount: 500 } }] });
      await cmd(3, 'sale.return', 'rejected', { sale_id: 's4' });
      await cmd(4, 'sale.create', 'applied', { sale_id: 's5', items: [] });
      await cmd(5, 'inventory.create', 'pending', { sale_id: 's7' });
      const inbox = (command: string, kind: string, resolved: string | null) =>
        tx.run("INSERT INTO inbox (command_id, kind, detail, created_at, resolved_at) VALUES (?, ?, '{}', '2025-03-01', ?)", [
          command,
          kind,
          resolved,
        ]);
      await inbox('c-2', 'discount_differs', null);
      await inbox('c-4', 'needs_attention', null);
      await inbox('c-1', 'needs_attention', '2025-03-02');
    });
  });

  it('sums the month figure by figure', async () => {
    const insight = await salesInsight(db, { ...MARCH, status: 'returned' });
    expect(insight).toEqual({
      gross: { count: 5, total: 34700 },
      completed: { count: 3, total: 19700, discount: 500, units: 10 },
      returned: { count: 3, fully: 2, partly: 1, total: 15000 },
      byMethod: { cash: { count: 2, total: 9700 }, transfer: { count: 1, total: 10000 } },
    });
    const summary = await salesSummary(db, { ...MARCH, groupByDay: true, tzOffsetMinutes: 60 });
    expect(summary).toEqual({
      count: 3,
      total: 19700,
      discount: 500,
      unitsSold: 10,
      byMethod: insight.byMethod,
      refunded: { count: 3, total: 15000 },
      byDay: [
        { day: '2025-03-03', count: 1, total: 3700 },
        { day: '2025-03-04', count: 1, total: 10000 },
        { day: '2025-03-05', count: 1, total: 6000 },
      ],
    });
    const utc = await salesSummary(db, { ...MARCH, groupByDay: true });
    expect(utc.byDay?.[0]).toEqual({ day: '2025-03-03', count: 2, total: 13700 });
    const west = await salesSummary(db, { ...MARCH, groupByDay: true, tzOffsetMinutes: -600 });
    expect(west.byDay?.slice(0, 2)).toEqual([
      { day: '2025-03-02', count: 1, total: 3700 },
      { day: '2025-03-03', count: 1, total: 10000 },
    ]);
    expect(await unconfirmedPayments(db)).toEqual({ count: 1, total: 10000 });
  });

  it('gives no units and no methods for a period of only full returns', async () => {
    const s = await salesSummary(db, { from: '2025-03-06T00:00:00Z', to: '2025-03-07T00:00:00Z' });
    expect(s).toEqual({ count: 0, total: 0, discount: 0, unitsSold: 0, byMethod: {}, refunded: { count: 1, total: 6000 } });
  });

  it('counts the units of long sales and long returns too', async () => {
    const lines = (n: number) => Array.from({ length: n }, (_, i) => ({ item_id: `p${i}`, quantity: i + 1 }));
    const big = {
      created_at: '2026-01-10T10:00:00.000Z',
      status: 'refunded',
      total: 9000,
      returned_total: 500,
      items: lines(6),
      returned_items: lines(5),
    };
    await db.run("INSERT INTO docs (collection, id, data) VALUES ('sales', 'big', ?)", [JSON.stringify(big)]);
    try {
      const s = await salesSummary(db, { from: '2026-01-01T00:00:00Z', to: '2026-02-01T00:00:00Z', groupByDay: true });
      expect(s.unitsSold).toBe(21 - 15);
      expect(s.byDay).toEqual([{ day: '2026-01-10', count: 1, total: 8500 }]);
    } finally {
      await db.run("DELETE FROM docs WHERE collection = 'sales' AND id = 'big'");
    }
  });

  const ids = (docs: Array<{ id: string }>) => docs.map((d) => d.id);

  it('lists newest first with the plain filter and counts the same rows', async () => {
    expect(ids(await listSales(db, MARCH))).toEqual(['s5', 's4', 's3', 's2', 's1']);
    expect(ids(await listSales(db, MARCH, 2, 1))).toEqual(['s4', 's3']);
    expect(ids(await listSales(db, { paymentMethod: 'cash' }))).toEqual(['s4', 's1', 's6']);
    expect(ids(await listSales(db, { status: 'completed' }))).toEqual(['s2', 's1', 's7']);
    expect(await countSales(db, { status: 'refunded' })).toBe(4);
    expect(await countSales(db, MARCH)).toBe(5);
    expect(await countSales(db, { from: MARCH.from, to: Date.parse('2025-03-03T09:00:00.999Z') })).toBe(0);
    expect(await countSales(db, { from: MARCH.from, to: Date.parse('2025-03-03T09:00:01Z') })).toBe(1);
  });

  it('searches text literally, with %, _ and \\ standing for themselves', async () => {
    const search = async (s: string) => ids(await listSales(db, { search: s }));
    expect(await search('50%_off\\')).toEqual(['s2']);
    expect(await search('50%')).toEqual(['s5', 's2']);
    expect(await search('5_0')).toEqual(['s4']);
    expect(await search('bola@')).toEqual(['s2']);
    expect(await search("' OR 1=1 --")).toEqual([]);
    const rich = async (s: string) => ids(await listSalesFiltered(db, { search: s }));
    expect(await rich('  50%_off\\  ')).toEqual(['s2']);
    expect(await rich('4242')).toEqual(['s3']);
    expect(await rich('TRF-9')).toEqual(['s2']);
    expect(await rich('dab12')).toEqual(['s1']);
    expect(await rich('   ')).toHaveLength(7);
  });

  const statusCases: Array<[string, string[]]> = [
    ['returned', ['s5', 's3', 's6']],
    ['partial', ['s4']],
    ['unconfirmed', ['s2']],
    ['waiting', ['s1']],
    ['review', ['s5', 's4', 's3']],
    ['anything', ['s5', 's4', 's3', 's2', 's1', 's6', 's7']],
  ];
  it.each(statusCases)('rich status %s', async (status, expected) => {
    expect(ids(await listSalesFiltered(db, { status }))).toEqual(expected);
    expect(await countSalesFiltered(db, { status })).toBe(expected.length);
    // A page and the list's length in one statement: the count is the whole list's, not the page's,
    // and a page past the end still says how long the list is.
    const page = await pageSalesFiltered(db, { status }, 2, 1);
    expect([ids(page.sales), page.total]).toEqual([expected.slice(1, 3), expected.length]);
    expect(await pageSalesFiltered(db, { status }, 2, 50)).toEqual({ sales: [], total: expected.length });
  });

  it('gives the home screen its glance: newest sales, how many, and transfers to confirm', async () => {
    const glance = await salesGlance(db, 3);
    expect(ids(glance.sales)).toEqual(ids(await listSales(db, {}, 3, 0)));
    expect(glance.sales.map((s) => s.data)).toEqual((await listSales(db, {}, 3, 0)).map((s) => s.data));
    expect(glance.total).toBe(await countSales(db, {}));
    expect(glance.toConfirm).toEqual(await unconfirmedPayments(db));
  });

  it('filters by operator and customer ignoring case, and walk-in customers', async () => {
    expect(ids(await listSalesFiltered(db, { operator: 'ADA' }))).toEqual(['s4', 's3', 's1']);
    expect(ids(await listSalesFiltered(db, { customer: 'bola ade' }))).toEqual(['s4', 's2']);
    expect(ids(await listSalesFiltered(db, { customer: '__walk_in__', ...MARCH }))).toEqual(['s5', 's3', 's1']);
  });

  it('answers the small look-ups', async () => {
    expect(await salesPeople(db)).toEqual(['Ada', 'tunde']);
    expect(await salesCustomers(db)).toHaveLength(1);
    expect((await salesCustomers(db))[0].toLowerCase()).toBe('bola ade');
    expect(await salesWithCardReference(db, ' ab12 CD34 ', 's3')).toEqual([
      { id: 's7', receipt: 's7', at: '2025-02-10T10:00:00.000Z' },
    ]);
    expect((await salesWithCardReference(db, 'AB12CD34', null)).map((s) => s.id)).toEqual(['s3', 's7']);
    expect(await salesWithCardReference(db, '  ', null)).toEqual([]);
    expect(await salesBounds(db)).toEqual({
      count: 7,
      oldest: Date.parse('2025-02-10T10:00:00Z'),
      newest: Date.parse('2025-03-06T10:00:00Z'),
    });
    expect(await salesCoverage(db)).toEqual({ oldest: '2025-02-10T10:00:00.000Z', historyDays: null, synced: false });
    expect((await getSale(db, 's1'))?.total).toBe(3700);
    expect(await getSale(db, 'nope')).toBeNull();
  });

  it('walks the report feed a page at a time', async () => {
    const seen: string[] = [];
    let after: string | null = null;
    let pages = 0;
    do {
      const page: { sales: ReportSale[]; next: string | null } = await reportSalesPage(db, MARCH, { limit: 2, after });
      seen.push(...page.sales.map((s) => s.id));
      after = page.next;
      pages++;
    } while (after);
    expect(seen).toEqual(['s1', 's2', 's3', 's4', 's5']);
    expect(pages).toBe(3);
    const withReturns = await reportSalesPage(db, MARCH, { includeReturnsInPeriod: true });
    expect(withReturns.sales.map((s) => s.id)).toEqual(['s6', 's1', 's2', 's3', 's4', 's5']);
    expect(withReturns.next).toBeNull();
    const first = await reportSalesPage(db, {}, { limit: 0 });
    expect(first.sales.map((s) => s.id)).toEqual(['s7']);
    expect(first.next).toBe(`${Date.parse('2025-02-10T10:00:00Z') / 1000}|s7`);
  });

  it('refuses a malformed cursor', async () => {
    for (const after of ['abc|s1', '|s1', 'nobar']) {
      await expect(reportSalesPage(db, MARCH, { after })).rejects.toThrow(INVALID_CURSOR);
    }
  });

  it('shapes report sales and their lines', async () => {
    const { sales } = await reportSalesPage(db, MARCH);
    const byId = Object.fromEntries(sales.map((s) => [s.id, s]));
    expect(byId.s1).toMatchObject({
      atMs: Date.parse('2025-03-03T09:00:00Z'),
      at: '2025-03-03T09:00:00.000Z',
      status: 'completed',
      total: 3700,
      discount: 0,
      method: 'cash',
      unverified: false,
      operatorId: 'u1',
      operatorName: 'Ada',
      customerId: null,
      reference: 'DAB12-1',
      returnedTotal: 0,
      returnedItems: null,
      returns: [],
    });
    expect(byId.s1.lines).toEqual([
      { itemId: 'p1', sku: 'RICE', name: 'Rice', variant: null, quantity: 2, price: 1500, discount: 0, subtotal: 3000, taxAdded: 0, cost: 900 },
      { itemId: 'p2', sku: null, name: 'Beans', variant: null, quantity: 1, price: 700, discount: 0, subtotal: 700, taxAdded: 0, cost: null },
    ]);
    expect(byId.s2.lines[0]).toMatchObject({ variant: 'size: L, colour: red', discount: 500, subtotal: 10000, taxAdded: 775 });
    expect(byId.s2).toMatchObject({ unverified: true, customerName: 'Bola Ade', customerPhone: '0803', reference: 'REF 50%_off\\ spring' });
    expect(byId.s3).toMatchObject({ status: 'refunded', returnedTotal: 5000 });
    expect(byId.s3.lines[0]).toMatchObject({ price: 1667, subtotal: 5001, name: '' });
    expect(byId.s4).toMatchObject({ returnedTotal: 4000, customerId: 'c9', returnedItems: [{ itemId: 'p1', sku: '', quantity: 2 }] });
    expect(byId.s4.lines[0].variant).toBe('plain text');
    expect(byId.s4.returns.map((r) => [r.atMs, r.byName, r.total])).toEqual([
      [Date.parse('2025-03-10T08:00:00Z'), 'tunde', 1000],
      [Date.parse('2025-03-12T08:00:00Z'), 'Ada', 3000],
    ]);
  });
});
