// Every statement that reads the sales of a period walks the time index, whatever statistics the
// store's planner holds: none, sampled ones that call the sales few, or a full count. Without the
// index a day's figures read every sale the store ever made.
import { beforeAll, describe, expect, it } from 'vitest';
import { DbDriver, invokeCommand } from '../native';
import { migrate } from '../schema';
import { testKey, useHost } from '../../test/support/host';
import {
  comparedStatements,
  countSales,
  foldedStatements,
  wholeSalesStatement,
  countSalesFiltered,
  listSales,
  listSalesFiltered,
  reportSalesPage,
  salesCoverage,
  salesInsight,
  salesInsights,
  salesSummary,
  type SqlReader,
} from './index';

const DAY = 86_400_000;
const START = Date.parse('2026-12-01T00:00:00Z');
const WEEK = { from: START, to: START + 7 * DAY };

type Statement = [string, readonly unknown[]];

// Each call a screen makes for a period, with the statements it sends.
const CALLS: [string, (db: SqlReader) => Promise<unknown>][] = [
  ['the list of a period', (db) => listSales(db, WEEK, 15, 0)],
  ['the count of a period', (db) => countSales(db, WEEK)],
  ['the filtered list and count', async (db) => {
    const f = { ...WEEK, operator: 'ada', customer: '__walk_in__', paymentMethod: 'cash', status: 'partial' };
    await listSalesFiltered(db, f, 15, 30);
    await countSalesFiltered(db, f);
  }],
  ['a search in a period', (db) => listSalesFiltered(db, { ...WEEK, search: 'R-1' }, 15, 0)],
  ['the transfers of a period to confirm', (db) => countSalesFiltered(db, { ...WEEK, status: 'unconfirmed' })],
  ['the insight of a day', (db) => salesInsight(db, { from: START, to: START + DAY, customer: 'Bola' })],
  ['the dashboard days', (db) => salesInsights(db, Array.from({ length: 8 }, (_, i) => ({ from: START + i * DAY, to: START + (i + 1) * DAY })))],
  ['the year summary by day', (db) => salesSummary(db, { from: START - 365 * DAY, to: START, groupByDay: true, tzOffsetMinutes: 60 })],
  ['the report feed with the returns of the period', (db) => reportSalesPage(db, WEEK, { limit: 5, includeReturnsInPeriod: true, after: `${START / 1000}|s3` })],
  ['the report feed of sales made', (db) => reportSalesPage(db, WEEK, { limit: 5 })],
  ['the sums of the folded sales of a period', async (db) => {
    for (const s of foldedStatements(WEEK, [{ until: START / 1000 + DAY / 1000, offset: 3600 }, { until: null, offset: 7200 }])) await db.all(s.sql, s.params);
  }],
  ['the sums of a period compared with', async (db) => {
    for (const s of comparedStatements(WEEK, [{ until: START / 1000 + DAY / 1000, offset: 3600 }, { until: null, offset: 7200 }])) await db.all(s.sql, s.params);
  }],
  ['the sales a report reads whole', async (db) => {
    const s = wholeSalesStatement(WEEK);
    await db.all(s.sql, s.params);
  }],
  ['the oldest sale kept', (db) => salesCoverage(db)],
];

function recorder(db: DbDriver): { reader: SqlReader; sent: Statement[] } {
  const sent: Statement[] = [];
  return {
    sent,
    reader: {
      all: (sql, params) => {
        sent.push([sql, params ?? []]);
        return db.all(sql, params);
      },
    },
  };
}

describe('the plans of the period statements', () => {
  useHost();
  let db: DbDriver;
  const statements: [string, Statement][] = [];

  beforeAll(async () => {
    await invokeCommand('db_open', { path: 'plans.db', key: testKey('a') });
    db = new DbDriver();
    await migrate(db);
    await db.transaction(async (tx) => {
      for (let n = 0; n < 300; n++) {
        const at = new Date(START - 200 * DAY + n * DAY).toISOString();
        const sale = { created_at: at, total: 1000, payment: { method: n % 2 ? 'cash' : 'transfer' }, status: n % 9 ? 'completed' : 'refunded', returns: n % 9 ? [] : [{ at, total: 1000 }], operator: { name: 'Ada' } };
        await tx.run("INSERT INTO docs (collection, id, data) VALUES ('sales', ?, ?)", [`s${n}`, JSON.stringify(sale)]);
      }
    });
    for (const [name, call] of CALLS) {
      const r = recorder(db);
      await call(r.reader);
      for (const s of r.sent) if (!s[0].startsWith('SELECT key, value FROM meta')) statements.push([name, s]);
    }
  });

  const STATISTICS: [string, string[]][] = [
    ['no statistics', ['DROP TABLE IF EXISTS sqlite_stat1']],
    [
      'sampled statistics that call the sales few',
      [
        'ANALYZE',
        "DELETE FROM sqlite_stat1 WHERE tbl IN ('sale_facts', 'sale_returns', 'sale_reads', 'sale_lines', 'sale_refunds', 'sale_refund_lines', 'docs')",
        "INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES ('sale_facts', 'sale_facts_time', '3 3 1'), ('sale_facts', 'sqlite_autoindex_sale_facts_1', '3 1'), ('sale_returns', 'sale_returns_time', '2 2 1'), ('docs', 'sqlite_autoindex_docs_1', '1001 1001 1'), ('sale_reads', 'sale_reads_folded', '2 2 1 1 1 1 1'), ('sale_reads', 'sale_reads_whole', '2 2 1'), ('sale_lines', 'sale_lines_time', '2 2 1 1 1 1 1 1 1 1 1'), ('sale_refunds', 'sale_refunds_time', '2 2 1 1 1 1 1 1 1 1 1 1'), ('sale_refund_lines', 'sale_refund_lines_time', '2 2 1 1 1 1 1 1 1 1')",
      ],
    ],
    ['a full count', ['ANALYZE']],
  ];

  it.each(STATISTICS)('walk the time index with %s', async (_, setUp) => {
    for (const sql of setUp) await db.run(sql);
    await db.run('ANALYZE sqlite_schema');
    expect(statements.length).toBeGreaterThanOrEqual(CALLS.length);
    for (const [name, [sql, params]] of statements) {
      const plan = (await db.all<{ detail: string }>(`EXPLAIN QUERY PLAN ${sql}`, params)).map((p) => p.detail).join('\n');
      const where = `${name}:\n${sql}\n${plan}`;
      // The index named first is the walk along the period's time.
      const walked = /INDEXED BY (sale_lines_time|sale_reads_folded|sale_reads_whole|sale_refunds_time|sale_refund_lines_time)\b/.exec(sql)?.[1] ?? 'sale_facts_time';
      expect(plan, where).toMatch(new RegExp(`USING (COVERING )?INDEX ${walked}\\b`));
      // A report reads a period without opening one sale document.
      if (/report|sums/.test(name)) expect(plan, where).not.toMatch(/\bdocs\b/);
      if (/\bsale_returns\b/.test(sql)) expect(plan, where).toMatch(/USING (COVERING )?INDEX sale_returns_time\b/);
      // A sale's document is only ever read by its key, never walked.
      expect(plan, where).not.toMatch(/SCAN (d|docs)\b/);
      expect(plan, where).not.toMatch(/SCAN (f|sale_facts)\b(?! USING)/);
    }
  });
});
