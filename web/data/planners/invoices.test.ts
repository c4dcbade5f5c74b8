import { beforeAll, describe, expect, it } from 'vitest';
import type { CommandType } from '../engine/commands';
import type { Doc } from '../engine/types';
import { manualClock, seededRandom } from '../../test/support/fixtures';
import { MemoryPlans } from '../../test/support/plans';
import { toIsoDate } from './invoices';

async function expectRefused(plans: MemoryPlans, type: CommandType, payload: Doc, code: string, message: string) {
  const before = plans.commands.length;
  const docs = plans.allDocs();
  const err = await plans.enqueue(type, payload).then(
    () => null,
    (e: unknown) => e as { code?: string; message?: string },
  );
  expect(err && { code: err.code, message: err.message }, `${type} ${JSON.stringify(payload)}`).toEqual({ code, message });
  expect(plans.commands.length).toBe(before);
  expect(plans.allDocs()).toEqual(docs);
}

describe('toIsoDate', () => {
  const cases: Array<[string, string]> = [
    ['2025-03-04', '2025-03-04T00:00:00.000Z'],
    ['0025-03-04', '0025-03-04T00:00:00.000Z'],
    ['2025-03-04T10:00', '2025-03-04T10:00:00.000Z'],
    ['2025-03-04T10:00:00Z', '2025-03-04T10:00:00.000Z'],
    ['2025-03-04T10:00:00+01:00', '2025-03-04T09:00:00.000Z'],
    ['2025-03-04T10:00:00-0130', '2025-03-04T11:30:00.000Z'],
  ];
  it.each(cases)('%s', (input, expected) => expect(toIsoDate(input)).toBe(expected));
  it.each(['next week', '2025-02-30', '2025-02-30T10:00', '2024-04-31T10:00:00Z', '', '2025-03-04Tnoon'])('refuses %j', (input) => {
    expect(() => toIsoDate(input)).toThrow(`Not a date: ${input}`);
  });
});

