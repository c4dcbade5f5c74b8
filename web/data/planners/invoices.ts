// Planners of the invoice commands. Invoices are made through the cloud in this release; the engine
// still plans them so a queued invoice is checked the same way as any other command.
import type { Doc } from '../engine/types';
import { roundHalfUp } from '../money/money';
import { PlanError } from '../engine/errors';
import type { CommandDomain, PlanContext, PlanResult } from '../engine/commands';
import { hasText as isText, isObj } from '../lib/values';

export const isWhole = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);

const ZONE = /(Z|[+-]\d{2}:?\d{2})$/i;
const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;
const DAY_BEFORE_TIME = /^(\d{4})-(\d{2})-(\d{2})T/;

// Midnight UTC of a day. Date.UTC would read the years 0 to 99 as 1900 to 1999.
function utcDay(m: RegExpExecArray): Date {
  const d = new Date(0);
  d.setUTCFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d;
}

// The engines roll 2025-02-30 over into March, with or without a time; such a day does not exist.
function dayExists(m: RegExpExecArray): boolean {
  const back = utcDay(m);
  return back.getUTCMonth() === Number(m[2]) - 1 && back.getUTCDate() === Number(m[3]);
}

// A date or date and time as ISO text. Times without a zone are UTC; a bare day is its midnight UTC.
export function toIsoDate(value: unknown): string {
  const fail = () => new PlanError('bad_date', `Not a date: ${value === undefined || value === null ? '' : String(value)}`);
  if (typeof value !== 'string' || value.trim() === '') throw fail();
  const v = value.trim();
  let ms: number;
  if (v.includes('T')) {
    const zone = ZONE.exec(v);
    let withZone = zone ? v : `${v}Z`;
    // +hhmm is not a form every engine reads; +hh:mm is.
    withZone = withZone.replace(/([+-]\d{2})(\d{2})$/, '$1:$2');
    const day = DAY_BEFORE_TIME.exec(v);
    if (day && !dayExists(day)) throw fail();
    ms = Date.parse(withZone);
  } else {
    const day = DAY.exec(v);
    if (day) {
      if (!dayExists(day)) throw fail();
      ms = utcDay(day).getTime();
    } else {
      ms = NaN;
    }
  }
  if (!Number.isFinite(ms)) throw fail();
  return new Date(ms).toISOString();
}

export interface InvoiceLine {
  item_id: string;
  name: string;
  quantity: number;
  price: number;
}

export async function invoiceLines(items: unknown, ctx: PlanContext): Promise<InvoiceLine[]> {
  if (!Array.isArray(items) || items.length === 0) throw new PlanError('no_items', 'An invoice needs at least one item.');
  const lines: InvoiceLine[] = [];
  for (const raw of items) {
    if (!isObj(raw) || !isText(raw.item_id)) throw new PlanError('bad_item', 'Each invoice line needs an item.');
    if (!isWhole(raw.quantity) || raw.quantity <= 0) {
      throw new PlanError('bad_quantity', 'Quantity must be a positive whole number.');
    }
    const product = await ctx.getDoc('inventory_items', raw.item_id);
    if (!product) throw new PlanError('item_not_found', `Item not found: ${isText(raw.name) ? raw.name : raw.item_id}`);
    const price =
      typeof raw.price === 'number' && Number.isFinite(raw.price) && raw.price >= 0
        ? roundHalfUp(raw.price)
        : typeof product.price === 'number' && Number.isFinite(product.price)
          ? product.price
          : 0;
    lines.push({
      item_id: raw.item_id,
      name: isText(raw.name) ? raw.name : typeof product.name === 'string' ? product.name : '',
      quantity: raw.quantity,
      price,
    });
  }
  return lines;
}

export function invoiceCustomer(c: unknown): Doc {
  if (!isObj(c) || !isText(c.name)) throw new PlanError('no_customer', "An invoice needs the customer's name.");
  return {
    name: c.name,
    email: isText(c.email) ? c.email : '',
    phone_no: isText(c.phone_no) ? c.phone_no : isText(c.phone) ? c.phone : '',
    address: c.address !== undefined && c.address !== null ? c.address : '',
  };
}

