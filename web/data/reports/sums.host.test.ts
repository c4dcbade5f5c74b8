// A report over any length of period: the figures put together from the store's sums and the few
// sales read whole must be, to the kobo, the figures of every sale of the period read whole, a page
// at a time, on three years of history holding every kind of sale the documents can hold, for
// periods from one day to three years and in three time zones, two with summer time.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openTestDb } from '../../test/support/db';
import { useHost } from '../../test/support/host';
import type { LocalEngine } from '../engine';
import type { DbDriver } from '../native';
import { migrate } from '../schema';
import {
  categoryRows,
  comparisonFigures,
  customersReport,
  hoursReport,
  idleStock,
  paymentsReport,
  productRows,
  productsOverview,
  profitReport,
  staffRows,
  summaryReport,
  unitsSoldByItem,
  variantRows,
  viewIsEmpty,
  type CatalogSnapshot,
  type ReportView,
} from './figures';
import { endOfDayFigures } from './endOfDay';
import { loadComparison, loadReportCatalog, loadReportData, offsetSegments, unconfirmedSales } from './load';
import { daysInPeriod, reportPeriod, type Period } from './periods';
import { linesStatement, saleBounds } from '../sales';
import { zonedParts, type Zone } from './vocabulary';

let seed = 20261215;
const rnd = () => {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed / 0x7fffffff;
};
const pick = <T,>(list: readonly T[]): T => list[Math.floor(rnd() * list.length)];

const DAY = 86_400_000;
const START = Date.parse('2024-01-01T00:00:00Z');
const SPAN = 3 * 365 * DAY;
const NOW = START + SPAN + 5 * DAY;

// A named zone as the computer's clock gives it: the offset at each instant, to the minute.
function namedZone(timeZone: string): Zone {
  const format = new Intl.DateTimeFormat('en-US', {
    timeZone,
    hourCycle: 'h23',
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
  });
  const seen = new Map<number, number>();
  return (ms: number) => {
    const minute = Math.floor(ms / 60_000);
    const known = seen.get(minute);
    if (known !== undefined) return known;
    const p = Object.fromEntries(format.formatToParts(new Date(minute * 60_000)).map((x) => [x.type, Number(x.value)]));
    const offset = (Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute) - minute * 60_000) / 60_000;
    seen.set(minute, offset);
    return offset;
  };
}

const PRODUCTS = [
  { id: 'p1', name: 'Rice', SKU: 'RC', price: 1500, cost_price: 900, quantity_in_stock: 40, reorder_point: 50, category_id: 'c1' },
  { id: 'p2', name: 'Beans', price: 500, quantity_in_stock: 3, reorder_point: 5, category_id: 'c2' },
  { id: 'p3', name: 'Shirt', SKU: 'SH', price: 3000, cost_price: 2000, quantity_in_stock: 0, category_id: 'c1',
    variant_combinations: [{ sku: 'SH-M', combination: { Size: 'M' }, quantity_in_stock: 0 }, { sku: 'SH-L', combination: { Size: 'L' }, quantity_in_stock: 4, price: 3500 }] },
  { id: 'p5', name: 'Lamp', price: 800, cost_price: 600, quantity_in_stock: 9 },
];
// p4 was sold and later deleted; p5 is never sold.
const ITEMS = ['p1', 'p2', 'p3', 'p4'];
const OPERATORS = [{ id: 'u1', name: 'Ada' }, { id: 'u2', name: ' Ada ' }, { id: 'u3', name: 'Tunde' }, { id: 'u4', name: '' }, null, { name: 5 }];
const METHODS = ['cash', 'transfer', 'Transfer', 'card', 'pos', 'mobile_money', 'Mobile-Money', null, 7];

// A line as the till writes it: whole numbers, a product id.
function tillLine(): Record<string, unknown> {
  const quantity = pick([1, 1, 2, 3]);
  const price = pick([500, 1500, 3000]);
  const item = pick(ITEMS);
  const l: Record<string, unknown> = { item_id: item, name: pick(['Thing', 'Rice bag', '']), quantity, price, subtotal: quantity * price };
  if (rnd() < 0.3) l.sku = pick(['SH-M', 'SH-L', 'RC', null]);
  if (rnd() < 0.3) l.variant = pick([{ Size: 'M' }, { Size: 'L', Colour: '' }, null]);
  if (rnd() < 0.3) l.discount = { amount: pick([100, 250]), type: 'manual' };
  if (rnd() < 0.4) l.cost_price = pick([700, 0, null]);
  if (rnd() < 0.15) delete l.subtotal;
  return l;
}

