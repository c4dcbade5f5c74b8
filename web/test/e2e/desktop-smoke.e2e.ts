// One walk through the real desktop window: the test build of the program under a private X
// server, driven through WebKitWebDriver. Open, sign in to the cloud stand-in, visit three pages,
// lock and unlock with the PIN.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { hostPath } from '../shell/serve';
import { addAccount, startStandIn, type Cloud, type CloudAccount } from './support/cloud';
import { screensDir } from './support';

const probe = path.join(path.dirname(hostPath()), 'vorna-desktop-probe');
const driverBinary = '/usr/bin/WebKitWebDriver';
// A build tree made before the test build learnt to accept automation cannot be driven.
const acceptsAutomation = existsSync(probe) && readFileSync(probe).includes('--automation');
const ready = acceptsAutomation && existsSync(driverBinary) && spawnSync('which', ['Xvfb']).status === 0;

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// The few WebDriver commands this walk needs, over plain HTTP.
class Driver {
  private session = '';
  constructor(private readonly base: string) {}

  private async call(method: string, route: string, body?: unknown): Promise<any> {
    const res = await fetch(`${this.base}${route}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await res.json()) as { value: any };
    if (json.value && typeof json.value === 'object' && 'error' in json.value) {
      throw new Error(`${method} ${route}: ${json.value.error} ${json.value.message ?? ''}`);
    }
    return json.value;
  }

  async start(binary: string, args: string[]): Promise<void> {
    const v = await this.call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = v.sessionId;
  }

  end(): Promise<void> {
    return this.call('DELETE', `/session/${this.session}`).catch(() => undefined);
  }

  script<T>(source: string, ...args: unknown[]): Promise<T> {
    return this.call('POST', `/session/${this.session}/execute/sync`, { script: source, args });
  }

  // Waits for an element found by XPath, visible on screen.
  async find(xpath: string, timeoutMs = 30000): Promise<string> {
    const until = Date.now() + timeoutMs;
    let last = '';
    while (Date.now() < until) {
      try {
        const els = await this.call('POST', `/session/${this.session}/elements`, { using: 'xpath', value: xpath });
        for (const el of els as Array<Record<string, string>>) {
          const id = Object.values(el)[0];
          if (await this.call('GET', `/session/${this.session}/element/${id}/displayed`)) return id;
        }
      } catch (e) {
        last = String(e);
      }
      await sleep(250);
    }
    throw new Error(`Not found in time: ${xpath} ${last}`);
  }

  async click(xpath: string): Promise<void> {
    const id = await this.find(xpath);
    await this.call('POST', `/session/${this.session}/element/${id}/click`, {});
  }

  async type(xpath: string, text: string): Promise<void> {
    const id = await this.find(xpath);
    await this.call('POST', `/session/${this.session}/element/${id}/clear`, {});
    await this.call('POST', `/session/${this.session}/element/${id}/value`, { text });
  }

  async gone(xpath: string, timeoutMs = 30000): Promise<void> {
    const until = Date.now() + timeoutMs;
    while (Date.now() < until) {
      const n = await this.script<number>(
        'return document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null).snapshotLength',
        xpath,
      );
      if (n === 0) return;
      await sleep(250);
    }
    throw new Error(`Still there: ${xpath}`);
  }

  async screenshot(file: string): Promise<void> {
    const png = await this.call('GET', `/session/${this.session}/screenshot`);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, Buffer.from(png as string, 'base64'));
  }

  hash(): Promise<string> {
    return this.script<string>('return location.hash');
  }
}

// Labelled controls by their visible label text.
const field = (label: string) => `//label[normalize-space(.)='${label}']/following::input[1]`;
const button = (name: string) => `//button[normalize-space(.)='${name}' or @aria-label='${name}']`;
const link = (name: string) => `//nav[@aria-label='Main']//a[normalize-space(.)='${name}' or @aria-label='${name}']`;

describe.skipIf(!ready)('the real desktop window', () => {
  let cloud: Cloud;
  let account: CloudAccount;
  let root: string;
  let xvfb: ChildProcess;
  let webdriver: ChildProcess;
  let driver: Driver;

  beforeAll(async () => {
    // The keychain is shared by every suite in one run: a session left by an earlier suite would
    // open this new computer signed in, not on the start screen.
    const forget = ['session-access-token', 'session-refresh-token']
      .map((name, i) => JSON.stringify({ id: i + 1, cmd: 'secret_delete', args: { name } }))
      .join('\n');
    spawnSync(hostPath(), [], { input: `${forget}\n`, encoding: 'utf8', timeout: 15_000 });
    cloud = await startStandIn();
    account = addAccount(cloud);
    cloud.state.cloudUpsert(account.businessId, 'inventory_items', 'p1', { name: 'Bread', price: 150000, quantity_in_stock: 20, SKU: 'BRD' });
    root = mkdtempSync(path.join(tmpdir(), 'vorna-smoke-'));
    const data = path.join(root, 'data');
    const dataDir = path.join(data, 'com.vorna.desktop', 'vorna');
    mkdirSync(dataDir, { recursive: true });
    mkdirSync(path.join(root, 'home'), { recursive: true });
    // Where this computer finds its cloud: the stand-in on loopback.
    writeFileSync(path.join(dataDir, 'vorna-desktop-store.json'), JSON.stringify({ settings: { apiBaseUrl: cloud.apiBase } }));

    const display = `:${90 + Math.floor(Math.random() * 100)}`;
    xvfb = spawn('Xvfb', [display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    await sleep(700);
    const port = await freePort();
    webdriver = spawn(driverBinary, [`--port=${port}`], {
      env: { ...process.env, DISPLAY: display, HOME: path.join(root, 'home'), XDG_DATA_HOME: data },
      stdio: 'ignore',
    });
    await sleep(700);
    driver = new Driver(`http://127.0.0.1:${port}`);
    await driver.start(probe, ['--automation']);
  });

  afterAll(async () => {
    await driver?.end();
    webdriver?.kill('SIGTERM');
    xvfb?.kill('SIGTERM');
    await cloud?.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('opens, signs in, moves through three pages, locks and unlocks', async () => {
    await driver.click(`//*[normalize-space(.)='Use my Vorna online account']/ancestor-or-self::button[1]`);
    await driver.type(field('Email'), account.email);
    await driver.type(field('Password'), account.password);
    await driver.click(`//form//button[@type='submit' and normalize-space(.)='Sign in']`);

    // The first download, then the offer of a PIN.
    await driver.find(`//*[@role='dialog' and .//*[normalize-space(.)='Set a PIN']]`, 60000);
    await driver.type(field('New PIN (4 to 8 digits)'), '3846');
    await driver.type(field('Repeat the PIN'), '3846');
    await driver.click(button('Save PIN'));
    await driver.gone(`//*[@role='dialog' and .//*[normalize-space(.)='Set a PIN']]`);

    for (const [name, hash] of [
      ['Inventory', '#/inventory'],
      ['Customers', '#/customers'],
      ['Reports', '#/reports'],
    ]) {
      await driver.click(link(name));
      await expect.poll(() => driver.hash(), { timeout: 10000 }).toBe(hash);
    }
    await driver.screenshot(path.join(screensDir, 'desktop-smoke-signed-in.png'));

    await driver.script(`location.hash = '#/settings/lock'`);
    await driver.click(button('Lock now'));
    await driver.find(`//*[@role='dialog' and @aria-label='Vorna is locked']`);
    await driver.screenshot(path.join(screensDir, 'desktop-smoke-locked.png'));
    await driver.type(field('Your PIN'), '3846');
    await driver.click(button('Unlock'));
    await driver.gone(`//*[@role='dialog' and @aria-label='Vorna is locked']`);
    expect(await driver.hash()).toBe('#/settings/lock');
  });
});
