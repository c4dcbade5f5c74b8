// The till as a cashier uses it, on a real store through the served host: scanning, paying cash,
// open sales across a reload, holding, the customer's screen, a return approved by a manager and a
// shift from start to end. Results are read where they land: the database and files on disk.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { readCsv } from '../../data/csv';
import { DbDriver, invokeCommand } from '../../data/native';
import {
  CASHIER,
  launchBrowser,
  MANAGER,
  openPage,
  openSignedIn,
  screenshot,
  setUpOfflineStore,
  signIn,
  startTestHost,
  useHostFromNode,
  type ServedHost,
} from './support';

const RICE = { name: 'Rice 5kg', price: 1500, barcode_ref: '5012345678900', quantity_in_stock: 20 };
const OIL = { name: 'Palm oil 1L', price: 2250, SKU: 'OIL-1', quantity_in_stock: 8 };
const SOAP = { name: 'Soap bar', price: 300, SKU: 'SOAP', quantity_in_stock: 50 };

let host: ServedHost;
let browser: Browser;
const ids: Record<string, string> = {};

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const cat = await svc.inventory.createCategory({ name: 'Groceries' });
      for (const p of [RICE, OIL, SOAP]) ids[p.name] = (await svc.inventory.create({ ...p, category_id: cat.id })).id;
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

describe('the till', () => {
  it('rings up a scanned sale paid in cash, with change, and records it once', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    await expect(page.getByText('Start your shift to sell. Count the cash in your drawer first.')).toBeTruthy();
    await startShift(page, '10000');
    await page.getByText('Scan the first item').waitFor();
    await screenshot(page, 'till-empty');

    // A scanner types fast and ends with Enter; focus is on nothing, as after a click on the page.
    await page.locator('body').click({ position: { x: 640, y: 700 } });
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.type(RICE.barcode_ref, { delay: 20 });
    await page.keyboard.press('Enter');
    await expect.poll(() => lines(page).count()).toBe(1);

    // A person typing the same digits slowly never forms a code: Enter only starts the payment step.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.type(RICE.barcode_ref, { delay: 150 });
    await page.keyboard.press('Enter');
    await page.waitForTimeout(400);
    expect(await lines(page).count()).toBe(1);
    await expect.poll(() => page.getByRole('button', { name: /Quantity of Rice 5kg: 1\./ }).count()).toBe(1);

    // A code that matches nothing says so and leaves the sale as it was.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.type('4006381333931', { delay: 15 });
    await page.keyboard.press('Enter');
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
    for (const k of ['5', '0', '0', '0']) await page.keyboard.press(k);
    await cashPad.getByText('Short by').waitFor();
    await page.keyboard.press('Enter');
    expect(await page.getByRole('button', { name: 'Complete sale' }).isDisabled()).toBe(true);
    await page.getByTestId('cash-received').click();
    for (const k of ['1', '0', '0', '0', '0']) await page.keyboard.press(k);
    await cashPad.getByText('Change to give').waitFor();
    await screenshot(page, 'till-paying');
    await page.keyboard.press('Enter');
    expect(await page.getByTestId('change-to-give').textContent()).toBe('₦4,000');

    // Charge pressed twice records one sale.
    const complete = page.getByRole('button', { name: 'Complete sale' });
    await complete.evaluate((b: HTMLButtonElement) => {
      b.click();
      b.click();
    });
    await page.getByTestId('done-panel').waitFor();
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
    expect(page.errors).toEqual([]);
    await page.context().close();
  });

});


async function addByName(page: Page, text: string, name: RegExp) {
  await page.getByRole('searchbox', { name: 'Search products' }).fill(text);
  await page.getByRole('option', { name }).click();
}

describe('open sales and the customer display', () => {
  it('keeps open sales across a reload, holds one and brings it back, with the customer display following', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    await page.getByText('Scan the first item').waitFor();

    // The customer's screen is a second page of the same program, told by the till what to show.
    const shown = await page.context().newPage();
    await shown.goto(`${host.base}/?window=customer#/customer-display`);
    await shown.locator('[data-stage="idle"]').waitFor();

    await addByName(page, 'soap', /Soap bar/);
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
    expect(await page.getByRole('tab').count()).toBe(2);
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
    await page.context().close();
  });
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
    await dialog.getByRole('radio', { name: 'Only some items' }).click();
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
});

describe('the shift', () => {
  it('ends the shift with a variance, a needed note, and the CSV read back from disk', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    await page.getByRole('button', { name: 'End shift' }).click();
    const end = page.getByRole('dialog', { name: 'End your shift' });
    await end.getByText('Should be in the drawer').first().waitFor();
    await end.getByLabel('Cash you counted (₦)').fill('13000');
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
    expect(by('Counted at the end')?.[2]).toBe('13000.00');
    expect(by('Difference (over is positive, short is negative)')?.[2]).toBe('-750.00');
    const [shift] = await db<{ status: string; variance: number; close_note: string }>('SELECT status, variance, close_note FROM shifts');
    expect(shift).toMatchObject({ status: 'closed', variance: -75000, close_note: 'Gave change twice' });
    await result.getByRole('button', { name: 'Done' }).click();
    await page.getByText('Start your shift to sell. Count the cash in your drawer first.').waitFor();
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
    const video = path.join(host.root, 'ean13.y4m');
    await ean13Video(RICE.barcode_ref, video);
    const camBrowser = await chromium.launch({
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
    try {
      const page = await openPage(camBrowser);
      await openSignedIn(page, host, CASHIER, '/pos');
      // The shift was ended by the flow before: the start prompt comes up, and "Not now" puts it away.
      const prompt = page.getByRole('dialog', { name: 'Start your shift' });
      await prompt.waitFor({ timeout: 8000 }).then(
        () => prompt.getByRole('button', { name: 'Not now' }).click(),
        () => undefined,
      );
      await page.getByText('Scan the first item').waitFor();
      const before = await lines(page).count();
      await page.keyboard.press('Control+b');
      await page.getByRole('dialog', { name: 'Type or scan a code' }).waitFor();
      await page.getByRole('dialog', { name: 'Type or scan a code' }).waitFor({ state: 'detached', timeout: 20000 });
      await expect.poll(() => lines(page).count(), { timeout: 10000 }).toBe(before + 1);
      expect(await page.getByRole('button', { name: /Quantity of Rice 5kg: 1\./ }).count()).toBe(1);
      await page.context().close();
    } finally {
      await camBrowser.close();
    }
  });
});

describe('a price changed while selling', () => {
  it('holds a sale whose price changed while it was being rung up, and records it at the new price on the next press', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, CASHIER, '/pos');
    // The shift was ended above.
    await startShift(page, '0');
    await page.getByText('Scan the first item').waitFor();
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
