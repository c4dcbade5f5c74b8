// The till in the shop's own window for the desktop benches: the test build of the program under a
// private X server, over a store of 10,000 products and 100,000 sales, driven through
// WebKitWebDriver as the desktop walks drive it. What is timed is timed on the page's own clock:
// WebKit has no debugging protocol to ask, and the driver's round trips would swamp a scan.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { CASHIER } from '../web/test/e2e/support';
import { button, dialog, Driver, field, forgetKeychain, loadPage, receiptSettingsAtDoor, sleep, startDesktop, xWindows, type Desktop } from '../web/test/e2e/support/desktop';
import { hostPath } from '../web/test/shell/serve';
import { makeBenchStoreIn, product, PRODUCTS } from './screen-store';

export const progress = (who: string) => (what: string) => process.stderr.write(`${who}: ${what}\n`);

export interface BenchWindow {
  desktop: Desktop;
  d: Driver;
  // The baseline: a line of text painted on a bare page in the same window (ms, each try).
  bare: number[];
  stop(): Promise<void>;
}

// The program over a fresh bench store, the cashier signed in on the till with a shift started,
// the receipt neither printed nor sent to a customer screen (no printer or second monitor here).
export async function openBenchWindow(say: (what: string) => void): Promise<BenchWindow> {
  forgetKeychain(['session-access-token', 'session-refresh-token']);
  const root = mkdtempSync(path.join(tmpdir(), 'vorna-bench-window-'));
  await makeBenchStoreIn(root);
  say('store made; starting the window');
  const desktop = await startDesktop({ root });
  const d = desktop.driver;
  const stop = async () => {
    await desktop.stop();
    rmSync(root, { recursive: true, force: true });
  };
  let bare: number[] = [];
  try {
    bare = await bareBaseline(d);
    const door = `//select/option[starts-with(normalize-space(.), '${CASHIER.name}')]`;
    await receiptSettingsAtDoor(d, { autoPrint: false, customerScreen: false }, door);
    await d.click(door, 60_000);
    await d.type(field('Password'), CASHIER.password);
    await d.click(`//form//button[@type='submit' and normalize-space(.)='Sign in']`);
    await d.find(`//nav[@aria-label='Main']`, 60_000);
    await d.script(`location.hash = '#/pos'`);
    const shift = dialog('Start your shift');
    await d.type(`${shift}${field('Cash in your drawer (₦)')}`, '10000');
    await d.click(`${shift}${button('Start shift')}`);
    await d.gone(shift);
    await d.find(`//*[normalize-space(.)='Scan the first item']`);
    // BENCH_STYLE adds a style sheet to the till, to see what a style costs in this window.
    if (process.env.BENCH_STYLE) {
      await d.script(`const s = document.createElement('style'); s.textContent = arguments[0]; document.head.appendChild(s);`, process.env.BENCH_STYLE);
    }
  } catch (e) {
    await desktop.keepFailure('bench window');
    await stop();
    throw e;
  }
  return { desktop, d, bare, stop };
}

// The window's own paint, twenty times, on the test build's bare page, and back to the door.
// Before anyone signs in, so that leaving the page for a moment asks nothing.
export async function bareBaseline(d: Driver): Promise<number[]> {
  await d.find(`//select`, 60_000);
  const app = await d.script<string>('return location.href');
  // The window lets the page go only to its own pages.
  await loadPage(d, new URL('/probe/bench.html?n=1', app).href);
  await d.find(`//h1[normalize-space(.)='Round trip']`);
  await sleep(500);
  const bare: number[] = [];
  for (let i = 0; i < 20; i++) bare.push(checked(await inPage<number | { failed: string }>(d, barePaintInPage)));
  await loadPage(d, app);
  return bare;
}

// A script run in the page that ends by calling back (the driver's asynchronous form).
export function inPage<T>(d: Driver, fn: (...args: never[]) => unknown, ...args: unknown[]): Promise<T> {
  return d.scriptAsync<T>(
    `var done = arguments[arguments.length - 1];
     Promise.resolve((${fn.toString()}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
       .then(done, function (e) { done({ failed: String(e && e.message || e) }); });`,
    ...args,
  );
}

export function checked<T>(v: T | { failed: string }): T {
  if (v && typeof v === 'object' && 'failed' in (v as object)) throw new Error((v as { failed: string }).failed);
  return v as T;
}

// The least any "to painted" time here can be: a line of text put on a page and two frames drawn.
export function barePaintInPage() {
  return (async () => {
    const p = document.createElement('p');
    const start = performance.now();
    p.textContent = `Line ${Math.random()}`;
    document.body.appendChild(p);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const took = performance.now() - start;
    p.remove();
    return took;
  })();
}

// Products with plenty of stock, spread over the store.
export function productPicker() {
  let next = 1;
  return () => {
    let n = (next++ * 7919) % PRODUCTS;
    while (n % 25 === 0) n = (next++ * 7919) % PRODUCTS;
    return product(n);
  };
}

