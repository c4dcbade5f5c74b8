import { describe, expect, it } from 'vitest';
import { heldKey, memoryStorage, saveHeld } from '../../data/till';
import { chargeSale, settledMessage, type ChargeDeps, type ChargeOutcome, type Sale } from './charge';
import { matchTillKey } from './keys';
import { isGtin } from './sale';
import { OpenSalesStore } from './openSales';
import { TillModel, type KeyIn, type KeyPlace, type TillSnapshot } from './till';

// A fake clock and timers the table drives by hand.
function fakeTime() {
  let now = Date.parse('2026-12-14T09:00:00Z');
  const due: { at: number; fn: () => void; id: number }[] = [];
  let ids = 0;
  return {
    now: () => now,
    timers: {
      set: (fn: () => void, ms: number) => {
        due.push({ at: now + ms, fn, id: ++ids });
        return ids;
      },
      clear: (h: unknown) => {
        const i = due.findIndex((d) => d.id === h);
        if (i >= 0) due.splice(i, 1);
      },
    },
    advance(ms: number) {
      now += ms;
      for (const d of due.filter((x) => x.at <= now).sort((a, b) => a.at - b.at)) {
        due.splice(due.indexOf(d), 1);
        d.fn();
      }
    },
  };
}

const RICE = { id: 'rice', name: 'Rice', price: 1500, quantity_in_stock: 20 };
const OIL = { id: 'oil', name: 'Oil', price: 2250, quantity_in_stock: 8 };
const SOAP = { id: 'soap', name: 'Soap', price: 300, quantity_in_stock: 3 };

function till() {
  const time = fakeTime();
  let n = 0;
  const sales = new OpenSalesStore({ storeId: 's', operatorId: 'o', max: 3, storage: memoryStorage(), now: time.now, newKey: () => `${++n}`.padStart(24, '0') });
  const model = new TillModel(sales, { timers: time.timers, now: time.now });
  let at = 0;
  // Keys typed `gap` ms apart wherever `place` says, then Enter after the same gap.
  const type = (text: string, gap: number, place: KeyPlace = 'other', extra: Partial<KeyIn> = {}) => {
    const steps = [];
    for (const ch of text) steps.push(model.key({ key: ch, at: (at += gap), place, ...extra }));
    steps.push(model.key({ key: 'Enter', at: (at += gap), place, ...extra }));
    at += 1000;
    return steps.filter((s) => s.kind !== 'none' && s.kind !== 'hold');
  };
  return { model, sales, time, type };
}

// Keys on a focused quantity (or cash) button, `gap` ms apart by the fake clock: each reaches the
// scanner first, then the button, whose digits ask for its keypad.
function onButton(t: ReturnType<typeof till>, text: string, gap: number, enter = true, target = 'rice|') {
  const steps = [];
  for (const ch of text) {
    t.time.advance(gap);
    steps.push(t.model.key({ key: ch, at: t.time.now(), place: 'other' }));
    if (/[0-9]/.test(ch)) t.model.keypadOnPause(target);
  }
  if (enter) {
    t.time.advance(gap);
    steps.push(t.model.key({ key: 'Enter', at: t.time.now(), place: 'other' }));
  }
  return steps.filter((s) => s.kind !== 'none');
}

const qty = (s: TillSnapshot) => s.lines.map((l) => [l.item.id, l.quantity]);

