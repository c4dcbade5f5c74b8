// How an online order is named and where it stands, from the cloud's order record.
import { isObj, num } from '../lib';

export const ORDER_STATUSES = ['created', 'processing', 'in transit', 'delayed', 'delivered', 'cancelled'] as const;
export type OrderStatus = (typeof ORDER_STATUSES)[number];

export const ORDER_STATUS_LABELS: Record<OrderStatus, string> = {
  created: 'Created',
  processing: 'Processing',
  'in transit': 'In transit',
  delayed: 'Delayed',
  delivered: 'Delivered',
  cancelled: 'Cancelled',
};

type Obj = Record<string, unknown>;

export function normaliseStatus(v: unknown): OrderStatus {
  const s = String(v ?? '')
    .toLowerCase()
    .replace(/[_-]/g, ' ')
    .trim();
  return (ORDER_STATUSES as readonly string[]).includes(s) ? (s as OrderStatus) : 'created';
}

export function orderName(order: Obj): string {
  if (typeof order.name === 'string' && order.name) return order.name;
  if (typeof order.reference === 'string' && order.reference) return order.reference;
  return `ORD-${String(order.id ?? order._id ?? '').slice(-5).toUpperCase()}`;
}

export function orderStatus(order: Obj): OrderStatus {
  const t = Array.isArray(order.timeline) ? order.timeline : [];
  const last = t[t.length - 1];
  return isObj(last) ? normaliseStatus(last.status) : 'created';
}

export function isFinalStatus(s: OrderStatus): boolean {
  return s === 'delivered' || s === 'cancelled';
}

export function orderItems(order: Obj): Obj[] {
  return Array.isArray(order.items) ? order.items.filter(isObj) : [];
}

// Naira, the sum of price times quantity, worked in kobo so the sum carries no float error.
export function orderTotal(order: Obj): number {
  return orderItems(order).reduce((s, it) => s + Math.round(num(it.price) * 100) * num(it.quantity), 0) / 100;
}

export function orderUnits(order: Obj): number {
  return orderItems(order).reduce((s, it) => s + num(it.quantity), 0);
}

// Due before the start of today (local time) and not yet delivered or cancelled.
export function isLate(order: Obj, now: number = Date.now()): boolean {
  if (typeof order.eta !== 'string' || order.eta === '') return false;
  const eta = Date.parse(order.eta);
  if (!Number.isFinite(eta) || isFinalStatus(orderStatus(order))) return false;
  const today = new Date(now);
  today.setHours(0, 0, 0, 0);
  return eta < today.getTime();
}
