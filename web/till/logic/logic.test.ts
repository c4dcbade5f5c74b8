import { describe, expect, it } from 'vitest';
import { memoryStorage, type CartDraft } from '../../data/till';
import { fullMessage, openKey, OpenSalesStore, readOpenRecord } from './openSales';
import { autoMatch, cardCheck, changeMethod, elapsedText, heldAgeText, paymentMessage, tenderedFromKeypad } from './payment';
import { normaliseTillSettings } from '../../shell/app/shared/till-settings';

const line = (id: string, q = 1) => ({ item: { id, name: id.toUpperCase(), price: 100 }, quantity: q });
const withLines = (d: CartDraft, ...ids: string[]): CartDraft => ({ ...d, lines: ids.map((i) => line(i)) });

function store(opts: Partial<ConstructorParameters<typeof OpenSalesStore>[0]> = {}) {
  let now = Date.parse('2026-12-13T10:00:00Z');
  const storage = opts.storage ?? memoryStorage();
  const s = new OpenSalesStore({ storeId: 'st', operatorId: 'op', max: 3, storage, now: () => now, ...opts });
  return { s, storage, tick: (ms: number) => (now += ms) };
}

describe('open sales', () => {
  it('keeps no record for a single empty cash sale, and one as soon as it has a customer', () => {
    const { s, storage } = store();
    expect(storage.getItem(openKey('st', 'op'))).toBeNull();
    s.setDraft((d) => ({ ...d, customer: { id: '', name: 'Ada' } }));
    expect(readOpenRecord(JSON.parse(storage.getItem(openKey('st', 'op'))!))?.sales[0].draft.customer?.name).toBe('Ada');
  });

  it('holds into an empty tab first, then refuses past the limit', () => {
    const { s } = store();
    s.setDraft((d) => withLines(d, 'a'));
    expect(s.start()).toEqual({ ok: true });
    const second = s.currentId;
    s.switchTo(s.sales[0].id);
    expect(s.sales[0].heldAt).toBeUndefined();
    expect(s.sales[1].heldAt).toBeUndefined(); // an empty sale set aside gets no time
    expect(s.start()).toEqual({ ok: true });
    expect(s.currentId).toBe(second); // reused, not a new tab
    s.setDraft((d) => withLines(d, 'b'));
    s.start();
    s.setDraft((d) => withLines(d, 'c'));
    expect(s.sales).toHaveLength(3);
    expect(s.isFull()).toBe(true);
    expect(s.start()).toEqual({ ok: false, reason: 'full' });
    expect(fullMessage(3)).toBe('3 sales are open, the most. Finish one first.');
  });

  it('survives a reload, drops malformed sales and finishes into a fresh sale', () => {
    const { s, storage } = store();
    s.setDraft((d) => withLines(d, 'a'));
    s.setPay((p) => ({ ...p, method: 'card', cardRef: 'x'.repeat(80) }));
    const raw = JSON.parse(storage.getItem(openKey('st', 'op'))!);
    raw.sales.push({ id: raw.sales[0].id, draft: { lines: [] } }, { id: '', draft: {} }, 'junk');
    storage.setItem(openKey('st', 'op'), JSON.stringify(raw));
    const again = store({ storage }).s;
    expect(again.sales).toHaveLength(1);
    expect(again.draft.lines[0].item.id).toBe('a');
    expect(again.pay.cardRef).toHaveLength(60);
    const before = again.currentId;
    again.finish();
    expect(again.currentId).not.toBe(before);
    expect(again.draft.lines).toEqual([]);
    expect(storage.getItem(openKey('st', 'op'))).toBeNull();
  });

  it('migrates the older cart and held sales once', () => {
    const storage = memoryStorage();
    storage.setItem('vorna:till:draft:v1:st:op', JSON.stringify(withLines({ lines: [], customer: null, discount: null }, 'old')));
    const held = ['h1', 'h2', 'h3'].map((id) => ({ id, heldAt: '2026-12-12T10:00:00Z', draft: withLines({ lines: [], customer: null, discount: null }, id) }));
    storage.setItem('vorna:till:held:v1:st', JSON.stringify(held));
    const { s } = store({ storage });
    expect(s.sales.map((x) => x.draft.lines[0].item.id)).toEqual(['old', 'h1', 'h2']);
    expect(s.draft.lines[0].item.id).toBe('old');
    expect(s.held.map((h) => h.id)).toEqual(['h3']);
    expect(storage.getItem('vorna:till:draft:v1:st:op')).toBeNull();
    expect(s.recall('h3')).toBe(false); // full
    s.finish();
    expect(s.recall('h3')).toBe(true);
    expect(storage.getItem('vorna:till:held:v1:st')).toBeNull();
  });

  it('clears sales set aside on an earlier day, except those waiting on a transfer', () => {
    const { s, tick } = store({ clearHeldAtDayEnd: true, matchTransfers: true });
    s.setDraft((d) => withLines(d, 'a'));
    s.start();
    s.setDraft((d) => withLines(d, 'b'));
    s.setPay((p) => changeMethod(p, 'transfer', 0));
    s.start();
    s.setDraft((d) => withLines(d, 'c'));
    tick(24 * 3600_000);
    s.clearDayEnd();
    expect(s.sales.map((x) => x.draft.lines[0].item.id)).toEqual(['b', 'c']);
  });

  it.each([
    [1, 2],
    [25, 10],
    [3.5, 10],
    ['4', 10],
    [4, 4],
  ])('reads maxOpen %s as %s', (v, want) => {
    expect(normaliseTillSettings({ maxOpen: v }).maxOpen).toBe(want);
  });
});