// The web content process of the window this bench started (a child of its driver's program),
// and what it holds: its own pages, and its share of pages it shares (PSS), in MB.
export function webProcessMemory(): { pid: number; privateMb: number; pssMb: number } {
  const parent = new Map<number, number>();
  const name = new Map<number, string>();
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      name.set(Number(e), stat.slice(stat.indexOf('(') + 1, close));
      parent.set(Number(e), Number(stat.slice(close + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const ours = (pid: number) => {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) if (p === process.pid) return true;
    return false;
  };
  const pid = [...name].find(([p, n]) => n.startsWith('WebKitWebProces') && ours(p))?.[0];
  if (pid === undefined) throw new Error('No web process of this bench found');
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (field: string) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
  return { pid, privateMb: (kb('Private_Clean') + kb('Private_Dirty')) / 1024, pssMb: kb('Pss') / 1024 };
}

// ---- real input through the X server, timed to the screen's pixels (build/vorna-xinput)

export const xinputPath = path.join(path.dirname(hostPath()), 'vorna-xinput');
export const xinputReady = () => existsSync(xinputPath);

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface XInput {
  // One command of vorna-xinput and its one-line answer.
  ask(command: string): Promise<string>;
  // A box of the page as the helper's "X Y W H" on the X screen.
  onScreen(b: Box): string;
  // A point of the page on the X screen.
  at(x: number, y: number): string;
  stop(): void;
}

// The helper, over the window of the program this bench started, with the page's pixel (0, 0)
// found on the X screen: a mark the page draws is looked for where the window is said to be.
export async function openXInput(win: BenchWindow): Promise<XInput> {
  const child = spawn(xinputPath, [], { env: { ...process.env, DISPLAY: win.desktop.display }, stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = createInterface({ input: child.stdout! });
  const waiting: Array<(line: string) => void> = [];
  answers.on('line', (line) => waiting.shift()?.(line));
  const ask = (command: string) =>
    new Promise<string>((resolve) => {
      waiting.push(resolve);
      child.stdin!.write(`${command}\n`);
    });
  const stop = () => {
    child.stdin!.end();
    child.kill('SIGTERM');
  };
  try {
    const pid = (await win.d.invoke<{ ok: number }>('probe_pid')).ok;
    // A busy machine can be slow to answer the listing: asked again for a while.
    let main: ReturnType<typeof xWindows>[number] | undefined;
    for (let i = 0; i < 40 && !main; i++) {
      [main] = xWindows(win.desktop.display, pid).filter((w) => w.title === 'Vorna Desktop');
      if (!main) await sleep(250);
    }
    if (!main) throw new Error("The program's window is not on the X server");
    await win.d.scriptAsync(
      `const done = arguments[arguments.length - 1];
       const m = document.createElement('div'); m.id = 'bench-mark';
       m.style.cssText = 'position:fixed;left:200px;top:200px;width:30px;height:30px;background:#ff00ff;z-index:2147483647';
       document.body.appendChild(m);
       requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));`,
    );
    let seen = '';
    for (let i = 0; i < 100 && seen !== 'pixel ff00ff'; i++) {
      seen = await ask(`pixel ${main.x + 215} ${main.y + 215}`);
      if (seen !== 'pixel ff00ff') await sleep(30);
    }
    await win.d.script(`document.getElementById('bench-mark').remove()`);
    if (seen !== 'pixel ff00ff') throw new Error(`The page is not where the window is said to be (${seen} at ${main.x + 215},${main.y + 215})`);
    return {
      ask,
      onScreen: (b) => `${Math.round(main.x + b.x)} ${Math.round(main.y + b.y)} ${Math.round(b.width)} ${Math.round(b.height)}`,
      at: (x, y) => `${Math.round(main.x + x)} ${Math.round(main.y + y)}`,
      stop,
    };
  } catch (e) {
    stop();
    throw e;
  }
}

// Where the till's parts are, in the page's pixels: the cart (the lines' scrolling box), the left
// column under the search row, the search field and the spot its first character is drawn (clear
// of the cursor), and "Complete sale".
export function tillPlaces(d: Driver): Promise<{ cart: Box; left: Box; text: Box; field: Box; complete: Box }> {
  return d.script(
    `const cart = document.querySelector('[data-toast-lane]').previousElementSibling.getBoundingClientRect();
     const left = document.querySelector('[data-toast-lane]').parentElement.getBoundingClientRect();
     const input = document.querySelector('input[aria-label="Search products"]');
     const r = input.getBoundingClientRect();
     const cs = getComputedStyle(input);
     const start = r.left + input.clientLeft + parseFloat(cs.paddingLeft);
     const button = [...document.querySelectorAll('button')].find((b) => b.textContent.replace('↵', '').trim() === 'Complete sale');
     const box = (b) => ({ x: b.x, y: b.y, width: b.width, height: b.height });
     return { cart: box(cart), left: box({ x: left.x, y: cart.y, width: left.width, height: left.bottom - cart.y }),
              text: { x: start + 3, y: r.y + r.height / 2 - 7, width: 12, height: 14 }, field: box(r), complete: box(button.getBoundingClientRect()) };`,
  );
}
