// The till's state and rules, without a screen: the open sales and the current cart, the search
// text, which line takes the focus, the payment step, the undo slot, the scanner's bursts and the
// finished sale. The screen renders slices of `snapshot()` and calls the transitions below; every
// rule about what a key, a scan or a press does to the sale lives here, where Node tests reach it.
import { addToCart, lineKey, setLineQuantity, swapVariant, type CartItem, type CartLine } from '../../data/money';
import type { CartDraft, HeldSale } from '../../data/till';
import { STILL_UNKNOWN, UNKNOWN_MESSAGE, type CartDiff, type ChargeOutcome, type Sale } from './charge';
import { changeMethod } from './payment';
import { hasLines, type OpenSale, type OpenSalesStore, type PaymentEntry, type PayMethod, type StartResult } from './openSales';

type Product = Record<string, unknown>;

export type DialogName = 'picker' | 'discount' | 'held' | 'confirm' | 'code' | 'clear' | 'variant';

// Where the focus should go next; `seq` tells one request from the next to the same place.
// 'done': the finished sale, where the next customer's first scan finds the keys free of any field.
export type FocusTo = 'search' | 'line' | 'cash' | 'complete' | 'done' | 'none';

export interface TillDone<R = unknown> {
  receipt: R;
  method: PayMethod;
  totalKobo: number;
  changeKobo: number;
}

// What the cashier must act on after a sale was settled (change to give, goods to take back), or
// why the cart cannot change yet. It stays until dismissed: toasts that come after would push it out.
export interface TillNotice {
  text: string;
  // "settled": a stored sale was found; "unknown": nobody could say yet whether it was stored.
  kind: 'settled' | 'unknown';
  // When it went up, for telling whether it has been seen.
  at?: number;
}

// What became of a sale whose charge was out, once the store has answered:
// - free: nothing was stored, the cart is as it was and may change;
// - finished: recorded by its own answer (the tab holds the next sale now);
// - stored: found stored after its answer was lost, and finished as it was stored;
// - unknown: the store could not be asked; the cart stays as it was charged.
export type Settled = 'free' | 'finished' | 'stored' | 'unknown';

// How the till reaches the store about a sale whose answer was lost, and shows a stored sale.
export interface Settler {
  // The sale stored under the key, null when there is none; throws when the store cannot say.
  find(key: string): Promise<Sale | null>;
  // Finishes the tab as the stored sale: its own receipt, tender and change (through `recorded`).
  // `lost`: it was found after its answer was lost; `differs`: what the charged cart held apart from
  // it, when already worked out.
  finish(saleId: string, stored: Sale, how: { lost: boolean; differs?: CartDiff | null }): void;
}

export interface UndoSlot {
  line: CartLine;
  index: number;
}

export interface KeypadTarget {
  // A line key, or "cash".
  target: string;
  // The digits typed before it opened, which it starts with.
  first: string | null;
}

export interface TillUi {
  search: string;
  highlight: number;
  focus: { to: FocusTo; seq: number };
  // The line whose quantity button holds the focus between adds.
  focusLine: string | null;
  flashKey: string | null;
  latestKey: string | null;
  undo: UndoSlot | null;
  done: TillDone | null;
  doneDisplay: Record<string, unknown> | null;
  reviewing: boolean;
  edited: boolean;
  keypad: KeypadTarget | null;
  dialog: DialogName | null;
  variantFor: { product: Product; changing: string | null } | null;
  saving: boolean;
  // When the current sale became current, for the customer display.
  saleAt: string;
  notice: TillNotice | null;
}

