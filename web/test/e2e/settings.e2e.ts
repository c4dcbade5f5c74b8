// The settings pages that live on this computer, on a real offline store through the served host:
// taxes that change what the till charges, a password change, the till and receipt settings, and a
// picture of every page.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { DbDriver } from '../../data/native';
import {
  MANAGER,
  OWNER,
  launchBrowser,
  openPage,
  openSignedIn,
  screenshot,
  setUpOfflineStore,
  signIn,
  startTestHost,
  toastsOver,
  useHostFromNode,
  type ServedHost,
} from './support';

const RICE = { name: 'Rice 5kg', price: 1500, SKU: 'RICE-5', quantity_in_stock: 20 };

let host: ServedHost;
let browser: Browser;

beforeAll(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
  await setUpOfflineStore(host, {
    seed: async (store) => {
      const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
      const food = await svc.inventory.createCategory({ name: 'Food' });
      await svc.inventory.create({ ...RICE, category_id: food.id });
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

async function go(page: Page, path: string, title: string) {
  await page.evaluate((p) => (window.location.hash = p), path);
  await page.getByRole('heading', { level: 1, name: title }).waitFor();
}

async function startShift(page: Page) {
  const start = page.getByRole('dialog', { name: 'Start your shift' });
  await start.waitFor();
  await start.getByLabel('Cash in your drawer (₦)').fill('5000');
  await start.getByRole('button', { name: 'Start shift' }).click();
  await start.waitFor({ state: 'detached' });
}

async function tillTotal(page: Page): Promise<string | null> {
  await page.evaluate(() => (window.location.hash = '/pos'));
  const total = page.getByTestId('till-total');
  await total.waitFor();
  return total.textContent();
}

const toast = (page: Page, text: string) => page.getByText(text, { exact: true }).first().waitFor();

describe('taxes', () => {
  it('refuses a bad rate, then starts charging VAT on top and the till total follows', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, OWNER, '/pos');
    await startShift(page);
    await page.getByRole('searchbox', { name: 'Search products' }).fill('rice');
    await page.getByRole('option', { name: /Rice 5kg/ }).click();
    await expect.poll(() => page.getByTestId('till-total').textContent()).toBe('₦1,500');

    await go(page, '/settings/taxes', 'Taxes');
    await page.getByText('No taxes set up').waitFor();
    await screenshot(page, 'settings-taxes-empty');
    await page.getByRole('radio', { name: /Tax is added on top/ }).click();
    await page.getByRole('button', { name: 'Start with VAT' }).click();
    const rate = page.getByRole('textbox', { name: 'Rate (%)' });
    await rate.fill('120');
    await page.getByRole('button', { name: 'Save changes' }).click();
    await toast(page, '"VAT": type a rate between 0 and 100, like 7.5.');
    expect(await db("SELECT id FROM docs WHERE collection = 'tax_config'")).toEqual([]);

    await rate.fill(' 7.5 % ');
    await screenshot(page, 'settings-taxes');
    await page.getByRole('button', { name: 'Save changes' }).click();
    const ask = page.getByRole('dialog', { name: 'Start charging tax?' });
    await expect.poll(() => ask.textContent()).toContain(
      'Tax will be added on top of your prices. For a ₦1,000 product: the customer pays ₦1,075: ₦1,000 and ₦75 tax. Products you set to Zero-rated or Exempt are not taxed.',
    );
    await screenshot(page, 'settings-taxes-start');
    await ask.getByRole('button', { name: 'Start charging tax' }).click();
    await toast(page, 'Taxes saved');
    const [row] = await db<{ data: string }>("SELECT data FROM docs WHERE collection = 'tax_config'");
    const cfg = JSON.parse(row.data);
    expect(cfg).toMatchObject({ prices_include_tax: false, taxes: [{ name: 'VAT', kind: 'percent', rate_bp: 750, position: 1 }] });
    expect(cfg.groups.map((g: { name: string; treatment: string }) => [g.name, g.treatment])).toEqual([
      ['Standard', 'taxable'],
      ['Zero-rated', 'zero_rated'],
      ['Exempt', 'exempt'],
    ]);

    // Flipping the price mode back now warns, because VAT is charged.
    await page.getByRole('radio', { name: /Prices include tax/ }).click();
    await page.getByRole('note').getByText(/Your saved prices keep their numbers\. They will now mean the price with tax already inside it/).waitFor();
    await page.getByRole('button', { name: 'Discard' }).click();

    expect(await tillTotal(page)).toBe('₦1,612.50');
    expect(page.errors).toEqual([]);
    await page.context().close();
  }, 120_000);
});

describe('the local settings pages', () => {
  it('keeps the till and receipt settings on this computer, with the preview at the paper width', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, OWNER, '/settings/till');
    await page.getByRole('heading', { level: 1, name: 'Till' }).waitFor();
    expect(await page.getByText('Match transfers').count()).toBe(0);
    await page.getByRole('switch', { name: 'Ask for the card reference' }).click();
    await toast(page, 'Saved');
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('vorna.till'))) ?? '{}')).toMatchObject({ requireCardRef: true });
    await screenshot(page, 'settings-till');

    await go(page, '/settings/receipt', 'Receipt');
    const paper = () => page.locator('aside[aria-label="How the receipt prints"] [data-testid="receipt"]').evaluate((el) => el.parentElement!.style.width);
    expect(await paper()).toBe('272px');
    expect(await page.getByRole('switch', { name: 'Your logo' }).isDisabled()).toBe(true);
    await page.getByRole('combobox', { name: 'Paper' }).selectOption('58');
    expect(await paper()).toBe('181px');
    await page.getByText('An example sale, printed on 58mm paper').waitFor();
    await page.getByRole('switch', { name: 'Show the sale to the customer' }).click();
    await screenshot(page, 'settings-receipt');
    // Nothing is kept until Save.
    expect(await page.evaluate(() => localStorage.getItem('vorna.receipt'))).toBeNull();
    await page.getByRole('button', { name: 'Save changes' }).click();
    await toast(page, 'Receipt saved');
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('vorna.receipt'))) ?? '{}')).toMatchObject({ paper: '58', customerScreen: false });

    await go(page, '/settings/shifts', 'Shifts and cash drawer');
    const tolerance = page.getByRole('textbox', { name: 'Difference allowed without a note' });
    await tolerance.fill('1.5.0');
    await page.getByText('Type an amount in naira, like 500.').waitFor();
    expect(await page.getByRole('button', { name: 'Save changes' }).isDisabled()).toBe(true);
    await tolerance.fill('₦1,500');
    await page.getByRole('button', { name: 'Save changes' }).click();
    const stored = async () => JSON.parse((await db<{ value: string }>("SELECT value FROM meta WHERE key = 'shift_settings'"))[0]?.value ?? '{}');
    await expect.poll(stored).toMatchObject({ tolerance: 150000 });
    await page.getByRole('region', { name: 'Unsaved changes' }).waitFor({ state: 'detached' });
    expect(await page.getByRole('switch', { name: 'Open a shift to sell' }).getAttribute('aria-checked')).toBe(String((await stored()).requireShift));
    await screenshot(page, 'settings-shifts');

    for (const [path, title, name] of [
      ['/settings/security', 'Password and recovery', 'settings-security'],
      ['/settings/account', 'Account', 'settings-account'],
    ]) {
      await go(page, path, title);
      await page.waitForTimeout(200);
      await screenshot(page, name);
    }
    expect(await page.getByRole('button', { name: 'Switch user' }).count()).toBe(1);
    expect(page.errors).toEqual([]);
    await page.context().close();
  });

  it('changes a password so the new one opens the store and the old one does not', async () => {
    const page = await openPage(browser);
    await openSignedIn(page, host, MANAGER, '/settings/security');
    await page.getByRole('button', { name: 'Change password' }).click();
    const dialog = page.getByRole('dialog', { name: 'Change your password' });
    const fields = dialog.locator('input');
    await fields.nth(0).fill(MANAGER.password);
    await fields.nth(1).fill('Brand-new-pass-9');
    await fields.nth(2).fill('Brand-new-pass-8');
    await dialog.getByRole('button', { name: 'Change password' }).click();
    await dialog.getByText('The two passwords do not match.').waitFor();
    await fields.nth(0).fill('Not-my-pass-1');
    await fields.nth(2).fill('Brand-new-pass-9');
    await dialog.getByRole('button', { name: 'Change password' }).click();
    await dialog.getByRole('alert').waitFor();
    await screenshot(page, 'settings-password');
    await fields.nth(0).fill(MANAGER.password);
    await dialog.getByRole('button', { name: 'Change password' }).click();
    await toast(page, 'Password changed');
    await page.context().close();

    const again = await openPage(browser);
    await again.goto(`${host.base}/#/`);
    await expect(signIn(again, MANAGER)).rejects.toThrow(/Sign-in refused/);
    await signIn(again, { username: MANAGER.username, password: 'Brand-new-pass-9' });
    await again.getByRole('navigation', { name: 'Main' }).waitFor();
    await again.context().close();
  });
});

