import { beforeAll, describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import { openEngineAt } from '../../test/support/engine';
import { OfflineCatalogueService, setEngineOperator } from '../catalogue';
import type { LocalEngine } from '../engine';
import { loadComparison, loadReportData, ReportCancelled } from './load';
import { catalogSnapshot, customersReport, productsOverview, profitReport, summaryReport, stockPicture } from './figures';
import { listCategories, queryInventory } from '../stock';
import { customerCount, dashboardGlance, stockGlance, stockGlanceRead } from './glance';
import { salesGlance, salesInsights } from '../sales';
import { reportPeriod, type Period } from './periods';

useHost();
const clock = manualClock('2026-11-20T09:00:00.000Z');
let engine: LocalEngine;
const lagos = 60;

beforeAll(async () => {
  engine = await openEngineAt('report-load.db', { clock, random: seededRandom(11) });
  setEngineOperator(engine, { id: 'u1', name: 'Ada', role: 'owner' });
  const service = new OfflineCatalogueService({ engine, creatorName: () => 'Ada', business: () => ({ id: 's', name: 'S' }) });
  const { inventory, sales } = service;
  const cat = await inventory.createCategory({ name: 'Food' });
  const rice = await inventory.create({ name: 'Rice', price: 100, cost_price: 80, quantity_in_stock: 500, category_id: cat.id });
  await inventory.create({
    name: 'Shirt',
    price: 80,
    SKU: 'SH',
    reorder_point: 3,
    category_id: cat.id,
    image_url: `data:image/png;base64,${'A'.repeat(4000)}`,
    variations: [{ name: 'Size', values: ['M', 'L'] }],
    variant_combinations: [
      { combination: { Size: 'M' }, quantity_in_stock: 2, price: 90 },
      { combination: { Size: 'L' }, quantity_in_stock: 0 },
    ],
  });
  await inventory.create({ name: 'Lamp', price: 50, quantity_in_stock: 0, reorder_point: 2, category_id: cat.id });
  const old = await sales.create({ items: [{ item_id: rice.id, quantity: 3 }], payment: { method: 'cash', amount: 1000 } });
  // Seven sales on 1 December, ten minutes apart, and the November sale taken back that day.
  for (let i = 0; i < 7; i++) {
    clock.set(Date.parse('2026-12-01T08:00:00.000Z') + i * 600_000);
    await sales.create({ items: [{ item_id: rice.id, quantity: 1 }], payment: { method: i % 2 ? 'transfer' : 'cash', amount: 1000 } });
  }
  clock.set('2026-12-01T15:00:00.000Z');
  await sales.return(old.id, { items: [{ item_id: rice.id, quantity: 2 }] });
});

const december1 = (): Period => reportPeriod('custom', 0, lagos, '2026-12-01', '2026-12-01') as Period;

describe('loading one period', () => {
  it('brings the older sale that was returned in the period, with the products and stock changes', async () => {
    const data = await loadReportData(engine, december1(), { now: () => 42, zone: lagos });
    // Every sale comes added up, the transfers waiting to be confirmed too, and so does the return
    // of the older sale, dated by when the money went back.
    expect(data.view.folded).toMatchObject({ count: 7, unconfirmed: { count: 3, total: 30_000 }, returns: { count: 1, total: 20_000, units: 2, undated: 0 } });
    expect(data.view.made).toEqual([]);
    expect(data.view.returns).toEqual([]);
    const summary = summaryReport(data.view, lagos, Date.parse('2026-12-02T00:00:00Z'));
    expect(summary).toMatchObject({ totalSales: 70_000, returns: 20_000, netSales: 50_000, count: 7, itemsSold: 5 });
    const whole = await loadReportData(engine, december1(), { read: 'sales' });
    expect(whole.view.returns.map((r) => [r.total, r.dated, r.lines.map((l) => [l.quantity, l.value])])).toEqual([[20_000, true, [[2, 20_000]]]]);
    expect(summary).toEqual(summaryReport(whole.view, lagos, Date.parse('2026-12-02T00:00:00Z')));
    expect(data.catalog.items.map((i) => i.name).sort()).toEqual(['Lamp', 'Rice', 'Shirt']);
    // The products are read as the fields the figures use, and give the snapshot their documents give.
    expect(data.catalog).toEqual(catalogSnapshot(await engine.listDocs('inventory_items'), await listCategories(engine)));
    expect(data.catalog.items.find((i) => i.name === 'Shirt')?.variants).toHaveLength(2);
    expect(stockPicture(data.catalog).outOfStock.map((i) => i.name)).toEqual(['Lamp']);
    expect(data.movements.some((m) => m.kind === 'sale')).toBe(true);
    expect(data.loadedAt).toBe(42);
  });

  it('the end of day reads the sales and returns whole, a page at a time', async () => {
    const seen: number[] = [];
    const data = await loadReportData(engine, december1(), { read: 'sales', pageSize: 3, onProgress: (n) => seen.push(n) });
    expect(seen).toEqual([3, 6, 8]);
    expect(data.view.made.length).toBe(7);
    expect(data.view.folded ?? null).toBeNull();
    expect(data.view.returns).toHaveLength(1);
    expect(data.catalog.items).toEqual([]);
  });

  it('the period a report compares with gives the figures its whole load gives', async () => {
    const first = await loadReportData(engine, december1(), { zone: lagos });
    const before = await loadComparison(engine, december1(), first.catalog);
    const summary = summaryReport(first.view, lagos, Date.parse('2026-12-02T00:00:00Z'));
    const profit = profitReport(first.view, first.catalog);
    expect(before.figures).toEqual({
      netSales: summary.netSales,
      count: summary.count,
      margin: profit.margin,
      profitLines: profit.lines,
      itemsSold: productsOverview(first.view, first.catalog, 1).itemsSold,
      namedShare: customersReport(first.view).namedShare,
    });
    expect(before.figures).toMatchObject({ netSales: 50_000, count: 7, itemsSold: 5, profitLines: 7 });
    expect(before.newCustomers).toBe(first.newCustomers.total);
  });

  it('a load that is no longer wanted stops with "Report cancelled"', async () => {
    const controller = new AbortController();
    const pending = loadReportData(engine, december1(), {
      read: 'sales',
      pageSize: 2,
      signal: controller.signal,
      onProgress: () => controller.abort(),
    });
    await expect(pending).rejects.toBeInstanceOf(ReportCancelled);
    await expect(pending).rejects.toThrow('Report cancelled');
    controller.abort();
    await expect(loadReportData(engine, december1(), { signal: controller.signal })).rejects.toThrow('Report cancelled');
  });
});

describe('the home screen glance', () => {
  it('counts and lists the products running low as the products list does', async () => {
    const glance = await stockGlance(engine, 1);
    const low = await queryInventory(engine, { lowStock: true, limit: 1 });
    expect(glance.low.total).toBe(low.total);
    expect(glance.low.items.map((p) => p.id)).toEqual(low.items.map((p) => p.id));
    expect(glance.low.items.map((p) => p.name)).toEqual(['Lamp']);
    expect(glance.products).toBe((await queryInventory(engine)).total);
    const plan = await engine.driver.all<{ detail: string }>(`EXPLAIN QUERY PLAN ${stockGlanceRead(1).sql}`, [1]);
    expect(plan.map((p) => p.detail).filter((d) => /docs_inv_low/.test(d))).toHaveLength(2);
    expect(await customerCount(engine)).toBe((await engine.listDocs('customers')).length);
  });

  it('reads in one call what each of its cards would read alone', async () => {
    const windows = [0, 1, 2].map((i) => ({ from: Date.parse('2026-11-30T23:00:00Z') + i * 86_400_000, to: Date.parse('2026-12-01T23:00:00Z') + i * 86_400_000 }));
    const glance = await dashboardGlance(engine, windows, 3);
    expect(glance.days).toEqual(await salesInsights(engine.driver, windows));
    expect(glance.days[0].completed.count).toBe(7);
    expect(glance.sales).toEqual(await salesGlance(engine.driver, 3));
    expect(glance.sales.sales).toHaveLength(3);
    expect(glance.stock).toEqual(await stockGlance(engine, 3));
    expect(glance.customers).toBe(await customerCount(engine));
  });
});
