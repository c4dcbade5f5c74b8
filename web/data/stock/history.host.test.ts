// A product's stock and its stock history, step by step as the screens take them, in an offline
// store and in a store linked to the cloud stand-in: after every step the product holds what its
// variants hold (once any has held stock), and the history's lines add up to the product's stock
// and, per variant, to the variant's.
import { afterAll, beforeAll, describe, expect, it, onTestFinished } from 'vitest';
import { applyCommand } from '../../test/cloud/commands';
import { startCloud, type Cloud } from '../../test/cloud/server';
import { call, seedOwner } from '../../test/cloud/fixtures';
import { openEngineAt } from '../../test/support/engine';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { startHost, useHost, type Host } from '../../test/support/host';
import { replicaShop, type LinkedShop, type Shop } from '../../test/support/shops';
import { OfflineCatalogueService } from '../catalogue/service';
import { setEngineOperator } from '../catalogue/hooks';
import type { LocalEngine } from '../engine/engine';
import type { Doc } from '../engine/types';
import type { InvokeFn } from '../native/invoke';
import { formFromProduct, rebuildCombinations, updatePayload, variantsFromProduct } from '../products';
import { enqueue } from '../queue/enqueue';
import { GIVES_WAY_REASON } from './movements';
import { listStockMovements } from './queries';

const owner = { id: 'u1', name: 'Ada', role: 'owner' as const };

// What one product should hold after a step: its stock and each variant's by size (none for a
// product without variants), and the figure its own line took off when it gave way to them.
interface Holds {
  stock: number;
  sizes?: Record<string, number>;
  gaveWay?: number;
}

type Ids = { product: string; copy?: string; category: string; sale?: string };
type Act = (shop: Shop, ids: Ids) => Promise<void>;

const skuOf = async (shop: Shop, id: string, size: string): Promise<string> => {
  const doc = (await shop.engine.getDoc('inventory_items', id))!;
  return doc.variant_combinations.find((v: Doc) => v.combination.Size === size).sku;
};

// The steps a shop person takes.
const make = (stated: number, sizes: [string, number][] | null): Act => async (shop, ids) => {
  const product = await shop.service.inventory.create({
    name: 'Cap', price: 900, quantity_in_stock: stated, category_id: ids.category,
    ...(sizes
      ? {
          variations: [{ name: 'Size', values: sizes.map(([s]) => s) }],
          variant_combinations: sizes.map(([s, q]) => ({ combination: { Size: s }, quantity_in_stock: q })),
        }
      : {}),
  });
  ids.product = product.id;
};
// The edit dialog saved with these sizes: the ones the product has keep their stock, a new one
// takes the stock typed for it.
const edit = (sizes: [string, number][]): Act => async (shop, ids) => {
  const view = (await shop.service.inventory.get(ids.product)) as unknown as Doc;
  const before = variantsFromProduct(view);
  const options = [{ name: 'Size', values: sizes.map(([s]) => s) }];
  const combos = rebuildCombinations(options, before.variant_combinations, 0, undefined, before.variant_combinations).map((c, i) =>
    c.sku ? c : { ...c, quantity_in_stock: sizes[i][1] },
  );
  await shop.service.inventory.update(updatePayload(ids.product, formFromProduct(view), view, before, { variations: options, variant_combinations: combos }));
};
const restock = (size: string, n: number): Act => async (shop, ids) => {
  await shop.service.inventory.restock(ids.product, n, await skuOf(shop, ids.product, size));
};
const count = (size: string, n: number): Act => async (shop, ids) => {
  await shop.service.inventory.correctStock(ids.product, n, 'counted', { variantSku: await skuOf(shop, ids.product, size) });
};
const sell = (size: string, n: number): Act => async (shop, ids) => {
  const sku = await skuOf(shop, ids.product, size);
  ids.sale = (await shop.service.sales.create({ items: [{ item_id: ids.product, sku, quantity: n }], payment: { method: 'cash', amount: 900 * n } })).id;
};
const takeBack: Act = async (shop, ids) => {
  await shop.service.sales.return(ids.sale!);
};
// An order queued on this computer (no screen of the till makes one, but the queue takes them).
const order = (size: string | null, n: number): Act => async (shop, ids) => {
  const line: Doc = { item_id: ids.product, quantity: n };
  if (size) line.sku = await skuOf(shop, ids.product, size);
  await enqueue(shop.engine, 'order.create', { items: [line] });
};
const copy: Act = async (shop, ids) => {
  ids.copy = (await shop.service.inventory.duplicate(ids.product)).id;
};

type Step = [string, Act, Holds, Holds?];

