// Planners of the booking commands: services, opening hours and appointments of a linked business.
import type { Doc, Effect } from '../engine/types';
import { PlanError } from '../engine/errors';
import { receiptRef } from '../queue/refs';
import type { CommandDomain, PlanContext, PlanResult } from '../engine/commands';
import { hasText as isText, isObj } from '../lib/values';
import { isWhole, toIsoDate } from './invoices';

const textOrNull = (v: unknown): string | null => (isText(v) ? v : null);

const OPTIONAL_SERVICE_FIELDS = [
  'capacity',
  'event_start',
  'event_end',
  'venue_name',
  'venue_address',
  'maps_url',
  'home_service_extra_minutes',
  'online_meeting_url',
  'online_meeting_instructions',
  'location_id',
  'image_url',
];

export function serviceFields(payload: Doc): Doc {
  if ('price' in payload || 'home_service_fee' in payload) {
    throw new PlanError(
      'bad_amount',
      'Send price_kobo / home_service_fee_kobo (whole minor units), not price / home_service_fee.',
    );
  }
  if (!isText(payload.name)) throw new PlanError('no_name', 'Give the service a name.');
  if (!isWhole(payload.duration_minutes) || payload.duration_minutes <= 0) {
    throw new PlanError('bad_duration', 'Duration must be a whole number of minutes.');
  }
  if (!isWhole(payload.price_kobo) || payload.price_kobo < 0) {
    throw new PlanError('bad_amount', 'Price must be whole minor units (price_kobo).');
  }
  const fee = payload.home_service_fee_kobo;
  if (fee !== undefined && fee !== null && !isWhole(fee)) {
    throw new PlanError('bad_amount', 'home_service_fee_kobo must be whole minor units.');
  }
  const fields: Doc = {
    name: payload.name,
    description: typeof payload.description === 'string' ? payload.description : '',
    duration_minutes: payload.duration_minutes,
    price: payload.price_kobo,
    currency: isText(payload.currency) ? payload.currency : 'NGN',
    service_type: isText(payload.service_type) ? payload.service_type : 'slot',
    fulfillment_type: isText(payload.fulfillment_type) ? payload.fulfillment_type : 'in_store',
    home_service_fee: fee ?? null,
  };
  for (const key of OPTIONAL_SERVICE_FIELDS) if (key in payload) fields[key] = payload[key];
  return fields;
}

async function serviceCreate(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  const id = isText(payload.service_id) ? payload.service_id : ctx.newId();
  const stored = { ...payload, service_id: id };
  if (await ctx.getDoc('booking_services', id)) return { payload: stored, effects: [] };
  const data = { ...serviceFields(payload), is_active: true, created_at: ctx.occurredAt, _local: true };
  return { payload: stored, effects: [{ op: 'create', collection: 'booking_services', id, data }] };
}

async function visibleService(payload: Doc, ctx: PlanContext): Promise<string> {
  if (!isText(payload.service_id)) throw new PlanError('missing_id', 'service_id is required.');
  if (!(await ctx.getDoc('booking_services', payload.service_id))) {
    throw new PlanError('service_not_found', 'That service is not on this phone.');
  }
  return payload.service_id;
}

async function serviceUpdate(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  const id = await visibleService(payload, ctx);
  const fields = { ...serviceFields(payload), updated_at: ctx.occurredAt };
  return { payload, effects: [{ op: 'merge', collection: 'booking_services', id, fields }] };
}

// Services are switched off, never removed: past appointments still point at them.
async function serviceDelete(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  const id = await visibleService(payload, ctx);
  return { payload, effects: [{ op: 'merge', collection: 'booking_services', id, fields: { is_active: false } }] };
}

const AVAILABILITY_FIELDS = ['timezone', 'weekly_hours', 'blocked_dates', 'buffer_minutes', 'hold_minutes'];

async function availabilityUpdate(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  const [first] = await ctx.findDocs('booking_availability', () => true);
  if (!first) {
    throw new PlanError('availability_missing', 'Open Bookings once while online to set up your hours first.');
  }
  const fields: Doc = { updated_at: ctx.occurredAt };
  for (const key of AVAILABILITY_FIELDS) if (key in payload) fields[key] = payload[key];
  return { payload, effects: [{ op: 'merge', collection: 'booking_availability', id: first.id, fields }] };
}

function plusMinutes(iso: string, minutes: number): string {
  return new Date(Date.parse(iso) + minutes * 60_000).toISOString();
}

