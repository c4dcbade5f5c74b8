// The till as a cashier uses it, on a real store through the served host: scanning, paying cash,
// open sales across a reload, holding, the customer's screen, a return approved by a manager and a
// shift from start to end. Results are read where they land: the database and files on disk.
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { readCsv } from '../../data/csv';
import { createNativeBridge, DbDriver, invokeCommand } from '../../data/native';
import { money } from '../../data/money';
import { openOfflineStore } from '../../data/store';
import { startServedHost } from '../shell/serve';
import { testDist } from './support/build';
import { scanner } from './support/scanner';
import { SharedPage } from './support/session';
import {
  CASHIER,
  hostCommand,
  hostSettings,
  launchBrowser,
  MANAGER,
  onHostCall,
  openPage,
  openSignedIn,
  screenshot,
  type ServedHost,
  setUpOfflineStore,
  signedInPage,
  signIn,
  startTestHost,
  toastsOver,
  useHostFromNode,
} from './support';

const RICE = { name: 'Rice 5kg', price: 1500, barcode_ref: '5012345678900', quantity_in_stock: 20 };
const OIL = { name: 'Palm oil 1L', price: 2250, SKU: 'OIL-1', quantity_in_stock: 8 };
const SOAP = { name: 'Soap bar', price: 300, SKU: 'SOAP', quantity_in_stock: 50 };

let host: ServedHost;
let browser: Browser;
// The camera's own browser, whose capture device plays a barcode; started beside the store's set-up
// rather than in the camera's flow, which would otherwise wait for a browser start and its first page.
let camBrowser: Browser | undefined;
let camPage: (Page & { errors: string[] }) | undefined;
const ids: Record<string, string> = {};

// The scanner's flow and the bad-input one need only the cashier at the till, and take turns on one
// window.
const shared = new SharedPage({
  open: (path) => signedInPage(browser, host, CASHIER, path),
  rest: { path: '/my-sales', heading: 'My sales' },
});

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  const camera = (async () => {
    const video = path.join(host.root, 'ean13.y4m');
    await ean13Video(RICE.barcode_ref, video);
    camBrowser = await chromium.launch({
      executablePath: process.env.VORNA_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--use-fake-ui-for-media-stream',
        '--use-fake-device-for-media-stream',
        `--use-file-for-fake-video-capture=${video}`,
      ],
    });
    camPage = await openPage(camBrowser);
  })();
  const store = setUpOfflineStore(host, {
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const cat = await svc.inventory.createCategory({ name: 'Groceries' });
      for (const p of [RICE, OIL, SOAP, MILO, DECOY, BULB, TIN]) ids[p.name] = (await svc.inventory.create({ ...p, category_id: cat.id })).id;
      await svc.inventory.create({
        name: 'Shirt',
        price: 8000,
        quantity_in_stock: 0,
        category_id: cat.id,
        variations: [{ name: 'Size', values: ['M', 'L'] }],
        variant_combinations: [
          { combination: { Size: 'M' }, quantity_in_stock: 5, barcode_ref: 'VAR-777' },
          { combination: { Size: 'L' }, quantity_in_stock: 5, barcode_ref: '4006' },
        ],
      });
    },
  });
  await Promise.all([store, camera]);
});

afterAll(async () => {
  await shared.close();
  await camBrowser?.close().catch(() => undefined);
  await browser?.close();
  await host?.stop();
  // A host restarted over the first one's folders keeps them.
  if (host) rmSync(host.root, { recursive: true, force: true });
});

async function db<T = Record<string, unknown>>(sql: string, params: unknown[] = []): Promise<T[]> {
  useHostFromNode(host);
  return new DbDriver().all<T>(sql, params as never);
}

async function docOf(collection: string, id: string): Promise<Record<string, any>> {
  const [row] = await db<{ data: string }>('SELECT data FROM docs WHERE collection = ? AND id = ?', [collection, id]);
  return JSON.parse(row.data);
}

async function startShift(page: Page, count: string) {
  const dialog = page.getByRole('dialog', { name: 'Start your shift' });
  await dialog.waitFor();
  await dialog.getByLabel('Cash in your drawer (₦)').fill(count);
  await dialog.getByRole('button', { name: 'Start shift' }).click();
  await dialog.waitFor({ state: 'detached' });
}

const lines = (page: Page) => page.getByTestId('cart-line');

// The page's line to the host, each message from the page handed to `onMessage` to pass on (as it
// is, or in other words), hold back or drop; the host's answers go straight back.
async function relayToHost(page: Page, onMessage: (text: string, pass: (text?: string) => void) => void) {
  await page.routeWebSocket(/\/__vorna\/socket/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((m) => onMessage(String(m), (text) => server.send(text ?? m)));
    server.onMessage((m) => ws.send(m));
  });
}

const shellEvents = async () => (await hostCommand<{ events: Array<{ target: string | null; event: string; payload: unknown }> }>(host, 'host_shell_log')).events;

async function scan(page: Page, code: string) {
  expect(await scanner(page, code), 'the burst reached the page at scanner speed').toBeLessThanOrEqual(120);
}


describe('the till', () => {
  it('rings up a scanned sale paid in cash, with change, and records it once', async () => {
    const page = await openPage(browser);
    const eventsBefore = (await shellEvents()).length;
    const calls: string[] = [];
    const callArgs: unknown[] = [];
    onHostCall(page, (cmd, args) => calls.push(cmd) && callArgs.push(args));
    await openSignedIn(page, host, CASHIER, '/pos');
    await expect(page.getByText('Start your shift to sell. Count the cash in your drawer first.')).toBeTruthy();
    await startShift(page, '10000');
    await page.getByText('Scan the first item').waitFor();
    await screenshot(page, 'till-empty');

    // A scanner types fast and ends with Enter; focus is on nothing, as after a click on the page.
    await page.locator('body').click({ position: { x: 640, y: 700 } });
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    // The barcode is whole before its Enter: it is asked for while the Enter is still to come, and
    // the Enter finds that answer rather than asking again.
    const forRice = () => callArgs.filter((a) => JSON.stringify(a).includes(RICE.barcode_ref)).length;
    let askedEarly = 0;
    const burst = await scanner(page, RICE.barcode_ref, async () => {
      await expect.poll(forRice).toBe(1);
      askedEarly = forRice();
    });
    expect(burst, 'the burst reached the page at scanner speed').toBeLessThanOrEqual(120);
    await expect.poll(() => lines(page).count()).toBe(1);
    expect(askedEarly).toBe(1);
    expect(forRice(), 'the Enter used the answer asked for before it').toBe(1);

    // A person typing the same digits slowly never forms a code: Enter only starts the payment step.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.type(RICE.barcode_ref, { delay: 150 });
    await page.keyboard.press('Enter');
    // The payment step takes the cursor (to the cash received, or to "Complete sale"): the Enter
    // was taken as an Enter, after every digit, and a code it had ended would never get there.
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-testid') === 'cash-received' || document.activeElement?.textContent?.trim() === 'Complete sale'))
      .toBe(true);
    expect(await lines(page).count()).toBe(1);
    await expect.poll(() => page.getByRole('button', { name: /Quantity of Rice 5kg: 1\./ }).count()).toBe(1);

    // A code that matches nothing says so and leaves the sale as it was.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await scan(page, '4006381333931');
    await page.getByText('No product has the code 4006381333931. Check it, or add it to a product in Inventory.').waitFor();
    expect(await lines(page).count()).toBe(1);

    // Name search adds the oil; the quantity keypad makes it two.
    await page.getByRole('searchbox', { name: 'Search products' }).fill('palm');
    await page.getByRole('option', { name: /Palm oil 1L/ }).click();
    await expect.poll(() => lines(page).count()).toBe(2);
    await page.getByRole('button', { name: /Quantity of Palm oil 1L: 1\./ }).click();
    const qtyPad = page.getByRole('dialog', { name: 'Palm oil 1L' });
    await qtyPad.getByRole('button', { name: '2', exact: true }).click();
    await qtyPad.getByRole('button', { name: 'OK' }).click();
    await page.getByRole('button', { name: /Quantity of Palm oil 1L: 2\./ }).waitFor();
    expect(await page.getByTestId('till-total').textContent()).toBe('₦6,000');
    await screenshot(page, 'till-lines');

    // Cash below the total keeps the sale from completing.
    await page.getByTestId('cash-received').click();
    const cashPad = page.getByRole('dialog', { name: 'Cash received' });
    // A person's pace: keys typed as fast as a scanner's, ending in Enter, would be looked up as a code.
    await page.keyboard.type('5000', { delay: 150 });
    await cashPad.getByText('Short by').waitFor();
    await page.keyboard.press('Enter');
    expect(await page.getByRole('button', { name: 'Complete sale' }).isDisabled()).toBe(true);
    await page.getByTestId('cash-received').click();
    await page.keyboard.type('10000', { delay: 150 });
    await cashPad.getByText('Change to give').waitFor();
    await screenshot(page, 'till-paying');
    await page.keyboard.press('Enter');
    expect(await page.getByTestId('change-to-give').textContent()).toBe('₦4,000');

    // Charge pressed twice records one sale.
    const complete = page.getByRole('button', { name: 'Complete sale' });
    await expect.poll(() => page.getByTestId('drawer-cash').textContent()).toBe('₦10,000 in the drawer');
    calls.length = 0;
    callArgs.length = 0;
    await complete.evaluate((b: HTMLButtonElement) => {
      b.click();
      b.click();
    });
    await page.getByTestId('done-panel').waitFor();
    // The drawer's figure came back with the sale's own write: no read of the shift after it.
    await expect.poll(() => page.getByTestId('drawer-cash').textContent()).toBe('₦16,000 in the drawer');
    expect(calls.filter((cmd) => cmd.startsWith('db_')), JSON.stringify(callArgs)).toEqual(['db_read', 'db_write']);
    expect(await page.getByTestId('done-change').textContent()).toBe('₦4,000');
    const receipt = page.getByTestId('done-panel').getByTestId('receipt');
    await expect.poll(() => receipt.textContent()).toContain('Rice 5kg');
    expect(await receipt.textContent()).toContain('Change₦4,000');
    await screenshot(page, 'till-done');

    // Printing went to the program's print operation with only the receipt laid out, 72 mm wide.
    const printed = (await invokeCommand('host_shell_log', {})) as { printed: string[] };
    expect(printed.printed).toContain('main');
    await page.emulateMedia({ media: 'print' });
    const layout = await page.evaluate(() => {
      const holder = document.getElementById('vorna-print')!;
      const shown = [...document.body.children].filter((el) => getComputedStyle(el).display !== 'none');
      const r = holder.querySelector('.vorna-receipt')!.getBoundingClientRect();
      return { shown: shown.map((el) => el.id), widthMm: Math.round((r.width * 25.4) / 96), text: holder.textContent ?? '' };
    });
    expect(layout.shown).toEqual(['vorna-print']);
    expect(layout.widthMm).toBe(72);
    expect(layout.text).toContain('₦4,000');
    await page.emulateMedia({ media: 'screen' });

    const sales = await db<{ id: string; data: string }>("SELECT id, data FROM docs WHERE collection = 'sales'");
    expect(sales).toHaveLength(1);
    const sale = JSON.parse(sales[0].data);
    expect(sale).toMatchObject({ total: 600000, change: 400000, payment: { method: 'cash', amount: 1000000 }, status: 'completed' });
    expect(sale.items.map((i: any) => [i.name, i.quantity, i.subtotal])).toEqual([
      ['Rice 5kg', 1, 150000],
      ['Palm oil 1L', 2, 450000],
    ]);
    expect((await docOf('inventory_items', ids[RICE.name])).quantity_in_stock).toBe(19);
    expect((await docOf('inventory_items', ids[OIL.name])).quantity_in_stock).toBe(6);
    const entries = await db<{ kind: string; amount: number; method: string }>('SELECT kind, amount, method FROM shift_entries');
    expect(entries).toEqual([{ kind: 'sale', amount: 600000, method: 'cash' }]);

    // A scan with the focus on the done panel's button starts the next sale with that item.
    await page.getByTestId('done-panel').getByRole('button', { name: /^Print/ }).focus();
    await scan(page, RICE.barcode_ref);
    await quantityOf(page, RICE.name).filter({ hasText: '1' }).waitFor();
    await page.getByTestId('done-panel').waitFor({ state: 'detached' });
    expect(await lines(page).count()).toBe(1);
    expect(page.errors).toEqual([]);
    // No customer display was open, so none of the scans or the sale was sent to one.
    const told = (await shellEvents()).slice(eventsBefore).filter((e) => e.event === 'vorna:customer-display');
    expect(told).toEqual([]);
    await page.context().close();
  });

});


