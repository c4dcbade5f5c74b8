// One online order as its page shows it: where it stands, what may happen to it next, its history,
// when it is due, and the bodies sent to the cloud when it changes.
import { isObj, textOf } from '../lib';
import { isFinalStatus, normaliseStatus, orderItems, orderStatus, type OrderStatus } from './vocabulary';

type Obj = Record<string, unknown>;

// The web app's public tracking page. Only linked and drawn into the QR code, never fetched.
export const TRACKING_PAGE_BASE = 'https://vorna.app';

export function trackingLink(orderId: string, base: string = TRACKING_PAGE_BASE): string {
  return `${base.replace(/\/+$/, '')}/tracking/${encodeURIComponent(orderId)}`;
}

// The statuses a person can move an order to, in the order the status dialog lists them.
export const SETTABLE_STATUSES: readonly OrderStatus[] = ['processing', 'in transit', 'delayed', 'delivered', 'cancelled'];

export function nextStatus(current: OrderStatus): OrderStatus {
  if (current === 'created') return 'processing';
  if (current === 'processing') return 'in transit';
  if (current === 'in transit' || current === 'delayed') return 'delivered';
  return current;
}

export function offeredStatuses(current: OrderStatus): OrderStatus[] {
  if (isFinalStatus(current)) return [];
  return SETTABLE_STATUSES.filter((s) => s !== current);
}

// A delivered or cancelled order is closed for good, and no order goes back to "created".
export function canMoveTo(current: OrderStatus, next: OrderStatus): boolean {
  return offeredStatuses(current).includes(next);
}

export const PROGRESS_STEPS: readonly OrderStatus[] = ['created', 'processing', 'in transit', 'delivered'];

export interface OrderProgress {
  hidden: boolean;
  // Index into PROGRESS_STEPS of the furthest step any timeline entry reached.
  reached: number;
}

export function orderProgress(order: Obj): OrderProgress {
  const seen = new Set(timeline(order).map((e) => normaliseStatus(e.status)));
  let reached = 0;
  PROGRESS_STEPS.forEach((s, i) => {
    if (seen.has(s)) reached = i;
  });
  return { hidden: orderStatus(order) === 'cancelled', reached };
}

export interface HistoryEntry {
  status: OrderStatus;
  date: string;
  note: string;
  location: string;
}

function timeline(order: Obj): Obj[] {
  return Array.isArray(order.timeline) ? order.timeline.filter(isObj) : [];
}

// Newest first, with the creation itself shown when the cloud kept no entry for it.
export function orderHistory(order: Obj): HistoryEntry[] {
  const entries: HistoryEntry[] = timeline(order).map((e) => ({
    status: normaliseStatus(e.status),
    date: textOf(e.date),
    note: textOf(e.note),
    location: locationText(e.location),
  }));
  if (!entries.some((e) => e.status === 'created')) {
    entries.unshift({ status: 'created', date: textOf(order.created_at), note: '', location: '' });
  }
  return entries.reverse();
}

export function locationText(loc: unknown): string {
  if (typeof loc === 'string') return loc;
  if (!isObj(loc)) return '';
  if (textOf(loc.address)) return textOf(loc.address);
  if (textOf(loc.name)) return textOf(loc.name);
  return ['street', 'city', 'state', 'country'].map((k) => textOf(loc[k])).filter(Boolean).join(', ');
}

// Where the order is now: the last status update's place, else the order's own.
export function orderLocation(order: Obj): string {
  const t = timeline(order);
  const last = t[t.length - 1];
  return (last && locationText(last.location)) || locationText(order.location);
}

export function orderTotalKobo(order: Obj): number {
  return orderItems(order).reduce((s, it) => {
    const price = typeof it.price === 'number' && Number.isFinite(it.price) ? it.price : 0;
    const qty = typeof it.quantity === 'number' && Number.isFinite(it.quantity) ? it.quantity : 0;
    return s + Math.round(price * 100) * qty;
  }, 0);
}

// The due day is the calendar date the eta was saved under (the chosen day at 00:00 UTC), so a
// computer west of UTC does not show it a day early.
export function dueDay(eta: unknown): string | null {
  if (typeof eta !== 'string' || eta === '') return null;
  const t = Date.parse(eta);
  if (!Number.isFinite(t)) return null;
  return new Date(t).toISOString().slice(0, 10);
}

