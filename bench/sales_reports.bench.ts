// Sales figures over a year of data (100,000 sales, 300,000 lines) on a real SQLCipher file through
// the command host: the sales summary with its days, one filtered list page with its count and
// insight, and a full walk of the report feed. Each is measured against raw statements that answer
// the same question straight from the sale documents along their time index (the way the figures
// were read before the sale facts), and against its own statements replayed through db_all, so the
// ratios give the gain over reading the documents and the cost of the page-side layer.
//
// Run with bench/sales_reports.sh (vitest bench, rooted in web/ so the page's modules resolve).
// This file sits outside web/, so vitest is reached by path.
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { DbDriver } from '../web/data/native/driver';
import { invokeCommand } from '../web/data/native/invoke';
import { setTransport } from '../web/data/native/transport';
import { migrate } from '../web/data/schema/migrate';
import {
  countSalesFiltered,
  listSalesFiltered,
  reportSalesPage,
  salesInsight,
  salesSummary,
  type SqlReader,
} from '../web/data/sales';
import { startHost } from '../web/test/support/host';
import { LocalEngine } from '../web/data/engine/engine';
import { storeCommands } from '../web/data/planners';
import { loadReportData } from '../web/data/reports/load';


const SALES = Number(process.env.BENCH_SALES ?? 100_000);
const YEAR_START = Date.parse('2024-01-01T00:00:00Z');
const YEAR_MS = 366 * 24 * 3600 * 1000;
const YEAR = { from: YEAR_START, to: YEAR_START + YEAR_MS };
const JUNE = { from: Date.parse('2024-06-01T00:00:00Z'), to: Date.parse('2024-07-01T00:00:00Z') };

// Deterministic data: the same year every run.
let seed = 12345;
function rnd(): number {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed / 0x7fffffff;
}
const pick = <T>(list: readonly T[]): T => list[Math.floor(rnd() * list.length)];

const OPERATORS = ['Ada', 'Tunde', 'Bola', 'Chidi', 'Ngozi'].map((name, i) => ({ id: `u${i}`, name, role: 'cashier' }));
const CUSTOMERS = Array.from({ length: 200 }, (_, i) => ({ name: `Customer ${i}`, phone_no: `080${i}` }));

// Sales arrive in time order in a real store, and so does this year.
const TIMES = Array.from({ length: SALES }, () => YEAR_START + Math.floor(rnd() * YEAR_MS)).sort((a, b) => a - b);

function makeSale(n: number): Record<string, unknown> {
  const at = new Date(TIMES[n]).toISOString();
  const items = Array.from({ length: 3 }, () => {
    const quantity = 1 + Math.floor(rnd() * 3);
    const price = 500 + Math.floor(rnd() * 50) * 100;
    return { item_id: `p${Math.floor(rnd() * 500)}`, name: 'Product', sku: null, quantity, price, discount: null, subtotal: quantity * price };
  });
  const total = items.reduce((s, l) => s + l.subtotal, 0);
  const r = rnd();
  const method = r < 0.5 ? 'cash' : r < 0.8 ? 'transfer' : 'card';
  const sale: Record<string, unknown> = {
    items,
    subtotal: total,
    total_discount: 0,
    total,
    payment: { method, amount: total },
    status: 'completed',
    source: 'pos',
    operator: pick(OPERATORS),
    reference: `DAB12-${n}`,
    local_ref: `DAB12-${n}`,
    customer_info: rnd() < 0.4 ? pick(CUSTOMERS) : null,
    created_at: at,
    _local: true,
  };
  if (method !== 'cash' && rnd() < 0.15) sale.payment_unverified = true;
  if (rnd() < 0.1) {
    const full = rnd() < 0.5;
    const back = full ? total : items[0].subtotal;
    sale.status = 'refunded';
    sale.returned_total = back;
    sale.returned_items = full
      ? items.map((l) => ({ item_id: l.item_id, sku: '', quantity: l.quantity }))
      : [{ item_id: items[0].item_id, sku: '', quantity: items[0].quantity }];
    sale.returns = [{ at, by: sale.operator, total: back, items: sale.returned_items }];
  }
  return sale;
}

const host = await startHost();
setTransport(host.transport);
await invokeCommand('db_open', { path: 'year.db', key: '7'.repeat(64) });
const driver = new DbDriver();
await migrate(driver);
const ROWS = 400;
for (let start = 0; start < SALES; start += ROWS * 25) {
  await driver.transaction(async (tx) => {
    for (let s = start; s < Math.min(SALES, start + ROWS * 25); s += ROWS) {
      const count = Math.min(ROWS, SALES - s);
      const params: string[] = [];
      for (let i = 0; i < count; i++) params.push(`s${String(s + i).padStart(7, '0')}`, JSON.stringify(makeSale(s + i)));
      await tx.run(`INSERT INTO docs (collection, id, data) VALUES ${Array(count).fill("('sales', ?, ?)").join(', ')}`, params);
    }
  });
}
// No statistics: a store is opened without taking any, and no figure may depend on what the
// planner happened to sample.

afterAll(async () => {
  setTransport(null);
  await host.close();
});

// Records the statements a function sends, so the baseline replays exactly those.
function recorder(): { reader: SqlReader; statements: Array<[string, readonly unknown[]]> } {
  const statements: Array<[string, readonly unknown[]]> = [];
  const reader: SqlReader = {
    all: (sql, params) => {
      statements.push([sql, params ?? []]);
      return driver.all(sql, params);
    },
  };
  return { reader, statements };
}

