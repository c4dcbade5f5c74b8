// What the till's buttons, keys and scans do: looking codes up, adding, charging under the cart's
// key, printing. The functions are made once per till and read the latest setting through a ref,
// so panels that call them never re-render for them.
import { useQueryClient } from '@tanstack/react-query';
import { useMemo, useRef } from 'react';
import { inventoryApi, salesApi } from '../../data/cloud';
import { activeVariants, currentOffer, lineKey, refreshCart, type CartItem, type CartLine, type Offer } from '../../data/money';
import { buildReceipt, printReceipt, receiptSettings, saveReceipt, type ReceiptData } from '../../shell/app/shared/receipt';
import type { ShiftContextValue } from '../../shell/app/shift';
import type { TillEnv } from '../../shell/app/shift';
import { clip, showToast } from '../../shell/ui';
import { displayDiscountLabel, storedDonePayload } from '../display/state';
import { cartAgainstSale, CHANGED_MESSAGE, chargeSale, findByKey, lostMessage, refusalCode, settledMessage, type CartDiff, type Sale } from '../logic/charge';
import { figuresOf, type FigureEnv } from '../logic/figures';
import { fullMessage, type PayMethod } from '../logic/openSales';
import { errorText, isNotFound, matchCode, noCodeMessage, productsOf, salePayload } from '../logic/sale';
import { type TillModel } from '../logic/till';

type Product = Record<string, unknown>;

// A code echoed in a message is cut to this: a barcode or SKU is shorter, and a pasted page of
// text keeps the message to a line or two.
const CODE_SHOWN = 24;

type CodeAnswer = Awaited<ReturnType<typeof inventoryApi.findByCode>>;

// How long an answer asked for ahead of its Enter may stand in for asking again.
const AHEAD_MS = 1_000;
// A sale still being stored after this long says so on its button.
const SAVING_SHOWN_AFTER_MS = 150;

// After the next paint: the customer display's message must not hold up the line a scan has just
// added.
export function afterPaint(fn: () => void): void {
  requestAnimationFrame(() => setTimeout(fn, 0));
}

// A toast measures itself the moment it mounts, which forces the page's layout there and then. Put
// up a frame after the one that paints the change it reports, so that layout is never paid for
// between a scan and its line on screen, nor before the frame after it.
export function afterNextFrame(fn: () => void): void {
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(fn, 0)));
}

export interface ActionSetting {
  env: TillEnv;
  figures: FigureEnv;
  shift: ShiftContextValue;
  business: unknown;
}

export interface TillActions {
  lookup(raw: string, fromSearch: boolean): Promise<void>;
  // The scanner is still typing a burst that already reads as a whole barcode: ask for it now.
  lookAhead(code: string): void;
  addProduct(p: Product): void;
  pickVariant(item: CartItem): void;
  changeVariant(line: CartLine): Promise<void>;
  removeLine(key: string): void;
  putBack(): void;
  setQty(key: string, q: number): void;
  bump(key: string, by: 1 | -1): void;
  review(focusCash: boolean): void;
  setMethod(m: PayMethod): void;
  hold(): void;
  complete(fromKeyboard: boolean): void;
  // The pointer went down on "Complete sale".
  prepare(): void;
  record(): Promise<void>;
  print(r: ReceiptData): Promise<void>;
  save(r: ReceiptData): Promise<void>;
  refreshLines(): Promise<string[]>;
  // Open sales whose charge went unanswered before the window went away: each is settled.
  settleCharged(): Promise<void>;
  canDiscount(): boolean;
}

