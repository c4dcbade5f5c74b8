// The figures of one day's end: what was taken by each way of paying, and what went back. A way of
// paying counts the sales that stood on the day, as the day's count of sales does, so the two add
// up, and its total is the money of those same sales; `refunded` is what went back that way that
// day. A sale handed back in full on its own shift and day is no sale: it is in no way of paying's
// count or takings, and what went back for it in none's given back; it shows among the returns. A
// sale handed back on a later shift or day stands on its own day as it was printed at the close,
// and its return is money given back by its way of paying on the day it went back, as the shifts'
// drawers have it.
import { isFullyReturned, paymentMethodLabel, saleDiscount, saleUnits } from './vocabulary';
import { saleStands, staffRows, type ReportView, type StaffSalesRow } from './figures';

export interface EndOfDayFigures {
  cash: { opening: number; count: number; sold: number; refunded: number; added: number; paidOut: number; expected: number };
  transfer: { count: number; total: number; refunded: number; unconfirmedCount: number; unconfirmedTotal: number };
  card: { count: number; total: number; refunded: number };
  other: { method: string; label: string; count: number; total: number; refunded: number }[];
  salesCount: number;
  netSales: number;
  items: number;
  discounts: number;
  returns: { count: number; total: number };
  staff: StaffSalesRow[];
  firstAtMs: number | null;
  lastAtMs: number | null;
}

type Group = 'cash' | 'transfer' | 'card' | 'other';

function groupOf(method: string | null): Group {
  const m = (method ?? '').toLowerCase();
  if (m === 'cash') return 'cash';
  if (m === 'transfer') return 'transfer';
  if (m === 'card' || m === 'pos') return 'card';
  return 'other';
}

// The day's sales read whole: the first and last sale of the day are times no sum keeps.
export function endOfDayFigures(view: ReportView): EndOfDayFigures {
  if (view.folded) throw new Error('The end of day reads its sales whole.');
  const out: EndOfDayFigures = {
    cash: { opening: 0, count: 0, sold: 0, refunded: 0, added: 0, paidOut: 0, expected: 0 },
    transfer: { count: 0, total: 0, refunded: 0, unconfirmedCount: 0, unconfirmedTotal: 0 },
    card: { count: 0, total: 0, refunded: 0 },
    other: [],
    salesCount: 0,
    netSales: 0,
    items: 0,
    discounts: 0,
    returns: { count: 0, total: 0 },
    staff: staffRows(view),
    firstAtMs: null,
    lastAtMs: null,
  };
  const others = new Map<string, EndOfDayFigures['other'][number]>();
  const otherOf = (method: string | null) => {
    const key = (method ?? '').toLowerCase();
    const o = others.get(key) ?? { method: key, label: paymentMethodLabel(key), count: 0, total: 0, refunded: 0 };
    others.set(key, o);
    return o;
  };
  const seen = (t: number) => {
    out.firstAtMs = out.firstAtMs === null ? t : Math.min(out.firstAtMs, t);
    out.lastAtMs = out.lastAtMs === null ? t : Math.max(out.lastAtMs, t);
  };
  for (const s of view.made) {
    seen(s.atMs);
    const stood = saleStands(view, s);
    out.netSales += s.total;
    out.items += saleUnits(s);
    if (stood) {
      out.salesCount += 1;
      out.discounts += saleDiscount(s);
    }
    if (!stood) continue;
    const g = groupOf(s.method);
    if (g === 'cash') {
      out.cash.count += 1;
      out.cash.sold += s.total;
    } else if (g === 'transfer') {
      out.transfer.count += 1;
      out.transfer.total += s.total;
      // Still to check at the bank, as the list of transfers to confirm has it: one handed back in
      // full since is nothing to check.
      if (s.unverified && !isFullyReturned(s)) {
        out.transfer.unconfirmedCount += 1;
        out.transfer.unconfirmedTotal += s.total;
      }
    } else if (g === 'card') {
      out.card.count += 1;
      out.card.total += s.total;
    } else {
      const o = otherOf(s.method);
      o.count += 1;
      o.total += s.total;
    }
  }
  for (const e of view.returns) {
    seen(e.atMs);
    out.netSales -= e.total;
    out.items -= e.lines.reduce((u, l) => u + l.quantity, 0);
    out.returns.count += 1;
    out.returns.total += e.total;
    if (e.atOnce) continue;
    const g = groupOf(e.method);
    if (g === 'cash') out.cash.refunded += e.total;
    else if (g === 'transfer') out.transfer.refunded += e.total;
    else if (g === 'card') out.card.refunded += e.total;
    else otherOf(e.method).refunded += e.total;
  }
  // Units sold by weight add up in binary fractions; the day's tile, file and printout all show the
  // figure as it was sold, without the dust of the additions.
  out.items = Math.round(out.items * 1e6) / 1e6;
  out.cash.expected = out.cash.sold - out.cash.refunded;
  out.other = [...others.values()].sort((a, b) => b.total - a.total);
  return out;
}