describe('the till model', () => {
  type T = ReturnType<typeof till>;
  const cases: [string, (t: T) => unknown, (t: T) => void][] = [
    [
      'an add flashes the line, makes it the latest and hands it the focus; the flash ends after 1.2 s',
      ({ model, time }) => {
        model.add(RICE);
        time.advance(1_199);
        expect(model.snapshot().ui).toMatchObject({ flashKey: 'rice|', latestKey: 'rice|', focusLine: 'rice|', edited: true, focus: { to: 'line' } });
        time.advance(1);
      },
      ({ model }) => expect(model.snapshot().ui).toMatchObject({ flashKey: null, latestKey: 'rice|' }),
    ],
    [
      'the cash keypad goes when another method is chosen; a line\'s keypad stays',
      ({ model }) => {
        model.add(RICE);
        model.openKeypad('cash', '2');
        model.setMethod('card', true);
        expect(model.snapshot().ui.keypad).toBeNull();
        model.openKeypad('rice|');
        model.setMethod('transfer', true);
      },
      ({ model }) => expect(model.snapshot().ui.keypad).toEqual({ target: 'rice|', first: null }),
    ],
    [
      'undo puts a removed line of 4 back as 4, at its place',
      ({ model }) => {
        model.add(RICE);
        model.add(OIL);
        model.add(SOAP);
        model.setQuantity('oil|', 4);
        model.remove('oil|');
        expect(qty(model.snapshot())).toEqual([['rice', 1], ['soap', 1]]);
        model.putBack();
      },
      ({ model }) => {
        expect(qty(model.snapshot())).toEqual([['rice', 1], ['oil', 4], ['soap', 1]]);
        expect(model.snapshot().ui.undo).toBeNull();
      },
    ],
    [
      'undo still keeps to the stock left',
      ({ model }) => {
        model.add(SOAP);
        model.setQuantity('soap|', 3);
        model.remove('soap|');
        model.add(SOAP);
        expect(model.putBack()).toMatchObject({ added: 2, message: 'Only 3 left in stock' });
      },
      ({ model }) => expect(qty(model.snapshot())).toEqual([['soap', 3]]),
    ],
    [
      'the undo slot empties after 10 s',
      ({ model, time }) => {
        model.add(RICE);
        model.remove('rice|');
        time.advance(10_000);
        expect(model.putBack()).toBeNull();
      },
      ({ model }) => expect(model.snapshot().lines).toEqual([]),
    ],
    [
      'switching sales closes the keypad, drops the undo slot and the search, and refocuses the search',
      ({ model }) => {
        model.add(RICE);
        model.remove('rice|');
        model.add(OIL);
        model.setSearch('pal');
        model.openKeypad('oil|', '3');
        model.hold();
      },
      ({ model }) => {
        expect(model.snapshot().ui).toMatchObject({ keypad: null, undo: null, search: '', reviewing: false, focus: { to: 'search' } });
        expect(model.snapshot().sales).toHaveLength(2);
      },
    ],
    [
      'the payment step takes the cursor to cash, or to Complete sale for other methods; a line change ends it',
      ({ model }) => {
        model.add(RICE);
        model.review(true, true);
        expect(model.snapshot().ui).toMatchObject({ reviewing: true, focus: { to: 'cash' } });
        model.setMethod('card', true);
        expect(model.snapshot().ui).toMatchObject({ reviewing: true, focus: { to: 'complete' } });
        model.setQuantity('rice|', 2);
      },
      ({ model }) => expect(model.snapshot().ui.reviewing).toBe(false),
    ],
    [
      'a dialog takes the keypad away, and closing it sends the cursor back to the search',
      ({ model }) => {
        model.add(RICE);
        model.openKeypad('rice|');
        model.openDialog('discount');
        expect(model.snapshot().ui.keypad).toBeNull();
        model.closeDialog();
      },
      ({ model }) => expect(model.snapshot().ui).toMatchObject({ dialog: null, focus: { to: 'search' } }),
    ],
    [
      'the variant chooser opened by a scan keeps the focus: nothing asks for the search field',
      ({ model }) => {
        const before = model.snapshot().ui.focus;
        model.chooseVariant({ id: 'shirt', name: 'Shirt' });
        return before;
      },
      ({ model }) => expect(model.snapshot().ui).toMatchObject({ dialog: 'variant', focus: { seq: 0 } }),
    ],
    [
      'a recorded sale finishes its tab, shows the done panel 30 s (kept while the pointer moves) and the display 8 s',
      ({ model, time }) => {
        model.add(RICE);
        const id = model.snapshot().current.id;
        model.recorded(id, { receipt: {}, method: 'cash', totalKobo: 150000, changeKobo: 0 }, { stage: 'done' });
        time.advance(8_000);
        // The cursor rests on the finished sale while it is shown, and goes to the search after.
        expect(model.snapshot().ui).toMatchObject({ doneDisplay: null, focus: { to: 'done' } });
        time.advance(20_000);
        model.pokeDone();
        time.advance(29_000);
        expect(model.snapshot().ui.done).not.toBeNull();
        time.advance(1_000);
      },
      ({ model }) => {
        expect(model.snapshot().ui.done).toBeNull();
        expect(model.snapshot().ui.focus.to).toBe('search');
        expect(model.snapshot().lines).toEqual([]);
      },
    ],
    [
      'a line added clears the done panel at once',
      ({ model }) => {
        model.recorded(model.snapshot().current.id, { receipt: {}, method: 'cash', totalKobo: 1, changeKobo: 0 }, null);
        model.add(OIL);
      },
      ({ model }) => expect(model.snapshot().ui.done).toBeNull(),
    ],
  ];
  it.each(cases)('%s', (_name, act, check) => {
    const t = till();
    act(t);
    check(t);
  });

  const lost = async (): Promise<ChargeOutcome> => ({ kind: 'unknown', message: 'Load failed' });
  const answer = (sale: Sale) => async (): Promise<ChargeOutcome> => ({ kind: 'recorded', sale, found: false, differs: null });

  it('charges a cart under one key through a lost answer and a reload, and a new cart under a new one', async () => {
    const { model, sales } = till();
    model.settleWith({ find: async () => null, finish: (id) => model.recorded(id, { receipt: {}, method: 'cash', totalKobo: 1, changeKobo: 0 }, null) });
    model.add(RICE);
    const keys: [string, boolean][] = [];
    await model.charge(async (key, again) => (keys.push([key, again]), lost()));
    const again = new OpenSalesStore({ storeId: 's', operatorId: 'o', max: 3, storage: (sales as unknown as { storage: never }).storage });
    expect([again.current.key, again.current.pending]).toEqual([keys[0][0], true]);
    await model.charge(async (key, a) => (keys.push([key, a]), { kind: 'refused', code: 'shift_required', message: '' }));
    expect(sales.current.pending).toBe(false);
    await model.charge(async (key, a) => (keys.push([key, a]), { kind: 'recorded', sale: {}, found: false, differs: null }));
    model.add(OIL);
    await model.charge(async (key, a) => (keys.push([key, a]), lost()));
    const k1 = '000000000000000000000001';
    expect(keys).toEqual([[k1, false], [k1, true], [k1, false], ['000000000000000000000002', false]]);
  });

  it('leaves the rest of a cart recorded with less than it holds in the tab to pay, under a new key, paid afresh and without the discount', async () => {
    const { model, sales } = till();
    model.add(SOAP);
    model.add(RICE);
    sales.setPay((p) => ({ ...p, tendered: '2000' }));
    sales.setDraft((d) => ({ ...d, discount: { mode: 'amount', value: 100 } }));
    const rice = model.snapshot().lines[1];
    model.settleWith({ find: async () => null, finish: (id) => model.recorded(id, { receipt: {}, method: 'cash', totalKobo: 30000, changeKobo: 0 }, null, [rice]) });
    await model.charge(answer({}));
    expect(qty(model.snapshot())).toEqual([['rice', 1]]);
    expect(sales.sales).toHaveLength(1);
    expect([sales.current.pay.tendered, sales.current.draft.discount, sales.current.key, sales.current.pending]).toEqual([null, null, undefined, undefined]);
  });

  // The panels re-render from the snapshot alone, so a held sale dropped in its dialog must reach it.
  it('tells its panels when a held sale is dropped', () => {
    const storage = memoryStorage();
    const draft = { lines: [{ item: RICE, quantity: 1 }], customer: null, discount: null } as never;
    // Held by an earlier version: the first comes back as the open sale, the second stays held.
    const held = (id: string) => ({ id, heldAt: '2026-12-14T08:00:00.000Z', heldBy: 'Ada', draft });
    saveHeld(storage, heldKey('s'), [held('h1'), held('h2')]);
    const model = new TillModel(new OpenSalesStore({ storeId: 's', operatorId: 'o', max: 1, storage }));
    const before = model.snapshot();
    let told = 0;
    model.subscribe(() => (told += 1));
    model.sales.discardHeld('h2');
    expect([before.held.map((h) => h.id), model.snapshot().held, told]).toEqual([['h2'], [], 1]);
  });
});