// [what the shop does, then what the product (and its copy, once made) holds]
const sequences: [string, Step[]][] = [
  ['a stated figure, variants at 0, Add stock, then an edit', [
    ['made with 10 and sizes at 0', make(10, [['S', 0], ['M', 0]]), { stock: 10, sizes: { S: 0, M: 0 } }],
    ['3 S come in', restock('S', 3), { stock: 3, sizes: { S: 3, M: 0 }, gaveWay: 10 }],
    ['L added', edit([['S', 0], ['M', 0], ['L', 0]]), { stock: 3, sizes: { S: 3, M: 0, L: 0 } }],
  ]],
  ['a stated figure, variants at 0, Count stock, then an edit', [
    ['made with 10 and sizes at 0', make(10, [['S', 0], ['M', 0]]), { stock: 10, sizes: { S: 0, M: 0 } }],
    ['M counted at 2', count('M', 2), { stock: 2, sizes: { S: 0, M: 2 }, gaveWay: 10 }],
    ['L added with 4', edit([['S', 0], ['M', 0], ['L', 4]]), { stock: 6, sizes: { S: 0, M: 2, L: 4 } }],
  ]],
  ['a stated figure, then variants given stock by an edit', [
    ['made with 10, no sizes', make(10, null), { stock: 10 }],
    ['S 4 and M 6 added', edit([['S', 4], ['M', 6]]), { stock: 10, sizes: { S: 4, M: 6 }, gaveWay: 10 }],
    ['3 M sold', sell('M', 3), { stock: 7, sizes: { S: 4, M: 3 } }],
  ]],
  ['a stated figure kept through edits while no variant holds stock', [
    ['made with 10, no sizes', make(10, null), { stock: 10 }],
    ['S and M added at 0', edit([['S', 0], ['M', 0]]), { stock: 10, sizes: { S: 0, M: 0 } }],
    ['M removed', edit([['S', 0]]), { stock: 10, sizes: { S: 0 } }],
    // Nothing holds stock yet: the product is still counted as a whole and moves with the size.
    ['a variant sold before any was stocked', sell('S', 1), { stock: 9, sizes: { S: -1 } }],
    ['L added while S owes one', edit([['S', 0], ['L', 0]]), { stock: 9, sizes: { S: -1, L: 0 } }],
    ['and taken back', takeBack, { stock: 10, sizes: { S: 0, L: 0 } }],
  ]],
  ['a size ordered and sold before any was counted, then another counted', [
    ['made with 10 and sizes at 0', make(10, [['S', 0], ['M', 0]]), { stock: 10, sizes: { S: 0, M: 0 } }],
    ['an S ordered', order('S', 1), { stock: 9, sizes: { S: -1, M: 0 } }],
    ['4 M come in', restock('M', 4), { stock: 3, sizes: { S: -1, M: 4 }, gaveWay: 10 }],
    ['an S sold', sell('S', 1), { stock: 2, sizes: { S: -2, M: 4 } }],
    ['taken back', takeBack, { stock: 3, sizes: { S: -1, M: 4 } }],
  ]],
  ['variants sold to 0, then an edit', [
    ['made with S 2', make(0, [['S', 2]]), { stock: 2, sizes: { S: 2 } }],
    ['2 S sold', sell('S', 2), { stock: 0, sizes: { S: 0 } }],
    ['M added', edit([['S', 0], ['M', 0]]), { stock: 0, sizes: { S: 0, M: 0 } }],
    ['taken back', takeBack, { stock: 2, sizes: { S: 2, M: 0 } }],
  ]],
  ['a variant that held stock removed', [
    ['made with 10 and sizes at 0', make(10, [['S', 0], ['M', 0]]), { stock: 10, sizes: { S: 0, M: 0 } }],
    ['5 M come in', restock('M', 5), { stock: 5, sizes: { S: 0, M: 5 }, gaveWay: 10 }],
    ['M removed', edit([['S', 0]]), { stock: 0, sizes: { S: 0 } }],
  ]],
  ['copies of a product', [
    ['made with 10 and sizes at 0', make(10, [['S', 0], ['M', 0]]), { stock: 10, sizes: { S: 0, M: 0 } }],
    ['copied', copy, { stock: 10, sizes: { S: 0, M: 0 } }, { stock: 10, sizes: { S: 0, M: 0 } }],
    ['3 S come in', restock('S', 3), { stock: 3, sizes: { S: 3, M: 0 }, gaveWay: 10 }, { stock: 10, sizes: { S: 0, M: 0 } }],
    ['copied again', copy, { stock: 3, sizes: { S: 3, M: 0 } }, { stock: 3, sizes: { S: 3, M: 0 } }],
  ]],
];

