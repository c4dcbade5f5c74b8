// The frame's start and its page changes, in Chromium over the command host: from opening the
// page to the first painted frame on a signed-in store holding 100,000 sales (baseline: a bare
// page served by the same host), and a change between two pages from the sidebar.
//
// The same code is also built as one bundle with every screen inside (under /one/), so the gain
// from fetching each area's screens only when needed is measured in the same run. The first
// visit to a page whose code has not been fetched yet is timed on its own, as that is the price
// the split moves from the start to later.
//
// Run with bench/frame.sh (vitest bench, rooted in web/ so the page's modules resolve).
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, bench, describe } from '../web/node_modules/vitest';
import { build } from '../web/node_modules/vite';
import type { Browser, Page } from '../web/node_modules/playwright-core';
import buildTestBundle, { testDist } from '../web/test/e2e/support/build';
import { launchBrowser, openPage, OWNER, setUpOfflineStore, signIn, startTestHost } from '../web/test/e2e/support';

const SALES = Number(process.env.BENCH_SALES ?? 100_000);
const YEAR_START = Date.parse('2026-01-01T00:00:00Z');

function sale(n: number): string {
  const price = 500 + (n % 50) * 100;
  const quantity = 1 + (n % 3);
  const total = price * quantity;
  return JSON.stringify({
    items: [{ item_id: `p${n % 500}`, name: 'Product', sku: null, quantity, price, discount: null, subtotal: total }],
    subtotal: total,
    total_discount: 0,
    total,
    payment: { method: n % 2 ? 'cash' : 'transfer', amount: total },
    status: 'completed',
    source: 'pos',
    operator: { id: 'u0', name: 'Ada Obi', role: 'owner' },
    reference: `BENCH-${n}`,
    local_ref: `BENCH-${n}`,
    created_at: new Date(YEAR_START + n * 300_000).toISOString(),
    _local: true,
  });
}

await buildTestBundle();
await build({
  root: path.resolve(testDist, '..'),
  mode: 'e2e',
  logLevel: 'error',
  base: '/one/',
  build: {
    outDir: path.join(testDist, 'one'),
    emptyOutDir: true,
    chunkSizeWarningLimit: 100_000,
    rolldownOptions: { output: { codeSplitting: false } },
  },
});
// BENCH_BEFORE names another checkout's web/ folder (its node_modules in place): that code is built
// too and served under /before/, so a change is timed against what it replaces in the same run.
// That checkout must open the store this one sets up: one from before a schema change refuses
// the newer store and shows the problem screen instead of signing in (the run then stops and says so).
const BEFORE = process.env.BENCH_BEFORE;
if (BEFORE) {
  await build({
    root: path.resolve(BEFORE),
    configFile: path.resolve(BEFORE, 'vite.config.ts'),
    mode: 'e2e',
    logLevel: 'error',
    base: '/before/',
    build: { outDir: path.join(testDist, 'before'), emptyOutDir: true },
  });
}
writeFileSync(path.join(testDist, 'bare.html'), '<!doctype html><title>Vorna Desktop</title><h1>Vorna Desktop</h1>');
const host = await startTestHost();
await setUpOfflineStore(host, {
  staff: [],
  seed: async (store) => {
    const ROWS = 400;
    for (let start = 0; start < SALES; start += ROWS * 25) {
      await store.driver.transaction(async (tx) => {
        for (let s = start; s < Math.min(SALES, start + ROWS * 25); s += ROWS) {
          const count = Math.min(ROWS, SALES - s);
          const params: string[] = [];
          for (let i = 0; i < count; i++) params.push(`bench${String(s + i).padStart(7, '0')}`, sale(s + i));
          await tx.run(`INSERT INTO docs (collection, id, data) VALUES ${Array(count).fill("('sales', ?, ?)").join(', ')}`, params);
        }
      });
    }
  },
});
const browser: Browser = await launchBrowser();

const firstVisits = new Map<string, number[]>();

afterAll(async () => {
  for (const [label, times] of firstVisits) {
    const sorted = [...times].sort((a, b) => a - b);
    console.log(`first visit to ${label}, click to painted: median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(', ')})`);
  }
  await browser.close();
  await host.stop();
});

// Resolves once the element is on screen and a frame has been painted with it.
// Answers the page's clock at that moment.
async function painted(page: Page, selector: string): Promise<number> {
  await page.waitForSelector(selector, WAIT);
  return page.evaluate(() => new Promise<number>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now())))));
}