describe('a sale whose answer was lost', () => {
  // Tab 1 holds oil, set aside; tab 2 holds two soaps, charged, and the answer never came. The store
  // either holds the sale under its key, or has none, or cannot be asked.
  const STORED = { id: 'k', reference: 'D1-7', total: 60000, items: [{ item_id: 'soap', name: 'Soap', quantity: 2 }] };
  type Store = 'stored' | 'none' | 'unreachable';
  async function afterLoss(store: Store) {
    const t = till();
    const { model, sales } = t;
    const asked: string[] = [];
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    model.settleWith({
      find: async (key) => {
        asked.push(key);
        await gate;
        if (store === 'unreachable') throw new Error('Load failed');
        return store === 'stored' ? STORED : null;
      },
      // The stored sale's own figures, never the cart's.
      finish: (id, sale, how) =>
        model.recorded(id, { receipt: sale, method: 'cash', totalKobo: sale.total as number, changeKobo: 0 }, { total: sale.total }, [], how.lost ? `Saved as ${String(sale.reference)}` : null),
    });
    model.add(OIL);
    model.hold();
    const aside = sales.sales[0].id;
    model.add(SOAP);
    model.add(SOAP);
    const charged = sales.currentId;
    await model.charge(async () => ({ kind: 'unknown', message: 'Load failed' }));
    return { ...t, asked, release, aside, charged };
  }
  type Lost = Awaited<ReturnType<typeof afterLoss>>;
  const soapOnly = (t: Lost) => expect(qty(t.model.snapshot())).toEqual([['soap', 2]]);

  // Each thing a cashier can do next, what it does once the store says the sale was not stored, and
  // once the store has it: what the notice names as not done, or how the till stands then.
  const next: [string, (t: Lost) => unknown, (t: Lost) => void, string | null | ((t: Lost) => void)][] = [
    ['a line added', (t) => t.model.add(RICE), (t) => expect(qty(t.model.snapshot())).toEqual([['soap', 2], ['rice', 1]]), (t) => {
      // The rice is on the counter: it starts the next sale, under the stored sale's notice.
      const s = t.model.snapshot();
      expect(qty(s)).toEqual([['rice', 1]]);
      expect(s.current.id).not.toBe(t.aside);
      expect(s.ui).toMatchObject({ done: null, notice: { text: 'Saved as D1-7', kind: 'settled' } });
    }],
    ['a quantity changed', (t) => t.model.setQuantity('soap|', 1), (t) => expect(qty(t.model.snapshot())).toEqual([['soap', 1]]), 'Soap set to 1'],
    ['a line removed', (t) => t.model.remove('soap|'), (t) => expect(qty(t.model.snapshot())).toEqual([]), 'taking Soap off'],
    ['a quantity bumped', (t) => t.model.bump('soap|', 1), (t) => expect(qty(t.model.snapshot())).toEqual([['soap', 3]]), 'one more Soap'],
    ['the discount dialog', (t) => t.model.openDialog('discount'), (t) => expect(t.model.snapshot().ui.dialog).toBe('discount'), 'the discount'],
    [
      'a discount given',
      (t) => t.model.setDraft((d) => ({ ...d, discount: { mode: 'percent', value: 10 } })),
      (t) => expect(t.sales.current.draft.discount).toEqual({ mode: 'percent', value: 10 }),
      'the discount',
    ],
    ['the method changed to card', (t) => t.model.setMethod('card', true), (t) => expect(t.sales.current.pay.method).toBe('card'), 'paying by card'],
    ['cash typed', (t) => t.model.setPay((p) => ({ ...p, tendered: '1000' })), (t) => expect(t.sales.current.pay.tendered).toBe('1000'), 'the payment typed'],
    [
      'a customer named',
      (t) => t.model.setDraft((d) => ({ ...d, customer: { id: '', name: 'Bisi Ade' } })),
      (t) => expect(t.sales.current.draft.customer?.name).toBe('Bisi Ade'),
      'naming Bisi Ade',
    ],
    ['the customer picker', (t) => t.model.openDialog('picker'), (t) => expect(t.model.snapshot().ui.dialog).toBe('picker'), 'naming the customer'],
    ['Clear', (t) => t.model.clear(), (t) => expect(t.sales.sales.some((s) => s.id === t.charged)).toBe(false), 'clearing it'],
    ['Hold', (t) => t.model.hold(), (t) => expect(t.sales.current.id).not.toBe(t.charged), 'holding it'],
    ['a switch to the other tab', (t) => t.model.switchTo(t.aside), (t) => expect(t.sales.currentId).toBe(t.aside), null],
    ['Ctrl+Tab', (t) => t.model.nextTab(1), (t) => expect(t.sales.currentId).toBe(t.aside), null],
    ['the stock refresh', (t) => t.model.settle(), () => undefined, null],
  ];
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it.each(next)('%s waits for the store, asked under the cart\'s key, and happens once it has no such sale', async (_n, act, applied) => {
    const t = await afterLoss('none');
    act(t);
    // Nothing has changed before the store answers.
    soapOnly(t);
    expect(t.sales.currentId).toBe(t.charged);
    expect(t.asked).toEqual(['000000000000000000000001']);
    t.release();
    await flush();
    applied(t);
    expect(t.model.snapshot().ui.notice).toBeNull();
    expect(t.model.unsettled(t.charged)).toBe(false);
    expect(t.asked).toHaveLength(1);
  });

  it.each(next)('%s finds the sale stored: it is finished as stored and shown done, and what was asked is not done but named', async (_n, act, _free, stored) => {
    const t = await afterLoss('stored');
    act(t);
    t.release();
    await flush();
    const s = t.model.snapshot();
    expect(t.sales.sales.some((x) => x.id === t.charged)).toBe(false);
    // The other tab is as it was.
    expect(qty({ ...s, lines: s.sales.find((x) => x.id === t.aside)!.draft.lines as never })).toEqual([['oil', 1]]);
    expect(t.asked).toHaveLength(1);
    if (typeof stored === 'function') return stored(t);
    // The next sale is empty and current.
    expect([s.lines, s.current.draft.discount, s.current.draft.customer, s.current.pay.method, s.current.pay.tendered]).toEqual([[], null, null, 'cash', null]);
    expect(s.ui).toMatchObject({ done: { receipt: STORED, totalKobo: 60000 }, doneDisplay: { total: 60000 }, notice: { kind: 'settled' }, dialog: null });
    expect(s.ui.notice?.text).toBe(stored ? `Saved as D1-7 Not done, as it was already saved: ${stored}.` : 'Saved as D1-7');
  });

  it('starts the next sale with every scan and pick taken while the sale was settled, in order, and names each change not made once', async () => {
    const t = await afterLoss('stored');
    t.model.add(RICE);
    t.model.setMethod('card', true);
    t.model.add(OIL);
    t.model.remove('soap|');
    t.model.add(RICE);
    t.model.setMethod('card', true);
    t.release();
    await flush();
    expect(qty(t.model.snapshot())).toEqual([['rice', 2], ['oil', 1]]);
    expect(t.sales.current.pay.method).toBe('cash');
    expect(t.model.snapshot().ui.notice?.text).toBe('Saved as D1-7 Not done, as it was already saved: paying by card; taking Soap off.');
  });

  it('takes a settled sale\'s notice away when the next sale starts once it has been seen, not with the scans that waited on it', async () => {
    const t = await afterLoss('stored');
    t.model.add(RICE);
    t.release();
    await flush();
    expect(t.model.snapshot().ui.notice?.text).toBe('Saved as D1-7');
    // More of the same sale keeps it; so does the next sale begun before it could be read.
    t.time.advance(5_000);
    t.model.add(RICE);
    expect(t.model.snapshot().ui.notice).not.toBeNull();
    t.model.clear();
    t.model.add(OIL);
    expect(t.model.snapshot().ui.notice).toBeNull();
  });

  it.each(next)('%s while the store cannot be asked: refused, and the till says so', async (_n, act) => {
    const t = await afterLoss('unreachable');
    act(t);
    t.release();
    await flush();
    soapOnly(t);
    expect(t.sales.currentId).toBe(t.charged);
    expect(t.model.unsettled(t.charged)).toBe(true);
    expect(t.model.snapshot().ui).toMatchObject({ done: null, dialog: null, notice: { kind: 'unknown' } });
    expect(t.model.snapshot().ui.notice?.text).toMatch(/^The till cannot reach the store yet/);
  });

  it('asks the store once however many things wait on it, and Complete sale joins the same look', async () => {
    const t = await afterLoss('none');
    t.model.add(RICE);
    t.model.setMethod('card', true);
    const sent: boolean[] = [];
    const charged = t.model.charge(async (_k, again) => (sent.push(again), { kind: 'recorded', sale: STORED, found: false, differs: null }));
    t.release();
    await charged;
    expect(t.asked).toHaveLength(1);
    // The look found nothing, so the cart went as it stood then, without a second look.
    expect(sent).toEqual([false]);
  });

  it('sends Complete sale again only after asking the store, while the last look could not say', async () => {
    const t = await afterLoss('unreachable');
    const sent: boolean[] = [];
    t.release();
    await t.model.charge(async (_k, again) => (sent.push(again), { kind: 'recorded', sale: STORED, found: true, differs: null }));
    expect(sent).toEqual([true]);
    expect(t.model.snapshot().ui.notice).toMatchObject({ text: 'Saved as D1-7', kind: 'settled' });
  });

  it('settles every unanswered sale when the till starts again, and its key and mark survive the reload', async () => {
    const t = await afterLoss('stored');
    const storage = (t.sales as unknown as { storage: never }).storage;
    const again = new OpenSalesStore({ storeId: 's', operatorId: 'o', max: 3, storage });
    const model = new TillModel(again);
    const asked: string[] = [];
    model.settleWith({ find: async (k) => (asked.push(k), STORED), finish: (id) => model.recorded(id, { receipt: STORED, method: 'cash', totalKobo: 60000, changeKobo: 0 }, null) });
    await model.settleAll();
    expect(asked).toEqual(['000000000000000000000001']);
    expect(again.sales.map((s) => s.draft.lines.length)).toEqual([1, 0]);
  });

  it('charges under the key chosen when "Complete sale" was pressed, writing and marking nothing before the charge begins', async () => {
    const { model, sales } = till();
    model.add(SOAP);
    const storage = (sales as unknown as { storage: { getItem(k: string): string | null } }).storage;
    const kept = storage.getItem('vorna:till:open:v1:s:o');
    const key = sales.keyFor();
    expect([sales.keyFor(), sales.current.key ?? null, !!sales.current.pending, storage.getItem('vorna:till:open:v1:s:o')]).toEqual([key, null, false, kept]);
    const sent: string[] = [];
    await model.charge(async (k) => (sent.push(k), { kind: 'refused', code: 'x', message: 'No.' }));
    expect([sent, sales.current.key]).toEqual([[key], key]);
  });

  it('keeps the mark of a record written before it: a kept key is a sale that may be stored', () => {
    const storage = memoryStorage();
    const line = { item: { id: 'soap', name: 'Soap', price: 300 }, quantity: 1 };
    storage.setItem('vorna:till:open:v1:s:o', JSON.stringify({ sales: [{ id: 'a', key: 'ab'.repeat(12), draft: { lines: [line] }, pay: {} }], currentId: 'a' }));
    expect(new OpenSalesStore({ storeId: 's', operatorId: 'o', max: 3, storage }).current).toMatchObject({ key: 'ab'.repeat(12), pending: true });
  });

  it('holds a scan made while its own sale is being charged for the next sale, and drops a change to the sale being charged', async () => {
    const { model, sales } = till();
    model.settleWith({ find: async () => null, finish: (id) => model.recorded(id, { receipt: {}, method: 'cash', totalKobo: 1, changeKobo: 0 }, null) });
    model.add(SOAP);
    let answerNow: (o: ChargeOutcome) => void = () => undefined;
    const charged = model.charge(() => new Promise<ChargeOutcome>((r) => (answerNow = r)));
    await flush();
    model.setDraft((d) => ({ ...d, discount: { mode: 'percent', value: 10 } }));
    model.add(RICE);
    expect(qty(model.snapshot())).toEqual([['soap', 1]]);
    answerNow({ kind: 'recorded', sale: {}, found: false, differs: null });
    await charged;
    await flush();
    expect(qty(model.snapshot())).toEqual([['rice', 1]]);
    expect(sales.current.draft.discount).toBeNull();
    expect(model.snapshot().ui.notice).toBeNull();
  });
});

