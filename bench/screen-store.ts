// The store the screen benchmarks run on: an offline store set up as the wizard does, holding
// 10,000 products (each with a barcode, a SKU and stock; one in 25 sold in sizes) in 20 categories,
// 400 customers and 100,000 sales over the year up to now (or as many years as asked), served with
// the test bundle by the command host. The sales are a shop's: about one in three to a named
// customer, cash, transfers and cards with a share of the transfers and cards never confirmed,
// discounts on some lines, sizes sold, and some handed back in part or in full, once or twice.
// The products and customers are copies of ones made by the catalogue service, so every field a
// screen reads is there; the rows go in by SQL because 100,000 service calls would take hours.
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

export const CUSTOMERS = Number(process.env.BENCH_CUSTOMERS ?? 400);
const FIRST_NAMES = ['Ngozi', 'Bola', 'Musa', 'Chidi', 'Aisha', 'Tunde', 'Funke', 'Emeka', 'Hauwa', 'Segun', 'Ọlá', 'Ifeoma'];
const LAST_NAMES = ['Eze', 'Adebayo', 'Bello', 'Okafor', 'Ibrahim', 'Ogunleye', 'Nwosu', 'Danjuma', 'Ọkọ́', 'Balogun'];

// What the bench may ask of customer k (0-based).
export const customer = (k: number) => ({
  id: `bc${String(k).padStart(4, '0')}`,
  name: `${FIRST_NAMES[k % FIRST_NAMES.length]} ${LAST_NAMES[Math.floor(k / FIRST_NAMES.length) % LAST_NAMES.length]}`,
  phone_no: `080${String((30_000_000 + k * 7919) % 100_000_000).padStart(8, '0')}`,
});

const SIZES = ['S', 'M', 'L'];
const STAFF = [
  { id: 'u0', name: 'Ada Obi', role: 'owner' },
  { id: 'u1', name: 'Tunde Bello', role: 'cashier' },
  { id: 'u2', name: 'Ngozi Eze', role: 'manager' },
];

export interface BenchStoreOptions {
  // How many years up to now the sales are spread over.
  years?: number;
  // About one sale in this many is handed back, in part or in full, a day or more after it was made.
  returnEvery?: number;
}

// The same shop's history every run: a small generator seeded by the sale's number.
function shopRandom(seed: number): () => number {
  let x = (seed * 2654435761) >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 4294967296;
  };
}

const iso = (seconds: number) => new Date(seconds * 1000).toISOString();

// Sale i of the bench's history, made at `at` (whole seconds).
function shopSale(i: number, at: number, returnEvery: number): Record<string, unknown> {
  const r = shopRandom(i);
  const items = Array.from({ length: 1 + Math.floor(r() * 3) }, (_, k) => {
    const n = (i * 7919 + k * 104_729) % PRODUCTS;
    const price = 500 + (n % 50) * 100;
    const quantity = 1 + Math.floor(r() * 3);
    const discount = r() < 0.15 ? 100 * quantity : 0;
    const sized = n % 25 === 0;
    const size = SIZES[Math.floor(r() * SIZES.length)];
    return {
      item_id: product(n).id,
      name: product(n).name,
      sku: sized ? `SKU-${n}-${size}` : `SKU-${n}`,
      ...(sized ? { variant: { Size: size } } : {}),
      quantity,
      price,
      discount: discount > 0 ? { discount_id: null, name: 'Discount', type: 'manual', value: discount, amount: discount } : null,
      subtotal: price * quantity - discount,
      cost_price: 300 + (n % 50) * 60,
    };
  });
  const total = items.reduce((t, l) => t + l.subtotal, 0);
  const pay = r();
  const method = pay < 0.5 ? 'cash' : pay < 0.8 ? 'transfer' : 'card';
  const named = r() < 0.34 ? customer(Math.floor(r() * CUSTOMERS)) : null;
  const doc: Record<string, unknown> = {
    items,
    subtotal: total,
    total_discount: items.reduce((t, l) => t + (l.discount?.amount ?? 0), 0),
    total,
    payment: { method, amount: total, ...(method === 'card' ? { reference: `RRN${i}`, last4: String(1000 + (i % 9000)) } : {}) },
    change: 0,
    status: 'completed',
    source: 'pos',
    operator: STAFF[i % STAFF.length],
    reference: `BENCH-${i}`,
    local_ref: `BENCH-${i}`,
    customer_info: named,
    created_at: iso(at),
    _local: true,
  };
  // Every payment but cash starts unconfirmed; the shop confirms most of them.
  if (method !== 'cash') {
    doc.payment_unverified = r() < 0.25;
    if (doc.payment_unverified === false) doc.payment_confirmed_at = iso(at + 3600);
  }
  if (returnEvery > 0 && r() < 1 / returnEvery) {
    // Handed back a day later: in full, or one unit of the first line, and now and then one more
    // unit of the last line two days after that.
    const whole = r() < 0.5;
    const share = (l: (typeof items)[number], q: number) => Math.round((l.subtotal * q) / l.quantity);
    const events = whole
      ? [{ at: at + 86_400, items: items.map((l) => [l, l.quantity] as const), total }]
      : [{ at: at + 86_400, items: [[items[0], 1] as const], total: share(items[0], 1) }];
    const last = items[items.length - 1];
    if (!whole && r() < 0.2 && (items.length > 1 || last.quantity > 1)) events.push({ at: at + 3 * 86_400, items: [[last, 1] as const], total: share(last, 1) });
    const back = new Map<string, number>();
    for (const e of events) for (const [l, q] of e.items) back.set(l.sku, (back.get(l.sku) ?? 0) + q);
    doc.status = 'refunded';
    doc.returned_items = [...back].map(([sku, quantity]) => ({ item_id: items.find((l) => l.sku === sku)!.item_id, sku, quantity }));
    doc.returned_total = Math.min(total, events.reduce((t, e) => t + e.total, 0));
    doc.returns = events.map((e) => ({
      at: iso(e.at),
      by: STAFF[(i + 1) % STAFF.length],
      total: e.total,
      items: e.items.map(([l, q]) => ({ item_id: l.item_id, sku: l.sku, quantity: q })),
    }));
  }
  return doc;
}