async function addByName(page: Page, text: string, name: RegExp) {
  await page.getByRole('searchbox', { name: 'Search products' }).fill(text);
  await page.getByRole('option', { name }).click();
}

describe('open sales and the customer display', () => {
  it('keeps open sales across a reload, holds one and brings it back, with the customer display following', async () => {
    // The customer's screen is a second window of the same program, told by the till what to show.
    // A window of its own, as on the shop's second screen: two pages of one browser context are two
    // tabs of one window, and the tab behind draws no frames, so every wait for it to settle took
    // a second or two.
    const [page, shown] = await Promise.all([openPage(browser), openPage(browser)]);
    await openSignedIn(page, host, CASHIER, '/pos');
    // After the first flow the cashier's shift is still open; run on its own, the till asks for one.
    const [open] = await db<{ n: number }>("SELECT COUNT(*) AS n FROM shifts WHERE status = 'open'");
    if (open.n === 0) await startShift(page, '0');
    await page.getByText('Scan the first item').waitFor();

    await shown.goto(`${host.base}/?window=customer#/customer-display`);
    await shown.locator('[data-stage="idle"]').waitFor();

    // A scan into whatever the till has focused reaches it.
    await scan(page, SOAP.SKU);
    await expect.poll(() => lines(page).count()).toBe(1);
    await shown.locator('[data-stage="items"]').waitFor();
    await expect.poll(() => shown.getByTestId('display-total').getAttribute('data-amount')).toBe('₦300');

    // A cashier may name a customer for this receipt, but not add one to the customers list.
    await page.keyboard.press('Control+u');
    const picker = page.getByRole('dialog', { name: 'Who is this sale for?' });
    await picker.getByRole('button', { name: '+ New customer' }).click();
    const form = page.getByRole('dialog', { name: 'New customer' });
    await form.getByLabel('Name').fill('Bisi Ade');
    await form.getByLabel('Phone number (optional)').fill('0803 111 2222');
    await form.getByText('Your role cannot add customers to the list, so this name goes on this receipt only.').waitFor();
    await form.getByRole('button', { name: 'Use this customer' }).click();
    await form.waitFor({ state: 'detached' });
    await page.getByText('Bisi Ade').waitFor();
    expect(await db("SELECT id FROM docs WHERE collection = 'customers'")).toEqual([]);

    // Hold it and serve the next customer.
    await page.keyboard.press('Control+h');
    await page.getByRole('tablist', { name: 'Open sales' }).waitFor();
    await page.getByText('Scan the first item').waitFor();
    // Switching sales clears the search and puts the cursor back in it.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Search products');
    await addByName(page, 'palm', /Palm oil 1L/);
    await expect.poll(() => lines(page).count()).toBe(1);
    await shown.locator('[data-stage="items"]').waitFor();
    await screenshot(shown, 'till-customer-display');

    // A reload (or a restart) brings both sales back as tabs, the current one still current.
    await page.reload();
    await signIn(page, CASHIER);
    await page.getByRole('tablist', { name: 'Open sales' }).waitFor();
    await expect.poll(() => page.getByRole('tab').count()).toBe(2);
    await page.getByRole('button', { name: /Quantity of Palm oil 1L: 1\./ }).waitFor();
    const stored = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('vorna:till:open:v1:')));
    expect(stored).toHaveLength(1);

    // Back to the held sale, and pay it by card.
    await page.keyboard.press('Control+1');
    await page.getByRole('button', { name: /Quantity of Soap bar: 1\./ }).waitFor();
    await page.getByRole('radio', { name: 'Card' }).click();
    await shown.locator('[data-stage="card"]').waitFor();
    await page.getByLabel('Reference number (RRN)').fill('ab 12-34');
    await page.getByRole('button', { name: 'Complete sale' }).click();
    await page.getByTestId('done-panel').waitFor();
    await shown.locator('[data-stage="done"]').waitFor();
    const card = await db<{ data: string }>("SELECT data FROM docs WHERE collection = 'sales' AND data LIKE '%\"card\"%'");
    expect(JSON.parse(card[0].data).payment).toMatchObject({ method: 'card', reference: 'AB12-34', amount: 30000 });
    expect(JSON.parse(card[0].data).customer_info).toEqual({ name: 'Bisi Ade', phone_no: '0803 111 2222' });
    // The finished sale's tab starts over empty; the oil sale waits in the other one.
    await expect.poll(() => page.getByRole('tab').count()).toBe(2);
    expect(await page.getByRole('tab', { selected: true }).textContent()).toContain('New sale');
    expect(await page.getByRole('tab', { selected: false }).textContent()).toContain('₦2,250');
    await shown.context().close();
    await page.context().close();
  }, 120_000);
});