async function holds(shop: Shop, id: string) {
  const doc = (await shop.engine.getDoc('inventory_items', id))!;
  const variants: Doc[] = doc.variant_combinations ?? [];
  const sizes = Object.fromEntries(variants.map((v) => [v.combination.Size, v.quantity_in_stock]));
  return { doc, stock: doc.quantity_in_stock as number, sizes: variants.length ? sizes : undefined, skus: new Map(variants.map((v) => [v.sku as string, v.combination.Size as string])) };
}

// Lines as [sku, delta], added up per product (key '') and per variant.
function sums(lines: readonly { sku: string | null; delta: number }[], skus: Map<string, string>): Record<string, number> {
  const out: Record<string, number> = { '': 0 };
  for (const l of lines) {
    out[''] += l.delta;
    if (l.sku !== null) {
      const size = skus.get(l.sku) ?? `gone ${l.sku}`;
      out[size] = (out[size] ?? 0) + l.delta;
    }
  }
  return out;
}

// The product's stock and its variants', and what each history adds up to, as one record.
function expected(h: Holds): Record<string, number> {
  return { '': h.stock, ...(h.sizes ?? {}) };
}
function actual(stock: number, sizes: Record<string, number> | undefined): Record<string, number> {
  return { '': stock, ...(sizes ?? {}) };
}
// A removed variant's lines add up to 0, and a variant at 0 may have none.
const settled = (s: Record<string, number>) => Object.fromEntries(Object.entries(s).filter(([k, v]) => k === '' || v !== 0));

// `elsewhere`: some of the product's changes were made on other computers, so this store's own rows
// hold only part of its history and the cloud's lines fill in the rest.
async function check(shop: Shop, id: string, want: Holds, since: number, what: string, elsewhere = false) {
  const { stock, sizes, skus } = await holds(shop, id);
  expect(actual(stock, sizes), what).toEqual(expected(want));
  // Where the history lands: the store's own rows, and the list the screens read.
  const rows = await shop.engine.driver.all<{ id: number; sku: string | null; delta: number; kind: string; reason: string | null }>(
    'SELECT id, sku, delta, kind, reason FROM stock_movements WHERE item_id = ? ORDER BY id',
    [id],
  );
  if (!elsewhere) expect(settled(sums(rows, skus)), `${what}: stock rows`).toEqual(settled(expected(want)));
  const listed = (await listStockMovements(shop.engine, { itemId: id, limit: 500 })).items;
  expect(settled(sums(listed, skus)), `${what}: history`).toEqual(settled(expected(want)));
  // The figure on the product leaves by a line of its own that says why, only when it gives way.
  const gone = rows.filter((r) => r.id > since && r.reason === GIVES_WAY_REASON);
  expect(gone.map((r) => [r.sku, r.delta, r.kind]), `${what}: the line of the figure that gave way`).toEqual(
    want.gaveWay ? [[null, -want.gaveWay, 'correction']] : [],
  );
  if (shop.cloud) {
    // The cloud holds the same, and its own history adds up the same.
    const cloudDoc = shop.cloud.docs('inventory_items')[id];
    const cloudVariants: Doc[] = cloudDoc.variant_combinations ?? [];
    const cloudSizes = cloudVariants.length ? Object.fromEntries(cloudVariants.map((v) => [v.combination.Size, v.quantity_in_stock])) : undefined;
    expect(actual(cloudDoc.quantity_in_stock, cloudSizes), `${what}: the cloud`).toEqual(expected(want));
    const signed = (t: Doc) => (t.transaction_type === 'sale' ? -Math.abs(t.quantity) : t.transaction_type === 'return' ? Math.abs(t.quantity) : t.quantity);
    const txs = Object.values(shop.cloud.docs('inventory_transactions'))
      .filter((t) => t.inventory_item_id === id)
      .map((t) => ({ sku: (t.sku as string | undefined) ?? null, delta: signed(t) }));
    const cloudSkus = new Map(cloudVariants.map((v) => [v.sku as string, v.combination.Size as string]));
    expect(settled(sums(txs, cloudSkus)), `${what}: the cloud's history`).toEqual(settled(expected(want)));
  }
}

async function lastRow(engine: LocalEngine): Promise<number> {
  const [row] = await engine.driver.all<{ n: number | null }>('SELECT MAX(id) AS n FROM stock_movements');
  return Number(row.n ?? 0);
}

