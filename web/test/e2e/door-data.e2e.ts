// The owner's data pages: a backup made from the Backup page and put back over later changes, a
// refused restore that changes nothing, the same file brought back on a fresh computer, a staff
// member added and switched off, and an export read back from disk.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OfflineCatalogueService } from '../../data/catalogue';
import { asCloudBusiness } from '../../data/store';
import { CASHIER, launchBrowser, openPage, openSignedIn, OWNER, screenshot, type ServedHost, setUpOfflineStore, signedInPage } from './support';
import { dismissToasts, answerDialog, backupsIn, installOnDisk, secretDelete, secretGet, startDoorHost, keepFailures } from './door/helpers';
import { SharedPage } from './support/session';

let browser: Browser;
let host: ServedHost;
const outside = mkdtempSync(path.join(tmpdir(), 'vorna-door-data-'));
const backupDir = path.join(outside, 'backups');
const BACKUP_PW = 'Backup-pass-99';
let storeId = '';

beforeAll(async () => {
  mkdirSync(backupDir, { recursive: true });
  browser = await launchBrowser();
  host = await startDoorHost();
  const made = await setUpOfflineStore(host, {
    staff: [CASHIER],
    seed: async (store) => {
      const service = new OfflineCatalogueService({
        engine: store.engine,
        creatorName: () => OWNER.name,
        business: () => asCloudBusiness(store.identity.storeId, store.identity.profile, store.identity.createdAt),
      });
      const drinks = await service.inventory.createCategory({ name: 'Drinks' });
      await service.inventory.create({ name: 'Coke 50cl', price: 250.5, cost_price: 180, quantity_in_stock: 20, category_id: drinks.id });
      await service.inventory.create({ name: '=SUM(A1:A2)', price: 1200, quantity_in_stock: 4, category_id: drinks.id });
      await service.customers.create({ name: 'Bisi Ade', phone_no: '08031234567', address: 'Yaba' });
    },
  });
  storeId = made.storeId;
});

const watch = keepFailures();

afterAll(async () => {
  await shared.close();
  await browser?.close();
  await host?.stop();
});

async function page(): Promise<Page & { errors: string[] }> {
  const p = await openPage(browser);
  watch(p);
  return p;
}

// The owner's settings pages that only read and save on the store take turns on one window; the
// backup flows (a restore reloads the page), the lock on the page clock and the staff password
// flow open their own.
const shared = new SharedPage({
  open: (path) => signedInPage(browser, host, OWNER, path),
  rest: { path: '/settings/account', heading: 'Account' },
});

async function sharedAt(path: string): Promise<Page & { errors: string[] }> {
  const p = await shared.at(path);
  watch(p);
  return p;
}

const fileHash = (file: string) => createHash('sha256').update(readFileSync(file)).digest('hex');

