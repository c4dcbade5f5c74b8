// The real desktop window for the desktop-*.e2e.ts walks: the test build of the program under a
// private X server, driven through WebKitWebDriver over plain HTTP.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';
import { hostPath } from '../../shell/serve';
import { failuresDir, keepOnFailure, slug } from './failures';

export const probePath = process.env.VORNA_PROBE_PATH || path.join(path.dirname(hostPath()), 'vorna-desktop-probe');
const driverBinary = '/usr/bin/WebKitWebDriver';

export const hasTool = (name: string) => spawnSync('which', [name]).status === 0;

const xprobe = (display: string, args: string[]) =>
  spawnSync(path.join(path.dirname(probePath), 'vorna-xprobe'), args, {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
    timeout: 10_000,
  }).stdout || '';

// The windows a process has mapped on an X server, as the server sees them.
export function xWindows(display: string, pid: number): { id: string; x: number; y: number; width: number; height: number; title: string }[] {
  return xprobe(display, ['list', String(pid)])
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [id, x, y, w, h, ...title] = line.split(' ');
      return { id, x: Number(x), y: Number(y), width: Number(w), height: Number(h), title: title.join(' ') };
    });
}

// A close as the window manager sends it when the title bar's close button is pressed.
export function xClose(display: string, id: string): void {
  xprobe(display, ['close', id]);
}

// The popup menus on screen.
export function xPopups(display: string): { id: string; x: number; y: number; width: number; height: number }[] {
  return xprobe(display, ['popups'])
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [id, x, y, w, h] = line.split(' ');
      return { id, x: Number(x), y: Number(y), width: Number(w), height: Number(h) };
    });
}