// A line an older version, the server or a hand edit may have left.
function oddLine(): Record<string, unknown> {
  const l: Record<string, unknown> = {
    item_id: pick(['p1', 'p2', null, 7, 'p4']),
    name: pick(['Thing', 'Ọbẹ', 3, ' rice ']),
    sku: pick(['A', '', null, 4]),
    quantity: pick([1, 2, 2.5, '2', null]),
    price: pick([500, 1666.67, 0]),
    subtotal: pick([undefined, 1500, 2999.5]),
  };
  if (rnd() < 0.3) l.variant = pick([{ Size: 'M', Colour: '' }, 'Red', '{"Size":"L"}', [1], true]);
  if (rnd() < 0.3) l.discount = pick([{ amount: 200 }, 150, { amount: '5' }, { amount: 12.5 }]);
  if (rnd() < 0.3) l.tax = pick([{ prices_include_tax: false, lines: [{ amount_kobo: 75 }, { amount_kobo: 12.5 }] }, { prices_include_tax: true, lines: [] }]);
  if (rnd() < 0.3) l.cost_price = pick([900, 1200.4, '900']);
  return l;
}

const CUSTOMERS = [
  { id: 'c1', name: 'Ngozi Eze', phone_no: '08031112222' },
  { id: 'c2', name: 'Bola', phone_no: '+234 803 111 2222' },
  { id: 'c3', name: 'Musa', email: 'musa@shop.ng' },
  { id: 'c4', name: 'Ọlá Ade' },
  { name: 'Chidi', phone_no: '0805 000 1111' },
];

// A line a shop's till writes: a product or one of its variants, some with a discount, some with
// tax added on top.
function shopLine(): Record<string, unknown> {
  const quantity = pick([1, 1, 2, 3, 4]);
  const item = pick(ITEMS);
  const variant = item === 'p3' ? pick([{ sku: 'SH-M', v: { Size: 'M' } }, { sku: 'SH-L', v: { Size: 'L' } }, null]) : null;
  const price = variant ? pick([3000, 3500]) : pick([500, 1500, 3000, 1250]);
  const discount = rnd() < 0.3 ? pick([50, 100, 333]) : 0;
  const l: Record<string, unknown> = { item_id: item, name: pick(['Rice 5kg', 'Beans', 'Shirt', 'Lamp']), sku: variant ? variant.sku : pick([null, 'RC']), quantity, price };
  if (variant) l.variant = variant.v;
  l.discount = discount ? { amount: discount, type: 'manual', name: 'Discount' } : null;
  l.subtotal = Math.max(0, quantity * price - discount);
  if (rnd() < 0.5) l.cost_price = pick([900, 2000, 350]);
  if (rnd() < 0.1) l.tax = { prices_include_tax: false, lines: [{ tax_id: 't1', amount_kobo: pick([75, 112, 0]) }] };
  return l;
}

// A sale as the till and its returns record it: a named customer on about one in three, transfers
// and cards left unconfirmed, most on a shift, and now and then handed back in part or in full, once
// or twice: at once on the same shift (now and then past midnight), on a later shift, or days later.
function shopSale(n: number, t: number): Record<string, unknown> {
  const items = Array.from({ length: pick([1, 1, 2, 3, 4]) }, shopLine);
  const taxOf = (l: Record<string, unknown>) => ((l.tax as { lines?: { amount_kobo: number }[] } | undefined)?.lines ?? []).reduce((s, x) => s + x.amount_kobo, 0);
  const total = items.reduce((s: number, l) => s + (l.subtotal as number) + taxOf(l), 0);
  const method = pick(['cash', 'cash', 'transfer', 'card', 'pos', 'Transfer']);
  const d: Record<string, unknown> = {
    created_at: new Date(t).toISOString(),
    status: 'completed',
    total,
    subtotal: total,
    payment: { method, amount: total },
    operator: pick(OPERATORS.slice(0, 4)),
    customer_info: rnd() < 0.35 ? { ...pick(CUSTOMERS) } : null,
    local_ref: `R-${n}`,
    items,
  };
  if (rnd() < 0.7) d.total_discount = items.reduce((s: number, l) => s + ((l.discount as { amount: number } | null)?.amount ?? 0), 0);
  if (method !== 'cash') d.payment_unverified = rnd() < 0.6;
  const shift = pick(['sh1', 'sh1', 'sh2', null, null, 7, '']);
  if (shift !== null) d.shift_id = shift;
  if (rnd() < 0.15) {
    // Handed back: each return takes some units of a line, valued by its share of the line.
    const events = pick([1, 1, 2]);
    const whole = rnd() < 0.4;
    const returns: Record<string, unknown>[] = [];
    let given = 0;
    for (let e = 0; e < events; e++) {
      const lines = whole ? items : [pick(items)];
      const taken = lines.map((l) => ({ item_id: l.item_id, sku: (l.sku as string | null) ?? '', quantity: whole ? (l.quantity as number) : 1 }));
      const share = lines.reduce((s, l, i) => s + Math.round((((l.subtotal as number) + taxOf(l)) * taken[i].quantity) / (l.quantity as number)), 0);
      const amount = whole ? total : share + pick([0, 0, 1, -1]);
      const when = pick(['at once', 'at once', 'later shift', 'later']);
      const at = t + (when === 'later' ? Math.floor(rnd() * 20 * DAY) : Math.floor(rnd() * 4 * 3600_000)) + pick([0, 250, 999]);
      const back: Record<string, unknown> = { at: new Date(at).toISOString(), by: pick([{ name: 'Ada' }, { name: 'Tunde' }, {}]), total: amount, items: taken };
      const shiftBack = when === 'at once' ? shift : pick(['sh3', null, 'sh1', { id: 'sh1' }]);
      if (shiftBack !== null) back.shift_id = shiftBack;
      returns.push(back);
      given += amount;
      if (whole) break;
    }
    d.status = 'refunded';
    d.returns = returns;
    d.returned_items = (returns.flatMap((r) => r.items) as unknown[]);
    d.returned_total = Math.min(total, given + pick([0, 0, 0, 200]));
  }
  return d;
}

