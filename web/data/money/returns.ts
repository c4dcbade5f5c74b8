// Choosing and valuing goods taken back from a sale, before the return is enqueued.
import { isTaxAddedOnTop, type LineTax } from '../tax/tax';
import { roundHalfUp } from './money';
import { num } from '../lib/values';

export interface ReturnLine {
  item_id: string;
  name: string;
  sku: string;
  quantity: number;
  // The line's amount including tax added on top.
  subtotalKobo: number;
  // With tax added on top: the net subtotal followed by each tax line, so a share is rounded per part.
  parts?: number[];
}

export interface ReturnStateLine extends ReturnLine {
  returned: number;
  remaining: number;
  returnedKobo: number;
}

export interface ReturnState {
  state: 'none' | 'partial' | 'full';
  lines: ReturnStateLine[];
  returnedKobo: number;
  netKobo: number;
}


export function returnLineAmounts(netKobo: number, tax: LineTax | null | undefined): { subtotalKobo: number; parts?: number[] } {
  if (tax && isTaxAddedOnTop(tax) && Array.isArray(tax.lines)) {
    const taxes = tax.lines.map((l) => roundHalfUp(num(l.amount_kobo)));
    return { subtotalKobo: netKobo + taxes.reduce((s, x) => s + x, 0), parts: [netKobo, ...taxes] };
  }
  return { subtotalKobo: netKobo };
}

export function returnShare(line: Pick<ReturnLine, 'quantity' | 'subtotalKobo' | 'parts'>, count: number): number {
  if (!(line.quantity > 0) || !(count > 0)) return 0;
  const n = Math.min(count, line.quantity);
  if (line.parts) return line.parts.reduce((s, p) => s + roundHalfUp((p * n) / line.quantity), 0);
  return roundHalfUp((line.subtotalKobo * n) / line.quantity);
}

const keyOf = (itemId: unknown, sku: unknown) => `${String(itemId ?? '')}|${typeof sku === 'string' ? sku : ''}`;

export function mergeReturnLines(lines: ReturnLine[]): ReturnLine[] {
  const out: ReturnLine[] = [];
  const at = new Map<string, number>();
  for (const l of lines) {
    const k = keyOf(l.item_id, l.sku);
    const i = at.get(k);
    if (i === undefined) {
      at.set(k, out.length);
      out.push({ ...l });
    } else {
      const m = out[i];
      out[i] = { item_id: m.item_id, name: m.name, sku: m.sku, quantity: m.quantity + l.quantity, subtotalKobo: m.subtotalKobo + l.subtotalKobo };
    }
  }
  return out;
}

export interface ReturnableSale {
  status?: unknown;
  totalKobo: number;
  returned_items?: unknown;
  items: ReturnLine[];
}

export function returnState(sale: ReturnableSale): ReturnState {
  const lines = mergeReturnLines(sale.items);
  const refunded = sale.status === 'refunded';
  const returnedByKey = new Map<string, number>();
  for (const r of Array.isArray(sale.returned_items) ? sale.returned_items : []) {
    if (typeof r !== 'object' || r === null) continue;
    const q = num((r as { quantity?: unknown }).quantity);
    const k = keyOf((r as { item_id?: unknown }).item_id, (r as { sku?: unknown }).sku);
    returnedByKey.set(k, (returnedByKey.get(k) ?? 0) + Math.max(0, q));
  }
  // Older refunded records carry no item detail: they count as returned in full.
  const whole = refunded && !lines.some((l) => returnedByKey.has(keyOf(l.item_id, l.sku)));
  const out: ReturnStateLine[] = lines.map((l) => {
    const returned = !refunded ? 0 : whole ? l.quantity : Math.min(l.quantity, returnedByKey.get(keyOf(l.item_id, l.sku)) ?? 0);
    const returnedKobo = returned >= l.quantity && l.quantity > 0 ? l.subtotalKobo : returnShare(l, returned);
    return { ...l, returned, remaining: l.quantity - returned, returnedKobo };
  });
  const state = !refunded ? 'none' : out.every((l) => l.remaining <= 0) ? 'full' : 'partial';
  const total = num(sale.totalKobo);
  const returnedKobo = state === 'full' ? total : Math.min(total, out.reduce((s, l) => s + l.returnedKobo, 0));
  return { state, lines: out, returnedKobo, netKobo: total - returnedKobo };
}

export function remainingQuantities(state: ReturnState): number[] {
  return state.lines.map((l) => l.remaining);
}

export interface RequestedItem {
  item_id: string;
  sku?: string | null;
  quantity: number;
}

export function wantedFromItems(lines: ReturnLine[], items: RequestedItem[]): { wanted: number[]; problem: string | null } {
  const wanted = lines.map(() => 0);
  for (const it of items) {
    const i = lines.findIndex((l) => l.item_id === it.item_id && (!it.sku || l.sku === it.sku));
    if (i < 0) return { wanted: lines.map(() => 0), problem: 'That item is not on this sale.' };
    wanted[i] += it.quantity;
  }
  return { wanted, problem: null };
}

export interface ReturnSelection {
  items: { item_id: string; sku: string; quantity: number }[];
  refundKobo: number;
  problem: string | null;
}

export function selectReturn(lines: ReturnLine[], wanted: number[]): ReturnSelection {
  const refused = (problem: string): ReturnSelection => ({ items: [], refundKobo: 0, problem });
  for (let i = 0; i < lines.length; i++) {
    const w = wanted[i] ?? 0;
    if (typeof w !== 'number' || !Number.isInteger(w) || w < 0) return refused('Enter whole numbers only.');
    if (w > lines[i].quantity) return refused(`Only ${lines[i].quantity} of ${lines[i].name} were sold.`);
  }
  if (!lines.some((_, i) => (wanted[i] ?? 0) > 0)) return refused('Choose at least one item to take back.');
  const items: ReturnSelection['items'] = [];
  let refundKobo = 0;
  lines.forEach((l, i) => {
    const w = wanted[i] ?? 0;
    if (w <= 0) return;
    items.push({ item_id: l.item_id, sku: l.sku, quantity: w });
    refundKobo += returnShare(l, w);
  });
  return { items, refundKobo, problem: null };
}
