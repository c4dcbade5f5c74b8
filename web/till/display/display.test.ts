import { describe, expect, it } from 'vitest';
import { tillTotals } from '../../data/till';
import { buildDisplayState, groupAccount, idleState, storedDonePayload, WELCOME } from './state';

const store = { name: 'Shop', logo: null, address: '', phone: '', foot: '', welcome: WELCOME, mono: false };
const cart = (qty = 2) => [{ item: { id: 'a', name: 'Rice', price: 1500 }, quantity: qty }];
const view = (qty = 2) => ({ lines: cart(qty), discount: null, customerName: 'Ada Obi', totals: tillTotals(null, cart(qty), null) });
const base = { store, now: '2026-12-13T10:00:00Z', saleAt: '2026-12-13T10:00:00Z', cashier: 'Chika Eze', done: null, waitingSale: null, bank: null };
const sold = { lines: [{ name: 'Rice', quantity: 2, unitPrice: 150000 }], subtotal: 300000, discount: 0, total: 300000, taxOnTop: false, method: 'cash', customer: { name: 'Ada Obi' } };
const cur = (over: Record<string, unknown> = {}) => ({ ...view(), method: 'cash' as const, tendered: null, reviewing: false, transferIn: false, latestKey: 'a|', ...over });

describe('customer display state', () => {
  it.each([
    ['items while ringing up', {}, 'items'],
    ['review at the payment step', { reviewing: true }, 'review'],
    ['exact cash stays in review', { reviewing: true, tendered: null }, 'review'],
    ['typed 0 is not cash given', { reviewing: true, tendered: '0' }, 'review'],
    ['cash typed', { tendered: '5000' }, 'cash'],
    ['card', { method: 'card' }, 'card'],
    ['transfer', { method: 'transfer' }, 'transfer'],
  ])('%s', (_n, over, stage) => {
    const s = buildDisplayState({ ...base, current: cur(over) });
    expect(s.stage).toBe(stage);
    expect(s.total).toBe(3000);
    expect(s.servedBy).toBe('Chika');
    expect(s.customer).toBe('Ada');
    expect(s.latestKey).toBe(stage === 'items' ? 'a|' : null);
  });

  it('shows change only once the cash covers the total', () => {
    expect(buildDisplayState({ ...base, current: cur({ tendered: '5000' }) })).toMatchObject({ cashGiven: 5000, change: 2000 });
    expect(buildDisplayState({ ...base, current: cur({ tendered: '2000' }) })).toMatchObject({ cashGiven: 2000, change: null });
  });

  it('keeps the thank-you until the next line, then shows a waiting transfer sale as current', () => {
    const done = storedDonePayload({ ...sold, tendered: 500000, change: 200000 });
    const empty = { ...cur(), lines: [], totals: tillTotals(null, [], null) };
    const d = buildDisplayState({ ...base, current: empty, done });
    expect(d).toMatchObject({ stage: 'done', paidWith: 'cash', cashGiven: 5000, change: 2000, servedBy: 'Chika Eze' });
    expect(buildDisplayState({ ...base, current: cur(), done }).stage).toBe('items');
    const waiting = { ...view(1), transferIn: false };
    const bank = { number: '0123456789', name: 'Shop', bank: 'Wema' };
    const w = buildDisplayState({ ...base, current: empty, waitingSale: waiting, bank });
    expect(w).toMatchObject({ stage: 'transfer', total: 1500, bank, waiting: null });
    expect(buildDisplayState({ ...base, current: cur(), waitingSale: waiting, bank }).waiting).toEqual({ total: 1500, bank });
    expect(buildDisplayState({ ...base, current: empty })).toEqual(idleState(store, base.now));
  });

  // The done screen tells what was stored, whatever the cart says: a sale of 1,800 stored in cash with
  // no change while the cart on screen carries a 10% discount still reads 1,800 paid, nothing back.
  it.each([
    ['cash paid exactly', {}, { total: 3000, cashGiven: 3000, change: 0, paidWith: 'cash' }],
    ['cash with change', { tendered: 500000, change: 200000 }, { cashGiven: 5000, change: 2000 }],
    ['a card', { method: 'card' }, { paidWith: 'card', cashGiven: null, change: null }],
    ['a discount', { discount: 30000, subtotal: 330000 }, { subtotal: 3300, discount: 300, total: 3000, discountLabel: '10% off' }],
    ['taxes on top', { taxOnTop: true, taxes: [{ label: 'VAT 7.5%', amount: 22500 }] }, { taxes: [{ label: 'VAT 7.5%', amount: 225 }] }],
    ['taxes inside the prices', { taxes: [{ label: 'VAT 7.5%', amount: 20930 }] }, { taxes: [] }],
  ])('shows a stored sale paid by %s as it was stored', (_n, over, want) => {
    const d = storedDonePayload({ ...sold, ...over }, '10% off');
    expect(d).toMatchObject({ lines: [{ name: 'Rice', qty: 2, price: 1500, amount: 3000 }], count: 2, customer: 'Ada', ...want });
    expect(d.discountLabel).toBe((over as { discount?: number }).discount ? '10% off' : '');
  });

  it('groups a ten-digit account number 3-3-4', () => {
    expect(groupAccount('0123456789')).toBe('012 345 6789');
    expect(groupAccount('12345')).toBe('12345');
  });
});