const FRAME = 'nav[aria-label="Main"]';
// A machine shared with other work can take far longer than Playwright's default to start a page.
const WAIT = { timeout: 180_000 };
// The page's title, clamped inside its heading.
const SALES_TITLE = 'h1 :text-is("Sales")';
// The same, in plain CSS for watching from inside the page (a string title is also the heading's tooltip).
const SALES_TITLE_CSS = 'h1[title="Sales"]';
const OPTIONS = { iterations: 5, time: 0, warmupIterations: 1 };
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 8);

// The page's clock when the store was first open and ready for sign-in, read in the frame it
// became so (a later read would add Playwright's round trip, long on a busy machine). A page that
// settles on the problem screen instead fails the run with what the screen says.
async function ready(page: Page, entry: string): Promise<number> {
  const seen = await page.waitForFunction(
    () => {
      if ((window as unknown as { __vornaTest?: { ready(): boolean } }).__vornaTest?.ready()) return { at: performance.now() };
      const problem = document.querySelector<HTMLElement>('[data-view="problem"]');
      return problem ? { problem: problem.innerText.replace(/\s+/g, ' ').trim() } : false;
    },
    undefined,
    { ...WAIT, polling: 'raf' },
  );
  const r = (await seen.jsonValue()) as { at: number } | { problem: string };
  if ('problem' in r) throw new Error(`${entry || '/'} did not open the bench store: ${r.problem}`);
  return r.at;
}

// Milliseconds from the start of navigation (the page's own clock) to a painted frame with the
// element on screen, in a fresh window; signing in goes through the test build's hook. Signing in
// also answers the time from the sign-in call to that frame, watched from inside the page: Playwright's
// own polling for the element would add its round trips, and on a busy machine they are long.
type Until = 'bare' | 'one-call' | 'ready' | 'ready-after-script' | 'frame' | 'page';
interface Took {
  fromNavigation: number;
  fromSignIn?: number;
}

async function startTime(entry: string, until: Until): Promise<Took> {
  const page = await openPage(browser);
  page.setDefaultTimeout(WAIT.timeout);
  try {
    if (until === 'bare' || until === 'one-call') {
      await page.goto(`${host.base}/bare.html`);
      const bare = await painted(page, 'h1');
      if (until === 'bare') return { fromNavigation: bare };
      // The start's one native call alone, sent from the page as the page sends it.
      return {
        fromNavigation: await page.evaluate(async () => {
          const t = performance.now();
          const r = await fetch('/__vorna/invoke', {
            method: 'POST',
            headers: { 'content-type': 'application/json' },
            body: JSON.stringify({
              cmd: 'store_open',
              window: 'main',
              args: {
                settings: { path: 'vorna-desktop-store.json', key: 'settings' },
                store: { from: { path: '/install/dbName', secret: '/install/secretName' } },
              },
            }),
          });
          await r.json();
          return performance.now() - t;
        }),
      };
    }
    await page.goto(`${host.base}${entry}#/sales`);
    const readyAt = await ready(page, entry);
    if (until === 'ready') return { fromNavigation: readyAt };
    if (until === 'ready-after-script') {
      return { fromNavigation: readyAt - (await page.evaluate(() => performance.getEntriesByName('vorna:script')[0].startTime)) };
    }
    const selector = until === 'frame' ? FRAME : SALES_TITLE_CSS;
    const fromSignIn = await page.evaluate(
      async ([sel, u, p]) => {
        const shown = new Promise<number>((resolve) => {
          const found = () => {
            if (!document.querySelector(sel)) return false;
            observer.disconnect();
            requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now())));
            return true;
          };
          const observer = new MutationObserver(() => void found());
          if (!found()) observer.observe(document, { subtree: true, childList: true, characterData: true });
        });
        const t = performance.now();
        const hooks = (window as unknown as { __vornaTest: { signIn(u: string, p: string): Promise<string | null> } }).__vornaTest;
        const refused = await hooks.signIn(u, p);
        if (refused) throw new Error(`Sign-in refused: ${refused}`);
        return (await shown) - t;
      },
      [selector, OWNER.username, OWNER.password] as const,
    );
    return { fromNavigation: await painted(page, until === 'frame' ? FRAME : SALES_TITLE), fromSignIn };
  } finally {
    await page.context().close();
  }
}

