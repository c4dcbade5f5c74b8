import { describe, expect, it } from 'vitest';
import {
  addInvoiceLine,
  copyWithEmailBody,
  customOrderAddress,
  customOrderStatusLabel,
  describeWithQuantity,
  firstName,
  invoiceBody,
  invoiceKobo,
  isEmailLike,
  otherCustomOrderStatuses,
  requestBody,
} from '.';

describe('custom order requests', () => {
  it.each([
    ['Cake   ', 3, 'Cake\n\nQuantity: 3'],
    ['Cake   ', 1, 'Cake   '],
    ['Cake', '2.9', 'Cake\n\nQuantity: 2'],
    ['Cake', 'lots', 'Cake'],
    ['Cake', -4, 'Cake'],
  ])('%j for %j is sent as %j', (desc, n, want) => expect(describeWithQuantity(desc, n)).toBe(want));

  it('sends no address when none was typed and null for no e-mail', () => {
    expect(requestBody({ name: ' Tolu ', phone_no: '0803', email: ' ', description: 'Cake', address: '  ', howMany: '1' })).toEqual({
      name: 'Tolu',
      email: null,
      phone_no: '0803',
      description: 'Cake',
    });
  });

  it('labels and offers the other statuses', () => {
    expect(customOrderStatusLabel('in_review')).toBe('In review');
    expect(otherCustomOrderStatuses('reviewing')).toEqual(['pending', 'settled', 'archived']);
  });

  it('writes an address object out in full', () => {
    expect(customOrderAddress({ street: '3 Allen Ave', city: 'Ikeja', zip_code: '100271', country: 'NG' })).toBe('3 Allen Ave, Ikeja, 100271, NG');
  });

  it('copies a request with the new e-mail, keeping its product', () => {
    const r = { id: 'r1', name: 'Tolu Bello', phone_no: '0803', description: 'Cake', item_id: 'p1', address: { street: 'x' }, email: null };
    expect(copyWithEmailBody(r, ' tolu@example.com ')).toEqual({ name: 'Tolu Bello', email: 'tolu@example.com', phone_no: '0803', description: 'Cake', item_id: 'p1', address: { street: 'x' } });
    expect(firstName(r.name)).toBe('Tolu');
    expect(firstName('  ')).toBe('the customer');
  });

  it.each([
    ['tolu@example.com', true],
    [' tolu@mail.example.ng ', true],
    ['tolu@example', false],
    ['to lu@example.com', false],
    ['tolu@@example.com', false],
  ])('%j looks like an e-mail: %s', (e, want) => expect(isEmailLike(e)).toBe(want));
});

describe('invoices', () => {
  it('totals 2 × 1500.50 as exactly 300100 kobo', () => {
    const lines = addInvoiceLine(addInvoiceLine([], { item_id: 'p1', name: 'Cake', price: 1500.5 }), { item_id: 'p1', name: 'Cake', price: 1500.5 });
    expect(lines).toEqual([{ item_id: 'p1', name: 'Cake', price: 1500.5, quantity: 2 }]);
    expect(invoiceKobo(lines)).toBe(300100);
    expect(invoiceKobo([{ item_id: 'a', name: 'a', price: 0.1, quantity: 3 }, { item_id: 'b', name: 'b', price: 0.2, quantity: 1 }])).toBe(50);
  });

  it('sends no prices and nulls for what the request lacks', () => {
    const body = invoiceBody({ name: 'Tolu', email: 'tolu@example.com', phone_no: '' }, [{ item_id: 'p1', name: 'Cake', price: 1500.5, quantity: 2 }], '  ');
    expect(body).toEqual({
      customer: { name: 'Tolu', email: 'tolu@example.com', phone_no: null, address: null },
      items: [{ item_id: 'p1', name: 'Cake', quantity: 2 }],
      memo: null,
    });
  });
});