function timeText(t: number): string {
  const iso = new Date(t).toISOString();
  return pick([iso, iso, iso.slice(0, 19) + 'Z', iso.replace('.000Z', '+00:00')]);
}

function saleDoc(n: number, t: number): Record<string, unknown> {
  if (rnd() < 0.4) return shopSale(n, t);
  const till = rnd() < 0.6;
  const items: unknown[] = Array.from({ length: pick([1, 1, 2, 3, 0, 5]) }, till ? tillLine : () => (rnd() < 0.5 ? tillLine() : oddLine()));
  const sum = items.reduce((s: number, l) => s + (typeof (l as { subtotal?: unknown }).subtotal === 'number' ? ((l as { subtotal: number }).subtotal) : 1000), 0);
  const total = till ? sum : pick([sum, 2999.5, 0, '100', null]);
  const d: Record<string, unknown> = {
    created_at: timeText(t),
    status: 'completed',
    total,
    subtotal: total,
    total_discount: pick([0, 0, 500, undefined, null]),
    payment: { method: pick(METHODS) },
    operator: pick(OPERATORS),
    customer_info: till ? pick([null, null, null, {}]) : pick([{ id: 'c1', name: 'Ngozi' }, { name: 'Bola', phone_no: '+234 803 111' }, { name: 'bola', phone: '0803111' }, { email: 'A@b.ng ' }, null]),
    local_ref: `R-${n}`,
    items,
  };
  if (!till && rnd() < 0.2) d.total_discount = pick([12.5, '300', true]);
  if (rnd() < 0.08) d.payment_unverified = pick([true, true, 1, false]);
  if (!till && rnd() < 0.02) items.push(pick(['junk', 4, null]));
  // About one sale in eight is handed back, some in full, some in part, some by older versions
  // that recorded no return of their own.
  if (rnd() < 0.12) {
    d.status = 'refunded';
    const whole = typeof total === 'number' ? total : 0;
    if (rnd() < 0.85) d.returned_total = pick([whole, Math.floor(whole / 2), whole + 100]);
    d.returned_items = (items.filter((l) => l && typeof l === 'object') as Record<string, unknown>[]).slice(0, pick([1, 2])).map((l) => ({
      item_id: l.item_id,
      sku: l.sku,
      quantity: pick([1, 2]),
    }));
    if (rnd() < 0.75) {
      d.returns = Array.from({ length: pick([1, 1, 2]) }, () => ({
        at: rnd() < 0.1 ? undefined : new Date(t + Math.floor(rnd() * 40 * DAY) + pick([0, 500])).toISOString(),
        total: pick([500, 1000, Math.floor(whole / 2)]),
        by: { name: pick(['Ada', 'Tunde']) },
        items: (d.returned_items as unknown[]).slice(0, 1),
      }));
    }
  }
  return d;
}