export interface TillSnapshot {
  ui: TillUi;
  sales: readonly OpenSale[];
  current: OpenSale;
  lines: CartLine[];
  held: readonly HeldSale[];
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export const FLASH_MS = 1_200;
export const UNDO_MS = 10_000;
export const DONE_MS = 30_000;
export const DONE_DISPLAY_MS = 8_000;
export const MIN_KEYPAD_CODE = 4;
// A scanner types a code's keys at most this far apart; a person types slower.
export const SCAN_GAP_MS = 120;
// A scanner types a whole code within a few milliseconds a key; a person, however quick, seldom
// puts two keys closer than 60 ms. Keys bound for the search field count as a scanner's only while
// every one of them, Enter included, follows the one before this closely; one slower key, and the
// rest of the burst is a person's typing.
export const SCANNER_KEY_MS = 50;
// A settled sale's notice goes when the next sale starts, but only once it has been up this long:
// a sale started by scans that waited on the settling would otherwise take it away unread.
export const NOTICE_SEEN_MS = 3_000;

export interface AddResult {
  added: number;
  message: string | null;
  // The line key added to, when something was.
  key: string | null;
}

// Where a key was typed, as far as the scanner cares. 'done': on the finished sale.
export type KeyPlace = 'search' | 'field' | 'done' | 'other';

export interface KeyIn {
  key: string;
  at: number;
  place: KeyPlace;
  ctrl?: boolean;
  alt?: boolean;
  meta?: boolean;
  repeat?: boolean;
  // A dialog of the screen (or of the frame) is open.
  modal?: boolean;
}

export type ScanStep =
  // A burst ended in Enter: look it up; what its keys did on the way has been undone.
  | { kind: 'code'; code: string; fromSearch: boolean }
  // Enter that ended no code.
  | { kind: 'enter' }
  // Enter after a few digits typed briskly on a quantity or cash button: they opened its keypad and
  // the Enter goes no further.
  | { kind: 'keypad' }
  // A key that came into the search field at a scanner's pace: it is held back rather than typed,
  // and goes into the search field (`takeHeld`) only if the burst turns out to be a person's.
  | { kind: 'hold' }
  // A key typed on the finished sale: it goes into the search field at once. `focus`: the cursor
  // goes with it. The first key after a sale leaves the cursor where it is, as it may be a
  // scanner's, whose code then reaches the sale with nothing moved; the key after it tells.
  | { kind: 'type'; focus: boolean }
  | { kind: 'none' };

interface Burst {
  text: string;
  last: number;
  // The search text before the burst's first key reached the field.
  searchBefore: string;
  place: KeyPlace;
  // A key of it came slower than a scanner's, or repeated: the burst is a person's typing.
  person: boolean;
  // Lines changed by the burst's keys (a "+" or "-" on a quantity button): restored when the burst
  // turns out to be a code, unless something else changed the lines since.
  linesBefore: CartLine[] | null;
  linesAfter: CartLine[] | null;
}

export const linesOf = (d: CartDraft): CartLine[] => d.lines as unknown as CartLine[];

const TOUCHING: ReadonlySet<DialogName> = new Set<DialogName>(['picker', 'discount', 'held', 'clear']);
// What each of them was opened to do, for telling the cashier it was not done.
const DIALOG_CHANGE: Partial<Record<DialogName, string>> = { picker: 'naming the customer', discount: 'the discount', clear: 'clearing it' };

export class TillModel {
  private ui: TillUi;
  private snap: TillSnapshot | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly unsubscribe: () => void;
  private burst: Burst | null = null;
  // Keys of the burst held back from the search field, not yet typed into it.
  private held = '';
  // A keypad a digit asked for, opened once the keys behind it pause.
  private keypadWait: { target: string; burst: Burst } | null = null;
  private keypadTimer: unknown = null;
  private focusSeq = 0;
  private readonly timers: Timers;
  private readonly now: () => number;
  private flashTimer: unknown = null;
  private undoTimer: unknown = null;
  private doneTimer: unknown = null;
  private displayTimer: unknown = null;
  private lastPoke = -Infinity;
  private settler: Settler | null = null;
  private keypadTake: (() => boolean) | null = null;
  // The store's answer each unsettled sale is waiting for: its own charge on its way, or a look
  // under its key. Whoever asks while one is out waits for the same answer.
  private readonly settling = new Map<string, Promise<Settled>>();

  constructor(
    readonly sales: OpenSalesStore,
    o: { timers?: Timers; now?: () => number } = {},
  ) {
    this.timers = o.timers ?? realTimers;
    this.now = o.now ?? (() => Date.now());
    this.ui = {
      search: '',
      highlight: -1,
      focus: { to: 'search', seq: 0 },
      focusLine: null,
      flashKey: null,
      latestKey: null,
      undo: null,
      done: null,
      doneDisplay: null,
      reviewing: false,
      edited: false,
      keypad: null,
      dialog: null,
      variantFor: null,
      saving: false,
      saleAt: new Date(this.now()).toISOString(),
      notice: null,
    };
    this.unsubscribe = sales.subscribe(() => this.emit());
  }

  dispose(): void {
    this.unsubscribe();
    for (const t of [this.flashTimer, this.undoTimer, this.doneTimer, this.displayTimer, this.keypadTimer]) if (t !== null) this.timers.clear(t);
  }

