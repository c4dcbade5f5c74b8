// A sale the till was told is stored survives the program being killed at any moment.
import { rmSync } from 'node:fs';
import { afterAll, expect, it } from 'vitest';
import { openEngineAt, putDocs } from '../../test/support/engine';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { startHost, type Host } from '../../test/support/host';
import { setTransport } from '../native/transport';
import { enqueue } from './enqueue';

const hosts: Host[] = [];
afterAll(async () => {
  setTransport(null);
  for (const h of hosts) await h.close();
  if (hosts[0]) rmSync(hosts[0].root, { recursive: true, force: true });
});

it('loses no confirmed sale when the host is killed in the middle of 1,000 sales', async () => {
  const first = await startHost({ keep: true });
  hosts.push(first);
  setTransport(first.transport);
  const clock = manualClock('2025-07-01T10:00:00.000Z');
  const till = await openEngineAt('crash.db', { clock, random: seededRandom(11) });
  await putDocs(till, 'inventory_items', { soap: { name: 'Soap', price: 400, quantity_in_stock: 1_000_000 } });

  const confirmed: string[] = [];
  let enough: () => void = () => undefined;
  const reached = new Promise<void>((resolve) => (enough = resolve));
  // All queued at once, as a till's sales would be behind a slow disk.
  const sales = Array.from({ length: 1000 }, () =>
    enqueue(till, 'sale.create', { items: [{ item_id: 'soap', quantity: 1 }], payment: { method: 'cash', amount: 400 } }).then(
      (rec) => {
        confirmed.push(rec.payload.sale_id as string);
        if (confirmed.length === 300) enough();
      },
      () => undefined,
    ),
  );
  await reached;
  await first.kill();
  await Promise.all(sales);
  expect(confirmed.length).toBeGreaterThanOrEqual(300);
  expect(confirmed.length).toBeLessThan(1000);

  const second = await startHost({ root: first.root });
  hosts.push(second);
  setTransport(second.transport);
  const reopened = await openEngineAt('crash.db', { clock, random: seededRandom(12) });
  const stored = new Set((await reopened.driver.all<{ id: string }>("SELECT id FROM docs WHERE collection = 'sales'")).map((r) => r.id));
  for (const id of confirmed) expect(stored.has(id), id).toBe(true);
  // Whatever else got in is whole: dense numbers, one command per sale, stock to match.
  const seqs = (await reopened.driver.all<{ seq: number }>('SELECT seq FROM commands ORDER BY seq')).map((r) => r.seq);
  expect(seqs).toEqual(Array.from({ length: stored.size }, (_, i) => i + 1));
  expect(await reopened.getMeta('device_seq')).toBe(String(stored.size));
  expect((await reopened.getDoc('inventory_items', 'soap'))!.quantity_in_stock).toBe(1_000_000 - stored.size);
  const [moves] = await reopened.driver.all<{ n: number }>('SELECT COUNT(*) AS n FROM stock_movements');
  expect(moves.n).toBe(stored.size);
  // And the till carries on from there.
  const next = await enqueue(reopened, 'sale.create', { items: [{ item_id: 'soap', quantity: 1 }] });
  expect(next.seq).toBe(stored.size + 1);
}, 300_000);