describe('payment', () => {
  it.each([
    [{ cardRef: '', cardLast4: '' }, true, 'Type the reference number from the card slip.'],
    [{ cardRef: ' ab 12 ', cardLast4: '' }, false, null],
    [{ cardRef: '-AB1', cardLast4: '' }, false, 'The reference number looks wrong. It is 4 to 30 letters or digits, as on the slip.'],
    [{ cardRef: 'abc', cardLast4: '' }, false, 'The reference number looks wrong. It is 4 to 30 letters or digits, as on the slip.'],
    [{ cardRef: '12/34-56', cardLast4: '' }, true, 'Type the last 4 digits of the card.'],
    [{ cardRef: '', cardLast4: '40' }, false, 'The last 4 digits of the card need to be 4 digits.'],
    [{ cardRef: '', cardLast4: '4081' }, false, null],
  ])('card check %o required=%s', (pay, req, want) => {
    expect(cardCheck(pay, req)).toBe(want);
  });

  it('words cash that falls short and treats typed exact cash as exact', () => {
    const base = { method: 'cash' as const, deposit: null, cardRef: '', cardLast4: '' };
    const c = { payableKobo: 500_000, matching: false, online: true, requireCardRef: false };
    expect(paymentMessage({ ...base, tendered: '4000' }, c)).toBe('Short by ₦1,000');
    expect(paymentMessage({ ...base, tendered: null }, c)).toBeNull();
    expect(tenderedFromKeypad(5000, 500_000)).toBeNull();
    expect(tenderedFromKeypad(7000, 500_000)).toBe('7000');
    expect(paymentMessage({ ...base, method: 'transfer', tendered: null }, { ...c, matching: true, online: false })).toBe(
      'Matching a transfer needs internet. Take cash or card.',
    );
    expect(paymentMessage({ ...base, method: 'transfer', tendered: null }, { ...c, matching: true })).toBe('Choose the transfer received first.');
  });

  it('matches the oldest deposit of the exact amount since two minutes before transfer was chosen', () => {
    const since = '2026-12-13T10:10:00.000Z';
    const deps = [
      { _id: 'late', reference: 'r3', amount: 5000, created_at: '2026-12-13T10:20:00Z' },
      { _id: 'ok', reference: 'r2', amount: 5000, created_at: '2026-12-13T10:08:30Z' },
      { _id: 'early', reference: 'r1', amount: 5000, created_at: '2026-12-13T10:07:00Z' },
      { _id: 'wrong', reference: 'r0', amount: 5000.5, created_at: '2026-12-13T10:09:00Z' },
    ];
    expect(autoMatch(deps, 500_000, since, new Set())?._id).toBe('ok');
    expect(autoMatch(deps, 500_000, since, new Set(['ok']))?._id).toBe('late');
  });

  it.each([
    [59_000, '0:59', 'just now'],
    [61_000, '1:01', '1 min'],
    [3_725_000, '1h 2m', '1h 2m'],
  ])('words %s ms', (ms, elapsed, held) => {
    expect(elapsedText(ms)).toBe(elapsed);
    expect(heldAgeText(ms)).toBe(held);
  });
});
