// A new shop with a Vorna account: sign-up, the e-mailed confirmation, the store's business, and
// the first download of the linked store with its progress, against the cloud stand-in.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startCloud, type Cloud } from '../cloud/server';
import { startServedHost } from '../shell/serve';
import { launchBrowser, openPage, screenshot, type ServedHost } from './support';
import { testDist } from './support/build';
import { forgetSession, keepFailures } from './door/helpers';

let browser: Browser;
let host: ServedHost;
let cloud: Cloud;

// A new computer, pointed at the stand-in before the program first starts, with no session from an
// earlier one in the keychain.
async function newComputer(): Promise<ServedHost> {
  const root = mkdtempSync(path.join(tmpdir(), 'vorna-door-cloud-'));
  const dataDir = path.join(root, 'data', 'com.vorna.desktop', 'vorna');
  mkdirSync(dataDir, { recursive: true });
  mkdirSync(path.join(root, 'home'), { recursive: true });
  writeFileSync(path.join(dataDir, 'vorna-desktop-store.json'), JSON.stringify({ settings: { apiBaseUrl: cloud.apiBase } }));
  const started = await startServedHost(testDist, { root, keep: false });
  await forgetSession(started);
  return started;
}

beforeAll(async () => {
  browser = await launchBrowser();
  cloud = await startCloud({ defaultPageSize: 10, maxPageSize: 10 });
  host = await newComputer();
});

const watch = keepFailures();

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await cloud?.close();
});

describe('a Vorna account from the start screen', () => {
  it('signs up, confirms the e-mail, makes the store and downloads it with visible progress', async () => {
    const page = await openPage(browser);
    watch(page);
    await page.goto(`${host.base}/`);
    await page.getByRole('button', { name: /Use my Vorna online account/ }).click();
    await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
    await screenshot(page, 'door-cloud-signin');
    await page.getByRole('button', { name: 'Create an account' }).click();
    await page.getByRole('heading', { name: 'Create your account' }).waitFor();
    await page.getByLabel('Your name', { exact: true }).fill('Ngozi Eze');
    await page.getByLabel('Email', { exact: true }).fill('ngozi@shop.ng');
    await page.getByLabel('Password', { exact: true }).fill('abcdefgh');
    await page.getByRole('button', { name: 'Create account' }).click();
    await page.getByText('Use letters and numbers.').waitFor();
    await page.getByLabel('Password', { exact: true }).fill('Ngozi-2026');
    await screenshot(page, 'door-cloud-register');
    await page.getByRole('button', { name: 'Create account' }).click();

    // The account is not confirmed yet: the onboarding asks for the e-mailed link.
    await page.getByRole('heading', { name: 'Confirm your email' }).waitFor({ timeout: 30000 });
    await page.getByRole('button', { name: 'I have confirmed, continue' }).click();
    await page
      .getByText('We have not seen your confirmation yet. Open the link in the email, then press Continue again.')
      .waitFor();
    await page.getByLabel('Or paste the link or code from the email', { exact: true }).fill('two words');
    await page.getByRole('button', { name: 'Confirm', exact: true }).click();
    await page.getByText('Paste the whole link from the email, or the code in it.').waitFor();
    await page.getByRole('button', { name: 'Send the email again' }).click();
    await page.getByText('We sent the email again. Check your inbox and spam folder.').waitFor();
    await page.getByRole('button', { name: /^Send the email again in (4:59|5:00)$/ }).waitFor();
    await screenshot(page, 'door-cloud-verify');
    const token = cloud.state.confirmationToken('ngozi@shop.ng')!;
    await page
      .getByLabel('Or paste the link or code from the email', { exact: true })
      .fill(`https://vorna.app/confirm?token=${encodeURIComponent(token)}&utm=mail`);
    await page.getByRole('button', { name: 'Confirm', exact: true }).click();

    // The store's business; the device waits until the shop has something to download.
    await page.getByRole('heading', { name: 'Your store' }).waitFor();
    const held = cloud.script.stall({ method: 'POST', path: '/sync/v2/devices' });
    // Three pages of the first download come, then it stands until let go.
    const firstPages = cloud.script.holdSnapshotPages(3);
    await page.getByRole('button', { name: 'Create my store' }).click();
    await page.getByText('Enter the name of your store.').waitFor();
    await page.getByLabel('Store name', { exact: true }).fill('Ngozi Provisions');
    await page.getByLabel('Area or street', { exact: true }).fill('Ogbete Market, Enugu');
    await page.getByLabel('Phone number', { exact: true }).fill('08031112222');
    await screenshot(page, 'door-cloud-business');
    await page.getByRole('button', { name: 'Create my store' }).click();
    await held.arrived;
    const business = [...cloud.state.businesses.values()].find((b) => b.name === 'Ngozi Provisions')!;
    for (let i = 0; i < 60; i += 1) {
      business.upsert('inventory_items', `item-${String(i).padStart(3, '0')}`, { name: `Item ${i}`, price: 100 + i, quantity_in_stock: 5 });
    }
    for (let i = 0; i < 15; i += 1) business.upsert('customers', `cust-${String(i).padStart(3, '0')}`, { name: `Customer ${i}` });
    held.release();

    await page.getByRole('heading', { name: 'Setting up this computer' }).waitFor({ timeout: 30000 });
    await page.getByText(/^Products, \d+ of 60$/).waitFor({ timeout: 30000 });
    const bar = page.getByRole('progressbar', { name: 'Download progress' });
    const shown = async () => Number(await bar.getAttribute('aria-valuenow'));
    // The bar moves on with each part that arrives, and stands while the rest is held.
    const seen = new Set<number>();
    await firstPages.arrived;
    await expect.poll(shown).toBeGreaterThan(0);
    seen.add(await shown());
    const laterPages = cloud.script.holdSnapshotPages(2);
    firstPages.release();
    await laterPages.arrived;
    await expect.poll(shown).toBeGreaterThan(Math.max(...seen));
    seen.add(await shown());
    await screenshot(page, 'door-first-download');
    laterPages.release();
    expect(seen.size).toBeGreaterThan(1);
    expect(Math.max(...seen)).toBeLessThan(100);
    await page.getByRole('navigation', { name: 'Main' }).waitFor({ timeout: 30000 });
    expect(page.errors).toEqual([]);
    await page.context().close();
  });
});

