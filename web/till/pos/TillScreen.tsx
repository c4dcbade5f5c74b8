// The till: one sale at a time out of a set of open sales, filled by scanner, camera, typed code or
// name search, paid by cash, transfer or card, recorded once, with its receipt and the customer's view.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { businessApi, inventoryApi, salesApi, walletApi } from '../../data/cloud';
import { readDeposits } from '../../data/wallet';
import {
  activeVariants,
  addToCart,
  availableStock,
  cashTendered,
  currentOffer,
  discountLabel,
  itemCount,
  lineKey,
  money,
  priceRange,
  quickCash,
  refreshCart,
  setLineQuantity,
  splitVariantName,
  swapVariant,
  toKobo,
  type CartItem,
  type CartLine,
  type Offer,
} from '../../data/money';
import { taxLineLabel } from '../../data/tax';
import { taxConfig } from '../../data/tax';
import { tillPromotions, tillTotals, type CartDraft } from '../../data/till';
import { NumberKeypad, ScreenKeyboard, type KeypadKey, type ScreenKey, keyFromEvent } from '../../shell/app/shared/keypad';
import {
  addressLine,
  buildReceipt,
  CustomerPicker,
  imageSource,
  printReceipt,
  ReceiptView,
  receiptSettings,
  saveReceipt,
  useLocalRecord,
  type ReceiptData,
} from '../../shell/app/shared/receipt';
import { keyboardSettings, tillSettings } from '../../shell/app/shared/till-settings';
import { useShift, useTillEnv } from '../../shell/app/shift';
import { Button, Icon, openModalCount, SearchField, SelectField, showToast, Switch, TextField, Tooltip, useDebounced } from '../../shell/ui';
import { buildDisplayState, donePayload, WELCOME, type CustomerDisplayState } from '../display/state';
import { idleState } from '../display/state';
import { onDisplayHello, sendDisplayState, syncDisplayWindow } from '../display/channel';
import { emptyPay, fullMessage, hasLines, type DepositRecord, type OpenSale, type PaymentEntry, type PayMethod } from '../logic/openSales';
import {
  autoMatch,
  cardRefValid,
  changeMethod,
  depositDifference,
  depositKobo,
  heldAgeText,
  isWaiting,
  normaliseCardRef,
  normaliseLast4,
  paymentMessage,
  tabStatus,
  tenderedFromKeypad,
} from '../logic/payment';
import { errorText, isNotFound, matchCode, noCodeMessage, salePayload, sellCheck } from '../logic/sale';
import { ScanCollector } from '../logic/scanner';
import { CodeDialog } from './CodeDialog';
import { ClearDialog, ConfirmDialog, DiscountDialog, HeldDialog, VariantDialog, type ConfirmRows } from './dialogs';
import { TillStatusBar } from './StatusBar';
import { useOpenSales } from './useOpenSales';
import styles from './till.module.css';

type Product = Record<string, unknown>;
type DialogName = 'picker' | 'discount' | 'held' | 'confirm' | 'code' | 'clear' | 'variant' | null;

const products = (ans: unknown): Product[] => {
  const a = ans as { inventory?: unknown } | null;
  return Array.isArray(a?.inventory) ? (a!.inventory as Product[]) : [];
};

const lines = (d: CartDraft) => d.lines as unknown as CartLine[];

function isTyping(el: EventTarget | null): boolean {
  const e = el as HTMLElement | null;
  if (!e) return false;
  const tag = e.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || e.isContentEditable;
}

function onNothing(el: Element | null): boolean {
  return !el || el === document.body || el.tagName === 'SELECT' || el.getAttribute?.('role') === 'listbox';
}

interface Done {
  receipt: ReceiptData;
  method: PayMethod;
  totalKobo: number;
  changeKobo: number;
}

