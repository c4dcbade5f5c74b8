// The sale facts against the documents they describe: after every kind of write the facts must say
// what the documents say, and every list, count and total read from them must give the answer the
// same question asked of the documents themselves gives.
import { beforeAll, describe, expect, it } from 'vitest';
import { DbDriver, invokeCommand } from '../native';
import { migrate } from '../schema';
import { testKey, useHost } from '../../test/support/host';
import { linesUnitsExpr, RETURN_TIME_EXPR, SALE_STATUS_EXPR, SALE_TIME_EXPR, SALE_TOTAL_EXPR } from '../schema/statements';
import {
  countSalesFiltered,
  listSalesFiltered,
  reportSale,
  reportSalesPage,
  salesCoverage,
  salesCustomers,
  salesFacets,
  salesInsight,
  salesInsights,
  salesPeople,
  salesSummary,
  unconfirmedPayments,
  type ReportSale,
  type RichSalesFilter,
  type SalesInsight,
} from './index';

let seed = 20261209;
const rnd = () => {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed / 0x7fffffff;
};
const pick = <T,>(list: readonly T[]): T => list[Math.floor(rnd() * list.length)];

const DAY = 86_400_000;
const START = Date.parse('2026-11-01T00:00:00Z');
const OPERATORS = [{ id: 'u1', name: 'Ada' }, { id: 'u2', name: 'ada' }, { id: 'u3', name: 'Tunde' }, { id: 'u4', name: '' }, null];
const CUSTOMERS = [{ name: 'Bola Ade' }, { name: 'BOLA ADE' }, { name: '  ' }, { name: '' }, {}, null, { name: 'Ngozi', phone_no: '0803' }, { id: 'c1', name: 'Ngozi' }, { id: '', email: 'a@b' }, { customer_id: 7 }];
const METHODS = ['cash', 'transfer', 'Transfer', 'card', 'pos', 'mobile_money', null];
const TIMES = (t: number) => [
  new Date(t).toISOString(),
  new Date(t).toISOString().replace('Z', '+01:00'),
  new Date(t).toISOString().slice(0, 19) + '-05:00',
];

// A line as this version's till writes it: whole numbers throughout.
function cleanLine(): Record<string, unknown> {
  const quantity = pick([1, 2, 3]);
  const price = pick([500, 1500]);
  const l: Record<string, unknown> = { item_id: pick(['p1', 'p2', 'p3', null]), name: 'Thing', quantity, price, subtotal: quantity * price };
  if (rnd() < 0.3) l.discount = pick([{ amount: 200, type: 'manual' }, null]);
  if (rnd() < 0.3) l.cost_price = pick([900, 0, null]);
  if (rnd() < 0.2) delete l.subtotal;
  return l;
}

function line(): Record<string, unknown> {
  if (rnd() < 0.5) return cleanLine();
  const quantity = pick([1, 2, 3, 2.5, '2', null]);
  const price = pick([500, 1500, 1666.67, 0]);
  const l: Record<string, unknown> = { item_id: pick(['p1', 'p2', 'p3', 7]), name: pick(['Thing', 'Ọbẹ', 3]), sku: pick(['A', '', null]), quantity, price, subtotal: pick([undefined, 1500, 3000]) };
  if (rnd() < 0.3) l.variant = pick([{ Size: 'M', Colour: '' }, 'Red', '{"Size":"L"}', null, [1]]);
  if (rnd() < 0.3) l.discount = pick([{ amount: 200, type: 'manual' }, 150, { amount: '5' }]);
  if (rnd() < 0.3) l.tax = pick([{ prices_include_tax: false, lines: [{ amount_kobo: 75 }, { amount_kobo: 12.5 }] }, { prices_include_tax: true, lines: [{ amount_kobo: 75 }] }, [], 'vat']);
  if (rnd() < 0.3) l.cost_price = pick([900, 0, 1200.4, '900']);
  return l;
}