  // ---- reading

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  snapshot(): TillSnapshot {
    if (!this.snap) {
      const current = this.sales.current;
      this.snap = { ui: this.ui, sales: this.sales.sales, current, lines: linesOf(current.draft), held: this.sales.held };
    }
    return this.snap;
  }

  get lines(): CartLine[] {
    return linesOf(this.sales.draft);
  }

  private emit(): void {
    this.snap = null;
    for (const fn of [...this.listeners]) fn();
  }

  private set(patch: Partial<TillUi>): void {
    this.ui = { ...this.ui, ...patch };
    this.emit();
  }

  private focusTo(to: FocusTo, line: string | null = null): Pick<TillUi, 'focus' | 'focusLine'> {
    this.focusSeq += 1;
    return { focus: { to, seq: this.focusSeq }, focusLine: to === 'line' ? line : null };
  }

  private setLines(next: CartLine[]): void {
    if (next === this.lines) return;
    this.sales.setDraft((d) => ({ ...d, lines: next as never }));
  }

  // ---- the cart

  // Adds one of a product or variant (or `count`, for undo), at `at` when it makes a new line. An add
  // that waited for its sale to be settled goes into that sale when the store did not have it, and
  // starts the next sale when it did (by its own answer or found stored): the goods are on the
  // counter either way. Adds that waited together are made in the order they came.
  add(product: Product | CartItem, o: { at?: number; count?: number; clearSearch?: boolean } = {}): AddResult {
    if (this.waits((r) => r !== 'unknown' && this.add(product, o))) return { added: 0, message: null, key: null };
    const cur = this.lines;
    const change = addToCart(cur, product, o.count ?? 1);
    if (change.added <= 0) {
      this.setLines(change.lines);
      return { added: 0, message: change.message, key: null };
    }
    const key = lineKey(product as CartItem);
    let next = change.lines;
    if (o.at !== undefined && !cur.some((l) => lineKey(l.item) === key)) {
      const idx = next.findIndex((l) => lineKey(l.item) === key);
      const [line] = next.splice(idx, 1);
      next = [...next.slice(0, o.at), line, ...next.slice(o.at)];
    }
    this.setLines(next);
    if (this.flashTimer !== null) this.timers.clear(this.flashTimer);
    this.flashTimer = this.timers.set(() => {
      this.flashTimer = null;
      if (this.ui.flashKey === key) this.set({ flashKey: null });
    }, FLASH_MS);
    this.clearDoneTimers();
    // A settled sale's notice belongs to that sale: the next one starting takes it away, once seen.
    const n = this.ui.notice;
    const seen = cur.length === 0 && n?.kind === 'settled' && this.now() - (n.at ?? -Infinity) >= NOTICE_SEEN_MS;
    this.set({
      flashKey: key,
      latestKey: key,
      edited: true,
      done: null,
      doneDisplay: null,
      reviewing: false,
      ...(seen ? { notice: null } : {}),
      ...(o.clearSearch ? { search: '', highlight: -1 } : {}),
      ...this.focusTo('line', key),
    });
    return { added: change.added, message: change.message, key };
  }

  remove(key: string): string | null {
    const what = `taking ${this.nameOf(key)} off`;
    if (this.waits((r) => this.unlessStored(r, what) && this.remove(key))) return null;
    const cur = this.lines;
    const index = cur.findIndex((l) => lineKey(l.item) === key);
    if (index < 0) return null;
    const line = cur[index];
    this.setLines(cur.filter((_, i) => i !== index));
    if (this.undoTimer !== null) this.timers.clear(this.undoTimer);
    this.undoTimer = this.timers.set(() => {
      this.undoTimer = null;
      this.set({ undo: null });
    }, UNDO_MS);
    this.set({ undo: { line, index }, edited: true, reviewing: false, keypad: null, ...this.focusTo('search') });
    return line.item.name;
  }

  // The removed line comes back as it was: its quantity, at its place (stock limits still apply).
  putBack(): AddResult | null {
    const u = this.ui.undo;
    if (!u) return null;
    if (this.waits((r) => this.unlessStored(r, `putting ${u.line.item.name} back`) && this.putBack())) return null;
    if (this.undoTimer !== null) this.timers.clear(this.undoTimer);
    this.undoTimer = null;
    this.set({ undo: null });
    return this.add(u.line.item, { at: u.index, count: u.line.quantity });
  }