describe('an account with two-step sign-in', () => {
  it('asks for the e-mailed code, and a failed first download can be tried again', async () => {
    const user = cloud.state.addUser({ email: 'bola@shop.ng', password: 'Bola-2026x', name: 'Bola Ade', twoFactor: true });
    const business = cloud.state.addBusiness(user, { name: 'Bola Foods' });
    for (let i = 0; i < 25; i += 1) business.upsert('inventory_items', `p-${i}`, { name: `Bola item ${i}`, price: 500, quantity_in_stock: 3 });
    await host.stop();
    host = await newComputer();
    const page = await openPage(browser);
    watch(page);
    await page.goto(`${host.base}/`);
    await page.getByRole('button', { name: /Use my Vorna online account/ }).click();
    const signIn = async () => {
      await page.getByLabel('Email', { exact: true }).fill('bola@shop.ng');
      await page.getByLabel('Password', { exact: true }).fill('Bola-2026x');
      await page.getByRole('button', { name: 'Sign in', exact: true }).click();
      await page.getByRole('heading', { name: 'Enter your code' }).waitFor();
    };
    // A wrong password is told in the server's words, not the transport's.
    await page.getByLabel('Email', { exact: true }).fill('bola@shop.ng');
    await page.getByLabel('Password', { exact: true }).fill('Bola-2026-wrong');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByText('Invalid email or password.', { exact: true }).waitFor();
    expect(await page.getByText(/status code/).count()).toBe(0);
    await signIn();
    await page.getByText('We emailed you a code. It is good for 5 minutes.').waitFor();
    expect(await page.getByRole('button', { name: /^Send a new code in \d+s$/ }).isDisabled()).toBe(true);
    await page.getByLabel('Verification code', { exact: true }).fill('000 000');
    expect(await page.getByLabel('Verification code', { exact: true }).inputValue()).toBe('000000');
    await page.getByRole('button', { name: 'Verify and sign in' }).click();
    await page
      .getByText('That code is wrong or has expired. Each wrong try uses the code up, so ask for a new one.')
      .waitFor();
    expect(await page.getByLabel('Verification code', { exact: true }).inputValue()).toBe('');
    await screenshot(page, 'door-cloud-code');

    // A different try: the first download fails until the cloud answers again.
    await page.getByRole('button', { name: 'Use a different account' }).click();
    await signIn();
    const failing = () => cloud.script.fail({ method: 'GET', path: '/sync/v2/snapshot/start', times: Infinity, status: 503 });
    failing();
    await page.getByLabel('Verification code', { exact: true }).fill(cloud.state.lastCode('bola@shop.ng')!);
    await page.getByRole('button', { name: 'Verify and sign in' }).click();
    await page.getByRole('heading', { name: 'Setting up needs attention' }).waitFor({ timeout: 30000 });
    await page.waitForTimeout(500);
    await screenshot(page, 'door-first-download-failed');
    cloud.script.clear();
    // The sync layer also retries by itself, so the screen may already have moved on.
    const again = page.getByRole('button', { name: 'Try again' });
    if (await again.isVisible()) await again.click({ timeout: 2000 }).catch(() => undefined);
    await page.getByRole('navigation', { name: 'Main' }).waitFor({ timeout: 30000 });
    expect(page.errors).toEqual([]);
    await page.context().close();
  });
});