// A sale as the planners, the server or an older version may have left it.
function sale(n: number): Record<string, unknown> {
  const t = START + Math.floor(rnd() * 40 * DAY);
  const items: unknown[] = Array.from({ length: pick([0, 1, 2, 3, 4, 5, 7]) }, rnd() < 0.4 ? cleanLine : line);
  if (rnd() < 0.05) items.push(pick(['junk', 4, null]));
  const total = pick([1500, 3000, 10000, 0, 2999.5]);
  const d: Record<string, unknown> = {
    created_at: rnd() < 0.02 ? pick([null, 'not a time', '']) : pick(TIMES(t)),
    total: rnd() < 0.03 ? null : total,
    subtotal: total,
    total_discount: pick([0, 500, null, undefined]),
    payment: { method: pick(METHODS), reference: pick(['AB 12', 'ab12', '', undefined]) },
    operator: pick(OPERATORS),
    customer_info: pick(CUSTOMERS),
    reference: `R-${n}${pick(['', '%', '_x'])}`,
    items,
  };
  if (rnd() < 0.3) d.payment_unverified = pick([true, false, 1]);
  if (rnd() < 0.6) d.status = 'completed';
  if (rnd() < 0.3) {
    d.status = 'refunded';
    if (rnd() < 0.8) d.returned_total = pick([total, Math.floor(total / 2), total + 100, 0]);
    d.returned_items = (items.slice(0, pick([0, 1, 2, 6])) as Record<string, unknown>[]).map((l) => ({ item_id: l?.item_id, sku: l?.sku, quantity: pick([1, 2, '1']) }));
    if (rnd() < 0.7) {
      d.returns = Array.from({ length: pick([1, 2]) }, () => ({
        at: rnd() < 0.1 ? undefined : new Date(t + Math.floor(rnd() * 20 * DAY)).toISOString(),
        total: pick([500, 1000]),
        items: [],
      }));
    }
  }
  if (rnd() < 0.05) d.sync_state = 'attention';
  return d;
}

const FACT_COLUMNS = ['at', 'status', 'total', 'returned', 'fully', 'partly', 'discount', 'units', 'back', 'method', 'unverified', 'to_confirm', 'operator', 'customer', 'sync_state'];

// What each fact must be, read straight from the document.
const FROM_DOCUMENT = `SELECT id, ${SALE_TIME_EXPR} AS at, ${SALE_STATUS_EXPR} AS status, ${SALE_TOTAL_EXPR} AS total,
  CASE WHEN ${SALE_STATUS_EXPR} = 'refunded' THEN COALESCE(json_extract(data, '$.returned_total'), ${SALE_TOTAL_EXPR}) ELSE 0 END AS returned,
  COALESCE(json_extract(data, '$.total_discount'), 0) AS discount,
  ${linesUnitsExpr('$.items')} AS units, ${linesUnitsExpr('$.returned_items')} AS back,
  json_extract(data, '$.payment.method') AS method, COALESCE(json_extract(data, '$.payment_unverified') = 1, 0) AS unverified,
  json_extract(data, '$.operator.name') AS operator, json_extract(data, '$.customer_info.name') AS customer,
  json_extract(data, '$.sync_state') AS sync_state
  FROM docs WHERE collection = 'sales'`;

// ---- the same questions asked of the documents, as the sales queries asked them before the facts

const TIME = SALE_TIME_EXPR;
const STATUS = SALE_STATUS_EXPR;
const TOTAL = SALE_TOTAL_EXPR;
const RETURNED = `(CASE WHEN ${STATUS} = 'refunded' THEN COALESCE(json_extract(data, '$.returned_total'), ${TOTAL}) ELSE 0 END)`;
const FULL = `(${STATUS} = 'refunded' AND ${RETURNED} >= ${TOTAL})`;