  // Quantity 0 or less removes the line.
  setQuantity(key: string, q: number): string | null {
    const what = `${this.nameOf(key)} set to ${q}`;
    if (this.waits((r) => this.unlessStored(r, what) && this.setQuantity(key, q))) return null;
    if (q <= 0) {
      this.remove(key);
      return null;
    }
    const change = setLineQuantity(this.lines, key, q);
    this.setLines(change.lines);
    this.set({ edited: true, reviewing: false });
    return change.message;
  }

  // "+" or "-" on a focused quantity button. Such a key may be the start of a scanner's burst, so
  // the change is remembered until the burst ends.
  bump(key: string, by: 1 | -1): string | null {
    const line = this.lines.find((l) => lineKey(l.item) === key);
    if (!line) return null;
    if (this.waits((r) => this.unlessStored(r, by > 0 ? `one more ${line.item.name}` : `one ${line.item.name} fewer`) && this.bump(key, by))) return null;
    const before = this.lines;
    const message = this.setQuantity(key, line.quantity + by);
    if (this.burst) {
      this.burst.linesBefore ??= before;
      this.burst.linesAfter = this.lines;
    }
    return message;
  }

  swapVariant(key: string, item: Product | CartItem): string | null {
    const what = `the change of ${this.nameOf(key)}`;
    if (this.waits((r) => this.unlessStored(r, what) && this.swapVariant(key, item))) return null;
    const change = swapVariant(this.lines, key, item);
    this.setLines(change.lines);
    this.set({ edited: true, reviewing: false });
    return change.message;
  }

  setDraft(update: (d: CartDraft) => CartDraft): void {
    if (this.unsettled()) {
      const what = this.draftChange(update);
      if (this.waits((r) => this.unlessStored(r, what) && this.setDraft(update))) return;
    }
    this.sales.setDraft(update);
    this.set({ edited: true });
  }

  setPay(update: (p: PaymentEntry) => PaymentEntry, saleId?: string): void {
    if (this.waits((r) => this.unlessStored(r, 'the payment typed') && this.setPay(update, saleId), saleId)) return;
    this.sales.setPay(update, saleId);
  }

  // A method button or Alt+C/T/K: with lines, the payment step starts too.
  setMethod(m: PayMethod, canReview: boolean): void {
    if (this.waits((r) => this.unlessStored(r, `paying by ${m}`) && this.setMethod(m, canReview))) return;
    this.sales.setPay((p) => changeMethod(p, m, this.now()));
    // The cash keypad speaks of change to give: it has nothing to say for another method.
    this.set({ edited: true, ...(m !== 'cash' && this.ui.keypad?.target === 'cash' ? { keypad: null } : {}) });
    if (this.lines.length > 0) this.review(canReview, m === 'cash');
  }

  // ---- the screen

  setSearch(text: string): void {
    this.set({ search: text, highlight: -1 });
  }

  // Up from the first row goes back to none.
  moveHighlight(by: 1 | -1, rows: number): void {
    const h = Math.max(-1, Math.min(rows - 1, this.ui.highlight + by));
    if (h !== this.ui.highlight) this.set({ highlight: h });
  }

  openKeypad(target: string, first: string | null = null): void {
    this.dropKeypadWait();
    this.set({ keypad: { target, first } });
  }

  // A digit on a focused quantity or cash button. Its keypad opens once the keys pause, with what
  // was typed: a scanner's burst that starts there ends in Enter first and never opens it, so the
  // keypad neither flashes up at every scan nor holds up the keys behind the first while it is drawn.
  keypadOnPause(target: string): void {
    const b = this.burst;
    if (this.ui.keypad) return;
    if (!b) return this.openKeypad(target);
    if (this.keypadWait?.burst === b) return;
    this.dropKeypadWait();
    this.keypadWait = { target, burst: b };
    this.armKeypadWait();
  }

  private armKeypadWait(): void {
    if (this.keypadTimer !== null) this.timers.clear(this.keypadTimer);
    this.keypadTimer = this.timers.set(() => {
      this.keypadTimer = null;
      const w = this.keypadWait;
      this.keypadWait = null;
      // Letters are a code that lost its Enter, not a number.
      if (w && w.burst === this.burst && /^[0-9]+$/.test(w.burst.text) && !this.ui.keypad && this.ui.dialog === null) this.openKeypad(w.target, w.burst.text);
    }, SCAN_GAP_MS + 30);
  }

  private dropKeypadWait(): void {
    if (this.keypadTimer !== null) this.timers.clear(this.keypadTimer);
    this.keypadTimer = null;
    this.keypadWait = null;
  }