export function useTillActions(model: TillModel, setting: ActionSetting): TillActions {
  const qc = useQueryClient();
  const ref = useRef(setting);
  ref.current = setting;

  return useMemo<TillActions>(() => {
    const figures = () => figuresOf(model.sales.current, ref.current.figures);
    const find = (key: string) => findByKey((id) => salesApi.get(id), key);
    const say = (message: string, type: 'success' | 'info' | 'error') => afterNextFrame(() => showToast(message, type));

    const addProduct = (p: Product) => {
      if (activeVariants(p).length > 0) {
        model.chooseVariant(p);
        return;
      }
      const had = model.lines.some((l) => l.item.id === p.id && !l.item.variant_sku);
      const r = model.add(p, { clearSearch: true });
      if (r.message) say(r.message, 'error');
      if (r.added > 0) say(had ? `${String(p.name)} quantity increased` : `${String(p.name)} added to sale`, 'success');
    };

    // The code table's answer for a barcode asked for while its burst was still coming in, so that
    // the Enter finds it there rather than waiting a trip to the store for it. Only the last one is
    // kept, and only briefly: the Enter comes within a scanner's gap of the last digit.
    let ahead: { code: string; at: number; answer: Promise<CodeAnswer | null> } | null = null;
    const fresh = (a: typeof ahead, code: string) => a !== null && a.code === code && performance.now() - a.at < AHEAD_MS;
    const lookAhead = (code: string) => {
      if (fresh(ahead, code)) return;
      ahead = { code, at: performance.now(), answer: inventoryApi.findExactCode(code).then((a): CodeAnswer | null => a as CodeAnswer | null, () => null) };
    };
    const answerFor = async (code: string): Promise<CodeAnswer> => {
      const early = fresh(ahead, code) ? ahead!.answer : null;
      ahead = null;
      // No product carries the code (or the early ask failed): the whole lookup, search and all.
      return (early && (await early)) || inventoryApi.findByCode(code);
    };

    const lookup = async (raw: string, fromSearch: boolean) => {
      const code = raw.trim();
      if (!code) return;
      try {
        const answer = await answerFor(code);
        const m = matchCode(code, productsOf(answer), fromSearch, answer?.variant_sku ?? null);
        if (m.kind === 'variant') {
          const r = model.add(m.item, { clearSearch: true });
          if (r.message) say(r.message, 'error');
          if (r.added > 0) say(`${String(m.product.name)} (${m.label}) added to sale`, 'success');
        } else if (m.kind === 'product') {
          addProduct(m.product);
        } else if (m.kind === 'many') {
          say(`${m.count} products match "${clip(code, CODE_SHOWN)}". Tap the one you want.`, 'info');
        } else {
          say(noCodeMessage(clip(code, CODE_SHOWN)), 'error');
        }
      } catch (e) {
        say(clip(errorText(e), 200) || 'The code could not be looked up.', 'error');
      }
      // The chooser a product with variants opened keeps the focus; otherwise the search has it
      // back, unless the add handed it to the new line.
      const ui = model.snapshot().ui;
      if (ui.dialog === 'code') model.closeDialog();
      else if (ui.dialog === null && ui.focus.to !== 'line') model.focusSearch();
    };

    const refreshLines = async (): Promise<string[]> => {
      // Stock a sale may have taken is no reason to change it: whether it was stored comes first
      // (asked once the store is open; the start-up settle refreshes after it).
      if (model.unsettled() && !ref.current.env.ready) return [];
      if ((await model.settle()) !== 'free') return [];
      const cur = model.lines;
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
      // A charge that went out meanwhile has the cart as it was sent.
      if (model.unsettled()) return [];
      const { lines: next, messages } = refreshCart(model.lines, (l): Offer => currentOffer(l, got.get(l.item.id)));
      if (messages.length > 0) {
        model.sales.setDraft((d) => ({ ...d, lines: next as never }));
        showToast(messages.join(' '), 'info');
      }
      return messages;
    };

    // The lines brought in step with the offers a refused sale carried, in the order they were sent.
    const applyOffers = (offers: unknown) => {
      const list = Array.isArray(offers) ? (offers as Array<Offer | null>) : [];
      const sent = model.lines;
      const byLine = new Map(sent.map((l, i) => [lineKey(l.item), list[i] ?? 'unknown']));
      const { lines: next, messages } = refreshCart(model.lines, (l): Offer => byLine.get(lineKey(l.item)) ?? 'unknown');
      model.sales.setDraft((d) => ({ ...d, lines: next as never }));
      if (messages.length > 0) showToast(messages.join(' '), 'info');
    };

    const review = (focusCash: boolean) => model.review(figures().canReview, focusCash);

    // One sale per press, however fast the presses come: the guard is set before anything awaits.
    let recording = false;
    const record = async () => {
      const f = figures();
      if (recording || model.snapshot().ui.saving || !f.canReview || f.payMsg) return;
      recording = true;
      // "Saving..." is drawn only for a sale that takes a while to store. Most are stored within a
      // frame or two, and drawing the label and the dimmed button for them held back the frame that
      // shows the finished sale (by about 6 ms in a window painted on the processor). `recording`
      // refuses a second press meanwhile. A dialog the sale was confirmed in closes as soon as the
      // charge is on its way.
      setTimeout(() => {
        if (recording && model.snapshot().ui.dialog !== null) model.setSaving(true);
      }, 0);
      const slow = setTimeout(() => {
        if (recording) model.setSaving(true);
      }, SAVING_SHOWN_AFTER_MS);
      try {
        await recordNow();
      } finally {
        clearTimeout(slow);
        recording = false;
        model.setSaving(false);
      }
    };

    const recordNow = async () => {
      const { shift } = ref.current;
      // The store checks the lines against what they were shown at (`shown` on each line) in the
      // same read it records the sale on, so nothing is read before sending; a refusal for moved
      // stock or prices carries what each line is offered at now.
      let moved: unknown = null;
      const outcome = await model.charge((key, again) =>
        chargeSale(
          {
            refresh: async () => [],
            create: (payload) =>
              (salesApi.create(payload) as Promise<Sale>).catch((e: unknown) => {
                if (refusalCode(e) === 'cart_changed') moved = (e as { detail?: { offers?: unknown } }).detail?.offers ?? [];
                throw e;
              }),
            find,
          },
          key,
          () => {
            const s = model.sales.current;
            return salePayload(s.draft, s.pay, figuresOf(s, ref.current.figures).totals, ref.current.figures.matching);
          },
          again,
        ),
      );
      // Recorded (the model has finished the tab), or settled by a look already on its way; a
      // charge nobody could answer is told by the model, and stays on screen.
      if (!outcome || outcome.kind === 'recorded' || outcome.kind === 'unknown') return;
      if (outcome.kind === 'changed') {
        showToast(CHANGED_MESSAGE, 'error');
        return;
      }
      if (outcome.code === 'cart_changed') {
        applyOffers(moved);
        showToast(CHANGED_MESSAGE, 'error');
        return;
      }
      const code = outcome.code;
      const msg = clip(outcome.message, 200);
      if (code === 'shift_required' || code === 'shift_not_yours' || /shift/i.test(code ?? '')) {
        if (code === 'shift_required') shift.requestStart();
        showToast(`${msg || 'Start your shift to sell.'} Your items are still here. Nothing was charged.`, 'error');
      } else {
        showToast(`This sale was not saved and nothing was charged. Your items are still here, so you can try again.${msg ? ` (${msg})` : ''}`, 'error');
      }
    };

    // A stored sale finishes its tab. What was paid, tendered and handed back, on the till and on
    // the customer's screen, all come from the stored sale, never from the cart.
    const finishStored = (stored: Sale, saleId: string, how: { lost: boolean; differs?: CartDiff | null }) => {
      const s = model.sales.sales.find((x) => x.id === saleId);
      if (!s) return;
      const { env, business } = ref.current;
      const d = s.draft;
      const t = figuresOf(s, ref.current.figures).totals;
      const differs = how.differs !== undefined ? how.differs : cartAgainstSale(stored, salePayload(d, s.pay, t, ref.current.figures.matching).items);
      void qc.invalidateQueries({ queryKey: ['sales'] });
      void qc.invalidateQueries({ queryKey: ['inventory'] });
      void qc.invalidateQueries({ queryKey: ['wallet', 'deposits'] });
      const receipt = buildReceipt(stored, business);
      if (!receipt.servedBy && env.operator?.name) receipt.servedBy = env.operator.name;
      const method = (['cash', 'transfer', 'card'].includes(receipt.method) ? receipt.method : s.pay.method) as PayMethod;
      let changeKobo = 0;
      if (method === 'cash') {
        const tendered = Math.max(receipt.tendered ?? receipt.total, receipt.total);
        changeKobo = tendered - receipt.total;
        receipt.tendered = tendered;
        receipt.change = changeKobo;
      }
      const done = { receipt, method, totalKobo: receipt.total, changeKobo };
      const rest = (differs?.extra ?? []).flatMap((x) => {
        const line = d.lines.find((l) => lineKey(l.item) === x.key);
        return line ? [{ ...line, quantity: x.quantity } as CartLine] : [];
      });
      // The cart's own wording of its discount, only while the cart is the sale that was stored.
      const label = !differs && t.payableKobo === receipt.total && d.discount ? displayDiscountLabel(d.discount) : '';
      const display = rest.length > 0 ? null : (storedDonePayload(receipt, label) as Record<string, unknown>);
      const notice = differs
        ? settledMessage(receipt.reference, receipt.total, changeKobo, differs)
        : how.lost
          ? lostMessage(receipt.reference, receipt.total, changeKobo)
          : null;
      model.recorded(s.id, done, display, rest, notice);
      // Printing takes the receipt drawn on screen; with the rest of the cart still there it is not.
      if (rest.length === 0 && receiptSettings.get().autoPrint) requestAnimationFrame(() => void print(receipt));
    };

    // "Complete sale" is pressed and not yet let go: what recording the sale reads is asked for
    // now, so that the click has only the write to wait for. Nothing is recorded or marked here;
    // a press that is never let go on the button costs one read.
    const prepare = () => {
      const s = model.sales.current;
      const f = figures();
      if (recording || model.snapshot().ui.saving || s.pending || model.unsettled() || !f.canReview || f.payMsg) return;
      const payload = { ...salePayload(s.draft, s.pay, f.totals, ref.current.figures.matching), sale_id: model.sales.keyFor(s.id) };
      void salesApi.prepare(payload).catch(() => undefined);
    };

    const complete = (fromKeyboard: boolean) => {
      // An amount typed on an open keypad is what the cashier was told the change is: it counts as
      // its OK would, and an amount its OK would refuse keeps the sale where it is.
      if (!model.takeKeypad()) return;
      const ui = model.snapshot().ui;
      if (ui.saving || recording || model.lines.length === 0) return;
      if (fromKeyboard && !ui.edited) {
        const f = figures();
        if (f.canReview && !f.payMsg) model.openDialog('confirm');
        return;
      }
      void record();
    };

    const print = async (r: ReceiptData) => {
      const el = document.getElementById('till-receipt');
      const ok = await printReceipt(el, `Receipt ${r.reference}`, receiptSettings.get().paper);
      if (!ok) showToast('This computer could not open the printer. Use Save as a file instead.', 'error');
    };

    const save = async (r: ReceiptData) => {
      try {
        const res = await saveReceipt(r);
        if (res.saved) showToast(res.where ? `Receipt saved: ${res.where}` : 'Receipt saved.', 'success');
      } catch (e) {
        showToast(clip(errorText(e), 200) || 'The receipt could not be saved.', 'error');
      }
    };

    model.settleWith({ find, finish: (saleId, stored, how) => finishStored(stored, saleId, how) });

    return {
      lookup,
      lookAhead,
      addProduct,
      refreshLines,
      record,
      prepare,
      complete,
      print,
      save,
      review,
      pickVariant(item) {
        const v = model.snapshot().ui.variantFor;
        model.closeDialog();
        if (v?.changing) {
          const from = model.lines.find((l) => l.item.id === v.product.id && l.item.variant_sku === v.changing);
          if (from) {
            const msg = model.swapVariant(lineKey(from.item), item);
            if (msg) showToast(msg, 'error');
          }
          return;
        }
        const r = model.add(item, { clearSearch: true });
        if (r.message) say(r.message, 'error');
        if (r.added > 0) say(`${item.name} added to sale`, 'success');
      },
      async changeVariant(l) {
        try {
          const p = (await inventoryApi.get(l.item.id)) as Product;
          model.chooseVariant(p, l.item.variant_sku ?? null);
        } catch {
          showToast('The variants could not be loaded. Try again.', 'error');
        }
      },
      removeLine(key) {
        const name = model.remove(key);
        if (name !== null) showToast(`Removed ${name}. Ctrl + Z puts it back.`, 'info');
      },
      putBack() {
        const r = model.putBack();
        if (r?.message) showToast(r.message, 'error');
      },
      setQty(key, q) {
        const msg = model.setQuantity(key, q);
        if (msg) showToast(msg, 'error');
      },
      bump(key, by) {
        const msg = model.bump(key, by);
        if (msg) showToast(msg, 'error');
      },
      canDiscount: () => ref.current.figures.canDiscount,
      setMethod(m) {
        model.setMethod(m, figures().canReview);
      },
      hold() {
        const r = model.hold();
        if (!r.ok && r.reason === 'full') showToast(fullMessage(model.sales.max), 'error');
      },
      async settleCharged() {
        const waiting = model.sales.sales.some((s) => s.pending);
        await model.settleAll();
        // The refresh the current sale skipped while it was unsettled.
        if (waiting) await refreshLines();
      },
    };
  }, [model, qc]);
}
