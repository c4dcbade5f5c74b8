// The inventory screens on a real store: a product made with two options in the form, a variant
// sold through the catalogue service moving the stock on the product page and the store-wide list,
// a count with a difference, the export file as it lands on disk, and the barcode picture saved.
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { toSVG } from 'bwip-js/node';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { DbDriver, invokeCommand } from '../../data/native';
import {
  launchBrowser,
  openPage,
  openSignedIn,
  OWNER,
  screenshot,
  setUpOfflineStore,
  startTestHost,
  useHostFromNode,
  type ServedHost,
} from './support';

let host: ServedHost;
let browser: Browser;
const outDir = mkdtempSync(path.join(tmpdir(), 'vorna-catalogue-'));
const ids: Record<string, string> = {};
let soldSku = '';

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const wear = await svc.inventory.createCategory({ name: 'Clothes' });
      ids.wear = wear.id;
      const shirt = await svc.inventory.create({
        name: 'Ankara shirt',
        price: 8000,
        cost_price: 5000,
        category_id: wear.id,
        reorder_point: 2,
        variations: [
          { name: 'Size', values: ['M', 'L'] },
          { name: 'Colour', values: ['Red', 'Blue'] },
        ],
        variant_combinations: [
          { combination: { Size: 'M', Colour: 'Red' }, quantity_in_stock: 5 },
          { combination: { Size: 'M', Colour: 'Blue' }, quantity_in_stock: 5 },
          { combination: { Size: 'L', Colour: 'Red' }, quantity_in_stock: 5 },
          { combination: { Size: 'L', Colour: 'Blue' }, quantity_in_stock: 5 },
        ],
      });
      ids.shirt = shirt.id;
      soldSku = String((shirt.variant_combinations[2] as { sku: string }).sku);
      await svc.sales.create({ items: [{ item_id: shirt.id, sku: soldSku, quantity: 2 }], payment: { method: 'cash', amount: 16000 } });
      ids.formula = (await svc.inventory.create({ name: '=1+2', price: 100, quantity_in_stock: 1, category_id: wear.id })).id;
      // Counted as a whole before anyone counted its sizes.
      ids.cap = (await svc.inventory.create({
        name: 'Cap', price: 1500, quantity_in_stock: 10, category_id: wear.id,
        variations: [{ name: 'Size', values: ['S', 'M'] }],
        variant_combinations: [{ combination: { Size: 'S' }, quantity_in_stock: 0 }, { combination: { Size: 'M' }, quantity_in_stock: 0 }],
      })).id;
      // Tolu: one sale by her phone in the international form, one returned in full, and one to
      // someone else with her name but another phone, which is not hers.
      const tolu = await svc.customers.create({ name: 'Tolu Bello', phone_no: '0803 555 1234', email: 'tolu@example.com' });
      ids.tolu = tolu.id;
      const sell = (qty: number, customer: Record<string, unknown>) =>
        svc.sales.create({ items: [{ item_id: shirt.id, sku: String((shirt.variant_combinations[0] as { sku: string }).sku), quantity: qty }], payment: { method: 'cash', amount: 100000 }, customer_data: customer });
      await sell(1, { name: 'T. Bello', phone_no: '+234 803 555 1234' });
      const back = await sell(1, { name: 'Tolu Bello', phone_no: '08035551234' });
      await svc.sales.return(back.id);
      await sell(1, { name: 'Tolu Bello', phone_no: '08099999999' });
      // A business customer whose address is kept in parts.
      ids.ngozi = (await svc.customers.create({
        name: 'Ngozi Eze', phone_no: '0805 111 2222', email: 'ngozi@example.com', account_type: 'business', company_name: 'Eze Foods',
        address: { street: '5 Allen Ave', city: 'Ikeja', state: 'Lagos' },
      })).id;
    },
  });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function docOf(collection: string, id: string): Promise<Record<string, any>> {
  useHostFromNode(host);
  const [row] = await new DbDriver().all<{ data: string }>('SELECT data FROM docs WHERE collection = ? AND id = ?', [collection, id]);
  return JSON.parse(row.data);
}

async function openAt(route: string): Promise<Page> {
  const page = await openPage(browser);
  await openSignedIn(page, host, OWNER, route);
  return page;
}