  // The open keypad gives its OK here, for whoever completes the sale over it.
  holdKeypad(take: (() => boolean) | null): void {
    this.keypadTake = take;
  }

  // Takes what the open keypad holds as its OK would: false when its OK would refuse it (true, too,
  // when nothing was typed on it or none is open).
  takeKeypad(): boolean {
    if (!this.ui.keypad || !this.keypadTake) return true;
    return this.keypadTake();
  }

  toggleKeypad(target: string): void {
    this.set({ keypad: this.ui.keypad?.target === target ? null : { target, first: null } });
  }

  // OK on a line's keypad leaves the focus on that line; the cash keypad's OK starts the payment step.
  closeKeypad(): void {
    if (this.ui.keypad) this.set({ keypad: null });
  }

  openDialog(name: DialogName): void {
    // These dialogs change the cart or set it aside: what they would change must be known to be
    // free first, not refused after the cashier has filled them in.
    // The older held sales may still be looked at once the sale is found stored: the cart they
    // would set aside is then the next, empty one.
    const again = (r: Settled) => (name === 'held' ? r !== 'unknown' : this.unlessStored(r, DIALOG_CHANGE[name] ?? null));
    if (TOUCHING.has(name) && this.waits((r) => again(r) && this.openDialog(name))) return;
    this.burst = null;
    this.set({ dialog: name, keypad: null });
  }

  // The cursor goes back to the search field, unless the dialog handed it elsewhere.
  closeDialog(): void {
    if (this.ui.dialog === null) return;
    this.set({ dialog: null, variantFor: null, ...this.focusTo('search') });
  }

  chooseVariant(product: Product, changing: string | null = null): void {
    this.burst = null;
    this.set({ dialog: 'variant', variantFor: { product, changing }, keypad: null });
  }

  focusSearch(): void {
    this.set(this.focusTo('search'));
  }

  focusLine(key: string): void {
    this.set(this.focusTo('line', key));
  }

  // The payment step: the cursor on the cash field (cash) or on "Complete sale".
  review(canReview: boolean, focusCash: boolean): void {
    if (!canReview) return;
    const cash = focusCash && this.sales.pay.method === 'cash';
    this.set({ reviewing: true, ...this.focusTo(cash ? 'cash' : 'complete') });
  }

  setReviewing(on: boolean): void {
    if (this.ui.reviewing !== on) this.set({ reviewing: on });
  }

  // Another sale became current (a tab, a hold, a reload of the set). A finished sale stands only
  // beside an empty cart: a sale with lines coming back puts it away.
  private newSale(): void {
    this.burst = null;
    if (this.undoTimer !== null) this.timers.clear(this.undoTimer);
    this.undoTimer = null;
    const lines = this.lines.length > 0;
    if (lines) this.clearDoneTimers();
    this.set({
      ...(lines ? { done: null, doneDisplay: null } : {}),
      keypad: null,
      undo: null,
      search: '',
      highlight: -1,
      reviewing: false,
      flashKey: null,
      saleAt: new Date(this.now()).toISOString(),
      ...this.focusTo('search'),
    });
  }

  // Leaving a sale sets its cart aside, so a sale whose charge is out is settled first. A switch that
  // waited on the sale's own answer goes ahead once it is recorded.
  switchTo(id: string): void {
    if (id === this.sales.currentId) return;
    if (this.waits((r) => (r === 'free' || r === 'finished') && this.switchTo(id))) return;
    this.sales.switchTo(id);
    this.set({ edited: true });
    this.newSale();
  }

  hold(): StartResult | { ok: false; reason: 'waiting' } {
    if (this.waits((r) => this.unlessStored(r, 'holding it') && this.hold())) return { ok: false, reason: 'waiting' };
    const r = this.sales.start();
    if (r.ok) {
      this.set({ edited: true });
      this.newSale();
    }
    return r;
  }

  // Ctrl+W and a tab's close button: only an empty tab, only while another stays open.
  closeTab(id: string): void {
    const before = this.sales.currentId;
    this.sales.close(id);
    if (this.sales.currentId !== before) this.newSale();
  }

  // Ctrl+Tab order, wrapping.
  nextTab(by: 1 | -1): void {
    const list = this.sales.sales;
    if (list.length < 2) return;
    const at = list.findIndex((s) => s.id === this.sales.currentId);
    this.switchTo(list[(at + by + list.length) % list.length].id);
  }

