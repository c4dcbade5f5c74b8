import { describe, expect, it } from 'vitest';
import { periodBounds } from './period';
import { customerRecord, saleRecord } from './records';
import { pagingWindow, salePayload } from './service';

const vat = { tax_id: 't1', name: 'VAT', kind: 'percent', rate_bp: 750 };

describe('saleRecord', () => {
  const doc = {
    items: [
      { item_id: 'p1', name: 'Shirt', sku: 'SH-M', variant: { size: 'M', colour: 'Red', note: '' }, price: 100000, quantity: 2, subtotal: 200000, total: 215000,
        tax: { prices_include_tax: false, lines: [{ ...vat, amount_kobo: 15000 }] } },
      { item_id: 'p1', name: 'Shirt (M / Red)', sku: 'SH-M', variant: { size: 'M', colour: 'Red' }, price: 100000, quantity: 1, subtotal: 100000, total: 107500,
        tax: { prices_include_tax: false, lines: [{ ...vat, amount_kobo: 7500 }] } },
      'not an item',
    ],
    subtotal: 300000,
    total_discount: 0,
    total: 322500,
    change: 0,
    payment: { method: 'transfer', amount: 322500 },
    status: 'refunded',
    returned_items: [{ item_id: 'p1', sku: 'SH-M', quantity: 1 }],
    reference: 'SRV-9',
    local_ref: 'DAB12-4',
    created_at: '2026-01-05 10:30:00',
    operator: { id: 'u1', name: 'Ada', role: 'cashier' },
  };

  it('maps money, variant names, merged tax lines and the return state', () => {
    const r = saleRecord('s1', doc, { creator: 'Bola', sync: 'pending' });
    expect(r.items.map((i) => [i.name, i.total, i.returned_quantity])).toEqual([
      ['Shirt (M / Red)', 2150, 1],
      ['Shirt (M / Red)', 1075, 0],
    ]);
    expect(r.tax_lines).toEqual([{ tax_id: 't1', label: 'VAT (7.5%)', amount: 225 }]);
    expect([r.tax_total, r.tax_on_top, r.total, r.payment.method, r.payment.amount]).toEqual([225, true, 3225, 'transfer', 3225]);
    expect([r.return_state, r.returned_total, r.net_total]).toEqual(['partial', 1075, 2150]);
    // A sale from elsewhere shows the server's reference; zone-less times are UTC.
    expect([r.reference, r.created_at, r.updated_at, r.creator, r.sync_state]).toEqual([
      'SRV-9', '2026-01-05T10:30:00Z', '2026-01-05T10:30:00Z', 'Bola', 'pending',
    ]);
    expect(r.operator).toEqual({ id: 'u1', name: 'Ada', role: 'cashier' });
  });

  it('fills defaults for a bare document', () => {
    const r = saleRecord('s2', { _local: true, local_ref: 'DAB12-1', reference: 'X', sync_state: 'attention', total: 'abc' }, { sync: 'pending' });
    expect(r).toMatchObject({
      reference: 'DAB12-1', creator: '', source: 'pos', status: 'completed', total: 0, created_at: '1970-01-01T00:00:00.000Z',
      payment: { method: 'cash', amount: 0 }, operator: null, returned_items: null, return_state: 'none', sync_state: 'attention',
    });
    expect('tax_lines' in r).toBe(false);
    expect('sync_state' in saleRecord('s3', {}, { localOnly: true })).toBe(false);
  });
});

describe('customerRecord', () => {
  it('takes the older phone field and fills defaults', () => {
    expect(customerRecord('c1', { name: 'Ada', phone: '0803', payment_terms_days: 'x' })).toEqual({
      id: 'c1', name: 'Ada', email: null, phone_no: '0803', address: '', created_at: '', account_type: 'individual',
      company_name: null, billing_cycle: 'per_order', payment_terms_days: 0, metadata: {},
    });
  });

  it('reads a zone-less time from the server as UTC', () => {
    expect(customerRecord('c2', { created_at: '2026-01-05 10:30' }).created_at).toBe('2026-01-05T10:30Z');
    expect(customerRecord('c3', { created_at: '2026-01-05T10:30:00+01:00' }).created_at).toBe('2026-01-05T10:30:00+01:00');
  });
});

describe('salePayload', () => {
  it('drops absent values and sends a manual discount only when above zero', () => {
    expect(
      salePayload({
        items: [
          { item_id: 'p1', sku: null, quantity: 2, discount: { type: 'manual', amount: 150.6, name: 'Discount at the till' } },
          { barcode: '123', quantity: 1, discount: 0 },
        ],
        payment: { method: 'cash', amount: 5000, reference: undefined },
        customer_data: { name: 'Ada', email: null },
      }),
    ).toEqual({
      items: [
        { item_id: 'p1', quantity: 2, discount: { type: 'manual', amount: 151, name: 'Discount at the till' } },
        { barcode: '123', quantity: 1 },
      ],
      payment: { method: 'cash', amount: 5000 },
      customer_data: { name: 'Ada' },
    });
  });
});

describe('pagingWindow', () => {
  it.each<[Record<string, unknown>, { limit: number; offset: number }]>([
    [{}, { limit: 20, offset: 0 }],
    [{ page_size: 10.7, page_number: 3.2 }, { limit: 10, offset: 20 }],
    [{ page_size: 0, page_number: -4 }, { limit: 1, offset: 0 }],
    [{ page_size: '5', page_number: 'x' }, { limit: 5, offset: 0 }],
  ])('%j', (params, want) => {
    expect(pagingWindow(params)).toEqual(want);
  });
});

describe('periodBounds', () => {
  const local = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h);
  it.each<[string, Date, Date, Date]>([
    // A Sunday belongs to the week that began the Monday before.
    ['weekly', local(2026, 3, 8, 15), local(2026, 3, 2), local(2026, 3, 9)],
    ['weekly', local(2026, 3, 9, 0), local(2026, 3, 9), local(2026, 3, 16)],
    ['daily', local(2026, 12, 31, 23), local(2026, 12, 31), local(2027, 1, 1)],
    ['monthly', local(2026, 12, 31, 23), local(2026, 12, 1), local(2027, 1, 1)],
    ['anything else', local(2026, 2, 14), local(2026, 2, 1), local(2026, 3, 1)],
    ['yearly', local(2026, 6, 1), local(2026, 1, 1), local(2027, 1, 1)],
  ])('%s at %s', (period, now, from, to) => {
    expect(periodBounds(period, now.getTime())).toEqual({ from, to });
  });
});