// Times spread over the three years, with some at the edges of local days in both zones and on the
// nights summer time starts and ends.
function saleTimes(): number[] {
  const out: number[] = [];
  for (let i = 0; i < 2600; i++) out.push(START + Math.floor(rnd() * SPAN / 1000) * 1000);
  const edges = ['2024-03-10T23:00:00Z', '2024-03-10T22:59:59Z', '2025-04-05T11:00:00Z', '2025-04-05T12:00:00Z', '2025-04-05T13:59:59Z',
    '2025-04-05T14:00:00Z', '2025-09-27T11:59:59Z', '2025-09-27T12:00:00Z', '2025-09-27T13:59:59Z', '2025-09-27T14:00:00Z', '2026-06-30T12:00:00Z'];
  for (const e of edges) for (let k = 0; k < 3; k++) out.push(Date.parse(e));
  return out;
}

// Products sold before the history above and deleted since, handed back on one day under names their
// lines gave them: the day's figures name each by the line taken back first. p9's two sales were made
// in the same second and handed back in the same millisecond, so their ids decide; p8's "A lamp" is
// taken back first and last, its "B lamp" between.
const GONE: [string, string, string, string, string[]][] = [
  ['z0', '2023-10-02T09:00:00.000Z', 'p9', 'B lamp', ['2023-11-15T08:00:00.000Z']],
  ['z1', '2023-10-02T09:00:00.000Z', 'p9', 'A lamp', ['2023-11-15T08:00:00.000Z']],
  ['z2', '2023-10-03T09:00:00.000Z', 'p8', 'A lamp', ['2023-11-15T07:00:00.000Z', '2023-11-15T09:00:00.000Z']],
  ['z3', '2023-10-04T09:00:00.000Z', 'p8', 'B lamp', ['2023-11-15T08:00:00.000Z']],
];

function goneSale([, at, item, name, back]: (typeof GONE)[number]): Record<string, unknown> {
  const quantity = back.length;
  const total = 800 * quantity;
  return {
    created_at: at,
    status: 'refunded',
    total,
    subtotal: total,
    payment: { method: 'cash', amount: total },
    operator: { id: 'u1', name: 'Ada' },
    customer_info: null,
    items: [{ item_id: item, name, sku: null, quantity, price: 800, subtotal: total }],
    returns: back.map((t) => ({ at: t, by: { name: 'Ada' }, total: 800, items: [{ item_id: item, sku: '', quantity: 1 }] })),
    returned_items: [{ item_id: item, sku: '', quantity }],
    returned_total: total,
  };
}

// A product since deleted, sold twice in one second under two names: the day's figures name it by
// its first line, so the sales' ids decide. y0 holds a price in part kobo, so it is read whole,
// and y1, added up by the store, comes after it.
const SAME_SECOND = ['y0', 'y1'].map((id, n) => {
  const price = n === 0 ? 1666.5 : 1500;
  return [id, { created_at: '2023-12-05T10:00:00.000Z', status: 'completed', total: price, subtotal: price, payment: { method: 'cash', amount: price },
    operator: { id: 'u1', name: 'Ada' }, customer_info: null, items: [{ item_id: 'p7', name: n === 0 ? 'A kettle' : 'B kettle', sku: null, quantity: 1, price, subtotal: price }] }] as const;
});

// One week's sales handed back later: each earlier day must read the same whatever came back after
// it. On 10 June, on Ada's shift: a card sale handed back in full the next day on Tunde's shift, a
// cash sale handed back in full that afternoon on another shift, and one handed back at once on
// hers. On 12 June, outside any shift: a transfer whose return an older version wrote without a
// zone, half an hour before midnight UTC (half past midnight in Lagos), and one handed back so the
// same evening.
const LATER: [string, string, string, string | null, string, string | null][] = [
  ['k0', '2025-06-10T10:00:00.000Z', 'card', 'sh-ada', '2025-06-11T09:00:00.000Z', 'sh-tunde'],
  ['k1', '2025-06-10T11:00:00.000Z', 'cash', 'sh-ada', '2025-06-10T15:00:00.000Z', 'sh-late'],
  ['k2', '2025-06-10T12:00:00.000Z', 'cash', 'sh-ada', '2025-06-10T12:20:00.000Z', 'sh-ada'],
  ['k3', '2025-06-12T20:00:00.000Z', 'transfer', null, '2025-06-12T23:30:00', null],
  ['k4', '2025-06-12T21:00:00.000Z', 'cash', null, '2025-06-12T22:50:00', null],
];

function laterSale([, at, method, shift, back, backShift]: (typeof LATER)[number]): Record<string, unknown> {
  const total = 750_000;
  const items = [{ item_id: 'p1', name: 'Rice', sku: null, quantity: 2, price: 375_000, subtotal: total }];
  const ret: Record<string, unknown> = { at: back, by: { name: 'Tunde' }, total, items: [{ item_id: 'p1', sku: '', quantity: 2 }] };
  if (backShift) ret.shift_id = backShift;
  return {
    created_at: at, status: 'refunded', total, subtotal: total, payment: { method, amount: total }, operator: { id: 'u1', name: 'Ada' },
    customer_info: null, items, ...(shift ? { shift_id: shift } : {}), returns: [ret], returned_items: [{ item_id: 'p1', sku: '', quantity: 2 }], returned_total: total,
  };
}