  // A sale brought back from the older held list sets the current one aside.
  recall(heldId: string): boolean | null {
    if (this.waits((r) => this.unlessStored(r, null) && this.recall(heldId))) return null;
    const ok = this.sales.recall(heldId);
    if (ok) this.closeDialog();
    return ok;
  }

  // "Clear the sale": finished without being recorded. A sale that may be stored is settled first,
  // so it is never cleared away unseen and rung up a second time.
  clear(): void {
    if (this.waits((r) => this.unlessStored(r, 'clearing it') && this.clear())) {
      this.set({ dialog: null });
      return;
    }
    this.sales.finish();
    this.set({ dialog: null });
    this.newSale();
  }

  // ---- charging, and a sale whose answer was lost

  settleWith(settler: Settler): void {
    this.settler = settler;
  }

  // Whether the sale's charge is out or its answer was lost: its cart must not change until the
  // store has said whether it was stored.
  unsettled(saleId: string = this.sales.currentId): boolean {
    return this.settling.has(saleId) || !!this.sales.sales.find((s) => s.id === saleId)?.pending;
  }

  // A change asked of a sale while it was being settled is made only on a sale the store did not
  // have. When the sale was stored the change is not made, and the cashier is told which (`what`;
  // null when not making it leaves nothing to tell).
  private unlessStored(r: Settled, what: string | null): boolean {
    if (r === 'free') return true;
    if (r === 'stored' && what) this.notDone(what);
    return false;
  }

  private notDone(what: string): void {
    const n = this.ui.notice;
    if (!n || n.kind !== 'settled') return;
    const lead = ' Not done, as it was already saved: ';
    const at = n.text.indexOf(lead);
    const base = at < 0 ? n.text : n.text.slice(0, at);
    const list = at < 0 ? [] : n.text.slice(at + lead.length).replace(/\.$/, '').split('; ');
    if (list.includes(what)) return;
    this.set({ notice: { ...n, text: `${base}${lead}${[...list, what].join('; ')}.` } });
  }

  private nameOf(key: string): string {
    return this.lines.find((l) => lineKey(l.item) === key)?.item.name ?? 'an item';
  }

  // What a change of the draft would have done, in the cashier's words.
  private draftChange(update: (d: CartDraft) => CartDraft): string {
    const d = this.sales.draft;
    const next = update(d);
    if (next.discount !== d.discount) return next.discount ? 'the discount' : 'removing the discount';
    if (next.customer !== d.customer) return next.customer ? `naming ${next.customer.name || 'the customer'}` : 'removing the customer';
    return 'a change to the sale';
  }

  // Every change to a cart passes here first. An unsettled sale's change waits for the store's
  // answer and is then made again (`again` says whether it still applies); until then, nothing.
  private waits(again: (r: Settled) => unknown, saleId: string = this.sales.currentId): boolean {
    if (!this.unsettled(saleId)) return false;
    void this.settle(saleId).then(again, () => undefined);
    return true;
  }

  // Asks the store under the sale's key, once however many ask. A stored sale is finished as it was
  // stored; one the store does not have is free to change again.
  settle(saleId: string = this.sales.currentId): Promise<Settled> {
    const out = this.settling.get(saleId);
    if (out) return out;
    const sale = this.sales.sales.find((s) => s.id === saleId);
    if (!sale) return Promise.resolve('finished');
    if (!sale.pending) return Promise.resolve('free');
    const settler = this.settler;
    const key = sale.key;
    const run = (async (): Promise<Settled> => {
      let stored: Sale | null;
      try {
        if (!settler || !key) throw new Error('No store to ask');
        stored = await settler.find(key);
      } catch {
        this.tell(STILL_UNKNOWN, 'unknown');
        return 'unknown';
      }
      if (!this.sales.sales.some((s) => s.id === saleId)) return 'finished';
      if (!stored) {
        this.sales.answered(saleId);
        this.forgetUnknown();
        return 'free';
      }
      settler.finish(saleId, stored, { lost: true });
      return 'stored';
    })();
    return this.track(saleId, run);
  }

  // Every open sale whose charge went unanswered, as the till starts.
  async settleAll(): Promise<void> {
    await Promise.all(this.sales.sales.filter((s) => s.pending).map((s) => this.settle(s.id)));
  }

  private track(saleId: string, run: Promise<Settled>): Promise<Settled> {
    const p = run.finally(() => {
      if (this.settling.get(saleId) === p) this.settling.delete(saleId);
    });
    this.settling.set(saleId, p);
    return p;
  }