describe('returns', () => {
  it('takes goods back with a manager approving on the cashier\'s computer, after five wrong passwords hit the limiter', async () => {
    const page = await openPage(browser);
    await page.clock.install();
    await openSignedIn(page, host, CASHIER, '/my-sales');
    const row = page.getByRole('row', { name: /₦6,000/ });
    await row.click();
    await page.getByTestId('receipt').waitFor();
    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Take goods back' }).click();
    const dialog = page.getByRole('dialog', { name: 'Take goods back' });
    // The whole sale is chosen first, and the foot says what taking it all back does.
    await dialog.getByText('The items go back into your stock and the sale is marked "Returned".', { exact: true }).waitFor();
    expect(await dialog.getByText(/Partly returned/).count()).toBe(0);
    await dialog.getByRole('radio', { name: 'Only some items' }).click();
    await dialog.getByText('The customer can bring back the rest later. Until everything is back, the sale shows as "Partly returned".').waitFor();
    await dialog.getByRole('button', { name: /How many Palm oil 1L are coming back/ }).click();
    const pad = page.getByRole('dialog', { name: 'Palm oil 1L: how many back' });
    await pad.waitFor();
    await page.keyboard.press('1');
    await page.keyboard.press('Enter');
    await dialog.getByText('Give the customer back ₦2,250').waitFor();
    await screenshot(page, 'till-return-dialog');
    await dialog.getByRole('button', { name: 'Continue' }).click();
    const confirm = page.getByRole('dialog', { name: 'Confirm the return' });
    await confirm.getByLabel('Approved by').selectOption({ label: 'Musa Bello (Manager)' });
    for (let i = 0; i < 5; i++) {
      await confirm.getByLabel('Their password').fill(`wrong-${i}`);
      await confirm.getByRole('button', { name: 'Approve and take it back' }).click();
      // A refusal clears what was typed.
      await expect.poll(() => confirm.getByLabel('Their password').inputValue()).toBe('');
      expect(await confirm.getByRole('alert').textContent()).toBe('Wrong password.');
    }
    await confirm.getByLabel('Their password').fill(MANAGER.password);
    await confirm.getByRole('button', { name: 'Approve and take it back' }).click();
    await confirm.getByRole('alert').filter({ hasText: /Too many wrong tries\. Wait \d+ s\./ }).waitFor();
    await expect.poll(() => confirm.getByLabel('Their password').inputValue()).toBe('');
    expect((await docOf('inventory_items', ids[OIL.name])).quantity_in_stock).toBe(6);

    await page.clock.fastForward(31_000);
    await confirm.getByLabel('Their password').fill(MANAGER.password);
    await confirm.getByRole('button', { name: 'Approve and take it back' }).click();
    await confirm.waitFor({ state: 'detached' });
    await page.getByText('Return recorded. Give the customer ₦2,250 back.').waitFor();
    expect((await docOf('inventory_items', ids[OIL.name])).quantity_in_stock).toBe(7);
    const [moved] = await db<{ reason: string; delta: number }>("SELECT reason, delta FROM stock_movements WHERE kind = 'return'");
    expect(moved).toEqual({ reason: 'Wrong item · approved by Musa Bello', delta: 1 });
    // Checking the manager's password never signed them in: the cashier is still at the till.
    await page.getByRole('button', { name: 'More' }).waitFor();
    expect(await page.evaluate(() => document.body.textContent?.includes('Chika'))).toBe(true);
    await page.context().close();
  });

  it('keeps the quantities and reason when Escape puts a keypad away, and records a return once for two presses in one task', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/my-sales');
    await page.getByRole('row', { name: /₦6,000/ }).click();
    await page.getByTestId('receipt').waitFor();
    await page.getByRole('button', { name: 'More' }).click();
    // Part of the sale is back already.
    await page.getByRole('menuitem', { name: 'Take the rest back' }).click();
    const dialog = page.getByRole('dialog', { name: 'Take goods back' });
    await dialog.getByText('₦2,250 has already been handed back for this sale. The rest goes back into your stock and the sale is marked "Returned".').waitFor();
    await dialog.getByRole('radio', { name: 'Only some items' }).click();
    await dialog.getByText('₦2,250 has already been handed back for this sale. The sale shows as "Returned" once everything is back.').waitFor();
    await dialog.getByLabel('Why are they coming back?').selectOption('Expired');
    await dialog.getByRole('button', { name: /How many Rice 5kg are coming back/ }).click();
    await page.getByRole('dialog', { name: 'Rice 5kg: how many back' }).waitFor();
    await page.keyboard.press('1');
    await page.keyboard.press('Enter');
    await dialog.getByRole('button', { name: 'How many Rice 5kg are coming back: 1. Change it' }).waitFor();

    // A second keypad, begun and then put away with Escape: only the keypad goes.
    await dialog.getByRole('button', { name: /How many Palm oil 1L are coming back/ }).click();
    const oilPad = page.getByRole('dialog', { name: 'Palm oil 1L: how many back' });
    await oilPad.waitFor();
    await page.keyboard.press('1');
    await page.keyboard.press('Escape');
    await oilPad.waitFor({ state: 'detached' });
    expect(await dialog.isVisible()).toBe(true);
    expect(await dialog.getByRole('button', { name: /How many Palm oil 1L are coming back: 0\./ }).count()).toBe(1);
    expect(await dialog.getByRole('button', { name: /How many Rice 5kg are coming back: 1\./ }).count()).toBe(1);
    expect(await dialog.getByLabel('Why are they coming back?').inputValue()).toBe('Expired');
    await dialog.getByText('Give the customer back ₦1,500').waitFor();

    await dialog.getByRole('button', { name: 'Continue' }).click();
    const confirm = page.getByRole('dialog', { name: 'Confirm the return' });
    await confirm.getByLabel('Approved by').selectOption({ label: 'Musa Bello (Manager)' });
    await confirm.getByLabel('Their password').fill(MANAGER.password);
    const returnsBefore = await db<{ n: number }>("SELECT COUNT(*) AS n FROM stock_movements WHERE kind = 'return'");
    const riceBefore = (await docOf('inventory_items', ids[RICE.name])).quantity_in_stock;
    // Two presses in one task: the second comes before the page has drawn anything for the first.
    await confirm.getByRole('button', { name: 'Approve and take it back' }).evaluate((b: HTMLButtonElement) => {
      b.click();
      b.click();
    });
    await confirm.waitFor({ state: 'detached' });
    await page.getByText('Return recorded. Give the customer ₦1,500 back.').waitFor();
    // Give any second write its time to land before counting.
    await page.waitForTimeout(500);
    expect(await db<{ n: number }>("SELECT COUNT(*) AS n FROM stock_movements WHERE kind = 'return'")).toEqual([{ n: returnsBefore[0].n + 1 }]);
    expect((await docOf('inventory_items', ids[RICE.name])).quantity_in_stock).toBe(riceBefore + 1);
    await page.context().close();
  });
});