async function seedStore(db: DbDriver): Promise<void> {
  await db.transaction(async (tx) => {
    for (const p of PRODUCTS) await tx.run("INSERT INTO docs (collection, id, data) VALUES ('inventory_items', ?, ?)", [p.id, JSON.stringify(p)]);
    for (const [id, name] of [['c1', 'food'], ['c2', 'Dry goods']]) {
      await tx.run("INSERT INTO docs (collection, id, data) VALUES ('categories', ?, ?)", [id, JSON.stringify({ name })]);
    }
    const times = saleTimes();
    for (const [n, t] of times.entries()) {
      await tx.run("INSERT INTO docs (collection, id, data) VALUES ('sales', ?, ?)", [`s${String(n).padStart(5, '0')}`, JSON.stringify(saleDoc(n, t))]);
    }
    for (const g of GONE) await tx.run("INSERT INTO docs (collection, id, data) VALUES ('sales', ?, ?)", [g[0], JSON.stringify(goneSale(g))]);
    for (const [id, d] of SAME_SECOND) await tx.run("INSERT INTO docs (collection, id, data) VALUES ('sales', ?, ?)", [id, JSON.stringify(d)]);
    for (const k of LATER) await tx.run("INSERT INTO docs (collection, id, data) VALUES ('sales', ?, ?)", [k[0], JSON.stringify(laterSale(k))]);
  });
}

const byKey = <T,>(rows: readonly T[], key: (r: T) => string) => [...rows].sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0));

// Every figure a report shows of a period, in a form two ways of loading can be compared in.
function figures(view: ReportView, catalog: CatalogSnapshot, zone: Zone) {
  const days = daysInPeriod(view.range);
  const rows = productRows(view, catalog);
  const { best, picture, ...overview } = productsOverview(view, catalog, days);
  const profit = profitReport(view, catalog);
  return {
    empty: viewIsEmpty(view),
    summary: summaryReport(view, zone, NOW),
    profit: { ...profit, rows: byKey(profit.rows, (r) => r.key) },
    payments: paymentsReport(view),
    products: byKey(rows, (r) => r.key),
    idle: idleStock(view, catalog).map((r) => [r.item.id, r.quantity, r.valueAtCost, r.valueAtPrice]),
    categories: categoryRows(rows),
    variants: byKey(variantRows(view, catalog), (r) => `${r.product}|${r.sku}|${r.variant}`),
    staff: staffRows(view),
    hours: hoursReport(view, zone),
    customers: customersReport(view),
    units: [...unitsSoldByItem(view)].sort(),
    overview: {
      ...overview,
      rows: byKey(overview.rows, (r) => r.key),
      buyList: overview.buyList.map((e) => ({ ...e, item: e.item.id })),
      notSelling: overview.notSelling.map((r) => r.item.id),
      byMoney: best('revenue').map((r) => r.key),
      byNumber: best('quantity').map((r) => r.key),
      stock: [picture.valueAtCost, picture.valueAtPrice, picture.units],
    },
    compared: comparisonFigures(view, catalog),
  };
}

useHost();
let engine: LocalEngine;
let catalog: CatalogSnapshot;

beforeAll(async () => {
  const db = await openTestDb('report-sums.db');
  await migrate(db);
  await seedStore(db);
  // The loader reads through the engine's driver alone.
  engine = { driver: db } as unknown as LocalEngine;
  catalog = await loadReportCatalog(engine);
}, 120_000);

const ZONES: [string, Zone][] = [
  ['Africa/Lagos', namedZone('Africa/Lagos')],
  ['America/New_York', namedZone('America/New_York')],
  ['Pacific/Auckland', namedZone('Pacific/Auckland')],
];

// The computer's own clock is in Lagos, as the shop's is: a time written without a zone must still
// be read as the store reads it.
const computerZone = process.env.TZ;
beforeAll(() => {
  process.env.TZ = 'Africa/Lagos';
});
afterAll(() => {
  process.env.TZ = computerZone;
});

