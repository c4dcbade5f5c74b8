// Planners of the order commands. Orders are made through the cloud in this release, but the engine
// plans them like every other command so a queued order behaves the same wherever it came from.
import type { Doc, Effect } from '../engine/types';
import { PlanError } from '../engine/errors';
import { receiptRef } from '../queue/refs';
import type { CommandDomain, PlanContext, PlanResult } from '../engine/commands';
import { resolveItem, stockEffect } from './items';
import { isObj, isText as text } from '../lib/values';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

const NOT_HERE = 'That order is not on this phone.';

// The contact part of a customer, as orders and invoices keep it.
export function customerContact(c: Doc): Doc {
  return {
    name: typeof c.name === 'string' ? c.name : '',
    email: typeof c.email === 'string' ? c.email : '',
    phone_no: text(c.phone_no) ? c.phone_no : text(c.phone) ? c.phone : '',
    address: c.address ?? '',
  };
}

async function orderCreate(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  const id = text(payload.order_id) ? payload.order_id : ctx.newId();
  if (!Array.isArray(payload.items) || payload.items.length === 0) {
    throw new PlanError('no_items', 'An order needs at least one item.');
  }
  const draft = Boolean(payload.draft);
  const customer = text(payload.customer_id) ? await ctx.getDoc('customers', payload.customer_id) : null;

  const lines: Doc[] = [];
  const storedItems: Doc[] = [];
  const effects: Effect[] = [];
  for (const raw of payload.items) {
    const item: Doc = isObj(raw) ? { ...raw } : {};
    if (text(item.variant_sku) && !text(item.sku)) item.sku = item.variant_sku;
    const { id: itemId, product, variant } = await resolveItem(ctx, item);
    const line: Doc = {
      item_id: itemId,
      name: typeof product.name === 'string' ? product.name : '',
      quantity: item.quantity,
      price: variant && finite(variant.price) ? variant.price : finite(product.price) ? product.price : 0,
    };
    const stored: Doc = { ...item, item_id: itemId };
    if (variant) {
      line.sku = variant.sku;
      line.variant_sku = variant.sku;
      stored.sku = variant.sku;
      stored.variant_sku = variant.sku;
    }
    lines.push(line);
    storedItems.push(stored);
    if (!draft) effects.push(stockEffect(itemId, variant, -item.quantity));
  }

  const createdAt = text(payload.created_at) ? payload.created_at : ctx.occurredAt;
  const timeline = Array.isArray(payload.timeline)
    ? payload.timeline
    : draft
      ? []
      : [{ date: ctx.occurredAt, status: 'processing', note: '', location: '' }];
  const owner = customer ? customerContact(customer) : {};

  if (!draft && customer) {
    effects.push({
      op: 'create',
      collection: 'invoices',
      id,
      data: {
        customer: owner,
        items: lines.map((l) => ({ item_id: l.item_id, name: l.name, quantity: l.quantity, price: l.price })),
        status: 'sent',
        number: null,
        amount_paid: 0,
        payment_url: '',
        due_date: null,
        memo: null,
        order_id: id,
        prepared_by: ctx.operator?.name ?? '',
        created_at: createdAt,
        _local: true,
      },
    });
  }

  const order: Doc = {
    name: receiptRef(ctx.deviceRef, ctx.seq),
    items: lines,
    owner,
    draft,
    created_at: createdAt,
    timeline,
    _local: true,
  };
  if (customer) order.customer_id = payload.customer_id;
  if (text(payload.eta)) order.eta = payload.eta;
  if (text(payload.channel)) order.channel = payload.channel;
  effects.push({ op: 'create', collection: 'orders', id, data: order });

  return { payload: { ...payload, order_id: id, items: storedItems }, effects };
}

async function visibleOrder(payload: Doc, ctx: PlanContext): Promise<{ id: string; order: Doc }> {
  if (!text(payload.order_id)) throw new PlanError('missing_id', 'order_id is required.');
  const order = await ctx.getDoc('orders', payload.order_id);
  if (!order) throw new PlanError('order_not_found', NOT_HERE);
  return { id: payload.order_id, order };
}

function entryTime(entry: unknown): number {
  const t = isObj(entry) && typeof entry.date === 'string' ? Date.parse(entry.date) : NaN;
  return Number.isFinite(t) ? t : -Infinity;
}

async function orderUpdateStatus(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  if (!text(payload.order_id)) throw new PlanError('missing_id', 'order_id is required.');
  if (!text(payload.status)) throw new PlanError('missing_status', 'status is required.');
  const { id, order } = await visibleOrder(payload, ctx);
  const timeline: unknown[] = Array.isArray(order.timeline) ? [...order.timeline] : [];

  let latest = -1;
  for (let i = 0; i < timeline.length; i++) {
    if (latest < 0 || entryTime(timeline[i]) >= entryTime(timeline[latest])) latest = i;
  }
  const current = latest >= 0 ? timeline[latest] : null;
  if (isObj(current) && current.status === payload.status) {
    if (!('note' in payload)) return { payload, effects: [] };
    timeline[latest] = { ...current, note: payload.note };
  } else {
    timeline.push({
      date: ctx.occurredAt,
      status: payload.status,
      note: typeof payload.note === 'string' ? payload.note : '',
      location: typeof payload.location === 'string' ? payload.location : '',
    });
  }
  return { payload, effects: [{ op: 'merge', collection: 'orders', id, fields: { timeline } }] };
}

async function orderSetEta(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  if (!text(payload.order_id)) throw new PlanError('missing_id', 'order_id is required.');
  if (!text(payload.eta) || !Number.isFinite(Date.parse(payload.eta))) {
    throw new PlanError('bad_eta', 'eta must be a date or date and time.');
  }
  const { id } = await visibleOrder(payload, ctx);
  return { payload, effects: [{ op: 'merge', collection: 'orders', id, fields: { eta: payload.eta } }] };
}

async function orderDelete(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  const { id } = await visibleOrder(payload, ctx);
  return { payload, effects: [{ op: 'delete', collection: 'orders', id }] };
}

declare module '../engine/commands' {
  interface CommandNames {
    'order.create': true;
    'order.update_status': true;
    'order.set_eta': true;
    'order.delete': true;
  }
}

export const ordersDomain: CommandDomain = {
  name: 'orders',
  commands: {
    'order.create': { plan: orderCreate },
    'order.update_status': { plan: orderUpdateStatus },
    'order.set_eta': { plan: orderSetEta },
    'order.delete': { plan: orderDelete },
  },
};
