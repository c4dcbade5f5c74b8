// The till as a cashier's hands and eyes meet it: a close of the window that comes while the shift
// is still starting, the line just scanned kept in sight when the messages' lane opens under the
// cart, the finished sale's receipt readable beside its messages, and a scanner's first code after
// a sale going to the sale and not into a search.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { DbDriver } from '../../data/native';
import { CASHIER, hostCommand, launchBrowser, openPage, openSignedIn, type ServedHost, setUpOfflineStore, startTestHost, useHostFromNode } from './support';

let host: ServedHost;
let browser: Browser;

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const cat = await svc.inventory.createCategory({ name: 'Groceries' });
      await svc.inventory.create({ name: 'Rice 5kg', price: 1500, barcode_ref: '5012345678900', quantity_in_stock: 50, category_id: cat.id });
    },
  });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function db<T = Record<string, unknown>>(sql: string, params: unknown[] = []): Promise<T[]> {
  useHostFromNode(host);
  return new DbDriver().all<T>(sql, params as never);
}

const guardUp = async () => (await hostCommand<{ enabled: boolean }>(host, 'host_close_guard')).enabled;
const askToClose = () => hostCommand(host, 'plugin:event|emit', { event: 'vorna://close-requested', payload: null });
const exits = async () => (await hostCommand<unknown[]>(host, 'host_exit_log')).length;

describe('closing the window while the shift starts', () => {
  it('asks a close that comes before the start dialog has finished, keeps the one question up for a second close, and asks again after "stay"', async () => {
    const page = await openPage(browser);
    // A busy machine, played on the page's line to the host: the till's reads of its shift wait
    // while held, so the start dialog is still finishing when the close comes.
    const TILL_SHIFT_READ = "SELECT value FROM meta WHERE key = 'shift_settings'";
    let holding = false;
    const held: Array<() => void> = [];
    await page.routeWebSocket(/\/__vorna\/socket/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((m) => {
        const text = String(m);
        if (!holding || !text.includes(TILL_SHIFT_READ)) return server.send(m);
        const call = JSON.parse(text) as { cmd: string; args: { read?: unknown; statements?: Array<{ sql: string }> } };
        if (call.cmd === 'db_write') {
          delete call.args.read;
          return server.send(JSON.stringify(call));
        }
        if (call.cmd !== 'db_read' || call.args.statements?.[0]?.sql !== TILL_SHIFT_READ || call.args.statements.length < 2) return server.send(m);
        held.push(() => server.send(m));
      });
      server.onMessage((m) => ws.send(m));
    });
    await openSignedIn(page, host, CASHIER, '/pos');
    const start = page.getByRole('dialog', { name: 'Start your shift' });
    await start.waitFor();
    const exitsBefore = await exits();
    holding = true;
    await start.getByLabel('Cash in your drawer (₦)').fill('5000');
    await start.getByRole('button', { name: 'Start shift' }).click();
    await expect.poll(guardUp, { timeout: 10_000 }).toBe(true);
    await expect.poll(() => held.length).toBeGreaterThan(0);
    expect(await start.isVisible()).toBe(true);

    await askToClose();
    const leave = page.getByRole('dialog', { name: 'End your shift first?' });
    await leave.waitFor();
    // The start dialog's figures come; it puts itself away, and the question stays.
    holding = false;
    for (const send of held.splice(0)) send();
    await page.getByText('Your shift has started.').waitFor();
    await start.waitFor({ state: 'detached' });
    await page.waitForTimeout(300);
    expect(await leave.isVisible()).toBe(true);

    // The close pressed again while the question is up: still one question, nobody quits.
    await askToClose();
    await page.waitForTimeout(500);
    expect(await page.getByRole('dialog').count()).toBe(1);
    expect(await exits()).toBe(exitsBefore);

    // "Stay" re-arms the guard, and the next close asks again.
    await page.keyboard.press('Escape');
    await leave.waitFor({ state: 'detached' });
    expect(await guardUp()).toBe(true);
    await askToClose();
    await leave.waitFor();
    await page.keyboard.press('Escape');
    await leave.waitFor({ state: 'detached' });
    expect(await exits()).toBe(exitsBefore);
    expect(await db<{ status: string; opening_cash: number }>('SELECT status, opening_cash FROM shifts')).toEqual([{ status: 'open', opening_cash: 500_000 }]);
    await page.context().close();
  });
});
