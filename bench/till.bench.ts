// The till in Chromium over the command host, on a store of 10,000 products and 100,000 sales:
// - a scanned code (a burst of keys 15 ms apart, then Enter) to its line painted on the sale;
// - "Complete sale" to the sale stored and its receipt painted in the done panel;
// - search as you type: each keystroke to its letter painted, and the last keystroke to the
//   results painted (less the 250 ms the field waits for typing to stop).
// Each is set against the same data call made straight through the catalogue service in the same
// run, on the same open store: the code lookup, `sale.create` through the engine, the search page.
// It also counts the host calls the page makes for one scan and for one sale.
// Times on the page are taken on the page's own clock.
//
// Run with bench/till.sh. It prints medians and 95th percentiles, then vitest's own table.
// BENCH_PRODUCTS and BENCH_SALES size the store, BENCH_ROUNDS the number of sales rung up;
// BENCH_NET=1 prints every command the page sends, with its time, to see where a step goes;
// BENCH_PROFILE=1 takes the page's script profile over the last round's scans and its sale and
// prints the functions that spent the most time themselves (VORNA_BUNDLE_UNMINIFIED=1 keeps their
// names);
// BENCH_NO_SOCKET=1 has the page send each call as a request of its own, as it did before it kept
// a command socket open.
import type { Page } from '../web/node_modules/playwright-core';
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { enqueue } from '../web/data/queue/enqueue';
import { onHostCall, openPage } from '../web/test/e2e/support';
import { CASHIER, directService, openBenchStore, openTillAsCashier, PRODUCTS, product, SALES, stats } from './screen-store';

const progress = (what: string) => process.stderr.write(`till bench: ${what}\n`);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 12);
const PER_SALE = 5;
const SEARCHES = ['milk pack 14', 'soap pack 43', 'rice pack 90', 'sugar pack 5', 'tea pack 318', 'bread pack 7'];

const { host, browser } = await openBenchStore();
afterAll(async () => {
  await browser.close();
  await host.stop();
});

const page: Page = await openPage(browser);
// The page's calls over its command socket, on the page's clock, to count those of a span as the
// requests' own timings count theirs.
if (process.env.BENCH_NO_SOCKET) await page.addInitScript(() => ((window as { __vornaNoSocket?: boolean }).__vornaNoSocket = true));
await page.addInitScript(() => {
  const sends: number[] = ((window as unknown as { __sends: number[] }).__sends = []);
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (this: WebSocket, data) {
    if (this.url.includes('/__vorna/socket')) sends.push(performance.now());
    return send.call(this, data);
  };
});
// The page opens its command socket as it starts: watched from before then.
let calls = 0;
onHostCall(page, (cmd) => {
  calls += 1;
  if (process.env.BENCH_CALLS) progress(`call ${calls}: ${cmd}`);
});
// The receipt is timed until it is on screen.
await openTillAsCashier(page, host.base);
const direct = await directService(host, CASHIER.username);
progress(`signed in, shift started; ${page.context().pages().length} pages open`);
await page.bringToFront();
page.on('pageerror', (e) => progress(`page error: ${e.message}`));
if (process.env.BENCH_NET) {
  page.on('console', (m) => progress(`console ${m.type()}: ${m.text().slice(0, 200)}`));
  page.on('request', (r) => {
    if (!r.url().includes('invoke')) return;
    const at = Date.now();
    void r.response().then(() => progress(`req +${Date.now() - at}ms ${(r.postData() ?? '').replace(/\s+/g, ' ').slice(0, 150)}`));
  });
}