describe('a scanner burst wherever the focus is', () => {
  type T = ReturnType<typeof till>;
  const cases: [string, (t: T) => unknown, unknown, (t: T) => void][] = [
    [
      'on nothing: a fast burst is one code',
      ({ type }) => type('6001234567890', 15),
      [{ kind: 'code', code: '6001234567890', fromSearch: false }],
      () => undefined,
    ],
    [
      'a person typing slower never forms a code: Enter starts the payment step',
      ({ type }) => type('6001234567890', 150),
      [{ kind: 'enter' }],
      () => undefined,
    ],
    [
      'Enter long after fast keys ends no code',
      ({ model }) => {
        model.key({ key: '1', at: 0, place: 'other' });
        model.key({ key: '2', at: 10, place: 'other' });
        return [model.key({ key: 'Enter', at: 400, place: 'other' })];
      },
      [{ kind: 'enter' }],
      () => undefined,
    ],
    [
      'into a quantity keypad the burst opened: the keypad closes unapplied and the whole code goes on',
      ({ model, type }) => {
        model.add(RICE);
        // The first digit reached the focused quantity button, which opened the keypad with it.
        model.openKeypad('rice|', '6');
        return type('6001234567890', 10);
      },
      [{ kind: 'code', code: '6001234567890', fromSearch: false }],
      ({ model }) => {
        expect(model.snapshot().ui.keypad).toBeNull();
        expect(qty(model.snapshot())).toEqual([['rice', 1]]);
      },
    ],
    [
      'a "-" inside a burst on a quantity button is taken back',
      ({ model }) => {
        model.add(RICE);
        model.setQuantity('rice|', 3);
        let at = 5_000;
        const steps = [];
        for (const ch of 'VAR-777') {
          steps.push(model.key({ key: ch, at: (at += 10), place: 'other' }));
          if (ch === '-') model.bump('rice|', -1);
        }
        steps.push(model.key({ key: 'Enter', at: (at += 10), place: 'other' }));
        return steps.filter((s) => s.kind !== 'none');
      },
      [{ kind: 'code', code: 'VAR-777', fromSearch: false }],
      ({ model }) => expect(qty(model.snapshot())).toEqual([['rice', 3]]),
    ],
    [
      'into the search field after typed text: the text comes back and only the burst is the code',
      ({ model, type }) => {
        model.setSearch('pal');
        let at = 0;
        const steps = [];
        for (const ch of '6001234567890') {
          const step = model.key({ key: ch, at: (at += 10), place: 'search' });
          if (step.kind !== 'hold') model.setSearch(model.snapshot().ui.search + ch);
          steps.push(step);
        }
        steps.push(model.key({ key: 'Enter', at: (at += 10), place: 'search' }));
        void type;
        return steps.filter((s) => s.kind !== 'none' && s.kind !== 'hold');
      },
      [{ kind: 'code', code: '6001234567890', fromSearch: false }],
      ({ model }) => expect(model.snapshot().ui.search).toBe('pal'),
    ],
    [
      'into an empty search field the burst is what the field holds: a lookup from the search',
      ({ type }) => type('soap', 10, 'search'),
      [{ kind: 'code', code: 'soap', fromSearch: true }],
      () => undefined,
    ],
    [
      'an arrow key is a person at work: the keys before it are no code',
      ({ model }) => {
        model.key({ key: 's', at: 0, place: 'search' });
        model.key({ key: 'o', at: 10, place: 'search' });
        model.key({ key: 'ArrowDown', at: 20, place: 'search' });
        return [model.key({ key: 'Enter', at: 30, place: 'search' })];
      },
      [{ kind: 'enter' }],
      () => undefined,
    ],
    [
      'capitals come with Shift, which does not break a burst',
      ({ model }) => {
        let at = 0;
        for (const k of ['Shift', 'V', 'Shift', 'A', '1']) model.key({ key: k, at: (at += 5), place: 'other' });
        return [model.key({ key: 'Enter', at: (at += 5), place: 'other' })];
      },
      [{ kind: 'code', code: 'VA1', fromSearch: false }],
      () => undefined,
    ],
    [
      'keys while a dialog is open are dropped',
      ({ type }) => type('6001234567890', 10, 'other', { modal: true }),
      [],
      () => undefined,
    ],
    [
      'keys typed in another field (the card reference) are that field\'s',
      ({ type }) => type('AB1234', 10, 'field'),
      [],
      () => undefined,
    ],
    ['one fast key is too short for a code', ({ type }) => type('7', 10), [{ kind: 'enter' }], () => undefined],
    [
      'three digits typed briskly into an open keypad are its number; four are a code',
      ({ model, type }) => {
        model.add(RICE);
        model.openKeypad('cash', '1');
        const three = type('120', 30);
        model.openKeypad('cash', '4');
        return [...three, ...type('4006', 30)];
      },
      [{ kind: 'enter' }, { kind: 'code', code: '4006', fromSearch: false }],
      ({ model }) => expect(model.snapshot().ui.keypad).toBeNull(),
    ],
    [
      'a burst into a focused quantity button never opens its keypad, however long after',
      (t) => {
        const { model, time } = t;
        model.add(RICE);
        const steps = onButton(t, '6001234567890', 10);
        time.advance(1_000);
        return steps;
      },
      [{ kind: 'code', code: '6001234567890', fromSearch: false }],
      ({ model }) => {
        expect(model.snapshot().ui.keypad).toBeNull();
        expect(qty(model.snapshot())).toEqual([['rice', 1]]);
      },
    ],
    [
      'a digit a person types on the quantity button opens its keypad with it once the keys pause',
      (t) => {
        const { model, time } = t;
        model.add(RICE);
        const steps = onButton(t, '3', 10, false);
        time.advance(100);
        expect(model.snapshot().ui.keypad).toBeNull();
        time.advance(100);
        return steps;
      },
      [],
      ({ model }) => expect(model.snapshot().ui.keypad).toEqual({ target: 'rice|', first: '3' }),
    ],
    [
      'digits typed briskly on the cash button, then Enter: its keypad opens with them and the Enter goes no further',
      (t) => {
        const { model, time } = t;
        model.add(RICE);
        const steps = onButton(t, '12', 30, true, 'cash');
        time.advance(1_000);
        return steps;
      },
      [{ kind: 'keypad' }],
      ({ model }) => expect(model.snapshot().ui.keypad).toEqual({ target: 'cash', first: '12' }),
    ],
    [
      'letters typed on a quantity button without Enter open nothing',
      (t) => {
        const { model, time } = t;
        model.add(RICE);
        const steps = onButton(t, '4A', 10, false);
        time.advance(1_000);
        return steps;
      },
      [],
      ({ model }) => expect(model.snapshot().ui.keypad).toBeNull(),
    ],
  ];
  it.each(cases)('%s', (_name, act, steps, check) => {
    const t = till();
    expect(act(t)).toEqual(steps);
    check(t);
  });

  // What may be asked for before the Enter: a whole retail code with its check digit right.
  it.each([
    ['5012345678900', true],
    ['4006381333931', true],
    ['96385074', true], // EAN-8
    ['036000291452', true], // UPC-A
    ['10012345678902', true], // GTIN-14
    ['5012345678901', false], // a check digit wrong
    ['400638133393', false], // the first twelve digits of a code
    ['501234567890', true], // ... which now and then pass on their own
    ['1234567', false],
    ['50123456789001', false],
    ['SKU-12345678', false],
    ['501234567890 ', false],
  ])('%s reads as a whole barcode: %s', (code, whole) => {
    expect(isGtin(code)).toBe(whole);
  });
});