function docWhere(f: RichSalesFilter): { sql: string; params: unknown[] } {
  const parts = ["collection = 'sales'"];
  const params: unknown[] = [];
  if (f.from != null) parts.push(`${TIME} >= ?`), params.push(Math.floor(Number(f.from) / 1000));
  if (f.to != null) parts.push(`${TIME} < ?`), params.push(Math.floor(Number(f.to) / 1000));
  if (f.paymentMethod) parts.push("json_extract(data, '$.payment.method') = ?"), params.push(f.paymentMethod);
  if (f.operator) parts.push("lower(json_extract(data, '$.operator.name')) = lower(?)"), params.push(f.operator);
  if (f.customer === '__walk_in__') parts.push("COALESCE(json_extract(data, '$.customer_info.name'), '') = ''");
  else if (f.customer) parts.push("lower(json_extract(data, '$.customer_info.name')) = lower(?)"), params.push(f.customer);
  if (f.search) parts.push("json_extract(data, '$.reference') LIKE ?"), params.push(`%${f.search}%`);
  if (f.status === 'returned') parts.push(FULL);
  if (f.status === 'partial') parts.push(`(${STATUS} = 'refunded' AND ${RETURNED} < ${TOTAL})`);
  if (f.status === 'unconfirmed') {
    parts.push(`(json_extract(data, '$.payment_unverified') = 1 AND NOT ${FULL} AND lower(json_extract(data, '$.payment.method')) = 'transfer')`);
  }
  return { sql: parts.join(' AND '), params };
}

async function insightFromDocuments(db: DbDriver, f: RichSalesFilter): Promise<SalesInsight> {
  const w = docWhere({ ...f, status: null });
  const [g] = await db.all<Record<string, number>>(
    `SELECT COUNT(*) AS n, COALESCE(SUM(${TOTAL}), 0) AS totals, COALESCE(SUM(${RETURNED}), 0) AS returned,
       COALESCE(SUM(${FULL}), 0) AS fully, COALESCE(SUM(${STATUS} = 'refunded' AND ${RETURNED} < ${TOTAL}), 0) AS partly,
       COALESCE(SUM(CASE WHEN ${FULL} THEN 0 ELSE COALESCE(json_extract(data, '$.total_discount'), 0) END), 0) AS kept,
       COALESCE(SUM(CASE WHEN ${FULL} THEN 0 ELSE ${linesUnitsExpr('$.items')} END), 0) AS sold,
       COALESCE(SUM(CASE WHEN ${STATUS} = 'refunded' AND ${RETURNED} < ${TOTAL} THEN ${linesUnitsExpr('$.returned_items')} ELSE 0 END), 0) AS back
     FROM docs WHERE ${w.sql}`,
    w.params,
  );
  // A method's total is what its sales kept, fully returned ones included (one returned for more than
  // it was sold lowers it); its count leaves them out.
  const methods = await db.all<{ method: unknown; n: number; total: number }>(
    `SELECT json_extract(data, '$.payment.method') AS method, SUM(NOT ${FULL}) AS n, SUM(${TOTAL} - ${RETURNED}) AS total
     FROM docs WHERE ${w.sql} GROUP BY method HAVING SUM(NOT ${FULL}) > 0`,
    w.params,
  );
  const completed = g.n - g.fully;
  return {
    gross: { count: g.n, total: g.totals },
    completed: { count: completed, total: g.totals - g.returned, discount: g.kept, units: completed > 0 ? Math.max(0, g.sold - g.back) : 0 },
    returned: { count: g.fully + g.partly, fully: g.fully, partly: g.partly, total: g.returned },
    byMethod: Object.fromEntries(methods.map((m) => [m.method === null ? 'unknown' : String(m.method), { count: m.n, total: m.total }])),
  };
}

