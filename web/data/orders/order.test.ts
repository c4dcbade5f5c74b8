import { describe, expect, it } from 'vitest';
import {
  barcodeImage,
  canMoveTo,
  dueLine,
  dueText,
  newOrderBody,
  nextStatus,
  offeredStatuses,
  orderHistory,
  orderLocation,
  orderName,
  orderProgress,
  orderStatus,
  orderTotal,
  orderTotalKobo,
  quantityDigits,
  statusUpdateBody,
  type OrderStatus,
} from '.';

const withTimeline = (...statuses: string[]) => ({ id: 'x', created_at: '2026-12-01T09:00:00Z', timeline: statuses.map((status, i) => ({ status, date: `2026-12-0${i + 1}T10:00:00Z` })) });

describe('where an order stands', () => {
  it.each([
    [['created', 'IN_TRANSIT'], 'in transit'],
    [['shipped'], 'created'],
    [['processing', 'Out-For-Delivery'], 'created'],
    [[], 'created'],
    [['processing', ' delivered '], 'delivered'],
  ])('timeline %j is %s', (statuses, want) => {
    expect(orderStatus(withTimeline(...statuses))).toBe(want);
  });

  it('names an order without name or reference from the end of its id', () => {
    expect(orderName({ id: '64f0c0ffee00ab12f' })).toBe('ORD-AB12F');
    expect(orderName({ id: '64f0c0ffee00ab12f', reference: 'R-9' })).toBe('R-9');
  });
});

describe('status changes', () => {
  it.each<[OrderStatus, OrderStatus]>([
    ['created', 'processing'],
    ['processing', 'in transit'],
    ['in transit', 'delivered'],
    ['delayed', 'delivered'],
    ['delivered', 'delivered'],
    ['cancelled', 'cancelled'],
  ])('proposes after %s: %s', (from, to) => expect(nextStatus(from)).toBe(to));

  it('refuses every move out of a delivered or cancelled order', () => {
    for (const from of ['delivered', 'cancelled'] as OrderStatus[]) {
      expect(offeredStatuses(from)).toEqual([]);
      for (const to of ['created', 'processing', 'in transit', 'delayed', 'delivered', 'cancelled'] as OrderStatus[]) {
        expect(canMoveTo(from, to)).toBe(false);
      }
    }
  });

  it('refuses staying put and going back to created; allows the rest', () => {
    expect(offeredStatuses('in transit')).toEqual(['processing', 'delayed', 'delivered', 'cancelled']);
    expect(canMoveTo('processing', 'processing')).toBe(false);
    expect(canMoveTo('processing', 'created')).toBe(false);
    expect(canMoveTo('created', 'cancelled')).toBe(true);
    expect(canMoveTo('delayed', 'in transit')).toBe(true);
  });

  it('sends a trimmed note and place, leaving out empty ones', () => {
    const now = Date.parse('2026-12-10T08:30:00Z');
    expect(statusUpdateBody('o1', 'delivered', { note: '  Left at gate ', location: '   ' }, now)).toEqual({
      id: 'o1',
      status: { status: 'delivered', note: 'Left at gate', date: '2026-12-10T08:30:00.000Z' },
    });
  });
});

describe('progress and history', () => {
  it('a delayed order keeps the furthest step reached lit', () => {
    const o = withTimeline('processing', 'in transit', 'delayed');
    expect(orderProgress(o)).toEqual({ hidden: false, reached: 2 });
    expect(nextStatus(orderStatus(o))).toBe('delivered');
  });

  it('hides the steps of a cancelled order', () => {
    expect(orderProgress(withTimeline('processing', 'cancelled')).hidden).toBe(true);
  });

  it('adds the creation when the cloud kept none, newest first', () => {
    const h = orderHistory({ created_at: '2026-12-01T09:00:00Z', timeline: [{ status: 'processing', date: '2026-12-02T10:00:00Z', location: { street: '3 Allen Ave', city: 'Ikeja' } }] });
    expect(h.map((e) => [e.status, e.date, e.location])).toEqual([
      ['processing', '2026-12-02T10:00:00Z', '3 Allen Ave, Ikeja'],
      ['created', '2026-12-01T09:00:00Z', ''],
    ]);
  });

  it('shows the last update’s place, else the order’s', () => {
    expect(orderLocation({ location: { name: 'Shop' }, timeline: [{ status: 'processing' }] })).toBe('Shop');
    expect(orderLocation({ location: 'Shop', timeline: [{ status: 'in transit', location: { address: 'Third Mainland Bridge' } }] })).toBe('Third Mainland Bridge');
  });
});

