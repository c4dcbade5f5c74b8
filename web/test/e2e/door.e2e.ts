// The door as a shop owner meets it: the set-up wizard from an empty computer, the store file
// and keychain it leaves, a lost keychain key brought back with the recovery code, and the wait
// after five wrong passwords, which a restart does not lift.
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, onHostCall, openPage, patchInstall, screenshot, type ServedHost } from './support';
import { hostCall, answerDialog, askedGroups, backupsIn, fileHead, groupsOf, installOnDisk, restart, secretDelete, secretGet, startDoorHost, keepFailures } from './door/helpers';

const { PNG } = createRequire(import.meta.url)('pngjs') as { PNG: { sync: { read(b: Buffer): { data: Buffer } } } };

let browser: Browser;
let host: ServedHost;
const outside = mkdtempSync(path.join(tmpdir(), 'vorna-door-'));
const backupDir = path.join(outside, 'usb');
const OWNER = { name: 'Ada Obi', username: 'ada.obi', password: 'Owner-pass-1' };
let recoveryCode = '';
let storeId = '';

beforeAll(async () => {
  const { mkdirSync } = await import('node:fs');
  mkdirSync(backupDir, { recursive: true });
  browser = await launchBrowser();
  host = await startDoorHost();
});

const watch = keepFailures();

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

// A code of the right shape that is not this store's.
function wrongCode(): string {
  return groupsOf(recoveryCode)
    .map((g, i) => (i === 0 ? (g[0] === 'A' ? 'B' : 'A') + g.slice(1) : g))
    .join('-');
}

async function freshPage(): Promise<Page & { errors: string[] }> {
  const page = await openPage(browser);
  watch(page);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.base });
  return page;
}

// Ticks "saved" and types back the two groups asked for (first a wrong one, when asked to).
async function typeGroupsBack(page: Page, groups: string[], wrongFirst: boolean): Promise<void> {
  await page.getByText('I have saved my recovery code somewhere safe.').click();
  const [a, b] = await askedGroups(page);
  expect(a).toBeLessThan(b);
  const fields = page.getByPlaceholder(/ group$/);
  await fields.nth(0).fill(groups[a]);
  if (wrongFirst) {
    await fields.nth(1).fill('ZZZZ');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByText('That is not right. Look at the code above and try again.').waitFor();
  }
  await fields.nth(1).fill(groups[b].toLowerCase());
  if (wrongFirst) await screenshot(page, 'door-wizard-recovery');
}

