import { describe, expect, it } from 'vitest';
import { isLate, orderName, orderStatus } from '../../data/orders';
import { ORDERS_HEADER, ordersCsv, ordersFileName } from './OrdersList';

const now = Date.parse('2026-12-13T12:00:00');
const order = (over: Record<string, unknown> = {}) => ({
  id: '65f0c1ab12f',
  created_at: '2026-12-10T09:00:00Z',
  eta: '2026-12-12T09:00:00',
  timeline: [{ status: 'created' }, { status: 'PROCESSING' }],
  items: [
    { name: 'Rice', quantity: 2, price: 1500 },
    { name: 'Oil', quantity: 1, price: 2250.5 },
  ],
  owner: { name: 'Ada', phone_no: '+234 803 555 0101' },
  ...over,
});

describe('orders', () => {
  it.each([
    ['processing and due yesterday', order(), true],
    ['delivered and due yesterday', order({ timeline: [{ status: 'delivered' }] }), false],
    ['due today', order({ eta: '2026-12-13T08:00:00' }), false],
    ['no due date', order({ eta: undefined }), false],
  ])('%s: late is %s', (_n, o, late) => {
    expect(isLate(o, now)).toBe(late);
  });

  it('names and reads the status of an order as the cloud stores it', () => {
    expect(orderName(order())).toBe('ORD-AB12F');
    expect(orderStatus(order({ timeline: [{ status: 'IN_TRANSIT' }] }))).toBe('in transit');
    expect(orderStatus(order({ timeline: [{ status: 'shipped' }] }))).toBe('created');
  });

  it('writes every value quoted, counts item lines and keeps a formula from running', () => {
    const csv = ordersCsv([order({ owner: { name: '=HYPERLINK("x")', phone_no: '0803' } })]);
    const [head, row] = csv.split('\n');
    expect(head).toBe(ORDERS_HEADER);
    expect(row.startsWith(`"ORD-AB12F","'=HYPERLINK(""x"")","0803","2","5250.5","Processing",`)).toBe(true);
    expect(csv.includes('\r')).toBe(false);
    expect(ordersFileName(Date.parse('2026-12-13T23:30:00Z'))).toBe('Orders_2026-12-13.csv');
  });
});