// Machines running other work drift over minutes, so the variants take turns, round after round,
// rather than one after the other.
const VARIANTS: Array<readonly [string, string, Until]> = [
  ['bare page served by the host', '', 'bare'],
  ['the start-up call alone, from a page', '', 'one-call'],
  ['store ready for sign-in, after the script runs', '/', 'ready-after-script'],
  ['store open, ready for sign-in', '/', 'ready'],
  ['store open, ready for sign-in, one bundle', '/one/index.html', 'ready'],
  ['frame painted after sign-in', '/', 'frame'],
  ['frame painted after sign-in, one bundle', '/one/index.html', 'frame'],
  ['first page (Sales) painted', '/', 'page'],
  ['first page (Sales) painted, one bundle', '/one/index.html', 'page'],
];
if (BEFORE) {
  VARIANTS.push(
    ['BEFORE: store ready for sign-in, after script', '/before/index.html', 'ready-after-script'],
    ['BEFORE: store open, ready for sign-in', '/before/index.html', 'ready'],
    ['BEFORE: frame painted after sign-in', '/before/index.html', 'frame'],
    ['BEFORE: first page (Sales) painted', '/before/index.html', 'page'],
  );
}
const startTimes = VARIANTS.map(() => [] as number[]);
const fromSignIn = new Map<string, number[]>();
await startTime('/', 'frame');
await startTime('/one/index.html', 'frame');
for (let r = 0; r < ROUNDS; r++) {
  for (let k = 0; k < VARIANTS.length; k++) {
    const i = (k + r) % VARIANTS.length;
    const took = await startTime(VARIANTS[i][1], VARIANTS[i][2]);
    startTimes[i].push(took.fromNavigation);
    if (took.fromSignIn !== undefined) fromSignIn.set(VARIANTS[i][0], [...(fromSignIn.get(VARIANTS[i][0]) ?? []), took.fromSignIn]);
  }
}
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(
  [`start, from navigation to painted (store of ${SALES} sales, ${ROUNDS} rounds, medians):`]
    .concat(VARIANTS.map(([name], i) => `  ${name.padEnd(44)} ${median(startTimes[i]).toFixed(0).padStart(6)} ms`))
    .concat(['from the sign-in call to painted, on the page\'s clock (medians):'])
    .concat([...fromSignIn].map(([name, xs]) => `  ${name.padEnd(44)} ${median(xs).toFixed(0).padStart(6)} ms`))
    .join('\n'),
);

describe('start', () => {
  bench(`the frame on a signed-in store of ${SALES} sales`, () => startTime('/', 'frame').then(() => undefined), OPTIONS);
  bench('the frame, every screen in one bundle', () => startTime('/one/index.html', 'frame').then(() => undefined), OPTIONS);
});

// Click on a sidebar link, then wait for the page's title and two frames so it has been painted.
// Answers the time it took, on the page's clock.
function visit(page: Page, label: string, title: string): Promise<number> {
  return page.evaluate(
    async ([l, t]) => {
      const start = performance.now();
      const link = [...document.querySelectorAll('nav[aria-label="Main"] a')].find((a) => a.textContent?.trim() === l);
      (link as HTMLElement).click();
      while (!document.querySelector('h1')?.textContent?.includes(t)) await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - start;
    },
    [label, title] as const,
  );
}

describe('first visit to a page whose code is not loaded yet', () => {
  // Straight after the frame is painted, before the quiet-time fetching of the screens begins.
  const firstVisit = (label: string, title: string) => async () => {
    const page = await openPage(browser);
    await page.goto(`${host.base}/#/sales`);
    await signIn(page, OWNER);
    await painted(page, SALES_TITLE);
    const took = await visit(page, label, title);
    await page.context().close();
    return took;
  };
  for (const [label, title] of [
    ['Reports', 'Reports'],
    ['Inventory', 'Inventory'],
  ] as const) {
    const run = firstVisit(label, title);
    const times: number[] = [];
    firstVisits.set(label, times);
    bench(
      `${label}: a fresh window, signed in, then the click (the click alone is printed)`,
      async () => {
        times.push(await run());
      },
      OPTIONS,
    );
  }
});

describe('route change', async () => {
  const page = await openPage(browser);
  await page.goto(`${host.base}/#/sales`);
  await signIn(page, OWNER);
  await painted(page, 'nav[aria-label="Main"]');
  let flip = false;
  bench(
    'sidebar link to the next page painted',
    async () => {
      flip = !flip;
      const [label, title] = flip ? ['Customers', 'Customers'] : ['Stock movements', 'Stock movements'];
      await visit(page, label, title);
    },
    { iterations: 20, time: 0, warmupIterations: 2 },
  );
});