const PERIODS: [string, string, string][] = [
  ['a day', '2025-06-14', '2025-06-14'],
  ['the day summer time ends in Auckland', '2025-04-06', '2025-04-06'],
  ['the day summer time starts in Auckland', '2025-09-28', '2025-09-28'],
  ['a week', '2024-03-04', '2024-03-10'],
  ['a week of sales handed back later', '2025-06-09', '2025-06-15'],
  ['a month', '2025-02-01', '2025-02-28'],
  ['62 days', '2025-03-01', '2025-05-01'],
  ['63 days', '2025-03-01', '2025-05-02'],
  ['a year', '2025-01-01', '2025-12-31'],
  ['three years', '2024-01-01', '2026-12-31'],
  ['a period with nothing in it', '2023-01-01', '2023-01-31'],
  ['a day of returns of products since deleted', '2023-11-15', '2023-11-15'],
  ['a day of two sales in one second of a product since deleted', '2023-12-05', '2023-12-05'],
];

describe.each(ZONES)('a report in %s', (_, zone) => {
  it.each(PERIODS)('gives %s the figures of its sales read whole', async (_what, first, last) => {
    const range = reportPeriod('custom', NOW, zone, first, last) as Period;
    const whole = await loadReportData(engine, range, { read: 'sales', zone });
    const summed = await loadReportData(engine, range, { zone, catalog });
    const added = figures(summed.view, catalog, zone);
    // The transfers still to confirm come as a count with the period and as a list when asked for.
    added.payments.unconfirmed.sales = await unconfirmedSales(engine, summed.view);
    expect(added).toEqual(figures(whole.view, catalog, zone));
    const before = await loadComparison(engine, range, catalog, { zone });
    const all = figures(whole.view, catalog, zone);
    expect(before.figures).toEqual({
      netSales: all.summary.netSales,
      count: all.summary.count,
      margin: all.profit.margin,
      profitLines: all.profit.lines,
      itemsSold: all.overview.itemsSold,
      namedShare: all.customers.namedShare,
    });
    if (first === '2023-12-05') {
      expect(summed.view.made.map((sale) => sale.id)).toEqual(['y0']);
      expect(summed.view.folded!.count).toBe(1);
    }
    // Most of the sales come added up, named customers, transfers to confirm and returns among
    // them; the odd documents are read whole.
    if (range.to - range.from > 300 * DAY) {
      const folded = summed.view.folded!;
      expect(folded.count).toBeGreaterThan(2 * summed.view.made.length);
      expect(summed.view.made.length).toBeGreaterThan(50);
      expect(folded.customers.filter((c) => c.cid !== null).length).toBeGreaterThan(3);
      expect(folded.unconfirmed.count).toBeGreaterThan(10);
      expect(folded.returns.count).toBeGreaterThan(folded.count / 30);
      expect(folded.returns.undated).toBeGreaterThan(0);
    }
  });
});

// A week read a day at a time adds up to the week read whole: a return counts on the day the money
// went back and nowhere else, and a sale on the day it was made, standing there or not whatever came
// back later. Each day reads the same from the store's sums.
type Keyed = (string | number | null)[][];

function periodFigures(view: ReportView, zone: Zone) {
  const s = summaryReport(view, zone, NOW);
  const byKey = (rows: Keyed) => [...rows].sort((a, b) => (String(a[0]) < String(b[0]) ? -1 : String(a[0]) > String(b[0]) ? 1 : 0));
  return {
    summary: [s.totalSales, s.count, s.itemsSold, s.discounts, s.returns, s.returnCount, s.netSales],
    payments: byKey(paymentsReport(view).rows.map((r) => [r.method, r.count, r.sold, r.returnedCount, r.returnedTotal])),
    staff: byKey(staffRows(view).map((r) => [r.name, r.count, r.sold, r.items, r.discounts, r.returnCount, r.returnTotal])),
  };
}

function dayEnd(view: ReportView) {
  const f = endOfDayFigures(view);
  return [
    f.salesCount, f.netSales, f.items, f.discounts, f.returns.count, f.returns.total,
    f.cash.count, f.cash.sold, f.cash.refunded, f.transfer.count, f.transfer.total, f.transfer.refunded, f.transfer.unconfirmedCount,
    f.card.count, f.card.total, f.card.refunded, ...f.other.flatMap((o) => [o.count, o.total, o.refunded]),
  ];
}

function addedUp(days: ReturnType<typeof periodFigures>[]) {
  const rows = (pick: (d: ReturnType<typeof periodFigures>) => Keyed) => {
    const by = new Map<string, (string | number | null)[]>();
    for (const d of days) {
      for (const [key, ...values] of pick(d)) {
        const was = by.get(String(key));
        by.set(String(key), was ? [key, ...values.map((v, i) => Number(was[i + 1]) + Number(v))] : [key, ...values]);
      }
    }
    return [...by.values()].sort((a, b) => (String(a[0]) < String(b[0]) ? -1 : String(a[0]) > String(b[0]) ? 1 : 0));
  };
  return {
    summary: days[0].summary.map((_, i) => days.reduce((sum, d) => sum + d.summary[i], 0)),
    payments: rows((d) => d.payments),
    staff: rows((d) => d.staff),
  };
}

