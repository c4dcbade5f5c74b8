// The till's open sales: several customers served at once, each sale a tab with its own cart and
// payment entry. The set is kept in local storage per store and cashier so a restart loses nothing.
import {
  cleanDraft,
  draftKey,
  heldKey,
  loadDraft,
  loadHeld,
  memoryStorage,
  saveHeld,
  takeHeld,
  usableLocalStorage,
  type CartDraft,
  type HeldSale,
  type KeyValueStorage,
} from '../../data/till';
import { isObj } from '../../data/lib';
import { randomId } from '../../shell/app/shared/keypad/reducer';

export type PayMethod = 'cash' | 'transfer' | 'card';

export interface DepositRecord {
  _id: string;
  reference: string;
  amount: number;
  sender_name?: string | null;
  created_at?: string | null;
}

export interface PaymentEntry {
  method: PayMethod;
  tendered: string | null;
  deposit: DepositRecord | null;
  cardRef: string;
  cardLast4: string;
  since?: string;
}

export interface OpenSale {
  id: string;
  draft: CartDraft;
  pay: PaymentEntry;
  heldAt?: string;
  // The id the sale is recorded under, drawn when the cart is first charged and kept until it is
  // finished, so a charge whose answer never came can be asked about, or sent again, safely.
  key?: string;
  // A charge under `key` went out and no answer has said whether it was stored: until the store is
  // asked, nothing may change the cart, or the cart would no longer be the sale that may stand.
  pending?: boolean;
}

export const MAX_READ_BACK = 10;

export function emptyDraft(): CartDraft {
  return { lines: [], customer: null, discount: null };
}

export function emptyPay(): PaymentEntry {
  return { method: 'cash', tendered: null, deposit: null, cardRef: '', cardLast4: '' };
}

export function openKey(store?: string | null, operator?: string | null): string {
  const part = (v: string | null | undefined, d: string) => (typeof v === 'string' && v !== '' ? v : d);
  return `vorna:till:open:v1:${part(store, 'store')}:${part(operator, 'operator')}`;
}

let counter = 0;
export function newSaleId(now: number): string {
  const id = `s${now.toString(36)}${counter.toString(36)}`;
  counter += 1;
  return id;
}

const SALE_KEY = /^[0-9a-f]{24}$/;

const isDate = (v: unknown): v is string => typeof v === 'string' && !Number.isNaN(Date.parse(v));

export function readPay(v: unknown): PaymentEntry {
  const src = isObj(v) ? v : {};
  const method: PayMethod = src.method === 'transfer' || src.method === 'card' ? src.method : 'cash';
  const pay: PaymentEntry = { ...emptyPay(), method };
  if (typeof src.tendered === 'string') pay.tendered = src.tendered;
  const d = src.deposit;
  if (method === 'transfer' && isObj(d) && typeof d._id === 'string' && typeof d.reference === 'string' && typeof d.amount === 'number') {
    pay.deposit = {
      _id: d._id,
      reference: d.reference,
      amount: d.amount,
      sender_name: typeof d.sender_name === 'string' ? d.sender_name : null,
      created_at: typeof d.created_at === 'string' ? d.created_at : null,
    };
  }
  if (isDate(src.since)) pay.since = src.since;
  if (method === 'card') {
    if (typeof src.cardRef === 'string') pay.cardRef = src.cardRef.slice(0, 60);
    if (typeof src.cardLast4 === 'string') pay.cardLast4 = src.cardLast4.slice(0, 8);
  }
  return pay;
}

export interface OpenRecord {
  sales: OpenSale[];
  currentId: string;
}

export function readOpenRecord(value: unknown): OpenRecord | null {
  if (!isObj(value) || !Array.isArray(value.sales)) return null;
  const sales: OpenSale[] = [];
  const seen = new Set<string>();
  for (const raw of value.sales) {
    if (sales.length >= MAX_READ_BACK) break;
    if (!isObj(raw) || typeof raw.id !== 'string' || raw.id === '' || seen.has(raw.id)) continue;
    const draft = cleanDraft(raw.draft);
    if (!draft) continue;
    const sale: OpenSale = { id: raw.id, draft, pay: readPay(raw.pay) };
    if (isDate(raw.heldAt)) sale.heldAt = raw.heldAt;
    if (typeof raw.key === 'string' && SALE_KEY.test(raw.key)) {
      sale.key = raw.key;
      // Records written before the mark kept only the key: such a sale may be stored.
      sale.pending = raw.pending !== false;
    }
    seen.add(raw.id);
    sales.push(sale);
  }
  if (sales.length === 0) return null;
  const currentId = typeof value.currentId === 'string' && seen.has(value.currentId) ? value.currentId : sales[0].id;
  return { sales, currentId };
}

