// Server stock transactions as movement rows, and the words the movement screens use.
import type { StockMovement } from '../stock/queries';

export interface MovementListQuery {
  itemId?: string | null;
  kinds?: string[] | null;
  operator?: string | null;
  before?: string | number | null;
  limit?: number | null;
}

type Obj = Record<string, unknown>;

const PLAIN_REASONS = new Set(['sale', 'return', 'restock', 'new stock']);

export function movementFromTransaction(t: Obj): StockMovement {
  const type = String(t.transaction_type ?? '').toLowerCase();
  const q = Number(t.quantity);
  const quantity = t.quantity !== null && t.quantity !== '' && Number.isFinite(q) ? q : 0;
  const delta = type === 'sale' ? -Math.abs(quantity) : type === 'return' ? Math.abs(quantity) : quantity;
  const rawReason = typeof t.reason === 'string' ? t.reason : '';
  const reason = rawReason === '' || PLAIN_REASONS.has(rawReason.toLowerCase()) ? null : rawReason;
  let kind: string;
  if (type === 'sale' || type === 'return') kind = type;
  else if (type === 'new stock') kind = 'initial';
  else if (rawReason.toLowerCase().startsWith('correction')) kind = 'correction';
  else kind = delta < 0 ? 'removal' : 'restock';
  const actor = typeof t.actor === 'string' && t.actor !== '' ? t.actor : null;
  return {
    id: `S${String(t.id ?? '')}`,
    source: 'server',
    itemId: String(t.inventory_item_id ?? ''),
    sku: null,
    itemName: typeof t.item_name === 'string' ? t.item_name : '',
    delta,
    quantityAfter: null,
    kind,
    reason,
    reference: null,
    refCollection: null,
    refId: null,
    operator: actor ? { id: '', name: actor } : null,
    at: String(t.transaction_date ?? ''),
    commandId: null,
    waiting: false,
  };
}

export function movementPaging(query: MovementListQuery): { page: number; size: number } {
  const size = Number(query.limit);
  const page = Number(query.before);
  return {
    size: query.limit != null && Number.isFinite(size) && size > 0 ? size : 30,
    page: query.before != null && query.before !== '' && Number.isFinite(page) ? page : 1,
  };
}

export function movementsFromAnswer(
  answer: unknown,
  query: MovementListQuery,
): { items: StockMovement[]; next: string | null } {
  const { page, size } = movementPaging(query);
  const list = answer && typeof answer === 'object' ? (answer as Obj).transactions : undefined;
  const transactions = Array.isArray(list) ? list.filter((t): t is Obj => !!t && typeof t === 'object') : [];
  let items = transactions.map(movementFromTransaction);
  if (query.kinds && query.kinds.length) items = items.filter((m) => query.kinds!.includes(m.kind));
  if (query.operator) items = items.filter((m) => m.operator?.name === query.operator);
  return { items, next: transactions.length >= size ? String(page + 1) : null };
}

export const MOVEMENT_LABELS: Readonly<Record<string, string>> = {
  sale: 'Sold',
  return: 'Taken back',
  restock: 'Stock added',
  removal: 'Stock removed',
  correction: 'Stock corrected',
  edit: 'Changed when editing',
  initial: 'Starting stock',
  order: 'Used by an order',
};

export const REMOVAL_REASONS: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'damaged', label: 'Damaged' },
  { value: 'counted', label: 'Counted again' },
  { value: 'expired', label: 'Expired' },
  { value: 'other', label: 'Other' },
];

export function movementKindLabel(kind: string): string {
  return Object.prototype.hasOwnProperty.call(MOVEMENT_LABELS, kind) ? MOVEMENT_LABELS[kind] : kind;
}

export function movementReasonText(reason: string | null | undefined): string {
  const trimmed = (reason ?? '').trim().replace(/^correction:\s*/i, '');
  if (!trimmed) return '';
  return trimmed.charAt(0).toUpperCase() + trimmed.slice(1);
}

export function movementDeltaText(delta: number): string {
  if (delta > 0) return `+${delta}`;
  if (delta < 0) return `\u2212${Math.abs(delta)}`;
  return '0';
}

// A variant by its combination's values when the sku is one of the item's variants.
export function movementVariantName(
  item: { variant_combinations?: unknown } | null | undefined,
  sku: string | null | undefined,
): string | null {
  if (!sku) return null;
  const variants = Array.isArray(item?.variant_combinations) ? item!.variant_combinations : [];
  const match = (variants as unknown[]).find(
    (v): v is Obj => !!v && typeof v === 'object' && (v as Obj).sku === sku,
  );
  const combination = match?.combination;
  if (combination && typeof combination === 'object') {
    return Object.values(combination as Obj).map((v) => String(v)).join(' / ');
  }
  return sku;
}

export function movementLink(m: Pick<StockMovement, 'refCollection' | 'refId'>): string | null {
  return m.refCollection === 'sales' && m.refId ? `/sales/${encodeURIComponent(m.refId)}` : null;
}