function runSequences(open: (name: string) => Promise<Shop>) {
  it.each(sequences)('%s', async (name, steps) => {
    const shop = await open(name);
    const category = await shop.service.inventory.createCategory({ name: 'Hats' });
    await shop.sync();
    const ids: Ids = { product: '', category: category.id };
    for (const [what, act, product, copied] of steps) {
      const since = await lastRow(shop.engine);
      await act(shop, ids);
      const local = shop.cloud ? { ...shop, cloud: undefined } : shop;
      await check(local, ids.product, product, since, what);
      if (copied) await check(local, ids.copy!, { ...copied, gaveWay: undefined }, since, `${what}: the copy`);
      if (!shop.cloud) continue;
      // Sent and brought back: the cloud's answer leaves every figure and line as it was.
      await shop.sync();
      await check(shop, ids.product, product, since, `${what}, synced`);
      if (copied) await check(shop, ids.copy!, { ...copied, gaveWay: undefined }, since, `${what}: the copy, synced`);
    }
  });
}

describe('stock that adds up', () => {
  useHost();
  let stores = 0;

  describe('in an offline store', () => {
    runSequences(async () => {
      stores += 1;
      const engine = await openEngineAt(`history-${stores}.db`, { clock: manualClock('2026-03-02T09:00:00.000Z'), random: seededRandom(stores) });
      setEngineOperator(engine, owner);
      const service = new OfflineCatalogueService({ engine, business: { name: 'Hat shop' } });
      return { engine, service, sync: async () => undefined };
    });
  });

  describe('in a store linked to the cloud', () => {
    let cloud: Cloud;
    beforeAll(async () => {
      cloud = await startCloud();
    });
    afterAll(async () => {
      await cloud?.close();
    });

    // A replica of the business on a store file of its own, after its first pass.
    // `host`: another computer's command host, with its own files and keychain.
    async function replica(business: string, tokens: LinkedShop['tokens'], host?: Host): Promise<LinkedShop> {
      stores += 1;
      const invoke: InvokeFn | undefined = host ? (name, args) => host.invoke(name, args) : undefined;
      return replicaShop(cloud, `history-${stores}.db`, business, tokens, invoke);
    }

    async function linkedShop(): Promise<LinkedShop> {
      const owned = seedOwner(cloud, `hats${stores + 1}@shop.test`, `Hat shop ${stores + 1}`);
      return replica(owned.businessId, { accessToken: owned.accessToken, refreshToken: owned.refreshToken });
    }

    runSequences(linkedShop);

    // Two tills with the product as it was made; each changes it while the other's change has not
    // reached it, and their commands reach the cloud in either order. After every step each till,
    // the cloud and a new replica hold the same, every history adds up to it, and the figure that
    // gave way to the sizes leaves every history once.
    type TwoTills = [string, [Act, Holds], [Act, Holds], Holds];
    const twoTills: TwoTills[] = [
      ['B adds 4 M, A adds 2 S', [restock('M', 4), { stock: 4, sizes: { S: 0, M: 4 } }], [restock('S', 2), { stock: 2, sizes: { S: 2, M: 0 } }], { stock: 6, sizes: { S: 2, M: 4 } }],
      ['B adds 4 M, A sells an S it never had', [restock('M', 4), { stock: 4, sizes: { S: 0, M: 4 } }], [sell('S', 1), { stock: 9, sizes: { S: -1, M: 0 } }], { stock: 3, sizes: { S: -1, M: 4 } }],
    ];
    const orders = ['B reaches the cloud first', 'A reaches the cloud first'] as const;
    it.each(twoTills.flatMap(([what, b, a, end]) => orders.map((first) => [`${what}; ${first}`, b, a, end, first] as const)))(
      'two tills: %s',
      async (_, [bDoes, bHolds], [aDoes, aHolds], end, first) => {
        // B and the new replica are other computers, each with a host of its own.
        const [hostB, hostFresh] = [await startHost(), await startHost()];
        onTestFinished(async () => {
          await hostB.close();
          await hostFresh.close();
        });
        const a = await linkedShop();
        const category = await a.service.inventory.createCategory({ name: 'Hats' });
        const ids: Ids = { product: '', category: category.id };
        await make(10, [['S', 0], ['M', 0]])(a, ids);
        await a.sync();
        const b = await replica(a.business, a.tokens, hostB);
        const made = { stock: 10, sizes: { S: 0, M: 0 } };
        await check(b, ids.product, made, Infinity, 'B, as made', true);

        const here = (shop: Shop) => ({ ...shop, cloud: undefined });
        await bDoes(b, { ...ids });
        await check(here(b), ids.product, bHolds, Infinity, 'B, its change', true);
        await aDoes(a, ids);
        await check(here(a), ids.product, aHolds, Infinity, 'A, its change', true);

        const [one, two] = first === 'B reaches the cloud first' ? [b, a] : [a, b];
        await one.sync();
        await check(one, ids.product, one === a ? aHolds : bHolds, Infinity, 'the first till synced', true);
        await two.sync();
        await check(two, ids.product, end, Infinity, 'the second till synced', true);
        await one.sync();
        await check(one, ids.product, end, Infinity, 'the first till synced again', true);
        const fresh = await replica(a.business, a.tokens, hostFresh);
        await check(fresh, ids.product, end, Infinity, 'a new replica', true);
        for (const [who, shop] of [['A', a], ['B', b], ['a new replica', fresh]] as const) {
          const listed = (await listStockMovements(shop.engine, { itemId: ids.product, limit: 500 })).items;
          expect(listed.filter((l) => l.reason === GIVES_WAY_REASON).map((l) => [l.sku, l.delta]), `${who}: the figure that gave way`).toEqual([[null, -10]]);
        }
      },
    );

    it('takes the units of an order queued by a till and of one made on the cloud, and a new replica reads the same', async () => {
      const hostFresh = await startHost();
      onTestFinished(() => hostFresh.close());
      const shop = await linkedShop();
      const category = await shop.service.inventory.createCategory({ name: 'Hats' });
      const ids: Ids = { product: '', category: category.id };
      await make(20, null)(shop, ids);
      await shop.sync();
      await order(null, 2)(shop, ids);
      await check({ ...shop, cloud: undefined }, ids.product, { stock: 18 }, Infinity, 'an order queued');
      await shop.sync();
      await check(shop, ids.product, { stock: 18 }, Infinity, 'the order sent');
      cloud.state.cloudUpsert(shop.business, 'customers', 'c1', { name: 'Tolu Bello', phone_no: '08035551234' });
      const made = await call(cloud, 'POST', '/orders/c1', { token: shop.tokens.accessToken, business: shop.business, body: { items: [{ item_id: ids.product, quantity: 3 }] } });
      expect(made.status).toBe(201);
      await shop.sync();
      await check(shop, ids.product, { stock: 15 }, Infinity, 'an order made on the cloud', true);
      const fresh = await replica(shop.business, shop.tokens, hostFresh);
      await check(fresh, ids.product, { stock: 15 }, Infinity, 'a new replica', true);
    });

    it('takes the lines of what other tills did through the change feed, and a new replica reads the same history', async () => {
      const shop = await linkedShop();
      const category = await shop.service.inventory.createCategory({ name: 'Hats' });
      const ids: Ids = { product: '', category: category.id };
      await make(10, [['S', 0], ['M', 0]])(shop, ids);
      await shop.sync();
      const [s, m] = [await skuOf(shop, ids.product, 'S'), await skuOf(shop, ids.product, 'M')];
      // Another till adds 4 M, then sells an S it never had.
      const b = cloud.state.business(shop.business);
      const other = (type: string, payload: Doc) =>
        expect(applyCommand(b, { command_id: `other-${type}-${Math.random()}`, type, payload, operator: { id: 'u2', name: 'Bola' } }, { deviceId: 'other-till', now: cloud.state.isoNow() }).status).toBe('applied');
      other('inventory.adjust_stock', { item_id: ids.product, sku: m, quantity: 4 });
      other('sale.create', { sale_id: 'other-sale', items: [{ item_id: ids.product, sku: s, quantity: 1 }], payment: { method: 'cash', amount: 900 } });
      await shop.sync();
      const want = { stock: 3, sizes: { S: -1, M: 4 } };
      await check(shop, ids.product, want, Infinity, 'after the other till', true);
      const listed = (await listStockMovements(shop.engine, { itemId: ids.product, limit: 500 })).items;
      const fromOthers = listed.filter((l) => l.source === 'server').map((l) => [l.kind, l.sku, l.delta, l.operator?.name]);
      expect(fromOthers.sort((a, b) => String(a[0]).localeCompare(String(b[0])))).toEqual([
        ['correction', null, -10, 'Bola'],
        ['restock', m, 4, 'Bola'],
        ['sale', s, -1, 'Bola'],
      ]);

      // A computer that joins later has only the cloud's lines, and they add up the same.
      const fresh = await replica(shop.business, shop.tokens);
      await check(fresh, ids.product, want, Infinity, 'on a new replica', true);
      expect((await listStockMovements(fresh.engine, { itemId: ids.product, limit: 500 })).items.every((l) => l.source === 'server')).toBe(true);
    });
  });
});