describe.each(ZONES)('a week in %s', (_, zone) => {
  it('is its seven days added up, each read whole and from the sums, the end of day too', async () => {
    const week = reportPeriod('custom', NOW, zone, '2025-06-09', '2025-06-15') as Period;
    const days = Array.from({ length: 7 }, (_x, i) => reportPeriod('custom', NOW, zone, `2025-06-${String(9 + i).padStart(2, '0')}`, `2025-06-${String(9 + i).padStart(2, '0')}`) as Period);
    const whole = await Promise.all(days.map(async (d) => (await loadReportData(engine, d, { read: 'sales', zone })).view));
    const summed = await Promise.all(days.map(async (d) => (await loadReportData(engine, d, { zone, catalog })).view));
    const all = (await loadReportData(engine, week, { read: 'sales', zone })).view;
    expect(addedUp(whole.map((v) => periodFigures(v, zone)))).toEqual(periodFigures(all, zone));
    expect(summed.map((v) => periodFigures(v, zone))).toEqual(whole.map((v) => periodFigures(v, zone)));
    // The end of day's figures of the week are its days' added up, a way of paying's given back too.
    const ends = whole.map(dayEnd);
    const fixed = (e: number[]) => e.slice(0, 16);
    expect(fixed(ends.reduce((sum, e) => sum.map((x, i) => x + e[i]), fixed(ends[0]).map(() => 0)))).toEqual(fixed(dayEnd(all)));
    // 10 June stands as it closed: Ada's card and cash sale handed back later still count on their
    // day, the one she handed back at once does not; nor does the sale handed back the same evening
    // outside any shift, while the one whose return came after midnight here stands.
    const stands = (id: string) => whole.filter((v) => v.made.some((x) => x.id === id)).map((v) => !v.undone.has(id));
    const lateEnough = zonedParts(Date.parse('2025-06-12T23:30:00Z'), zone).day !== zonedParts(Date.parse('2025-06-12T20:00:00Z'), zone).day;
    expect(['k0', 'k1', 'k2', 'k3', 'k4'].map(stands)).toEqual([[true], [true], [false], [lateEnough], [false]]);
  });
});

describe('the zone of the sums', () => {
  it('finds each change of offset to the second', () => {
    const auckland = ZONES[2][1];
    const year = { from: Date.parse('2025-01-01T00:00:00Z'), to: Date.parse('2026-01-01T00:00:00Z') };
    expect(offsetSegments(auckland, year)).toEqual([
      { until: Date.parse('2025-04-05T14:00:00Z') / 1000, offset: 13 * 3600 },
      { until: Date.parse('2025-09-27T14:00:00Z') / 1000, offset: 12 * 3600 },
      { until: null, offset: 13 * 3600 },
    ]);
    expect(offsetSegments(60, year)).toEqual([{ until: null, offset: 3600 }]);
  });

  it('refuses figures asked in another zone than the sums were split in', async () => {
    const range = reportPeriod('custom', NOW, 60, '2025-01-01', '2025-01-31') as Period;
    const data = await loadReportData(engine, range, { zone: 60, catalog });
    expect(() => summaryReport(data.view, 780, NOW)).toThrow('another time zone');
  });

  it('reads a year in one call to the store, and the period before in one more', async () => {
    const sent: string[] = [];
    const counting = {
      driver: new Proxy(engine.driver, {
        get(target, prop, receiver) {
          const v = Reflect.get(target, prop, receiver);
          return typeof v === 'function' && ['read', 'readApart', 'all', 'run'].includes(String(prop)) ? (...a: unknown[]) => (sent.push(String(prop)), v.apply(target, a)) : v;
        },
      }),
    } as unknown as LocalEngine;
    const range = reportPeriod('custom', NOW, 60, '2025-01-01', '2025-12-31') as Period;
    const loaded = await loadReportData(counting, range, { zone: 60 });
    expect(sent).toEqual(['readApart']);
    await loadComparison(counting, range, loaded.catalog);
    expect(sent).toEqual(['readApart', 'readApart']);
  });
});