  // Charges the current sale under its key. The key is drawn and the charge marked unanswered before
  // anything is sent; while it is out, changes to the cart wait for its answer. `again`: an earlier
  // charge of the cart went unanswered, so the store is asked before anything is sent. Null when a
  // look at the store already on its way found the sale stored.
  async charge(run: (key: string, again: boolean) => Promise<ChargeOutcome>): Promise<ChargeOutcome | null> {
    const saleId = this.sales.currentId;
    const looking = this.settling.get(saleId);
    if (looking) {
      const r = await looking;
      if (r === 'finished' || r === 'stored' || this.sales.currentId !== saleId) return null;
    }
    const again = !!this.sales.current.pending;
    const key = this.sales.beginCharge(saleId);
    let answered: (r: Settled) => void = () => undefined;
    this.track(saleId, new Promise<Settled>((r) => (answered = r)));
    let outcome: ChargeOutcome;
    try {
      outcome = await run(key, again);
    } catch (e) {
      answered('unknown');
      throw e;
    }
    if (outcome.kind === 'recorded') {
      this.forgetUnknown();
      this.settler?.finish(saleId, outcome.sale, { lost: outcome.found, differs: outcome.differs });
      answered(outcome.found ? 'stored' : 'finished');
    } else if (outcome.kind === 'unknown') {
      this.tell(UNKNOWN_MESSAGE, 'unknown');
      answered('unknown');
    } else {
      this.sales.answered(saleId);
      this.forgetUnknown();
      answered('free');
    }
    return outcome;
  }

  private tell(text: string, kind: TillNotice['kind']): void {
    this.set({ notice: { text, kind, at: this.now() } });
  }

  // The store has answered since the till last said it could not tell.
  private forgetUnknown(): void {
    if (this.ui.notice?.kind === 'unknown') this.set({ notice: null });
  }

  dismissNotice(): void {
    if (this.ui.notice) this.set({ notice: null });
  }

  setSaving(on: boolean): void {
    if (this.ui.saving !== on) this.set({ saving: on, ...(on ? { dialog: null } : {}) });
  }

  // The sale under `saleId` is recorded: its tab is finished and, when it was the one on screen, the
  // finished sale is shown. `rest`: lines its cart held beyond what was recorded, left in the tab
  // to pay. `notice`: what the cashier must act on, kept on screen until dismissed.
  recorded(saleId: string, done: TillDone, display: Record<string, unknown> | null, rest: CartLine[] = [], notice: string | null = null): void {
    const wasCurrent = this.sales.currentId === saleId;
    if (rest.length > 0) this.sales.keepRest(saleId, rest as never);
    else this.sales.finish(saleId);
    this.clearDoneTimers();
    this.doneTimer = this.timers.set(() => this.expireDone(), DONE_MS);
    const patch: Partial<TillUi> = { done, saving: false };
    if (notice) patch.notice = { text: notice, kind: 'settled', at: this.now() };
    if (wasCurrent) {
      patch.doneDisplay = display;
      this.displayTimer = this.timers.set(() => {
        this.displayTimer = null;
        this.set({ doneDisplay: null });
      }, DONE_DISPLAY_MS);
      // The cursor rests on the finished sale, not in the search field: the next customer's first
      // code then reaches the till as every other scan does, instead of typing into a field the
      // window edits key by key while the scanner's keys queue behind it. What a person types
      // there goes on into the search field (`key`, `takeHeld`).
      Object.assign(patch, { search: '', highlight: -1, reviewing: false, undo: null, keypad: null, saleAt: new Date(this.now()).toISOString() }, this.focusTo('done'));
    }
    this.set(patch);
  }

  // Pointer activity over the finished sale keeps it, at most once a second.
  pokeDone(): void {
    if (!this.ui.done) return;
    const t = this.now();
    if (t - this.lastPoke < 1000) return;
    this.lastPoke = t;
    if (this.doneTimer !== null) this.timers.clear(this.doneTimer);
    this.doneTimer = this.timers.set(() => this.expireDone(), DONE_MS);
  }

  private expireDone(): void {
    this.doneTimer = null;
    this.set({ done: null, ...(this.ui.focus.to === 'done' ? this.focusTo('search') : {}) });
  }

  private clearDoneTimers(): void {
    if (this.doneTimer !== null) this.timers.clear(this.doneTimer);
    if (this.displayTimer !== null) this.timers.clear(this.displayTimer);
    this.doneTimer = null;
    this.displayTimer = null;
  }