async function appointmentCreate(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  const id = isText(payload.booking_id) ? payload.booking_id : ctx.newId();
  const stored = { ...payload, booking_id: id };
  if (await ctx.getDoc('booking_appointments', id)) return { payload: stored, effects: [] };

  if (!isText(payload.service_id)) throw new PlanError('no_service', 'Choose a service.');
  const service = await ctx.getDoc('booking_services', payload.service_id);
  if (!service || service.is_active === false) throw new PlanError('service_not_found', 'That service is not available.');
  const customer = payload.customer;
  if (!isObj(customer) || !isText(customer.name)) throw new PlanError('no_customer', "Add the customer's name.");

  let start = toIsoDate(payload.start_time);
  const paid = payload.payment_status === 'PAID';
  const quantity = isWhole(payload.quantity) && payload.quantity > 0 ? payload.quantity : 1;
  const fulfilment = isText(payload.fulfillment_type)
    ? payload.fulfillment_type
    : isText(service.fulfillment_type)
      ? service.fulfillment_type
      : 'in_store';
  const atHome = fulfilment === 'at_home';
  const homeFee = atHome && typeof service.home_service_fee === 'number' ? service.home_service_fee : 0;
  const duration = typeof service.duration_minutes === 'number' ? service.duration_minutes : 0;

  let end: string | null = null;
  if (service.service_type === 'event' && isText(service.event_start)) {
    start = toIsoDate(service.event_start);
    if (isText(service.event_end)) end = toIsoDate(service.event_end);
  }
  end ??= plusMinutes(start, duration);
  const price = typeof service.price === 'number' ? service.price : 0;

  const data: Doc = {
    service_id: payload.service_id,
    location_id: textOrNull(payload.location_id),
    customer: {
      name: customer.name,
      email: isText(customer.email) ? customer.email : '',
      phone_no: isText(customer.phone_no) ? customer.phone_no : isText(customer.phone) ? customer.phone : '',
    },
    start_time: start,
    end_time: end,
    quantity,
    status: paid ? 'CONFIRMED' : 'PENDING_PAYMENT',
    payment_status: paid ? 'PAID' : 'UNPAID',
    payment_method: textOrNull(payload.payment_method),
    reference: receiptRef(ctx.deviceRef, ctx.seq),
    // The cloud keeps this one amount in naira.
    amount_paid: paid ? (price * quantity + homeFee) / 100 : 0,
    currency: isText(service.currency) ? service.currency : 'NGN',
    fulfillment_type: fulfilment,
    customer_address: payload.customer_address ?? null,
    home_service_extra_minutes_snapshot: atHome ? (service.home_service_extra_minutes ?? null) : null,
    online_meeting_url: textOrNull(payload.online_meeting_url),
    online_meeting_instructions: textOrNull(payload.online_meeting_instructions),
    needs_review: false,
    created_at: ctx.occurredAt,
    updated_at: ctx.occurredAt,
    _local: true,
  };
  return { payload: stored, effects: [{ op: 'create', collection: 'booking_appointments', id, data }] };
}

async function visibleBooking(payload: Doc, ctx: PlanContext): Promise<{ id: string; booking: Doc }> {
  if (!isText(payload.booking_id)) throw new PlanError('missing_id', 'booking_id is required.');
  const booking = await ctx.getDoc('booking_appointments', payload.booking_id);
  if (!booking) throw new PlanError('booking_not_found', 'That booking is not on this phone.');
  return { id: payload.booking_id, booking };
}

const UPDATABLE = [
  'quantity',
  'payment_method',
  'fulfillment_type',
  'customer_address',
  'location_id',
  'online_meeting_url',
  'online_meeting_instructions',
  'deposit_reference',
];

async function appointmentUpdate(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  const { id, booking } = await visibleBooking(payload, ctx);
  if (booking.status === 'CANCELLED' || booking.status === 'COMPLETED') {
    throw new PlanError('booking_closed', 'A cancelled or completed booking cannot be changed.');
  }
  const fields: Doc = { updated_at: ctx.occurredAt };
  if (isObj(payload.customer)) {
    fields.customer = { ...(isObj(booking.customer) ? booking.customer : {}), ...payload.customer };
  }
  const newService = isText(payload.service_id) ? payload.service_id : null;
  if (newService) fields.service_id = newService;
  if ('start_time' in payload || newService) {
    const start = 'start_time' in payload ? toIsoDate(payload.start_time) : booking.start_time;
    fields.start_time = start;
    const service = await ctx.getDoc('booking_services', newService ?? String(booking.service_id ?? ''));
    if (service && typeof service.duration_minutes === 'number' && isText(start) && Number.isFinite(Date.parse(start))) {
      fields.end_time = plusMinutes(start, service.duration_minutes);
    }
  }
  for (const key of UPDATABLE) if (key in payload) fields[key] = payload[key];
  if (payload.payment_status === 'PAID') {
    fields.payment_status = 'PAID';
    fields.status = 'CONFIRMED';
  }
  const effects: Effect[] = [{ op: 'merge', collection: 'booking_appointments', id, fields }];
  return { payload, effects };
}

async function appointmentCancel(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  const { id, booking } = await visibleBooking(payload, ctx);
  if (booking.status === 'CANCELLED') return { payload, effects: [] };
  return {
    payload,
    effects: [
      { op: 'merge', collection: 'booking_appointments', id, fields: { status: 'CANCELLED', updated_at: ctx.occurredAt } },
    ],
  };
}

declare module '../engine/commands' {
  interface CommandNames {
    'booking_service.create': true;
    'booking_service.update': true;
    'booking_service.delete': true;
    'booking_availability.update': true;
    'appointment.create': true;
    'appointment.update': true;
    'appointment.cancel': true;
  }
}

export const bookingsDomain: CommandDomain = {
  name: 'bookings',
  commands: {
    'booking_service.create': { plan: serviceCreate },
    'booking_service.update': { plan: serviceUpdate },
    'booking_service.delete': { plan: serviceDelete },
    'booking_availability.update': { plan: availabilityUpdate },
    'appointment.create': { plan: appointmentCreate },
    'appointment.update': { plan: appointmentUpdate },
    'appointment.cancel': { plan: appointmentCancel },
  },
};