describe('money', () => {
  it('sums the lines in kobo without float error', () => {
    const o = { items: [{ price: 1500.5, quantity: 2 }, { price: 0.1, quantity: 3 }, { quantity: 4 }] };
    expect(orderTotalKobo(o)).toBe(300130);
    expect(orderTotal(o)).toBe(3001.3);
  });
});

describe('the due line', () => {
  const fmt = (d: string) => d;
  // 10 Dec 2026, 23:30 in Lagos (22:30 UTC) and 10 Dec 2026, 19:30 in New York (00:30 UTC on the 11th).
  const lagosNight = Date.parse('2026-12-10T22:30:00Z');
  it.each([
    [{}, 'No due date'],
    [{ eta: '2026-12-10T00:00:00.000Z' }, 'Due today'],
    [{ eta: '2026-12-08T00:00:00.000Z' }, 'Due 2026-12-08 · 2 days late'],
    [{ eta: '2026-12-09T00:00:00.000Z' }, 'Due 2026-12-09 · 1 day late'],
    [{ eta: '2026-12-13T00:00:00.000Z' }, 'Due 2026-12-13 · in 3 days'],
    [{ eta: '2026-12-01T00:00:00.000Z', timeline: [{ status: 'delivered' }] }, 'Was due 2026-12-01'],
  ])('%j → %s', (order, want) => {
    expect(dueText(dueLine(order, lagosNight), fmt)).toBe(want);
  });

  it('keeps the saved day west of UTC', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'America/New_York';
    try {
      // 10:00 on 10 Dec in New York; the eta's midnight UTC is still 9 Dec there by the clock.
      const morning = Date.parse('2026-12-10T15:00:00Z');
      expect(dueText(dueLine({ eta: '2026-12-10T00:00:00.000Z' }, morning), fmt)).toBe('Due today');
      expect(dueText(dueLine({ eta: '2026-12-11T00:00:00.000Z' }, morning), fmt)).toBe('Due 2026-12-11 · in 1 day');
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });
});

describe('new orders', () => {
  it('sends the due day at midnight UTC and one processing entry', () => {
    const now = Date.parse('2026-12-10T08:00:00Z');
    expect(
      newOrderBody({ dueDay: '2026-12-13', note: ' ring twice ', location: ' Ikeja ', lines: [{ item_id: 'p1', name: 'Rice', quantity: 2 }] }, now),
    ).toEqual({
      eta: '2026-12-13T00:00:00.000Z',
      timeline: [{ date: '2026-12-10T08:00:00.000Z', status: 'processing', note: 'ring twice', location: 'Ikeja' }],
      items: [{ item_id: 'p1', name: 'Rice', quantity: 2 }],
      location: 'Ikeja',
    });
  });

  it.each([
    ['12a4', '124'],
    ['1234567', '12345'],
    ['-3', '3'],
  ])('quantity typed %s keeps %s', (typed, kept) => expect(quantityDigits(typed)).toBe(kept));
});

describe('the barcode picture', () => {
  const b64 = 'A'.repeat(100);
  it.each<[unknown, string, ReturnType<typeof barcodeImage>]>([
    ['data:image/png;base64,xyz', 'F', { kind: 'image', src: 'data:image/png;base64,xyz' }],
    [b64, 'F', { kind: 'image', src: `data:image/png;base64,${b64}` }],
    ['iVBORw0', 'F', { kind: 'image', src: 'data:image/png;base64,iVBORw0' }],
    [{ url: '', barcode_ref: 'REF-7' }, 'F', { kind: 'code', code: 'REF-7' }],
    [{ qrcode: 'https://x.example/q.png' }, 'F', { kind: 'image', src: 'https://x.example/q.png' }],
    [null, 'A/B 12', { kind: 'code', code: 'AB12' }],
    ['short text', '', { kind: 'code', code: '12345678' }],
  ])('%j with fallback %j', (answer, fallback, want) => expect(barcodeImage(answer, fallback)).toEqual(want));
});