  // ---- the scanner

  // Every key typed on the till passes here first, wherever the focus is. A scanner types a code as
  // keys a few milliseconds apart and ends it with Enter; a person types slower. A key cannot tell on
  // its own which it is, so keys do what they do (open a keypad, type into the search, change a
  // quantity) and, when Enter ends a burst, what they did is undone and the whole burst is looked
  // up as the code. Keys bound for the search field are a person's as soon as one of them comes
  // slower than a scanner's: they are typed as they come and Enter searches with them, so only a
  // burst at a scanner's pace from its first key to its Enter is a code there.
  key(k: KeyIn): ScanStep {
    if (k.modal || k.ctrl || k.alt || k.meta || k.place === 'field') {
      this.burst = null;
      return { kind: 'none' };
    }
    if (k.key === 'Enter') {
      const b = this.burst;
      this.burst = null;
      const wait = this.keypadWait && this.keypadWait.burst === b ? this.keypadWait : null;
      const typed = !!b && b.place === 'search';
      const code = b && !(typed && b.person) && k.at - b.last <= (typed ? SCANNER_KEY_MS : SCAN_GAP_MS) ? b.text.trim() : '';
      // A quantity typed briskly on the button, not a code: its keypad opens with it.
      if (wait && b && /^[0-9]+$/.test(b.text) && (code.length < 2 || code.length < MIN_KEYPAD_CODE)) {
        this.openKeypad(wait.target, b.text);
        return { kind: 'keypad' };
      }
      if (wait) this.dropKeypadWait();
      if (code.length < 2 || !b) return { kind: 'enter' };
      // A few digits typed briskly into an open keypad are a number, not a code: no code a
      // scanner reads is that short.
      if (this.ui.keypad && /^[0-9]+$/.test(code) && code.length < MIN_KEYPAD_CODE) return { kind: 'enter' };
      this.held = '';
      this.undoBurst(b);
      return { kind: 'code', code, fromSearch: b.place === 'search' && b.searchBefore.trim() === '' };
    }
    if (k.key.length !== 1) {
      // Shift comes with capitals; any other key (arrows, Tab, Backspace) is a person's.
      if (k.key !== 'Shift') this.burst = null;
      return { kind: 'none' };
    }
    const b = this.burst;
    const toSearch = k.place === 'search' || k.place === 'done';
    if (b && k.at - b.last <= SCAN_GAP_MS) {
      const gap = k.at - b.last;
      b.text += k.key;
      b.last = k.at;
      if (toSearch) {
        b.place = 'search';
        if (k.repeat || gap > SCANNER_KEY_MS) b.person = true;
      }
      if (this.keypadWait?.burst === b) this.armKeypadWait();
      // At a scanner's pace the key waits, so a scanned code never types into the search, drawing
      // the field and its list for every digit while the scanner's keys queue behind.
      if (toSearch && !b.person) {
        this.held += k.key;
        return { kind: 'hold' };
      }
      // A person's key still on the finished sale: into the field, and the cursor with it.
      return k.place === 'done' ? { kind: 'type', focus: true } : { kind: 'none' };
    }
    // The first key of a burst is typed like any other: a person's key shows at once. On the
    // finished sale it goes into the search field ("/" only takes the cursor there).
    const onDone = k.place === 'done' && k.key !== '/';
    const focus = this.ui.search !== '';
    this.burst = {
      text: k.key,
      last: k.at,
      searchBefore: this.ui.search,
      place: onDone ? 'search' : k.place,
      person: !!k.repeat,
      linesBefore: null,
      linesAfter: null,
    };
    return onDone ? { kind: 'type', focus } : { kind: 'none' };
  }

  // What the scanner has collected so far that may still be a code.
  get pending(): string {
    return this.burst?.text ?? '';
  }

  // Keys held back from the search field, for the screen to type in now: the burst they belong to
  // is a person's after all (a pause, or a key of another kind came). Given once.
  takeHeld(): string {
    const t = this.held;
    this.held = '';
    return t;
  }

  private undoBurst(b: Burst): void {
    if (b.linesBefore && b.linesAfter === this.lines) this.setLines(b.linesBefore);
    const patch: Partial<TillUi> = { keypad: null };
    if (b.place === 'search') Object.assign(patch, { search: b.searchBefore, highlight: -1 });
    this.set(patch);
  }
}

export { hasLines };