describe('the set-up wizard on an empty computer', () => {
  it('goes from the start screen to a signed-in, encrypted, backed-up store', async () => {
    const page = await freshPage();
    await page.goto(`${host.base}/`);
    await page.getByRole('heading', { name: 'How do you want to run vorna?' }).waitFor();
    await screenshot(page, 'door-start');
    await page.getByRole('button', { name: /Work offline on this computer/ }).click();
    await page.getByRole('heading', { name: 'Work offline on this computer' }).waitFor();
    await screenshot(page, 'door-start-offline');
    await page.getByRole('button', { name: /Set up a new store/ }).click();

    // Step 1: refused as the rules say, then saved.
    await page.getByText('Step 1 of 4').waitFor();
    // Each step puts the caret in its first field: what the owner types on arrival lands there.
    await page.keyboard.type('Mama');
    expect(await page.getByLabel('Store name', { exact: true }).inputValue()).toBe('Mama');
    await page.getByLabel('Store name', { exact: true }).fill('');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByText('Enter the name of your store.').waitFor();
    await page.getByText('Enter a phone number for the store, for example 08012345678.').waitFor();
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('store-name');
    await page.getByLabel('Store name', { exact: true }).fill('Mama Put Stores');
    await page.getByLabel('Phone number', { exact: true }).fill('080-abc');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByText('Enter a valid phone number, for example 08012345678.').waitFor();
    await page.getByLabel('Phone number', { exact: true }).fill('0803 555 0101');
    await page.getByLabel('Area or street (optional)', { exact: true }).fill('12 Allen Avenue, Ikeja');
    await screenshot(page, 'door-wizard-profile');
    await page.getByRole('button', { name: 'Continue' }).click();

    // Step 2: the sign-in name follows the name as it is pasted or typed, until the owner writes
    // one; the meter reads the password with the save's rules.
    await page.getByText('Step 2 of 4').waitFor();
    await page.keyboard.type('Corner Shop 2');
    expect(await page.getByLabel('Sign-in name', { exact: true }).inputValue()).toBe('corner.shop.2');
    await page.getByLabel('Sign-in name', { exact: true }).fill('');
    await page.getByLabel('Your name', { exact: true }).fill('');
    await page.getByLabel('Your name', { exact: true }).pressSequentially('Ada Obi');
    expect(await page.getByLabel('Sign-in name', { exact: true }).inputValue()).toBe('ada.obi');
    await page.getByLabel('Sign-in name', { exact: true }).fill('ada');
    await page.getByLabel('Sign-in name', { exact: true }).fill(OWNER.username);
    await page.getByLabel('Your name', { exact: true }).fill('Ada Obi Jr');
    expect(await page.getByLabel('Sign-in name', { exact: true }).inputValue()).toBe(OWNER.username);
    await page.getByLabel('Your name', { exact: true }).fill('Ada Obi');
    await page.getByLabel('Password', { exact: true }).fill('short');
    await page.getByText('Too weak. Use at least 8 characters.').waitFor();
    await page.getByLabel('Password', { exact: true }).fill(`Mango-${OWNER.username}-77`);
    await page.getByText('Weak. The password should not contain the username.').waitFor();
    await page.getByLabel('Password', { exact: true }).fill(OWNER.password);
    await page.getByLabel('Type the password again', { exact: true }).fill('Owner-pass-2');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByText('The two passwords do not match.').waitFor();
    await page.getByLabel('Type the password again', { exact: true }).fill(OWNER.password);
    await screenshot(page, 'door-wizard-owner');
    // Where the window's foot fades the form away, Continue still looks pressable: its own black,
    // not washed toward the page colour as a disabled button is.
    const continueButton = page.getByRole('button', { name: 'Continue' });
    for (const [width, height] of [[1366, 768], [1280, 800], [1024, 768]]) {
      await page.setViewportSize({ width, height });
      await page.locator('[data-view]').evaluate((el) => el.scrollTo(0, 0));
      await page.waitForTimeout(300);
      await screenshot(page, `door-wizard-owner-${width}x${height}`);
      const box = (await continueButton.boundingBox())!;
      const seen = Math.min(box.y + box.height, height);
      if (seen - box.y < 12) continue;
      const png = PNG.sync.read(await page.screenshot({ clip: { x: box.x + 30, y: seen - 5, width: 1, height: 1 } }));
      expect(Math.max(png.data[0], png.data[1], png.data[2]), `${width}x${height}`).toBeLessThan(60);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await continueButton.click();

    // Step 3: the code is saved as a file, and two of its groups are typed back.
    await page.getByText('Step 3 of 4').waitFor();
    await page.getByTestId('recovery-code').waitFor();
    recoveryCode = ((await page.getByTestId('recovery-code').textContent()) ?? '').trim();
    const groups = groupsOf(recoveryCode);
    expect(groups.length).toBeGreaterThanOrEqual(2);
    const saved = path.join(outside, 'vorna-recovery-code.txt');
    await answerDialog(host, saved);
    await page.getByRole('button', { name: 'Save as a file' }).click();
    await page.getByText(`Saved to ${saved}.`, { exact: false }).waitFor();
    const text = readFileSync(saved, 'utf8');
    expect(text).toBe(`Vorna recovery code for Mama Put Stores\r\n\r\n${groups.join('-')}\r\n\r\nKeep this safe. Anyone with this code can open your store.\r\n`);
    // A save that fails after a good one (a file stands where the folder should be, which not even
    // root can write into) takes the "Saved to" line's place; copying and typing leave the failure
    // standing, and only a save that works replaces it.
    const fileNote = page.getByTestId('recovery-file-note');
    const blocked = path.join(outside, 'a-file-not-a-folder');
    writeFileSync(blocked, 'not a folder');
    await answerDialog(host, path.join(blocked, 'vorna-recovery-code.txt'));
    await page.getByRole('button', { name: 'Save as a file' }).click();
    await page.getByRole('alert').filter({ hasText: 'Could not write the file' }).waitFor();
    const failure = (await fileNote.textContent()) ?? '';
    expect(await page.getByText('Saved to', { exact: false }).count()).toBe(0);
    await screenshot(page, 'door-wizard-recovery-save-failed');
    await page.getByRole('button', { name: 'Copy' }).click();
    await page.getByText('Copied. Paste it somewhere safe, for example a note on your phone.').waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(recoveryCode.replace(/\s+/g, ''));
    await typeGroupsBack(page, groups, true);
    expect([await fileNote.getAttribute('role'), await fileNote.textContent()]).toEqual(['alert', failure]);
    expect(await page.getByText(failure).count()).toBe(1);
    await answerDialog(host, saved);
    await page.getByRole('button', { name: 'Save as a file' }).click();
    await page.getByText(`Saved to ${saved}.`, { exact: false }).waitFor();
    expect(await page.getByText(failure).count()).toBe(0);
    await page.getByRole('button', { name: 'Continue' }).click();

    // Going back from step 4 throws the code away: a new one is made and must be confirmed.
    await page.getByText('Step 4 of 4').waitFor();
    await page.getByRole('button', { name: 'Back' }).click();
    await page.getByText('Step 3 of 4').waitFor();
    await page.getByTestId('recovery-code').waitFor();
    const again = ((await page.getByTestId('recovery-code').textContent()) ?? '').trim();
    expect(again).not.toBe(recoveryCode);
    recoveryCode = again;
    await typeGroupsBack(page, groupsOf(again), false);
    await page.getByRole('button', { name: 'Continue' }).click();

    // Step 4: folder from the dialog, a cancelled dialog changes nothing, the password is checked.
    // Its first field to type in is the backup password: the caret waits there.
    await page.getByText('Step 4 of 4').waitFor();
    await page.waitForFunction(() => document.activeElement?.tagName === 'INPUT');
    await page.keyboard.type('Backup-pass-99');
    expect(await page.getByLabel('Backup password', { exact: true }).inputValue()).toBe('Backup-pass-99');
    await page.getByLabel('Backup password', { exact: true }).fill('');
    await page.getByRole('button', { name: 'Save and continue' }).click();
    await page.getByText('Choose a folder or a USB drive where backups will be kept.').waitFor();
    await answerDialog(host, null);
    await page.getByRole('button', { name: 'Choose folder' }).click();
    await page.getByText('No folder chosen yet').waitFor();
    // A file where a folder should be is refused when it is chosen, before anything is saved.
    const aFile = path.join(outside, 'notes.txt');
    writeFileSync(aFile, 'not a folder');
    await answerDialog(host, aFile);
    await page.getByRole('button', { name: 'Choose folder' }).click();
    await page.getByText('That is a file, not a folder. Choose a folder to keep the backups in.').waitFor();
    await page.getByText('No folder chosen yet').waitFor();
    await answerDialog(host, backupDir);
    await page.getByRole('button', { name: 'Choose folder' }).click();
    await page.getByText(backupDir).waitFor();
    await page.getByLabel('Backup password', { exact: true }).fill('short');
    await page.getByRole('button', { name: 'Save and continue' }).click();
    await page.getByText('Use at least 8 characters for the backup password.').waitFor();
    await page.getByLabel('Backup password', { exact: true }).fill('Backup-pass-99');
    await page.getByLabel('Type the backup password again', { exact: true }).fill('Backup-pass-99');
    await screenshot(page, 'door-wizard-backup');
    await page.getByRole('button', { name: 'Save and continue' }).click();

    // Finish: the owner lands signed in.
    // The store is made, backed up once and signed into, each with a deliberately slow key derivation.
    await page.getByRole('navigation', { name: 'Main' }).waitFor({ timeout: 90_000 });
    await screenshot(page, 'door-signed-in');

    const install = installOnDisk(host)!;
    storeId = install.storeId!;
    expect(storeId).toMatch(/^[0-9a-f]{16}$/);
    expect(install.wizard).toBeUndefined();
    const head = fileHead(path.join(host.dataDir, `offline-${storeId}.db`));
    expect(head.toString('latin1')).not.toBe('SQLite format 3\0');
    expect(await secretGet(host, `db-offline-${storeId}`)).toMatch(/^[0-9a-f]{64}$/i);
    expect(await secretGet(host, `backup-passphrase-${storeId}`)).toBe('Backup-pass-99');
    // The code the owner saved opens the very key the store is locked with.
    const key = await hostCall<string>(host, 'recovery_unwrap', { code: recoveryCode, blob: install.recoveryBlob });
    expect(key.toLowerCase()).toBe((await secretGet(host, `db-offline-${storeId}`))!.toLowerCase());
    expect(backupsIn(backupDir)).toHaveLength(1);
    // The copies a later start without the store draws from are written once the frame is up.
    const cachedMe = () => {
      const file = JSON.parse(readFileSync(path.join(host.dataDir, 'vorna-desktop-store.json'), 'utf8')) as {
        settings?: { cache?: { me?: { id?: string; email?: string } } };
      };
      return file.settings?.cache?.me?.email;
    };
    await expect.poll(cachedMe, { timeout: 30_000 }).toBe(OWNER.username);
    // Nothing typed at the door is left where a page can read it back.
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    expect(stored).not.toContain(OWNER.password);
    expect(stored).not.toContain('Backup-pass-99');
    expect(readFileSync(path.join(host.dataDir, 'vorna-desktop-store.json'), 'utf8')).not.toContain('Backup-pass-99');
    expect(page.errors).toEqual([]);
    await page.context().close();
  }, 120_000);
});

describe('back in after a lost key or a forgotten password', () => {
  it('opens the store with the recovery code when the keychain lost its key', async () => {
    expect(storeId).not.toBe('');
    await secretDelete(host, `db-offline-${storeId}`);
    host = await restart(host);
    const page = await freshPage();
    await page.goto(`${host.base}/`);
    await page.getByRole('heading', { name: 'The store could not be opened' }).waitFor();
    await page
      .getByText('This computer does not have the key to open your store. Enter your recovery code, or restore a backup.')
      .waitFor();
    await screenshot(page, 'door-problem');
    await page.getByLabel('Recovery code', { exact: true }).fill(wrongCode());
    await page.getByRole('button', { name: 'Open with the recovery code' }).click();
    await page.getByText('That recovery code is not right.').waitFor();
    await page.getByLabel('Recovery code', { exact: true }).fill(recoveryCode);
    await page.getByRole('button', { name: 'Open with the recovery code' }).click();
    await page.getByText('Sign in to start selling.').waitFor();
    expect(await secretGet(host, `db-offline-${storeId}`)).toMatch(/^[0-9a-f]{64}$/i);
    await screenshot(page, 'door-signin');
    await page.context().close();
  });

  it('makes the owner wait after five wrong passwords, across a restart, and lets the recovery code set a new one', async () => {
    let page = await freshPage();
    await page.clock.install();
    await page.goto(`${host.base}/`);
    await page.getByText('Sign in to start selling.').waitFor();
    await page.getByText('Forgot it? Your recovery code sets a new one.').waitFor();
    const messages = [
      'Wrong password. 4 tries left before a short wait.',
      'Wrong password. 3 tries left before a short wait.',
      'Wrong password. 2 tries left before a short wait.',
      'Wrong password. 1 try left before a short wait.',
    ];
    for (const m of messages) {
      await page.getByLabel('Password', { exact: true }).fill('not-the-password-1');
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.getByText(m).waitFor();
    }
    await page.getByLabel('Password', { exact: true }).fill('not-the-password-1');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByText('Too many wrong passwords, so there is a short wait.').waitFor();
    await page.getByText('Forgot it? Use "Forgot the owner password?" below with your recovery code.').waitFor();
    await page.getByRole('button', { name: /^Try again in 0:(30|29)$/ }).waitFor();
    await screenshot(page, 'door-signin-locked');
    await page.context().close();

    // The wait is kept with the account, so closing the program does not lift it.
    host = await restart(host);
    page = await freshPage();
    await page.clock.install();
    await page.goto(`${host.base}/`);
    const button = page.getByRole('button', { name: /^Try again in 0:[0-3]\d$/ });
    await button.waitFor();
    expect(await button.isDisabled()).toBe(true);

    // The owner forgot it for real: the recovery code sets a new one, and the wait goes with the
    // old password at once.
    await page.getByRole('button', { name: 'Forgot the owner password?' }).click();
    await page.getByRole('heading', { name: 'Forgot the owner password' }).waitFor();
    await page.getByLabel('Recovery code', { exact: true }).fill(wrongCode());
    await page.getByLabel('New password', { exact: true }).fill('Fresh-pass-77');
    await page.getByLabel('Repeat the new password', { exact: true }).fill('Fresh-pass-77');
    await page.getByRole('button', { name: 'Set new password' }).click();
    await page.getByText('That recovery code is not right. Check it and try again.').waitFor();
    await page.getByLabel('Recovery code', { exact: true }).fill(recoveryCode);
    await screenshot(page, 'door-forgot');
    await page.getByRole('button', { name: 'Set new password' }).click();
    await page.getByText('Owner password changed').waitFor();
    await page.getByRole('button', { name: 'Sign in now' }).click();
    await page.getByLabel('Password', { exact: true }).fill('Fresh-pass-77');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    expect(page.errors).toEqual([]);
    await page.context().close();
  });
});

describe('opening the store at start', () => {
  it('shows the sign-in list after one call to the computer, as the first screen it draws', async () => {
    host = await restart(host);
    const page = await freshPage();
    // Every screen drawn, in order. The page may wait for the start's answer as long as it takes,
    // so the first screen is the same on a busy machine.
    await page.addInitScript(() => {
      const w = window as unknown as { __vornaStartWait?: number; views?: string[] };
      w.__vornaStartWait = 120_000;
      const views: string[] = (w.views = []);
      new MutationObserver(() => {
        const view = document.querySelector('#root [data-view]')?.getAttribute('data-view');
        if (view && views.at(-1) !== view) views.push(view);
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-view'] });
    });
    const sent: string[] = [];
    onHostCall(page, (cmd) => sent.push(cmd));
    await page.goto(`${host.base}/`);
    await page.getByText('Sign in to start selling.').waitFor();
    await page.getByLabel('User', { exact: true }).getByRole('option', { name: `${OWNER.name} (Owner)` }).waitFor({ state: 'attached' });
    // Besides the one call, only the window's close is held for the backup on close.
    expect(sent.filter((cmd) => cmd !== 'close_guard_set')).toEqual(['store_open']);
    expect(installOnDisk(host)?.keyCheck).toMatch(/^[0-9a-f]{16}$/);
    // The store was open before the page drew: no loading screen came first.
    expect(await page.evaluate(() => (window as unknown as { views: string[] }).views)).toEqual(['signin']);
    await page.context().close();
  });

  it('tells the shop once it has signed in that a page in the middle of its store does not read, makes no backup of it, and restores over it', async () => {
    const name = `offline-${storeId}.db`;
    const file = path.join(host.dataDir, name);
    // Records the sign-in screen and the first screens do not read, at the back of the file, as a
    // shop's older sales are.
    await hostCall(host, 'db_open', { path: name, key: await secretGet(host, `db-offline-${storeId}`) });
    await hostCall(host, 'db_run', { sql: 'CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT)' });
    await hostCall(host, 'db_run', {
      sql: "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) INSERT INTO notes (body) SELECT hex(randomblob(1500)) FROM n",
    });
    await hostCall(host, 'db_close');
    await host.stop();
    const bytes = readFileSync(file);
    const spoilt = bytes.length / 4096 - 40;
    for (let i = spoilt * 4096 + 300; i < spoilt * 4096 + 900; i += 1) bytes[i] ^= 0x2c;
    writeFileSync(file, bytes);
    host = await startDoorHost(host.root);
    const backupsBefore = backupsIn(backupDir).length;

    const page = await freshPage();
    await page.clock.install();
    await page.goto(`${host.base}/`);
    await page.getByText('Sign in to start selling.').waitFor();
    await page.getByLabel('Password', { exact: true }).fill('Fresh-pass-77');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    // The check waits for the first screens and a quiet moment, and runs beside the till.
    await page.clock.runFor(130_000);
    const item = page.getByRole('button', { name: /^The store file is damaged or is not a Vorna store\. Restore a backup\./ });
    await item.waitFor();
    expect(await item.textContent()).toContain('Store file damaged');
    await screenshot(page, 'frame-store-damaged');
    await item.click();
    await page.getByText('The store file is damaged or is not a Vorna store. Restore a backup.').first().waitFor();
    await page.getByRole('button', { name: 'Back up now' }).click();
    await page.getByRole('button', { name: 'Back up now' }).waitFor();
    await screenshot(page, 'backup-store-damaged');
    expect(backupsIn(backupDir).length).toBe(backupsBefore);
    expect(installOnDisk(host)?.lastBackup).toMatchObject({ ok: false, error: 'The store file is damaged or is not a Vorna store. Restore a backup.' });

    // What the shop is told to do, it can: the safety backup it is offered first is skipped, as
    // none is made of a damaged store, and the restore puts back a store whose pages all read.
    await page.getByRole('button', { name: /^Restore the backup from / }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Restore from a backup' });
    await dialog.getByText('Vorna version', { exact: false }).waitFor();
    await dialog.getByLabel('Backup password', { exact: true }).fill('Backup-pass-99');
    await dialog.getByLabel('Type RESTORE to confirm', { exact: true }).fill('RESTORE');
    expect(await dialog.getByRole('checkbox', { name: 'Make a backup of the current data first (recommended)' }).isChecked()).toBe(true);
    await dialog.getByRole('button', { name: 'Replace everything with this backup' }).click();
    await page.getByText('Sign in to start selling.').waitFor({ timeout: 30000 });
    expect(backupsIn(backupDir).length).toBe(backupsBefore);
    expect(await hostCall(host, 'db_check')).toEqual({ whole: true });
    expect(page.errors).toEqual([]);
    await page.context().close();
  });

  it('calls a store file overwritten with random bytes damaged, and does not ask for the recovery code', async () => {
    const file = path.join(host.dataDir, `offline-${storeId}.db`);
    await host.stop();
    writeFileSync(file, randomBytes(statSync(file).size));
    host = await startDoorHost(host.root);
    const page = await freshPage();
    await page.goto(`${host.base}/`);
    await page.getByRole('heading', { name: 'The store could not be opened' }).waitFor();
    await page.getByText('The store file is damaged or is not a Vorna store. Restore a backup.').waitFor();
    expect(await page.getByLabel('Recovery code', { exact: true }).count()).toBe(0);
    await page.getByRole('button', { name: 'Restore a backup' }).waitFor();
    await screenshot(page, 'door-problem-damaged');
    expect(page.errors).toEqual([]);
    await page.context().close();
  });

  it('words the same file, last opened by a build that kept nothing of the key, as either cause, and the code tells which', async () => {
    await patchInstall(host, { keyCheck: undefined });
    host = await restart(host);
    const page = await freshPage();
    await page.goto(`${host.base}/`);
    await page.getByRole('heading', { name: 'The store could not be opened' }).waitFor();
    await page.getByText("either the key is not this store's, or the store file is damaged.", { exact: false }).waitFor();
    await page.getByRole('button', { name: 'Restore a backup' }).waitFor();
    await page.getByLabel('Recovery code', { exact: true }).fill(recoveryCode);
    await page.getByRole('button', { name: 'Open with the recovery code' }).click();
    await page.getByText('That code gives the key this computer already has', { exact: false }).waitFor();
    await screenshot(page, 'door-problem-key-or-damaged');
    expect(page.errors).toEqual([]);
    await page.context().close();
  });
});
