import { describe, expect, it } from 'vitest';
import type { Doc, LocalEngine } from '../../../data/engine';
import { enqueue } from '../../../data/queue';
import { closeShift, openShift } from '../../../data/shifts';
import { applyChanges, listCommands, recordResult, resolveInbox } from '../../../data/sync';
import { openEngineAt } from '../../../test/support/engine';
import { manualClock, seededRandom } from '../../../test/support/fixtures';
import { useHost } from '../../../test/support/host';
import { buildFeed, countNeeds, detailsText } from './feed';
import '../../../data/planners/catalogue';
import '../../../data/planners/sale';

let files = 0;

async function shop(): Promise<LocalEngine> {
  files += 1;
  const engine = await openEngineAt(`feed-${files}.db`, { clock: manualClock(), random: seededRandom(files) });
  engine.setOperator({ id: 'u1', name: 'Ada', role: 'cashier' });
  const docs: Record<string, Doc> = { p1: { name: 'Bread', price: 150000, quantity_in_stock: 10, SKU: 'BRD' } };
  await applyChanges(engine, Object.entries(docs).map(([doc_id, payload]) => ({ op: 'upsert', collection: 'inventory_items', doc_id, payload })), 1);
  return engine;
}

const sell = (engine: LocalEngine, quantity: number) =>
  enqueue(engine, 'sale.create', { items: [{ item_id: 'p1', quantity }], payment: { method: 'transfer', amount: 150000 * quantity } });

describe('the sending feed', () => {
  useHost();

  it('puts refusals first, then notes, then what waits, each in shop words', async () => {
    const engine = await shop();
    const shift = await openShift(engine, { openingCash: 0 });
    const flagged = await sell(engine, 2);
    const noted = await sell(engine, 1);
    await sell(engine, 3);
    await closeShift(engine, { shiftId: shift.id, counted: 0 });
    const close = (await listCommands(engine, 'pending')).find((c) => c.type === 'shift.close')!;

    await recordResult(engine, { command_id: flagged.commandId, status: 'needs_attention', error: 'Product was deleted' });
    await recordResult(engine, {
      command_id: noted.commandId,
      status: 'adjusted',
      adjustments: [{ type: 'underpaid', paid: 100000, total: 150000 }],
    });
    await recordResult(engine, { command_id: close.commandId, status: 'rejected', error: 'Shift NOT FOUND' });

    const feed = await buildFeed(engine, { pendingCount: 250 });
    const problem = feed.needs.find((n) => n.key === `c:${flagged.commandId}`)!;
    expect(problem).toMatchObject({
      kind: 'problem',
      title: "Vorna didn't take this sale",
      why: 'Product was deleted',
      facts: '2 items · Transfer · ₦3,000',
      who: 'Ada',
    });
    expect(problem.subject.about).toMatch(/^Sale #\S+/);
    expect(problem.subject.link).toEqual({ label: 'Open sale', to: `/sales/${flagged.payload.sale_id}` });
    expect(problem.inboxIds).toHaveLength(1);

    const note = feed.needs.find((n) => n.kind === 'note' && n.title === 'The sale was paid short')!;
    expect(note.body).toBe('The payment (₦1,000) was less than the total (₦1,500). It is recorded as sold; follow up with the customer if money is owed.');

    const ended = feed.needs.find((n) => n.key === `c:${close.commandId}`)!;
    expect(ended.why).toBe('Vorna never got the start of this shift, so it has nothing to end.');
    expect(ended.todo).toMatch(/The shift just won't be on Vorna online\.$/);
    expect(feed.needs.findIndex((n) => n.kind === 'note')).toBeGreaterThan(feed.needs.findIndex((n) => n.kind === 'problem'));

    const pending = await listCommands(engine, 'pending');
    expect(feed.waiting.map((w) => w.key)).toEqual(pending.map((c) => c.commandId).reverse());
    expect(feed.waitingMore).toBe(250 - feed.waiting.length);

    expect(await countNeeds(engine)).toEqual({ problems: 2, notes: 1 });

    const details = detailsText(problem, 'Today, 10:15');
    expect(details.split('\n')).toEqual([
      problem.subject.about,
      '2 items · Transfer · ₦3,000',
      'Made on this computer: Today, 10:15 by Ada',
      'Items:',
      expect.stringMatching(/^  2 × /),
      "Vorna didn't take this sale. Product was deleted",
    ]);

    await resolveInbox(engine, note.inboxIds[0]);
    const later = await buildFeed(engine);
    expect(later.needs.some((n) => n.key === note.key)).toBe(false);
    expect(later.seen).toEqual([expect.objectContaining({ key: note.key.replace('i:', 's:'), title: 'The sale was paid short' })]);
  });
});
