// The store the screen benchmarks run on: an offline store set up as the wizard does, holding
// 10,000 products (each with a barcode, a SKU and stock) in 20 categories and 100,000 sales over the
// year up to now (or as many years as asked, with some handed back), served with the test bundle by
// the command host. The products are copies of one made by the catalogue service, so every field a
// screen reads is there; the rows go in by SQL because 10,000 service calls would take minutes.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { OfflineCatalogueService } from '../web/data/catalogue';
import { ean13CheckDigit } from '../web/data/products/products';
import { LocalEngine } from '../web/data/engine/engine';
import { DbDriver } from '../web/data/native/driver';
import { storeCommands } from '../web/data/planners';
import buildTestBundle, { testDist } from '../web/test/e2e/support/build';
import { startServedHost } from '../web/test/shell/serve';
import type { OpenStore } from '../web/data/store';
import type { Page } from '../web/node_modules/playwright-core';
import {
  CASHIER,
  launchBrowser,
  OWNER,
  setUpOfflineStore,
  signIn,
  startTestHost,
  useHostFromNode,
  type ServedHost,
} from '../web/test/e2e/support';

export const PRODUCTS = Number(process.env.BENCH_PRODUCTS ?? 10_000);
export const SALES = Number(process.env.BENCH_SALES ?? 100_000);

const YEAR_S = 365 * 24 * 3600;
const WORDS = ['Rice', 'Beans', 'Palm oil', 'Soap', 'Milk', 'Sugar', 'Salt', 'Bread', 'Tea', 'Juice'];

// Product n's barcode: an in-store EAN-13, check digit and all, as a label printer makes it and a
// scanner reads it (the seed's statement below works it out the same way).
function storeCode(n: number): string {
  const body = `20${String(n).padStart(10, '0')}`;
  return `${body}${ean13CheckDigit(body)}`;
}
const CHECK_SQL = `((10 - (2 ${[0, 1, 2, 3, 4, 5, 6, 7, 8, 9].map((k) => `+ ${k % 2 === 0 ? 3 : 1} * (i / ${10 ** k} % 10)`).join(' ')}) % 10) % 10)`;

// What the bench may ask of product n (0-based).
export const product = (n: number) => ({
  id: `bp${String(n).padStart(5, '0')}`,
  name: `${WORDS[n % WORDS.length]} pack ${n}`,
  barcode: storeCode(n),
  sku: `SKU-${n}`,
});

export { CASHIER, OWNER };

export interface BenchStoreOptions {
  // How many years up to now the sales are spread over.
  years?: number;
  // One sale in this many is handed back in full a day after it was made, as a shop's returns
  // come: the sales a report cannot simply add up.
  returnEvery?: number;
}

