// The "Sending to Vorna" feed: what this computer's commands became at the cloud (refused,
// flagged, still waiting, seen), each told in shop words with its subject and what to do.
import type { Doc, LocalEngine } from '../../../data/engine';
import { toNaira } from '../../../data/money';
import type { CommandRecord } from '../../../data/queue';
import { getCommand, listCommands, listInbox, type InboxEntry } from '../../../data/sync';
import { formatMoney } from '../../ui';
import { capitalWords, syncErrorText } from './words';

const TYPES: Record<string, [label: string, refusal: string]> = {
  'sale.create': ['Sale', "Vorna didn't take this sale"],
  'sale.return': ['Sale return', "Vorna didn't take this return"],
  'sale.confirm_payment': ['Payment confirmed', "Vorna didn't take that this payment was received"],
  'customer.create': ['New customer', "Vorna didn't take this new customer"],
  'customer.update': ['Customer change', "Vorna didn't take this customer change"],
  'customer.delete': ['Customer removed', "Vorna didn't remove this customer"],
  'category.create': ['New category', "Vorna didn't take this new category"],
  'category.update': ['Category change', "Vorna didn't take this category change"],
  'category.delete': ['Category removed', "Vorna didn't remove this category"],
  'inventory.create': ['New product', "Vorna didn't take this new product"],
  'inventory.update': ['Product change', "Vorna didn't take this product change"],
  'inventory.delete': ['Product removed', "Vorna didn't remove this product"],
  'inventory.adjust_stock': ['Stock change', "Vorna didn't take this stock change"],
  'order.create': ['New order', "Vorna didn't take this order"],
  'shift.open': ['Shift started', "Vorna didn't take the start of this shift"],
  'shift.close': ['Shift ended', "Vorna didn't take the end of this shift"],
  'shift.cash_movement': ['Cash added or paid out', "Vorna didn't take this cash added or paid out"],
  'shift.left_open': ['Shift left open', "Vorna didn't take that this shift was left open"],
};

function own<T>(map: Record<string, T>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
}

export function typeLabel(type: string): string {
  return own(TYPES, type)?.[0] ?? type;
}

