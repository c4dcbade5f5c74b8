import { describe, expect, it } from 'vitest';
import { customerFigures, customerForm, customerPayload, invoiceTotalKobo, normalisePhone, saleIsTheirs } from './customers';

const sale = (over: Record<string, unknown>) => ({
  id: 's',
  atMs: 0,
  total: 1000,
  returnedTotal: 0,
  status: 'completed' as const,
  unverified: false,
  customerId: null,
  customerPhone: null,
  customerEmail: null,
  customerName: null,
  ...over,
});
const tolu = { id: 'c1', name: 'Tolu Bello', phone_no: '0803 555 1234', email: 'Tolu@Example.com' };

describe('whose sale it is', () => {
  it.each([
    ['+234 803 555 1234', '08035551234'],
    ['2348035551234', '08035551234'],
    ['8035551234', '08035551234'],
    ['0803-555-1234', '08035551234'],
  ])('%s is the line %s', (raw, norm) => expect(normalisePhone(raw)).toBe(norm));

  it.each([
    ['an id decides, even against a matching phone', { customerId: 'c2', customerPhone: '08035551234' }, false],
    ['its own id', { customerId: 'c1' }, true],
    ['the phone in the international form', { customerPhone: '+234 803 555 1234', customerName: 'Someone' }, true],
    ['another phone, same name', { customerPhone: '08099999999', customerName: 'Tolu Bello' }, false],
    ['the e-mail in another case', { customerEmail: ' tolu@example.COM ' }, true],
    ['only the name', { customerName: ' tolu bello ' }, true],
    ['no name at all', {}, false],
  ])('%s', (_, over, theirs) => expect(saleIsTheirs(sale(over), tolu)).toBe(theirs));

  it('adds what they spent after returns, and leaves fully returned sales out of the count', () => {
    const f = customerFigures(
      [
        sale({ id: 'a', atMs: 1, customerId: 'c1', total: 5000, returnedTotal: 5000, status: 'refunded' }),
        sale({ id: 'b', atMs: 3, customerId: 'c1', total: 3000, returnedTotal: 1000 }),
        sale({ id: 'c', atMs: 2, customerId: 'c1', total: 2000, unverified: true }),
        sale({ id: 'd', atMs: 4, customerId: 'c9', total: 9999 }),
      ],
      tolu,
    );
    expect(f.sales.map((s) => s.id)).toEqual(['b', 'c', 'a']);
    expect([f.spentKobo, f.count, f.lastAtMs]).toEqual([4000, 2, 3]);
    expect(f.unconfirmed).toEqual({ count: 1, kobo: 2000 });
  });
});

describe('the customer form', () => {
  it('shows only the street of an address object, and sends only what is filled', () => {
    const form = customerForm({ name: 'Ada', address: { street: '5 Allen Ave', city: 'Ikeja' }, account_type: 'individual', company_name: 'X' });
    expect(form.address).toBe('5 Allen Ave');
    expect(customerPayload({ ...form, name: ' Ada ', email: ' ' })).toEqual({ name: 'Ada', account_type: 'individual', address: '5 Allen Ave' });
    expect(customerPayload({ ...form, account_type: 'business', company_name: ' Ada Ltd ' })).toMatchObject({ company_name: 'Ada Ltd' });
  });

  const stored = { name: 'Ada', phone_no: '0803', email: 'a@x.ng', address: { street: '5 Allen Ave', city: 'Ikeja', state: 'Lagos' }, account_type: 'business', company_name: 'Ada Ltd' };
  it.each<[string, Record<string, unknown>, Record<string, unknown>, Record<string, unknown>]>([
    ['clears what was emptied', stored, { phone_no: ' ', email: '', company_name: '' }, { phone_no: null, email: null, company_name: null }],
    ['keeps the other parts of an address', stored, { address: ' 14 Allen Ave ' }, { address: { street: '14 Allen Ave', city: 'Ikeja', state: 'Lagos' } }],
    ['clears an address emptied', stored, { address: '' }, { address: null }],
    ['sends a text address as text', { ...stored, address: '5 Allen Ave' }, { address: '6 Allen Ave' }, { address: '6 Allen Ave' }],
    ['leaves the business name of a person alone', { ...stored, account_type: 'individual' }, { company_name: '' }, { company_name: undefined }],
  ])('an edit %s', (_what, before, typed, sent) => {
    const payload = customerPayload({ ...customerForm(before), ...typed }, before);
    expect(payload).toMatchObject({ name: 'Ada', ...Object.fromEntries(Object.entries(sent).filter(([, v]) => v !== undefined)) });
    for (const [k, v] of Object.entries(sent)) if (v === undefined) expect(payload).not.toHaveProperty(k);
  });
});

it('sums invoice lines exactly in kobo', () => {
  expect(invoiceTotalKobo([{ price: 1500.5, quantity: 2 }])).toBe(300100);
  expect(invoiceTotalKobo([{ price: 0.1, quantity: 3 }, { price: 0.2, quantity: 1 }])).toBe(50);
});