describe('My sales', () => {
  it("keeps every customer's name readable at 1024x768 as at 1280x800, beside the receipt and the returns", async () => {
    const page = await openPage(browser, { width: 1024, height: 768 });
    await openSignedIn(page, host, CASHIER, '/my-sales');
    await page.getByRole('row', { name: /Bisi Ade/ }).click();
    await page.locator('#mysales-receipt').waitFor();
    await page.getByRole('columnheader', { name: 'Status' }).waitFor();
    for (const [width, height] of [[1024, 768], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      const rows = await page.locator('table tbody tr').evaluateAll((trs) =>
        trs.map((tr) =>
          [...tr.children].map((td) => {
            const cell = td as HTMLElement;
            const style = getComputedStyle(cell);
            const room = cell.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
            return { text: cell.textContent ?? '', room, cut: cell.scrollWidth > cell.clientWidth };
          }),
        ),
      );
      expect(rows.map((r) => r[1].text).sort()).toEqual(['Bisi Ade', 'Walk-in customer']);
      // Room for a name of some 18 letters, and nothing cut in any column.
      expect(Math.min(...rows.map((r) => r[1].room)), `${width}x${height}`).toBeGreaterThanOrEqual(120);
      expect(rows.flat().filter((c) => c.cut), `${width}x${height}`).toEqual([]);
      await screenshot(page, `till-my-sales-${width}`);
    }
    expect(page.errors).toEqual([]);
    await page.context().close();
  });
});

describe('the shift', () => {
  it('ends the shift with a variance, a needed note, and the CSV read back from disk', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    await page.getByRole('button', { name: 'End shift' }).click();
    const end = page.getByRole('dialog', { name: 'End your shift' });
    await end.getByText('Should be in the drawer').first().waitFor();
    // ₦10,000 at the start, the ₦6,000 sale, and ₦2,250 and ₦1,500 handed back for returns.
    await end.getByLabel('Cash you counted (₦)').fill('11500');
    await end.getByTestId('variance-line').waitFor();
    expect(await end.getByTestId('variance-line').textContent()).toBe('Short by ₦750');
    await end.getByLabel('Why is the drawer short? (needed)').waitFor();
    expect(await end.getByRole('button', { name: 'End shift' }).isDisabled()).toBe(true);
    await end.getByLabel('Why is the drawer short? (needed)').fill('Gave change twice');
    await screenshot(page, 'till-shift-end');
    await end.getByRole('button', { name: 'End shift' }).click();
    const result = page.getByRole('dialog', { name: 'Shift ended' });
    await result.getByTestId('shift-result-variance').waitFor();
    expect(await result.getByTestId('shift-result-variance').textContent()).toBe('Short by ₦750');
    const target = path.join(host.root, 'shift.csv');
    await invokeCommand('host_dialog_push', { path: target });
    await result.getByRole('button', { name: 'Download CSV' }).click();
    await expect.poll(() => existsSync(target)).toBe(true);
    const rows = readCsv(readFileSync(target, 'utf8'));
    const by = (label: string) => rows.find((r) => r[0] === label);
    expect(by('Counted at the start')?.[2]).toBe('10000.00');
    expect(by('Counted at the end')?.[2]).toBe('11500.00');
    expect(by('Difference (over is positive, short is negative)')?.[2]).toBe('-750.00');
    const [shift] = await db<{ status: string; variance: number; close_note: string }>('SELECT status, variance, close_note FROM shifts');
    expect(shift).toMatchObject({ status: 'closed', variance: -75000, close_note: 'Gave change twice' });
    await result.getByRole('button', { name: 'Done' }).click();
    await page.getByText('Start your shift to sell. Count the cash in your drawer first.').waitFor();
    await page.context().close();
  });

  it('holds the window\'s close from the moment a new shift is written, before the till has read it back', async () => {
    const guard = async () => (await hostCommand<{ enabled: boolean }>(host, 'host_close_guard')).enabled;
    const page = await openPage(browser);
    // A busy machine, played on the page's line to the host: once held, the till's reads of its
    // shift wait, and the shift's write comes back without the read it carries.
    const TILL_SHIFT_READ = "SELECT value FROM meta WHERE key = 'shift_settings'";
    let holding = false;
    const held: Array<() => void> = [];
    await relayToHost(page, (text, pass) => {
      if (!holding || !text.includes(TILL_SHIFT_READ)) return pass();
      const call = JSON.parse(text) as { cmd: string; args: { read?: unknown; statements?: Array<{ sql: string }> } };
      if (call.cmd === 'db_write') {
        delete call.args.read;
        return pass(JSON.stringify(call));
      }
      // The till's read of its shift, not the shift's own planning, which reads the settings alone.
      if (call.cmd !== 'db_read' || call.args.statements?.[0]?.sql !== TILL_SHIFT_READ || call.args.statements.length < 2) return pass();
      held.push(() => pass());
    });
    await openSignedIn(page, host, CASHIER, '/pos');
    const start = page.getByRole('dialog', { name: 'Start your shift' });
    await start.waitFor();
    expect(await guard()).toBe(false);
    holding = true;
    await start.getByLabel('Cash in your drawer (₦)').fill('2000');
    await start.getByRole('button', { name: 'Start shift' }).click();
    await expect.poll(async () => (await db<{ n: number }>("SELECT COUNT(*) AS n FROM shifts WHERE status = 'open'"))[0].n).toBe(1);
    await expect.poll(guard, { timeout: 10_000 }).toBe(true);
    // The till's own read of the shift is still waiting.
    await expect.poll(() => held.length).toBeGreaterThan(0);
    holding = false;
    for (const send of held.splice(0)) send();
    await start.waitFor({ state: 'detached' });
    await hostCommand(host, 'plugin:event|emit', { event: 'vorna://close-requested', payload: null });
    const leave = page.getByRole('dialog', { name: 'End your shift first?' });
    await leave.waitFor();
    await page.keyboard.press('Escape');
    await leave.waitFor({ state: 'detached' });
    expect(await guard()).toBe(true);

    // Ended, it lets the window go again.
    await page.getByRole('button', { name: 'End shift' }).click();
    const end = page.getByRole('dialog', { name: 'End your shift' });
    await end.getByLabel('Cash you counted (₦)').fill('2000');
    await end.getByRole('button', { name: 'End shift' }).click();
    await page.getByRole('dialog', { name: 'Shift ended' }).getByRole('button', { name: 'Done' }).click();
    await expect.poll(guard).toBe(false);
    await page.context().close();
  });
});

// ---- the camera: Chromium's fake capture device plays a picture of an EAN-13 drawn with bwip-js

async function ean13Video(code: string, file: string): Promise<void> {
  const require = createRequire(import.meta.url);
  const bwip = require('bwip-js') as { toBuffer(o: Record<string, unknown>): Promise<Buffer> };
  const { PNG } = require('pngjs') as { PNG: { sync: { read(b: Buffer): { width: number; height: number; data: Buffer } } } };
  const png = PNG.sync.read(await bwip.toBuffer({ bcid: 'ean13', text: code, scale: 3, height: 25, includetext: true, paddingwidth: 10, paddingheight: 10, backgroundcolor: 'FFFFFF' }));
  const W = 640;
  const H = 480;
  const y = Buffer.alloc(W * H, 235);
  const ox = Math.floor((W - png.width) / 2);
  const oy = Math.floor((H - png.height) / 2);
  for (let r = 0; r < png.height; r++) {
    for (let c = 0; c < png.width; c++) {
      const i = (r * png.width + c) * 4;
      const lum = 0.299 * png.data[i] + 0.587 * png.data[i + 1] + 0.114 * png.data[i + 2];
      y[(oy + r) * W + ox + c] = Math.round(16 + (lum * 219) / 255);
    }
  }
  const chroma = Buffer.alloc((W / 2) * (H / 2), 128);
  const frame = Buffer.concat([Buffer.from('FRAME\n'), y, chroma, chroma]);
  const frames = Array.from({ length: 10 }, () => frame);
  writeFileSync(file, Buffer.concat([Buffer.from(`YUV4MPEG2 W${W} H${H} F10:1 Ip A1:1 C420jpeg\n`), ...frames]));
}

describe('the camera', () => {
  it('reads a product barcode from real frames and adds the product', async () => {
    try {
      const page = camPage!;
      await openSignedIn(page, host, CASHIER, '/pos');
      // The shift was ended by the flow before: the start prompt comes up, and "Not now" puts it away.
      const prompt = page.getByRole('dialog', { name: 'Start your shift' });
      await prompt.getByRole('button', { name: 'Not now' }).click();
      await page.getByText('Scan the first item').waitFor();
      const before = await lines(page).count();
      await page.keyboard.press('Control+b');
      await page.getByRole('dialog', { name: 'Type or scan a code' }).waitFor();
      await page.getByRole('dialog', { name: 'Type or scan a code' }).waitFor({ state: 'detached', timeout: 20000 });
      await expect.poll(() => lines(page).count(), { timeout: 10000 }).toBe(before + 1);
      expect(await page.getByRole('button', { name: /Quantity of Rice 5kg: 1\./ }).count()).toBe(1);
      await page.context().close();
    } finally {
      await camBrowser?.close();
    }
  });
});

// ---- a scanner typing into whatever holds the focus, and a charge whose answer never came

const MILO = { name: 'Milo tin', price: 2000, barcode_ref: '6001234567890', quantity_in_stock: 50 };
// Its code is Milo's minus the first digit: a scan that lost its first key would sell this.
const DECOY = { name: 'Decoy sachet', price: 50, barcode_ref: '001234567890', quantity_in_stock: 50 };
const BULB = { name: 'Bulb 4006W', price: 900, quantity_in_stock: 10 };
// Set to the stock each round of the lost answer needs: down to the last unit, or with enough.
const TIN = { name: 'Sardine tin', price: 700, SKU: 'TIN-7', quantity_in_stock: 3 };

const quantityOf = (page: Page, name: string) => page.getByRole('button', { name: new RegExp(`^Quantity of ${name}: \\d+\\.`) });
const focusedLabel = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);