export function refusalTitle(type: string, payload?: Doc | null): string {
  if (type === 'shift.cash_movement') {
    if (payload?.kind === 'out') return "Vorna didn't take this cash paid out";
    if (payload?.kind === 'in') return "Vorna didn't take this cash added";
  }
  return own(TYPES, type)?.[1] ?? `Vorna didn't take this ${typeLabel(type).toLowerCase()}`;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function num(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

function kobo(v: unknown): string | null {
  const n = num(v);
  return n === null ? null : formatMoney(toNaira(n));
}

export type NoteSeverity = 'adjustment' | 'problem';

export interface NoteWords {
  severity: NoteSeverity;
  title: string;
  body: string;
}

// What a note the cloud left about a command says. `detail` carries `adjustment`, `type`, `error`.
export function noteWords(kind: string, detail: Doc): NoteWords {
  const adj: Doc = detail.adjustment && typeof detail.adjustment === 'object' ? (detail.adjustment as Doc) : {};
  const type = text(detail.type);
  const error = text(detail.error);
  const a = (s: string, title: string, body: string): NoteWords => ({ severity: s as NoteSeverity, title, body });
  switch (kind) {
    case 'oversold': {
      const short = num(adj.short_by);
      return a('adjustment', 'Sold more than Vorna had in stock',
        `The sale was recorded, but Vorna's stock was lower than what was sold${short !== null ? ` (short by ${short})` : ''}. Count the item and adjust its stock if needed.`);
    }
    case 'negative_stock':
      return a('adjustment', 'Stock went below zero', 'After this change the item\'s stock is negative. Count it and correct the stock if the number is wrong.');
    case 'duplicate_customer':
      return a('adjustment', 'This customer already existed',
        'A customer with the same email and phone was already on file, so yours was merged into it. Nothing is lost; sales now point to the existing customer.');
    case 'duplicate_category':
      return a('adjustment', 'This category already existed', 'A category with the same name was already there, so yours was merged into it.');
    case 'price_differs': {
      const charged = kobo(adj.charged);
      const current = kobo(adj.current);
      return a('adjustment', 'The price changed before this sale was sent',
        `The customer was charged${charged ? ` ${charged}` : ''} (the price on this computer)${current ? `, but the item now costs ${current}` : ''}. The sale keeps the price the customer paid.`);
    }
    case 'discount_differs':
      return a('adjustment', 'The discount differs from the current promotion',
        'The discount applied at the till is not the same as the promotion Vorna has now. The sale keeps what the customer was charged.');
    case 'underpaid': {
      const paid = kobo(adj.paid);
      const total = kobo(adj.total);
      return a('adjustment', 'The sale was paid short',
        `The payment${paid ? ` (${paid})` : ''} was less than the total${total ? ` (${total})` : ''}. It is recorded as sold; follow up with the customer if money is owed.`);
    }
    case 'payment_unverified':
      return a('adjustment', 'Card or transfer to check',
        "Vorna can't see card or transfer payments. Check this one reached your account, then mark it received on the sale.");
    case 'occurred_at_in_future':
      return a('adjustment', "This computer's clock was ahead",
        'The time on this sale was in the future, so Vorna used its own time. Check the date and time on this computer.');
    case 'occurred_at_too_old':
      return a('adjustment', 'This sale is very old', "The sale was made too long ago for its date to be kept, so Vorna used today's date.");
    case 'needs_attention':
      return a('problem', type ? refusalTitle(type) : "Vorna didn't take this change",
        `It is kept on this computer and is not lost.${error ? ` ${error}` : ''} Fix the cause (for example a deleted product or missing permission) or remove it. A sale stays in your Sales list, marked, with its stock already taken off, until you remove it; removing it puts the stock back.`);
    case 'rejected':
      return a('problem', type ? refusalTitle(type) : "Vorna didn't take this change",
        `It was not valid and will never be accepted.${error ? ` ${error}` : ''} You can remove it.`);
    default:
      return a('adjustment', capitalWords(kind), `Vorna flagged this ${type ? typeLabel(type).toLowerCase() : 'change'} for review.`);
  }
}

const SHIFT_NOT_FOUND = /shift not found/i;

function neverStartedWhy(c: CommandRecord): string | null {
  if (!c.type.startsWith('shift.') || c.type === 'shift.open' || !SHIFT_NOT_FOUND.test(c.error ?? '')) return null;
  if (c.type === 'shift.close') return 'Vorna never got the start of this shift, so it has nothing to end.';
  if (c.type === 'shift.cash_movement') return 'Vorna never got the start of this shift, so it has nowhere to put this cash.';
  if (c.type === 'shift.left_open') return 'Vorna never got the start of this shift.';
  return null;
}

export function todoFor(c: CommandRecord): string {
  switch (c.type) {
    case 'sale.create':
      return 'It stays in your Sales list, marked, with its stock already off. If it really happened, copy its details before you remove it, so it can be entered again.';
    case 'shift.open':
      return "The shift and its sales stay on this till. Vorna online won't show this shift, so its end and any cash in or out won't go either. Removing this changes nothing here.";
    case 'shift.close':
      return neverStartedWhy(c)
        ? "The shift is ended on this till, with its count. Removing this changes nothing here. The shift just won't be on Vorna online."
        : "The shift is ended on this till, with its count. Removing this changes nothing here. Vorna online won't show it as ended.";
    case 'shift.cash_movement':
      return 'The cash is still counted in the shift on this till. Removing this changes nothing here.';
    case 'shift.left_open':
      return 'Nothing on this till changes when you remove this.';
    default:
      return "Vorna won't try it again. Remove it here, then make the change again if it is still needed.";
  }
}

export interface Subject {
  about: string;
  link?: { label: string; to: string };
}

async function subjectOf(engine: LocalEngine, c: CommandRecord): Promise<Subject> {
  const label = typeLabel(c.type);
  const p = c.payload ?? {};
  const get = (collection: string, id: unknown) => (typeof id === 'string' && id ? engine.getDoc(collection, id).catch(() => null) : Promise.resolve(null));
  if (c.type.startsWith('sale.')) {
    const sale = await get('sales', p.sale_id);
    const local = sale?._local === true;
    const number = sale ? (local ? text(sale.local_ref) || text(sale.reference) : text(sale.reference) || text(sale.local_ref)) : '';
    const about = c.type === 'sale.create' ? (number ? `Sale #${number}` : 'Sale') : number ? `${label} · sale #${number}` : `${label} · a sale`;
    return sale ? { about, link: { label: 'Open sale', to: `/sales/${String(p.sale_id)}` } } : { about };
  }
  if (c.type.startsWith('inventory.')) {
    const item = await get('inventory_items', p.item_id);
    const name = text(item?.name) || text(p.name);
    const about = name ? `${label} · ${name}` : label;
    return item ? { about, link: { label: 'Open product', to: `/inventory/${String(p.item_id)}` } } : { about };
  }
  if (c.type.startsWith('customer.')) {
    const customer = await get('customers', p.customer_id);
    const name = text(customer?.name) || text(p.name);
    return { about: name ? `${label} · ${name}` : label };
  }
  if (c.type.startsWith('category.')) {
    const category = await get('categories', p.category_id);
    const name = text(category?.name) || text(p.name);
    return { about: name ? `${label} · ${name}` : label };
  }
  if (c.type.startsWith('shift.')) {
    let about = label;
    const amount = kobo(p.amount);
    if (c.type === 'shift.cash_movement' && amount && (p.kind === 'out' || p.kind === 'in')) {
      about = p.kind === 'out' ? `${amount} paid out` : `${amount} added`;
    }
    return typeof p.shift_id === 'string' && p.shift_id ? { about, link: { label: 'Open shift', to: `/shifts/${p.shift_id}` } } : { about };
  }
  return { about: label };
}

function capital(s: string): string {
  return s ? s.charAt(0).toUpperCase() + s.slice(1) : s;
}

export function factsOf(c: CommandRecord): string | null {
  const p = c.payload ?? {};
  if (c.type === 'inventory.create' || c.type === 'category.create' || c.type === 'customer.create') return null;
  if (c.type === 'shift.cash_movement') return text(p.reason) || null;
  if (c.type === 'sale.create') {
    // Counted in units, as the customer carried them out: two loaves are two items.
    const items = Array.isArray(p.items) ? (p.items as Doc[]).reduce((n, it) => n + (num(it?.quantity) ?? 1), 0) : 0;
    const pay = p.payment && typeof p.payment === 'object' ? (p.payment as Doc) : {};
    const amount = kobo(pay.amount);
    return `${items} ${items === 1 ? 'item' : 'items'} · ${capital(text(pay.method)) || 'Payment'}${amount ? ` · ${amount}` : ''}`;
  }
  if (c.type === 'inventory.adjust_stock') {
    const q = num(p.quantity) ?? num(p.delta) ?? num(p.change);
    return q === null ? null : `${q > 0 ? '+' : ''}${q} units`;
  }
  return null;
}

function whoOf(c: CommandRecord): string | null {
  return c.operator?.name ?? null;
}

export interface NeedItem {
  key: string;
  kind: 'problem' | 'note';
  title: string;
  why?: string;
  body?: string;
  todo?: string;
  subject: Subject;
  facts: string | null;
  at: string;
  who: string | null;
  command: CommandRecord | null;
  inboxIds: number[];
}

export interface WaitingItem {
  key: string;
  label: string;
  detail: string | null;
  at: string;
  who: string | null;
  attempts: number;
  error: string | null;
}

export interface SeenItem {
  key: string;
  title: string;
  about: string;
  at: string;
  seenAt: string;
}

export interface Feed {
  needs: NeedItem[];
  waiting: WaitingItem[];
  waitingMore: number;
  seen: SeenItem[];
}

export interface FeedOptions {
  waitingLimit?: number;
  seenLimit?: number;
  pendingCount?: number;
}

function newestFirst<T extends { at: string }>(a: T, b: T): number {
  return a.at < b.at ? 1 : a.at > b.at ? -1 : 0;
}

function whyOf(c: CommandRecord): string {
  const never = neverStartedWhy(c);
  if (never) return never;
  if (c.status === 'rejected') return c.error ? `It was not valid: ${syncErrorText(c.error)}` : 'It was not valid, so Vorna will never accept it.';
  return c.error ? syncErrorText(c.error) : 'Vorna could not apply it.';
}

export async function buildFeed(engine: LocalEngine, options: FeedOptions = {}): Promise<Feed> {
  const waitingLimit = options.waitingLimit ?? 100;
  const seenLimit = options.seenLimit ?? 50;
  const [pending, attention, rejected, inbox] = await Promise.all([
    listCommands(engine, 'pending', { order: 'desc', limit: waitingLimit }),
    listCommands(engine, 'attention', { order: 'desc', limit: 200 }),
    listCommands(engine, 'rejected', { order: 'desc', limit: 200 }),
    listInbox(engine, { includeResolved: true }),
  ]);
  const subjects = new Map<string, Promise<Subject>>();
  const subject = (c: CommandRecord) => {
    let s = subjects.get(c.commandId);
    if (!s) subjects.set(c.commandId, (s = subjectOf(engine, c)));
    return s;
  };
  const byId = new Map<string, CommandRecord>();
  for (const c of [...pending, ...attention, ...rejected]) byId.set(c.commandId, c);
  const commandOf = async (e: InboxEntry): Promise<CommandRecord | null> => {
    const known = byId.get(e.commandId);
    if (known) return known;
    const rows = await listCommandsById(engine, e.commandId);
    if (rows) byId.set(e.commandId, rows);
    return rows;
  };

  const problems = [...attention, ...rejected];
  const problemIds = new Set(problems.map((c) => c.commandId));
  const unresolved = inbox.filter((e) => e.resolvedAt === null);

  const needs: NeedItem[] = [];
  for (const c of problems) {
    needs.push({
      key: `c:${c.commandId}`,
      kind: 'problem',
      title: refusalTitle(c.type, c.payload),
      why: whyOf(c),
      todo: todoFor(c),
      subject: await subject(c),
      facts: factsOf(c),
      at: c.occurredAt,
      who: whoOf(c),
      command: c,
      inboxIds: unresolved.filter((e) => e.commandId === c.commandId).map((e) => e.id),
    });
  }
  needs.sort(newestFirst);

  const notes: NeedItem[] = [];
  for (const e of unresolved) {
    if (problemIds.has(e.commandId)) continue;
    const c = await commandOf(e);
    const words = noteWords(e.kind, e.detail);
    const gone = e.kind === 'needs_attention' || e.kind === 'rejected';
    const type = text(e.detail.type);
    notes.push({
      key: `i:${e.id}`,
      kind: 'note',
      title: words.title,
      body: gone ? 'It was already removed from this computer.' : words.body,
      subject: c ? await subject(c) : { about: type ? typeLabel(type) : 'Change' },
      facts: c ? factsOf(c) : null,
      at: c?.occurredAt ?? e.createdAt,
      who: c ? whoOf(c) : null,
      command: c,
      inboxIds: [e.id],
    });
  }
  notes.sort(newestFirst);

  const waiting: WaitingItem[] = [];
  for (const c of pending) {
    waiting.push({
      key: c.commandId,
      label: (await subject(c)).about,
      detail: factsOf(c),
      at: c.occurredAt,
      who: whoOf(c),
      attempts: c.attempts,
      error: c.error,
    });
  }

  const seenEntries = inbox
    .filter((e) => e.resolvedAt !== null && e.kind !== 'needs_attention' && e.kind !== 'rejected')
    .sort((a, b) => (a.resolvedAt! < b.resolvedAt! ? 1 : a.resolvedAt! > b.resolvedAt! ? -1 : 0))
    .slice(0, seenLimit);
  const seen: SeenItem[] = [];
  for (const e of seenEntries) {
    const c = await commandOf(e);
    const type = text(e.detail.type);
    seen.push({
      key: `s:${e.id}`,
      title: noteWords(e.kind, e.detail).title,
      about: c ? (await subject(c)).about : type ? typeLabel(type) : 'Change',
      at: c?.occurredAt ?? e.createdAt,
      seenAt: e.resolvedAt!,
    });
  }

  const total = options.pendingCount ?? pending.length;
  return { needs: [...needs, ...notes], waiting, waitingMore: Math.max(0, total - waiting.length), seen };
}

function listCommandsById(engine: LocalEngine, commandId: string): Promise<CommandRecord | null> {
  return getCommand(engine, commandId);
}

export interface NeedsCount {
  problems: number;
  notes: number;
}

export async function countNeeds(engine: LocalEngine): Promise<NeedsCount> {
  const [attention, rejected, inbox] = await Promise.all([
    listCommands(engine, 'attention', { order: 'desc', limit: 200 }),
    listCommands(engine, 'rejected', { order: 'desc', limit: 200 }),
    listInbox(engine),
  ]);
  const ids = new Set([...attention, ...rejected].map((c) => c.commandId));
  return { problems: ids.size, notes: inbox.filter((e) => !ids.has(e.commandId)).length };
}

export function detailsText(item: NeedItem, timeText: string): string {
  const lines: string[] = [];
  if (item.subject.about) lines.push(item.subject.about);
  if (item.facts) lines.push(item.facts);
  if (timeText) lines.push(`Made on this computer: ${timeText}${item.who ? ` by ${item.who}` : ''}`);
  const items = item.command && Array.isArray(item.command.payload?.items) ? (item.command.payload.items as Doc[]) : [];
  if (items.length) {
    lines.push('Items:');
    for (const it of items) {
      const q = num(it.quantity) ?? 1;
      const name = text(it.name) || text(it.sku) || text(it.barcode);
      lines.push(`  ${q} × ${name}`);
    }
  }
  if (item.title) lines.push(item.why ? `${item.title}. ${item.why}` : item.title);
  return lines.join('\n');
}
