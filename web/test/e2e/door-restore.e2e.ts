// The door's restore over a store that does not open, with "Back up what is on this computer
// first" left ticked as recommended: every store the door calls damaged is restored over, its file
// kept aside as it was with its key (no backup can be made of it), and a safety step that fails for
// any other reason stops the restore with the reason on the form and nothing changed.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BACKUP_PASSWORD, launchBrowser, openPage, screenshot, setUpOfflineStore, type ServedHost } from './support';
import { answerDialog, backupsIn, hostCall, installOnDisk, keepFailures, secretGet, startDoorHost } from './door/helpers';

let browser: Browser;
let host: ServedHost;
const outside = mkdtempSync(path.join(tmpdir(), 'vorna-door-restore-'));
const backupDir = path.join(outside, 'usb');
let dbName = '';
let secretName = '';
let backupFile = '';
let original = Buffer.alloc(0);
let otherKeysStore = Buffer.alloc(0);

const watch = keepFailures();

beforeAll(async () => {
  mkdirSync(backupDir, { recursive: true });
  browser = await launchBrowser();
  host = await startDoorHost();
  await setUpOfflineStore(host, { backupFolder: backupDir });
  const install = installOnDisk(host)!;
  dbName = install.dbName as string;
  secretName = install.secretName as string;
  const key = (await secretGet(host, secretName)) as string;
  const made = await hostCall<{ path: string }>(host, 'backup_create', {
    dir: backupDir,
    passphrase: BACKUP_PASSWORD,
    name: dbName,
    key,
    storeName: 'Mama Put Stores',
  });
  // Kept outside the backup folder, which one case takes away.
  backupFile = path.join(outside, 'to-restore.vbk');
  copyFileSync(made.path, backupFile);
  original = readFileSync(path.join(host.dataDir, dbName));
  // A whole store under a key this computer does not have.
  await hostCall(host, 'db_open', { path: 'elsewhere.db', key: 'ab'.repeat(32) });
  await hostCall(host, 'db_run', { sql: 'CREATE TABLE notes (body TEXT)' });
  await hostCall(host, 'db_run', { sql: "INSERT INTO notes VALUES ('from another shop')" });
  await hostCall(host, 'db_close');
  otherKeysStore = readFileSync(path.join(host.dataDir, 'elsewhere.db'));
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(outside, { recursive: true, force: true });
});

function putStore(bytes: Buffer): void {
  const file = path.join(host.dataDir, dbName);
  for (const side of ['-wal', '-shm', '-journal']) rmSync(file + side, { force: true });
  writeFileSync(file, bytes);
}

function keptFiles(): string[] {
  return readdirSync(host.dataDir).filter((n) => n.startsWith(`${dbName}.unreadable-`) && !/-(wal|shm|journal)$/.test(n));
}

async function openRestoreForm(page: Page): Promise<void> {
  await page.goto(`${host.base}/`);
  await page.getByRole('heading', { name: 'The store could not be opened' }).waitFor();
  await page.getByRole('button', { name: 'Restore a backup' }).click();
  await answerDialog(host, backupFile);
  await page.getByRole('button', { name: 'Choose the backup file (.vbk)' }).click();
  await page.getByText('Mama Put Stores').waitFor();
  await page.getByLabel('Backup password', { exact: true }).fill(BACKUP_PASSWORD);
  await page.getByLabel('Type RESTORE to confirm', { exact: true }).fill('RESTORE');
  expect(await page.getByRole('checkbox', { name: 'Back up what is on this computer first (recommended)' }).isChecked()).toBe(true);
}

describe('restoring over a store that does not open, with the safety backup ticked', () => {
  const spoilt = (from: number, to: number) => {
    const b = Buffer.from(original);
    for (let i = from; i < to; i += 1) b[i] ^= 0x2c;
    return b;
  };
  const cases: Array<[string, () => Buffer]> = [
    ['its first page spoilt', () => spoilt(200, 900)],
    ['a file of zeros', () => Buffer.alloc(original.length)],
    ["another key's store", () => otherKeysStore],
    ['a whole page cut out of it', () => Buffer.concat([original.subarray(0, 4096), original.subarray(8192)])],
  ];

  it.each(cases)('restores over %s and keeps its file aside, as it was, with its key', async (label, make) => {
    const bad = make();
    putStore(bad);
    const keyBefore = await secretGet(host, secretName);
    const keptBefore = keptFiles();
    const backupsBefore = backupsIn(backupDir).length;

    const page = await openPage(browser);
    watch(page);
    await openRestoreForm(page);
    await page.getByRole('button', { name: 'Replace everything with this backup' }).click();
    await page.getByText('Sign in to start selling.').waitFor({ timeout: 30000 });
    await page.getByText('Backup restored').waitFor();
    const kept = keptFiles().filter((n) => !keptBefore.includes(n));
    expect(kept, label).toHaveLength(1);
    await page.getByText(`kept, unchanged, in the Vorna data folder as ${kept[0]}`, { exact: false }).waitFor();
    if (label === 'a file of zeros') await screenshot(page, 'door-restore-over-unreadable');

    // The store is the backup's, whole; the file it replaced is kept byte for byte, and so is the
    // key it was last opened with.
    expect(await hostCall(host, 'db_check')).toEqual({ whole: true });
    expect(readFileSync(path.join(host.dataDir, kept[0])).equals(bad), label).toBe(true);
    const tag = kept[0].slice(`${dbName}.unreadable-`.length);
    expect(await secretGet(host, `${secretName}-kept-${tag}`)).toBe(keyBefore);
    expect(existsSync(path.join(host.dataDir, `${dbName}.replaced`))).toBe(false);
    // No backup was made of what does not read, so none of the good ones was pruned for it.
    expect(backupsIn(backupDir).length).toBe(backupsBefore);
    expect(page.errors).toEqual([]);
    await hostCall(host, 'db_close');
    await page.context().close();
  });

  it('says why and changes nothing when the safety backup fails for another reason', async () => {
    const bad = Buffer.alloc(original.length);
    putStore(bad);
    const keptBefore = keptFiles();
    // The backup folder has become a file: no backup can be written there.
    rmSync(backupDir, { recursive: true, force: true });
    writeFileSync(backupDir, 'not a folder');
    try {
      const page = await openPage(browser);
      watch(page);
      await openRestoreForm(page);
      await page.getByRole('button', { name: 'Replace everything with this backup' }).click();
      const alert = page.getByRole('alert').filter({ hasText: 'The safety backup failed, so nothing was changed.' });
      await alert.waitFor();
      expect(await alert.textContent()).toContain('The backup folder cannot be used');
      // The form stays, with what was typed, and the store file is as it was.
      await page.getByRole('button', { name: 'Replace everything with this backup' }).waitFor();
      expect(readFileSync(path.join(host.dataDir, dbName)).equals(bad)).toBe(true);
      expect(keptFiles()).toEqual(keptBefore);
      expect(page.errors).toEqual([]);
      await page.context().close();
    } finally {
      rmSync(backupDir, { force: true });
      mkdirSync(backupDir, { recursive: true });
    }
  });
});
