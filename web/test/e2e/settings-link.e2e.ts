// Linking an offline store with real history to a new cloud business from Settings › Link to the
// cloud: the e-mailed sign-in code, a safety backup, a connection that drops halfway and
// "Continue", then the stand-in holds every record once and this computer runs the same file
// as a linked store.
import { mkdtempSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { writeShopHistory, type ShopHistory } from '../support/shop-history';
import { hostCommand, hostSettings, launchBrowser, openPage, openSignedIn, OWNER, screenshot, signIn, setUpOfflineStore, startTestHost, turnDownPinOffer, useHostFromNode, type ServedHost } from './support';
import { keychainEntry, readHostSettings, startStandIn, type Cloud } from './support/cloud';

const EMAIL = 'ada@mamaput.ng';
const PASSWORD = 'Cloud-pass-12';

let cloud: Cloud;
let host: ServedHost;
let browser: Browser;
let history: ShopHistory;
let commands = 0;
let deviceId = '';
const backups = mkdtempSync(path.join(tmpdir(), 'vorna-link-backups-'));

// The keychain is shared by every suite of a run: a session left there by another one would open
// this new computer signed in to the cloud.
async function forgetSessions(on: ServedHost): Promise<void> {
  for (const name of ['session-access-token', 'session-refresh-token']) await hostCommand(on, 'secret_delete', { name });
}

async function pointAtCloud(on: ServedHost, c: Cloud): Promise<void> {
  useHostFromNode(on);
  const settings = hostSettings();
  await settings.load();
  await settings.save({ apiBaseUrl: c.apiBase });
  await settings.flush();
}

beforeAll(async () => {
  cloud = await startStandIn();
  cloud.state.addUser({ email: EMAIL, password: PASSWORD, name: 'Ada Obi', twoFactor: true });
  host = await startTestHost();
  browser = await launchBrowser();
  await forgetSessions(host);
  await setUpOfflineStore(host, {
    backupFolder: backups,
    seed: async (store) => {
      store.engine.setOperator({ id: 'seed-owner', name: OWNER.name, role: 'owner' });
      history = await writeShopHistory(store.engine, { products: 50, customers: 20, sales: 200 });
      const rows = await store.driver.all<{ n: number }>("SELECT COUNT(*) AS n FROM commands WHERE status = 'pending'");
      commands = Number(rows[0].n);
      deviceId = store.engine.deviceId;
    },
  });
  await pointAtCloud(host, cloud);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await cloud?.close();
});

describe('linking an offline store to the cloud', () => {
  it('survives a dropped connection and ends linked on the same file', async () => {
    const before = await readHostSettings(host);
    const install = before.install!;
    expect(install.mode).toBe('offline');
    const keyBefore = await keychainEntry(host, install.secretName as string);
    expect(keyBefore).toBeTruthy();
    expect(commands).toBe(270);

    const page = await openPage(browser);
    await openSignedIn(page, host, OWNER, '/settings/link');
    await page.getByRole('heading', { name: 'Connect this store to your Vorna cloud account' }).waitFor();
    await screenshot(page, 'settings-link-intro');
    await page.getByRole('button', { name: 'Start' }).click();

    // Two-step sign-in: the service e-mails a code.
    await page.getByRole('heading', { name: 'Sign in to Vorna' }).waitFor();
    await page.getByLabel('Email').fill(EMAIL);
    await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByText('This account uses two-step sign-in. Check your email for the code.').waitFor();
    const code = cloud.state.lastCode(EMAIL)!;
    await page.getByLabel('Two-factor code').fill(code);
    await screenshot(page, 'settings-link-code');
    await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();

    await page.getByRole('heading', { name: 'Choose the cloud business' }).waitFor();
    await expect.poll(() => page.getByLabel('Business name').inputValue()).toBe('Mama Put Stores');
    await screenshot(page, 'settings-link-business');
    await page.getByRole('button', { name: 'Create and choose it' }).click();

    await page.getByRole('heading', { name: 'Ready to link to "Mama Put Stores"' }).waitFor();
    // The backup password is saved on this computer, so the safety backup needs nothing typed.
    expect(await page.getByLabel('Make a safety backup first (recommended)').isChecked()).toBe(true);
    expect(await page.getByLabel('Backup password').count()).toBe(0);
    await screenshot(page, 'settings-link-confirm');

    // The first batch goes through; then the line drops, long enough to stop the link.
    cloud.script.dropAfter(1, { method: 'POST', path: '/sync/v2/commands' }, 2);
    const backupsBefore = readdirSync(backups).length;
    await page.getByRole('button', { name: 'Link now' }).click();
    await page.getByText('The connection was interrupted.').waitFor({ timeout: 60000 });
    await page.getByText(/^\d+ of 270 records\. Please keep Vorna open\.$/).waitFor();
    await screenshot(page, 'settings-link-interrupted');
    const business = [...cloud.state.businesses.values()].find((b) => b.name === 'Mama Put Stores')!;
    expect(business.currentLink()).toMatchObject({ status: 'begun' });
    const backupsMade = readdirSync(backups).length;
    expect(backupsMade).toBe(backupsBefore + 1);

    // Held on the next push so the running step can be seen, then let go.
    const held = cloud.script.stall({ method: 'POST', path: '/sync/v2/commands' });
    await page.getByRole('button', { name: 'Continue' }).click();
    await held.arrived;
    await page.getByRole('heading', { name: 'Sending your store to the cloud...' }).waitFor();
    await screenshot(page, 'settings-link-running');
    // Leaving the page while the link runs and coming back shows it still running.
    await page.evaluate(() => (window.location.hash = '/settings/account'));
    await page.getByRole('heading', { level: 1, name: 'Account' }).waitFor();
    await page.evaluate(() => (window.location.hash = '/settings/link'));
    await page.getByRole('heading', { name: 'Sending your store to the cloud...' }).waitFor();
    // "Continue" does not make the safety backup again.
    expect(readdirSync(backups)).toHaveLength(backupsMade);
    held.release();

    // Linked: the program leaves the offline store for the linked copy of the business.
    await page.getByText(/^Done\. Your store is now on your Vorna online account/).first().waitFor({ timeout: 60000 });
    await page.getByRole('navigation', { name: 'Main' }).waitFor({ timeout: 30000 });
    await screenshot(page, 'settings-link-done');
    // The linked store works on the same file: its products are read from it.
    await page.evaluate(() => (window.location.hash = '/inventory'));
    await page.getByRole('table', { name: 'Products' }).getByText('Product 1', { exact: true }).waitFor();

    // Every record once on the cloud's side, none missing.
    const ids = (collection: string) => Object.keys(cloud.state.docs(business.id, collection)).sort();
    expect(ids('sales')).toEqual([...history.sales].sort());
    expect(ids('inventory_items')).toEqual([...history.products].sort());
    expect(ids('customers')).toEqual([...history.customers].sort());
    expect(business.currentLink()).toMatchObject({ status: 'completed', commands_applied: 270 });
    const delivered = new Map<string, number>();
    const pushes = cloud.state.requests.filter((r) => r.path === '/sync/v2/commands' && r.headers['x-business-id'] === business.id);
    expect(pushes.filter((r) => r.dropped)).toHaveLength(2);
    for (const r of pushes.filter((q) => !q.dropped)) {
      for (const c of (r.body as { commands: Array<{ command_id: string }> }).commands) delivered.set(c.command_id, (delivered.get(c.command_id) ?? 0) + 1);
    }
    expect(delivered.size).toBe(270);
    expect([...delivered.values()].filter((n) => n !== 1)).toEqual([]);

    // The same file and key, now a linked store signed in to the business.
    const after = await readHostSettings(host);
    expect(after.install).toMatchObject({ mode: 'linked', storeId: business.id, dbName: install.dbName, secretName: install.secretName });
    expect(after.install).not.toHaveProperty('linkTarget');
    expect(after.businessId).toBe(business.id);
    expect(after.deviceIds?.[business.id]).toBe(deviceId);
    expect(after.registeredDevices?.[business.id]).toBe(true);
    expect(await keychainEntry(host, install.secretName as string)).toBe(keyBefore);
    expect(await keychainEntry(host, 'session-access-token')).toBeTruthy();
    expect(page.errors).toEqual([]);
  }, 150_000);
});

describe('merging into a business that already has data', () => {
  let mergeCloud: Cloud;
  let mergeHost: ServedHost;
  let shop: ShopHistory;
  let businessId = '';

  beforeAll(async () => {
    mergeCloud = await startStandIn();
    const user = mergeCloud.state.addUser({ email: 'bola@shop.ng', password: PASSWORD, name: 'Bola Ade' });
    const b = mergeCloud.state.addBusiness(user, { name: 'Bola Foods' });
    businessId = b.id;
    mergeCloud.state.cloudUpsert(b.id, 'inventory_items', 'cloud-rice', { name: 'Product 1', price: 25000, quantity_in_stock: 4 });
    mergeCloud.state.cloudUpsert(b.id, 'customers', 'cloud-ngozi', { name: 'Ngozi', phone_no: '08030000099' });
    mergeHost = await startTestHost();
    await forgetSessions(mergeHost);
    await setUpOfflineStore(mergeHost, {
      shopName: 'Bola Foods',
      seed: async (store) => {
        store.engine.setOperator({ id: 'seed-owner', name: OWNER.name, role: 'owner' });
        shop = await writeShopHistory(store.engine, { products: 3, customers: 2, sales: 5 });
      },
    });
    await pointAtCloud(mergeHost, mergeCloud);
  });

  afterAll(async () => {
    await mergeHost?.stop();
    await mergeCloud?.close();
  });

  it('shows what matches and differs, and merges only with the name typed exactly', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, mergeHost, OWNER, '/settings/link');
    await page.getByRole('button', { name: 'Start' }).click();
    await page.getByLabel('Email').fill('bola@shop.ng');
    await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('button', { name: 'Bola Foods' }).click();
    await page.getByText('This computer will be checked against "Bola Foods" first.', { exact: false }).waitFor();
    // No backup folder on this computer: the owner is told no safety backup is made.
    await page.getByText('No safety backup will be made, because no backup folder is set.', { exact: false }).waitFor();
    await page.getByRole('button', { name: 'Link now' }).click();

    await page.getByRole('heading', { name: 'What will happen to "Bola Foods"' }).waitFor();
    await page.getByText('1 products match, 2 products are new, 2 customers are new').waitFor();
    await page.getByText('These details differ (1)').waitFor();
    await page.getByText('1 product(s) were counted on both sides.', { exact: false }).waitFor();
    // Nothing has been sent yet.
    expect(Object.keys(mergeCloud.state.docs(businessId, 'sales'))).toEqual([]);

    await page.getByRole('radio', { name: 'Keep mine: ₦100' }).click();
    const merge = page.getByRole('button', { name: 'Merge now' });
    const typed = page.getByLabel('Type the business name to confirm: Bola Foods');
    await typed.fill('bola foods');
    expect(await merge.isDisabled()).toBe(true);
    await typed.fill('Bola Foods ');
    expect(await merge.isDisabled()).toBe(false);
    await screenshot(page, 'settings-link-review');
    // From here to the linked store, every screen the window shows is recorded: the cloud sign-in
    // must never be one of them, not even for a frame.
    await page.evaluate(() => {
      const w = window as unknown as { cloudSignInSeen?: string[] };
      w.cloudSignInSeen = [];
      const look = () => {
        for (const h of document.querySelectorAll('h1, h2')) {
          if (/Welcome back|Sign in to open your store/.test(h.textContent ?? '')) w.cloudSignInSeen!.push(h.textContent!);
        }
      };
      new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await merge.click();

    // The linked store opens on the link page, whose closing words stay there (not only in a toast).
    const done = page.getByRole('main').getByText(/^Done\. Your store is now on your Vorna online account.*Please recount 1 product\(s\): Product 1\.$/);
    await done.waitFor({ timeout: 60000 });
    await page.getByText('Linking to the cloud is running.', { exact: false }).waitFor({ state: 'hidden', timeout: 30000 });
    await turnDownPinOffer(page);
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    await done.waitFor();
    await page.getByRole('heading', { level: 1, name: 'Link to the cloud' }).waitFor();
    expect(await page.evaluate(() => (window as unknown as { cloudSignInSeen: string[] }).cloudSignInSeen)).toEqual([]);
    expect(await readHostSettings(mergeHost)).toMatchObject({ install: { mode: 'linked' } });
    await screenshot(page, 'settings-link-merged');
    // Once the owner goes elsewhere the link page is gone for good: a linked store has nothing to link.
    await page.evaluate(() => (window.location.hash = '/settings/account'));
    await page.getByRole('heading', { level: 1, name: 'Account' }).waitFor();
    await page.evaluate(() => (window.location.hash = '/settings/link'));
    await expect.poll(() => page.evaluate(() => window.location.hash)).toBe('#/settings/account');
    expect(await done.count()).toBe(0);
    const items = mergeCloud.state.docs(businessId, 'inventory_items');
    expect(Object.keys(items).sort()).toEqual(['cloud-rice', shop.products[1], shop.products[2]].sort());
    expect(items['cloud-rice'].price).toBe(10000);
    expect(Object.keys(mergeCloud.state.docs(businessId, 'sales')).sort()).toEqual([...shop.sales].sort());
    expect(Object.keys(mergeCloud.state.docs(businessId, 'customers'))).toHaveLength(3);
    const after = await readHostSettings(mergeHost);
    expect(after.install).toMatchObject({ mode: 'linked', storeId: businessId });
    expect(page.errors).toEqual([]);
  });
});

describe('a link stopped by a restart', () => {
  let c: Cloud;
  let h: ServedHost;

  beforeAll(async () => {
    c = await startStandIn();
    const user = c.state.addUser({ email: 'chidi@shop.ng', password: PASSWORD, name: 'Chidi Okafor' });
    c.state.addBusiness(user, { name: 'Chidi Mart' });
    h = await startTestHost();
    await forgetSessions(h);
    await setUpOfflineStore(h, {
      shopName: 'Chidi Mart',
      seed: async (store) => {
        store.engine.setOperator({ id: 'seed-owner', name: OWNER.name, role: 'owner' });
        await writeShopHistory(store.engine, { products: 4, customers: 1, sales: 120 });
      },
    });
    await pointAtCloud(h, c);
  });

  afterAll(async () => {
    await h?.stop();
    await c?.close();
  });

  async function signInAndChoose(page: Awaited<ReturnType<typeof openPage>>) {
    await page.getByLabel('Email').fill('chidi@shop.ng');
    await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('button', { name: 'Chidi Mart' }).click();
  }

  it('is offered again after the page starts anew and carries on where it stopped', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, h, OWNER, '/settings/link');
    await page.getByRole('button', { name: 'Start' }).click();
    await signInAndChoose(page);
    // An empty business the owner already had: it is checked first, and nothing matches.
    await page.getByRole('button', { name: 'Link now' }).click();
    await page.getByText('4 products are new, 1 customers are new').waitFor();
    c.script.dropAfter(1, { method: 'POST', path: '/sync/v2/commands' }, Infinity);
    await page.getByLabel('Type the business name to confirm: Chidi Mart').fill('Chidi Mart');
    await page.getByRole('button', { name: 'Merge now' }).click();
    await page.getByText('The connection was interrupted.').waitFor({ timeout: 20000 });

    // The program starts again: the wizard's memory is gone, the store's is not.
    c.script.clear();
    await page.reload();
    await signIn(page, OWNER);
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    await page.getByText('A link was started before and did not finish.', { exact: false }).waitFor();
    await screenshot(page, 'settings-link-resume');
    await page.getByRole('button', { name: 'Continue linking' }).click();
    await signInAndChoose(page);
    await page.getByRole('button', { name: 'Link now' }).click();
    await page.getByText(/^Done\. Your store is now on your Vorna online account/).first().waitFor({ timeout: 60000 });

    const b = [...c.state.businesses.values()].find((x) => x.name === 'Chidi Mart')!;
    expect(b.links).toHaveLength(1);
    expect(b.currentLink()).toMatchObject({ status: 'completed', commands_applied: 125 });
    expect(Object.keys(c.state.docs(b.id, 'sales'))).toHaveLength(120);
    expect(page.errors).toEqual([]);
  }, 120_000);
});