// A scanner's burst on nothing focused: keys 15 ms apart, then Enter, sent inside the page so a
// busy machine cannot stretch the gaps past what the till takes for a scanner. Timed on the page
// from the Enter to the line painted.
function scan(code: string, name: string): Promise<number> {
  return page.evaluate(
    async ([code, name]) => {
      (document.activeElement as HTMLElement | null)?.blur();
      const key = (k: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
      for (const ch of code) {
        key(ch);
        await new Promise((r) => setTimeout(r, 15));
      }
      const shown = () => [...document.querySelectorAll('[data-testid="cart-line"]')].some((el) => el.textContent?.includes(name));
      const start = performance.now();
      key('Enter');
      await new Promise<void>((resolve, reject) => {
        setTimeout(() => reject(new Error(`No line for ${name}`)), 5_000);
        if (shown()) return resolve();
        const watch = new MutationObserver(() => {
          if (shown()) {
            watch.disconnect();
            resolve();
          }
        });
        watch.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      (window as unknown as { __span: number[] }).__span = [start, performance.now()];
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - start;
    },
    [code, name] as const,
  );
}

// In the page: "Complete sale" to the done panel painted with the receipt of this sale.
function charge(): Promise<number> {
  return page.evaluate(async () => {
    // The button's text holds its key cap ("↵") after the words.
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.replace('↵', '').trim() === 'Complete sale');
    if (!button || button.disabled) throw new Error('"Complete sale" is not ready');
    const before = document.querySelector('[data-testid="done-panel"] [data-testid="receipt"]')?.textContent ?? null;
    const start = performance.now();
    button.click();
    await new Promise<void>((resolve, reject) => {
      setTimeout(() => reject(new Error('No receipt after "Complete sale"')), 15_000);
      const ready = () => {
        const text = document.querySelector('[data-testid="done-panel"] [data-testid="receipt"]')?.textContent ?? null;
        return text !== null && text !== before;
      };
      if (ready()) return resolve();
      const watch = new MutationObserver(() => {
        if (ready()) {
          watch.disconnect();
          resolve();
        }
      });
      watch.observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    (window as unknown as { __span: number[] }).__span = [start, performance.now()];
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - start;
  });
}

// Typing into the search field at a person's pace (Playwright's keys are real input). The page
// notes when each letter reached the field and when it was painted, and when the list first
// showed the products of the whole text.
async function search(text: string, expect: string): Promise<{ keys: number[]; results: number }> {
  const box = page.getByRole('searchbox', { name: 'Search products' });
  await box.fill('');
  await box.focus();
  await page.evaluate((expect) => {
    const w = window as unknown as { __bench: { keys: number[]; last: number; results: number } };
    w.__bench = { keys: [], last: 0, results: 0 };
    const input = document.querySelector('input[aria-label="Search products"]') as HTMLInputElement;
    const onInput = (e: Event) => {
      const at = e.timeStamp;
      w.__bench.last = at;
      requestAnimationFrame(() => requestAnimationFrame(() => w.__bench.keys.push(performance.now() - at)));
    };
    input.addEventListener('input', onInput);
    // Earlier results stay shown while the next arrive: the list is the new one once every row
    // carries the whole text.
    const found = () => {
      const rows = [...document.querySelectorAll('[role="option"]')];
      return rows.length > 0 && rows.every((el) => el.textContent?.toLowerCase().includes(expect));
    };
    const watch = new MutationObserver(() => {
      if (found() && input.value.toLowerCase() === expect) {
        watch.disconnect();
        input.removeEventListener('input', onInput);
        requestAnimationFrame(() => requestAnimationFrame(() => (w.__bench.results = performance.now() - w.__bench.last)));
      }
    });
    watch.observe(document.body, { childList: true, subtree: true, characterData: true });
  }, expect);
  await box.pressSequentially(text, { delay: 90 });
  await page.waitForFunction(() => (window as unknown as { __bench: { results: number } }).__bench.results > 0, null, { timeout: 15_000 });
  const r = await page.evaluate(() => (window as unknown as { __bench: { keys: number[]; results: number } }).__bench);
  await box.fill('');
  await box.blur();
  return { keys: r.keys, results: r.results - 250 };
}

// Host calls the page makes: each command is one loopback request or one message on the page's
// command socket. Counted twice: those started from the Enter (or the click) until the line or receipt reached the page (the path the
// cashier waits on), and all of them until the page has been quiet for 300 ms after the paint
// (which adds what is sent after paint: the customer display, the refreshed shift panel).
// BENCH_CALLS=1 prints each call.

async function counted<T>(work: () => Promise<T>): Promise<{ value: T; calls: number; path: number }> {
  calls = 0;
  await page.evaluate(() => performance.setResourceTimingBufferSize(100_000));
  const value = await work();
  let seen = -1;
  while (seen !== calls) {
    seen = calls;
    await new Promise((r) => setTimeout(r, 300));
  }
  const path = await page.evaluate(() => {
    const [from, to] = (window as unknown as { __span: number[] }).__span;
    const sends = (window as unknown as { __sends: number[] }).__sends.filter((t) => t >= from && t <= to).length;
    return (
      sends +
      performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/__vorna/invoke') && e.startTime >= from && e.startTime <= to).length
    );
  });
  return { value, calls, path };
}

const count = (n: number[]) => {
  const s = [...n].sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)]}, most ${s[s.length - 1]} (${s.length} runs)`;
};

// In the page: the till's own `sale.create` of five lines (the call "Complete sale" makes), with
// the host calls it made (read off the page's resource timings and socket sends for its own span),
// and as its baseline two bare calls to the host from the page, the least any sale can cost: over
// the page's command socket as the page makes them, and as requests of their own.
async function createFromPage(ids: string[], asRequests = false): Promise<{ create: number; calls: number; trips: number; socketTrips: number }> {
  return page.evaluate(async ([ids, asRequests]) => {
    performance.setResourceTimingBufferSize(100_000);
    const w = window as { __vornaNoSocket?: boolean };
    const before = w.__vornaNoSocket;
    w.__vornaNoSocket = asRequests || before;
    const hooks = (window as unknown as { __vornaTest: { createSale(p: unknown): Promise<unknown> } }).__vornaTest;
    const payload = { items: ids.map((id) => ({ item_id: id, quantity: 1 })), payment: { method: 'cash', amount: 1_000_000 } };
    const start = performance.now();
    await hooks.createSale(payload).finally(() => (w.__vornaNoSocket = before));
    const end = performance.now();
    const calls =
      (window as unknown as { __sends: number[] }).__sends.filter((t) => t >= start && t <= end).length +
      performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/__vorna/invoke') && e.startTime >= start && e.startTime <= end).length;
    const bare = () =>
      fetch('/__vorna/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd: 'db_read', args: { statements: [{ sql: 'SELECT 1 AS one', params: [] }] } }),
      }).then((r) => r.json());
    const tripStart = performance.now();
    await bare();
    await bare();
    const trips = performance.now() - tripStart;
    const socket = new WebSocket(`${location.origin.replace(/^http/, 'ws')}/__vorna/socket`);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = reject;
    });
    const overSocket = (id: number) =>
      new Promise((resolve) => {
        socket.onmessage = resolve;
        socket.send(JSON.stringify({ id, cmd: 'db_read', args: { statements: [{ sql: 'SELECT 1 AS one', params: [] }] } }));
      });
    const socketStart = performance.now();
    await overSocket(1);
    await overSocket(2);
    const socketTrips = performance.now() - socketStart;
    socket.close();
    return { create: end - start, calls, trips, socketTrips };
  }, [ids, asRequests] as const);
}
const pageCreateTimes: number[] = [];
const pageCreateCalls: number[] = [];
const pageTripTimes: number[] = [];
const pageSocketTripTimes: number[] = [];
const pageCreateAsRequestsTimes: number[] = [];

const scanTimes: number[] = [];
const scanCalls: number[] = [];
const chargeCalls: number[] = [];
const scanPath: number[] = [];
const chargePath: number[] = [];
const missed: string[] = [];
const lookupTimes: number[] = [];
const chargeTimes: number[] = [];
const createTimes: number[] = [];
const keyTimes: number[] = [];
const resultTimes: number[] = [];
const searchTimes: number[] = [];

// The page's script profile: the functions by their own time (not their callees'), most first.
const cdp = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
async function profileStart() {
  await cdp!.send('Profiler.enable');
  await cdp!.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp!.send('Profiler.start');
}
async function profileStop(what: string) {
  const { profile } = await cdp!.send('Profiler.stop');
  const self = new Map<string, number>();
  const dt = new Map<number, number>();
  profile.samples?.forEach((id, i) => dt.set(id, (dt.get(id) ?? 0) + (profile.timeDeltas?.[i] ?? 0)));
  const parent = new Map<number, (typeof profile.nodes)[number]>();
  for (const node of profile.nodes) for (const c of node.children ?? []) parent.set(c, node);
  const name = (n: (typeof profile.nodes)[number]) => `${n.callFrame.functionName || '(anonymous)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber + 1}`;
  let total = 0;
  for (const node of profile.nodes) {
    const f = node.callFrame;
    const us = dt.get(node.id) ?? 0;
    if (f.functionName === '(idle)' || f.functionName === '(program)') continue;
    total += us;
    // A browser's own function is told by who called it.
    let key = name(node);
    for (let n = node, up = 0; up < 3 && !n.callFrame.url && parent.get(n.id); up++) {
      n = parent.get(n.id)!;
      key += ` < ${name(n)}`;
    }
    self.set(key, (self.get(key) ?? 0) + us);
  }
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 25);
  progress(`profile of ${what}: ${(total / 1000).toFixed(1)} ms of script and GC`);
  for (const [key, us] of top) progress(`  ${(us / 1000).toFixed(1).padStart(7)} ms  ${key}`);
}

// Products with plenty of stock, spread over the store.
let next = 1;
const nextProduct = () => {
  let n = (next++ * 7919) % PRODUCTS;
  while (n % 25 === 0) n = (next++ * 7919) % PRODUCTS;
  return product(n);
};
const salesBefore = await direct.engine.driver.all<{ n: number }>("SELECT COUNT(*) AS n FROM docs WHERE collection = 'sales'");
for (let round = 0; round < ROUNDS; round++) {
  const profiling = !!process.env.BENCH_PROFILE && round === ROUNDS - 1;
  if (profiling) await profileStart();
  for (let i = 0; i < PER_SALE; i++) {
    const p = nextProduct();
    // A burst the busy machine stretched past the scanner's gap reads as typing; it is counted
    // and scanned again.
    const { value: took, calls: n, path } = await counted(() =>
      scan(p.barcode, p.name).catch(async (e: Error) => {
        missed.push(e.message);
        return scan(p.barcode, p.name);
      }),
    );
    scanTimes.push(took);
    scanCalls.push(n);
    scanPath.push(path);
    const start = performance.now();
    await direct.service.inventory.findByCode(p.barcode);
    lookupTimes.push(performance.now() - start);
  }
  if (process.env.BENCH_NET) progress('---- charge');
  if (profiling) await profileStop('scans');
  if (profiling) await profileStart();
  const charged = await counted(charge);
  if (profiling) await profileStop('"Complete sale"');
  chargeTimes.push(charged.value);
  chargeCalls.push(charged.calls);
  chargePath.push(charged.path);
  if (process.env.BENCH_NET) progress('---- charged');
  progress(`sale ${round + 1} of ${ROUNDS}`);
  const p = nextProduct();
  const start = performance.now();
  await enqueue(direct.engine, 'sale.create', { items: [{ item_id: p.id, quantity: 1 }], payment: { method: 'cash', amount: 100000 } });
  createTimes.push(performance.now() - start);
  // The same call with the page sending its calls as requests, as it did before it kept a socket,
  // taken first and second in turn.
  const ids = () => Array.from({ length: PER_SALE }, () => nextProduct().id);
  const asRequestsFirst = round % 2 === 0;
  if (asRequestsFirst) pageCreateAsRequestsTimes.push((await createFromPage(ids(), true)).create);
  const inPage = await createFromPage(ids());
  if (!asRequestsFirst) pageCreateAsRequestsTimes.push((await createFromPage(ids(), true)).create);
  pageCreateTimes.push(inPage.create);
  pageCreateCalls.push(inPage.calls);
  pageTripTimes.push(inPage.trips);
  pageSocketTripTimes.push(inPage.socketTrips);
}
const salesAfter = await direct.engine.driver.all<{ n: number }>("SELECT COUNT(*) AS n FROM docs WHERE collection = 'sales'");
if (salesAfter[0].n - salesBefore[0].n !== 4 * ROUNDS) throw new Error(`Expected ${4 * ROUNDS} new sales, found ${salesAfter[0].n - salesBefore[0].n}`);

for (const text of SEARCHES) {
  const r = await search(text, text);
  keyTimes.push(...r.keys);
  resultTimes.push(r.results);
  const start = performance.now();
  await direct.service.inventory.list({ page_size: 8, search_term: text });
  searchTimes.push(performance.now() - start);
}

console.log(
  [
    `till on a store of ${PRODUCTS} products and ${SALES} sales:`,
    `  scanned code to its line painted:          ${stats(scanTimes)}${missed.length ? ` (${missed.length} bursts read as typing, scanned again)` : ''}`,
    `  host calls per scan, to the line painted:  ${count(scanPath)}; in all, until quiet: ${count(scanCalls)}`,
    `  host calls per sale, to the receipt:       ${count(chargePath)}; in all, until quiet: ${count(chargeCalls)}`,
    `  the code lookup alone (catalogue service): ${stats(lookupTimes)}`,
    `  "Complete sale" to stored and receipt:     ${stats(chargeTimes)}`,
    `  sale.create through the engine alone:      ${stats(createTimes)}`,
    `  sale.create from the page (5 lines):       ${stats(pageCreateTimes)}; host calls ${count(pageCreateCalls)}`,
    `  the same, the page's calls as requests:   ${stats(pageCreateAsRequestsTimes)}`,
    `  two bare host calls from the page:         over its socket ${stats(pageSocketTripTimes)}; as requests ${stats(pageTripTimes)}`,
    `  keystroke in search to its letter painted: ${stats(keyTimes)}`,
    `  search results painted after the 250 ms wait: ${stats(resultTimes)}`,
    `  the search page alone (catalogue service): ${stats(searchTimes)}`,
  ].join('\n'),
);

describe('till', () => {
  const p = product(4242);
  bench('code lookup through the catalogue service', async () => {
    await direct.service.inventory.findByCode(p.barcode);
  }, { iterations: 30, time: 0 });
  bench('code lookup through the code table (findByCode)', async () => {
    await direct.service.inventory.findByCode(p.barcode);
  }, { iterations: 30, time: 0 });
  bench('search page through the catalogue service', async () => {
    await direct.service.inventory.list({ page_size: 8, search_term: 'milk pack 12' });
  }, { iterations: 30, time: 0 });
});
