// Shifts as each role sees them: a cashier is kept to the till, where My sales shows the sales of
// their own shift and nobody else's; a manager sees everyone's shifts.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService, setEngineOperator } from '../../data/catalogue';
import { LocalEngine } from '../../data/engine';
import { closeShift, openShift } from '../../data/shifts';
import { UsersRepo } from '../../data/store';
import { manualClock } from '../support/fixtures';
import { CASHIER, hashPath, launchBrowser, MANAGER, openPage, openSignedIn, OWNER, screenshot, setUpOfflineStore, startTestHost, type ServedHost } from './support';

let host: ServedHost;
let browser: Browser;
const shiftOf: Record<string, string> = {};

beforeAll(async () => {
  host = await startTestHost();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const users = await new UsersRepo(store.driver).list();
      const op = (username: string) => {
        const u = users.find((x) => x.username === username)!;
        return { id: u.id, name: u.name, role: u.role };
      };
      // Earlier today: the owner's and the manager's shifts, each with a sale; then the cashier's,
      // still open, with one sale of their own.
      const clock = manualClock(Date.now() - 3 * 3600_000);
      const engine = new LocalEngine({ driver: store.driver, deviceId: store.engine.deviceId, commands: await store.engine.commandsReady(), clock });
      const service = new OfflineCatalogueService({ engine, creatorName: () => OWNER.name, business: () => ({ id: 'x', name: 'Mama Put Stores' }) });
      setEngineOperator(engine, op(OWNER.username));
      const food = await service.inventory.createCategory({ name: 'Food' });
      const rice = await service.inventory.create({ name: 'Rice 5kg', price: 7500, quantity_in_stock: 40, category_id: food.id });
      const soap = await service.inventory.create({ name: 'Soap', price: 500, quantity_in_stock: 40, category_id: food.id });
      const turns: Array<[string, string, number]> = [
        [OWNER.username, rice.id, 1],
        [MANAGER.username, rice.id, 2],
        [CASHIER.username, soap.id, 3],
      ];
      for (const [username, item, quantity] of turns) {
        setEngineOperator(engine, op(username));
        clock.advance(10 * 60_000);
        const s = await openShift(engine, { openingCash: 100_000 });
        shiftOf[username] = s.id;
        clock.advance(10 * 60_000);
        const sale = await service.sales.create({ items: [{ item_id: item, quantity }], payment: { method: 'cash', amount: 1_000_000 } });
        clock.advance(10 * 60_000);
        // The drawer balances: the opening count and the cash taken.
        if (username !== CASHIER.username) await closeShift(engine, { shiftId: s.id, counted: 100_000 + Math.round(Number(sale.total) * 100) });
      }
    },
  });
  browser = await launchBrowser();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function namesInList(page: Page): Promise<string[]> {
  const table = page.getByRole('table', { name: 'Shifts' });
  await table.waitFor();
  return table.getByRole('row').evaluateAll((rows) => rows.slice(1).map((r) => r.textContent ?? ''));
}

describe('whose shifts a person sees', () => {
  it('a cashier stays on the till and My sales shows only the sales of their own shift', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    // The shifts pages are not a cashier's: the till-only layout sends them back.
    await page.evaluate(() => (window.location.hash = '#/shifts'));
    await expect.poll(() => hashPath(page)).toBe('/pos');
    await page.evaluate((id) => (window.location.hash = `#/shifts/${id}`), shiftOf[OWNER.username]);
    await expect.poll(() => hashPath(page)).toBe('/pos');

    await page.evaluate(() => (window.location.hash = '#/my-sales'));
    await page.getByRole('heading', { name: 'My sales' }).waitFor();
    await expect.poll(() => page.getByTestId('mysales-summary').textContent()).toBe('1 sale · ₦1,500');
    const table = page.getByRole('table').first();
    await expect.poll(() => table.getByRole('row').count()).toBe(2);
    await screenshot(page, 'till-my-sales-own-shift');
    expect(page.errors).toEqual([]);
    await page.context().close();
  });

  it("a manager sees everyone's shifts", async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, MANAGER, '/shifts');
    const rows = await namesInList(page);
    expect(rows).toHaveLength(3);
    for (const who of [OWNER, MANAGER, CASHIER]) expect(rows.some((r) => r.includes(who.name))).toBe(true);
    expect(await page.getByText("You see your own shifts. A manager can see everyone's.").count()).toBe(0);
    await page.context().close();
  });
});
