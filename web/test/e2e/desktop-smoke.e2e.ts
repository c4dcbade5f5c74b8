// One walk through the real desktop window: the test build of the program under a private X
// server, driven through WebKitWebDriver. Open, sign in to the cloud stand-in, visit three pages,
// lock and unlock with the PIN.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bookOf } from '../cloud/orders';
import { addAccount, startStandIn, type Cloud, type CloudAccount } from './support/cloud';
import { screensDir } from './support';
import { button, desktopReady, dialog, field, forgetKeychain, link, startDesktop, type Desktop } from './support/desktop';

const ready = desktopReady();

const ORDER = 'bello0000000000000000001';

describe.skipIf(!ready)('the real desktop window', () => {
  let cloud: Cloud;
  let account: CloudAccount;
  let root: string;
  let desktop: Desktop;
  let driver: Desktop['driver'];

  beforeAll(async () => {
    // The keychain is shared by every suite in one run: a session left by an earlier suite would
    // open this new computer signed in, not on the start screen.
    forgetKeychain(['session-access-token', 'session-refresh-token']);
    cloud = await startStandIn();
    account = addAccount(cloud);
    cloud.state.cloudUpsert(account.businessId, 'inventory_items', 'p1', { name: 'Bread', price: 150000, quantity_in_stock: 20, SKU: 'BRD' });
    bookOf(cloud.state.business(account.businessId)).orders.set(ORDER, {
      id: ORDER, _id: ORDER, name: "Mrs. Bello's cake", reference: 'ORD-00001', created_at: '2026-12-01T10:00:00.000Z', location: '', timeline: [],
      items: [{ item_id: 'p1', name: 'Bread', quantity: 2, price: 1500 }], owner: { id: 'c1', name: 'Tolu Bello', phone_no: '', email: '' },
    });
    root = mkdtempSync(path.join(tmpdir(), 'vorna-smoke-'));
    const data = path.join(root, 'data');
    const dataDir = path.join(data, 'com.vorna.desktop', 'vorna');
    mkdirSync(dataDir, { recursive: true });
    mkdirSync(path.join(root, 'home'), { recursive: true });
    // Where this computer finds its cloud: the stand-in on loopback.
    writeFileSync(path.join(dataDir, 'vorna-desktop-store.json'), JSON.stringify({ settings: { apiBaseUrl: cloud.apiBase } }));

    desktop = await startDesktop({ root });
    driver = desktop.driver;
  });

  afterAll(async () => {
    await desktop?.stop();
    await cloud?.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('opens, signs in, moves through three pages, locks and unlocks', async () => {
    await driver.click(`//*[normalize-space(.)='Use my Vorna online account']/ancestor-or-self::button[1]`);
    await driver.type(field('Email'), account.email);
    await driver.type(field('Password'), account.password);
    await driver.click(`//form//button[@type='submit' and normalize-space(.)='Sign in']`);

    // The first download, then the offer of a PIN.
    await driver.find(`//*[@role='dialog' and .//*[normalize-space(.)='Set a PIN']]`, 60000);
    await driver.type(field('New PIN (4 to 8 digits)'), '3846');
    await driver.type(field('Repeat the PIN'), '3846');
    await driver.click(button('Save PIN'));
    await driver.gone(`//*[@role='dialog' and .//*[normalize-space(.)='Set a PIN']]`);

    for (const [name, hash] of [
      ['Inventory', '#/inventory'],
      ['Customers', '#/customers'],
      ['Reports', '#/reports'],
    ]) {
      await driver.click(link(name));
      await expect.poll(() => driver.hash(), { timeout: 10000 }).toBe(hash);
    }
    await driver.screenshot(path.join(screensDir, 'desktop-smoke-signed-in.png'));

    await driver.script(`location.hash = '#/settings/lock'`);
    await driver.click(button('Lock now'));
    await driver.find(`//*[@role='dialog' and @aria-label='Vorna is locked']`);
    await driver.screenshot(path.join(screensDir, 'desktop-smoke-locked.png'));
    await driver.type(field('Your PIN'), '3846');
    await driver.click(button('Unlock'));
    await driver.gone(`//*[@role='dialog' and @aria-label='Vorna is locked']`);
    expect(await driver.hash()).toBe('#/settings/lock');
  });

  it("saves an order's pictures into the Downloads folder as pictures, whatever dots its name holds", async () => {
    const downloads = path.join(root, 'home', 'Downloads');
    const saved = async (name: string) => {
      const file = path.join(downloads, name);
      await expect.poll(() => existsSync(file), { timeout: 15000 }).toBe(true);
      return readFileSync(file);
    };
    const PNG = [0x89, 0x50, 0x4e, 0x47];
    await driver.script(`location.hash = '#/orders/${ORDER}'`);
    await driver.click(button('QR code'));
    await driver.click(button('Save QR code'));
    // The quote becomes "-" as in every name the program saves; the extension stays.
    expect([...(await saved("Mrs. Bello-s cake-qr-code.png")).subarray(0, 4)]).toEqual(PNG);
    await driver.click(button('Close'));
    await driver.gone(dialog('Save QR code'));
    await driver.click(button('Barcode'));
    expect([...(await saved("Mrs. Bello-s cake-barcode.png")).subarray(0, 4)]).toEqual(PNG);
  });
});
