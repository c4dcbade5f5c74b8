// A linked computer across restarts: the session kept in the keychain (never in the settings
// file), the replica and device registration made on first start, and a restart while the cloud
// is down that keeps working from what this computer holds, then confirms once the cloud is back.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, screenshot, startTestHost, type ServedHost } from './support';
import { addAccount, keychainEntry, readHostSettings, signInOnHost, startStandIn, type Cloud, type CloudAccount } from './support/cloud';

let cloud: Cloud;
let host: ServedHost;
let browser: Browser;
let account: CloudAccount;

beforeAll(async () => {
  cloud = await startStandIn();
  account = addAccount(cloud);
  cloud.state.cloudUpsert(account.businessId, 'inventory_items', 'p1', { name: 'Bread', price: 150000, quantity_in_stock: 20, SKU: 'BRD' });
  host = await startTestHost();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await cloud?.close();
});

function findFile(dir: string, name: string): string | null {
  if (!existsSync(dir)) return null;
  for (const entry of readdirSync(dir)) {
    const full = path.join(dir, entry);
    if (entry === name) return full;
    if (statSync(full).isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    }
  }
  return null;
}

describe('a linked computer', () => {
  it('keeps its session in the keychain and works from its own copy when the cloud is down after a restart', async () => {
    await signInOnHost(host, cloud, account);
    const page = await openPage(browser);
    await page.clock.install();
    await page.goto(`${host.base}/#/`);
    await page.getByRole('navigation', { name: 'Main' }).waitFor({ timeout: 30000 });
    await page.getByRole('dialog', { name: 'Set a PIN' }).getByRole('button', { name: 'Not now' }).click();

    const b = account.businessId;
    const settings = await readHostSettings(host);
    const deviceId = settings.deviceIds?.[b];
    expect(deviceId).toBeTruthy();
    expect(settings.registeredDevices?.[b]).toBe(true);
    expect(await keychainEntry(host, `device-id-${b}`)).toBe(deviceId);
    expect(await keychainEntry(host, `db-${b}`)).toMatch(/^[0-9a-f]{64}$/);
    expect(cloud.state.business(b).devices.has(deviceId!)).toBe(true);
    expect(findFile(host.dataDir, `linked-${b}.db`)).not.toBeNull();

    // The session is in the keychain and nowhere in the settings file.
    const access = await keychainEntry(host, 'session-access-token');
    const refresh = await keychainEntry(host, 'session-refresh-token');
    expect(access).toBeTruthy();
    expect(refresh).toBeTruthy();
    const file = findFile(host.dataDir, 'vorna-desktop-store.json');
    expect(file).not.toBeNull();
    const text = readFileSync(file!, 'utf8');
    expect(text).not.toContain(access!);
    expect(text).not.toContain(refresh!);
    expect(JSON.parse(text).settings.cache.me.id).toBe(account.userId);

    // Restart with the cloud gone.
    const port = Number(new URL(cloud.baseUrl).port);
    await cloud.close();
    await page.reload();
    await page.getByRole('navigation', { name: 'Main' }).waitFor({ timeout: 30000 });
    expect(await page.getByText('Setting up this computer').count()).toBe(0);
    await page.getByRole('button', { name: /^Connection to Vorna: Offline/ }).waitFor();
    await screenshot(page, 'linked-offline');
    expect(await keychainEntry(host, 'session-access-token')).toBe(access);

    // The same cloud comes back: the session is confirmed without a new sign-in.
    cloud = await startStandIn(port, cloud);
    const before = cloud.state.requests.length;
    await page.clock.fastForward('00:20');
    await expect
      .poll(() => cloud.state.requests.slice(before).some((r) => r.method === 'GET' && r.path === '/users/me'), { timeout: 20000 })
      .toBe(true);
    await page.getByRole('button', { name: /^Connection to Vorna: Everything is sent/ }).waitFor({ timeout: 20000 });
    expect(page.errors).toEqual([]);
    await page.context().close();
  });
});