describe('a fast scanner', () => {
  it('lands every burst whole wherever the focus is, finds a variant by its code, and undoes a removed line as it was', async () => {
    const page = await shared.at('/pos');
    // The shift was ended by a flow before.
    await startShift(page, '5000');
    // The cursor is in the search field once the shift has started.
    await expect.poll(() => focusedLabel(page)).toBe('Search products');
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());

    // On nothing: the line is added and its quantity button takes the focus.
    await scan(page, MILO.barcode_ref);
    await quantityOf(page, MILO.name).filter({ hasText: '1' }).waitFor();
    await expect.poll(() => focusedLabel(page)).toMatch(/^Quantity of Milo tin: 1\./);

    // Into the focused quantity button: its first digit would open the keypad; the burst is still
    // the whole code, and no quantity is typed.
    await scan(page, MILO.barcode_ref);
    await page.getByRole('button', { name: /^Quantity of Milo tin: 2\./ }).waitFor();
    expect(await page.getByRole('dialog', { name: MILO.name }).count()).toBe(0);

    // Into an open keypad.
    await quantityOf(page, MILO.name).click();
    await page.getByRole('dialog', { name: MILO.name }).waitFor();
    await scan(page, MILO.barcode_ref);
    await page.getByRole('button', { name: /^Quantity of Milo tin: 3\./ }).waitFor();
    await page.getByRole('dialog', { name: MILO.name }).waitFor({ state: 'detached' });

    // Into the search field holding a list of results.
    await page.getByRole('searchbox', { name: 'Search products' }).fill('bulb');
    await page.getByRole('option', { name: /Bulb 4006W/ }).waitFor();
    await scan(page, MILO.barcode_ref);
    await page.getByRole('button', { name: /^Quantity of Milo tin: 4\./ }).waitFor();

    // A variant's code wins over a product whose name merely holds it.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await scan(page, '4006');
    await page.getByRole('button', { name: /^Quantity of Shirt \(L\): 1\./ }).waitFor();
    await scan(page, 'VAR-777');
    await page.getByRole('button', { name: /^Quantity of Shirt \(M\): 1\./ }).waitFor();
    expect(await lines(page).allTextContents()).not.toContainEqual(expect.stringMatching(/Decoy|Bulb/));
    expect(await lines(page).count()).toBe(3);
    // On a narrow till the whole placeholder fits, and "Scanner ready" sits clear of it.
    await page.setViewportSize({ width: 1024, height: 768 });
    const search = await page.getByRole('searchbox', { name: 'Search products' }).evaluate((input: HTMLInputElement) => {
      const cs = getComputedStyle(input);
      const pen = document.createElement('canvas').getContext('2d')!;
      pen.font = cs.font;
      const text = pen.measureText(input.placeholder).width;
      const start = input.getBoundingClientRect().left + input.clientLeft + parseFloat(cs.paddingLeft);
      const room = input.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      const ready = [...input.closest('[data-search]')!.querySelectorAll('span')].find((s) => s.textContent === 'Scanner ready')!;
      return { text, room, gap: ready.getBoundingClientRect().left - (start + text) };
    });
    expect(search.text).toBeLessThanOrEqual(search.room);
    expect(search.gap).toBeGreaterThan(0);
    await page.getByRole('button', { name: 'Type a code' }).waitFor();

    // Two unknown codes add their errors (shown 10 s) to the "added" toasts: at no window size may
    // the stack hide the shift buttons, the search row or the payment column.
    await scan(page, '999000111');
    await scan(page, '999000222');
    await expect.poll(() => page.getByText(/^No product has the code 999000/).count()).toBe(2);
    for (const [width, height] of [[1024, 768], [1366, 768], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      const { toasts, covered } = await toastsOver(page);
      expect(toasts, `${width}x${height}`).toBeGreaterThan(0);
      expect(covered, `${width}x${height}`).toEqual([]);
      await screenshot(page, width === 1280 ? 'till-lines-toasts' : `till-lines-${width}`);
    }

    // Holding Ctrl shows each button's key on it, "/" on the search field among them.
    await page.keyboard.down('Control');
    await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute('data-held'))).toBe('ctrl');
    const caps = () =>
      page.evaluate(() => [...document.querySelectorAll('kbd')].filter((k) => getComputedStyle(k).opacity === '1').map((k) => k.textContent));
    await expect.poll(caps).toEqual(expect.arrayContaining(['/', 'B', 'H', 'U', '↵']));
    await screenshot(page, 'till-keys-held');
    await page.keyboard.up('Control');

    // Undo puts the line of 4 back as 4, in its place.
    await page.getByRole('button', { name: 'Remove Milo tin' }).click();
    await expect.poll(() => lines(page).count()).toBe(2);
    await page.keyboard.press('Control+z');
    await page.getByRole('button', { name: /^Quantity of Milo tin: 4\./ }).waitFor();
    expect((await lines(page).first().textContent()) ?? '').toContain('Milo tin');
    expect(page.errors).toEqual([]);
  });
});

describe('bad input', () => {
  it('stays small: a 10,000-character paste gives a short message, and the list stays open when the field is focused again at once', async () => {
    // The shift the scanner flow started is still open.
    const page = await shared.at('/pos');
    const search = page.getByRole('searchbox', { name: 'Search products' });
    const toastFor = (code: string) => page.locator('[data-toast]').filter({ hasText: `No product has the code ${code.slice(0, 12)}` });
    // An ordinary unknown code first, to measure the message against.
    await search.fill('2000000000019');
    await search.press('Enter');
    await toastFor('2000000000019').waitFor();
    const ordinary = (await toastFor('2000000000019').boundingBox())!.height;

    await search.fill('7'.repeat(10_000));
    const none = page.getByText(/^No product matches/);
    await none.waitFor();
    expect((await none.textContent())!.length).toBeLessThan(120);
    await search.press('Enter');
    const toast = toastFor('7'.repeat(12));
    await toast.waitFor();
    expect((await toast.textContent())!.length).toBeLessThan(160);
    // A line more than an ordinary code's at most, not a column down the window.
    expect((await toast.boundingBox())!.height).toBeLessThanOrEqual(ordinary + 24);

    // The list closes a moment after the field loses the focus, so a tap on a row still lands; the
    // field focused again in that moment keeps it.
    await search.fill('soap');
    const row = page.getByRole('option', { name: /Soap bar/ });
    await row.waitFor();
    await search.evaluate((el: HTMLElement) => {
      el.blur();
      el.focus();
    });
    await page.waitForTimeout(400);
    expect(await row.isVisible()).toBe(true);
    expect(page.errors).toEqual([]);
  });
});

