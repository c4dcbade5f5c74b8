// A month of sales made through the real queue, then summed, listed and guarded.
import { beforeAll, describe, expect, it } from 'vitest';
import { LocalEngine } from '../engine/engine';
import type { Doc } from '../engine/types';
import { enqueue } from '../queue/enqueue';
import { approveAction, approversFor, can, clearApproval, guardServices, NOT_ALLOWED, type AttemptLimiter } from '../roles';
import { openTestDb } from '../../test/support/db';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { useHost } from '../../test/support/host';
import { countSalesFiltered, listSales, reportSalesPage, salesSummary, unconfirmedPayments } from './index';
import { storeCommands } from '../planners';

const MARCH = { from: '2025-03-01T00:00:00.000Z', to: '2025-04-01T00:00:00.000Z' };

describe('a month of sales through the engine', () => {
  useHost();
  const clock = manualClock('2025-03-20T12:00:00.000Z');
  let engine: LocalEngine;
  const ids: Record<string, string> = {};

  async function sell(name: string, at: string, method: string, items: Doc[], amount = 0) {
    const rec = await enqueue(engine, 'sale.create', { items, payment: { method, amount } }, { occurredAt: at });
    ids[name] = rec.payload.sale_id as string;
  }
  const commands = async () => (await engine.driver.all<{ n: number }>('SELECT COUNT(*) AS n FROM commands'))[0].n;

  beforeAll(async () => {
    engine = await LocalEngine.open({ driver: await openTestDb('month.db'), deviceId: 'ab-12cd', commands: storeCommands, clock, random: seededRandom(5) });
    engine.setOperator({ id: 'o1', name: 'Owner', role: 'owner' });
    await enqueue(engine, 'inventory.create', { item_id: 'p1', SKU: 'RICE', name: 'Rice', price: 15, quantity_in_stock: 100 });
    await enqueue(engine, 'inventory.create', { item_id: 'p2', SKU: 'BEAN', name: 'Beans', price: 7, quantity_in_stock: 100 });
    await sell('feb', '2025-02-25T10:00:00.000Z', 'cash', [{ item_id: 'p1', quantity: 1 }], 1500);
    await sell('a', '2025-03-02T10:00:00.000Z', 'cash', [{ item_id: 'p1', quantity: 2 }, { item_id: 'p2', quantity: 1 }], 5000);
    await sell('b', '2025-03-05T10:00:00.000Z', 'transfer', [{ item_id: 'p1', quantity: 4 }]);
    await sell('c', '2025-03-06T10:00:00.000Z', 'transfer', [{ item_id: 'p2', quantity: 1 }]);
    await sell('d', '2025-03-07T10:00:00.000Z', 'card', [{ item_id: 'p2', quantity: 3 }]);
    await sell('e', '2025-03-08T10:00:00.000Z', 'cash', [{ item_id: 'p1', quantity: 2 }], 3000);
    await sell('g', '2025-03-09T10:00:00.000Z', 'transfer', [{ item_id: 'p2', quantity: 2 }]);
    await enqueue(engine, 'sale.confirm_payment', { sale_id: ids.c });
    await enqueue(engine, 'sale.return', { sale_id: ids.d, items: [{ item_id: 'p2', quantity: 3 }] });
    await enqueue(engine, 'sale.return', { sale_id: ids.e, items: [{ item_id: 'p1', quantity: 1 }] });
    await enqueue(engine, 'sale.return', { sale_id: ids.g, items: [{ item_id: 'p2', quantity: 2 }] });
    await enqueue(engine, 'sale.return', { sale_id: ids.feb, items: [{ item_id: 'p1', quantity: 1 }] }, { occurredAt: '2025-03-15T10:00:00Z' });
  });

  it('counts returns and unconfirmed transfers right', async () => {
    expect(await salesSummary(engine.driver, MARCH)).toEqual({
      count: 4,
      total: 11900,
      discount: 0,
      unitsSold: 9,
      byMethod: { cash: { count: 2, total: 5200 }, transfer: { count: 2, total: 6700 } },
      refunded: { count: 3, total: 5000 },
    });
    expect(await unconfirmedPayments(engine.driver)).toEqual({ count: 1, total: 6000 });
    const names = Object.fromEntries(Object.entries(ids).map(([k, v]) => [v, k]));
    expect((await listSales(engine.driver, MARCH)).map((s) => names[s.id])).toEqual(['g', 'e', 'd', 'c', 'b', 'a']);
    expect(await countSalesFiltered(engine.driver, { ...MARCH, status: 'partial' })).toBe(1);
    // Every sale is still waiting for the server in an offline store.
    expect(await countSalesFiltered(engine.driver, { status: 'waiting' })).toBe(7);
    const feed = await reportSalesPage(engine.driver, MARCH, { includeReturnsInPeriod: true });
    expect(feed.sales.map((s) => names[s.id])).toEqual(['feb', 'a', 'b', 'c', 'd', 'e', 'g']);
    expect(feed.sales.find((s) => s.id === ids.e)).toMatchObject({ returnedTotal: 1500, status: 'refunded' });
  });

  it('lets one manager approval cover exactly one cashier return', async () => {
    clearApproval();
    const services = {
      inventory: {},
      customers: {},
      sales: {
        return: (saleId: string, items: Doc[]) => enqueue(engine, 'sale.return', { sale_id: saleId, items }),
      },
    };
    const cashier = guardServices(services, (p) => can('cashier', p), { now: () => clock.now() });
    const takeBack = cashier.sales.return as (id: string, items: Doc[]) => Promise<unknown>;
    const before = await commands();
    await expect(takeBack(ids.b, [{ item_id: 'p1', quantity: 1 }])).rejects.toThrow(NOT_ALLOWED);
    expect(await commands()).toBe(before);

    let failures = 0;
    const limiter: AttemptLimiter = { waitMs: () => 0, recordFailure: () => void failures++, recordSuccess: () => {} };
    const people = [
      { id: 'c1', name: 'Cash', role: 'cashier', active: true },
      { id: 'm1', name: 'Ada', role: 'manager', active: true },
    ];
    const approval = await approveAction({
      permission: 'sales:update',
      approvers: approversFor(people, 'sales:update', 'c1'),
      approverId: 'm1',
      secret: '7391',
      check: async (_a, secret) => (secret === '7391' ? { ok: true } : { ok: false, message: 'Wrong PIN.', wrong: true }),
      limiter,
      now: () => clock.now(),
    });
    expect(approval.ok).toBe(true);
    clock.advance(59_000);
    await takeBack(ids.b, [{ item_id: 'p1', quantity: 1 }]);
    expect(await commands()).toBe(before + 1);
    await expect(takeBack(ids.b, [{ item_id: 'p1', quantity: 1 }])).rejects.toThrow(NOT_ALLOWED);
    expect(await commands()).toBe(before + 1);
    expect(failures).toBe(0);
    expect((await engine.getSale(ids.b))?.returned_total).toBe(1500);
  });
});