describe('toasts over the settings pages and the sign-in screen', () => {
  const say = (page: Page) =>
    page.evaluate(() => {
      const t = (window as unknown as { __vornaTest: { toast(m: string, k: string): void } }).__vornaTest;
      t.toast('Receipt saved.', 'success');
      t.toast('Could not reach the backup folder. Check that the drive is plugged in and try again.', 'error');
      t.toast('A new version is ready. It installs when you close Vorna.', 'info');
    });
  // The named buttons a toast lies over, measured by their own boxes, whether or not a screen marked them.
  const under = (page: Page, names: string[]) =>
    page.evaluate((wanted) => {
      const toasts = Array.from(document.querySelectorAll('[data-toast]')).map((t) => t.getBoundingClientRect());
      return Array.from(document.querySelectorAll('button'))
        .filter((b) => wanted.includes((b.getAttribute('aria-label') || b.textContent || '').trim()))
        .filter((b) => {
          const r = b.getBoundingClientRect();
          return toasts.some((t) => t.left < r.right && r.left < t.right && t.top < r.bottom && r.top < t.bottom);
        })
        .map((b) => b.textContent?.trim());
    }, names);

  it.each([
    [1024, 768],
    [1280, 800],
  ])('leave the primary buttons in sight at %ix%i', async (width, height) => {
    const page = await openPage(browser);
    await page.setViewportSize({ width, height });
    await page.goto(`${host.base}/#/`);
    const signInButton = page.getByRole('button', { name: 'Sign in', exact: true });
    await signInButton.waitFor();
    await say(page);
    const onSignIn = await toastsOver(page);
    expect(onSignIn.covered).toEqual([]);
    // The error stays ten seconds, however slowly this machine got here.
    expect(onSignIn.toasts).toBeGreaterThan(0);
    expect(await under(page, ['Sign in', 'Forgot the owner password?', 'Restore a backup'])).toEqual([]);
    await screenshot(page, `settings-toasts-signin-${width}`);

    await signIn(page, OWNER);
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    await go(page, '/settings/receipt', 'Receipt');
    await page.getByRole('combobox', { name: 'Paper' }).selectOption('58');
    await page.getByRole('region', { name: 'Unsaved changes' }).waitFor();
    await say(page);
    const onReceipt = await toastsOver(page);
    expect(onReceipt.covered).toEqual([]);
    expect(onReceipt.toasts).toBeGreaterThan(0);
    expect(await under(page, ['Save changes', 'Discard'])).toEqual([]);
    await screenshot(page, `settings-toasts-receipt-${width}`);
    await page.getByRole('button', { name: 'Discard' }).click();

    await go(page, '/settings/backup', 'Backup');
    await say(page);
    const onBackup = await toastsOver(page);
    expect(onBackup.covered).toEqual([]);
    expect(onBackup.toasts).toBeGreaterThan(0);
    expect(await under(page, ['Back up now', 'Choose folder'])).toEqual([]);
    await screenshot(page, `settings-toasts-backup-${width}`);
    expect(page.errors).toEqual([]);
    await page.context().close();
  }, 90_000);
});