export const hasLines = (s: Pick<OpenSale, 'draft'>) => s.draft.lines.length > 0;

function isBlank(s: OpenSale): boolean {
  return s.draft.lines.length === 0 && !s.draft.customer && !s.draft.discount && s.pay.method === 'cash';
}

export interface OpenSalesOptions {
  storeId: string | null;
  operatorId: string | null;
  max: number;
  clearHeldAtDayEnd?: boolean;
  matchTransfers?: boolean;
  storage?: KeyValueStorage | null;
  now?: () => number;
  // 24 hexadecimal characters from a secure source: the key a charged cart is recorded under.
  newKey?: () => string;
}

export type StartResult = { ok: true } | { ok: false; reason: 'empty' | 'full' };

export function fullMessage(max: number): string {
  return `${max} sales are open, the most. Finish one first.`;
}

// Plain state with subscribers; the till screen renders from `snapshot()`.
export class OpenSalesStore {
  private list: OpenSale[] = [];
  private cur = '';
  private heldList: HeldSale[] = [];
  private readonly storage: KeyValueStorage;
  private readonly key: string;
  private readonly hkey: string;
  private readonly listeners = new Set<() => void>();
  private readonly now: () => number;
  private version = 0;
  max: number;
  clearHeldAtDayEnd: boolean;
  matchTransfers: boolean;

