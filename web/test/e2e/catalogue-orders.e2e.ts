// Online orders and custom orders on a linked computer against the cloud stand-in: a delivery order
// made on the new-order page and moved through its statuses, its QR code read back from the saved
// picture, and a custom order whose invoice sums exactly in kobo on screen and on the cloud.
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { BinaryBitmap, DecodeHintType, HybridBinarizer, QRCodeReader, RGBLuminanceSource } from '@zxing/library';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bookOf } from '../cloud/orders';
import { dismissToasts } from './door/helpers';
import { launchBrowser, openPage, pinOfferMayCome, screenshot, setUpLinkedStore, startTestHost, type LinkedStore, type ServedHost } from './support';

const require = createRequire(import.meta.url);
const { PNG } = require('pngjs') as { PNG: { sync: { read(b: Buffer): { width: number; height: number; data: Buffer } } } };

let host: ServedHost;
let browser: Browser;
let linked: LinkedStore;
let page: Page & { errors: string[] };

beforeAll(async () => {
  host = await startTestHost();
  linked = await setUpLinkedStore(host);
  const b = linked.businessId;
  linked.cloud.state.cloudUpsert(b, 'inventory_items', 'cake', { name: 'Birthday cake', price: 150050, quantity_in_stock: 5, SKU: 'CAKE' });
  linked.cloud.state.cloudUpsert(b, 'inventory_items', 'rice', { name: 'Jollof rice tray', price: 1200000, quantity_in_stock: 3, SKU: 'RICE' });
  linked.cloud.state.cloudUpsert(b, 'customers', 'tolu', { name: 'Tolu Bello', phone_no: '08035551234', email: 'tolu@example.com' });
  browser = await launchBrowser();
  page = await openPage(browser);
  const mayOffer = pinOfferMayCome(host);
  await page.goto(`${host.base}/#/`);
  await page.getByRole('navigation', { name: 'Main' }).waitFor({ timeout: 90_000 });
  // A first page offers a PIN, however long the machine takes to get to it.
  if (mayOffer) {
    const offer = page.getByRole('dialog', { name: 'Set a PIN' });
    await offer.getByRole('button', { name: 'Not now' }).click();
    await offer.waitFor({ state: 'detached' });
  }
}, 150_000);

afterAll(async () => {
  await browser?.close();
  await linked?.cloud.close().catch(() => undefined);
  await host?.stop();
});

// A picture the program saved to the Downloads folder, once it is there.
async function savedPicture(name: string): Promise<Buffer> {
  const file = path.join(host.root, 'home', 'Downloads', name);
  await expect.poll(() => existsSync(file), { timeout: 15_000 }).toBe(true);
  return readFileSync(file);
}

const go = (path: string) => page.evaluate((p) => (window.location.hash = `#${p}`), path);
const book = () => bookOf(linked.cloud.state.business(linked.businessId));
const requestsTo = (method: string, path: string) => linked.cloud.state.requests.filter((r) => r.method === method && r.path === path);

function decodeQr(png: Buffer): string {
  const img = PNG.sync.read(png);
  const lum = new Uint8ClampedArray(img.width * img.height);
  for (let i = 0; i < lum.length; i++) lum[i] = (img.data[i * 4] + img.data[i * 4 + 1] + img.data[i * 4 + 2]) / 3;
  const bitmap = new BinaryBitmap(new HybridBinarizer(new RGBLuminanceSource(lum, img.width, img.height)));
  // The saved picture is the code alone on white, so it is read as such: the reader's search for the
  // code in a photograph misses about one code in ten of those an order's random id gives.
  return new QRCodeReader().decode(bitmap, new Map([[DecodeHintType.PURE_BARCODE, true]])).getText();
}