describe('invoice, expense and booking planners', () => {
  let plans: MemoryPlans;
  const enqueue = (e: MemoryPlans, type: CommandType, payload: Doc) => e.enqueue(type, payload);

  beforeAll(async () => {
    plans = new MemoryPlans({ deviceId: 'ab-12cd', clock: manualClock('2025-03-10T08:00:00.000Z'), random: seededRandom(3) });
    plans.operator = { id: 'u1', name: 'Ada', role: 'owner' };
    await enqueue(plans, 'inventory.create', { item_id: 'p1', SKU: 'RICE', name: 'Rice', price: 15, quantity_in_stock: 10 });
    await enqueue(plans, 'customer.create', { customer_id: 'c1', name: 'Bola' });
    await enqueue(plans, 'order.create', { order_id: 'o-draft', draft: true, items: [{ item_id: 'p1', quantity: 1 }] });
    await enqueue(plans, 'order.create', {
      order_id: 'o-real',
      items: [{ item_id: 'p1', quantity: 2 }],
    });
  });

  it('creates an invoice from the payload, then edits it until it is paid', async () => {
    const rec = await enqueue(plans, 'invoice.create', {
      invoice_id: 'i1',
      number: 'INV-9',
      customer: { name: 'Chidi', phone: '0701', address: { city: 'Lagos' } },
      items: [{ item_id: 'p1', quantity: 3 }, { item_id: 'p1', name: 'Rice (bag)', quantity: 1, price: 999.6 }],
      due_date: '2025-04-01',
      memo: '  ',
      extra: 'no',
      status: 'draft',
    });
    expect(rec.payload).toEqual({
      invoice_id: 'i1',
      customer: { name: 'Chidi', phone: '0701', address: { city: 'Lagos' } },
      items: [{ item_id: 'p1', quantity: 3 }, { item_id: 'p1', name: 'Rice (bag)', quantity: 1, price: 999.6 }],
      due_date: '2025-04-01',
      memo: '  ',
      extra: 'no',
      status: 'draft',
    });
    expect(plans.getDoc('invoices', 'i1')).toEqual({
      customer: { name: 'Chidi', email: '', phone_no: '0701', address: { city: 'Lagos' } },
      items: [
        { item_id: 'p1', name: 'Rice', quantity: 3, price: 1500 },
        { item_id: 'p1', name: 'Rice (bag)', quantity: 1, price: 1000 },
      ],
      status: 'draft',
      number: null,
      amount_paid: 0,
      payment_url: '',
      due_date: '2025-04-01T00:00:00.000Z',
      memo: null,
      delivery_option_code: null,
      extra: null,
      order_id: null,
      business: null,
      prepared_by: 'Ada',
      created_at: '2025-03-10T08:00:00.000Z',
      _local: true,
    });

    const again = await enqueue(plans, 'invoice.create', { invoice_id: 'i1', customer: { name: 'Other' }, items: [] });
    expect(plans.effectCount(again.seq)).toBe(0);

    const none = await enqueue(plans, 'invoice.edit', { invoice_id: 'i1', number: 'X', colour: 'red' });
    expect(none.payload).toEqual({ invoice_id: 'i1', colour: 'red' });
    expect(plans.effectCount(none.seq)).toBe(0);

    await enqueue(plans, 'invoice.edit', { invoice_id: 'i1', memo: 'Thanks', due_date: '2025-04-02T10:00', delivery_option_code: 5 });
    expect(plans.getDoc('invoices', 'i1')).toMatchObject({
      memo: 'Thanks',
      due_date: '2025-04-02T10:00:00.000Z',
      delivery_option_code: null,
    });

    plans.put('invoices', 'i1', { ...plans.getDoc('invoices', 'i1'), amount_paid: 100 });
    await expectRefused(plans, 'invoice.edit', { invoice_id: 'i1', memo: 'x' }, 'invoice_locked',
      'Invoice cannot be edited once payments have commenced.');
  });

  it('invoices an order from its owner and items', async () => {
    const rec = await enqueue(plans, 'invoice.create', { order_id: 'o-real', invoice_id: 'ignored' });
    expect(rec.payload).toEqual({ invoice_id: 'o-real', order_id: 'o-real' });
    expect(plans.getDoc('invoices', 'o-real')).toMatchObject({
      customer: {},
      items: [{ item_id: 'p1', name: 'Rice', quantity: 2, price: 1500 }],
      order_id: 'o-real',
      status: 'sent',
    });
  });

  it('refuses bad invoices and queues nothing', async () => {
    const cases: Array<[string, Doc, string, string]> = [
      ['invoice.create', { order_id: 'o-draft' }, 'order_is_draft', 'A draft order has no invoice yet.'],
      ['invoice.create', { order_id: 'o-none' }, 'order_not_found', 'That order is not on this phone.'],
      ['invoice.create', { customer: { name: ' ' }, items: [{ item_id: 'p1', quantity: 1 }] }, 'no_customer', "An invoice needs the customer's name."],
      ['invoice.create', { customer: { name: 'A' } }, 'no_items', 'An invoice needs at least one item.'],
      ['invoice.create', { customer: { name: 'A' }, items: [{ quantity: 1 }] }, 'bad_item', 'Each invoice line needs an item.'],
      ['invoice.create', { customer: { name: 'A' }, items: [{ item_id: 'p1', quantity: 1.5 }] }, 'bad_quantity', 'Quantity must be a positive whole number.'],
      ['invoice.create', { customer: { name: 'A' }, items: [{ item_id: 'zz', name: 'Soap', quantity: 1 }] }, 'item_not_found', 'Item not found: Soap'],
      ['invoice.create', { customer: { name: 'A' }, items: [{ item_id: 'p1', quantity: 1 }], due_date: 'soon' }, 'bad_date', 'Not a date: soon'],
      ['invoice.edit', {}, 'missing_id', 'invoice_id is required.'],
      ['invoice.edit', { invoice_id: 'zz' }, 'invoice_not_found', 'That invoice is not on this phone.'],
    ];
    for (const [type, payload, code, message] of cases) await expectRefused(plans, type as CommandType, payload, code, message);
  });

  it('checks expenses and queues them without a local document', async () => {
    const before = plans.allDocs();
    const rec = await enqueue(plans, 'expense.create', { amount_kobo: 250000, description: 'Diesel' });
    expect(rec.payload).toMatchObject({ amount_kobo: 250000, description: 'Diesel', expense_type: 'manual' });
    expect(rec.payload.expense_id).toMatch(/^[0-9a-f]{24}$/);
    expect(plans.effectCount(rec.seq)).toBe(0);
    expect(plans.allDocs()).toEqual(before);
    const verified = await enqueue(plans, 'expense.create', {
      expense_id: 'e1', amount_kobo: 1, description: 'x', expense_type: 'verified',
    });
    expect(verified.payload).toMatchObject({ expense_id: 'e1', expense_type: 'verified' });

    const cases: Array<[Doc, string, string]> = [
      [{ amount: 2500, amount_kobo: 250000, description: 'x' }, 'bad_amount', 'Send amount_kobo (whole minor units), not amount.'],
      [{ amount_kobo: 0, description: 'x' }, 'bad_amount', 'The amount must be more than zero.'],
      [{ amount_kobo: 10.5, description: 'x' }, 'bad_amount', 'The amount must be more than zero.'],
      [{ amount_kobo: 100, description: '   ' }, 'no_description', 'Describe the expense.'],
    ];
    for (const [payload, code, message] of cases) await expectRefused(plans, 'expense.create', payload, code, message);
  });

  it('keeps booking services, switching them off instead of deleting', async () => {
    const rec = await enqueue(plans, 'booking_service.create', {
      service_id: 's1', name: 'Haircut', duration_minutes: 30, price_kobo: 500000, home_service_fee_kobo: 100000,
      venue_name: 'Shop', home_service_extra_minutes: 15,
    });
    expect(rec.payload.service_id).toBe('s1');
    expect(plans.getDoc('booking_services', 's1')).toEqual({
      name: 'Haircut', description: '', duration_minutes: 30, price: 500000, currency: 'NGN', service_type: 'slot',
      fulfillment_type: 'in_store', home_service_fee: 100000, venue_name: 'Shop', home_service_extra_minutes: 15,
      is_active: true, created_at: '2025-03-10T08:00:00.000Z', _local: true,
    });
    await enqueue(plans, 'booking_service.update', { service_id: 's1', name: 'Trim', duration_minutes: 45, price_kobo: 400000 });
    expect(plans.getDoc('booking_services', 's1')).toMatchObject({
      name: 'Trim', duration_minutes: 45, price: 400000, home_service_fee: null, updated_at: '2025-03-10T08:00:00.000Z',
    });

    const cases: Array<[string, Doc, string, string]> = [
      ['booking_service.create', { name: 'A', duration_minutes: 30, price: 5 }, 'bad_amount',
        'Send price_kobo / home_service_fee_kobo (whole minor units), not price / home_service_fee.'],
      ['booking_service.create', { name: ' ', duration_minutes: 30, price_kobo: 5 }, 'no_name', 'Give the service a name.'],
      ['booking_service.create', { name: 'A', duration_minutes: 0, price_kobo: 5 }, 'bad_duration', 'Duration must be a whole number of minutes.'],
      ['booking_service.create', { name: 'A', duration_minutes: 30, price_kobo: -1 }, 'bad_amount', 'Price must be whole minor units (price_kobo).'],
      ['booking_service.create', { name: 'A', duration_minutes: 30, price_kobo: 5, home_service_fee_kobo: 1.5 }, 'bad_amount',
        'home_service_fee_kobo must be whole minor units.'],
      ['booking_service.update', { name: 'A' }, 'missing_id', 'service_id is required.'],
      ['booking_service.delete', { service_id: 'zz' }, 'service_not_found', 'That service is not on this phone.'],
      ['booking_availability.update', { timezone: 'Africa/Lagos' }, 'availability_missing',
        'Open Bookings once while online to set up your hours first.'],
    ];
    for (const [type, payload, code, message] of cases) await expectRefused(plans, type as CommandType, payload, code, message);

    plans.put('booking_availability', 'av1', { timezone: 'UTC', buffer_minutes: 0 });
    await enqueue(plans, 'booking_availability.update', { timezone: 'Africa/Lagos', hold_minutes: 10, other: 1 });
    expect(plans.getDoc('booking_availability', 'av1')).toEqual({
      timezone: 'Africa/Lagos', buffer_minutes: 0, hold_minutes: 10, updated_at: '2025-03-10T08:00:00.000Z',
    });
  });

  it('books, changes and cancels appointments', async () => {
    await enqueue(plans, 'booking_service.create', {
      service_id: 's2', name: 'Massage', duration_minutes: 30, price_kobo: 500000, home_service_fee_kobo: 100000,
      home_service_extra_minutes: 20,
    });
    await enqueue(plans, 'booking_service.create', {
      service_id: 'ev', name: 'Class', duration_minutes: 60, price_kobo: 0, service_type: 'event',
      event_start: '2025-04-01T18:00:00Z',
    });
    const rec = await enqueue(plans, 'appointment.create', {
      booking_id: 'b1', service_id: 's2', customer: { name: 'Ngozi', phone: '0802' }, start_time: '2025-03-11T10:00',
      quantity: 2, payment_status: 'PAID', fulfillment_type: 'at_home', customer_address: 'Ikeja',
    });
    expect(plans.getDoc('booking_appointments', 'b1')).toEqual({
      service_id: 's2', location_id: null, customer: { name: 'Ngozi', email: '', phone_no: '0802' },
      start_time: '2025-03-11T10:00:00.000Z', end_time: '2025-03-11T10:30:00.000Z', quantity: 2,
      status: 'CONFIRMED', payment_status: 'PAID', payment_method: null, reference: `DAB12-${rec.seq}`,
      amount_paid: 11000, currency: 'NGN', fulfillment_type: 'at_home', customer_address: 'Ikeja',
      home_service_extra_minutes_snapshot: 20, online_meeting_url: null, online_meeting_instructions: null,
      needs_review: false, created_at: '2025-03-10T08:00:00.000Z', updated_at: '2025-03-10T08:00:00.000Z', _local: true,
    });

    await enqueue(plans, 'appointment.create', {
      booking_id: 'b2', service_id: 'ev', customer: { name: 'Tayo' }, start_time: '2025-03-20', quantity: 0,
    });
    expect(plans.getDoc('booking_appointments', 'b2')).toMatchObject({
      start_time: '2025-04-01T18:00:00.000Z', end_time: '2025-04-01T19:00:00.000Z', quantity: 1,
      status: 'PENDING_PAYMENT', payment_status: 'UNPAID', amount_paid: 0, home_service_extra_minutes_snapshot: null,
    });

    await enqueue(plans, 'appointment.update', {
      booking_id: 'b2', service_id: 's2', start_time: '2025-03-12T09:00:00Z', customer: { email: 't@x.ng' },
      payment_status: 'PAID', deposit_reference: 'DEP1',
    });
    expect(plans.getDoc('booking_appointments', 'b2')).toMatchObject({
      service_id: 's2', start_time: '2025-03-12T09:00:00.000Z', end_time: '2025-03-12T09:30:00.000Z',
      customer: { name: 'Tayo', email: 't@x.ng', phone_no: '' }, status: 'CONFIRMED', payment_status: 'PAID',
      deposit_reference: 'DEP1',
    });

    await enqueue(plans, 'appointment.cancel', { booking_id: 'b2' });
    expect((plans.getDoc('booking_appointments', 'b2'))?.status).toBe('CANCELLED');
    const twice = await enqueue(plans, 'appointment.cancel', { booking_id: 'b2' });
    expect(plans.effectCount(twice.seq)).toBe(0);

    await enqueue(plans, 'booking_service.delete', { service_id: 's2' });
    expect((plans.getDoc('booking_services', 's2'))?.is_active).toBe(false);

    const cases: Array<[string, Doc, string, string]> = [
      ['appointment.create', { service_id: 's2', customer: { name: 'A' }, start_time: '2025-03-11' }, 'service_not_found', 'That service is not available.'],
      ['appointment.create', { customer: { name: 'A' }, start_time: '2025-03-11' }, 'no_service', 'Choose a service.'],
      ['appointment.create', { service_id: 'ev', customer: {}, start_time: '2025-03-11' }, 'no_customer', "Add the customer's name."],
      ['appointment.create', { service_id: 'ev', customer: { name: 'A' } }, 'bad_date', 'Not a date: '],
      ['appointment.update', { booking_id: 'b2', quantity: 3 }, 'booking_closed', 'A cancelled or completed booking cannot be changed.'],
      ['appointment.update', { booking_id: 'zz' }, 'booking_not_found', 'That booking is not on this phone.'],
      ['appointment.cancel', {}, 'missing_id', 'booking_id is required.'],
    ];
    for (const [type, payload, code, message] of cases) await expectRefused(plans, type as CommandType, payload, code, message);
  });
});