// Fills a freshly set-up store with the bench's products and sales.
export async function seedBenchStore(store: OpenStore, options: BenchStoreOptions = {}): Promise<void> {
  const span = YEAR_S * (options.years ?? 1);
  const every = options.returnEvery ?? 0;
  const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
  const categories: string[] = [];
  for (let c = 0; c < 20; c++) categories.push((await svc.inventory.createCategory({ name: `Shelf ${c + 1}` })).id);
  const model = await svc.inventory.create({ name: 'Model', price: 1500, quantity_in_stock: 10, category_id: categories[0] });
  const [row] = await store.driver.all<{ data: string }>("SELECT data FROM docs WHERE collection = 'inventory_items' AND id = ?", [model.id]);
  await store.driver.transaction(async (tx) => {
    await tx.run("DELETE FROM docs WHERE collection = 'inventory_items' AND id = ?", [model.id]);
    await tx.run(
      `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
       INSERT INTO docs (collection, id, data)
       SELECT 'inventory_items', printf('bp%05d', i), json_set(?,
         '$.id', printf('bp%05d', i),
         '$.name', json_extract(?, '$[' || (i % 10) || ']') || ' pack ' || i,
         '$.SKU', 'SKU-' || i,
         '$.barcode_ref', printf('20%010d', i) || ${CHECK_SQL},
         '$.price', 500 + (i % 50) * 100,
         '$.cost_price', 300 + (i % 50) * 60,
         '$.quantity_in_stock', CASE WHEN i % 25 = 0 THEN 2 ELSE 100000 END,
         '$.reorder_point', 5,
         '$.category_id', json_extract(?, '$[' || (i % 20) || ']'),
         '$.created_at', strftime('%Y-%m-%dT%H:%M:%fZ', 1704067200 + i * 60, 'unixepoch'))
       FROM n`,
      [PRODUCTS - 1, row.data, JSON.stringify(WORDS), JSON.stringify(categories)],
    );
    await tx.run(
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
       INSERT INTO docs (collection, id, data)
       SELECT 'sales', printf('bs%07d', i), json_object(
         'items', json_array(json_object('item_id', printf('bp%05d', i % ${PRODUCTS}), 'name', 'Product', 'sku', NULL,
           'quantity', 1 + i % 3, 'price', 1500, 'discount', NULL, 'subtotal', (1 + i % 3) * 1500)),
         'subtotal', (1 + i % 3) * 1500, 'total_discount', 0, 'total', (1 + i % 3) * 1500,
         'payment', json_object('method', CASE WHEN i % 2 = 0 THEN 'cash' ELSE 'transfer' END, 'amount', (1 + i % 3) * 1500),
         'change', 0, 'status', 'completed', 'source', 'pos',
         'operator', json_object('id', 'u0', 'name', 'Ada Obi', 'role', 'owner'),
         'reference', 'BENCH-' || i, 'local_ref', 'BENCH-' || i, 'customer_info', NULL,
         'created_at', strftime('%Y-%m-%dT%H:%M:%fZ', ? + i * ?, 'unixepoch'), '_local', json('true'))
       FROM n`,
      // A whole second per step would leave the last hours before now without sales.
      [SALES, Math.floor(Date.now() / 1000) - span, span / SALES],
    );
    if (every > 0) {
      await tx.run(
        `UPDATE docs SET data = json_set(data, '$.status', 'refunded', '$.returned_total', json_extract(data, '$.total'),
           '$.returned_items', json_array(json_object('item_id', json_extract(data, '$.items[0].item_id'), 'sku', NULL,
             'quantity', json_extract(data, '$.items[0].quantity'))),
           '$.returns', json_array(json_object('at', strftime('%Y-%m-%dT%H:%M:%fZ', CAST(strftime('%s', json_extract(data, '$.created_at')) AS INTEGER) + 86400, 'unixepoch'),
             'total', json_extract(data, '$.total'), 'by', json_object('id', 'u0', 'name', 'Ada Obi'),
             'items', json_array(json_object('item_id', json_extract(data, '$.items[0].item_id'), 'sku', NULL, 'quantity', json_extract(data, '$.items[0].quantity'))))))
         WHERE collection = 'sales' AND CAST(substr(id, 3) AS INTEGER) % ? = 0`,
        [every],
      );
    }
  });
  await store.driver.run('PRAGMA optimize');
}

export async function openBenchStore(options: BenchStoreOptions = {}) {
  await buildTestBundle();
  const host = await startTestHost();
  await setUpOfflineStore(host, { staff: [CASHIER], seed: (store) => seedBenchStore(store, options) });
  const browser = await launchBrowser();
  return { host, browser };
}

// The same store in a folder of its own, closed again, for the desktop program to open: made
// through a host serving over that folder, which stops before the program starts.
export async function makeBenchStoreIn(root: string, options: BenchStoreOptions = {}): Promise<void> {
  // Only the host's commands are used here, not its pages: any bundle will do, and rebuilding one
  // would pull it from under a Chromium bench running beside this one.
  if (!existsSync(path.join(testDist, 'index.html'))) await buildTestBundle();
  const host = await startServedHost(testDist, { root });
  try {
    await setUpOfflineStore(host, { staff: [CASHIER], seed: (store) => seedBenchStore(store, options) });
  } finally {
    await host.stop();
  }
}

// The catalogue service over the host's open store (the page's own connection), for the
// baselines: the same data call the screen makes, without the screen.
// It runs as the page's device and as the given person, so a sale finds their open shift.
// The till on `page` as a cashier starts the day: signed in, a shift started with ₦10,000 in the
// drawer, and printing off, since printing is the printer's time, not the till's.
export async function openTillAsCashier(page: Page, base: string): Promise<void> {
  await page.goto(`${base}/#/pos`);
  await signIn(page, CASHIER);
  const shiftDialog = page.getByRole('dialog', { name: 'Start your shift' });
  await shiftDialog.getByLabel('Cash in your drawer (₦)').fill('10000');
  await shiftDialog.getByRole('button', { name: 'Start shift' }).click();
  await shiftDialog.waitFor({ state: 'detached' });
  await page.getByText('Scan the first item').waitFor();
  const printSwitch = page.getByRole('switch', { name: 'Print the receipt' });
  if ((await printSwitch.getAttribute('aria-checked')) === 'true') await printSwitch.click();
}

export async function directService(host: ServedHost, username: string) {
  useHostFromNode(host);
  const driver = new DbDriver();
  const [device] = await driver.all<{ value: string }>("SELECT value FROM app_meta WHERE key = 'device_id'");
  const [user] = await driver.all<{ id: string; name: string; role: string }>('SELECT id, name, role FROM app_users WHERE username = ?', [username]);
  const engine = await LocalEngine.open({ driver, deviceId: device.value, commands: storeCommands });
  engine.setOperator({ id: user.id, name: user.name, role: user.role } as never);
  return { engine, service: new OfflineCatalogueService({ engine, business: { name: 'Mama Put Stores' } }) };
}

export function median(samples: number[]): number {
  const s = [...samples].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

export function stats(samples: number[]): string {
  const s = [...samples].sort((a, b) => a - b);
  const at = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms (${s.length} runs)`;
}

// A day as the period picker's calendar names its button ("March 3rd, 2026"), and as the period's
// button names a custom range ("Mar 03, 2026").
const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const ordinal = (n: number) => `${n}${n % 10 === 1 && n !== 11 ? 'st' : n % 10 === 2 && n !== 12 ? 'nd' : n % 10 === 3 && n !== 13 ? 'rd' : 'th'}`;
export const dayName = (d: Date) => `${MONTHS[d.getMonth()]} ${ordinal(d.getDate())}, ${d.getFullYear()}`;
export const shortDay = (d: Date) => `${MONTHS[d.getMonth()].slice(0, 3)} ${String(d.getDate()).padStart(2, '0')}, ${d.getFullYear()}`;
