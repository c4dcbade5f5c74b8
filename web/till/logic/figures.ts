// The figures of one open sale as the till shows them: its totals, what blocks it, the payment
// message that keeps "Complete sale" shut and the red note above it. Worked out once per sale as it
// stands (a sale changes by being replaced), however many panels ask.
import type { PromotionDoc } from '../../data/money';
import type { TaxConfig } from '../../data/tax';
import { tillTotals, type CartDraft, type TillTotals } from '../../data/till';
import type { OpenSale } from './openSales';
import { paymentMessage, TRANSFER_OFFLINE } from './payment';
import { sellCheck } from './sale';
import { linesOf } from './till';

export interface FigureEnv {
  cfg: TaxConfig | null;
  promos: readonly PromotionDoc[];
  sellBlock: string | null;
  storeReady: boolean;
  canDiscount: boolean;
  matching: boolean;
  online: boolean;
  requireCardRef: boolean;
}

export interface SaleFigures {
  totals: TillTotals;
  payableKobo: number;
  block: string | null;
  payMsg: string | null;
  // The payment step may start.
  canReview: boolean;
  // The red note: a block other than the shift's (that one is in the status bar), or a payment
  // message the cashier has to act on in the payment column (transfers offline, the card fields).
  note: string | null;
}

const cache = new WeakMap<FigureEnv, WeakMap<object, SaleFigures>>();
const totalsCache = new WeakMap<FigureEnv, WeakMap<object, TillTotals>>();

export function totalsOf(draft: CartDraft, env: FigureEnv): TillTotals {
  let byDraft = totalsCache.get(env);
  if (!byDraft) totalsCache.set(env, (byDraft = new WeakMap()));
  let t = byDraft.get(draft);
  if (!t) byDraft.set(draft, (t = tillTotals(env.cfg, linesOf(draft), draft.discount, env.promos, Date.now())));
  return t;
}

export function figuresOf(sale: OpenSale, env: FigureEnv): SaleFigures {
  let bySale = cache.get(env);
  if (!bySale) cache.set(env, (bySale = new WeakMap()));
  const seen = bySale.get(sale);
  if (seen) return seen;
  const totals = totalsOf(sale.draft, env);
  const lines = sale.draft.lines.length > 0;
  const block = sellCheck(sale.draft, totals, { sellBlock: env.sellBlock, storeReady: env.storeReady, canDiscount: env.canDiscount });
  const payMsg =
    lines && !block
      ? paymentMessage(sale.pay, { payableKobo: totals.payableKobo, matching: env.matching, online: env.online, requireCardRef: env.requireCardRef })
      : null;
  const payNote = payMsg !== null && (payMsg === TRANSFER_OFFLINE || sale.pay.method === 'card') ? payMsg : null;
  const f: SaleFigures = {
    totals,
    payableKobo: totals.payableKobo,
    block,
    payMsg,
    canReview: lines && totals.payableKobo > 0 && !block,
    note: block && block !== env.sellBlock ? block : payNote,
  };
  bySale.set(sale, f);
  return f;
}
