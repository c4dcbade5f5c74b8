// A customer edited through the form's payload and read back from where it lands: the store's
// document, the record the screens get, and the cloud's copy once synced.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startCloud, type Cloud } from '../../test/cloud/server';
import { useHost } from '../../test/support/host';
import { linkedShop, offlineShop, type Shop } from '../../test/support/shops';
import { customerForm as formOf, customerPayload, type CustomerForm } from '../customers';

// The screens hold a customer as a plain record.
const customerForm = (c: object) => formOf(c as Record<string, unknown>);
const payload = (f: CustomerForm, before: object) => customerPayload(f, before as Record<string, unknown>);

const ada = {
  name: 'Ada',
  phone_no: '0803 000 1111',
  email: 'ada@shop.test',
  address: { street: '5 Allen Ave', city: 'Ikeja', state: 'Lagos' },
  account_type: 'business',
  company_name: 'Ada Ltd',
};

// [what the form changes, what the store then holds]
const edits: [string, Partial<CustomerForm>, Record<string, unknown>][] = [
  ['phone, email and business name emptied', { phone_no: '', email: ' ', company_name: '' }, { phone_no: null, email: null, company_name: null }],
  ['only the street changed', { address: '14 Allen Ave' }, { address: { street: '14 Allen Ave', city: 'Ikeja', state: 'Lagos' }, phone_no: ada.phone_no }],
  ['the address emptied', { address: '' }, { address: null }],
];

function editsOf(open: () => Promise<Shop>) {
  let shop: Shop;
  beforeAll(async () => {
    shop = await open();
  });

  it.each(edits)('saves what the form shows: %s', async (_what, typed, holds) => {
    const made = await shop.service.customers.create(ada);
    await shop.sync();
    const before = await shop.service.customers.get(made.id);
    const saved = await shop.service.customers.update(made.id, payload({ ...customerForm(before), ...typed }, before));
    await shop.sync();
    expect(await shop.engine.getDoc('customers', made.id)).toMatchObject(holds);
    // The record the screens read, and the form made from it again, show the same.
    const read = await shop.service.customers.get(made.id);
    expect(read).toEqual(saved);
    expect(customerForm(read)).toEqual({ ...customerForm(before), ...Object.fromEntries(Object.entries(typed).map(([k, v]) => [k, String(v).trim()])) });
    if (shop.cloud) expect(shop.cloud.docs('customers')[made.id]).toMatchObject(holds);
  });

  it('clears a number an older record keeps as its phone', async () => {
    const made = await shop.service.customers.create({ name: 'Bola', phone: '0805 222 3333' });
    const before = await shop.service.customers.get(made.id);
    expect(before.phone_no).toBe('0805 222 3333');
    const read = await shop.service.customers.update(made.id, payload({ ...customerForm(before), phone_no: '' }, before));
    expect(read.phone_no).toBeNull();
  });
}

describe('customer edits', () => {
  useHost();
  let stores = 0;

  describe('in an offline store', () => {
    editsOf(() => offlineShop(`customers-${++stores}.db`, stores));
  });

  describe('in a store linked to the cloud', () => {
    let cloud: Cloud;
    beforeAll(async () => {
      cloud = await startCloud();
    });
    afterAll(async () => {
      await cloud?.close();
    });
    editsOf(() => linkedShop(cloud, `customers-${++stores}.db`, `customers${stores}@shop.test`));
  });
});