export function localDay(now: number): string {
  const d = new Date(now);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

const dayNumber = (day: string) => Date.UTC(+day.slice(0, 4), +day.slice(5, 7) - 1, +day.slice(8, 10)) / 86_400_000;

export type DueLine =
  | { kind: 'none' }
  | { kind: 'was'; day: string }
  | { kind: 'late'; day: string; days: number }
  | { kind: 'today'; day: string }
  | { kind: 'ahead'; day: string; days: number };

export function dueLine(order: Obj, now: number = Date.now()): DueLine {
  const day = dueDay(order.eta);
  if (!day) return { kind: 'none' };
  if (isFinalStatus(orderStatus(order))) return { kind: 'was', day };
  const diff = dayNumber(localDay(now)) - dayNumber(day);
  if (diff > 0) return { kind: 'late', day, days: diff };
  if (diff === 0) return { kind: 'today', day };
  return { kind: 'ahead', day, days: -diff };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

// `formatDay` draws a YYYY-MM-DD day the way the screen writes dates.
export function dueText(line: DueLine, formatDay: (day: string) => string): string {
  switch (line.kind) {
    case 'none':
      return 'No due date';
    case 'was':
      return `Was due ${formatDay(line.day)}`;
    case 'late':
      return `Due ${formatDay(line.day)} · ${plural(line.days, 'day')} late`;
    case 'today':
      return 'Due today';
    case 'ahead':
      return `Due ${formatDay(line.day)} · in ${plural(line.days, 'day')}`;
  }
}

// A calendar day as the cloud keeps an eta: that day at 00:00 UTC.
export function etaFromDay(day: string): string {
  return `${day}T00:00:00.000Z`;
}

// Three days after today as a UTC calendar date: the new-order page's first due day.
export function defaultDueDay(now: number = Date.now()): string {
  return new Date(now + 3 * 86_400_000).toISOString().slice(0, 10);
}

export function statusUpdateBody(
  id: string,
  status: OrderStatus,
  input: { note?: string; location?: string },
  now: number = Date.now(),
): Obj {
  const entry: Obj = { status };
  const note = (input.note ?? '').trim();
  const location = (input.location ?? '').trim();
  if (note) entry.note = note;
  if (location) entry.location = location;
  entry.date = new Date(now).toISOString();
  return { id, status: entry };
}

export interface NewOrderLine {
  item_id: string;
  name: string;
  quantity: number;
}

export function newOrderBody(
  input: { dueDay: string; note: string; location: string; lines: readonly NewOrderLine[] },
  now: number = Date.now(),
): Obj {
  const location = input.location.trim();
  return {
    eta: etaFromDay(input.dueDay),
    timeline: [{ date: new Date(now).toISOString(), status: 'processing', note: input.note.trim(), location }],
    items: input.lines.map((l) => ({ item_id: l.item_id, name: l.name, quantity: l.quantity })),
    location,
  };
}

// A quantity box keeps digits only, at most five of them.
export function quantityDigits(typed: string): string {
  return typed.replace(/\D/g, '').slice(0, 5);
}

const BASE64 = /^[A-Za-z0-9+/=]+$/;

export type BarcodeSource = { kind: 'image'; src: string } | { kind: 'code'; code: string };

function asImage(text: string): string | null {
  if (text.startsWith('data:image/') || text.startsWith('http://') || text.startsWith('https://')) return text;
  if (text.startsWith('iVBOR') || (text.length > 80 && BASE64.test(text))) return `data:image/png;base64,${text}`;
  return null;
}

const ANSWER_FIELDS = ['barcode', 'qrcode', 'image_url', 'url', 'data', 'barcode_ref', 'qrcode_ref'];

// What the cloud answered for an order's barcode, as a picture to show or a code to draw. A code is
// drawn on this computer: it is never sent to an outside image service.
export function barcodeImage(answer: unknown, fallback: string): BarcodeSource {
  let code = fallback;
  if (typeof answer === 'string') {
    const img = asImage(answer);
    if (img) return { kind: 'image', src: img };
  } else if (isObj(answer)) {
    const key = ANSWER_FIELDS.find((k) => answer[k] !== undefined && answer[k] !== null && answer[k] !== '');
    const value = key ? answer[key] : undefined;
    if (typeof value === 'string') {
      const img = asImage(value);
      if (img) return { kind: 'image', src: img };
      if (value) code = value;
    }
  }
  const img = asImage(code);
  if (img) return { kind: 'image', src: img };
  return { kind: 'code', code: code.replace(/[^A-Za-z0-9_-]/g, '') || '12345678' };
}