describe('a charge whose answer never came', () => {
  const salesNow = async () => (await db<{ id: string }>("SELECT id FROM docs WHERE collection = 'sales'")).map((r) => r.id);
  // The host starts again on the same port over the same files: the page's origin, and so its
  // open sales, stay as they were.
  const startAt = async (port: () => number) => {
    for (let tries = 0; ; tries++) {
      try {
        return await startServedHost(testDist, { root: host.root, port: port() });
      } catch (e) {
        if (tries >= 20 || !/Address already in use/.test(String(e))) throw e;
        await new Promise((r) => setTimeout(r, 250));
      }
    }
  };
  // The host is started again on its port after each death, so it moves first to a port below the
  // range the system lends to outgoing connections, which could take a freed port meanwhile.
  let moved = false;
  const moveLow = async () => {
    if (moved) return;
    moved = true;
    await hostCommand(host, 'host_die_on_answer', { cmd: 'host_shell_log' });
    await hostCommand(host, 'host_shell_log').catch(() => undefined);
    host = await startAt(() => 20_000 + Math.floor(Math.random() * 10_000));
    await openStore();
  };
  // The store is opened on the new host as a restarted window would open it.
  const openStore = async () => {
    useHostFromNode(host);
    const settings = hostSettings();
    await settings.load();
    await openOfflineStore({ bridge: createNativeBridge(), settings, makeDriver: () => new DbDriver() }, settings.get().install);
  };
  const restart = async () => {
    const port = host.port;
    host = await startAt(() => port);
    await openStore();
  };
  // Complete sale, and the host dies once the sale is written, before it answers; then it starts again.
  const chargeAndLoseTheAnswer = async (page: Page) => {
    const complete = page.getByRole('button', { name: 'Complete sale' });
    await expect.poll(() => complete.isEnabled()).toBe(true);
    await hostCommand(host, 'host_die_on_answer', { cmd: 'db_write' });
    await complete.click();
    await page.getByText(/cannot tell yet whether this sale was saved/).waitFor();
    await restart();
  };

  it('is never charged twice: the host dies after the sale is stored, then Complete sale again, and a reload, each find the one sale', async () => {
    await moveLow();
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    await page.getByText('Scan the first item').waitFor();

    for (const round of ['Complete sale again', 'a reload'] as const) {
      const before = await salesNow();
      await addByName(page, 'soap', /Soap bar/);
      await expect.poll(() => lines(page).count()).toBe(1);
      const complete = page.getByRole('button', { name: 'Complete sale' });
      await expect.poll(() => complete.isEnabled()).toBe(true);

      await hostCommand(host, 'host_die_on_answer', { cmd: 'db_write' });
      await complete.click();
      await page.getByText(/cannot tell yet whether this sale was saved/).waitFor();
      // The till did not say it failed, and the cart is still on screen.
      expect(await page.getByText('This sale was not saved and nothing was charged.', { exact: false }).count()).toBe(0);
      expect(await lines(page).count()).toBe(1);

      await restart();
      const stored = (await salesNow()).filter((id) => !before.includes(id));
      expect(stored, 'the sale was stored before the host died').toHaveLength(1);
      if (round === 'Complete sale again') {
        await complete.click();
      } else {
        await page.reload();
        await signIn(page, CASHIER);
      }
      const receipt = page.getByTestId('done-panel').getByTestId('receipt');
      await receipt.waitFor();
      const [sale] = await db<{ data: string }>('SELECT data FROM docs WHERE collection = ? AND id = ?', ['sales', stored[0]]);
      await expect.poll(() => receipt.textContent()).toContain(JSON.parse(sale.data).reference);
      expect((await salesNow()).filter((id) => !before.includes(id)), round).toEqual(stored);
      expect(await lines(page).count()).toBe(0);
    }
    // The finished sale on a small screen: the buttons and the line under them stay in sight, and a
    // receipt longer than its card melts away at the foot instead of ending on a cut line.
    for (const [width, height] of [[1024, 768], [1366, 768]]) {
      await page.setViewportSize({ width, height });
      await screenshot(page, `till-done-${width}`);
      // The change to hand back and the print buttons stay readable under the till's own notice.
      expect((await toastsOver(page)).covered, `${width}x${height}`).toEqual([]);
      const box = await page.getByText('Scan the next item to start a new sale').boundingBox();
      expect(box && box.y + box.height <= height).toBe(true);
      // What melts it away is drawn over the card's foot, into the paper's white.
      const card = await page.getByTestId('done-panel').locator('[aria-label="Receipt"]').evaluate((el) => {
        const box = el.getBoundingClientRect();
        const foot = [...el.parentElement!.children].find((c) => {
          const r = c.getBoundingClientRect();
          return c !== el && /gradient/.test(getComputedStyle(c).backgroundImage) && Math.abs(r.bottom - box.bottom) < 2 && r.width >= box.width - 2;
        });
        return { more: el.scrollHeight - el.scrollTop - el.clientHeight > 1, fade: foot ? getComputedStyle(foot).backgroundImage : '' };
      });
      if (card.more) expect(card.fade, `${width}x${height}`).toMatch(/gradient\(.*rgb\(255, 255, 255\)/);
    }
    await page.context().close();
  });

  // After the answer is lost, each thing a cashier can do next. The sale was stored before the host
  // died, so whatever is done, the till must first find it and show it done as it was stored: its
  // receipt, its tender and change, on the till and on the customer's screen; the stock taken once.
  // `untold`: what the notice names as not done because the sale was stored.
  type Round = { stock: number; sold: number; cash?: string; aside?: boolean; manager?: boolean; untold?: string; act: (page: Page, shown: Page) => Promise<void> };
  const press = (keys: string) => async (page: Page) => page.keyboard.press(keys);
  const rounds: [string, Round][] = [
    ['a quantity typed on its keypad', { stock: 5, sold: 2, untold: 'Sardine tin set to 1', act: async (page) => {
      await quantityOf(page, TIN.name).click();
      await page.keyboard.type('1', { delay: 150 });
      await page.keyboard.press('Enter');
    } }],
    // Only a manager gives discounts.
    ['a 10% discount', { stock: 5, sold: 2, manager: true, untold: 'the discount', act: async (page) => {
      await page.keyboard.press('Control+d');
      const dialog = page.getByRole('dialog', { name: 'Give a discount' });
      await Promise.race([dialog.waitFor().catch(() => undefined), page.getByTestId('done-panel').waitFor().catch(() => undefined)]);
      // Had the dialog opened over the stored sale, the discount would be given.
      if (await dialog.isVisible()) {
        await dialog.getByRole('button', { name: '10%' }).click();
        await dialog.getByRole('button', { name: 'Apply discount' }).click();
      }
    } }],
    ['the method changed to card', { stock: 5, sold: 1, untold: 'paying by card', act: async (page) => page.getByRole('radio', { name: 'Card' }).click() }],
    ['a customer named', { stock: 5, sold: 1, cash: '1000', untold: 'naming the customer', act: press('Control+u') }],
    ['Clear', { stock: 5, sold: 1, untold: 'clearing it', act: async (page) => page.getByRole('button', { name: 'Clear' }).click() }],
    ['Hold on the last tin', { stock: 1, sold: 1, untold: 'holding it', act: press('Control+h') }],
    ['Hold, 2 of 3 tins', { stock: 3, sold: 2, cash: '2000', untold: 'holding it', act: press('Control+h') }],
    ['a switch to the tab set aside, on the last tin', { stock: 1, sold: 1, aside: true, act: press('Control+1') }],
    ['a switch to the tab set aside, 2 of 3 tins', { stock: 3, sold: 2, cash: '1500', aside: true, act: press('Control+1') }],
    ['a reload on the last tin, paid exactly', { stock: 1, sold: 1, act: reloadBoth }],
    ['a reload, 2 of 3 tins', { stock: 3, sold: 2, cash: '2000', act: reloadBoth }],
  ];
  // The customer's screen first (its hello shows it listening to the host that started again), so
  // it is there when the till comes back and looks for it.
  async function reloadBoth(page: Page, shown: Page) {
    const hellos = async () => (await shellEvents()).filter((e) => e.event === 'vorna:customer-display-hello').length;
    const before = await hellos();
    await shown.reload();
    await expect.poll(hellos).toBeGreaterThan(before);
    await page.reload();
    await signIn(page, CASHIER);
  }

  it.each(rounds)('shows the sale stored before the loss as done, after %s', async (name, r) => {
    await moveLow();
    const [page, shown] = await Promise.all([openPage(browser), openPage(browser)]);
    // The manager sells on a shift of their own, ended as the round ends.
    const endShifts = () => db("UPDATE shifts SET status = 'closed', closed_at = opened_at, closed_at_ms = opened_at_ms WHERE status = 'open'");
    if (r.manager) await endShifts();
    await openSignedIn(page, host, r.manager ? MANAGER : CASHIER, '/pos');
    const [open] = await db<{ n: number }>("SELECT COUNT(*) AS n FROM shifts WHERE status = 'open'");
    if (open.n === 0) await startShift(page, '0');
    await page.getByText('Scan the first item').waitFor();
    await shown.goto(`${host.base}/?window=customer#/customer-display`);
    await shown.locator('[data-stage="idle"]').waitFor();
    await db("UPDATE docs SET data = json_set(data, '$.quantity_in_stock', ?) WHERE collection = 'inventory_items' AND id = ?", [r.stock, ids[TIN.name]]);

    if (r.aside) {
      await scan(page, SOAP.SKU);
      await expect.poll(() => lines(page).count()).toBe(1);
      await page.keyboard.press('Control+h');
      await page.getByText('Scan the first item').waitFor();
    }
    for (let i = 1; i <= r.sold; i++) {
      await scan(page, TIN.SKU);
      await quantityOf(page, TIN.name).filter({ hasText: String(i) }).waitFor();
    }
    const totalKobo = r.sold * TIN.price * 100;
    const paidKobo = r.cash ? Number(r.cash) * 100 : totalKobo;
    if (r.cash) {
      await page.getByTestId('cash-received').click();
      await page.keyboard.type(r.cash, { delay: 150 });
      await page.keyboard.press('Enter');
      await page.getByTestId('cash-received').filter({ hasText: money(paidKobo) }).waitFor();
    }
    const before = await salesNow();
    await chargeAndLoseTheAnswer(page);
    await r.act(page, shown);

    // The till shows the stored sale done, with its own receipt.
    const done = page.getByTestId('done-panel');
    await done.getByTestId('receipt').waitFor();
    const fresh = (await salesNow()).filter((id) => !before.includes(id));
    expect(fresh, 'one sale is stored').toHaveLength(1);
    const sale = await docOf('sales', fresh[0]);
    expect(sale.items.map((it: { name: string; quantity: number }) => [it.name, it.quantity])).toEqual([[TIN.name, r.sold]]);
    expect(sale).toMatchObject({ total: totalKobo, change: paidKobo - totalKobo, payment: { method: 'cash', amount: paidKobo } });
    expect(sale.customer_info ?? null).toBeNull();
    await expect.poll(() => done.getByTestId('receipt').textContent()).toContain(sale.reference);
    const changeKobo = paidKobo - totalKobo;
    expect(await done.textContent()).toContain(changeKobo > 0 ? `Change${money(changeKobo)}` : `Paid in cash${money(totalKobo)}`);
    expect(await lines(page).count()).toBe(0);
    // No stock refresh took the sold tins off the sale first, nor asked for one back.
    expect(await page.getByText(/out of stock now|so the amount was lowered|take (it|them) back/).count()).toBe(0);
    // No dialog opened over the stored sale.
    expect(await page.getByRole('dialog').count()).toBe(0);
    // The stock went down once, with one line of history for the sale.
    expect((await docOf('inventory_items', ids[TIN.name])).quantity_in_stock).toBe(r.stock - r.sold);
    const moved = await db<{ delta: number; kind: string }>('SELECT delta, kind FROM stock_movements WHERE ref_id = ?', [fresh[0]]);
    expect(moved).toEqual([{ delta: -r.sold, kind: 'sale' }]);

    // The customer's screen says what was stored, not what the cart said.
    const shownDone = async () =>
      (await shellEvents())
        .filter((e) => e.event === 'vorna:customer-display' && (e.payload as { stage?: string }).stage === 'done')
        .map((e) => e.payload as Record<string, unknown>)
        .pop();
    await expect.poll(shownDone, { timeout: 10_000 }).toMatchObject({
      total: totalKobo / 100,
      paidWith: 'cash',
      cashGiven: paidKobo / 100,
      change: changeKobo / 100,
      lines: [{ name: TIN.name, qty: r.sold, amount: totalKobo / 100 }],
      discount: 0,
      customer: null,
    });
    // What the cashier must act on stays above the cart until dismissed.
    const notice = page.getByTestId('till-notice');
    await expect.poll(() => notice.textContent()).toContain(`This sale was saved as receipt ${sale.reference} (${money(totalKobo)})`);
    const noticeAt = Date.now();
    expect(await notice.textContent()).toContain(changeKobo > 0 ? `Give ${money(changeKobo)} change for it.` : 'was not charged again.');
    expect(await notice.textContent()).not.toContain('Give ₦0');
    if (name.startsWith('a reload on')) await screenshot(page, 'till-lost-answer-settled');
    // The cashier was told what was asked and not done.
    if (r.untold) expect(await notice.textContent()).toContain(`Not done, as it was already saved: ${r.untold}.`);
    else expect(await notice.textContent()).not.toContain('Not done');
    if (name === 'Clear') {
      // The tin rung again once the notice has been read is a new sale of its own, and the stored
      // sale's notice goes with the sale it belonged to.
      await new Promise((res) => setTimeout(res, Math.max(0, 3_500 - (Date.now() - noticeAt))));
      await scan(page, TIN.SKU);
      await quantityOf(page, TIN.name).filter({ hasText: '1' }).waitFor();
      await done.waitFor({ state: 'detached' });
      await notice.waitFor({ state: 'detached' });
    } else {
      await notice.getByRole('button', { name: 'Dismiss' }).click();
      await notice.waitFor({ state: 'detached' });
    }
    expect(page.errors).toEqual([]);
    await Promise.all([page.context().close(), shown.context().close()]);
    if (r.manager) await endShifts();
  });
  // Goods put on the counter while the till settles a sale whose answer was lost: scanned, or
  // picked from the search. Each lands, in the order taken, in the next sale when the store has the
  // sale, or in the sale itself when it does not; the stock moves once, when each sale is stored.
  const taken: [string, (page: Page) => Promise<void>, [string, number][]][] = [
    ['one scan', (page) => scan(page, RICE.barcode_ref), [[RICE.name, 1]]],
    ['a burst of three scans', async (page) => {
      await scan(page, RICE.barcode_ref);
      await scan(page, OIL.SKU);
      await scan(page, RICE.barcode_ref);
    }, [[RICE.name, 2], [OIL.name, 1]]],
    ['a product picked from the search', (page) => page.getByRole('option', { name: /Palm oil 1L/ }).click(), [[OIL.name, 1]]],
  ];
  const rows = taken.flatMap(([name, act, want]) => [true, false].map((stored): [string, string, boolean, typeof act, typeof want] => [name, stored ? 'stored' : 'not stored', stored, act, want]));
  it.each(rows)('keeps %s taken while the till settles a sale the store has %s', async (_name, _s, stored, act, want) => {
    await moveLow();
    const page = await openPage(browser);
    // Once the host is back, what the page sends waits while `holding`, so everything taken meanwhile
    // meets a till still settling the sale.
    let holding = false;
    const held: Array<() => void> = [];
    await relayToHost(page, (_text, pass) => (holding ? held.push(() => pass()) : pass()));
    await openSignedIn(page, host, CASHIER, '/pos');
    const [open] = await db<{ n: number }>("SELECT COUNT(*) AS n FROM shifts WHERE status = 'open'");
    if (open.n === 0) await startShift(page, '0');
    await page.getByText('Scan the first item').waitFor();
    await db("UPDATE docs SET data = json_set(data, '$.quantity_in_stock', 5) WHERE collection = 'inventory_items' AND id = ?", [ids[TIN.name]]);
    const stockOf = async (name: string) => (await docOf('inventory_items', ids[name])).quantity_in_stock as number;
    const riceBefore = await stockOf(RICE.name);
    const oilBefore = await stockOf(OIL.name);
    await scan(page, TIN.SKU);
    await quantityOf(page, TIN.name).waitFor();
    const before = await salesNow();
    const complete = page.getByRole('button', { name: 'Complete sale' });
    await expect.poll(() => complete.isEnabled()).toBe(true);
    // Stored: the host dies once the sale is written. Not stored: as it answers the sale's read.
    await hostCommand(host, 'host_die_on_answer', { cmd: stored ? 'db_write' : 'db_read' });
    await complete.click();
    const notice = page.getByTestId('till-notice');
    await expect.poll(() => notice.textContent()).toMatch(/cannot tell yet whether this sale was saved/);
    await restart();
    // The list to pick from is up before the till is asked anything else (a pick's round only).
    await page.getByRole('searchbox', { name: 'Search products' }).fill('palm');
    await page.getByRole('option', { name: /Palm oil 1L/ }).waitFor();
    if (!_name.includes('picked')) await page.getByRole('searchbox', { name: 'Search products' }).fill('');
    holding = true;
    await act(page);
    holding = false;
    for (const send of held.splice(0)) send();

    const fresh = async () => (await salesNow()).filter((id) => !before.includes(id));
    const lineQty = async () =>
      Promise.all((await page.getByRole('button', { name: /^Quantity of / }).all()).map(async (b) => {
        const m = /^Quantity of (.+): (\d+)\./.exec((await b.getAttribute('aria-label')) ?? '')!;
        return [m[1], Number(m[2])] as [string, number];
      }));
    // The cart: the next sale's, or the unsaved sale's with the tin still in it.
    const cart = stored ? want : [[TIN.name, 1] as [string, number], ...want];
    await expect.poll(lineQty).toEqual(cart);
    expect(await stockOf(RICE.name)).toBe(riceBefore);
    expect(await stockOf(OIL.name)).toBe(oilBefore);
    let first: string | null = null;
    if (stored) {
      const [sale] = await fresh();
      first = sale;
      const saved = await docOf('sales', sale);
      expect(saved.items.map((it: { name: string; quantity: number }) => [it.name, it.quantity])).toEqual([[TIN.name, 1]]);
      expect(await stockOf(TIN.name)).toBe(4);
      await expect.poll(() => notice.textContent()).toContain(`This sale was saved as receipt ${saved.reference} (${money(TIN.price * 100)})`);
      expect(await notice.textContent()).not.toContain('Not done');
    } else {
      expect(await fresh()).toEqual([]);
      expect(await stockOf(TIN.name)).toBe(5);
      await notice.waitFor({ state: 'detached' });
    }
    // The sale on screen is charged once, with every one of them.
    await expect.poll(() => complete.isEnabled()).toBe(true);
    await complete.click();
    await page.getByTestId('done-panel').waitFor();
    const sales = await fresh();
    expect(sales).toHaveLength(stored ? 2 : 1);
    const last = await docOf('sales', sales.find((id) => id !== first)!);
    const expected = new Map<string, number>(cart);
    const lastItems = new Map<string, number>(last.items.map((it: { name: string; quantity: number }) => [it.name, it.quantity]));
    expect(lastItems).toEqual(expected);
    expect(await stockOf(RICE.name)).toBe(riceBefore - (expected.get(RICE.name) ?? 0));
    expect(await stockOf(OIL.name)).toBe(oilBefore - (expected.get(OIL.name) ?? 0));
    expect(await stockOf(TIN.name)).toBe(4);
    expect(page.errors).toEqual([]);
    await page.context().close();
  });

  it('keeps a cart the store never got as it was: a change waits while the store cannot be asked, then is made, and the sale is charged once', async () => {
    await moveLow();
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    const [open] = await db<{ n: number }>("SELECT COUNT(*) AS n FROM shifts WHERE status = 'open'");
    if (open.n === 0) await startShift(page, '0');
    await page.getByText('Scan the first item').waitFor();
    await db("UPDATE docs SET data = json_set(data, '$.quantity_in_stock', 3) WHERE collection = 'inventory_items' AND id = ?", [ids[TIN.name]]);
    await scan(page, TIN.SKU);
    await quantityOf(page, TIN.name).waitFor();
    const before = await salesNow();
    // The host dies as it answers the sale's first read: nothing was written.
    const complete = page.getByRole('button', { name: 'Complete sale' });
    await expect.poll(() => complete.isEnabled()).toBe(true);
    await hostCommand(host, 'host_die_on_answer', { cmd: 'db_read' });
    await complete.click();
    const notice = page.getByTestId('till-notice');
    await expect.poll(() => notice.textContent()).toMatch(/cannot tell yet whether this sale was saved/);

    // While nobody can say, the cart stays as it was charged.
    const card = page.getByRole('radio', { name: 'Card' });
    await card.click();
    await expect.poll(() => notice.textContent()).toMatch(/^The till cannot reach the store yet/);
    expect(await card.getAttribute('aria-checked')).toBe('false');

    // Once the store answers that it has no such sale, the change is made on the cart as it was.
    await restart();
    await card.click();
    await expect.poll(() => card.getAttribute('aria-checked')).toBe('true');
    await notice.waitFor({ state: 'detached' });
    expect(await lines(page).count()).toBe(1);
    expect(await salesNow()).toEqual(before);
    await expect.poll(() => complete.isEnabled()).toBe(true);
    await complete.click();
    await page.getByTestId('done-panel').waitFor();
    const fresh = (await salesNow()).filter((id) => !before.includes(id));
    expect(fresh).toHaveLength(1);
    expect(await docOf('sales', fresh[0])).toMatchObject({ total: 70000, payment: { method: 'card', amount: 70000 } });
    expect((await docOf('inventory_items', ids[TIN.name])).quantity_in_stock).toBe(2);
    expect(await db('SELECT delta FROM stock_movements WHERE ref_id = ?', [fresh[0]])).toEqual([{ delta: -1 }]);
    expect(page.errors).toEqual([]);
    await page.context().close();
  });
});

describe('the cash keypad and the done panel', () => {
  // The same rule for the key and the button, also when what was given before the keypad opened
  // fell short (which held the button back while the keypad was open).
  it.each(['Ctrl+Enter', 'a click on Complete sale', 'a click on Complete sale after too little was given'])('completes a sale over the keypad with the amount it holds (%s)', async (how) => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    const [open] = await db<{ n: number }>("SELECT COUNT(*) AS n FROM shifts WHERE status = 'open'");
    if (open.n === 0) await startShift(page, '0');
    await page.getByText('Scan the first item').waitFor();
    await scan(page, RICE.barcode_ref);
    await quantityOf(page, RICE.name).waitFor();
    const complete = page.getByRole('button', { name: 'Complete sale' });
    if (how.endsWith('too little was given')) {
      await page.getByTestId('cash-received').click();
      await page.keyboard.type('1000', { delay: 150 });
      await page.keyboard.press('Enter');
      await page.getByTestId('cash-received').filter({ hasText: money(100000) }).waitFor();
      expect(await complete.isEnabled()).toBe(false);
    }
    await page.getByTestId('cash-received').click();
    const pad = page.getByRole('dialog', { name: 'Cash received' });
    await pad.waitFor();
    await page.keyboard.type('2000', { delay: 150 });
    await pad.getByText('Change to give').waitFor();
    const before = await db<{ id: string }>("SELECT id FROM docs WHERE collection = 'sales'");
    if (how === 'Ctrl+Enter') await page.keyboard.press('Control+Enter');
    else await complete.click();
    const done = page.getByTestId('done-panel');
    await done.waitFor();
    expect(await done.textContent()).toContain('Change₦500');
    await expect.poll(() => done.getByTestId('receipt').textContent()).toMatch(/Change\s*₦500/);
    const after = (await db<{ id: string }>("SELECT id FROM docs WHERE collection = 'sales'")).filter((r) => !before.some((b) => b.id === r.id));
    expect(after).toHaveLength(1);
    expect(await docOf('sales', after[0].id)).toMatchObject({ total: 150000, change: 50000, payment: { method: 'cash', amount: 200000 } });
    expect(page.errors).toEqual([]);
    await page.context().close();
  });

  it('stands only beside an empty cart: a sale set aside comes back without another sale\'s receipt', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    const [open] = await db<{ n: number }>("SELECT COUNT(*) AS n FROM shifts WHERE status = 'open'");
    if (open.n === 0) await startShift(page, '0');
    await page.getByText('Scan the first item').waitFor();
    await scan(page, SOAP.SKU);
    await scan(page, RICE.barcode_ref);
    await expect.poll(() => lines(page).count()).toBe(2);
    await page.keyboard.press('Control+h');
    await page.getByText('Scan the first item').waitFor();
    await scan(page, OIL.SKU);
    await expect.poll(() => lines(page).count()).toBe(1);
    await page.getByRole('button', { name: 'Complete sale' }).click();
    const done = page.getByTestId('done-panel');
    await done.waitFor();
    await page.keyboard.press('Control+1');
    await expect.poll(() => lines(page).count()).toBe(2);
    // At once, not when the finished sale's own time runs out.
    await expect.poll(() => page.getByText(/Paid in cash|Scan the next item/).count(), { timeout: 2_000 }).toBe(0);
    await screenshot(page, 'till-resumed-sale');
    // Back on the empty tab the finished sale is gone too: lines appeared since.
    await page.keyboard.press('Control+2');
    await page.getByText('Scan the first item').waitFor();
    expect(await done.count()).toBe(0);
    expect(page.errors).toEqual([]);
    await page.context().close();
  });
});