// The lines added up as SQL's own grouping adds them: sorted, the line with the smallest place
// giving each group its first line, its sale named when another sale shares its second.
const GROUPED_IN_SQL = `SELECT json_array(${['item_id', 'sku', 'name', 'variant', 'cost', 'q', 'sub', 'n', 's', 'at', 'sale_id', 'idx'].map((c) => `json_group_array(${c})`).join(', ')}) AS columns FROM (
    SELECT item_id, sku, name, variant, cost, q, sub, n, s, at,
      CASE WHEN EXISTS (SELECT 1 FROM sale_reads AS o WHERE o.folded = 1 AND o.at = g.at AND o.id <> g.sale_id)
        OR EXISTS (SELECT 1 FROM sale_reads AS o WHERE o.folded = 0 AND o.at = g.at) THEN g.sale_id END AS sale_id, idx FROM (
      SELECT item_id, sku, name, variant, cost, SUM(quantity) AS q, SUM(subtotal) AS sub, COUNT(*) AS n, COUNT(*) - SUM(again) AS s, MIN(place) AS first, at, sale_id, idx
      FROM sale_lines WHERE at >= ? AND at < ? GROUP BY item_id, cost, sku, name, variant) AS g)`;

describe('the lines of a period', () => {
  it.each(PERIODS.filter(([what]) => ['a month', 'a year', 'three years', 'a period with nothing in it'].includes(what)))(
    'come from the store for %s as SQL would group them, whole and in two halves',
    async (_what, first, last) => {
      const range = reportPeriod('custom', NOW, 60, first, last) as Period;
      const answer = async (st: { sql: string; params: unknown[] }) => JSON.parse(String((await engine.driver.all(st.sql, st.params as never))[0].columns)) as unknown[][];
      const expected = await answer({ sql: GROUPED_IN_SQL, params: saleBounds(range) });
      expect(await answer(linesStatement(range))).toEqual(expected);
      const [below, from] = await Promise.all([answer(linesStatement(range, { below: 'p3' })), answer(linesStatement(range, { from: 'p3' }))]);
      expect(below.map((column, i) => [...column, ...from[i]])).toEqual(expected);
      if (first !== '2023-01-01') expect(expected[0].length).toBeGreaterThan(0);
    },
  );
});

describe("a period's answer", () => {
  it('is the same size when every sale of the period is there twice, and its figures twice as large', async () => {
    const db = await openTestDb('report-doubled.db');
    await migrate(db);
    await db.transaction(async (tx) => {
      for (const p of PRODUCTS) await tx.run("INSERT INTO docs (collection, id, data) VALUES ('inventory_items', ?, ?)", [p.id, JSON.stringify(p)]);
      for (let n = 0; n < 600; n++) {
        const t = Date.parse('2025-01-01T00:00:00Z') + Math.floor((rnd() * 360 * DAY) / 1000) * 1000;
        await tx.run("INSERT INTO docs (collection, id, data) VALUES ('sales', ?, ?)", [`h${String(n).padStart(4, '0')}`, JSON.stringify(shopSale(n, t))]);
      }
    });
    // What the store hands back for a year and the year before it: the rows of each statement, and
    // their length as text.
    const answers: unknown[][][] = [];
    const counting = {
      driver: new Proxy(db, {
        get(target, prop, receiver) {
          const v = Reflect.get(target, prop, receiver);
          if (prop !== 'readApart') return v;
          return async (...a: unknown[]) => {
            const rows = await (v as (...x: unknown[]) => Promise<unknown[][]>).apply(target, a);
            answers.push(rows);
            return rows;
          };
        },
      }),
    } as unknown as LocalEngine;
    const range = reportPeriod('custom', NOW, 60, '2025-01-01', '2025-12-31') as Period;
    const year = async () => {
      answers.length = 0;
      const catalog = await loadReportCatalog(counting);
      const data = await loadReportData(counting, range, { zone: 60, catalog });
      await loadComparison(counting, range, catalog);
      const sent = answers.slice(-2);
      return { data, rows: sent.map((a) => a.map((r) => r.length)), bytes: JSON.stringify(sent).length };
    };
    const once = await year();
    await db.run("INSERT INTO docs (collection, id, data) SELECT collection, id || '-again', data FROM docs WHERE collection = 'sales'");
    const twice = await year();
    expect(once.data.view.made).toEqual([]);
    expect(twice.rows).toEqual(once.rows);
    expect(twice.bytes).toBeLessThan(once.bytes * 1.05);
    const summary = (d: typeof once.data) => summaryReport(d.view, 60, NOW);
    expect(summary(twice.data).netSales).toBe(2 * summary(once.data).netSales);
    expect(summary(twice.data).returnCount).toBe(2 * summary(once.data).returnCount);
    expect(customersReport(twice.data.view).named.net).toBe(2 * customersReport(once.data.view).named.net);
  });
});
