// The whole road from a window to a native command: the built page, served by the command host,
// asks for app_info and shows the answer; a link meant for the system goes to the opener.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startServedHost, webRoot, type ServedHost } from '../shell/serve';

let host: ServedHost;
let browser: Browser;
const results = path.join(webRoot, 'test-results');

beforeAll(async () => {
  mkdirSync(results, { recursive: true });
  host = await startServedHost();
  browser = await chromium.launch({
    executablePath: process.env.VORNA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
    ],
  });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function shellLog(): Promise<{ opened: string[] }> {
  const res = await fetch(`${host.base}/__vorna/invoke`, {
    method: 'POST',
    headers: { Origin: host.base, 'Content-Type': 'application/json' },
    body: JSON.stringify({ cmd: 'host_shell_log', args: {} }),
  });
  return (await res.json()).ok;
}

describe('the page in a browser', () => {
  it('shows the product name and the app_info answer', async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`${host.base}/`);
    await expect(page.title()).resolves.toBe('Vorna Desktop');
    await page.getByRole('heading', { name: 'Vorna Desktop' }).waitFor();
    await page.getByTestId('app-version').waitFor();
    expect(await page.getByTestId('app-version').textContent()).toBe('0.1.0');
    expect(await page.getByTestId('app-platform').textContent()).toBe('linux');
    expect(await page.getByTestId('app-build-date').textContent()).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    expect(await page.getByTestId('app-data-dir').textContent()).toBe(host.dataDir);
    await page.screenshot({ path: path.join(results, 'app-info.png') });
    expect(errors).toEqual([]);
    await page.close();
  });

  it('sends new-window and Ctrl-clicked links to the system opener and keeps plain clicks', async () => {
    const page = await browser.newPage();
    await page.goto(`${host.base}/#/start`);
    await page.getByTestId('app-version').waitFor();
    await page.evaluate(() => {
      const add = (id: string, href: string, target = '') => {
        const a = document.createElement('a');
        a.id = id;
        a.href = href;
        a.target = target;
        a.textContent = id;
        document.body.append(a, document.createElement('br'));
      };
      add('help', 'https://vorna.example/help', '_blank');
      add('mail', 'mailto:help@vorna.example');
      add('local', '#/reports');
    });
    await page.click('#help');
    await page.click('#mail', { modifiers: ['Control'] });
    await expect.poll(async () => (await shellLog()).opened).toEqual([
      'https://vorna.example/help',
      'mailto:help@vorna.example',
    ]);
    expect(page.context().pages()).toHaveLength(1); // no browser window was opened
    await page.click('#local');
    await expect.poll(() => page.url()).toBe(`${host.base}/#/reports`);
    expect((await shellLog()).opened).toHaveLength(2);
    await page.close();
  });
});