describe('a sale the store is slow to take', () => {
  it('says "Saving..." only once the sale takes a while, closes its confirmation at once, and records one sale for every press meanwhile', async () => {
    const salesNow = async () => (await db<{ n: number }>("SELECT COUNT(*) AS n FROM docs WHERE collection = 'sales'"))[0].n;
    const page = await openPage(browser);
    // A slow disk, played on the page's line to the host: the sale's write waits until let go.
    let holding = false;
    const held: Array<() => void> = [];
    await relayToHost(page, (text, pass) => {
      if (holding && text.includes('"db_write"') && text.includes('sale.create')) held.push(() => pass());
      else pass();
    });
    const letGo = () => {
      holding = false;
      for (const send of held.splice(0)) send();
    };
    await openSignedIn(page, host, CASHIER, '/pos');
    const [open] = await db<{ n: number }>("SELECT COUNT(*) AS n FROM shifts WHERE status = 'open'");
    if (open.n === 0) await startShift(page, '0');
    await page.getByText(/Scan the first item|Scan the next item/).waitFor();
    const done = page.getByTestId('done-panel');

    // Clicked: the button still reads "Complete sale" a moment later (most sales are stored by
    // then), and says "Saving..." once the write has kept it waiting.
    await scan(page, SOAP.SKU);
    await expect.poll(() => lines(page).count()).toBe(1);
    let before = await salesNow();
    holding = true;
    const soon = await page.getByRole('button', { name: 'Complete sale' }).evaluate(async (b: HTMLButtonElement) => {
      b.click();
      await new Promise((r) => setTimeout(r, 40));
      return b.textContent;
    });
    expect(soon).toContain('Complete sale');
    await expect.poll(() => held.length).toBe(1);
    const saving = page.getByRole('button', { name: /^Saving\.\.\./ });
    await saving.waitFor();
    expect(await saving.isDisabled()).toBe(true);
    await saving.evaluate((b: HTMLButtonElement) => b.click());
    letGo();
    await done.waitFor();
    await page.getByRole('button', { name: /^Complete sale/ }).waitFor();
    expect(await salesNow()).toBe(before + 1);

    // From the keyboard, a sale not worked on since the till opened is confirmed first: its
    // confirmation closes as the sale goes, however long the store then takes, and Ctrl+Enter
    // meanwhile charges nothing more.
    await scan(page, SOAP.SKU);
    await expect.poll(() => lines(page).count()).toBe(1);
    await page.reload();
    await signIn(page, CASHIER);
    await expect.poll(() => lines(page).count()).toBe(1);
    before = await salesNow();
    holding = true;
    await page.keyboard.press('Control+Enter');
    const confirm = page.getByRole('dialog', { name: 'Confirm sale' });
    const closing = await confirm.getByRole('button', { name: 'Confirm and finish' }).evaluate(async (b: HTMLButtonElement) => {
      const dialog = b.closest('[role="dialog"]');
      b.click();
      await new Promise((r) => setTimeout(r, 40));
      return !dialog?.isConnected || dialog.getAttribute('data-state') === 'closed';
    });
    expect(closing, 'the confirmation is closing while the sale is still being stored').toBe(true);
    await confirm.waitFor({ state: 'detached' });
    await expect.poll(() => held.length).toBe(1);
    await page.keyboard.press('Control+Enter');
    await saving.waitFor();
    letGo();
    await done.waitFor();
    expect(await salesNow()).toBe(before + 1);
    expect(await lines(page).count()).toBe(0);
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(page.errors).toEqual([]);
    await page.context().close();
  });
});