  constructor(private readonly o: OpenSalesOptions) {
    this.storage = usableLocalStorage(o.storage) ?? memoryStorage();
    this.key = openKey(o.storeId, o.operatorId);
    this.hkey = heldKey(o.storeId);
    this.now = o.now ?? (() => Date.now());
    this.max = o.max;
    this.clearHeldAtDayEnd = !!o.clearHeldAtDayEnd;
    this.matchTransfers = !!o.matchTransfers;
    this.load();
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  getVersion(): number {
    return this.version;
  }

  get sales(): readonly OpenSale[] {
    return this.list;
  }
  get currentId(): string {
    return this.current.id;
  }
  get current(): OpenSale {
    return this.list.find((s) => s.id === this.cur) ?? this.list[0];
  }
  get draft(): CartDraft {
    return this.current.draft;
  }
  get pay(): PaymentEntry {
    return this.current.pay;
  }
  get held(): readonly HeldSale[] {
    return this.heldList;
  }

  private fresh(): OpenSale {
    return { id: newSaleId(this.now()), draft: emptyDraft(), pay: emptyPay() };
  }

  private iso(): string {
    return new Date(this.now()).toISOString();
  }

  private changed(): void {
    this.save();
    this.version += 1;
    for (const fn of [...this.listeners]) fn();
  }

  private readJson(key: string): unknown {
    try {
      const t = this.storage.getItem(key);
      return t === null ? undefined : JSON.parse(t);
    } catch {
      return undefined;
    }
  }

  private load(): void {
    this.heldList = loadHeld(this.storage, this.hkey);
    const rec = readOpenRecord(this.readJson(this.key));
    if (rec) {
      this.list = rec.sales;
      this.cur = rec.currentId;
    } else {
      this.migrate();
    }
    this.clearDayEnd(false);
    this.save();
  }

  // Earlier versions kept one cart per cashier and a shared list of held sales.
  private migrate(): void {
    const oldKey = draftKey(this.o.storeId, this.o.operatorId);
    let existed = false;
    try {
      existed = this.storage.getItem(oldKey) !== null;
    } catch {
      existed = false;
    }
    const old = loadDraft(this.storage, oldKey);
    if (existed) {
      try {
        this.storage.removeItem(oldKey);
      } catch {
        // nothing to do: the old cart is read again next time, which is harmless
      }
    }
    const first: OpenSale = { ...this.fresh(), draft: old ?? emptyDraft() };
    this.list = [first];
    this.cur = first.id;
    const oldHasLines = hasLines(first);
    const take = Math.max(0, Math.min(this.heldList.length, this.max - (oldHasLines ? 1 : 0)));
    for (const h of this.heldList.slice(0, take)) this.recallInto(h);
    this.heldList = this.heldList.slice(take);
    saveHeld(this.storage, this.hkey, this.heldList);
    if (oldHasLines && this.list.some((s) => s.id === first.id)) this.setCurrent(first.id);
  }

  private save(): void {
    try {
      if (this.list.length === 1 && isBlank(this.list[0])) this.storage.removeItem(this.key);
      else this.storage.setItem(this.key, JSON.stringify({ sales: this.list, currentId: this.currentId }));
    } catch {
      // The sales stay in memory; a full storage must not stop the till.
    }
  }

  private setCurrent(id: string): void {
    const from = this.current;
    if (from && from.id !== id && hasLines(from)) {
      this.list = this.list.map((s) => (s.id === from.id ? { ...s, heldAt: this.iso() } : s));
    }
    this.list = this.list.map((s) => {
      if (s.id !== id || s.heldAt === undefined) return s;
      const { heldAt: _drop, ...rest } = s;
      return rest;
    });
    this.cur = id;
  }

  setDraft(update: (d: CartDraft) => CartDraft): void {
    const id = this.currentId;
    this.list = this.list.map((s) => (s.id === id ? { ...s, draft: update(s.draft) } : s));
    this.changed();
  }

  // The key the sale will be charged under, known before its charge begins so that what the charge
  // reads can be asked for ahead of it. Held in memory only: nothing is recorded under it, and the
  // sale is not marked, until the charge begins.
  private readonly chosen = new Map<string, string>();
  keyFor(saleId?: string): string {
    const id = saleId ?? this.currentId;
    const sale = this.list.find((s) => s.id === id);
    if (!sale) throw new Error('No such open sale');
    if (sale.key) return sale.key;
    let key = this.chosen.get(id);
    if (!key) {
      key = (this.o.newKey ?? randomId)();
      this.chosen.set(id, key);
    }
    return key;
  }

  // The sale is about to be charged: its key is drawn (once) and the charge marked unanswered, in one
  // write before anything is sent, so even a window that dies while the sale is on its way asks the
  // store about it on the next start.
  beginCharge(saleId?: string): string {
    const id = saleId ?? this.currentId;
    const sale = this.list.find((s) => s.id === id);
    if (!sale) throw new Error('No such open sale');
    const key = sale.key ?? this.chosen.get(id) ?? (this.o.newKey ?? randomId)();
    this.chosen.delete(id);
    this.list = this.list.map((s) => (s.id === id ? { ...s, key, pending: true } : s));
    this.changed();
    return key;
  }

  // The store has answered for the sale's charge and did not store it: its cart is free again. The
  // key stays, so a charge of it that still lands is answered with that sale rather than stored twice.
  answered(saleId: string): void {
    if (!this.list.some((s) => s.id === saleId && s.pending)) return;
    this.list = this.list.map((s) => (s.id === saleId ? { ...s, pending: false } : s));
    this.changed();
  }

  setPay(update: (p: PaymentEntry) => PaymentEntry, saleId?: string): void {
    const id = saleId ?? this.currentId;
    this.list = this.list.map((s) => (s.id === id ? { ...s, pay: update(s.pay) } : s));
    this.changed();
  }

  // Lines in a sale plus the current one: what "Hold sale" counts against the limit.
  isFull(): boolean {
    const busy = this.list.filter((s) => hasLines(s) || s.id === this.currentId).length;
    return busy >= this.max;
  }

  start(): StartResult {
    if (!hasLines(this.current)) return { ok: false, reason: 'empty' };
    const empty = this.list.find((s) => s.id !== this.currentId && !hasLines(s));
    if (empty) {
      this.setCurrent(empty.id);
      this.changed();
      return { ok: true };
    }
    if (this.list.length >= this.max) return { ok: false, reason: 'full' };
    const next = this.fresh();
    this.list = [...this.list, next];
    this.setCurrent(next.id);
    this.changed();
    return { ok: true };
  }

  switchTo(id: string): void {
    if (id === this.currentId || !this.list.some((s) => s.id === id)) return;
    this.setCurrent(id);
    this.changed();
  }

  close(id: string): void {
    const at = this.list.findIndex((s) => s.id === id);
    if (at < 0 || hasLines(this.list[at]) || this.list.length < 2) return;
    const wasCurrent = id === this.currentId;
    this.list = this.list.filter((s) => s.id !== id);
    if (wasCurrent) {
      const next = this.list[Math.max(0, at - 1)] ?? this.list[0];
      this.cur = next.id;
      this.list = this.list.map((s) => {
        if (s.id !== next.id || s.heldAt === undefined) return s;
        const { heldAt: _drop, ...rest } = s;
        return rest;
      });
    }
    this.changed();
  }

  finish(id?: string): string {
    const target = id ?? this.currentId;
    const at = this.list.findIndex((s) => s.id === target);
    if (at < 0) return this.currentId;
    const wasCurrent = target === this.currentId;
    const empty = this.list.find((s) => s.id !== target && !hasLines(s));
    if (empty) {
      this.list = this.list.filter((s) => s.id !== target);
      if (wasCurrent) {
        this.cur = empty.id;
        this.list = this.list.map((s) => {
          if (s.id !== empty.id || s.heldAt === undefined) return s;
          const { heldAt: _drop, ...rest } = s;
          return rest;
        });
      }
    } else {
      const next = this.fresh();
      this.list = this.list.map((s, i) => (i === at ? next : s));
      if (wasCurrent) this.cur = next.id;
    }
    this.changed();
    return this.currentId;
  }

  // The sale was recorded with less than its cart now holds: the tab stays with what is still to
  // pay, under no key (the old one stands for the recorded sale), with its payment begun afresh
  // and no discount, which the recorded sale had already given.
  keepRest(id: string, lines: CartDraft['lines']): void {
    this.list = this.list.map((s) => {
      if (s.id !== id) return s;
      const { key: _drop, pending: _answered, ...rest } = s;
      return { ...rest, draft: { ...s.draft, lines, discount: null }, pay: { ...emptyPay(), method: s.pay.method } };
    });
    this.changed();
  }

  // Adds a held sale as a new current open sale; false when the open sales are full.
  private recallInto(h: HeldSale): boolean {
    const current = this.current;
    let kept = this.list.filter((s) => hasLines(s));
    if (current && hasLines(current)) {
      kept = kept.map((s) => (s.id === current.id ? { ...s, heldAt: this.iso() } : s));
    }
    if (kept.length >= this.max) return false;
    const sale: OpenSale = { id: newSaleId(this.now()), draft: cleanDraft(h.draft) ?? emptyDraft(), pay: emptyPay() };
    this.list = [...kept, sale];
    this.cur = sale.id;
    return true;
  }

  recall(heldId: string): boolean {
    const { rest, taken } = takeHeld(this.heldList, heldId);
    if (!taken) return false;
    const before = { list: this.list, cur: this.cur };
    if (!this.recallInto(taken)) {
      this.list = before.list;
      this.cur = before.cur;
      return false;
    }
    this.heldList = rest;
    saveHeld(this.storage, this.hkey, rest);
    this.changed();
    return true;
  }

  discardHeld(heldId: string): void {
    this.heldList = takeHeld(this.heldList, heldId).rest;
    saveHeld(this.storage, this.hkey, this.heldList);
    this.changed();
  }

  // Sales set aside on an earlier day go, unless they wait on a transfer that may still arrive.
  clearDayEnd(notify = true): void {
    if (!this.clearHeldAtDayEnd) return;
    const nowMs = this.now();
    const today = new Date(nowMs);
    today.setHours(0, 0, 0, 0);
    const start = today.getTime();
    const before = this.list.length;
    this.list = this.list.filter((s) => {
      if (s.id === this.currentId || !s.heldAt) return true;
      const at = Date.parse(s.heldAt);
      if (!(at < start && at < nowMs)) return true;
      return this.matchTransfers && s.pay.method === 'transfer';
    });
    if (this.list.length !== before && notify) this.changed();
  }
}
