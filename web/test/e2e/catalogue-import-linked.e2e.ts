// Product import and product photos on a computer linked to a Vorna account, against the cloud
// stand-in: the file goes up as a multipart form through the native HTTP client, the server's job
// is followed to its result, and the new products come down with the next sync; a photo added in
// the product form goes up as its own bytes and the product keeps the cloud's address.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { receivedImports, uploadedFiles } from '../cloud/imports';
import { launchBrowser, openLinkedFrame, openPage, screenshot, setUpLinkedStore, startTestHost, type LinkedStore, type ServedHost } from './support';

let host: ServedHost;
let browser: Browser;
let linked: LinkedStore;
let page: Page & { errors: string[] };

const go = (p: string) => page.evaluate((to) => (window.location.hash = `#${to}`), p);

const FILE = 'Name,Price,Stock,Category\r\nZobo 50cl,"₦350",24,Drinks\r\nPuff puff,100,40,Snacks\r\nBread,1600,,\r\n,20,,\r\n';

beforeAll(async () => {
  host = await startTestHost();
  linked = await setUpLinkedStore(host);
  linked.cloud.state.cloudUpsert(linked.businessId, 'inventory_items', 'bread', { name: 'Bread', price: 150000, quantity_in_stock: 20, SKU: 'BRD' });
  browser = await launchBrowser();
  page = await openPage(browser);
  await openLinkedFrame(page, host);
}, 150_000);

afterAll(async () => {
  await browser?.close();
  await linked?.cloud.close().catch(() => undefined);
  await host?.stop();
});

describe('importing on a linked computer', () => {
  it('sends the file to the cloud, follows the job and shows what the server did', async () => {
    await go('/inventory');
    await page.getByRole('table', { name: 'Products' }).getByText('Bread').waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Import' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Import products' });
    await dialog.getByText("A CSV or Excel file with your products. You'll see what's in it before anything is sent.").waitFor();
    await dialog.getByLabel('Product file').setInputFiles({ name: 'menu.csv', mimeType: 'text/csv', buffer: Buffer.from(FILE) });
    // Only a look at the file: the server decides what already exists.
    await dialog.getByText('3 look fine').waitFor();
    await dialog.getByText('1 has a problem', { exact: true }).waitFor();
    await dialog.getByText('Vorna online adds the new products and tells you what it did. It decides which ones already exist.').waitFor();
    await screenshot(page, 'catalogue-import-linked-preview');
    await dialog.getByRole('button', { name: 'Import 3 rows' }).click();

    const done = page.getByRole('dialog', { name: 'Import finished' });
    await done.waitFor({ timeout: 30_000 });
    await done.getByText('The import finished.').waitFor();
    await done.getByText('Rows that were not imported').waitFor();
    await done.getByText('Line 5: no name, skipped.').waitFor();
    await screenshot(page, 'catalogue-import-linked-result');

    const sent = receivedImports.get(linked.cloud.state.business(linked.businessId))!.at(-1)!;
    expect(sent.query).toEqual({ has_sku: 'false' });
    expect(sent.form.fields).toEqual({ update_existing: '1', set_stock: '0' });
    expect(sent.form.files.file.bytes.toString('utf8')).toBe(FILE);
    await done.getByRole('button', { name: 'Done' }).click();
    // The products the server made come down with the sync the import asked for.
    await page.getByRole('table', { name: 'Products' }).getByText('Zobo 50cl').waitFor({ timeout: 30_000 });
    const cloudDocs = Object.values(linked.cloud.state.docs(linked.businessId, 'inventory_items'));
    expect(cloudDocs.find((d) => d.name === 'Bread')).toMatchObject({ price: 160000, quantity_in_stock: 20 });
    expect(page.errors).toEqual([]);
  }, 90_000);

  it("sends a spreadsheet's plain CSV as the text the preview read, so the server stores the names as written", async () => {
    await go('/inventory');
    await page.getByRole('button', { name: 'Import' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Import products' });
    // Windows-1252: "é" is the one byte 0xE9.
    const plain = Buffer.from('Name,Price\r\nCaf\xe9 au lait,1500\r\n', 'latin1');
    await dialog.getByLabel('Product file').setInputFiles({ name: 'plain.csv', mimeType: 'text/csv', buffer: plain });
    await dialog.getByText('Read as Windows-1252 text, the way a spreadsheet saves a plain CSV.').waitFor();
    await dialog.getByRole('button', { name: 'Import 1 row' }).click();
    const done = page.getByRole('dialog', { name: 'Import finished' });
    await done.getByText('The import finished.').waitFor({ timeout: 30_000 });
    const sent = receivedImports.get(linked.cloud.state.business(linked.businessId))!.at(-1)!;
    expect(sent.form.files.file.name).toBe('plain.csv');
    expect(sent.form.files.file.bytes.toString('utf8')).toBe('\uFEFFName,Price\r\nCafé au lait,1500\r\n');
    await done.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('table', { name: 'Products' }).getByText('Café au lait').waitFor({ timeout: 30_000 });
    const names = Object.values(linked.cloud.state.docs(linked.businessId, 'inventory_items')).map((d) => d.name);
    expect(names).toContain('Café au lait');
    expect(page.errors).toEqual([]);
  }, 90_000);

  it('sends a product photo up and keeps the address the cloud gave it', async () => {
    await go('/inventory');
    await page.getByRole('button', { name: 'New product' }).click();
    const dialog = page.getByRole('dialog', { name: 'New product' });
    await dialog.getByLabel('Name').fill('Chin chin');
    await dialog.getByLabel('Category').selectOption({ index: 1 });
    await dialog.getByLabel('Selling price (₦)').fill('500');
    await dialog.getByLabel('In stock now').fill('6');
    await dialog.getByRole('button', { name: /Description and picture/ }).click();
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGM4ISf3H4QZYAwARzQIDWbIDqkAAAAASUVORK5CYII=',
      'base64',
    );
    await dialog.locator('input[type=file]').setInputFiles({ name: 'chin chin.png', mimeType: 'image/png', buffer: png });
    await dialog.getByRole('img').first().waitFor();
    const stored = [...uploadedFiles.values()].find((f) => f.name === 'chin chin.png');
    expect(stored?.bytes.equals(png)).toBe(true);
    await dialog.getByRole('button', { name: 'Add product' }).click();
    await page.getByText('Product added', { exact: true }).waitFor();
    await expect
      .poll(async () => Object.values(linked.cloud.state.docs(linked.businessId, 'inventory_items')).find((d) => d.name === 'Chin chin')?.image_url, { timeout: 30_000 })
      .toMatch(/\/api\/v1\/files\/inventory%2F.+chin_chin\.png$/);
  }, 90_000);
});