// Real input from the X server, as a mouse and keyboard give it (not the driver's own events).
export function xInput(display: string, args: string[]): void {
  const out = spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 10_000 });
  if (out.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${out.stderr}`);
}

// A build tree made before the test build learnt a feature cannot run the walk that needs it.
export function desktopReady(feature = '--automation'): boolean {
  return existsSync(probePath) && readFileSync(probePath).includes(feature) && existsSync(driverBinary) && hasTool('Xvfb');
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// The few WebDriver commands the walks need.
const SHOWN =
  'var el = arguments[0]; var r = el.getBoundingClientRect(); if (!(r.width > 0 && r.height > 0)) return false;' +
  'for (var e = el; e; e = e.parentElement) { var c = getComputedStyle(e);' +
  "if (c.visibility !== 'visible' || Number(c.opacity) === 0) return false; } return true;";

export class Driver {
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

  // A script that answers by calling its last argument, for work that awaits in the page.
  scriptAsync<T>(source: string, ...args: unknown[]): Promise<T> {
    return this.call('POST', `/session/${this.session}/execute/async`, { script: source, args });
  }

  // A command of the program, called from the page as the front end calls it.
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.script<T>(
      'return window.webkit.messageHandlers.vorna.postMessage({ cmd: arguments[0], args: arguments[1] })',
      cmd,
      args,
    );
  }

  // The program's windows as the driver knows them, and the one its commands go to.
  windows(): Promise<string[]> {
    return this.call('GET', `/session/${this.session}/window/handles`);
  }
  currentWindow(): Promise<string> {
    return this.call('GET', `/session/${this.session}/window`);
  }
  async toWindow(handle: string): Promise<void> {
    await this.call('POST', `/session/${this.session}/window`, { handle });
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
          // The driver's own test calls a line-clamped box (a long title cut to two lines) hidden
          // while it is drawn on screen; its box and styles tell the truth.
          if (await this.script<boolean>(SHOWN, el)) return id;
        }
      } catch (e) {
        last = String(e);
      }
      await sleep(250);
    }
    throw new Error(`Not found in time: ${xpath} ${last}`);
  }

  async click(xpath: string, timeoutMs?: number): Promise<void> {
    const id = await this.find(xpath, timeoutMs);
    await this.call('POST', `/session/${this.session}/element/${id}/click`, {});
  }

  async type(xpath: string, text: string): Promise<void> {
    const id = await this.find(xpath);
    await this.call('POST', `/session/${this.session}/element/${id}/clear`, {});
    await this.call('POST', `/session/${this.session}/element/${id}/value`, { text });
  }

  async text(xpath: string): Promise<string> {
    const id = await this.find(xpath);
    return (await this.call('GET', `/session/${this.session}/element/${id}/text`)) as string;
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

  // Low-level input as a person gives it: keys pressed and released in order, pointer moves and
  // presses. Key values are WebDriver's (Control "\uE009", Alt "\uE00A", F5 "\uE035" ...).
  async actions(sources: unknown[]): Promise<void> {
    await this.call('POST', `/session/${this.session}/actions`, { actions: sources });
    await this.call('DELETE', `/session/${this.session}/actions`).catch(() => undefined);
  }

  // A chord: every key pressed in order, then released in reverse.
  keys(...chord: string[]): Promise<void> {
    const down = chord.map((value) => ({ type: 'keyDown', value }));
    const up = [...chord].reverse().map((value) => ({ type: 'keyUp', value }));
    return this.actions([{ type: 'key', id: 'keyboard', actions: [...down, ...up] }]);
  }

  // A press of a mouse button in the middle of an element (2: the right button).
  async press(xpath: string, button = 0): Promise<void> {
    const id = await this.find(xpath);
    const origin = { 'element-6066-11e4-a52e-4f735466cecf': id };
    await this.actions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin, x: 0, y: 0, duration: 0 },
          { type: 'pointerDown', button },
          { type: 'pointerUp', button },
        ],
      },
    ]);
  }

  // Where an element's middle is, in the window's own pixels.
  centre(xpath: string): Promise<[number, number]> {
    return this.script<[number, number]>(
      'var el = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;' +
        'var r = el.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]',
      xpath,
    );
  }

  async screenshot(file: string): Promise<void> {
    // Two frames drawn first: straight after a resize the window can still show the old layout.
    await this.call('POST', `/session/${this.session}/execute/async`, {
      script: 'var done = arguments[arguments.length - 1]; requestAnimationFrame(function () { requestAnimationFrame(function () { done(true); }); });',
      args: [],
    }).catch(() => undefined);
    const png = await this.call('GET', `/session/${this.session}/screenshot`);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, Buffer.from(png as string, 'base64'));
  }

  // The window's outer size, as a shop's smaller screen gives it.
  async size(width: number, height: number): Promise<void> {
    await this.call('POST', `/session/${this.session}/window/rect`, { width, height });
  }

  hash(): Promise<string> {
    return this.script<string>('return location.hash');
  }
}

// The page reads the receipt settings once and keeps them: written behind its back after that,
// they would not be seen (a print dialog left over the window would take the walk's keys). So a
// walk writes them at the door and loads the page again before anyone signs in.
export async function receiptSettingsAtDoor(d: Driver, change: Record<string, boolean | string>, doorXpath: string): Promise<void> {
  await d.find(doorXpath, 60_000);
  await d.script(`localStorage.setItem('vorna.receipt', JSON.stringify({ ...JSON.parse(localStorage.getItem('vorna.receipt') || '{}'), ...arguments[0] }))`, change);
  // The walk's next step waits for the door on the fresh page.
  await loadPage(d, null);
}

// Another page loaded in the window, or this one again (`null`), and complete. The page goes on
// its next turn, after the script has answered: a script whose page unloads before it answers
// fails in the driver.
export async function loadPage(d: Driver, to: string | null): Promise<void> {
  await d.script(
    `const to = arguments[0];
     window.__vornaOldPage = true;
     setTimeout(() => (to === null ? location.reload() : location.assign(to)), 0);`,
    to,
  );
  const until = Date.now() + 60_000;
  while (Date.now() < until) {
    if (await d.script<boolean>(`return !window.__vornaOldPage && document.readyState === 'complete'`).catch(() => false)) return;
    await sleep(100);
  }
  throw new Error(`The window did not load ${to ?? 'the page again'}`);
}

// Controls by their visible text.
export const field = (label: string) => `//label[normalize-space(.)='${label}']/following::input[1]`;
// A button's key cap (a <kbd> shown while Ctrl is held) is not part of its name.
export const button = (name: string) =>
  `//button[normalize-space(.)='${name}' or normalize-space(.)=normalize-space(concat('${name}', .//kbd)) or @aria-label='${name}']`;
export const link = (name: string) =>
  `//nav[@aria-label='Main']//a[normalize-space(.)='${name}' or @aria-label='${name}']`;
export const dialog = (name: string) =>
  `//*[@role='dialog' and (@aria-label='${name}' or .//*[normalize-space(.)='${name}'])]`;

export interface DesktopOptions {
  // The folder holding the program's home and data folders (as a served host's root).
  root: string;
  // Two monitors side by side instead of one: the main one 1280x800 at the left and a second of
  // 1024x768 at its right, each its own output, as a shop's till with a customer screen has.
  twoMonitors?: boolean;
  // How long a close the page holds waits for it before the program ends anyway, when a walk
  // waits that out (the shop's program gives it half a minute).
  closeWatchdogMs?: number;
}

export const SECOND_MONITOR = { x: 1280, y: 0, width: 1024, height: 768 };

// The X.Org dummy driver gives outputs of their own to each monitor; Xvfb has only one output,
// and the toolkit ignores a monitor without one.
export const twoMonitorsReady = () => hasTool('Xorg') && existsSync('/usr/lib/xorg/modules/drivers/dummy_drv.so') && hasTool('xrandr');

const DUMMY_CONFIG = `Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2304 800
  EndSubSection
EndSection
`;

function xrandr(display: string, args: string[]): void {
  const out = spawnSync('xrandr', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 10_000 });
  if (out.status !== 0) throw new Error(`xrandr ${args.join(' ')}: ${out.stderr}`);
}