describe('keys bound for the search field', () => {
  // Keys with the given gaps before each (ms), in the search field unless said: what each key did,
  // and the held keys the screen types in at the end.
  const run = (keys: [string, number, Partial<KeyIn>?][]) => {
    const { model } = till();
    let at = 1_000;
    const did = keys.map(([key, gap, extra]) => {
      const step = model.key({ key, at: (at += gap), place: 'search', ...extra });
      // The screen types a key from the finished sale into the field, which the model then hears.
      if (step.kind === 'type') model.setSearch(model.snapshot().ui.search + key);
      return step.kind === 'type' && step.focus ? 'type+' : step.kind;
    });
    return { did: did.join(' '), held: model.takeHeld(), again: model.takeHeld() };
  };
  // `first` for the first `n` keys: on the finished sale the cursor leaves it only with the second
  // key, and only for a person's.
  const keys = (text: string, gap: number, first: Partial<KeyIn> = {}, n = 1): [string, number, Partial<KeyIn>?][] =>
    [...text].map((k, i): [string, number, Partial<KeyIn>] => [k, gap, i < n ? first : {}]);
  const done = { place: 'done' as const };
  it.each<[string, [string, number, Partial<KeyIn>?][], string, string]>([
    [
      'a scanned code: the first key types, the rest wait and are never typed',
      [...keys('5012345678900', 5), ['Enter', 5]],
      `none ${'hold '.repeat(12)}code`,
      '',
    ],
    ['a scanner at 40 ms a key is still a scanner', [...keys('SOAP-1', 40), ['Enter', 40]], `none ${'hold '.repeat(5)}code`, ''],
    [
      'on the finished sale a scanned code: its first key goes into the field, the cursor stays and the rest wait',
      [...keys('5012345678900', 5, done, 14), ['Enter', 5, done]],
      `type ${'hold '.repeat(12)}code`,
      '',
    ],
    ['on the finished sale "/" only takes the cursor to the search', [['/', 0, done]], 'none', ''],
    // A person, at any pace from 60 to 400 ms a key, with hesitations and pauses before Enter: every
    // key types as it comes and Enter is the field's own.
    ['a person at 60 ms a key', [...keys('sugar', 60), ['Enter', 60]], 'none none none none none enter', ''],
    ['a person at 80 ms a key, a space in the name', [...keys('Rice pack 1', 80), ['Enter', 80]], `${'none '.repeat(11)}enter`, ''],
    ['a person at 135 ms a key after a sale: the second key takes the cursor along', [...keys('sugar', 135, done, 2), ['Enter', 135]], 'type type+ none none none enter', ''],
    ['a person at 400 ms a key after a sale', [...keys('soap', 400, done, 2), ['Enter', 400]], 'type type+ none none enter', ''],
    ['a person at 70 ms a key, then a pause before Enter', [...keys('soap', 70, done, 2), ['Enter', 140]], 'type type+ none none enter', ''],
    ['one letter after a sale, then Enter', [['s', 0, done], ['Enter', 200, done]], 'type enter', ''],
    ['two keys rolled together after a sale: the second waits, then a slower one takes all along', [...keys('sug', 30, done, 3).map(([k, g, e], i): [string, number, Partial<KeyIn>] => [k, i === 2 ? 90 : g, e ?? {}])], 'type hold type+', 'u'],
    ['a hesitation inside the word', [...keys('sug', 70), ...keys('ar', 70).map(([k, g], i): [string, number] => [k, i === 0 ? 130 : g]), ['Enter', 70]], 'none none none none none enter', ''],
    ['a quick Enter after a person\'s keys is still theirs', [...keys('soap', 70), ['Enter', 10]], 'none none none none enter', ''],
    ['two keys rolled together: the second waits for the screen to type it', [['t', 0], ['h', 20]], 'none hold', 'h'],
    ['a slower key after a held one: the held one is the screen\'s to type first', [['t', 0], ['h', 20], ['e', 70]], 'none hold none', 'h'],
    ['keys rolled inside a person\'s word are typed as they come', [['s', 0], ['u', 90], ['g', 20], ['a', 25]], 'none none none none', ''],
    ['a held key then Backspace: still typed, before the Backspace acts', [['a', 0], ['b', 10], ['Backspace', 10]], 'none hold none', 'b'],
    ['a key held down repeats at its own pace and types every time', [['a', 0], ['a', 30, { repeat: true }], ['a', 30, { repeat: true }]], 'none none none', ''],
    ['Enter long after held keys ends no code and leaves them to be typed', [['1', 0], ['2', 10], ['3', 10], ['Enter', 400]], 'none hold hold enter', '23'],
  ])('%s', (_name, keys, did, held) => {
    const r = run(keys);
    expect(r.did.trim()).toBe(did);
    expect(r.held).toBe(held);
    expect(r.again).toBe('');
  });

  it('holds nothing typed on a button, the page or another field', () => {
    for (const place of ['other', 'field'] as const) {
      const { model } = till();
      const did = [...'5012345678900'].map((key, i) => model.key({ key, at: i * 5, place }).kind);
      expect(did).not.toContain('hold');
    }
  });
});