export function TillScreen() {
  const env = useTillEnv();
  const shift = useShift();
  const qc = useQueryClient();
  const till = useLocalRecord(tillSettings);
  const receiptPrefs = useLocalRecord(receiptSettings);
  const keyboard = useLocalRecord(keyboardSettings);
  const matching = till.matchTransfers && env.mode !== 'offline';
  const store = useOpenSales(env.storeId, env.operator?.id ?? null, matching);
  const current = store.current;
  const draft = current.draft;
  const pay = current.pay;
  const cart = lines(draft);

  const [search, setSearch] = useState('');
  const [highlight, setHighlight] = useState(-1);
  const [dropOpen, setDropOpen] = useState(false);
  const [kbOpen, setKbOpen] = useState(false);
  const [dialog, setDialog] = useState<DialogName>(null);
  const [variantFor, setVariantFor] = useState<{ product: Product; changing: string | null } | null>(null);
  const [flashKey, setFlashKey] = useState<string | null>(null);
  const [latestKey, setLatestKey] = useState<string | null>(null);
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const [undo, setUndo] = useState<{ line: CartLine; index: number } | null>(null);
  const [done, setDone] = useState<Done | null>(null);
  const [doneDisplay, setDoneDisplay] = useState<Partial<CustomerDisplayState> | null>(null);
  const [reviewing, setReviewing] = useState(false);
  const [keypad, setKeypad] = useState<{ target: string; first: KeypadKey | null; anchor: HTMLElement } | null>(null);
  const [saleAt, setSaleAt] = useState(() => new Date().toISOString());
  const edited = useRef(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const completeRef = useRef<HTMLButtonElement>(null);
  const cashRef = useRef<HTMLButtonElement>(null);
  const qtyRefs = useRef(new Map<string, HTMLButtonElement>());
  const draftRef = useRef(draft);
  draftRef.current = draft;

  const focusSearch = useCallback(() => {
    requestAnimationFrame(() => searchRef.current?.focus());
  }, []);

  // ---- data
  const taxQ = useQuery({
    queryKey: ['tax-config', 'local'],
    queryFn: () => taxConfig(env.engine!),
    enabled: env.ready && !!env.engine,
  });
  const promoQ = useQuery({
    queryKey: ['inventory', 'till-promotions'],
    queryFn: () => tillPromotions(env.engine!),
    enabled: env.ready && !!env.engine,
  });
  const businessQ = useQuery({ queryKey: ['business'], queryFn: () => businessApi.get(), retry: false });
  const cfg = taxQ.data ?? null;
  const promos = promoQ.data ?? [];
  const totalsOf = useCallback((d: CartDraft) => tillTotals(cfg, lines(d), d.discount, promos, Date.now()), [cfg, promos]);
  const totals = useMemo(() => totalsOf(draft), [totalsOf, draft]);
  const payable = totals.payableKobo;

  // ---- edits
  const markEdited = () => {
    edited.current = true;
  };
  const setLines = (next: CartLine[]) => store.setDraft((d) => ({ ...d, lines: next as never }));

  const flash = (key: string) => {
    setFlashKey(key);
    setLatestKey(key);
    setFocusKey(key);
    setTimeout(() => setFlashKey((k) => (k === key ? null : k)), 1200);
    requestAnimationFrame(() => qtyRefs.current.get(key)?.scrollIntoView({ block: 'nearest' }));
  };

  const addItem = (product: Product | CartItem, at?: number): boolean => {
    const cur = lines(draftRef.current);
    const change = addToCart(cur, product);
    if (change.message) showToast(change.message, 'error');
    if (change.added > 0) {
      let next = change.lines;
      if (at !== undefined) {
        const key = lineKey(product as CartItem);
        const idx = next.findIndex((l) => lineKey(l.item) === key);
        if (idx >= 0 && cur.findIndex((l) => lineKey(l.item) === key) < 0) {
          const [line] = next.splice(idx, 1);
          next = [...next.slice(0, at), line, ...next.slice(at)];
        }
      }
      draftRef.current = { ...draftRef.current, lines: next as never };
      setLines(next);
      markEdited();
      setDone(null);
      flash(lineKey(product as CartItem));
      return true;
    }
    if (change.lines !== cur) setLines(change.lines);
    return false;
  };

  const addProduct = (p: Product) => {
    if (activeVariants(p).length > 0) {
      setVariantFor({ product: p, changing: null });
      setDialog('variant');
      return;
    }
    const had = lines(draftRef.current).some((l) => l.item.id === p.id && !l.item.variant_sku);
    if (addItem(p)) {
      showToast(had ? `${String(p.name)} quantity increased` : `${String(p.name)} added to sale`, 'success');
      setSearch('');
    }
  };

  // ---- looking a code up
  const lookup = async (raw: string, fromSearch: boolean) => {
    const code = raw.trim();
    if (!code) return;
    try {
      const found = products(await inventoryApi.list({ page_size: 50, search_term: code }));
      const m = matchCode(code, found, fromSearch);
      if (m.kind === 'variant') {
        if (addItem(m.item)) {
          showToast(`${String(m.product.name)} (${m.label}) added to sale`, 'success');
          setSearch('');
        }
      } else if (m.kind === 'product') {
        addProduct(m.product);
      } else if (m.kind === 'many') {
        showToast(`${m.count} products match "${code}". Tap the one you want.`, 'info');
      } else {
        showToast(noCodeMessage(code), 'error');
      }
    } catch (e) {
      showToast(errorText(e) || 'The code could not be looked up.', 'error');
    }
    if (dialog === 'code') setDialog(null);
    focusSearch();
  };
  const lookupRef = useRef(lookup);
  lookupRef.current = lookup;

  // ---- search as you type
  const debounced = useDebounced(search.trim(), 250);
  const searchQ = useQuery({
    queryKey: ['inventory', 'pos-search', debounced],
    queryFn: async () => products(await inventoryApi.list({ page_size: 8, search_term: debounced })),
    enabled: debounced !== '',
    placeholderData: (prev) => prev,
  });
  const results = debounced !== '' ? (searchQ.data ?? []) : [];
  const lagging = search.trim() !== debounced || searchQ.isFetching;
  useEffect(() => setHighlight(-1), [debounced]);

  // ---- the current sale changing
  const refreshLines = useCallback(async (): Promise<string[]> => {
    const cur = lines(draftRef.current);
    if (cur.length === 0) return [];
    const ids = [...new Set(cur.map((l) => l.item.id))];
    const got = new Map<string, Product | null | undefined>();
    await Promise.all(
      ids.map(async (id) => {
        try {
          got.set(id, (await inventoryApi.get(id)) as Product);
        } catch (e) {
          got.set(id, isNotFound(e) ? null : undefined);
        }
      }),
    );
    const { lines: next, messages } = refreshCart(cur, (l): Offer => currentOffer(l, got.get(l.item.id)));
    if (messages.length > 0) {
      setLines(next);
      showToast(messages.join(' '), 'info');
    }
    return messages;
  }, []);

  useEffect(() => {
    setKeypad(null);
    setUndo(null);
    setSearch('');
    setReviewing(false);
    setSaleAt(new Date().toISOString());
    void refreshLines();
    focusSearch();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [current.id, env.storeId, env.operator?.id]);

  useEffect(() => setReviewing(false), [draft.lines]);
  useEffect(() => {
    if (cart.length > 0) {
      setDone(null);
      setDoneDisplay(null);
    }
  }, [cart.length]);

  // ---- undo of a removed line
  useEffect(() => {
    if (!undo) return;
    const t = setTimeout(() => setUndo(null), 10_000);
    return () => clearTimeout(t);
  }, [undo]);

  const removeLine = (key: string) => {
    const idx = cart.findIndex((l) => lineKey(l.item) === key);
    if (idx < 0) return;
    const line = cart[idx];
    setLines(cart.filter((_, i) => i !== idx));
    markEdited();
    setUndo({ line, index: idx });
    showToast(`Removed ${line.item.name}. Ctrl + Z puts it back.`, 'info');
    focusSearch();
  };

  const putBack = () => {
    if (!undo) return;
    const u = undo;
    setUndo(null);
    addItem(u.line.item, u.index);
  };

  const setQty = (key: string, q: number) => {
    markEdited();
    if (q <= 0) return removeLine(key);
    const change = setLineQuantity(cart, key, q);
    if (change.message) showToast(change.message, 'error');
    setLines(change.lines);
  };

  // ---- payment figures
  const cash = cashTendered(payable / 100, pay.tendered);
  const deposits = useQuery({
    queryKey: ['wallet', 'deposits'],
    queryFn: async () => {
      // The cloud names a deposit's id and time in more than one way; the wallet's reader settles them.
      const list: DepositRecord[] = readDeposits(await walletApi.deposits({ per_page: 100 })).map((d) => ({
        _id: d.id,
        reference: d.reference,
        amount: d.amount,
        sender_name: d.from,
        created_at: d.date,
      }));
      return list.sort((a, b) => Date.parse(b.created_at ?? '') - Date.parse(a.created_at ?? ''));
    },
    enabled: matching && env.online && store.sales.some((s) => s.pay.method === 'transfer'),
    refetchInterval: store.sales.some((s) => isWaiting(s, matching)) ? 15_000 : false,
  });
  const taken = (except: string) => new Set(store.sales.filter((s) => s.id !== except && s.pay.deposit).map((s) => s.pay.deposit!._id));
  const matchFor = (s: OpenSale): DepositRecord | null =>
    matching && s.pay.method === 'transfer' && !s.pay.deposit ? autoMatch(deposits.data ?? [], totalsOf(s.draft).payableKobo, s.pay.since, taken(s.id)) : null;
  const currentMatch = matchFor(current);
  useEffect(() => {
    if (currentMatch && hasLines(current)) store.setPay((p) => ({ ...p, deposit: currentMatch }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentMatch?._id, current.id]);

  const cardLookup = normaliseCardRef(pay.cardRef);
  const cardQ = useQuery({
    queryKey: ['sales', 'card-ref', cardLookup],
    queryFn: async () => (await salesApi.byCardReference(cardLookup)) as unknown[],
    enabled: pay.method === 'card' && cardRefValid(cardLookup),
    staleTime: 0,
  });
  const cardDupe =
    pay.method === 'card' &&
    cardRefValid(cardLookup) &&
    ((cardQ.data?.length ?? 0) > 0 ||
      store.sales.some((s) => s.id !== current.id && s.pay.method === 'card' && normaliseCardRef(s.pay.cardRef) === cardLookup));

  const block = sellCheck(draft, totals, { sellBlock: shift.sellBlock, storeReady: env.ready, canDiscount: env.can('discounts:manage') });
  const payMsg = cart.length > 0 && !block ? paymentMessage(pay, { payableKobo: payable, matching, online: env.online, requireCardRef: till.requireCardRef }) : null;
  const canReview = cart.length > 0 && payable > 0 && !block;
  const note = block && block !== shift.sellBlock ? block : payMsg && (pay.method !== 'cash' || payMsg.startsWith('Matching')) ? payMsg : null;

  const discountProblem = totals.problem;
  const shownProblem = useRef<string | null>(null);
  useEffect(() => {
    if (discountProblem && shownProblem.current !== discountProblem) {
      showToast(`The discount is not applied: ${discountProblem.charAt(0).toLowerCase()}${discountProblem.slice(1)}`, 'info');
    }
    shownProblem.current = discountProblem;
  }, [discountProblem]);

  const review = (focusCash: boolean) => {
    if (!canReview) return;
    setReviewing(true);
    setFocusKey(null);
    requestAnimationFrame(() => (focusCash && pay.method === 'cash' ? cashRef.current : completeRef.current)?.focus());
  };

  const setMethod = (m: PayMethod) => {
    store.setPay((p) => changeMethod(p, m, Date.now()));
    markEdited();
    if (cart.length > 0) review(m === 'cash');
  };

  // ---- recording
  const create = useMutation({ mutationFn: (payload: Record<string, unknown>) => salesApi.create(payload) });
  const saving = create.isPending;

  // One sale per press, however fast the presses come: the guard is set before anything awaits.
  const recording = useRef(false);
  const record = async () => {
    if (recording.current || saving || !canReview || payMsg) return;
    recording.current = true;
    try {
      await recordNow();
    } finally {
      recording.current = false;
    }
  };
  // The lines brought in step with what the store refused the sale on (the products as they are
  // now, from the same read the sale was planned on).
  const applyOffers = (sent: CartDraft, offers: unknown) => {
    const list = Array.isArray(offers) ? (offers as Array<Offer | null>) : [];
    const byLine = new Map(lines(sent).map((l, i) => [lineKey(l.item), list[i] ?? 'unknown']));
    const { lines: next, messages } = refreshCart(lines(draftRef.current), (l): Offer => byLine.get(lineKey(l.item)) ?? 'unknown');
    setLines(next);
    if (messages.length > 0) showToast(messages.join(' '), 'info');
  };
  const recordNow = async () => {
    setDialog(null);
    const d = draftRef.current;
    const t = totalsOf(d);
    const saleId = current.id;
    const p = current.pay;
    const payload = salePayload(d, p, t, matching);
    try {
      const sale = (await create.mutateAsync(payload)) as Record<string, unknown>;
      void qc.invalidateQueries({ queryKey: ['sales'] });
      void qc.invalidateQueries({ queryKey: ['inventory'] });
      void qc.invalidateQueries({ queryKey: ['wallet', 'deposits'] });
      const receipt = buildReceipt(sale, businessQ.data);
      if (!receipt.servedBy && env.operator?.name) receipt.servedBy = env.operator.name;
      let changeKobo = 0;
      if (p.method === 'cash') {
        const c = cashTendered(t.payableKobo / 100, p.tendered);
        receipt.tendered = toKobo(c.tendered);
        changeKobo = Math.max(0, toKobo(c.tendered) - t.payableKobo);
        receipt.change = changeKobo;
      }
      const wasCurrent = store.currentId === saleId;
      store.finish(saleId);
      if (wasCurrent) {
        setDoneDisplay(
          donePayload({ lines: lines(d), discount: d.discount, customerName: d.customer?.name ?? null, totals: t, method: p.method, tendered: p.tendered }),
        );
      }
      setDone({ receipt, method: p.method, totalKobo: t.payableKobo, changeKobo });
      const auto = receiptSettings.get().autoPrint;
      if (auto) requestAnimationFrame(() => void doPrint(receipt));
      focusSearch();
    } catch (e) {
      const code = (e as { code?: unknown } | null)?.code;
      const msg = errorText(e);
      if (code === 'cart_changed') {
        applyOffers(d, (e as { detail?: { offers?: unknown } }).detail?.offers);
        showToast(msg, 'error');
      } else if (code === 'shift_required' || code === 'shift_not_yours' || /shift/i.test(String(code ?? ''))) {
        if (code === 'shift_required') shift.requestStart();
        showToast(`${msg || 'Start your shift to sell.'} Your items are still here. Nothing was charged.`, 'error');
      } else {
        showToast(`This sale was not saved and nothing was charged. Your items are still here, so you can try again.${msg ? ` (${msg})` : ''}`, 'error');
      }
    }
  };

  const complete = (fromKeyboard: boolean) => {
    if (saving || recording.current || cart.length === 0) return;
    if (fromKeyboard && !edited.current) {
      if (canReview && !payMsg) setDialog('confirm');
      return;
    }
    void record();
  };

  // ---- receipt actions
  const doPrint = async (r: ReceiptData) => {
    const el = document.getElementById('till-receipt');
    const ok = await printReceipt(el, `Receipt ${r.reference}`, receiptSettings.get().paper);
    if (!ok) showToast('This computer could not open the printer. Use Save as a file instead.', 'error');
  };
  const doSave = async (r: ReceiptData) => {
    try {
      const res = await saveReceipt(r);
      if (res.saved) showToast(res.where ? `Receipt saved: ${res.where}` : 'Receipt saved.', 'success');
    } catch (e) {
      showToast(errorText(e) || 'The receipt could not be saved.', 'error');
    }
  };

  // The done panel stays while someone is looking at it, then clears.
  const [doneTick, setDoneTick] = useState(0);
  const lastPoke = useRef(0);
  const poke = () => {
    const now = Date.now();
    if (now - lastPoke.current < 1000) return;
    lastPoke.current = now;
    setDoneTick((n) => n + 1);
  };
  useEffect(() => {
    if (!done) return;
    const t = setTimeout(() => setDone(null), 30_000);
    return () => clearTimeout(t);
  }, [done, doneTick]);
  useEffect(() => {
    if (!doneDisplay) return;
    const t = setTimeout(() => setDoneDisplay(null), 8_000);
    return () => clearTimeout(t);
  }, [doneDisplay]);

  // ---- holding and tabs
  const hold = () => {
    const r = store.start();
    if (!r.ok && r.reason === 'full') showToast(fullMessage(store.max), 'error');
    else if (r.ok) markEdited();
  };
  const switchTo = (id: string) => {
    store.switchTo(id);
    markEdited();
  };

  // ---- the customer display
  const business = (businessQ.data ?? {}) as Record<string, unknown>;
  const displayStore = useMemo(
    () => ({
      name: String(business.name ?? '').trim() || 'Your store',
      logo: imageSource(business.profile_photo_url) ?? null,
      address: addressLine(business.address),
      phone: String(business.phone_no ?? '').trim(),
      foot: receiptPrefs.message,
      welcome: WELCOME,
      mono: receiptPrefs.font === 'mono',
    }),
    [business.name, business.profile_photo_url, business.address, business.phone_no, receiptPrefs.message, receiptPrefs.font],
  );
  const accountQ = useQuery({
    queryKey: ['wallet', 'deposit-account'],
    queryFn: () => businessApi.paystackVirtualAccount(),
    enabled: env.online && env.mode !== 'offline' && (pay.method === 'transfer' || store.sales.some((s) => s.id !== current.id && isWaiting(s, matching))),
    retry: false,
    staleTime: 600_000,
  });
  const acc = accountQ.data as Record<string, unknown> | undefined;
  const bank =
    acc && acc.configured !== false && String(acc.account_number ?? '') !== ''
      ? { number: String(acc.account_number), name: String(acc.account_name ?? ''), bank: String(acc.bank_name ?? '') }
      : null;
  const waitingSale = [...store.sales].reverse().find((s) => s.id !== current.id && isWaiting(s, matching) && hasLines(s)) ?? null;
  const displayState = buildDisplayState({
    store: displayStore,
    now: saleAt,
    saleAt,
    cashier: env.operator?.name ?? '',
    current: {
      lines: cart,
      discount: draft.discount,
      customerName: draft.customer?.name ?? null,
      totals,
      method: pay.method,
      tendered: pay.tendered,
      reviewing,
      transferIn: !!pay.deposit,
      latestKey,
    },
    done: doneDisplay,
    waitingSale: waitingSale
      ? {
          lines: lines(waitingSale.draft),
          discount: waitingSale.draft.discount,
          customerName: waitingSale.draft.customer?.name ?? null,
          totals: totalsOf(waitingSale.draft),
          transferIn: !!matchFor(waitingSale),
        }
      : null,
    bank,
  });
  const serial = JSON.stringify(displayState);
  const lastState = useRef(displayState);
  lastState.current = displayState;
  useEffect(() => {
    sendDisplayState(JSON.parse(serial));
  }, [serial]);
  useEffect(() => {
    const off = onDisplayHello(() => sendDisplayState(lastState.current));
    return () => {
      off();
      sendDisplayState(idleState(lastState.current.store, new Date().toISOString()));
    };
  }, []);
  useEffect(() => {
    void syncDisplayWindow(receiptPrefs.customerScreen);
    const t = setInterval(() => void syncDisplayWindow(receiptSettings.get().customerScreen), 10_000);
    return () => clearInterval(t);
  }, [receiptPrefs.customerScreen]);

  // ---- the tab clock
  const [now, setNow] = useState(Date.now());
  const anyWaiting = store.sales.some((s) => isWaiting(s, matching));
  const anyAside = store.sales.some((s) => s.heldAt);
  useEffect(() => {
    if (!anyWaiting && !anyAside) return;
    const t = setInterval(() => setNow(Date.now()), anyWaiting ? 1000 : 15_000);
    return () => clearInterval(t);
  }, [anyWaiting, anyAside]);

  // ---- keys
  const scanner = useRef(new ScanCollector());
  const dialogOpen = dialog !== null;
  const keyState = useRef({ dialogOpen, keypad: !!keypad });
  keyState.current = { dialogOpen, keypad: !!keypad };
  const handlers = useRef({ complete, hold, putBack, review, setMethod, switchTo, doPrint, done, canDiscount: env.can('discounts:manage') });
  handlers.current = { complete, hold, putBack, review, setMethod, switchTo, doPrint, done, canDiscount: env.can('discounts:manage') };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const st = keyState.current;
      const h = handlers.current;
      if (e.metaKey) return;
      if (st.keypad) return;
      const modal = st.dialogOpen || openModalCount() > 0;
      const typing = isTyping(e.target);
      if (!e.ctrlKey && !e.altKey && !typing) {
        if (modal) {
          scanner.current.reset();
          return;
        }
        const step = scanner.current.key(e.key, e.timeStamp);
        if (step.kind === 'code') {
          e.preventDefault();
          void lookupRef.current(step.code, false);
          return;
        }
        if (step.kind === 'enter' && !e.repeat && onNothing(document.activeElement)) {
          e.preventDefault();
          h.review(true);
          return;
        }
        if (e.key === '/' && scanner.current.pending.length <= 1 && onNothing(document.activeElement)) {
          e.preventDefault();
          scanner.current.reset();
          searchRef.current?.focus();
        }
        return;
      }
      if (modal) return;
      const sales = store.sales;
      const k = e.key.toLowerCase();
      if (e.altKey && !e.ctrlKey && !e.shiftKey && (e.code === 'KeyC' || e.code === 'KeyT' || e.code === 'KeyK')) {
        e.preventDefault();
        h.setMethod(e.code === 'KeyC' ? 'cash' : e.code === 'KeyT' ? 'transfer' : 'card');
        return;
      }
      if (!e.ctrlKey || e.altKey) return;
      if (e.key === 'Tab' && sales.length > 1) {
        e.preventDefault();
        const at = sales.findIndex((s) => s.id === store.currentId);
        const next = sales[(at + (e.shiftKey ? -1 : 1) + sales.length) % sales.length];
        h.switchTo(next.id);
      } else if (/^[0-9]$/.test(e.key) && !e.shiftKey) {
        e.preventDefault();
        const idx = e.key === '0' ? 9 : Number(e.key) - 1;
        if (sales[idx]) h.switchTo(sales[idx].id);
      } else if (k === 'h') {
        e.preventDefault();
        h.hold();
      } else if (k === 'z' && !e.shiftKey) {
        e.preventDefault();
        h.putBack();
      } else if (e.key === 'Enter') {
        e.preventDefault();
        h.complete(true);
      } else if (k === 'w') {
        e.preventDefault();
        if (sales.length > 1 && !hasLines(store.current)) store.close(store.currentId);
      } else if (k === 'p') {
        e.preventDefault();
        if (h.done && lines(store.current.draft).length === 0) void h.doPrint(h.done.receipt);
      } else if (k === 'u') {
        e.preventDefault();
        setDialog('picker');
      } else if (k === 'd') {
        e.preventDefault();
        if (lines(store.current.draft).length > 0 && h.canDiscount) setDialog('discount');
      } else if (k === 'b') {
        e.preventDefault();
        setDialog('code');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store]);

  useEffect(() => {
    if (dialog) {
      setKbOpen(false);
      setKeypad(null);
    } else {
      focusSearch();
    }
  }, [dialog, focusSearch]);

  useEffect(() => {
    if (!focusKey) return;
    requestAnimationFrame(() => qtyRefs.current.get(focusKey)?.focus());
  }, [focusKey, cart.length]);

  // ---- search field keys
  const onSearchKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHighlight((h) => Math.min(results.length - 1, h + 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => Math.max(-1, h - 1));
    } else if (e.key === 'Escape') {
      if (search) {
        e.preventDefault();
        setSearch('');
      }
    } else if (e.key === 'Enter' && !e.ctrlKey) {
      e.preventDefault();
      if (highlight >= 0 && results[highlight]) addProduct(results[highlight]);
      else if (search.trim()) void lookup(search, true);
      else review(true);
    }
  };

  const onScreenKey = (k: ScreenKey) => {
    if (k === 'hide') return setKbOpen(false);
    if (k === 'back') return setSearch((s) => s.slice(0, -1));
    if (k === 'clear') return setSearch('');
    setSearch((s) => (s + k).slice(0, 80));
  };

  // ---- rendering
  const count = itemCount({ lines: cart });
  const full = store.isFull();
  const canDiscount = env.can('discounts:manage');
  const legacyHeld = store.held.length;
  const openCount = store.sales.length;

  const qtyKeypadLine = keypad && keypad.target !== 'cash' ? cart.find((l) => lineKey(l.item) === keypad.target) : null;

  return (
    <div className={styles.till} onPointerDownCapture={(e) => {
      if (kbOpen && !(e.target as HTMLElement).closest('[data-screen-keyboard], [data-search]')) setKbOpen(false);
    }}>
      <TillStatusBar till />
      {openCount > 1 && (
        <div className={styles.tabs} role="tablist" aria-label="Open sales">
          {store.sales.map((s, i) => {
            const isCur = s.id === current.id;
            const st = tabStatus(s, { current: isCur, matching, matched: !!matchFor(s), now });
            const t = totalsOf(s.draft);
            const sl = lines(s.draft);
            const items = sl.slice(0, 2).map((l) => `${l.quantity} ${l.item.name}`).join(', ') + (sl.length > 2 ? ` +${sl.length - 2}` : '');
            const chip = !isCur ? (st.kind === 'waiting' || st.kind === 'ready' ? st.short : s.heldAt && sl.length ? heldAgeText(now - Date.parse(s.heldAt)) : '') : '';
            const second = isCur
              ? [s.draft.customer?.name, 'Serving'].filter(Boolean).join(' · ')
              : [s.draft.customer?.name, items].filter(Boolean).join(' · ');
            return (
              <Tooltip key={s.id} label="Switch to this sale" shortcut={i < 10 ? `Ctrl + ${i === 9 ? 0 : i + 1}` : undefined}>
                <div
                  role="tab"
                  aria-selected={isCur}
                  tabIndex={0}
                  className={[styles.tab, isCur ? styles.tabOn : '', st.kind === 'ready' && !isCur ? styles.tabReady : ''].join(' ')}
                  onClick={() => switchTo(s.id)}
                  onKeyDown={(e) => e.key === 'Enter' && switchTo(s.id)}
                >
                  <span className={styles.tabTop}>
                    <span className={styles.tabNo}>{i + 1}</span>
                    <span className={styles.tabTotal}>{sl.length ? money(t.payableKobo) : 'New sale'}</span>
                    {chip && <span className={styles.chip}>{chip}</span>}
                    {!sl.length && openCount > 1 && (
                      <button
                        type="button"
                        className={styles.tabClose}
                        aria-label={`Close ${money(t.payableKobo)}, tab ${i + 1}`}
                        onClick={(e) => {
                          e.stopPropagation();
                          store.close(s.id);
                        }}
                      >
                        <Icon name="X" size={14} />
                      </button>
                    )}
                  </span>
                  <span className={styles.tabSub}>{second || st.long}</span>
                </div>
              </Tooltip>
            );
          })}
        </div>
      )}
      <div className={styles.columns}>
        <section className={styles.left}>
          <div className={styles.searchRow} data-search>
            <div className={styles.searchBox}>
              <SearchField
                ref={searchRef}
                aria-label="Search products"
                placeholder="Scan, or search by name or code"
                value={search}
                inputMode={keyboard.searchKeyboard ? 'none' : undefined}
                onChange={(e) => {
                  setSearch(e.target.value);
                  setDropOpen(true);
                }}
                onFocus={() => setDropOpen(true)}
                onBlur={() => setTimeout(() => setDropOpen(false), 150)}
                onPointerDown={() => keyboard.searchKeyboard && setKbOpen(true)}
                onKeyDown={onSearchKey}
              />
              {!search && <span className={styles.ready}>Scanner ready</span>}
              {dropOpen && search.trim() !== '' && (
                <div className={styles.drop} role="listbox" aria-label="Products found">
                  {results.length === 0 ? (
                    <div className={styles.dropEmpty}>
                      {lagging ? 'Searching...' : `No product matches "${search.trim()}". Press Enter to look it up as a code.`}
                    </div>
                  ) : (
                    results.map((p, i) => {
                      const stock = activeVariants(p).length > 0 ? null : availableStock(p as Partial<CartItem>);
                      const out = stock !== null && stock <= 0;
                      return (
                        <button
                          key={String(p.id)}
                          type="button"
                          role="option"
                          aria-selected={i === highlight}
                          disabled={out}
                          className={i === highlight ? `${styles.result} ${styles.resultOn}` : styles.result}
                          onPointerDown={(e) => e.preventDefault()}
                          onClick={() => addProduct(p)}
                        >
                          <span className={styles.resultName}>{String(p.name)}</span>
                          <span>{money(toKobo(priceRange(p).price))}</span>
                          <span className={styles.muted}>{stock === null ? '' : out ? 'Out of stock' : `${stock} left`}</span>
                        </button>
                      );
                    })
                  )}
                </div>
              )}
            </div>
            <Tooltip label="Type or scan a code" shortcut="Ctrl B">
              <Button variant="secondary" icon="ScanBarcode" onClick={() => setDialog('code')}>
                Type a code
              </Button>
            </Tooltip>
          </div>

          <div className={styles.cart}>
            {cart.length === 0 ? (
              done ? (
                <div className={styles.done} onPointerMove={poke} onTouchStart={poke} onWheel={poke} data-testid="done-panel">
                  <div className={styles.doneFigure}>
                    {done.changeKobo > 0 ? (
                      <>
                        <span className={styles.doneLabel}>Change</span>
                        <strong data-testid="done-change">{money(done.changeKobo)}</strong>
                      </>
                    ) : (
                      <>
                        <span className={styles.doneLabel}>{done.method === 'cash' ? 'Paid in cash' : `Paid by ${done.method}`}</span>
                        <strong>{money(done.totalKobo)}</strong>
                      </>
                    )}
                  </div>
                  <div className={styles.donePaper}>
                    <ReceiptView data={done.receipt} id="till-receipt" />
                  </div>
                  <div className={styles.doneActions}>
                    <Tooltip label="Print" shortcut="Ctrl P">
                      <Button
                        variant="secondary"
                        icon="Printer"
                        onClick={() => {
                          poke();
                          void doPrint(done.receipt);
                        }}
                      >
                        {receiptPrefs.autoPrint ? 'Print again' : 'Print receipt'}
                      </Button>
                    </Tooltip>
                    <Button
                      variant="secondary"
                      icon="Download"
                      onClick={() => {
                        poke();
                        void doSave(done.receipt);
                      }}
                    >
                      Save as a file
                    </Button>
                  </div>
                  <p className={styles.muted}>Scan the next item to start a new sale</p>
                </div>
              ) : (
                <div className={styles.empty}>
                  <Icon name="ScanBarcode" size={40} />
                  <p className={styles.emptyTitle}>Scan the first item</p>
                  <p className={styles.muted}>No barcode, or the scanner isn't reading it? Search for it by name above.</p>
                </div>
              )
            ) : (
              <table className={styles.lines}>
                <thead>
                  <tr>
                    <th className={styles.cNo}>#</th>
                    <th>Item</th>
                    <th className={styles.cQty}>Qty</th>
                    <th className={styles.cNum}>Price</th>
                    <th className={styles.cNum}>Amount</th>
                    <th className={styles.cX} aria-label="Remove" />
                  </tr>
                </thead>
                <tbody>
                  {cart.map((l, i) => {
                    const key = lineKey(l.item);
                    const { name, variant } = splitVariantName(l.item);
                    const stock = availableStock(l.item);
                    return (
                      <tr key={key} className={flashKey === key ? styles.flash : undefined} data-testid="cart-line">
                        <td className={styles.cNo}>{i + 1}</td>
                        <td>
                          <div className={styles.itemName}>{name}</div>
                          {l.item.variant_sku && (
                            <button type="button" className={styles.variantBtn} onClick={() => void changeVariant(l)}>
                              {variant || 'Change variant'}
                            </button>
                          )}
                          {stock !== null && l.quantity >= stock && <div className={styles.muted}>{`All ${stock} in stock`}</div>}
                          {totals.promotionsKobo[i] > 0 && (
                            <div className={styles.promo}>{`Promotion \u2212${money(totals.promotionsKobo[i])}`}</div>
                          )}
                        </td>
                        <td className={styles.cQty}>
                          <button
                            type="button"
                            ref={(el) => {
                              if (el) qtyRefs.current.set(key, el);
                              else qtyRefs.current.delete(key);
                            }}
                            className={styles.qty}
                            aria-label={`Quantity of ${l.item.name}: ${l.quantity}. Change it`}
                            onClick={(e) => {
                              const anchor = e.currentTarget;
                              setKeypad((k) => (k?.target === key ? null : { target: key, first: null, anchor }));
                            }}
                            onKeyDown={(e) => {
                              const a = keyFromEvent(e.key);
                              if (a && /^[0-9]$/.test(a)) {
                                e.preventDefault();
                                setKeypad({ target: key, first: a as KeypadKey, anchor: e.currentTarget });
                              } else if (e.key === '+' || e.key === 'ArrowUp') {
                                e.preventDefault();
                                setQty(key, l.quantity + 1);
                              } else if (e.key === '-' || e.key === 'ArrowDown') {
                                e.preventDefault();
                                setQty(key, l.quantity - 1);
                              } else if (e.key === 'Enter' && !e.ctrlKey) {
                                e.preventDefault();
                                setFocusKey(null);
                                focusSearch();
                              }
                            }}
                          >
                            {l.quantity}
                          </button>
                        </td>
                        <td className={styles.cNum}>{money(toKobo(l.item.price))}</td>
                        <td className={styles.cNum}>{money(toKobo(l.item.price) * l.quantity)}</td>
                        <td className={styles.cX}>
                          <button type="button" className={styles.remove} aria-label={`Remove ${l.item.name}`} onClick={() => removeLine(key)}>
                            <Icon name="Trash2" size={16} />
                          </button>
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            )}
          </div>

          <div className={styles.footer}>
            <span className={styles.count}>
              {full && cart.length > 0
                ? `${store.max} sales open, the most`
                : `${count} ${count === 1 ? 'item' : 'items'}${cart.length !== count ? ` · ${cart.length} lines` : ''}`}
            </span>
            <div className={styles.footerActions}>
              <Tooltip label={full ? fullMessage(store.max) : 'Keep this sale in its tab and serve the next customer'} shortcut="Ctrl H">
                <span>
                  <Button variant="secondary" size="s" icon="Pause" disabled={full || cart.length === 0} onClick={hold}>
                    Hold sale
                  </Button>
                </span>
              </Tooltip>
              {legacyHeld > 0 && (
                <Tooltip label="Sales put on hold before there were open sales">
                  <Button variant="secondary" size="s" onClick={() => setDialog('held')}>
                    {`On hold (${legacyHeld})`}
                  </Button>
                </Tooltip>
              )}
              <Tooltip
                label={!canDiscount ? (env.ready ? 'Only a manager or the owner can give a discount' : 'Discounts need the store to be open on this computer') : undefined}
                shortcut={canDiscount ? 'Ctrl D' : undefined}
              >
                <span>
                  <Button variant="secondary" size="s" icon="BadgePercent" disabled={cart.length === 0 || !canDiscount} onClick={() => setDialog('discount')}>
                    {draft.discount ? 'Change discount' : 'Discount'}
                  </Button>
                </span>
              </Tooltip>
              <Button variant="secondary" size="s" disabled={cart.length === 0} onClick={() => setDialog('clear')}>
                Clear
              </Button>
            </div>
          </div>
          <ScreenKeyboard open={kbOpen} onKey={onScreenKey} />
        </section>

        <aside className={styles.right}>
          <div className={styles.customer}>
            <div>
              <div className={styles.label}>Customer</div>
              <div className={styles.customerName}>{draft.customer?.name ?? 'Walk-in customer'}</div>
            </div>
            <Tooltip label="Who is this sale for?" shortcut="Ctrl U">
              <Button variant="secondary" size="s" icon="UserRound" onClick={() => setDialog('picker')}>
                {draft.customer ? 'Change' : 'Add'}
              </Button>
            </Tooltip>
          </div>

          <div className={styles.methods} role="radiogroup" aria-label="How they pay">
            {(['cash', 'transfer', 'card'] as const).map((m) => (
              <Tooltip
                key={m}
                label={m === 'transfer' && matching && !env.online ? 'Matching a transfer needs internet' : undefined}
                shortcut={`Alt ${m === 'cash' ? 'C' : m === 'transfer' ? 'T' : 'K'}`}
              >
                <button
                  type="button"
                  role="radio"
                  aria-checked={pay.method === m}
                  className={pay.method === m ? `${styles.method} ${styles.methodOn}` : styles.method}
                  onClick={() => setMethod(m)}
                >
                  {m === 'cash' ? 'Cash' : m === 'transfer' ? 'Transfer' : 'Card'}
                </button>
              </Tooltip>
            ))}
          </div>

          {pay.method === 'cash' && (
            <div className={styles.payPanel}>
              <div className={styles.label}>Cash received</div>
              <button
                type="button"
                ref={cashRef}
                className={styles.cashField}
                data-testid="cash-received"
                onFocus={() => cart.length > 0 && setReviewing(true)}
                onClick={(e) => {
                  const anchor = e.currentTarget;
                  setKeypad((k) => (k?.target === 'cash' ? null : { target: 'cash', first: null, anchor }));
                }}
                onKeyDown={(e) => {
                  const a = keyFromEvent(e.key);
                  if (a && /^[0-9]$/.test(a)) {
                    e.preventDefault();
                    setKeypad({ target: 'cash', first: a as KeypadKey, anchor: e.currentTarget });
                  } else if (e.key === 'Enter' && !e.ctrlKey) {
                    e.preventDefault();
                    complete(false);
                  }
                }}
              >
                {money(toKobo(cash.tendered))}
              </button>
              <div className={styles.quick}>
                <Button
                  size="s"
                  variant="secondary"
                  onClick={() => {
                    store.setPay((p) => ({ ...p, tendered: null }));
                    review(false);
                  }}
                >
                  Exact
                </Button>
                {quickCash(payable / 100).map((n) => (
                  <Button key={n} size="s" variant="secondary" onClick={() => store.setPay((p) => ({ ...p, tendered: String(n) }))}>
                    {new Intl.NumberFormat('en-NG').format(n)}
                  </Button>
                ))}
              </div>
              {cash.ok && cash.change > 0 ? (
                <div className={styles.changeLine}>
                  <span>Change to give</span>
                  <strong data-testid="change-to-give">{money(toKobo(cash.change))}</strong>
                </div>
              ) : cash.shortBy > 0 ? (
                <div className={`${styles.changeLine} ${styles.bad}`}>
                  <span>Short by</span>
                  <strong>{money(toKobo(cash.shortBy))}</strong>
                </div>
              ) : null}
            </div>
          )}

          {pay.method === 'transfer' && matching && (
            <TransferPanel
              pay={pay}
              online={env.online}
              payableKobo={payable}
              deposits={(deposits.data ?? []).filter((d) => !taken(current.id).has(d._id))}
              loading={deposits.isLoading}
              failed={deposits.isError}
              fetching={deposits.isFetching}
              onRefetch={() => void deposits.refetch()}
              onChoose={(d) => store.setPay((p) => ({ ...p, deposit: d }))}
            />
          )}

          {pay.method === 'card' && (
            <div className={styles.payPanel}>
              <label className={styles.label} htmlFor="card-ref">
                Reference number (RRN)
              </label>
              <TextField
                id="card-ref"
                placeholder="e.g. 123456789012"
                value={pay.cardRef}
                invalid={pay.cardRef.trim() !== '' && !cardRefValid(normaliseCardRef(pay.cardRef))}
                onChange={(e) => store.setPay((p) => ({ ...p, cardRef: e.target.value }))}
              />
              <p className={cardDupe ? styles.warn : styles.muted}>
                {cardDupe
                  ? 'This reference was already used on another sale. Check the slip before you go on.'
                  : till.requireCardRef
                    ? "From the card terminal's slip."
                    : "Optional. From the card terminal's slip, so the payment can be matched to your bank statement."}
              </p>
              <label className={styles.label} htmlFor="card-last4">
                Last 4 digits of the card
              </label>
              <TextField
                id="card-last4"
                inputMode="numeric"
                placeholder="e.g. 4081"
                value={pay.cardLast4}
                onChange={(e) => store.setPay((p) => ({ ...p, cardLast4: normaliseLast4(e.target.value) }))}
              />
            </div>
          )}

          <div className={styles.totals}>
            <div className={styles.totalRow}>
              <span>Subtotal</span>
              <span>{money(totals.subtotalKobo)}</span>
            </div>
            {totals.promotionKobo > 0 && (
              <div className={styles.totalRow}>
                <span>Promotions</span>
                <span>{`\u2212${money(totals.promotionKobo)}`}</span>
              </div>
            )}
            {totals.discountKobo > 0 && (
              <div className={styles.totalRow}>
                <span>{`Discount (${discountLabel(draft.discount)})`}</span>
                <span>{`\u2212${money(totals.discountKobo)}`}</span>
              </div>
            )}
            {!totals.tax.inclusive &&
              totals.tax.summary.map((t) => (
                <div key={t.tax_id} className={styles.totalRow}>
                  <span>{taxLineLabel(t)}</span>
                  <span>{money(t.amount_kobo)}</span>
                </div>
              ))}
            <div className={`${styles.totalRow} ${styles.grand}`}>
              <span>Total</span>
              <span data-testid="till-total">{money(payable)}</span>
            </div>
            {totals.tax.inclusive &&
              totals.tax.summary.map((t) => (
                <div key={t.tax_id} className={`${styles.totalRow} ${styles.muted}`}>
                  <span>{`Includes ${taxLineLabel(t)}`}</span>
                  <span>{money(t.amount_kobo)}</span>
                </div>
              ))}
          </div>
          <label className={styles.switchRow}>
            <Switch checked={receiptPrefs.autoPrint} onCheckedChange={(v) => receiptSettings.set({ autoPrint: v })} label="Print the receipt" />
            <span>Print the receipt</span>
          </label>
          {note && (
            <p className={styles.note} role="alert">
              {note}
            </p>
          )}
          <Tooltip label="Complete sale" shortcut="Ctrl ↵">
            <Button
              ref={completeRef}
              size="l"
              full
              busy={saving}
              disabled={!canReview || !!payMsg || saving}
              onClick={() => complete(false)}
            >
              {saving ? 'Saving...' : 'Complete sale'}
            </Button>
          </Tooltip>
        </aside>
      </div>

      {keypad && keypad.target === 'cash' && (
        <NumberKeypad
          anchor={keypad.anchor}
          title="Cash received"
          start={cash.tendered}
          maxLength={9}
          doubleZero
          placement="left"
          firstKey={keypad.first}
          format={(v) => money(toKobo(v))}
          status={(v) =>
            toKobo(v) > payable
              ? { label: 'Change to give', value: money(toKobo(v) - payable), tone: 'good' }
              : toKobo(v) < payable
                ? { label: 'Short by', value: money(payable - toKobo(v)), tone: 'bad' }
                : null
          }
          check={(v) => ({ ok: v > 0 })}
          onOk={(v) => {
            store.setPay((p) => ({ ...p, tendered: tenderedFromKeypad(v, payable) }));
            setKeypad(null);
            review(false);
          }}
          onCancel={() => setKeypad(null)}
          onScan={(c) => {
            setKeypad(null);
            void lookup(c, false);
          }}
        />
      )}
      {keypad && qtyKeypadLine && (
        <NumberKeypad
          anchor={keypad.anchor}
          title={(() => {
            const { name, variant } = splitVariantName(qtyKeypadLine.item);
            return variant ? `${name}, ${variant}` : name;
          })()}
          start={qtyKeypadLine.quantity}
          maxLength={5}
          firstKey={keypad.first}
          aside={(v) => money(toKobo(qtyKeypadLine.item.price) * v)}
          check={(v) => {
            const stock = availableStock(qtyKeypadLine.item);
            return { ok: v >= 1 && (stock === null || v <= stock), warn: stock !== null && v > stock ? `Only ${stock} in stock` : undefined };
          }}
          onOk={(v) => {
            setQty(keypad.target, v);
            setKeypad(null);
            setFocusKey(keypad.target);
          }}
          onCancel={() => setKeypad(null)}
          onScan={(c) => {
            setKeypad(null);
            void lookup(c, false);
          }}
        />
      )}

      <CustomerPicker
        open={dialog === 'picker'}
        onClose={() => setDialog(null)}
        canSave={env.can('customer:create')}
        onSelect={(c) => {
          markEdited();
          store.setDraft((d) => ({
            ...d,
            customer: c
              ? {
                  id: c.id,
                  name: c.name,
                  ...(c.phone_no ? { phone_no: c.phone_no } : {}),
                  ...(c.email ? { email: c.email } : {}),
                  ...(c.address ? { address: c.address } : {}),
                }
              : null,
          }));
        }}
      />
      <DiscountDialog
        open={dialog === 'discount'}
        subtotalKobo={totals.subtotalKobo - totals.promotionKobo}
        current={draft.discount}
        onClose={() => setDialog(null)}
        onApply={(d) => {
          markEdited();
          store.setDraft((x) => ({ ...x, discount: d }));
          setDialog(null);
          review(false);
        }}
        onRemove={() => {
          markEdited();
          store.setDraft((x) => ({ ...x, discount: null }));
          setDialog(null);
        }}
      />
      <HeldDialog
        open={dialog === 'held'}
        held={store.held}
        cartHasLines={cart.length > 0}
        onClose={() => setDialog(null)}
        onRecall={(id) => {
          if (!store.recall(id)) showToast(fullMessage(store.max), 'error');
          else setDialog(null);
        }}
        onDelete={(id) => store.discardHeld(id)}
      />
      <ConfirmDialog
        rows={
          dialog === 'confirm'
            ? ({
                customer: draft.customer?.name ?? null,
                items: count,
                discount: totals.discountKobo > 0 ? `-${money(totals.discountKobo)} (${discountLabel(draft.discount)})` : null,
                taxes: totals.tax.inclusive ? [] : totals.tax.summary.map((t) => ({ label: taxLineLabel(t), amount: t.amount_kobo })),
                method: pay.method,
                cardRef: normaliseCardRef(pay.cardRef),
                cardLast4: normaliseLast4(pay.cardLast4),
                deposit: pay.deposit ? `${pay.deposit.reference} · ${money(depositKobo(pay.deposit))}` : null,
                matching,
                totalKobo: payable,
              } satisfies ConfirmRows)
            : null
        }
        busy={saving}
        onConfirm={() => void record()}
        onClose={() => setDialog(null)}
      />
      <CodeDialog open={dialog === 'code'} onClose={() => setDialog(null)} onCode={(c) => void lookup(c, false)} />
      <ClearDialog
        open={dialog === 'clear'}
        lines={cart.length}
        onClose={() => setDialog(null)}
        onClear={() => {
          store.finish();
          setDialog(null);
        }}
      />
      {dialog === 'variant' && variantFor && (
        <VariantDialog
          product={variantFor.product}
          lines={cart}
          changing={variantFor.changing}
          onClose={() => setDialog(null)}
          onPick={(item) => {
            setDialog(null);
            if (variantFor.changing) {
              const from = cart.find((l) => l.item.id === variantFor.product.id && l.item.variant_sku === variantFor.changing);
              if (from) {
                const ch = swapVariant(cart, lineKey(from.item), item);
                if (ch.message) showToast(ch.message, 'error');
                setLines(ch.lines);
                markEdited();
              }
            } else if (addItem(item)) {
              showToast(`${item.name} added to sale`, 'success');
              setSearch('');
            }
          }}
        />
      )}
    </div>
  );

  async function changeVariant(l: CartLine) {
    try {
      const p = (await inventoryApi.get(l.item.id)) as Product;
      setVariantFor({ product: p, changing: l.item.variant_sku ?? null });
      setDialog('variant');
    } catch {
      showToast('The variants could not be loaded. Try again.', 'error');
    }
  }
}

function TransferPanel({
  pay,
  online,
  payableKobo,
  deposits,
  loading,
  failed,
  fetching,
  onRefetch,
  onChoose,
}: {
  pay: PaymentEntry;
  online: boolean;
  payableKobo: number;
  deposits: DepositRecord[];
  loading: boolean;
  failed: boolean;
  fetching: boolean;
  onRefetch: () => void;
  onChoose: (d: DepositRecord | null) => void;
}) {
  if (!online) return <p className={styles.warn}>No internet: cash and card still work. Matching a transfer needs internet.</p>;
  const when = (iso?: string | null) => {
    const d = iso ? new Date(iso) : null;
    return d ? d.toLocaleString('en-GB', { day: 'numeric', month: 'short', hour: 'numeric', minute: '2-digit' }) : '';
  };
  const options = pay.deposit && !deposits.some((d) => d._id === pay.deposit!._id) ? [pay.deposit, ...deposits] : deposits;
  return (
    <div className={styles.payPanel}>
      <label className={styles.label} htmlFor="transfer-in">
        Transfer received
      </label>
      <div className={styles.transferRow}>
        <SelectField
          id="transfer-in"
          value={pay.deposit?._id ?? ''}
          placeholder={loading ? 'Getting the payments...' : failed ? 'Could not get the payments' : options.length === 0 ? 'None yet' : 'Choose the payment'}
          options={options.map((d) => ({ value: d._id, label: [money(depositKobo(d)), d.sender_name, when(d.created_at)].filter(Boolean).join(', ') }))}
          onChange={(e) => onChoose(options.find((d) => d._id === e.target.value) ?? null)}
        />
        <Button variant="secondary" size="s" aria-label="Look again for new payments" disabled={fetching} onClick={onRefetch}>
          Look again
        </Button>
      </div>
      <p className={styles.muted}>
        {pay.deposit
          ? depositDifference(pay.deposit, payableKobo)
          : 'The transfer that matches this sale. Not in the list yet? Transfers can take a few minutes.'}
      </p>
    </div>
  );
}

export { emptyPay };