describe('sale facts', () => {
  useHost();
  let db: DbDriver;

  beforeAll(async () => {
    await invokeCommand('db_open', { path: 'facts.db', key: testKey('f') });
    db = new DbDriver();
    // Sales already in the store before the facts existed are described by the upgrade itself.
    await db.run('CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)');
    const { SCHEMA_VERSIONS } = await import('../schema/statements');
    for (let v = 1; v <= 6; v++) for (const sql of SCHEMA_VERSIONS[v - 1]) if (!sql.startsWith('CREATE TABLE IF NOT EXISTS meta')) await db.run(sql);
    await db.run("INSERT INTO meta (key, value) VALUES ('schema_version', '6')");
    const insert = (id: string, data: unknown) => db.run("INSERT INTO docs (collection, id, data) VALUES ('sales', ?, ?)", [id, JSON.stringify(data)]);
    for (let n = 0; n < 150; n++) await insert(`old${String(n).padStart(4, '0')}`, sale(n));
    await migrate(db);
    await db.transaction(async (tx) => {
      for (let n = 0; n < 450; n++) {
        await tx.run("INSERT INTO docs (collection, id, data) VALUES ('sales', ?, ?)", [`s${String(n).padStart(4, '0')}`, JSON.stringify(sale(n))]);
      }
    });
    // Every later kind of write: an upsert (a rebase, a return), a replacing insert, a delete.
    for (let n = 0; n < 60; n++) {
      await db.run(
        "INSERT INTO docs (collection, id, data) VALUES ('sales', ?, ?) ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data",
        [`s${String(n * 7).padStart(4, '0')}`, JSON.stringify(sale(1000 + n))],
      );
    }
    for (let n = 0; n < 20; n++) await db.run("INSERT OR REPLACE INTO docs (collection, id, data) VALUES ('sales', ?, ?)", [`old${String(n * 3).padStart(4, '0')}`, JSON.stringify(sale(2000 + n))]);
    await db.run("DELETE FROM docs WHERE collection = 'sales' AND id LIKE 's%5'");
    await db.run("UPDATE docs SET data = json_set(data, '$.status', 'refunded', '$.returned_total', 500) WHERE collection = 'sales' AND id LIKE 's%8'");
    // Documents of other collections never become sales.
    await db.run("INSERT INTO docs (collection, id, data) VALUES ('customers', 's0001', '{\"name\":\"x\"}')");
  });

  it('say what each document says, after every kind of write', async () => {
    const docs = await db.all<Record<string, unknown>>(`${FROM_DOCUMENT} ORDER BY id`);
    const facts = await db.all<Record<string, unknown>>(`SELECT id, ${FACT_COLUMNS.join(', ')} FROM sale_facts ORDER BY id`);
    expect(docs.length).toBeGreaterThan(500);
    const expected = docs.map((d) => {
      const fully = d.status === 'refunded' && (d.returned as number) >= (d.total as number) ? 1 : 0;
      const partly = d.status === 'refunded' && !fully ? 1 : 0;
      const toConfirm = d.unverified && !fully && String(d.method ?? '').toLowerCase() === 'transfer' ? 1 : 0;
      return { ...d, fully, partly, to_confirm: toConfirm };
    });
    expect(facts).toEqual(expected);
    const returns = await db.all<{ n: number }>(
      `SELECT COUNT(*) AS n FROM docs d, json_each(d.data, '$.returns') r WHERE d.collection = 'sales'
       AND NOT EXISTS (SELECT 1 FROM sale_returns s WHERE s.sale_id = d.id AND s.idx = r.key AND s.at IS ${RETURN_TIME_EXPR})`,
    );
    expect(returns[0].n).toBe(0);
    const stray = await db.all<{ n: number }>("SELECT COUNT(*) AS n FROM sale_returns WHERE sale_id NOT IN (SELECT id FROM docs WHERE collection = 'sales')");
    expect(stray[0].n).toBe(0);
  });

  it('a document that is not what a sale should be never blocks its write', async () => {
    const odd = [{ returns: 'soon', items: { a: 1 } }, { returns: ['x', 3, { at: 7 }], total: 'lots' }, []];
    for (const [i, data] of odd.entries()) {
      await db.run("INSERT INTO docs (collection, id, data) VALUES ('sales', ?, ?)", [`odd${i}`, JSON.stringify(data)]);
    }
    const rows = await db.all<{ id: string }>("SELECT id FROM sale_facts WHERE id LIKE 'odd%' ORDER BY id");
    expect(rows.map((r) => r.id)).toEqual(['odd0', 'odd1', 'odd2']);
    await db.run("DELETE FROM docs WHERE id LIKE 'odd%'");
  });

  const windows = Array.from({ length: 12 }, (_, i) => ({ from: START + i * 3 * DAY + 3_600_000 * i, to: START + (i * 3 + 1 + (i % 4) * 5) * DAY }));
  const filters: RichSalesFilter[] = [
    {},
    { paymentMethod: 'transfer' },
    { operator: 'ADA' },
    { customer: '__walk_in__' },
    { customer: 'bola ade' },
    { search: 'R-1' },
    { status: 'returned' },
    { status: 'partial', paymentMethod: 'cash' },
    { status: 'unconfirmed' },
  ];

  it('give the totals the documents give, window by window', async () => {
    for (const f of filters) {
      for (const w of windows) expect(await salesInsight(db, { ...f, ...w })).toEqual(await insightFromDocuments(db, { ...f, ...w }));
      const many = await salesInsights(db, windows, f);
      expect(many).toEqual(await Promise.all(windows.map((w) => insightFromDocuments(db, { ...f, ...w }))));
    }
    const year = await salesSummary(db, { from: START, to: START + 60 * DAY, groupByDay: true, tzOffsetMinutes: -300 });
    const byDay = await db.all<{ day: string; count: number; total: number }>(
      `SELECT date(json_extract(data, '$.created_at'), '-300 minutes') AS day, COUNT(*) AS count, SUM(${TOTAL} - ${RETURNED}) AS total
       FROM docs WHERE collection = 'sales' AND ${TIME} >= ? AND ${TIME} < ? AND NOT ${FULL} GROUP BY day ORDER BY day`,
      [START / 1000, START / 1000 + 60 * 86400],
    );
    expect(year.byDay).toEqual(byDay);
  });

  it('list and count the sales the documents list, newest first', async () => {
    for (const f of [...filters, { status: 'unconfirmed', from: START, to: START + 9 * DAY }]) {
      for (const w of [{}, windows[3], windows[7]]) {
        const q = { ...f, ...w };
        const expected = docWhere(q);
        const ids = await db.all<{ id: string }>(`SELECT id FROM docs WHERE ${expected.sql} ORDER BY ${TIME} DESC, id DESC`, expected.params);
        expect(await countSalesFiltered(db, q)).toBe(ids.length);
        const first = await listSalesFiltered(db, q, 15, 0);
        const later = await listSalesFiltered(db, q, 15, 30);
        expect([...first, ...later].map((s) => s.id)).toEqual([...ids.slice(0, 15), ...ids.slice(30, 45)].map((r) => r.id));
      }
    }
    const waiting = await db.all<{ n: number }>(
      `SELECT COUNT(*) AS n FROM docs WHERE collection = 'sales' AND json_extract(data, '$.payment_unverified') = 1 AND NOT ${FULL}
       AND lower(json_extract(data, '$.payment.method')) = 'transfer'`,
    );
    expect((await unconfirmedPayments(db)).count).toBe(waiting[0].n);
  });

  it('walk the report feed of a period with the older sales returned in it', async () => {
    for (const w of windows.slice(0, 6)) {
      const bounds = [Math.floor(w.from / 1000), Math.floor(w.to / 1000)];
      const expected = await db.all<{ id: string }>(
        `SELECT id FROM docs WHERE collection = 'sales' AND ((${TIME} >= ? AND ${TIME} < ?) OR EXISTS (
           SELECT 1 FROM json_each(data, '$.returns') r WHERE ${RETURN_TIME_EXPR} >= ? AND ${RETURN_TIME_EXPR} < ?))
         ORDER BY ${TIME}, id`,
        [...bounds, ...bounds],
      );
      const seen: ReportSale[] = [];
      let after: string | null = null;
      do {
        const page = await reportSalesPage(db, w, { limit: 7, after, includeReturnsInPeriod: true });
        seen.push(...page.sales);
        after = page.next;
      } while (after);
      expect(seen.map((s) => s.id)).toEqual(expected.map((r) => r.id));
      // Each sale is read as just the fields a report looks at: it must be the sale its whole
      // document gives, however odd the document.
      const docs = await db.all<{ id: string; t: number; data: string }>(
        `SELECT id, ${TIME} AS t, data FROM docs WHERE collection = 'sales' AND id IN (${seen.map(() => '?').join(', ')})`,
        seen.map((s) => s.id),
      );
      const whole = new Map(docs.map((d) => [d.id, reportSale(d.id, d.t ?? 0, JSON.parse(d.data))]));
      expect(seen).toEqual(seen.map((s) => whole.get(s.id)));
      expect(seen.some((s) => s.lines.length > 2 && s.status === 'completed')).toBe(true);
    }
  });

  it('add up in the store every sale whose figures the page would add up the same way', async () => {
    const till = { created_at: '2026-11-03T10:00:00Z', status: 'completed', total: 3000, total_discount: 0, customer_info: null,
      payment: { method: 'cash' }, operator: { name: 'Ada' },
      items: [{ item_id: 'p1', name: 'Rice', sku: null, quantity: 2, price: 1500, discount: null, subtotal: 3000, variant: { Size: 'M' } }] };
    const back = { at: '2026-11-04T09:00:00.000Z', by: { name: 'Tunde' }, total: 1500, items: [{ item_id: 'p1', sku: '', quantity: 1 }] };
    const handedBack = { ...till, status: 'refunded', returned_total: 1500, returned_items: [{ item_id: 'p1', sku: '', quantity: 1 }], returns: [back] };
    const cases: [string, Record<string, unknown>, number][] = [
      ['a walk-in sale as the till writes it', till, 1],
      ['a sale with no customer fields at all', { ...till, customer_info: undefined }, 1],
      ['a customer known by id', { ...till, customer_info: { id: 'c1', name: 'Ngozi' } }, 1],
      ['a customer known only by name', { ...till, customer_info: { name: 'Ngozi' } }, 1],
      ['a returned sale that recorded no return of its own', { ...till, status: 'refunded' }, 0],
      ['a sale handed back in part, as the till records it', handedBack, 1],
      ['a return with no time of its own', { ...handedBack, returns: [{ ...back, at: undefined }] }, 0],
      ['a return timed without a zone', { ...handedBack, returns: [{ ...back, at: '2026-11-04T09:00:00' }] }, 0],
      ['a return of a product named by a number', { ...handedBack, returns: [{ ...back, items: [{ item_id: 7, quantity: 1 }] }] }, 0],
      ['a returned line whose added tax is in part kobo', { ...handedBack, items: [{ ...till.items[0], tax: { prices_include_tax: false, lines: [{ amount_kobo: 12.5 }] } }] }, 0],
      ['a transfer not yet confirmed', { ...till, payment_unverified: true }, 1],
      ['a discount in part kobo', { ...till, total_discount: 0.5 }, 0],
      ['a line priced in part kobo', { ...till, items: [{ ...till.items[0], price: 1499.5 }] }, 0],
      ['a product id that is a number', { ...till, items: [{ ...till.items[0], item_id: 7 }] }, 0],
      ['a line without a product id', { ...till, items: [{ ...till.items[0], item_id: null }] }, 0],
    ];
    for (const [i, [, data]] of cases.entries()) {
      await db.run("INSERT INTO docs (collection, id, data) VALUES ('sales', ?, ?)", [`case${String(i).padStart(2, '0')}`, JSON.stringify(data)]);
    }
    const rows = await db.all<{ id: string; folded: number }>("SELECT id, folded FROM sale_reads WHERE id LIKE 'case%' ORDER BY id");
    expect(rows.map((r, i) => [cases[i][0], r.folded])).toEqual(cases.map(([what, , folded]) => [what, folded]));
    expect(await db.all("SELECT method, operator, discount, units FROM sale_reads WHERE id = 'case00'")).toEqual([{ method: 'cash', operator: 'Ada', discount: 0, units: 2 }]);
    const lines = await db.all("SELECT sale_id, item_id, sku, name, variant, quantity, subtotal, cost FROM sale_lines WHERE sale_id LIKE 'case%'");
    expect(lines.filter((l) => ['case00', 'case01'].includes(String(l.sale_id)))).toEqual([
      { sale_id: 'case00', item_id: 'p1', sku: null, name: 'Rice', variant: '{"Size":"M"}', quantity: 2, subtotal: 3000, cost: null },
      { sale_id: 'case01', item_id: 'p1', sku: null, name: 'Rice', variant: '{"Size":"M"}', quantity: 2, subtotal: 3000, cost: null },
    ]);
    // The return of the sale handed back in part is a row of its own, dated by its own time, with
    // its line valued as the page values it; the sale still stood.
    const part = `case${String(cases.findIndex(([, d]) => d === handedBack)).padStart(2, '0')}`;
    expect(await db.all('SELECT stood, returned, cid, cname FROM sale_reads WHERE id = ?', [part])).toEqual([{ stood: 1, returned: 1500, cid: null, cname: null }]);
    expect(await db.all('SELECT ev, at_ms, dated, total, units, by_name, method FROM sale_refunds WHERE sale_id = ?', [part])).toEqual([
      { ev: 0, at_ms: Date.parse(back.at), dated: 1, total: 1500, units: 1, by_name: 'Tunde', method: 'cash' },
    ]);
    expect(await db.all('SELECT item_id, sku, name, variant, quantity, value FROM sale_refund_lines WHERE sale_id = ?', [part])).toEqual([
      { item_id: 'p1', sku: null, name: 'Rice', variant: '{"Size":"M"}', quantity: 1, value: 1500 },
    ]);
    await db.run("DELETE FROM docs WHERE id LIKE 'case%'");
    expect(
      await db.all(
        "SELECT id FROM sale_reads WHERE id LIKE 'case%' UNION ALL SELECT sale_id FROM sale_lines WHERE sale_id LIKE 'case%' UNION ALL SELECT sale_id FROM sale_refunds WHERE sale_id LIKE 'case%' UNION ALL SELECT sale_id FROM sale_refund_lines WHERE sale_id LIKE 'case%'",
      ),
    ).toEqual([]);
  });

  it('name the sellers and customers the documents name', async () => {
    const people = await db.all<{ name: unknown }>(
      `SELECT DISTINCT json_extract(data, '$.operator.name') AS name FROM docs WHERE collection = 'sales'
       AND COALESCE(json_extract(data, '$.operator.name'), '') <> '' ORDER BY lower(name), name`,
    );
    expect(await salesPeople(db)).toEqual(people.map((p) => p.name));
    const customers = await db.all<{ name: unknown }>(
      `SELECT MIN(json_extract(data, '$.customer_info.name')) AS name FROM docs WHERE collection = 'sales'
       AND trim(COALESCE(json_extract(data, '$.customer_info.name'), '')) <> ''
       GROUP BY lower(json_extract(data, '$.customer_info.name')) ORDER BY lower(name)`,
    );
    expect(await salesCustomers(db)).toEqual(customers.map((c) => c.name));
    // The list's menus come in one read, the same as asked one by one.
    expect(await salesFacets(db)).toEqual({
      staff: await salesPeople(db),
      customers: await salesCustomers(db),
      unconfirmed: await unconfirmedPayments(db),
      coverage: await salesCoverage(db),
    });
  });
});