describe('a price changed while selling', () => {
  it('holds a sale whose price changed while it was being rung up, and records it at the new price on the next press', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    await page.getByText('Scan the first item').waitFor();
    // The fast scanner's flow left the cashier's shift open; with none open the till asks for one.
    const [open] = await db<{ n: number }>("SELECT COUNT(*) AS n FROM shifts WHERE status = 'open'");
    if (open.n === 0) await startShift(page, '0');
    await addByName(page, 'soap', /Soap bar/);
    await expect.poll(() => lines(page).count()).toBe(1);
    const before = await db<{ n: number }>("SELECT COUNT(*) AS n FROM docs WHERE collection = 'sales'");
    // The owner changes the price on another computer of the shop meanwhile.
    await db("UPDATE docs SET data = json_set(data, '$.price', 40000) WHERE collection = 'inventory_items' AND id = ?", [ids[SOAP.name]]);

    const complete = page.getByRole('button', { name: 'Complete sale' });
    await complete.click();
    await page.getByText('Stock or a price changed while you were selling, so the sale was updated. Check it, then press Complete sale again. Nothing was charged.').waitFor();
    await page.getByText('The price of Soap bar is now ₦400.').waitFor();
    await expect.poll(() => page.getByTestId('till-total').textContent()).toBe('₦400');
    expect(await db("SELECT COUNT(*) AS n FROM docs WHERE collection = 'sales'")).toEqual(before);

    await complete.click();
    await page.getByTestId('done-panel').waitFor();
    const sales = await db<{ data: string }>("SELECT data FROM docs WHERE collection = 'sales' ORDER BY json_extract(data, '$.created_at') DESC LIMIT 1");
    expect(JSON.parse(sales[0].data)).toMatchObject({ total: 40000, items: [{ name: 'Soap bar', price: 40000, quantity: 1 }] });
    expect(page.errors).toEqual([]);
    await page.context().close();
  });
});