describe('products', () => {
  it('adds a product with two options and four combinations from the form', async () => {
    const page = await openAt('/inventory');
    await page.getByRole('table', { name: 'Products' }).getByText('Ankara shirt').waitFor();
    await screenshot(page, 'catalogue-list');

    await page.getByRole('button', { name: 'New product' }).click();
    const dialog = page.getByRole('dialog', { name: 'New product' });
    // The first failed check is the one shown.
    await dialog.getByRole('button', { name: 'Add product' }).click();
    await dialog.getByText('Enter the product name.').waitFor();
    await dialog.getByLabel('Name').fill('Kids sandal');
    await dialog.getByLabel('Category').selectOption({ label: 'Clothes' });
    await dialog.getByLabel('Selling price (₦)').fill('2500');
    await dialog.getByLabel('In stock now').fill('3');
    await dialog.getByRole('button', { name: /Variations/ }).click();
    for (const [name, values] of [['Size', '30, 32'], ['Colour', 'Black; brown']] as const) {
      await dialog.getByRole('button', { name: /Add (another )?variation/ }).click();
      await dialog.getByLabel('Name', { exact: true }).last().fill(name);
      await dialog.getByLabel('Values').fill(values);
      await dialog.getByRole('button', { name: 'Add variation', exact: true }).click();
    }
    await dialog.getByText('4 variants', { exact: true }).waitFor();
    await dialog.getByLabel('Price for all variants').fill('2,750');
    await dialog.getByRole('button', { name: 'Set for all' }).click();
    await screenshot(page, 'catalogue-new-product');
    // A form this long scrolls, but its buttons stay at the dialog's foot, in sight and pressable
    // where they are, at every window size the shop may have.
    for (const [width, height] of [[1024, 768], [1366, 768], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(150);
      const where = await dialog.getByRole('button', { name: 'Add product' }).evaluate((button) => {
        const r = button.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        const body = button.closest('[role="dialog"]')!.querySelector('[data-modal-body]')!;
        return { bottom: r.bottom, onTop: !!hit && button.contains(hit), scrolls: body.scrollHeight > body.clientHeight };
      });
      expect(where.scrolls, `${width}x${height}`).toBe(true);
      expect(where.bottom, `${width}x${height}`).toBeLessThanOrEqual(height);
      expect(where.onTop, `${width}x${height}`).toBe(true);
      await screenshot(page, `catalogue-new-product-${width}x${height}`);
    }
    await dialog.getByRole('button', { name: 'Add product' }).click();
    await page.getByText('Product added', { exact: true }).waitFor();
    await page.getByRole('table', { name: 'Products' }).getByText('Kids sandal').click();
    await page.getByRole('table', { name: 'Variants' }).getByText('32 / brown').waitFor();

    const id = decodeURIComponent(page.url().split('/inventory/')[1]);
    const doc = await docOf('inventory_items', id);
    expect(doc.variant_combinations.map((c: any) => `${c.combination.Size}/${c.combination.Colour}`)).toEqual([
      '30/Black', '30/brown', '32/Black', '32/brown',
    ]);
    // Naira in the form, kobo in the document; every combination starts with the form's stock.
    expect(doc.variant_combinations.map((c: any) => [c.price, c.quantity_in_stock])).toEqual(Array(4).fill([275000, 3]));
    expect(doc.quantity_in_stock).toBe(12);
    await page.close();
  });

  it('shows a sold variant in the stock history and the movements list, and records a count', async () => {
    const page = await openAt(`/inventory/${ids.shirt}`);
    const history = page.getByRole('table', { name: 'Stock history' });
    await history.getByText(/Sold · L \/ Red/).waitFor();
    await expect(history.getByText('\u22122')).toBeTruthy();
    await page.getByRole('table', { name: 'Variants' }).getByRole('row', { name: 'L / Red 3' }).waitFor();
    await screenshot(page, 'catalogue-product');

    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Count stock' }).click();
    const count = page.getByRole('dialog', { name: 'Count stock' });
    const save = count.getByRole('button', { name: 'Save count' });
    await count.getByLabel('How many do you have now?').fill('1');
    // With variants, nothing is saved until one is chosen.
    expect(await save.isDisabled()).toBe(true);
    await count.getByLabel('Which variant did you count?').selectOption({ label: 'L / Red' });
    await count.getByText('Vorna shows 3. After this: 1 (\u22122).').waitFor();
    await count.getByLabel('How many do you have now?').fill('3');
    await count.getByText('Vorna already shows 3. Nothing to change.').waitFor();
    expect(await save.isDisabled()).toBe(true);
    await count.getByLabel('How many do you have now?').fill('1');
    await count.getByLabel('Why is it different?').selectOption({ label: 'Damaged' });
    await count.getByLabel('Note (optional)').fill('Torn at the seam');
    await save.click();
    await page.getByText('Count saved').waitFor();
    await history.getByText('Stock corrected · L / Red · Damaged - Torn at the seam').waitFor();
    const doc = await docOf('inventory_items', ids.shirt);
    expect(doc.variant_combinations.find((c: any) => c.sku === soldSku).quantity_in_stock).toBe(1);
    // 20 made, 2 sold, 2 more sold to customers (one taken back), and the count took 2 off.
    expect(doc.quantity_in_stock).toBe(14);

    await page.goto(`${host.base}/#/inventory/movements`);
    const all = page.getByRole('table', { name: 'Stock changes' });
    await all.getByText('Stock corrected', { exact: false }).first().waitFor();
    await all.getByRole('link', { name: 'Ankara shirt' }).first().waitFor();
    await screenshot(page, 'catalogue-movements');
    await page.close();
  });

  it('exports the products to a file with a byte-order mark, CRLF lines and formulas guarded', async () => {
    const page = await openAt('/inventory');
    await page.getByRole('table', { name: 'Products' }).getByText('Ankara shirt').waitFor();
    const target = path.join(outDir, 'products.csv');
    useHostFromNode(host);
    await invokeCommand('host_dialog_push', { path: target });
    await page.getByRole('button', { name: 'Export' }).click();
    await page.getByText(/Saved all \d+ products to /).waitFor();
    const text = readFileSync(target, 'utf8');
    expect(text.startsWith('\uFEFF')).toBe(true);
    const lines = text.slice(1).split('\r\n');
    expect(lines.some((l) => l.includes("'=1+2"))).toBe(true);
    expect(lines.some((l) => /(^|,)=1\+2/.test(l))).toBe(false);
    expect(text.replace(/\r\n/g, '').includes('\n')).toBe(false);
    await page.close();
  });

  it('draws the barcode on this computer and saves the same picture', async () => {
    const page = await openAt(`/inventory/${ids.shirt}`);
    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Show barcode' }).click();
    const dialog = page.getByRole('dialog', { name: 'Barcode' });
    await dialog.getByRole('img', { name: 'Barcode for Ankara shirt' }).waitFor();
    // Let the dialog finish fading in before the picture of the screen.
    await page.waitForTimeout(500);
    await screenshot(page, 'catalogue-barcode');
    // Saved without a dialog, into the Downloads folder, and said so once it is there.
    await dialog.getByRole('button', { name: 'Save image' }).click();
    await page.getByText('Barcode saved to your Downloads folder').waitFor();
    const saved = readFileSync(path.join(host.root, 'home', 'Downloads', 'Ankara shirt barcode.svg'), 'utf8');
    const doc = await docOf('inventory_items', ids.shirt);
    // No barcode was given, so the code is the product's SKU.
    const code = String(doc.SKU).replace(/[^A-Za-z0-9_-]/g, '');
    const expected = toSVG({ bcid: 'code128', text: code, scale: 3, height: 12, includetext: true, textxalign: 'center', paddingwidth: 10, paddingheight: 10, backgroundcolor: 'FFFFFF' });
    expect(saved).toBe(expected);
    await page.close();
  });
});

describe('product actions', () => {
  it('opens Add stock from a restock link, then makes a copy and deletes it', async () => {
    const page = await openAt(`/inventory/${ids.formula}?restock=1`);
    const add = page.getByRole('dialog', { name: 'Add stock' });
    await add.getByText('=1+2: 1 in stock now.').waitFor();
    await add.getByLabel('How many came in?').fill('0');
    await add.getByRole('button', { name: 'Add stock' }).click();
    await page.getByText('Enter a whole number greater than zero.').waitFor();
    await add.getByLabel('How many came in?').fill('4');
    await add.getByRole('button', { name: 'Add stock' }).click();
    await page.getByRole('region', { name: 'Notifications' }).getByText('Stock added').waitFor();
    await page.getByRole('table', { name: 'Stock history' }).getByText('+4').waitFor();
    expect((await docOf('inventory_items', ids.formula)).quantity_in_stock).toBe(5);

    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Make a copy' }).click();
    await page.getByText('Copy made: =1+2 (Copy)').waitFor();
    await page.getByRole('heading', { name: '=1+2 (Copy)' }).waitFor();
    const copyId = decodeURIComponent(page.url().split('/inventory/')[1]);
    expect(copyId).not.toBe(ids.formula);

    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Delete product' }).click();
    const del = page.getByRole('dialog', { name: 'Delete =1+2 (Copy)?' });
    await del.getByText('It comes off your product list for good, with the 5 in stock. Sales you already made keep it on their receipts.').waitFor();
    await del.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('=1+2 (Copy) deleted').waitFor();
    await page.getByRole('heading', { name: 'Inventory' }).waitFor();
    await page.close();
  });
});

describe('stock kept per variant', () => {
  // What the stock history adds up to on the product page, and in the store's rows.
  async function historyOf(page: Page, id: string): Promise<{ shown: number; rows: Record<string, number> }> {
    const history = page.getByRole('table', { name: 'Stock history' });
    const changes = await history.evaluate((table) => {
      const at = [...table.querySelectorAll('thead th')].findIndex((th) => th.textContent === 'Change');
      return [...table.querySelectorAll('tbody tr')].map((r) => (r.querySelectorAll('td')[at]?.textContent ?? '').replace('\u2212', '-'));
    });
    useHostFromNode(host);
    const rows = await new DbDriver().all<{ sku: string | null; total: number }>(
      'SELECT sku, SUM(delta) AS total FROM stock_movements WHERE item_id = ? GROUP BY sku ORDER BY sku',
      [id],
    );
    return { shown: changes.reduce((a, c) => a + Number(c), 0), rows: Object.fromEntries(rows.map((r) => [r.sku ?? '', Number(r.total)])) };
  }

  it('lets a stated figure give way by a line of its own when a size comes in, and a copy agrees', async () => {
    const page = await openAt(`/inventory/${ids.cap}`);
    const history = page.getByRole('table', { name: 'Stock history' });
    await history.getByText('Starting stock').waitFor();
    expect(await historyOf(page, ids.cap)).toEqual({ shown: 10, rows: { '': 10 } });

    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Add stock' }).click();
    const add = page.getByRole('dialog', { name: 'Add stock' });
    await add.getByText('Cap: 10 in stock now.').waitFor();
    await add.getByLabel('Which variant came in?').selectOption({ label: 'S (0 in stock)' });
    await add.getByLabel('How many came in?').fill('3');
    await add.getByRole('button', { name: 'Add stock' }).click();
    await page.getByRole('region', { name: 'Notifications' }).getByText('Stock added').waitFor();
    await history.getByText('Stock corrected · Now counted per variant').waitFor();
    await history.getByText('Stock added · S').waitFor();
    await page.locator('div', { has: page.getByText('Quantity', { exact: true }) }).getByText('3', { exact: true }).first().waitFor();
    const doc = await docOf('inventory_items', ids.cap);
    const s = doc.variant_combinations.find((v: any) => v.combination.Size === 'S');
    expect([doc.quantity_in_stock, s.quantity_in_stock]).toEqual([3, 3]);
    expect(await historyOf(page, ids.cap)).toEqual({ shown: 3, rows: { '': 0, [s.sku]: 3 } });
    await history.scrollIntoViewIfNeeded();
    await screenshot(page, 'catalogue-stock-per-variant');
    await page.setViewportSize({ width: 1024, height: 768 });
    await history.scrollIntoViewIfNeeded();
    await screenshot(page, 'catalogue-stock-per-variant-1024x768');
    await page.setViewportSize({ width: 1280, height: 800 });

    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Make a copy' }).click();
    await page.getByRole('heading', { name: 'Cap (Copy)' }).waitFor();
    const copyId = decodeURIComponent(page.url().split('/inventory/')[1]);
    await page.getByRole('table', { name: 'Stock history' }).getByText('Starting stock · S').waitFor();
    expect((await docOf('inventory_items', copyId)).quantity_in_stock).toBe(3);
    expect((await historyOf(page, copyId)).shown).toBe(3);
    await page.close();
  });
});

describe('the product list in a small window', () => {
  it('keeps names readable at 1024x768 beside the open sidebar', async () => {
    const page = await openAt('/inventory');
    await page.setViewportSize({ width: 1024, height: 768 });
    const table = page.getByRole('table', { name: 'Products' });
    await table.getByText('Ankara shirt').waitFor();
    expect(await page.locator('[data-collapsed]').count()).toBe(0);
    const room = await table.getByText('Ankara shirt').evaluate((name) => {
      const cell = name.closest('td')!;
      const style = getComputedStyle(cell);
      const inside = cell.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const ctx = document.createElement('canvas').getContext('2d')!;
      ctx.font = getComputedStyle(name).font;
      return { inside, sixteen: ctx.measureText('Detergent powder').width };
    });
    expect(room.inside).toBeGreaterThanOrEqual(room.sixteen);
    // The figures beside it are not cut to make that room.
    for (const text of ['₦8,000', 'SKU', 'Quantity', 'Worth']) {
      const cut = await table.getByText(text).first().evaluate((el) => {
        const box = el.closest('td, th')!;
        return box.scrollWidth > box.clientWidth;
      });
      expect(cut, text).toBe(false);
    }
    await screenshot(page, 'catalogue-list-1024x768');
    await page.context().close();
  });
});

describe('customers', () => {
  it('shows what a customer spent after returns, matched by phone in either form', async () => {
    const page = await openAt('/customers');
    await page.getByRole('table', { name: 'Customers' }).getByText('Tolu Bello').click();
    const panel = page.getByRole('complementary', { name: 'Tolu Bello' });
    // Two sales are hers; the returned one adds nothing and is not counted.
    await panel.getByText('Spent with you').locator('..').getByText('₦8,000', { exact: true }).waitFor();
    await panel.getByText(/^1 sale · last on /).waitFor();
    await expect.poll(() => panel.getByRole('table', { name: 'Their sales' }).locator('tbody tr').count()).toBe(2);
    await panel.getByText('Returned', { exact: true }).waitFor();
    await panel.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    await screenshot(page, 'catalogue-customers');
    // The panel lies over the list: Escape takes it away and the address forgets the customer.
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    expect(page.url()).not.toContain('customer=');

    await page.getByRole('button', { name: 'New customer' }).click();
    const dialog = page.getByRole('dialog', { name: 'New customer' });
    expect(await dialog.getByRole('button', { name: 'Add customer' }).isDisabled()).toBe(true);
    await dialog.getByLabel('Name').fill('Chika Stores');
    await dialog.getByLabel('They buy as').selectOption({ label: 'A business' });
    await dialog.getByLabel('Business name (optional)').fill('Chika Ltd');
    await dialog.getByRole('button', { name: 'Add customer' }).click();
    await page.getByText('Chika Stores added').waitFor();
    await page.getByRole('table', { name: 'Customers' }).getByText('Chika Stores · Chika Ltd').waitFor();
    await page.close();
  });

  it('saves an edit as the form shows it: emptied fields cleared, the street changed in an address kept in parts', async () => {
    const page = await openAt('/customers');
    await page.getByRole('table', { name: 'Customers' }).getByText('Ngozi Eze · Eze Foods').click();
    const panel = page.getByRole('complementary', { name: 'Ngozi Eze' });
    await panel.getByText('5 Allen Ave, Ikeja, Lagos').waitFor();
    await panel.getByRole('button', { name: 'Edit details' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit details' });
    await dialog.getByLabel('Phone (optional)').fill('');
    await dialog.getByLabel('Email (optional)').fill('');
    await dialog.getByLabel('Business name (optional)').fill('');
    await dialog.getByLabel('Address (optional)').fill('14 Allen Ave');
    await dialog.getByRole('button', { name: 'Save changes' }).click();
    await page.getByText('Changes saved').waitFor();
    expect(await docOf('customers', ids.ngozi)).toMatchObject({
      name: 'Ngozi Eze', phone_no: null, email: null, company_name: null, address: { street: '14 Allen Ave', city: 'Ikeja', state: 'Lagos' },
    });
    // What the panel shows is read back from the store.
    await panel.getByText('14 Allen Ave, Ikeja, Lagos').waitFor();
    expect(await panel.getByText('Not given', { exact: true }).count()).toBe(2);
    await panel.getByText('Name not given').waitFor();
    await page.close();
  });
});