describe('the keyboard map', () => {
  it.each([
    [{ key: 'c', code: 'KeyC', altKey: true }, { action: 'payCash' }],
    [{ key: 'ç', code: 'KeyC', altKey: true }, { action: 'payCash' }],
    [{ key: 'c', code: 'KeyC', altKey: true, shiftKey: true }, null],
    [{ key: 'Tab', ctrlKey: true }, { action: 'nextSale' }],
    [{ key: 'Tab', ctrlKey: true, shiftKey: true }, { action: 'previousSale' }],
    [{ key: '0', ctrlKey: true }, { action: 'goToSale', index: 9 }],
    [{ key: '3', ctrlKey: true }, { action: 'goToSale', index: 2 }],
    [{ key: 'H', ctrlKey: true }, { action: 'hold' }],
    [{ key: 'Enter', ctrlKey: true }, { action: 'complete' }],
    [{ key: 'z', ctrlKey: true, shiftKey: true }, null],
    [{ key: 'b', ctrlKey: true, metaKey: true }, null],
    [{ key: 'b' }, null],
  ])('%o', (e, want) => expect(matchTillKey(e)).toEqual(want));
});

describe('charging a cart', () => {
  const sale = { id: 'k', reference: 'D1-1' };
  const lost = () => Promise.reject('Load failed');
  // A cart as the payload carries it, and the sale a store keeps for it.
  const line = (item_id: string, quantity: number, variant: string | null = null) => ({ item_id, quantity, shown: { price: 30000, variant_sku: variant } });
  const SOAP = line('soap', 1);
  const RICE = line('rice', 1);
  const soapSold = { id: 'k', reference: 'D1-1', items: [{ item_id: 'soap', name: 'Soap', sku: 'SP-1', quantity: 1 }] };
  const bothSold = { ...soapSold, items: [...soapSold.items, { item_id: 'rice', name: 'Rice', sku: null, quantity: 1 }] };
  const deps = (o: Partial<ChargeDeps> & { stored?: Sale | boolean }): ChargeDeps & { sent: number } => {
    const kept: Sale | null = o.stored === true ? sale : o.stored || null;
    const d = {
      sent: 0,
      refresh: async () => [],
      create: async () => {
        d.sent += 1;
        return kept ?? sale;
      },
      find: async () => kept,
      ...o,
    };
    return d;
  };
  const recorded = (s: object, found: boolean, differs: object | null = null) => ({ kind: 'recorded', sale: s, found, differs });
  it.each([
    ['an answer', deps({}), false, recorded(sale, false), 1, []],
    ['a refusal with a code says nothing was charged', deps({ create: () => Promise.reject({ code: 'shift_required', message: 'Start your shift.' }) }), false, { kind: 'refused', code: 'shift_required', message: '' }, 0, []],
    ['a lost answer, and the store has the key: the stored sale', deps({ create: lost, stored: true }), false, recorded(sale, true), 0, []],
    ['a lost answer, and the store has no such key: not saved', deps({ create: lost }), false, { kind: 'refused', code: null, message: 'Load failed' }, 0, []],
    ['a lost answer and no store to ask: nobody can tell', deps({ create: lost, find: lost }), false, { kind: 'unknown', message: 'Load failed' }, 0, []],
    ['a cart charged before whose sale is stored is not sent again', deps({ stored: true }), true, recorded(sale, true), 0, []],
    ['a cart charged before, unchanged: its stored sale, as it was', deps({ stored: soapSold }), true, recorded(soapSold, true), 0, [SOAP]],
    ['a line added after a lost answer: the stored sale, with the added line still to pay', deps({ stored: soapSold }), true,
      recorded(soapSold, true, { extra: [{ key: 'rice|', quantity: 1 }], missing: [] }), 0, [SOAP, RICE]],
    ['a line removed after a lost answer: the stored sale, naming what it holds beyond the cart', deps({ stored: bothSold }), true,
      recorded(bothSold, true, { extra: [], missing: [{ name: 'Rice', quantity: 1 }] }), 0, [SOAP]],
    ['one more of a line: only the extra unit is still to pay', deps({ stored: soapSold }), true, recorded(soapSold, true, { extra: [{ key: 'soap|', quantity: 2 }], missing: [] }), 0, [line('soap', 3)]],
    ['another variant of a product: the one sold stays on the receipt, the new one is to pay', deps({ stored: { ...soapSold, items: [{ item_id: 'hat', name: 'Hat (S)', sku: 'H-S', quantity: 1 }] } }), true,
      recorded({ ...soapSold, items: [{ item_id: 'hat', name: 'Hat (S)', sku: 'H-S', quantity: 1 }] }, true, { extra: [{ key: 'hat|H-M', quantity: 1 }], missing: [{ name: 'Hat (S)', quantity: 1 }] }), 0, [line('hat', 1, 'H-M')]],
    ['an earlier cart lands under the key before the send: told apart like a found one', deps({ create: async () => soapSold }), false,
      recorded(soapSold, false, { extra: [{ key: 'rice|', quantity: 1 }], missing: [] }), 0, [SOAP, RICE]],
    ['a moved price stops the charge', deps({ refresh: async () => ['The price of Rice is now ₦1,600.'] }), false, { kind: 'changed' }, 0, []],
  ])('%s', async (_n, d, again, want, sent, items) => {
    expect(await chargeSale(d, 'k', () => ({ items }), again)).toEqual(want);
    expect(d.sent).toBe(sent);
  });

  it.each([
    ['added', { extra: [{ key: 'rice|', quantity: 1 }], missing: [] }, 0, 'This sale was already saved as receipt D1-1 (₦300) before it was changed, so it was not charged again. Its receipt is in My sales. What was added since is still to pay.'],
    ['removed, with change owed', { extra: [], missing: [{ name: 'Rice', quantity: 1 }] }, 20000,
      'This sale was already saved as receipt D1-1 (₦300) before it was changed, so it was not charged again. Give ₦200 change for it. Rice is on that receipt but no longer in the cart: take it back if the customer is not keeping it.'],
    ['several removed', { extra: [], missing: [{ name: 'Rice', quantity: 2 }, { name: 'Oil', quantity: 1 }] }, 0,
      'This sale was already saved as receipt D1-1 (₦300) before it was changed, so it was not charged again. Rice ×2 and Oil are on that receipt but no longer in the cart: take them back if the customer is not keeping them.'],
  ])('tells the cashier what was recorded when the cart was %s', (_n, differs, change, want) => {
    expect(settledMessage('D1-1', 30000, change, differs)).toBe(want);
  });
});
