import { describe, expect, it } from 'vitest';
import { heldKey, memoryStorage, saveHeld } from '../../data/till';
import { chargeSale, settledMessage, type ChargeDeps, type Sale } from './charge';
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
    [
      'a charged cart keeps its key through a reload, and a new cart gets a new one',
      ({ model, sales }) => {
        model.add(RICE);
        const first = model.chargeKey();
        expect(model.chargeKey()).toEqual({ key: first.key, again: true });
        const again = new OpenSalesStore({ storeId: 's', operatorId: 'o', max: 3, storage: (sales as unknown as { storage: never }).storage });
        expect(again.current.key).toBe(first.key);
        model.recorded(model.snapshot().current.id, { receipt: {}, method: 'cash', totalKobo: 1, changeKobo: 0 }, null);
        model.add(OIL);
        return first;
      },
      ({ model }) => expect(model.chargeKey()).toEqual({ key: '000000000000000000000002', again: false }),
    ],
    [
      'a sale recorded with less than its cart leaves the rest in the tab to pay, under a new key, paid afresh and without the discount',
      ({ model, sales }) => {
        model.add(SOAP);
        model.add(RICE);
        sales.setPay((p) => ({ ...p, tendered: '2000' }));
        sales.setDraft((d) => ({ ...d, discount: { mode: 'amount', value: 100 } }));
        const first = model.chargeKey();
        const rice = model.snapshot().lines[1];
        model.recorded(model.snapshot().current.id, { receipt: {}, method: 'cash', totalKobo: 30000, changeKobo: 0 }, null, [rice]);
        return first;
      },
      ({ model, sales }) => {
        expect(qty(model.snapshot())).toEqual([['rice', 1]]);
        expect(sales.sales).toHaveLength(1);
        expect([sales.current.pay.tendered, sales.current.draft.discount]).toEqual([null, null]);
        expect(model.chargeKey()).toEqual({ key: '000000000000000000000002', again: false });
      },
    ],
  ];
  it.each(cases)('%s', (_name, act, check) => {
    const t = till();
    act(t);
    check(t);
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

describe('keys held back from the search field', () => {
  // Keys into the search field with the given gaps before each (ms), then what the field was given:
  // what each key did, and the held keys the screen types in at the end.
  const run = (keys: [string, number, Partial<KeyIn>?][]) => {
    const { model } = till();
    let at = 1_000;
    const did = keys.map(([key, gap, extra]) => model.key({ key, at: (at += gap), place: 'search', ...extra }).kind);
    return { did: did.join(' '), held: model.takeHeld(), again: model.takeHeld() };
  };
  it.each<[string, [string, number, Partial<KeyIn>?][], string, string]>([
    [
      'a scanned code: the first key types, the rest wait and are never typed',
      [...[...'5012345678900'].map((k): [string, number] => [k, 5]), ['Enter', 5]],
      `none ${'hold '.repeat(12)}code`,
      '',
    ],
    ['a person\'s keys type as they come', [['r', 0], ['i', 90], ['c', 150], ['e', 70]], 'none none none none', ''],
    ['two keys rolled together: the second waits for the screen to type it', [['t', 0], ['h', 20]], 'none hold', 'h'],
    ['a slower key after a held one: the held one is the screen\'s to type first', [['t', 0], ['h', 20], ['e', 70]], 'none hold none', 'h'],
    ['a held key then Backspace: still typed, before the Backspace acts', [['a', 0], ['b', 10], ['Backspace', 10]], 'none hold none', 'b'],
    ['a key held down repeats at its own pace and types every time', [['a', 0], ['a', 30, { repeat: true }], ['a', 30, { repeat: true }]], 'none none none', ''],
    ['Enter long after held keys ends no code and leaves them to be typed', [['1', 0], ['2', 10], ['3', 10], ['Enter', 400]], 'none hold hold enter', '23'],
    [
      'on the finished sale a scanned code waits whole and is never typed',
      [...[...'5012345678900'].map((k): [string, number, Partial<KeyIn>] => [k, 5, { place: 'done' }]), ['Enter', 5, { place: 'done' }]],
      `${'hold '.repeat(13)}code`,
      '',
    ],
    ['on the finished sale a person\'s first letters wait, to go on into the search', [['r', 0, { place: 'done' }], ['i', 150, { place: 'done' }]], 'hold hold', 'ri'],
    ['on the finished sale "/" only takes the cursor to the search', [['/', 0, { place: 'done' }]], 'none', ''],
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