describe('online orders', () => {
  let orderId = '';

  it('creates an order for a customer from the list and sends the due day at midnight UTC', async () => {
    await go('/orders/new');
    await page.getByRole('heading', { name: 'New order' }).waitFor();
    const create = page.getByRole('button', { name: /^Create order/ });
    expect(await create.isDisabled()).toBe(true);

    const search = page.getByRole('searchbox', { name: 'Search products by name or code' }).or(page.getByLabel('Search products by name or code'));
    await search.fill('cake');
    await page.getByRole('list', { name: 'Products found' }).getByRole('button', { name: /Birthday cake/ }).waitFor();
    await search.press('Enter');
    // The new line's quantity has the focus with its text selected: typing replaces it.
    const qty = page.getByLabel('How many Birthday cake');
    await expect.poll(() => qty.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.type('12a4');
    expect(await qty.inputValue()).toBe('124');
    await page.getByText('Only 5 in stock').waitFor();
    await qty.fill('0');
    await page.getByRole('button', { name: 'Choose a customer' }).click();
    const picker = page.getByRole('dialog', { name: 'Who is this order for?' });
    // Her number, stored as 08035551234, is found and recognised however it is typed.
    await picker.getByLabel('Search customers').fill('+234 803 555 1234');
    await picker.getByText('Tolu Bello').waitFor();
    await picker.getByLabel('Search customers').fill('');
    await picker.getByRole('button', { name: '+ New customer' }).click();
    const adding = page.getByRole('dialog', { name: 'New customer' });
    await adding.getByLabel('Name').fill('T. Bello');
    await adding.getByLabel('Phone number (optional)').fill('0803 555 1234');
    await adding.getByRole('button', { name: 'Use this customer' }).click();
    await adding.getByText('Tolu Bello already has this phone number.').waitFor();
    await adding.getByRole('button', { name: 'Back' }).click();
    await picker.getByText('Tolu Bello').click();
    await page.getByLabel('Where is the order now?').fill('  Ikeja, Lagos ');
    // A line of 0 blocks the order.
    expect(await create.isDisabled()).toBe(true);
    await qty.fill('2');
    await page.getByRole('button', { name: 'Create order · ₦3,001' }).waitFor();
    await screenshot(page, 'catalogue-orders-new');
    await create.click();
    await page.getByText('Order for Tolu Bello created.').waitFor();
    await dismissToasts(page);

    const [sent] = requestsTo('POST', '/orders/tolu');
    const body = sent.body as Record<string, any>;
    expect(body.eta).toMatch(/^\d{4}-\d{2}-\d{2}T00:00:00\.000Z$/);
    expect(body.location).toBe('Ikeja, Lagos');
    expect(body.items).toEqual([{ item_id: 'cake', name: 'Birthday cake', quantity: 2 }]);
    expect(body.timeline).toEqual([expect.objectContaining({ status: 'processing', location: 'Ikeja, Lagos' })]);
    orderId = [...book().orders.keys()][0];
    expect(orderId).toBeTruthy();
  }, 90_000);

  it('moves the order through its statuses until it is closed', async () => {
    await go(`/orders/${orderId}`);
    await page.getByRole('heading', { name: 'ORD-00001' }).waitFor();
    await page.getByText('₦3,001', { exact: true }).first().waitFor();
    await screenshot(page, 'catalogue-orders-detail');

    await page.getByRole('button', { name: 'Update status' }).click();
    let dialog = page.getByRole('dialog', { name: 'Update status' });
    // Processing proposes "In transit".
    await dialog.getByRole('button', { name: 'Mark in transit' }).waitFor();
    await dialog.getByLabel('Where is it now? (optional)').fill('Third Mainland Bridge');
    await dialog.getByLabel('Note for the customer (optional)').fill('  Handed to Musa ');
    // A cloud that is busy changes nothing: the dialog keeps what was typed.
    linked.cloud.script.fail({ method: 'PUT', path: '/orders', status: 429, body: { detail: 'Slow down.' } });
    await dialog.getByRole('button', { name: 'Mark in transit' }).click();
    await dialog.getByText('Too many requests. Wait a moment and try again.').waitFor();
    expect(book().orders.get(orderId)!.timeline).toHaveLength(1);
    await dialog.getByRole('button', { name: 'Mark in transit' }).click();
    await page.getByText('Order marked in transit.').waitFor();
    await dismissToasts(page);
    const puts = () => requestsTo('PUT', '/orders').map((r) => r.body as Record<string, any>).slice(1);
    expect(puts()[0]).toMatchObject({ id: orderId, status: { status: 'in transit', note: 'Handed to Musa', location: 'Third Mainland Bridge' } });

    // A new due day goes to the cloud as that day at midnight UTC.
    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Change due date' }).click();
    const due = page.getByRole('dialog', { name: 'Change due date' });
    await due.locator('input[type=date]').fill('2027-01-05');
    await due.getByText('Jan 5, 2027').waitFor();
    await due.getByRole('button', { name: 'Save due date' }).click();
    await page.getByText('Due date changed.').waitFor();
    await dismissToasts(page);
    expect(puts()[1]).toEqual({ id: orderId, eta: '2027-01-05T00:00:00.000Z' });

    await page.getByRole('button', { name: 'Update status' }).click();
    dialog = page.getByRole('dialog', { name: 'Update status' });
    await dialog.getByText('This is the last step: after it, the order can\'t be changed.').waitFor();
    await dialog.getByRole('button', { name: 'Mark delivered' }).click();
    await page.getByText('Order marked delivered.').waitFor();
    await dismissToasts(page);
    expect(puts()[2]).toMatchObject({ status: { status: 'delivered' } });
    expect(puts()[2].status).not.toHaveProperty('location');

    // A delivered order is closed: no status change, no new due date.
    await page.getByText(/^Was due /).waitFor();
    expect(await page.getByRole('button', { name: 'Update status' }).count()).toBe(0);
    await page.getByRole('button', { name: 'More' }).click();
    expect(await page.getByRole('menuitem', { name: 'Change due date' }).count()).toBe(0);
    await page.keyboard.press('Escape');
    await screenshot(page, 'catalogue-orders-delivered');
  }, 90_000);

  it('saves a QR code that reads back as the tracking link', async () => {
    await page.getByRole('button', { name: 'QR code', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'QR code for ORD-00001' });
    await dialog.getByText('The customer scans this to follow the order.').waitFor();
    await screenshot(page, 'catalogue-orders-qr');
    await dialog.getByRole('button', { name: 'Save QR code' }).click();
    // Said once the file is on disk.
    await page.getByText('QR code saved to your Downloads folder.').waitFor();
    const png = await savedPicture('ORD-00001-qr-code.png');
    const img = PNG.sync.read(png);
    expect([img.width, img.height]).toEqual([600, 600]);
    expect(decodeQr(png)).toBe(`https://vorna.app/tracking/${orderId}`);
    await dismissToasts(page);
    await dialog.getByRole('button', { name: 'Close', exact: true }).first().click();
    expect(page.errors).toEqual([]);
  }, 60_000);

  it('saves the barcode the cloud draws, draws one here when the cloud gives none, and deletes the order', async () => {
    const saved = async (name: string) => {
      await page.getByRole('button', { name: 'Barcode', exact: true }).click();
      await page.getByText('Barcode saved to your Downloads folder.').first().waitFor();
      await dismissToasts(page);
      return savedPicture(name);
    };
    const fromCloud = await saved('ORD-00001-barcode.png');
    expect([...fromCloud.subarray(0, 4)]).toEqual([0x89, 0x50, 0x4e, 0x47]);
    linked.cloud.script.fail({ method: 'POST', path: `/orders/${orderId}/barcode`, status: 503 });
    const drawn = await saved('ORD-00001-barcode.svg');
    expect(drawn.toString('utf8')).toContain('<svg');

    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Delete order' }).click();
    const ask = page.getByRole('dialog', { name: 'Delete ORD-00001?' });
    await ask.getByText("The order and its tracking page go away. The customer's link stops working. This can't be undone.").waitFor();
    await ask.getByRole('button', { name: 'Delete for good' }).click();
    await page.getByText('Order deleted.').waitFor();
    await page.getByRole('heading', { name: 'Orders' }).waitFor();
    expect(book().orders.size).toBe(0);
    await go(`/orders/${orderId}`);
    await page.getByText('This order could not be found. It may have been deleted.').waitFor();
  }, 60_000);

  it('saves the pictures of an order whose name has a dot with their own extension', async () => {
    const id = 'bello0000000000000000001';
    book().orders.set(id, {
      id, _id: id, name: "Mrs. Bello's cake", reference: 'ORD-00002', created_at: '2026-12-01T10:00:00.000Z', location: '', timeline: [],
      items: [{ item_id: 'cake', name: 'Birthday cake', quantity: 1, price: 1500.5 }], owner: { id: 'tolu', name: 'Tolu Bello', phone_no: '', email: '' },
    });
    await go(`/orders/${id}`);
    await page.getByRole('heading', { name: "Mrs. Bello's cake" }).waitFor();
    await page.getByRole('button', { name: 'QR code', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: "QR code for Mrs. Bello's cake" });
    await dialog.getByRole('button', { name: 'Save QR code' }).click();
    // The quote becomes "-" as in every name the program saves; the extension stays.
    expect(decodeQr(await savedPicture("Mrs. Bello-s cake-qr-code.png"))).toBe(`https://vorna.app/tracking/${id}`);
    await dialog.getByRole('button', { name: 'Close', exact: true }).first().click();
    await dismissToasts(page);
    await page.getByRole('button', { name: 'Barcode', exact: true }).click();
    expect([...(await savedPicture("Mrs. Bello-s cake-barcode.png")).subarray(0, 4)]).toEqual([0x89, 0x50, 0x4e, 0x47]);
    linked.cloud.script.fail({ method: 'POST', path: `/orders/${id}/barcode`, status: 503 });
    await page.getByRole('button', { name: 'Barcode', exact: true }).click();
    expect((await savedPicture("Mrs. Bello-s cake-barcode.svg")).toString('utf8')).toContain('<svg');
    await dismissToasts(page);
    expect(page.errors).toEqual([]);
  }, 60_000);
});

describe('custom orders', () => {
  it('adds a request and sends an invoice that sums 1500.50 × 2 to exactly 3001', async () => {
    await go('/custom-orders');
    await page.getByText('No custom orders yet').waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'New request' }).click();
    const form = page.getByRole('dialog', { name: 'New request' });
    await form.getByLabel('Name').fill('Tolu Bello');
    await form.getByLabel('Phone').fill('0803 555 1234');
    await form.getByLabel('Email (optional)').fill('tolu@example.com');
    await form.getByLabel('What they want').fill('Chocolate cake, "Happy 40th Tolu"   ');
    await form.getByLabel('How many').fill('2');
    await form.getByRole('button', { name: 'Add request' }).click();
    await page.getByText('Request added').waitFor();
    await dismissToasts(page);
    const [made] = requestsTo('POST', '/custom-orders');
    expect(made.body).toEqual({ name: 'Tolu Bello', email: 'tolu@example.com', phone_no: '0803 555 1234', description: 'Chocolate cake, "Happy 40th Tolu"\n\nQuantity: 2' });
    await page.getByRole('cell', { name: 'CO-00001' }).waitFor();
    await screenshot(page, 'catalogue-custom-orders');

    await page.getByRole('cell', { name: 'CO-00001' }).click();
    await page.getByRole('dialog', { name: 'Request CO-00001' }).getByRole('button', { name: 'Send invoice' }).click();
    const invoice = page.getByRole('dialog', { name: 'Send invoice' });
    await invoice.getByText('Products from your inventory, at their price.').waitFor();
    await invoice.getByPlaceholder('Find a product...').fill('Birthday');
    const found = invoice.getByRole('list', { name: 'Products found' });
    await found.getByRole('button', { name: /Birthday cake/ }).click();
    await invoice.getByPlaceholder('Add another product...').fill('Birthday');
    await found.getByRole('button', { name: /Birthday cake/ }).click();
    await invoice.getByRole('button', { name: 'How many Birthday cake: 2. Change it' }).waitFor();
    await expect.poll(() => invoice.getByLabel('Invoice total').textContent()).toBe('₦3,001');
    await invoice.getByLabel('Note (optional)').fill('  Ready on Friday. ');
    await screenshot(page, 'catalogue-invoice');
    await invoice.getByRole('button', { name: 'Send invoice' }).click();
    await page.getByText('Invoice sent to tolu@example.com').waitFor();

    const [sent] = requestsTo('POST', `/custom-orders/${book().requests.values().next().value!.id}/invoice`);
    expect(sent.body).toEqual({
      customer: { name: 'Tolu Bello', email: 'tolu@example.com', phone_no: '0803 555 1234', address: null },
      items: [{ item_id: 'cake', name: 'Birthday cake', quantity: 2 }],
      memo: 'Ready on Friday.',
    });
    expect(book().invoices[0].total_kobo).toBe(300100);
    await dismissToasts(page);

    // A comment and a new status, each answered with the request as it now stands.
    await page.getByRole('cell', { name: 'CO-00001' }).click();
    let view = page.getByRole('dialog', { name: 'Request CO-00001' });
    await view.getByRole('button', { name: 'Add comment' }).click();
    const note = page.getByRole('dialog', { name: 'Add comment' });
    await note.getByLabel('Comment').fill('  Called her, she wants it by Friday ');
    await note.getByRole('button', { name: 'Save comment' }).click();
    await page.getByText('Comment saved').waitFor();
    expect(requestsTo('PATCH', `/custom-orders/${[...book().requests.keys()][0]}/comments`)[0].body).toEqual({ comment: 'Called her, she wants it by Friday' });
    await view.getByRole('button', { name: 'Update status' }).click();
    const change = page.getByRole('dialog', { name: 'Update status' });
    await change.getByText('Currently pending.').waitFor();
    expect(await change.getByRole('button', { name: 'Update status' }).isDisabled()).toBe(true);
    await change.getByLabel('New status').selectOption({ label: 'Reviewing' });
    await change.getByRole('button', { name: 'Mark reviewing' }).click();
    await page.getByText('Marked reviewing').waitFor();
    view = page.getByRole('dialog', { name: 'Request CO-00001' });
    await view.getByText('Reviewing', { exact: true }).waitFor();
    expect([...book().requests.values()][0].status).toBe('reviewing');
    await page.keyboard.press('Escape');
    await view.waitFor({ state: 'detached' });
    await dismissToasts(page);
    expect(page.errors).toEqual([]);
  }, 90_000);

  it('makes a copy with an e-mail for a request that has none, then sends its invoice', async () => {
    await page.getByRole('button', { name: 'New request' }).click();
    const form = page.getByRole('dialog', { name: 'New request' });
    await form.getByLabel('Name').fill('Emeka Obi');
    await form.getByLabel('Phone').fill('0809 111 2222');
    await form.getByLabel('What they want').fill('Small chops for 50');
    // A refusal with its own words shows them, and the form keeps what was typed.
    linked.cloud.script.fail({ method: 'POST', path: '/custom-orders', status: 403, body: { detail: 'Your plan does not include custom orders.' } });
    await form.getByRole('button', { name: 'Add request' }).click();
    await form.getByText('Your plan does not include custom orders.').waitFor();
    await form.getByRole('button', { name: 'Add request' }).click();
    await page.getByText('Request added').waitFor();

    await page.getByRole('cell', { name: 'CO-00002' }).click();
    await page.getByRole('dialog', { name: 'Request CO-00002' }).getByRole('button', { name: 'Send invoice' }).click();
    const ask = page.getByRole('dialog', { name: 'This request has no email' });
    await ask.getByText(/make a copy of this request with Emeka's email/).waitFor();
    await ask.getByLabel("Emeka's email").fill('emeka@example');
    await ask.getByRole('button', { name: 'Make a copy with this email' }).click();
    await ask.getByText('Enter an email like name@example.com.').waitFor();
    expect(requestsTo('POST', '/custom-orders')).toHaveLength(3);
    await ask.getByLabel("Emeka's email").fill(' emeka@example.com ');
    await ask.getByRole('button', { name: 'Make a copy with this email' }).click();
    const invoice = page.getByRole('dialog', { name: 'Send invoice' });
    await invoice.getByText('To Emeka Obi, emeka@example.com, with a link to pay online.').waitFor();
    const copies = requestsTo('POST', '/custom-orders');
    expect(copies[copies.length - 1].body).toEqual({ name: 'Emeka Obi', email: 'emeka@example.com', phone_no: '0809 111 2222', description: 'Small chops for 50' });
    await invoice.getByPlaceholder('Find a product...').fill('Jollof');
    await invoice.getByRole('list', { name: 'Products found' }).getByRole('button', { name: /Jollof rice tray/ }).click();
    // How many goes through the number pad, which never takes less than one.
    await invoice.getByRole('button', { name: 'How many Jollof rice tray: 1. Change it' }).click();
    const pad = page.getByRole('dialog', { name: 'Jollof rice tray: how many' });
    await pad.waitFor();
    // Escape puts the pad away and leaves the invoice as it was.
    await page.keyboard.press('Escape');
    await pad.waitFor({ state: 'detached' });
    await invoice.getByRole('button', { name: 'How many Jollof rice tray: 1. Change it' }).click();
    await pad.waitFor();
    await page.keyboard.press('0');
    await pad.getByText('At least 1').waitFor();
    await page.keyboard.press('Backspace');
    await page.keyboard.press('3');
    await page.keyboard.press('Enter');
    await invoice.getByRole('button', { name: 'How many Jollof rice tray: 3. Change it' }).waitFor();
    await expect.poll(() => invoice.getByLabel('Invoice total').textContent()).toBe('₦36,000');
    await invoice.getByRole('button', { name: 'Send invoice' }).click();
    await page.getByText('Invoice sent to emeka@example.com').waitFor();
    expect(book().invoices[1]).toMatchObject({ sent_to: 'emeka@example.com', total_kobo: 3600000, items: [{ item_id: 'rice', quantity: 3 }] });
    expect(page.errors).toEqual([]);
  }, 90_000);
});