async function recorded(fn: (db: SqlReader) => Promise<unknown>): Promise<Array<[string, readonly unknown[]]>> {
  const r = recorder();
  await fn(r.reader);
  return r.statements;
}

async function replay(statements: Array<[string, readonly unknown[]]>): Promise<void> {
  for (const [sql, params] of statements) await driver.all(sql, params);
}

const summary = (db: SqlReader) => salesSummary(db, { ...YEAR, groupByDay: true, tzOffsetMinutes: 60 });
const FILTER = { ...JUNE, paymentMethod: 'transfer', search: 'DAB12-1' };
const listPage = async (db: SqlReader) => {
  await Promise.all([listSalesFiltered(db, FILTER, 50, 0), countSalesFiltered(db, FILTER), salesInsight(db, FILTER)]);
};
const walk = async (db: SqlReader) => {
  let after: string | null = null;
  let seen = 0;
  do {
    const page = await reportSalesPage(db, YEAR, { limit: 2000, after, includeReturnsInPeriod: true });
    seen += page.sales.length;
    after = page.next;
  } while (after);
  if (seen !== SALES) throw new Error(`report walk saw ${seen} of ${SALES} sales`);
};

// The reports page for one day: the day's sales and the returns made that day, the products,
// stock changes and new customers.
const engine = await LocalEngine.open({ driver, deviceId: 'ab-12cd', commands: storeCommands });
const ONE_DAY = { from: Date.parse('2024-06-12T00:00:00+01:00'), to: Date.parse('2024-06-13T00:00:00+01:00') };
const oneDay = async () => {
  const data = await loadReportData(engine, ONE_DAY);
  if (data.view.made.length === 0) throw new Error('the day holds no sales');
};

const summarySql = await recorded(summary);
const listSql = await recorded(listPage);
const walkSql = await recorded(walk);
const OPTIONS = { iterations: 5, warmupIterations: 1, time: 0, warmupTime: 0 };

// ---- the same questions asked of the documents along their time index

const TIME = "CAST(strftime('%s', json_extract(data, '$.created_at')) AS INTEGER)";
const ALONG_TIME = `docs INDEXED BY docs_sales_time WHERE collection = 'sales' AND ${TIME} >= ? AND ${TIME} < ?`;
const secs = (p: { from: number; to: number }) => [Math.floor(p.from / 1000), Math.floor(p.to / 1000)];
const STATUS = "COALESCE(json_extract(data, '$.status'), 'completed')";
const RETURNED = `CASE WHEN ${STATUS} = 'refunded' THEN COALESCE(json_extract(data, '$.returned_total'), json_extract(data, '$.total')) ELSE 0 END`;
const rawSummary = async () => {
  await driver.all(
    `SELECT json_extract(data, '$.payment.method') AS method, date(json_extract(data, '$.created_at'), '+60 minutes') AS day,
       COUNT(*), SUM(json_extract(data, '$.total')), SUM(${RETURNED}), SUM(json_extract(data, '$.total_discount')),
       SUM((SELECT SUM(json_extract(it.value, '$.quantity')) FROM json_each(data, '$.items') it))
     FROM ${ALONG_TIME} GROUP BY method, day`,
    secs(YEAR),
  );
};
const rawList = async () => {
  const where = `${ALONG_TIME} AND json_extract(data, '$.payment.method') = ? AND json_extract(data, '$.reference') LIKE ?`;
  const params = [...secs(JUNE), FILTER.paymentMethod, `%${FILTER.search}%`];
  await driver.all(`SELECT id, data FROM ${where} ORDER BY ${TIME} DESC, id DESC LIMIT 50`, params);
  await driver.all(`SELECT COUNT(*) FROM ${where}`, params);
  await driver.all(`SELECT COUNT(*), SUM(json_extract(data, '$.total')), SUM(${RETURNED}) FROM ${where}`, params);
};
const rawDay = async () => {
  await driver.all(`SELECT id, data FROM ${ALONG_TIME} ORDER BY ${TIME}, id`, secs(ONE_DAY));
};
const rawWalk = async () => {
  let after = -1;
  for (;;) {
    const rows = await driver.all<{ t: number }>(
      `SELECT id, ${TIME} AS t, data FROM ${ALONG_TIME} AND ${TIME} > ? ORDER BY ${TIME}, id LIMIT 2000`,
      [...secs(YEAR), after],
    );
    if (rows.length < 2000) break;
    after = rows[rows.length - 1].t;
  }
};

describe(`sales summary of a year (${SALES} sales)`, () => {
  bench('salesSummary', () => summary(driver), OPTIONS);
  bench('raw statement over the documents', rawSummary, OPTIONS);
  bench('same SQL through db_all', () => replay(summarySql), OPTIONS);
});

describe('filtered list page (list, count and insight)', () => {
  bench('listSalesFiltered + count + insight', () => listPage(driver), OPTIONS);
  bench('raw statements over the documents', rawList, OPTIONS);
  bench('same SQL through db_all', () => replay(listSql), OPTIONS);
});

describe('report data for one day', () => {
  bench('loadReportData', oneDay, OPTIONS);
  bench("raw statement: the day's sale documents", rawDay, OPTIONS);
});

describe('full report-feed walk', () => {
  bench('reportSalesPage walk', () => walk(driver), { ...OPTIONS, iterations: 3 });
  bench('raw pages of documents', rawWalk, { ...OPTIONS, iterations: 3 });
  bench('same SQL through db_all', () => replay(walkSql), { ...OPTIONS, iterations: 3 });
});