// The server picks a display number no other server holds (so walks in other test files can run
// at the same time) and writes it once it takes connections.
function spawnXServer(command: string, args: string[]): Promise<{ x: ChildProcess; display: string }> {
  const x = spawn(command, ['-displayfd', '1', ...args], { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      x.kill('SIGTERM');
      reject(new Error(`${command} did not start`));
    }, 30_000);
    x.once('error', reject);
    x.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} exited with ${code}`));
    });
    x.stdout!.setEncoding('utf8');
    x.stdout!.on('data', (chunk: string) => {
      out += chunk;
      const m = /^(\d+)\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ x, display: `:${m[1]}` });
      }
    });
  });
}

async function startXServer(root: string, twoMonitors: boolean): Promise<{ x: ChildProcess; display: string }> {
  // Without -noreset the server starts over whenever its last client leaves.
  if (!twoMonitors) return spawnXServer('Xvfb', ['-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset']);
  const config = path.join(root, 'xorg.conf');
  writeFileSync(config, DUMMY_CONFIG);
  const started = await spawnXServer('Xorg', ['-config', config, '-noreset', '-nolisten', 'tcp', '-logfile', path.join(root, 'xorg.log')]);
  const { display } = started;
  const m = SECOND_MONITOR;
  xrandr(display, ['--fb', `${m.x + m.width}x800`, '--output', 'DUMMY0', '--mode', '1280x800', '--pos', '0x0', '--primary']);
  xrandr(display, ['--addmode', 'DUMMY1', `${m.width}x${m.height}`]);
  xrandr(display, ['--output', 'DUMMY1', '--mode', `${m.width}x${m.height}`, '--pos', `${m.x}x${m.y}`]);
  // Until someone asks the server to look at its outputs again, programs that read its last
  // known layout (the toolkit does) still see one monitor.
  xrandr(display, ['-q']);
  return started;
}

// WebKitWebDriver on a free port, answered once it takes sessions. The port is free when picked
// but another file's driver may take it first; then this one exits and another port is tried.
async function startWebDriver(env: NodeJS.ProcessEnv): Promise<{ webdriver: ChildProcess; base: string }> {
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    const webdriver = spawn(driverBinary, [`--port=${port}`], { env, stdio: 'ignore' });
    let gone = false;
    webdriver.once('exit', () => (gone = true));
    const base = `http://127.0.0.1:${port}`;
    const until = Date.now() + 30_000;
    while (!gone && Date.now() < until) {
      const ready = await fetch(`${base}/status`)
        .then((r) => r.json() as Promise<{ value?: { ready?: boolean } }>)
        .then((j) => j.value?.ready === true, () => false);
      if (ready) return { webdriver, base };
      await sleep(50);
    }
    webdriver.kill('SIGTERM');
    if (attempt >= 2) throw new Error('WebKitWebDriver did not start');
  }
}

export interface Desktop {
  driver: Driver;
  display: string;
  // Keeps a picture of the window a failed walk ended on, beside the other test results.
  keepFailure(name: string): Promise<void>;
  stop(): Promise<void>;
}

// Starts a private X server, WebKitWebDriver and the test build of the program over `root`.
export async function startDesktop(options: DesktopOptions): Promise<Desktop> {
  const { x, display } = await startXServer(options.root, options.twoMonitors ?? false);
  let webdriver: ChildProcess | null = null;
  let driver: Driver;
  try {
    const started = await startWebDriver({
      ...process.env,
      DISPLAY: display,
      HOME: path.join(options.root, 'home'),
      XDG_DATA_HOME: path.join(options.root, 'data'),
    });
    webdriver = started.webdriver;
    driver = new Driver(started.base);
    const watchdog = options.closeWatchdogMs === undefined ? [] : ['--close-watchdog-ms', String(options.closeWatchdogMs)];
    await driver.start(probePath, ['--automation', ...watchdog]);
  } catch (e) {
    webdriver?.kill('SIGTERM');
    x.kill('SIGTERM');
    throw e;
  }
  const ended = keepOnFailure((dir) => driver.screenshot(path.join(dir, `window-${display.slice(1)}.png`)));
  return {
    driver,
    display,
    async keepFailure(name) {
      await driver.screenshot(path.join(failuresDir, `desktop-${slug(name, 60)}.png`)).catch(() => undefined);
    },
    async stop() {
      ended();
      await driver.end();
      webdriver!.kill('SIGTERM');
      x.kill('SIGTERM');
    },
  };
}

// Keychain entries an earlier suite of the same run may have left: this walk starts on a computer
// that has never been set up.
export function forgetKeychain(names: string[]): void {
  const lines = names.map((name, i) => JSON.stringify({ id: i + 1, cmd: 'secret_delete', args: { name } })).join('\n');
  spawnSync(hostPath(), [], { input: `${lines}\n`, encoding: 'utf8', timeout: 15_000 });
}