// Fills a freshly set-up store with the bench's products and sales.
export async function seedBenchStore(store: OpenStore, options: BenchStoreOptions = {}): Promise<void> {
  const span = YEAR_S * (options.years ?? 1);
  const every = options.returnEvery ?? 40;
  const svc = new OfflineCatalogueService({ engine: store.engine, business: { name: 'Mama Put Stores' } });
  const categories: string[] = [];
  for (let c = 0; c < 20; c++) categories.push((await svc.inventory.createCategory({ name: `Shelf ${c + 1}` })).id);
  const model = await svc.inventory.create({ name: 'Model', price: 1500, quantity_in_stock: 10, category_id: categories[0] });
  const buyer = await svc.customers.create({ name: 'Model', phone_no: '08000000000' });
  const [row] = await store.driver.all<{ data: string }>("SELECT data FROM docs WHERE collection = 'inventory_items' AND id = ?", [model.id]);
  const [person] = await store.driver.all<{ data: string }>("SELECT data FROM docs WHERE collection = 'customers' AND id = ?", [buyer.id]);
  const first = Math.floor(Date.now() / 1000) - span;
  await store.driver.transaction(async (tx) => {
    await tx.run("DELETE FROM docs WHERE collection = 'inventory_items' AND id = ?", [model.id]);
    await tx.run("DELETE FROM docs WHERE collection = 'customers' AND id = ?", [buyer.id]);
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
    // One product in 25 (the ones the till benches never scan) is sold in sizes, one of them out.
    await tx.run(
      `UPDATE docs SET data = json_set(data, '$.variations', json('[{"name":"Size","values":["S","M","L"]}]'),
         '$.variant_combinations', json_array(
           json_object('sku', 'SKU-' || CAST(substr(id, 3) AS INTEGER) || '-S', 'combination', json_object('Size', 'S'), 'quantity_in_stock', 2),
           json_object('sku', 'SKU-' || CAST(substr(id, 3) AS INTEGER) || '-M', 'combination', json_object('Size', 'M'), 'quantity_in_stock', 0),
           json_object('sku', 'SKU-' || CAST(substr(id, 3) AS INTEGER) || '-L', 'combination', json_object('Size', 'L'), 'quantity_in_stock', 0)))
       WHERE collection = 'inventory_items' AND CAST(substr(id, 3) AS INTEGER) % 25 = 0`,
    );
    await tx.run(
      `INSERT INTO docs (collection, id, data)
       SELECT 'customers', json_extract(c.value, '$.id'), json_set(?, '$.id', json_extract(c.value, '$.id'), '$.name', json_extract(c.value, '$.name'),
         '$.phone_no', json_extract(c.value, '$.phone_no')) FROM json_each(?) AS c`,
      [person.data, JSON.stringify(Array.from({ length: CUSTOMERS }, (_, k) => customer(k)))],
    );
    // A whole second per step would leave the last hours before now without sales.
    const BATCH = 2000;
    for (let from = 1; from <= SALES; from += BATCH) {
      const batch: [string, Record<string, unknown>][] = [];
      for (let i = from; i < Math.min(from + BATCH, SALES + 1); i++) {
        batch.push([`bs${String(i).padStart(7, '0')}`, shopSale(i, Math.floor(first + (i * span) / SALES), every)]);
      }
      await tx.run("INSERT INTO docs (collection, id, data) SELECT 'sales', json_extract(s.value, '$[0]'), json_extract(s.value, '$[1]') FROM json_each(?) AS s", [
        JSON.stringify(batch),
      ]);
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