function without(payload: Doc, ...keys: string[]): Doc {
  const out: Doc = {};
  for (const [k, v] of Object.entries(payload)) if (!keys.includes(k)) out[k] = v;
  return out;
}

const textOrNull = (v: unknown): string | null => (isText(v) ? v : null);
const objOrNull = (v: unknown): Doc | null => (isObj(v) ? v : null);

async function invoiceCreate(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  const orderId = isText(payload.order_id) ? payload.order_id : null;
  const id = orderId ?? (isText(payload.invoice_id) ? payload.invoice_id : ctx.newId());
  const stored: Doc = { ...without(payload, 'number', 'order_id'), invoice_id: id };
  if (orderId) stored.order_id = orderId;
  // A retried create with the same id must not make a second invoice.
  if (await ctx.getDoc('invoices', id)) return { payload: stored, effects: [] };

  let customer: Doc;
  let items: InvoiceLine[];
  if (orderId) {
    const order = await ctx.getDoc('orders', orderId);
    if (!order) throw new PlanError('order_not_found', 'That order is not on this phone.');
    if (order.draft === true) throw new PlanError('order_is_draft', 'A draft order has no invoice yet.');
    customer = isObj(order.owner) ? order.owner : {};
    items = (Array.isArray(order.items) ? order.items : []).filter(isObj).map((it) => ({
      item_id: String(it.item_id ?? ''),
      name: String(it.name ?? ''),
      quantity: Number(it.quantity) || 0,
      price: Number(it.price) || 0,
    }));
  } else {
    customer = invoiceCustomer(payload.customer);
    items = await invoiceLines(payload.items, ctx);
  }

  const data: Doc = {
    customer,
    items,
    status: payload.status === 'draft' ? 'draft' : 'sent',
    number: null,
    amount_paid: 0,
    payment_url: '',
    due_date: isText(payload.due_date) ? toIsoDate(payload.due_date) : null,
    memo: textOrNull(payload.memo),
    delivery_option_code: textOrNull(payload.delivery_option_code),
    extra: objOrNull(payload.extra),
    order_id: orderId,
    business: objOrNull(payload.business),
    prepared_by: ctx.operator?.name ?? '',
    created_at: ctx.occurredAt,
    _local: true,
  };
  return { payload: stored, effects: [{ op: 'create', collection: 'invoices', id, data }] };
}

async function invoiceEdit(payload: Doc, ctx: PlanContext): Promise<PlanResult> {
  if (!isText(payload.invoice_id)) throw new PlanError('missing_id', 'invoice_id is required.');
  const id = payload.invoice_id;
  const invoice = await ctx.getDoc('invoices', id);
  if (!invoice) throw new PlanError('invoice_not_found', 'That invoice is not on this phone.');
  const paid = typeof invoice.amount_paid === 'number' && invoice.amount_paid > 0;
  if (paid || invoice.status === 'paid' || invoice.status === 'partially_paid') {
    throw new PlanError('invoice_locked', 'Invoice cannot be edited once payments have commenced.');
  }
  const fields: Doc = {};
  if ('customer' in payload) fields.customer = invoiceCustomer(payload.customer);
  if ('items' in payload) fields.items = await invoiceLines(payload.items, ctx);
  if ('due_date' in payload) fields.due_date = isText(payload.due_date) ? toIsoDate(payload.due_date) : null;
  if ('memo' in payload) fields.memo = textOrNull(payload.memo);
  if ('extra' in payload) fields.extra = objOrNull(payload.extra);
  if ('delivery_option_code' in payload) fields.delivery_option_code = textOrNull(payload.delivery_option_code);
  const stored = without(payload, 'number');
  if (Object.keys(fields).length === 0) return { payload: stored, effects: [] };
  return { payload: stored, effects: [{ op: 'merge', collection: 'invoices', id, fields }] };
}

declare module '../engine/commands' {
  interface CommandNames {
    'invoice.create': true;
    'invoice.edit': true;
  }
}

export const invoicesDomain: CommandDomain = {
  name: 'invoices',
  commands: {
    'invoice.create': { plan: invoiceCreate },
    'invoice.edit': { plan: invoiceEdit },
  },
};
