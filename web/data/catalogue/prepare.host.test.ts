import { beforeAll, describe, expect, it } from 'vitest';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { countNativeCalls, useHost } from '../../test/support/host';
import { openEngineAt } from '../../test/support/engine';
import type { LocalEngine } from '../engine/engine';
import { setEngineOperator } from './hooks';
import { OfflineCatalogueService } from './service';

useHost();
const clock = manualClock('2026-03-02T09:00:00.000Z');

// The till asks for what a sale reads when "Complete sale" is pressed, and records the sale when it
// is let go: the read taken at the press may stand in for the sale's own only while nothing was
// written since.
describe('a sale read for ahead of its click', () => {
  let engine: LocalEngine;
  let service: OfflineCatalogueService;
  let n = 0;
  let shelf = '';

  beforeAll(async () => {
    engine = await openEngineAt('prepare.db', { clock, random: seededRandom(5) });
    setEngineOperator(engine, { id: 'u1', name: 'Ada', role: 'owner' });
    service = new OfflineCatalogueService({ engine, business: {} });
    shelf = (await service.inventory.createCategory({ name: 'Shelf' })).id;
  });

  const product = async (stock: number) => (await service.inventory.create({ name: `Tin ${++n}`, price: 500, quantity_in_stock: stock, category_id: shelf })).id;
  const saleOf = (id: string, quantity: number, key: string) => ({ sale_id: key, items: [{ item_id: id, quantity }], payment: { method: 'cash', amount: 500 * quantity } });
  const stock = async (id: string) => (await service.inventory.get(id)).quantity_in_stock;

  it('is written on the read taken at the press, with the write its only trip to the store', async () => {
    const tin = await product(10);
    await service.sales.prepare(saleOf(tin, 2, 'k-plain'));
    const { result, calls } = await countNativeCalls(() => service.sales.create(saleOf(tin, 2, 'k-plain')));
    expect([calls, result.id, result.total, await stock(tin)]).toEqual([1, 'k-plain', 1000, 8]);
  });

  it('is planned again on a fresh read when the store was written between the press and the click', async () => {
    const cases: Array<[string, (tin: string) => Promise<unknown>, number]> = [
      ['the stock counted again', (tin) => service.inventory.update({ id: tin, quantity_in_stock: 5 }), 3],
      ['another sale of the same tin', (tin) => service.sales.create(saleOf(tin, 1, `k-other-${tin}`)), 7],
    ];
    for (const [what, between, left] of cases) {
      const tin = await product(10);
      await service.sales.prepare(saleOf(tin, 2, `k-${tin}`));
      await between(tin);
      const { result, calls } = await countNativeCalls(() => service.sales.create(saleOf(tin, 2, `k-${tin}`)));
      expect([what, calls > 1, result.id, await stock(tin)]).toEqual([what, true, `k-${tin}`, left]);
    }
  });

  it('stands in for its own sale only, and only once', async () => {
    const a = await product(10);
    const b = await product(10);
    await service.sales.prepare(saleOf(a, 1, 'k-a'));
    // Another sale goes first: it reads for itself, and the read for sale a is gone with it.
    expect((await countNativeCalls(() => service.sales.create(saleOf(b, 3, 'k-b')))).calls).toBe(2);
    expect((await countNativeCalls(() => service.sales.create(saleOf(a, 1, 'k-a')))).calls).toBe(2);
    expect([await stock(a), await stock(b)]).toEqual([9, 7]);
  });
});
