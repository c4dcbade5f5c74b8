// One walk through the real desktop window: the test build of the program under a private X
// server, driven through WebKitWebDriver. Open, sign in to the cloud stand-in, visit three pages,
// lock and unlock with the PIN.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { addAccount, startStandIn, type Cloud, type CloudAccount } from './support/cloud';
import { screensDir } from './support';
import { button, desktopReady, field, forgetKeychain, link, startDesktop, type Desktop } from './support/desktop';

const ready = desktopReady();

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
});
