// The whole road from a window to native commands: the built page, served by the command host,
// reads its settings through the host and opens on the start screen of a new computer; a link
// meant for the system goes to the opener.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { webRoot, type ServedHost } from '../shell/serve';
import { launchBrowser, startTestHost } from './support';

let host: ServedHost;
let browser: Browser;
const results = path.join(webRoot, 'test-results');

beforeAll(async () => {
  mkdirSync(results, { recursive: true });
  host = await startTestHost();
  browser = await launchBrowser();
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
  it('opens a computer with no store on the start screen', async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`${host.base}/`);
    await expect(page.title()).resolves.toBe('Vorna Desktop');
    // Whatever the start screen offers, the frame's own screens are gone once it shows.
    await page.waitForFunction(() => !/Starting vorna/.test(document.body.innerText) && document.body.innerText.trim() !== '');
    expect(await page.getByRole('navigation', { name: 'Main' }).count()).toBe(0);
    await page.screenshot({ path: path.join(results, 'start.png') });
    expect(errors).toEqual([]);
    await page.close();
  });

  it('sends new-window and Ctrl-clicked links to the system opener and keeps plain clicks', async () => {
    const page = await browser.newPage();
    await page.goto(`${host.base}/#/start`);
    await page.waitForFunction(() => !/Starting vorna/.test(document.body.innerText) && document.body.innerText.trim() !== '');
    await page.evaluate(() => {
      // Above whatever screen is showing, so the clicks land on the links.
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;background:#fff';
      document.body.append(box);
      const add = (id: string, href: string, target = '') => {
        const a = document.createElement('a');
        a.id = id;
        a.href = href;
        a.target = target;
        a.textContent = id;
        box.append(a, document.createElement('br'));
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
