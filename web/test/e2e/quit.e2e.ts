// Closing the main window of an offline store: the store holds the close and backs up first
// when the last good backup is an hour old, else lets the window go at once.
import { mkdtempSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import {
  hostCommand,
  launchBrowser,
  openPage,
  openSignedIn,
  OWNER,
  patchInstall,
  setUpOfflineStore,
  startTestHost,
  type ServedHost,
} from './support';

let host: ServedHost;
let browser: Browser;
const folder = mkdtempSync(path.join(tmpdir(), 'vorna-close-backups-'));
const backups = () => readdirSync(folder).filter((f) => f.endsWith('.vbk'));
const exits = async () => (await hostCommand<unknown[]>(host, 'host_exit_log')).length;
const askToClose = () => hostCommand(host, 'plugin:event|emit', { event: 'vorna://close-requested', payload: null });

beforeAll(async () => {
  host = await startTestHost();
  await setUpOfflineStore(host, { backupFolder: folder });
  browser = await launchBrowser();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

it('backs up before closing when the last backup is an hour old, and closes at once when it is not', async () => {
  await patchInstall(host, { lastSuccessfulBackupAt: new Date(Date.now() - 61 * 60_000).toISOString() });
  const page = await openPage(browser);
  await openSignedIn(page, host, OWNER, '/');
  await expect.poll(() => hostCommand<{ enabled: boolean }>(host, 'host_close_guard').then((g) => g.enabled)).toBe(true);
  expect(backups()).toHaveLength(0);
  await askToClose();
  await expect.poll(exits, { timeout: 20_000 }).toBe(1);
  expect(backups()).toHaveLength(1);
  await page.context().close();

  await patchInstall(host, { lastSuccessfulBackupAt: new Date(Date.now() - 59 * 60_000).toISOString() });
  const again = await openPage(browser);
  await openSignedIn(again, host, OWNER, '/');
  await expect.poll(() => hostCommand<{ enabled: boolean }>(host, 'host_close_guard').then((g) => g.enabled)).toBe(true);
  await askToClose();
  await expect.poll(exits, { timeout: 20_000 }).toBe(2);
  expect(backups()).toHaveLength(1);
  await again.context().close();
});