describe('backup and restore from the Backup page', () => {
  it('backs up, restores over later changes, and refuses a wrong password without touching the store', async () => {
    const p = await page();
    await openSignedIn(p, host, OWNER, '/settings/backup');
    await p.getByRole('heading', { name: 'Backup', exact: true }).waitFor();
    await p.getByText('Choose a folder first, then you can back up.').waitFor();
    // A folder that cannot take backups is refused when it is chosen, and nothing is saved.
    const blocked = path.join(outside, 'a-file');
    writeFileSync(blocked, 'not a folder');
    await answerDialog(host, blocked);
    await p.getByRole('button', { name: 'Choose folder' }).click();
    await p.getByText('That is a file, not a folder. Choose a folder to keep the backups in.').waitFor();
    await p.getByText('No folder chosen yet').waitFor();
    // A folder that goes bad after it was chosen (a drive pulled out, a file in its place) fails
    // the backup, which says why, never in the words of the database underneath.
    const usb = path.join(outside, 'usb');
    mkdirSync(usb);
    await answerDialog(host, usb);
    await p.getByRole('button', { name: 'Choose folder' }).click();
    await p.getByText(usb, { exact: true }).waitFor();
    rmSync(usb, { recursive: true });
    writeFileSync(usb, 'not a folder');
    await p.getByLabel('Backup password', { exact: true }).fill(BACKUP_PW);
    await p.getByLabel('Type it again', { exact: true }).fill(BACKUP_PW);
    await p.getByRole('button', { name: 'Back up now', exact: true }).click();
    await p.getByText(/^The backup folder cannot be used \(/).first().waitFor();
    await p.getByText(/^The last backup failed \(/).waitFor();
    expect(await p.getByText('unable to open database file', { exact: false }).count()).toBe(0);
    await answerDialog(host, backupDir);
    await p.getByRole('button', { name: 'Change folder' }).click();
    await p.getByText(backupDir, { exact: true }).waitFor();
    await p.getByLabel('Backup password', { exact: true }).fill(BACKUP_PW);
    await p.getByLabel('Type it again', { exact: true }).fill('Backup-pass-98');
    await p.getByRole('button', { name: 'Back up now', exact: true }).click();
    await p.getByText('The two backup passwords do not match.').waitFor();
    expect(backupsIn(backupDir)).toHaveLength(0);
    await p.getByLabel('Type it again', { exact: true }).fill(BACKUP_PW);
    await p.getByRole('button', { name: 'Back up now', exact: true }).click();
    await p.getByText('Backup saved').waitFor();
    await p.getByRole('button', { name: /^Restore the backup from / }).waitFor();
    expect(backupsIn(backupDir)).toHaveLength(1);
    await screenshot(p, 'door-backup');

    // A change made after the backup: a new staff member.
    await p.goto(`${host.base}/#/settings/users`);
    await p.getByRole('heading', { name: 'Staff', exact: true }).waitFor();
    await dismissToasts(p);
    await p.getByRole('button', { name: 'Add staff member' }).click();
    await p.getByLabel('Name', { exact: true }).fill('Tunde Bakare');
    await p.getByLabel('Sign-in name', { exact: true }).fill(OWNER.username);
    await p.getByLabel('Password', { exact: true }).fill('Bakare-pass-12');
    await p.getByRole('button', { name: 'Save' }).click();
    await p.getByText('Someone already signs in with that name. Pick a different sign-in name.').waitFor();
    await p.getByLabel('Sign-in name', { exact: true }).fill('tunde');
    await p.getByRole('button', { name: 'Save' }).click();
    await p.getByRole('button', { name: 'Open Tunde Bakare' }).waitFor();
    await dismissToasts(p);
    await screenshot(p, 'door-staff');
    // The owner cannot switch themself off; Tunde can be.
    await p.getByRole('button', { name: /^Open Ada Obi/ }).click();
    expect(await p.getByRole('switch', { name: 'Can sign in' }).isDisabled()).toBe(true);
    expect(await p.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
    await p.keyboard.press('Escape');
    await p.getByRole('button', { name: 'Open Tunde Bakare' }).click();
    await p.getByRole('switch', { name: 'Can sign in' }).click();
    await p.getByRole('heading', { name: 'Stop Tunde Bakare from signing in?' }).waitFor();
    await p.getByRole('button', { name: 'Stop access' }).click();
    await p.getByText('Tunde Bakare can no longer sign in').waitFor();

    // Wrong password: refused, and the store file is what it was.
    await p.goto(`${host.base}/#/settings/backup`);
    const dbFile = path.join(host.dataDir, installOnDisk(host)!.dbName as string);
    await p.getByRole('button', { name: /^Restore the backup from / }).click();
    const dialog = p.getByRole('dialog', { name: 'Restore from a backup' });
    await dialog.getByText('Vorna version', { exact: false }).waitFor();
    await dialog.getByLabel('Backup password', { exact: true }).fill('Wrong-pass-11');
    await dialog.getByLabel('Type RESTORE to confirm', { exact: true }).fill('RESTOR');
    expect(await dialog.getByRole('button', { name: 'Replace everything with this backup' }).isDisabled()).toBe(true);
    await dialog.getByLabel('Type RESTORE to confirm', { exact: true }).fill(' restore ');
    await dialog.getByText('Make a backup of the current data first (recommended)').click();
    await screenshot(p, 'door-restore-dialog');
    const before = fileHash(dbFile);
    await dialog.getByRole('button', { name: 'Replace everything with this backup' }).click();
    await p
      .getByText('The backup password is wrong. Type the password you used when you made this backup.')
      .waitFor({ timeout: 30000 });
    expect(fileHash(dbFile)).toBe(before);
    expect(backupsIn(backupDir)).toHaveLength(1);

    // The right password puts the store back as it was at the backup: Tunde is gone.
    const d2 = p.getByRole('dialog', { name: 'Restore from a backup' });
    await d2.getByLabel('Backup password', { exact: true }).fill(BACKUP_PW);
    await d2.getByLabel('Type RESTORE to confirm', { exact: true }).fill('RESTORE');
    await d2.getByRole('button', { name: 'Replace everything with this backup' }).click();
    await p.getByText('Sign in to start selling.').waitFor({ timeout: 30000 });
    const users = await p.getByLabel('User', { exact: true }).locator('option').allTextContents();
    expect(users).toEqual(['Ada Obi (Owner)', 'Chika Eze (Cashier)']);
    expect(p.errors).toEqual([]);
    await p.context().close();
  });

  it('brings the same backup back on a fresh computer and keychain', async () => {
    const file = path.join(backupDir, backupsIn(backupDir)[0]);
    await secretDelete(host, `db-offline-${storeId}`);
    const fresh = await startDoorHost();
    try {
      const p = await page();
      await p.goto(`${fresh.base}/`);
      await p.getByRole('button', { name: /Work offline on this computer/ }).click();
      await p.getByRole('button', { name: /Bring back a store from a backup/ }).click();
      await p.getByRole('heading', { name: 'Bring back a store from a backup' }).waitFor();
      const damaged = path.join(outside, 'not-a-backup.vbk');
      writeFileSync(damaged, 'hello, not a backup');
      await answerDialog(fresh, damaged);
      await p.getByRole('button', { name: 'Choose the backup file (.vbk)' }).click();
      await p.getByText('This file is damaged or is not a Vorna backup.').waitFor();
      await answerDialog(fresh, file);
      await p.getByRole('button', { name: 'Choose the backup file (.vbk)' }).click();
      await p.getByText('Mama Put Stores').waitFor();
      await p.getByLabel('Backup password', { exact: true }).fill(BACKUP_PW);
      await screenshot(p, 'door-restore-fresh');
      await p.getByRole('button', { name: 'Restore', exact: true }).click();
      await p.getByText('Sign in to start selling.').waitFor({ timeout: 30000 });
      const install = installOnDisk(fresh)!;
      expect(install.storeId).toBe(storeId);
      expect(existsSync(path.join(fresh.dataDir, install.dbName as string))).toBe(true);
      expect(await secretGet(fresh, install.secretName as string)).toMatch(/^[0-9a-f]{64}$/i);
      await p.getByLabel('Password', { exact: true }).fill(OWNER.password);
      await p.getByRole('button', { name: 'Sign in', exact: true }).click();
      await p.getByRole('navigation', { name: 'Main' }).waitFor();
      expect(p.errors).toEqual([]);
      await p.context().close();
    } finally {
      await fresh.stop();
    }
  });
});

describe('export data', () => {
  it('writes products and customers as CSV files with a byte-order mark, CRLF lines and a header row', async () => {
    const p = await sharedAt('/settings/export');
    await p.getByRole('heading', { name: 'Export data', exact: true }).waitFor();
    const products = path.join(outside, 'products.csv');
    await answerDialog(host, products);
    await p.getByRole('button', { name: 'Export products' }).click();
    await p.getByText(`Saved 2 rows to ${products}`).waitFor();
    const bytes = readFileSync(products);
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const lines = bytes.subarray(3).toString('utf8').split('\r\n');
    expect(lines[0]).toBe('SKU,Name,Category,Price,Cost price,In stock,Reorder point,Unit,Barcode,Visible,Description');
    expect(lines.filter(Boolean)).toHaveLength(3);
    // A name that looks like a formula is never handed to a spreadsheet as one.
    expect(lines.find((l) => l.includes('SUM(A1:A2)'))).not.toMatch(/(^|,)=SUM/);
    expect(bytes.subarray(3).toString('utf8').replace(/\r\n/g, '')).not.toContain('\n');

    const customers = path.join(outside, 'customers.csv');
    await answerDialog(host, customers);
    await p.getByRole('button', { name: 'Export customers' }).click();
    await p.getByText(`Saved 1 row to ${customers}`).waitFor();
    expect(readFileSync(customers, 'utf8').split('\r\n')[0]).toBe('\ufeffName,Phone,Email,Address,Company,Added');

    // A cancelled save says nothing and writes nothing; days the wrong way round are refused.
    await answerDialog(host, null);
    await p.getByRole('button', { name: 'Export sales' }).click();
    await p.getByRole('button', { name: 'Export sales' }).waitFor();
    await p.getByLabel('From', { exact: true }).fill('2026-12-10');
    await p.getByLabel('To (included)', { exact: true }).fill('2026-12-01');
    await p.getByRole('button', { name: 'Export sales' }).click();
    await p.getByText('The first day must be before the last day.').waitFor();
    await screenshot(p, 'door-export');
    expect(p.errors).toEqual([]);
  });
});

describe('store details, help and the lock', () => {
  it('saves the store details through the save bar and refuses what the set-up refuses', async () => {
    const p = await sharedAt('/settings/business');
    await p.getByRole('heading', { name: 'Store details', exact: true }).waitFor();
    const bar = p.getByRole('region', { name: 'Unsaved changes' });
    await p.getByLabel('Store name', { exact: true }).fill('Mama Put Stores!');
    await bar.waitFor();
    await bar.getByRole('button', { name: 'Discard' }).click();
    await bar.waitFor({ state: 'detached' });
    expect(await p.getByLabel('Store name', { exact: true }).inputValue()).toBe('Mama Put Stores');
    await p.getByLabel('Phone number', { exact: true }).fill('12');
    await bar.getByRole('button', { name: 'Save changes' }).click();
    await p.getByText('Enter a valid phone number, for example 08012345678.').waitFor();
    await p.getByLabel('Phone number', { exact: true }).fill('+234 803 555 0199');
    await p.getByLabel('Tax ID (TIN), optional', { exact: true }).fill(' 12345678-0001 ');
    await screenshot(p, 'door-store-details');
    await bar.getByRole('button', { name: 'Save changes' }).click();
    await p.getByText('Store details saved').waitFor();
    await bar.waitFor({ state: 'detached' });
    const store = installOnDisk(host)!.store as { phone: string; taxId?: string };
    expect(store.phone).toBe('+234 803 555 0199');
    expect(store.taxId).toBe('12345678-0001');
    expect(p.errors).toEqual([]);
  });

  it('shows the ways to reach support and copies the details for support', async () => {
    const p = await sharedAt('/settings/help');
    await p.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.base });
    await p.getByRole('heading', { name: 'Help and support', exact: true }).waitFor();
    await p.getByText(/^Something not working, or a question\? Write to /).waitFor();
    await p.getByRole('button', { name: 'Copy details', exact: true }).click();
    await p.getByText('Copied. Paste it into your message to Vorna support.', { exact: true }).waitFor();
    const text = await p.evaluate(() => navigator.clipboard.readText());
    expect(text).toMatch(/^Vorna desktop, details for support \(\d{4}-\d{2}-\d{2}T/);
    expect(text).toContain('Kind: Offline store, on this computer only');
    expect(text).toContain(`Store ID: ${storeId}`);
    expect(text).toContain('Computer: Linux');
    expect(text).toContain('Signed in: Ada Obi (Owner)');
    // The offline group closes the text.
    expect(text).toMatch(/\n\nBackups\nLast good backup: (Never|\d{2} \w{3} \d{4}, \d{2}:\d{2})$/);
    await dismissToasts(p);
    await screenshot(p, 'door-help');
    expect(p.errors).toEqual([]);
  });

  it('locks after the idle minutes and keeps the sale underneath until the password is typed', async () => {
    const p = await page();
    await p.clock.install();
    await openSignedIn(p, host, OWNER, '/settings/export');
    await p.clock.fastForward(16 * 60_000);
    const lock = p.getByRole('dialog', { name: 'Vorna is locked' });
    await lock.waitFor();
    await lock.getByText('Ada Obi, type your password to carry on. Your sale in progress is kept.').waitFor();
    expect(await p.evaluate(() => document.activeElement?.id)).toBe('lock-pw');
    await lock.getByLabel('Password', { exact: true }).fill('not-it-at-all-1');
    await lock.getByRole('button', { name: 'Unlock' }).click();
    await lock.getByText('Wrong password. 4 tries left before a short wait.').waitFor();
    await screenshot(p, 'door-lock');
    await lock.getByLabel('Password', { exact: true }).fill(OWNER.password);
    await lock.getByRole('button', { name: 'Unlock' }).click();
    await lock.waitFor({ state: 'detached' });
    await p.getByRole('heading', { name: 'Export data', exact: true }).waitFor();
    expect(p.errors).toEqual([]);
    await p.context().close();
  });
});

describe('signing in from the keyboard', () => {
  it('goes from the user picked with the arrow keys to the password with Tab', async () => {
    const p = await page();
    await p.goto(`${host.base}/`);
    await p.getByText('Sign in to start selling.').waitFor();
    const password = p.getByLabel('Password', { exact: true });
    await expect.poll(() => password.evaluate((el) => el === document.activeElement)).toBe(true);
    await p.keyboard.press('Shift+Tab');
    await p.keyboard.press('ArrowDown');
    await p.getByText('Forgot it? A manager or the owner can set a new one here, on this computer.').waitFor();
    expect(await p.getByLabel('User', { exact: true }).evaluate((el) => el === document.activeElement)).toBe(true);
    await p.keyboard.press('Tab');
    await p.keyboard.type('typed-here');
    expect(await password.inputValue()).toBe('typed-here');
    expect(p.errors).toEqual([]);
    await p.context().close();
  });
});

describe('a forgotten staff password', () => {
  it('is set again here once the owner approves with their own password', async () => {
    const p = await page();
    await p.goto(`${host.base}/`);
    await p.getByText('Sign in to start selling.').waitFor();
    await p.getByLabel('User', { exact: true }).selectOption({ label: 'Chika Eze (Cashier)' });
    await p.getByText('Forgot it? A manager or the owner can set a new one here, on this computer.').waitFor();
    await p.getByRole('button', { name: 'Forgot your password?' }).click();
    await p.getByRole('heading', { name: 'Set a new password for Chika Eze' }).waitFor();
    expect(await p.getByLabel('Approved by', { exact: true }).locator('option').allTextContents()).toEqual(['Ada Obi (Owner)']);
    await p.getByLabel('Their password', { exact: true }).fill('not-the-owners-1');
    await p.getByLabel('New password for Chika Eze', { exact: true }).fill('Eze-fresh-pass-55');
    await p.getByLabel('Repeat it', { exact: true }).fill('Eze-fresh-pass-55');
    await p.getByRole('button', { name: 'Set the new password' }).click();
    await p.getByText('Wrong password. 4 tries left before a short wait.').waitFor();
    expect(await p.getByLabel('Their password', { exact: true }).inputValue()).toBe('');
    await p.getByLabel('Their password', { exact: true }).fill(OWNER.password);
    await screenshot(p, 'door-staff-forgot');
    await p.getByRole('button', { name: 'Set the new password' }).click();
    await p.getByText('Chika Eze can sign in with the new password now.').waitFor();
    await p.getByRole('button', { name: 'Back to sign in' }).click();
    expect(await p.getByLabel('User', { exact: true }).locator('option:checked').textContent()).toBe('Chika Eze (Cashier)');
    await p.getByLabel('Password', { exact: true }).fill('Eze-fresh-pass-55');
    await p.getByRole('button', { name: 'Sign in', exact: true }).click();
    await p.waitForURL(/#\/pos$/);
    expect(p.errors).toEqual([]);
    await p.context().close();
  });
});

