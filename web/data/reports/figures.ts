// Report figures, worked out on this computer from one period's sales and returns. A return is an
// event dated by when the money went back, so a week's report holds the returns of older sales too.
import { onFirstUse } from '../lib';
import { average, percentOf, returnState, roundHalfUp } from '../money';
import type {
  FoldedBucket,
  FoldedCompared,
  FoldedCustomer,
  FoldedCustomerFields,
  FoldedLine,
  FoldedReturnLine,
  FoldedRows,
  FoldedStaff,
  ReportItemRef,
  ReportLine,
  ReportSale,
  ReturnPlace,
} from '../sales';
import { variantText } from '../sales';
import type { MovementTotal } from '../stock';
import type { Period } from './periods';
import {
  byName,
  cashVarianceByPerson,
  NOT_RECORDED,
  paymentMethodLabel,
  isFullyReturned,
  localZone,
  saleDiscount,
  saleUnits,
  weekStartKey,
  addDaysToKey,
  zonedParts,
  zoneOffset,
  type ShiftRecord,
  type ShiftVarianceRow,
  type Zone,
} from './vocabulary';

export type { ReportSale };

// ---- records

export interface ReturnLineValue {
  itemId: string | null;
  sku: string | null;
  name: string;
  variant: string | null;
  quantity: number;
  value: number;
  cost: number | null;
}

export interface ReturnEvent {
  sale: ReportSale;
  saleId: string;
  // Its place among the sale's returns.
  order: number;
  atMs: number;
  dated: boolean;
  by: string | null;
  method: string | null;
  total: number;
  lines: ReturnLineValue[];
  // The shift the money went back on (none outside any shift).
  shiftId: string | null;
  // With the sale's other returns of its own shift and day, it handed the sale back in full: the
  // money came and went before that shift and day were over, so it is no sale, and this is no
  // money given back by its way of paying, only a return.
  atOnce: boolean;
}

export interface ReportView {
  range: Period;
  made: ReportSale[];
  returns: ReturnEvent[];
  undated: number;
  // The sales made in the period that were handed back at once (see `ReturnEvent.atOnce`): no sale
  // of their day. Every other sale made stands there, whatever came back for it later.
  undone: ReadonlySet<string>;
  // The period's folded sales, added up in the store; the sales in `made` are the others.
  folded?: FoldedSales | null;
}

// The returns of folded sales made in a period, added up by the store (see `foldedStatements`).
export interface FoldedReturns {
  count: number;
  total: number;
  units: number;
  undated: number;
  days: Map<string, number>;
  methods: { method: string | null; count: number; total: number }[];
  by: { name: string | null; count: number; total: number; units: number }[];
  customers: (FoldedCustomerFields & { total: number; first: ReturnPlace })[];
  // In the order their first lines come in the period, the variant in words.
  lines: FoldedReturnLine[];
  // A period compared with: the lines with the cost kept on the line, added up in the store (its
  // `lines` are then only the others, a group per product).
  kept?: { units: number; value: number; cost: number };
}

// Sales made in a period and their returns, added up by the store (see `foldedStatements`). Their
// days and hours are those of the zone they were read in.
export interface FoldedSales {
  zone: Zone;
  // Sales made, and those of them that stood.
  made: number;
  count: number;
  total: number;
  units: number;
  discounts: number;
  days: Map<string, FoldedBucket>;
  hours: FoldedBucket[];
  methods: (FoldedBucket & { method: string | null })[];
  staff: FoldedStaff[];
  // In the order their first lines come in the period.
  lines: (Omit<FoldedLine, 'variant'> & { variant: string | null })[];
  // A period compared with: the lines with the cost kept on the line, added up in the store (its
  // `lines` are then only the others, a group per product).
  kept?: FoldedCompared['kept'];
  customers: FoldedCustomer[];
  unconfirmed: FoldedBucket;
  returns: FoldedReturns;
}

const DAY_MS = 86_400_000;

// `rows` are read for this fold alone: a year holds a group of lines for every product sold, and
// the groups become the fold's own, their variants put in words, rather than copied.
export function foldSales(rows: FoldedRows, zone: Zone): FoldedSales {
  const lines: FoldedSales['lines'] = rows.lines;
  for (const l of lines) if (l.variant !== null) l.variant = variantText(JSON.parse(l.variant));
  const hours: FoldedBucket[] = Array.from({ length: 24 }, () => ({ count: 0, total: 0 }));
  for (const h of rows.hours) {
    hours[h.hour].count += h.count;
    hours[h.hour].total += h.total;
  }
  const sum = (k: 'count' | 'total' | 'units' | 'discounts') => rows.staff.reduce((s, r) => s + r[k], 0);
  return {
    zone,
    made: rows.days.reduce((s, d) => s + d.made, 0),
    count: sum('count'),
    total: sum('total'),
    units: sum('units'),
    discounts: sum('discounts'),
    days: new Map(rows.days.map((d) => [new Date(d.day * DAY_MS).toISOString().slice(0, 10), { count: d.count, total: d.total }])),
    hours,
    methods: rows.methods,
    staff: rows.staff,
    lines: lines.sort((a, b) => comparePlace(a.first, b.first)),
    customers: rows.customers,
    unconfirmed: rows.unconfirmed,
    returns: foldReturns(rows.returns),
  };
}

function foldReturns(rows: FoldedRows['returns']): FoldedReturns {
  const methods = new Map<string | null, FoldedReturns['methods'][number]>();
  const by = new Map<string | null, FoldedReturns['by'][number]>();
  const out: FoldedReturns = { count: 0, total: 0, units: 0, undated: 0, days: new Map(), methods: [], by: [], customers: rows.customers, lines: rows.lines };
  for (const r of rows.people) {
    out.count += r.count;
    out.total += r.total;
    out.units += r.units;
    out.undated += r.undated;
    const m = methods.get(r.method) ?? { method: r.method, count: 0, total: 0 };
    methods.set(r.method, m);
    m.count += r.count;
    m.total += r.total;
    const b = by.get(r.by) ?? { name: r.by, count: 0, total: 0, units: 0 };
    by.set(r.by, b);
    b.count += r.count;
    b.total += r.total;
    b.units += r.units;
  }
  out.methods = [...methods.values()];
  out.by = [...by.values()];
  for (const d of rows.days) out.days.set(new Date(d.day * DAY_MS).toISOString().slice(0, 10), d.total);
  for (const l of out.lines) if (l.variant !== null) l.variant = variantText(JSON.parse(l.variant));
  out.lines.sort((a, b) => comparePlaces(a.first, b.first));
  return out;
}

// Before every return of a period: the place of a compared period's returns, which nothing orders.
const NO_RETURN_PLACE: ReturnPlace = [0, 0, '', 0, 0];

// A period compared with reads only the money, units and costs of its folded sales, and whose
// customers they were.
export function foldCompared(rows: FoldedCompared, zone: Zone): FoldedSales {
  const r = rows.returns;
  const customer = (c: FoldedCustomerFields & { total: number; count?: number }): FoldedCustomer => ({
    cid: c.cid, cname: c.cname, cphone: c.cphone, cemail: c.cemail, count: c.count ?? 0, total: c.total, lastAtMs: null, first: null, last: null,
  });
  return {
    zone,
    made: rows.count,
    count: rows.count,
    total: rows.total,
    units: rows.kept.units + rows.items.reduce((s, l) => s + l.quantity, 0),
    discounts: 0,
    days: new Map(),
    hours: [],
    methods: [],
    staff: [],
    lines: rows.items,
    kept: rows.kept,
    customers: rows.customers.map(customer),
    unconfirmed: { count: 0, total: 0 },
    returns: {
      count: r.count,
      total: r.total,
      units: r.units,
      undated: 0,
      days: new Map(),
      methods: [],
      by: [],
      customers: r.customers.map((c) => ({ ...c, first: NO_RETURN_PLACE })),
      lines: r.items.map((l) => ({ itemId: l.itemId, sku: null, name: '', variant: null, cost: null, quantity: l.quantity, value: l.value, first: NO_RETURN_PLACE })),
      kept: r.kept,
    },
  };
}

type Place = [number, string, number];

function comparePlace(a: Place, b: Place): number {
  return a[0] - b[0] || (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0) || a[2] - b[2];
}

// Places of sales or of returns, number by number and text by text.
function comparePlaces(a: readonly (number | string)[], b: readonly (number | string)[]): number {
  for (let i = 0; i < Math.min(a.length, b.length); i++) {
    const x = a[i];
    const y = b[i];
    if (x === y) continue;
    if (typeof x === 'number' && typeof y === 'number') return x - y;
    return x < y ? -1 : 1;
  }
  return a.length - b.length;
}

const eventPlace = (e: ReturnEvent): ReturnPlace => [e.atMs, e.sale.atMs / 1000, e.saleId, e.order];

// The period's returns of every sale, read whole or added up by the store, in the order they came:
// a figure that names a product after its first line taken back names it the same either way.
function walkReturnLines(view: ReportView, folded: (l: FoldedReturnLine) => void, whole: (l: ReturnLineValue, e: ReturnEvent) => void): void {
  const groups = view.folded?.returns.lines ?? [];
  let next = 0;
  for (const e of view.returns) {
    const at = eventPlace(e);
    e.lines.forEach((l, i) => {
      while (next < groups.length && comparePlaces(groups[next].first, [...at, i]) < 0) folded(groups[next++]);
      whole(l, e);
    });
  }
  while (next < groups.length) folded(groups[next++]);
}

// The day and hour sums of folded sales hold for the zone they were read in only.
function foldedIn(view: ReportView, zone: Zone): FoldedSales | null {
  const f = view.folded ?? null;
  if (f && f.zone !== zone) throw new Error('These figures were added up for another time zone.');
  return f;
}

// Nothing was sold and nothing handed back in the period.
export function viewIsEmpty(view: ReportView): boolean {
  return view.made.length === 0 && view.returns.length === 0 && !(view.folded && (view.folded.made > 0 || view.folded.returns.count > 0));
}

// One line sold in the period, or a group of folded lines alike in everything a figure reads (the
// group itself: a year holds thousands). Its variant is the text a figure shows.
interface MadeLine extends Omit<FoldedLine, 'itemId' | 'first'> {
  itemId: string | null;
  // The sale of a line read whole; none for folded lines.
  sale?: ReportSale;
}

// Every line sold in the period in the order the sales and their lines came, a group of folded
// lines standing where its first line came: a figure that names a product after its first line
// names it the same whether its lines were added up in the store or not.
const madeLinesOf = new WeakMap<ReportView, MadeLine[]>();

function madeLines(view: ReportView): MadeLine[] {
  // A view is worked out once and read by many figures.
  const known = madeLinesOf.get(view);
  if (known) return known;
  const out: MadeLine[] = [];
  madeLinesOf.set(view, out);
  walkLines(
    view,
    (f) => out.push(f),
    (l, sale) => out.push({ itemId: l.itemId, sku: l.sku, name: l.name, variant: l.variant, cost: l.cost, quantity: l.quantity, subtotal: l.subtotal, lines: 1, sales: 1, sale }),
  );
  return out;
}

// The same lines in the same order, handed over as they come: for a figure read once, which need
// not keep a list of them.
function walkLines(view: ReportView, folded: (f: FoldedSales['lines'][number]) => void, sold: (l: ReportLine, sale: ReportSale) => void): void {
  const groups = view.folded?.lines ?? [];
  let next = 0;
  for (const sale of view.made) {
    const at = sale.atMs / 1000;
    sale.lines.forEach((l, i) => {
      while (next < groups.length && comparePlace(groups[next].first, [at, sale.id, i]) < 0) folded(groups[next++]);
      sold(l, sale);
    });
  }
  while (next < groups.length) folded(groups[next++]);
}

export interface CatalogVariant {
  sku: string;
  label: string;
  quantity: number;
  price: number | null;
}

export interface CatalogItem {
  id: string;
  name: string;
  sku: string | null;
  categoryId: string | null;
  price: number;
  cost: number | null;
  quantity: number;
  reorderPoint: number | null;
  variants: CatalogVariant[];
}

export interface CatalogSnapshot {
  items: CatalogItem[];
  byId: Map<string, CatalogItem>;
  categoryNames: Map<string, string>;
}

export interface TrendPoint {
  key: string;
  endKey: string;
  count: number;
  net: number;
}

export interface DayFigure {
  day: string;
  net: number;
  count: number;
}

export interface SalesSummaryReport {
  totalSales: number;
  returns: number;
  returnCount: number;
  netSales: number;
  count: number;
  averageSale: number;
  itemsSold: number;
  discounts: number;
  grain: 'day' | 'week';
  trend: TrendPoint[];
  bestDay: DayFigure | null;
  worstDay: DayFigure | null;
  daysWithoutSales: number;
}

export interface ProfitRow {
  key: string;
  name: string;
  quantity: number;
  revenue: number;
  cost: number;
  profit: number;
  margin: number | null;
}

export interface ProfitReport {
  revenue: number;
  cost: number;
  profit: number;
  margin: number | null;
  lines: number;
  costAtSale: number;
  costNow: number;
  excluded: { lines: number; units: number; revenue: number; products: string[] };
  rows: ProfitRow[];
}

export interface PaymentRow {
  method: string;
  label: string;
  count: number;
  sold: number;
  total: number;
  share: number | null;
  returnedCount: number;
  returnedTotal: number;
}

export interface UnconfirmedSale {
  id: string;
  reference: string | null;
  atMs: number;
  total: number;
  staff: string;
  method: string;
}

export interface PaymentsReport {
  rows: PaymentRow[];
  total: number;
  averageSale: number;
  unconfirmed: { count: number; total: number; sales: UnconfirmedSale[] };
}

export interface ProductSalesRow {
  key: string;
  itemId: string | null;
  name: string;
  sku: string | null;
  category: string;
  sold: number;
  returned: number;
  quantity: number;
  grossRevenue: number;
  returnedValue: number;
  revenue: number;
  sales: number;
}

export interface IdleStockRow {
  item: CatalogItem;
  quantity: number;
  valueAtCost: number | null;
  valueAtPrice: number;
}

export interface CategorySalesRow {
  name: string;
  quantity: number;
  revenue: number;
  share: number | null;
}

export interface VariantSalesRow {
  product: string;
  variant: string;
  sku: string | null;
  quantity: number;
  returned: number;
  revenue: number;
}

export interface StaffSalesRow {
  name: string;
  count: number;
  sold: number;
  net: number;
  averageSale: number;
  items: number;
  discounts: number;
  returnCount: number;
  returnTotal: number;
}

export interface HourBucket {
  hour: number;
  count: number;
  net: number;
}

export interface HoursReport {
  hours: HourBucket[];
  busiest: HourBucket[];
}

export interface VariantsOut {
  item: CatalogItem;
  labels: string[];
}

export interface StockPicture {
  valueAtCost: number;
  valueAtPrice: number;
  outOfStock: CatalogItem[];
  lowStock: CatalogItem[];
  products: number;
  units: number;
  withoutCost: number;
  variantsOut: VariantsOut[];
}

export interface BuySuggestion {
  item: CatalogItem;
  inStock: number;
  suggested: number;
  why: string;
  sold: number;
}

export interface MovementRow {
  label: string;
  count: number;
  unitsIn: number;
  unitsOut: number;
}

export interface MovementSummary {
  rows: MovementRow[];
  unitsIn: number;
  unitsOut: number;
}

export interface CustomerEntry {
  key: string;
  name: string;
  phone: string | null;
  count: number;
  net: number;
  averageSale: number;
  lastAtMs: number | null;
}

export interface CustomersReport {
  top: CustomerEntry[];
  named: { count: number; net: number };
  walkIn: { count: number; net: number };
  namedShare: number | null;
}

// ---- the view

function groupKey(itemId: string | null, sku: string | null): string {
  return `${itemId ?? ''}|${sku ?? ''}`;
}

interface LineGroup {
  key: string;
  itemId: string | null;
  sku: string | null;
  name: string;
  variant: string | null;
  quantity: number;
  subtotal: number;
  tax: number;
  cost: number | null;
}

function lineGroups(sale: ReportSale): LineGroup[] {
  const groups: LineGroup[] = [];
  const at = new Map<string, LineGroup>();
  for (const l of sale.lines) {
    const key = groupKey(l.itemId, l.sku);
    let g = at.get(key);
    if (!g) {
      g = { key, itemId: l.itemId, sku: l.sku, name: l.name, variant: l.variant, quantity: 0, subtotal: 0, tax: 0, cost: l.cost };
      at.set(key, g);
      groups.push(g);
    }
    g.quantity += num(l.quantity);
    g.subtotal += num(l.subtotal);
    g.tax += num(l.taxAdded);
    if (g.cost === null && l.cost !== null) g.cost = l.cost;
  }
  return groups;
}

function num(x: unknown): number {
  return typeof x === 'number' && Number.isFinite(x) ? x : 0;
}

export function returnLinesOf(sale: ReportSale, items: readonly ReportItemRef[], total: number): ReturnLineValue[] {
  const groups = lineGroups(sale);
  const lines: ReturnLineValue[] = [];
  let taxPart = 0;
  for (const item of items) {
    const g =
      groups.find((x) => x.key === groupKey(item.itemId, item.sku)) ??
      (item.itemId !== null ? groups.find((x) => x.itemId === item.itemId) : undefined);
    if (!g || g.quantity <= 0) continue;
    const f = Math.min(num(item.quantity), g.quantity);
    if (!(f > 0)) continue;
    lines.push({
      itemId: g.itemId,
      sku: g.sku,
      name: g.name,
      variant: g.variant,
      quantity: f,
      value: roundHalfUp((g.subtotal * f) / g.quantity),
      cost: g.cost,
    });
    taxPart += roundHalfUp((g.tax * f) / g.quantity);
  }
  if (lines.length > 0 && total > 0) {
    const want = Math.max(0, total - taxPart);
    const sum = lines.reduce((s, l) => s + l.value, 0);
    if (sum !== want) {
      let largest = 0;
      for (let i = 1; i < lines.length; i++) if (lines[i].value > lines[largest].value) largest = i;
      lines[largest] = { ...lines[largest], value: lines[largest].value + (want - sum) };
    }
  }
  return lines;
}

// Lines of a return that left no record of its own: the sale's returned items, valued the way the
// return screen values them.
function stateLines(sale: ReportSale): ReturnLineValue[] {
  const groups = lineGroups(sale);
  const state = returnState({
    status: sale.status,
    totalKobo: sale.total,
    returned_items: (sale.returnedItems ?? []).map((r) => ({ item_id: r.itemId ?? '', sku: r.sku ?? '', quantity: r.quantity })),
    items: groups.map((g) => ({ item_id: g.itemId ?? '', name: g.name, sku: g.sku ?? '', quantity: g.quantity, subtotalKobo: g.subtotal })),
  });
  const out: ReturnLineValue[] = [];
  state.lines.forEach((l, i) => {
    if (l.returned <= 0) return;
    const g = groups[i];
    out.push({ itemId: g.itemId, sku: g.sku, name: g.name, variant: g.variant, quantity: l.returned, value: l.returnedKobo, cost: g.cost });
  });
  return out;
}

export function returnEventsOf(sale: ReportSale): ReturnEvent[] {
  if (!(sale.returnedTotal > 0) && sale.status !== 'refunded') return [];
  const events: ReturnEvent[] = [];
  for (const r of sale.returns ?? []) {
    const lines = returnLinesOf(sale, r.items ?? [], r.total);
    const total = r.total > 0 ? r.total : lines.reduce((s, l) => s + l.value, 0);
    const dated = typeof r.atMs === 'number' && Number.isFinite(r.atMs);
    events.push({
      sale,
      saleId: sale.id,
      order: events.length,
      atMs: dated ? (r.atMs as number) : sale.atMs,
      dated,
      by: r.byName ?? sale.operatorName,
      method: sale.method,
      total,
      lines,
      shiftId: r.shiftId,
      atOnce: false,
    });
  }
  const remainder = sale.returnedTotal - events.reduce((s, e) => s + e.total, 0);
  if (events.length === 0 || remainder > 0) {
    const none = events.length === 0;
    events.push({
      sale,
      saleId: sale.id,
      order: events.length,
      atMs: sale.atMs,
      dated: false,
      by: sale.operatorName,
      method: sale.method,
      total: none ? sale.returnedTotal : remainder,
      lines: none ? stateLines(sale) : [],
      shiftId: sale.shiftId,
      atOnce: false,
    });
  }
  return events;
}

const inRange = (t: number, r: Period) => t >= r.from && t < r.to;

// The zone's local day of an instant, counted in whole days since 1970-01-01, as the store counts
// it: the offset to the second.
export function localDayNumber(ms: number, zone: Zone): number {
  return Math.floor((ms + Math.round(zoneOffset(zone, ms) * 60) * 1000) / DAY_MS);
}

// A sale handed back in full by the returns taken on its own shift (or, sold outside any shift,
// outside any shift too) on its own day. Such a sale is no sale: its day and its shift were never
// closed with it standing. Anything given back later, on another shift or another day, belongs to
// that shift and day and leaves the sale standing where it was made, so a closed day's figures never
// change after it. Marks the returns that undid it.
function handBackAtOnce(sale: ReportSale, events: readonly ReturnEvent[], zone: Zone): boolean {
  if (!isFullyReturned(sale)) return false;
  const day = localDayNumber(sale.atMs, zone);
  const own = events.filter((e) => e.shiftId === sale.shiftId && localDayNumber(e.atMs, zone) === day);
  if (own.reduce((sum, e) => sum + e.total, 0) < sale.total) return false;
  for (const e of own) e.atOnce = true;
  return true;
}

// Returns are chosen by when the money went back, whatever the sale's own date. Whether a sale was
// handed back at once is a matter of its own day in `zone`, the zone the period's days are read in.
export function reportView(sales: readonly ReportSale[], range: Period, zone: Zone = localZone): ReportView {
  const made = sales.filter((s) => inRange(s.atMs, range));
  const undone = new Set<string>();
  const all: ReturnEvent[] = [];
  for (const sale of sales) {
    const events = returnEventsOf(sale);
    if (handBackAtOnce(sale, events, zone)) undone.add(sale.id);
    all.push(...events);
  }
  const returns = all.filter((e) => inRange(e.atMs, range)).sort((a, b) => a.atMs - b.atMs);
  return { range, made, returns, undated: returns.filter((e) => !e.dated).length, undone };
}

// Whether a sale made in the view's period counts as a sale there.
export function saleStands(view: Pick<ReportView, 'undone'>, sale: ReportSale): boolean {
  return !view.undone.has(sale.id);
}

// ---- catalog

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : null);
const textOr = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const positive = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.round(v) : null);

export function combinationLabel(c: unknown): string {
  const o = obj(c);
  if (o) {
    return Object.entries(o)
      .filter(([, v]) => v !== null && v !== undefined && String(v) !== '')
      .map(([k, v]) => `${k}: ${String(v)}`)
      .join(', ');
  }
  return typeof c === 'string' ? c : '';
}

export function catalogItem(id: string, d: Obj): CatalogItem {
  const variants = Array.isArray(d.variant_combinations) ? d.variant_combinations : [];
  return {
    id,
    name: textOr(d.name) ?? '(unnamed)',
    sku: textOr(d.SKU),
    categoryId: textOr(d.category_id),
    price: Math.round(num(d.price)),
    cost: positive(d.cost_price),
    quantity: num(d.quantity_in_stock),
    reorderPoint: positive(d.reorder_point),
    variants: variants
      .map(obj)
      .filter((v): v is Obj => v !== null && typeof v.sku === 'string')
      .map((v) => ({ sku: v.sku as string, label: combinationLabel(v.combination), quantity: num(v.quantity_in_stock), price: positive(v.price) })),
  };
}

export function catalogSnapshot(
  products: readonly { id: string; data: unknown }[],
  categories: readonly { id: string; data: unknown }[],
): CatalogSnapshot {
  const items = products.map((p) => catalogItem(p.id, obj(p.data) ?? {}));
  const categoryNames = new Map<string, string>();
  for (const c of categories) {
    const name = textOr(obj(c.data)?.name);
    if (name) categoryNames.set(c.id, name.charAt(0).toUpperCase() + name.slice(1));
  }
  return { items, byId: new Map(items.map((i) => [i.id, i])), categoryNames };
}

export function emptyCatalog(): CatalogSnapshot {
  return { items: [], byId: new Map(), categoryNames: new Map() };
}

// A figure of a view against the products, worked out once: a screen draws it again and again,
// and every caller only reads it.
function byViewAndCatalog<T>(figure: (view: ReportView, catalog: CatalogSnapshot) => T): (view: ReportView, catalog: CatalogSnapshot) => T {
  const known = new WeakMap<ReportView, WeakMap<CatalogSnapshot, T>>();
  return (view, catalog) => {
    let byCatalog = known.get(view);
    if (!byCatalog) known.set(view, (byCatalog = new WeakMap()));
    if (!byCatalog.has(catalog)) byCatalog.set(catalog, figure(view, catalog));
    return byCatalog.get(catalog) as T;
  };
}

// ---- summary and trend

export function summaryReport(view: ReportView, zone: Zone, nowMs: number): SalesSummaryReport {
  const folded = foldedIn(view, zone);
  const totalSales = view.made.reduce((s, x) => s + x.total, 0) + (folded?.total ?? 0);
  const stood = view.made.filter((x) => saleStands(view, x));
  const back = folded?.returns;
  const returns = view.returns.reduce((s, e) => s + e.total, 0) + (back?.total ?? 0);
  const returnedUnits = view.returns.reduce((s, e) => s + e.lines.reduce((u, l) => u + l.quantity, 0), 0) + (back?.units ?? 0);
  const netSales = totalSales - returns;
  const count = stood.length + (folded?.count ?? 0);

  const days = new Map<string, { gross: number; count: number; returned: number }>();
  const day = (key: string) => {
    let d = days.get(key);
    if (!d) days.set(key, (d = { gross: 0, count: 0, returned: 0 }));
    return d;
  };
  for (const s of view.made) {
    const d = day(zonedParts(s.atMs, zone).day);
    d.gross += s.total;
    if (saleStands(view, s)) d.count += 1;
  }
  for (const e of view.returns) day(zonedParts(e.atMs, zone).day).returned += e.total;
  for (const [key, total] of back?.days ?? []) day(key).returned += total;
  for (const [key, b] of folded?.days ?? []) {
    const d = day(key);
    d.gross += b.total;
    d.count += b.count;
  }

  const first = zonedParts(view.range.from, zone).day;
  const lastOfPeriod = zonedParts(view.range.to - 1, zone).day;
  const today = zonedParts(nowMs, zone).day;
  const last = lastOfPeriod < today ? lastOfPeriod : today;
  const list: string[] = [];
  for (let key = first; key <= last && list.length < 5000; key = addDaysToKey(key, 1)) list.push(key);

  const figure = (key: string): DayFigure => {
    const d = days.get(key);
    return { day: key, net: d ? d.gross - d.returned : 0, count: d ? d.count : 0 };
  };
  const figures = list.map(figure);
  const grain: 'day' | 'week' = list.length <= 62 ? 'day' : 'week';
  let trend: TrendPoint[];
  if (grain === 'day') {
    trend = figures.map((f) => ({ key: f.day, endKey: f.day, count: f.count, net: f.net }));
  } else {
    trend = [];
    let current: TrendPoint | null = null;
    let currentWeek = '';
    for (const f of figures) {
      const week = weekStartKey(f.day);
      if (!current || week !== currentWeek) {
        current = { key: trend.length === 0 && f.day > week ? f.day : week, endKey: f.day, count: 0, net: 0 };
        currentWeek = week;
        trend.push(current);
      }
      current.endKey = f.day;
      current.count += f.count;
      current.net += f.net;
    }
  }
  let bestDay: DayFigure | null = null;
  let worstDay: DayFigure | null = null;
  let daysWithoutSales = 0;
  for (const f of figures) {
    if (f.count === 0) {
      daysWithoutSales += 1;
      continue;
    }
    if (!bestDay || f.net > bestDay.net) bestDay = f;
    if (!worstDay || f.net < worstDay.net) worstDay = f;
  }
  return {
    totalSales,
    returns,
    returnCount: view.returns.length + (back?.count ?? 0),
    netSales,
    count,
    averageSale: average(netSales, count),
    itemsSold: view.made.reduce((s, x) => s + saleUnits(x), 0) + (folded?.units ?? 0) - returnedUnits,
    discounts: stood.reduce((s, x) => s + saleDiscount(x), 0) + (folded?.discounts ?? 0),
    grain,
    trend,
    bestDay,
    worstDay,
    daysWithoutSales,
  };
}

// ---- profit

function productName(catalog: CatalogSnapshot, itemId: string | null, lineName: string, item = itemId !== null ? catalog.byId.get(itemId) : undefined): string {
  if (item) return item.name;
  return lineName.trim() !== '' ? lineName : '(unnamed)';
}

// A line keeps its cost when the product had one as it was sold.
const costKept = (kept: number | null): kept is number => kept !== null && kept > 0;

// The cost kept on the line, or else the product's cost now; none when neither is known.
function unitCost(catalog: CatalogSnapshot, itemId: string | null, kept: number | null): number | null {
  return costKept(kept) ? kept : itemId !== null ? catalog.byId.get(itemId)?.cost ?? null : null;
}

export const profitReport = byViewAndCatalog((view: ReportView, catalog: CatalogSnapshot): ProfitReport => {
  const excludedNames = new Set<string>();
  const out: ProfitReport = {
    revenue: 0,
    cost: 0,
    profit: 0,
    margin: null,
    lines: 0,
    costAtSale: 0,
    costNow: 0,
    excluded: { lines: 0, units: 0, revenue: 0, products: [] },
    rows: [],
  };
  for (const line of madeLines(view)) {
    const c = unitCost(catalog, line.itemId, line.cost);
    if (c === null) {
      out.excluded.lines += line.lines;
      out.excluded.units += line.quantity;
      out.excluded.revenue += line.subtotal;
      excludedNames.add(productName(catalog, line.itemId, line.name));
      continue;
    }
    out.revenue += line.subtotal;
    out.cost += c * line.quantity;
    out.lines += line.lines;
    if (costKept(line.cost)) out.costAtSale += line.lines;
    else out.costNow += line.lines;
  }
  const takeBack = (line: { itemId: string | null; cost: number | null; quantity: number; value: number }) => {
    const c = unitCost(catalog, line.itemId, line.cost);
    if (c === null) {
      out.excluded.units -= line.quantity;
      out.excluded.revenue -= line.value;
      return;
    }
    out.revenue -= line.value;
    out.cost -= c * line.quantity;
  };
  walkReturnLines(view, takeBack, takeBack);
  // A year holds a row for every product sold, and most screens read only the totals: the rows are
  // added up, from the same lines in the same order, and put in order when first read.
  const productRowsOf = (): ProfitRow[] => {
    const rows = new Map<string, ProfitRow>();
    const add = (itemId: string | null, name: string, quantity: number, revenue: number, cost: number) => {
      const key = itemId ?? `name:${name}`;
      let r = rows.get(key);
      if (!r) rows.set(key, (r = { key, name: productName(catalog, itemId, name), quantity: 0, revenue: 0, cost: 0, profit: 0, margin: null }));
      r.quantity += quantity;
      r.revenue += revenue;
      r.cost += cost;
    };
    for (const line of madeLines(view)) {
      const c = unitCost(catalog, line.itemId, line.cost);
      if (c !== null) add(line.itemId, line.name, line.quantity, line.subtotal, c * line.quantity);
    }
    const addBack = (line: { itemId: string | null; name: string; cost: number | null; quantity: number; value: number }) => {
      const c = unitCost(catalog, line.itemId, line.cost);
      if (c !== null) add(line.itemId, line.name, -line.quantity, -line.value, -(c * line.quantity));
    };
    walkReturnLines(view, addBack, addBack);
    return [...rows.values()];
  };
  let sorted: ProfitRow[] | null = null;
  Object.defineProperty(out, 'rows', {
    enumerable: true,
    get: () =>
      (sorted ??= productRowsOf()
        .map((r) => ({ ...r, profit: r.revenue - r.cost, margin: percentOf(r.revenue - r.cost, r.revenue) }))
        .sort((a, b) => b.profit - a.profit || byName(a.name, b.name))),
  });
  out.profit = out.revenue - out.cost;
  out.margin = percentOf(out.profit, out.revenue);
  out.excluded.products = [...excludedNames].sort(byName);
  return out;
});

// ---- payments

export function paymentsReport(view: ReportView): PaymentsReport {
  const rows = new Map<string, PaymentRow>();
  const rowOf = (method: string | null) => {
    const key = (method ?? '').toLowerCase();
    let r = rows.get(key);
    if (!r) {
      r = { method: key, label: paymentMethodLabel(key), count: 0, sold: 0, total: 0, share: null, returnedCount: 0, returnedTotal: 0 };
      rows.set(key, r);
    }
    return r;
  };
  let count = 0;
  const unconfirmed: UnconfirmedSale[] = [];
  for (const s of view.made) {
    const r = rowOf(s.method);
    r.sold += s.total;
    if (!saleStands(view, s)) continue;
    r.count += 1;
    count += 1;
    // Only a bank transfer waits for the shop to check its bank; a card, POS or mobile-money payment
    // is not a transfer to confirm. One handed back in full since is nothing to check any more.
    if (s.unverified && (s.method ?? '').toLowerCase() === 'transfer' && !isFullyReturned(s)) {
      unconfirmed.push({
        id: s.id,
        reference: s.reference,
        atMs: s.atMs,
        total: s.total,
        staff: s.operatorName && s.operatorName.trim() !== '' ? s.operatorName : NOT_RECORDED,
        method: paymentMethodLabel(s.method),
      });
    }
  }
  for (const m of view.folded?.methods ?? []) {
    const r = rowOf(m.method);
    r.sold += m.total;
    r.count += m.count;
    count += m.count;
  }
  for (const e of view.returns) {
    const r = rowOf(e.method);
    r.returnedCount += 1;
    r.returnedTotal += e.total;
  }
  for (const m of view.folded?.returns.methods ?? []) {
    const r = rowOf(m.method);
    r.returnedCount += m.count;
    r.returnedTotal += m.total;
  }
  const list = [...rows.values()].map((r) => ({ ...r, total: r.sold - r.returnedTotal }));
  const total = list.reduce((s, r) => s + r.total, 0);
  for (const r of list) r.share = percentOf(r.total, total);
  list.sort((a, b) => b.total - a.total || byName(a.label, b.label));
  unconfirmed.sort((a, b) => b.atMs - a.atMs);
  return {
    rows: list,
    total,
    averageSale: average(total, count),
    // The transfers among the folded sales are counted here; the list of them is read when asked for
    // (`unconfirmedSales`), as a period may hold many.
    unconfirmed: {
      count: unconfirmed.length + (view.folded?.unconfirmed.count ?? 0),
      total: unconfirmed.reduce((s, u) => s + u.total, 0) + (view.folded?.unconfirmed.total ?? 0),
      sales: unconfirmed,
    },
  };
}

// ---- products, categories, variants

// A catalog's products by their place in it, with each one's category, worked out once for the
// products kept: a year's product rows then find theirs by place, with one lookup where adding ten
// thousand rows to a map and looking up each one's category took most of their time.
interface CatalogPlaces {
  place: Map<string, number>;
  items: CatalogItem[];
  categories: string[];
}
const catalogPlaces = new WeakMap<CatalogSnapshot, CatalogPlaces>();

function placesIn(catalog: CatalogSnapshot): CatalogPlaces {
  let known = catalogPlaces.get(catalog);
  if (!known) {
    known = { place: new Map(), items: [], categories: [] };
    for (const [id, item] of catalog.byId) {
      known.place.set(id, known.items.length);
      known.items.push(item);
      known.categories.push(categoryName(catalog, item));
    }
    catalogPlaces.set(catalog, known);
  }
  return known;
}

const categoryName = (catalog: CatalogSnapshot, item: CatalogItem | undefined): string =>
  (item?.categoryId ? catalog.categoryNames.get(item.categoryId) : undefined) ?? 'No category';

export const productRows = byViewAndCatalog((view: ReportView, catalog: CatalogSnapshot): ProductSalesRow[] => {
  const { place, items, categories } = placesIn(catalog);
  const kept: (ProductSalesRow | undefined)[] = new Array(items.length);
  // Lines of products no longer kept, or of none.
  const others = new Map<string, ProductSalesRow>();
  // In the order the products first come.
  const rows: ProductSalesRow[] = [];
  const make = (key: string, itemId: string | null, lineName: string, lineSku: string | null, item: CatalogItem | undefined, category: string) => {
    const r: ProductSalesRow = {
      key,
      itemId,
      name: productName(catalog, itemId, lineName, item),
      sku: item?.sku ?? lineSku,
      category,
      sold: 0,
      returned: 0,
      quantity: 0,
      grossRevenue: 0,
      returnedValue: 0,
      revenue: 0,
      sales: 0,
    };
    rows.push(r);
    return r;
  };
  const rowOf = (itemId: string | null, lineName: string, lineSku: string | null) => {
    const at = itemId !== null ? place.get(itemId) : undefined;
    if (at !== undefined) return (kept[at] ??= make(itemId as string, itemId, lineName, lineSku, items[at], categories[at]));
    const key = itemId ?? `name:${lineName.trim().toLowerCase()}`;
    let r = others.get(key);
    if (!r) others.set(key, (r = make(key, itemId, lineName, lineSku, undefined, categoryName(catalog, undefined))));
    return r;
  };
  let sale: ReportSale | null = null;
  let seen = new Set<string>();
  for (const l of madeLines(view)) {
    const r = rowOf(l.itemId, l.name, l.sku);
    r.sold += l.quantity;
    r.grossRevenue += l.subtotal;
    if (!l.sale) {
      // A folded group counts each sale once, however many of its lines hold the product.
      r.sales += l.sales;
      continue;
    }
    if (l.sale !== sale) {
      sale = l.sale;
      seen = new Set();
    }
    if (!seen.has(r.key)) {
      seen.add(r.key);
      r.sales += 1;
    }
  }
  const takeBack = (l: { itemId: string | null; name: string; sku: string | null; quantity: number; value: number }) => {
    const r = rowOf(l.itemId, l.name, l.sku);
    r.returned += l.quantity;
    r.returnedValue += l.value;
  };
  walkReturnLines(view, takeBack, takeBack);
  // The rows are this call's own: their net figures are set in place, not copied out.
  const out = rows;
  for (const r of out) {
    r.quantity = r.sold - r.returned;
    r.revenue = r.grossRevenue - r.returnedValue;
  }
  return out;
});

export type ProductMeasure = 'revenue' | 'quantity';

export function topProducts(rows: readonly ProductSalesRow[], measure: ProductMeasure, limit?: number): ProductSalesRow[] {
  const other: ProductMeasure = measure === 'revenue' ? 'quantity' : 'revenue';
  const order = (a: ProductSalesRow, b: ProductSalesRow) => b[measure] - a[measure] || b[other] - a[other] || byName(a.name, b.name);
  if (limit === undefined || limit * 8 > rows.length) {
    const sorted = [...rows].sort(order);
    return limit === undefined ? sorted : sorted.slice(0, limit);
  }
  // The first few of many in one walk, as a stable sort would put them, without ordering the rest:
  // a row goes in after those it does not come before.
  const out: ProductSalesRow[] = [];
  for (const r of rows) {
    if (out.length === limit && order(r, out[limit - 1]) >= 0) continue;
    let at = out.length;
    while (at > 0 && order(r, out[at - 1]) < 0) at -= 1;
    out.splice(at, 0, r);
    if (out.length > limit) out.pop();
  }
  return out;
}

export function valueAtPrice(item: CatalogItem): number {
  if (item.variants.length === 0) return item.price * item.quantity;
  return item.variants.reduce((s, v) => s + (v.price ?? item.price) * v.quantity, 0);
}

export const idleStock = byViewAndCatalog((view: ReportView, catalog: CatalogSnapshot): IdleStockRow[] => {
  const sold = new Set<string>();
  for (const l of madeLines(view)) if (l.itemId !== null) sold.add(l.itemId);
  return catalog.items
    .filter((i) => i.quantity > 0 && !sold.has(i.id))
    .map((item) => ({
      item,
      quantity: item.quantity,
      valueAtCost: item.cost !== null ? item.cost * item.quantity : null,
      valueAtPrice: valueAtPrice(item),
    }))
    .sort((a, b) => (b.valueAtCost ?? b.valueAtPrice) - (a.valueAtCost ?? a.valueAtPrice) || byName(a.item.name, b.item.name));
});

export function categoryRows(rows: readonly ProductSalesRow[]): CategorySalesRow[] {
  const groups = new Map<string, CategorySalesRow>();
  for (const r of rows) {
    if (r.quantity === 0 && r.revenue === 0) continue;
    const g = groups.get(r.category) ?? { name: r.category, quantity: 0, revenue: 0, share: null };
    g.quantity += r.quantity;
    g.revenue += r.revenue;
    groups.set(r.category, g);
  }
  const list = [...groups.values()];
  const whole = list.reduce((s, g) => s + g.revenue, 0);
  for (const g of list) g.share = percentOf(g.revenue, whole);
  return list.sort((a, b) => b.revenue - a.revenue || byName(a.name, b.name));
}

export function variantRows(view: ReportView, catalog: CatalogSnapshot): VariantSalesRow[] {
  const rows = new Map<string, VariantSalesRow>();
  const rowOf = (itemId: string | null, name: string, sku: string | null, variant: string) => {
    const key = `${itemId ?? name}|${sku ?? variant}`;
    let r = rows.get(key);
    if (!r) rows.set(key, (r = { product: productName(catalog, itemId, name), variant, sku, quantity: 0, returned: 0, revenue: 0 }));
    return r;
  };
  for (const l of madeLines(view)) {
    if (!l.variant) continue;
    const r = rowOf(l.itemId, l.name, l.sku, l.variant);
    r.quantity += l.quantity;
    r.revenue += l.subtotal;
  }
  const takeBack = (l: { itemId: string | null; name: string; sku: string | null; variant: string | null; quantity: number; value: number }) => {
    if (!l.variant) return;
    const r = rowOf(l.itemId, l.name, l.sku, l.variant);
    r.quantity -= l.quantity;
    r.revenue -= l.value;
    r.returned += l.quantity;
  };
  walkReturnLines(view, takeBack, takeBack);
  return [...rows.values()].sort((a, b) => b.revenue - a.revenue || b.quantity - a.quantity || byName(a.product, b.product));
}

// ---- staff and hours

export function staffRows(view: ReportView): StaffSalesRow[] {
  const rows = new Map<string, StaffSalesRow>();
  const rowOf = (name: string | null) => {
    const key = (name ?? '').trim() || NOT_RECORDED;
    let r = rows.get(key);
    if (!r) {
      r = { name: key, count: 0, sold: 0, net: 0, averageSale: 0, items: 0, discounts: 0, returnCount: 0, returnTotal: 0 };
      rows.set(key, r);
    }
    return r;
  };
  for (const s of view.made) {
    const r = rowOf(s.operatorName);
    r.sold += s.total;
    r.items += saleUnits(s);
    if (saleStands(view, s)) {
      r.count += 1;
      r.discounts += saleDiscount(s);
    }
  }
  for (const f of view.folded?.staff ?? []) {
    const r = rowOf(f.name);
    r.sold += f.total;
    r.items += f.units;
    r.count += f.count;
    r.discounts += f.discounts;
  }
  for (const e of view.returns) {
    const r = rowOf(e.by);
    r.returnCount += 1;
    r.returnTotal += e.total;
    r.items -= e.lines.reduce((u, l) => u + l.quantity, 0);
  }
  for (const b of view.folded?.returns.by ?? []) {
    const r = rowOf(b.name);
    r.returnCount += b.count;
    r.returnTotal += b.total;
    r.items -= b.units;
  }
  return [...rows.values()]
    .map((r) => ({ ...r, net: r.sold - r.returnTotal, averageSale: average(r.sold - r.returnTotal, r.count) }))
    .sort((a, b) => b.net - a.net || byName(a.name, b.name));
}

export function hoursReport(view: ReportView, zone: Zone): HoursReport {
  const hours: HourBucket[] = Array.from({ length: 24 }, (_, hour) => ({ hour, count: 0, net: 0 }));
  for (const s of view.made) {
    if (!saleStands(view, s)) continue;
    const b = hours[zonedParts(s.atMs, zone).hour];
    b.count += 1;
    b.net += s.total;
  }
  foldedIn(view, zone)?.hours.forEach((f, hour) => {
    hours[hour].count += f.count;
    hours[hour].net += f.total;
  });
  const busiest = hours
    .filter((h) => h.count > 0)
    .sort((a, b) => b.count - a.count || b.net - a.net || a.hour - b.hour)
    .slice(0, 3);
  return { hours, busiest };
}

export function busiestWindow(hours: HoursReport): { from: number; to: number } | null {
  const all = hours.hours.reduce((s, h) => s + h.count, 0);
  if (all < 10) return null;
  let best = -1;
  let bestStart = 0;
  for (let start = 0; start <= 21; start++) {
    const n = hours.hours.slice(start, start + 3).reduce((s, h) => s + h.count, 0);
    if (n > best) {
      best = n;
      bestStart = start;
    }
  }
  // 35 % in integers: best / all >= 35 / 100.
  return best * 100 >= all * 35 ? { from: bestStart, to: bestStart + 3 } : null;
}

// ---- stock and buying

export function stockPicture(catalog: CatalogSnapshot): StockPicture {
  const out: StockPicture = { valueAtCost: 0, valueAtPrice: 0, outOfStock: [], lowStock: [], products: 0, units: 0, withoutCost: 0, variantsOut: [] };
  for (const item of catalog.items) {
    if (item.quantity <= 0) {
      out.outOfStock.push(item);
      continue;
    }
    out.products += 1;
    out.units += item.quantity;
    out.valueAtPrice += valueAtPrice(item);
    if (item.cost !== null) out.valueAtCost += item.cost * item.quantity;
    else out.withoutCost += 1;
    if (item.reorderPoint !== null && item.quantity <= item.reorderPoint) out.lowStock.push(item);
    const gone = item.variants.filter((v) => v.quantity <= 0);
    if (gone.length > 0) out.variantsOut.push({ item, labels: gone.map((v) => v.label || v.sku) });
  }
  out.lowStock.sort((a, b) => a.quantity - b.quantity || byName(a.name, b.name));
  out.outOfStock.sort((a, b) => byName(a.name, b.name));
  out.variantsOut.sort((a, b) => byName(a.item.name, b.item.name));
  return out;
}

export function unitsSoldByItem(view: ReportView): Map<string, number> {
  const units = new Map<string, number>();
  for (const l of madeLines(view)) if (l.itemId !== null) units.set(l.itemId, (units.get(l.itemId) ?? 0) + l.quantity);
  for (const e of view.returns) for (const l of e.lines) if (l.itemId !== null) units.set(l.itemId, (units.get(l.itemId) ?? 0) - l.quantity);
  for (const l of view.folded?.returns.lines ?? []) units.set(l.itemId, (units.get(l.itemId) ?? 0) - l.quantity);
  return units;
}

// Two weeks of the period's pace, worked in whole numbers: ceil(sold × 14 / d) without a division
// in floating point, which would round 29 × 14 / 7 up to 59.
export function buyTarget(sold: number, days: number, reorderPoint: number | null): number {
  const d = Math.max(1, Math.floor(days));
  if (sold > 0) return Math.floor((sold * 14 + d - 1) / d);
  return reorderPoint !== null ? 2 * reorderPoint : 0;
}

export function buySuggestions(picture: StockPicture, unitsSold: ReadonlyMap<string, number>, days: number): BuySuggestion[] {
  const d = Math.max(1, Math.floor(days));
  const out: BuySuggestion[] = [];
  for (const item of [...picture.outOfStock, ...picture.lowStock]) {
    const sold = Math.max(0, unitsSold.get(item.id) ?? 0);
    const s = Math.max(0, item.quantity);
    const suggested = Math.max(0, buyTarget(sold, d, item.reorderPoint) - s);
    if (suggested <= 0) continue;
    const left = s === 0 ? 'None left.' : `${s} left.`;
    const why = sold > 0 ? (d === 1 ? `Sold ${sold} in the last day. ${left}` : `Sold ${sold} in these ${d} days. ${left}`) : `No sales in this period. ${left}`;
    out.push({ item, inStock: s, suggested, why, sold });
  }
  return out.sort((a, b) => b.suggested - a.suggested || byName(a.item.name, b.item.name));
}

const MOVEMENT_LABELS: Record<string, string> = {
  sale: 'Sold to customers',
  return: 'Returned by customers',
  restock: 'New stock added',
  initial: 'Stock a new product started with',
  removal: 'Stock taken off',
  edit: 'Changed while editing a product',
  order: 'Used for orders',
};

const CORRECTION_WORDS: Record<string, string> = {
  damaged: 'damaged',
  counted: 'recounted',
  expired: 'expired',
  other: 'other reason',
};

export function movementLabel(kind: string, reason: string | null | undefined): string {
  if (kind === 'correction') {
    const r = (reason ?? '').replace(/^correction:/i, '').trim().toLowerCase();
    return `Correction: ${r === '' ? 'no reason given' : CORRECTION_WORDS[r] ?? r}`;
  }
  return MOVEMENT_LABELS[kind] ?? kind;
}

export function movementSummary(totals: readonly MovementTotal[]): MovementSummary {
  const rows = new Map<string, MovementRow>();
  for (const t of totals) {
    const label = movementLabel(t.kind, t.reason);
    const r = rows.get(label) ?? { label, count: 0, unitsIn: 0, unitsOut: 0 };
    r.count += num(t.count);
    r.unitsIn += num(t.unitsIn);
    r.unitsOut += num(t.unitsOut);
    rows.set(label, r);
  }
  const list = [...rows.values()].sort((a, b) => byName(a.label, b.label));
  return { rows: list, unitsIn: list.reduce((s, r) => s + r.unitsIn, 0), unitsOut: list.reduce((s, r) => s + r.unitsOut, 0) };
}

// ---- customers

// A sale's customer as the customer figures read it.
interface CustomerOf {
  customerId: string | null;
  customerName: string | null;
  customerPhone: string | null;
  customerEmail: string | null;
  atMs: number;
}

function customerKey(s: Omit<CustomerOf, 'atMs'>): string | null {
  if (s.customerId) return `id:${s.customerId}`;
  const digits = (s.customerPhone ?? '').replace(/\D/g, '');
  if (digits !== '') return `phone:${digits.startsWith('234') ? `0${digits.slice(3)}` : digits}`;
  const email = (s.customerEmail ?? '').trim().toLowerCase();
  if (email !== '') return `email:${email}`;
  const name = (s.customerName ?? '').trim().toLowerCase();
  if (name !== '') return `name:${name}`;
  return null;
}

const customerOf = (c: FoldedCustomerFields, atMs: number): CustomerOf => ({
  customerId: c.cid,
  customerName: c.cname,
  customerPhone: c.cphone,
  customerEmail: c.cemail,
  atMs,
});

// What a customer's sales add: a sale read whole, or the folded sales of one customer's fields,
// which name the customer as their first sale and again as their last.
interface CustomerTouch {
  place: (number | string)[];
  who: CustomerOf;
  key: string;
  count: number;
  net: number;
  lastAtMs: number | null;
}

export function customersReport(view: ReportView): CustomersReport {
  const entries = new Map<string, CustomerEntry & { namedAt: number }>();
  const named = { count: 0, net: 0 };
  const walkIn = { count: 0, net: 0 };
  const entryOf = (key: string, s: CustomerOf) => {
    let e = entries.get(key);
    if (!e) {
      e = { key, name: 'Customer', phone: null, count: 0, net: 0, averageSale: 0, lastAtMs: null, namedAt: -Infinity };
      entries.set(key, e);
    }
    const name = (s.customerName ?? '').trim() || (s.customerPhone ?? '').trim() || (s.customerEmail ?? '').trim();
    if (name !== '' && s.atMs >= e.namedAt) {
      e.name = name;
      e.namedAt = s.atMs;
      e.phone = s.customerPhone && s.customerPhone.trim() !== '' ? s.customerPhone : e.phone;
    } else if (e.phone === null && s.customerPhone) {
      e.phone = s.customerPhone;
    }
    return e;
  };
  const touches: CustomerTouch[] = [];
  for (const s of view.made) {
    const key = customerKey(s);
    const stood = saleStands(view, s);
    if (key === null) {
      if (stood) walkIn.count += 1;
      walkIn.net += s.total;
      continue;
    }
    touches.push({ place: [s.atMs / 1000, s.id], who: s, key, count: stood ? 1 : 0, net: s.total, lastAtMs: s.atMs });
  }
  const folded = view.folded ?? null;
  if (folded) {
    // The folded sales with no customer fields at all are the ones no group names.
    let restCount = folded.count;
    let restNet = folded.total;
    for (const c of folded.customers) {
      restCount -= c.count;
      restNet -= c.total;
      const first = c.first ?? [0, ''];
      const who = customerOf(c, first[0] * 1000);
      const key = customerKey(who);
      if (key === null) {
        walkIn.count += c.count;
        walkIn.net += c.total;
        continue;
      }
      touches.push({ place: first, who, key, count: c.count, net: c.total, lastAtMs: c.lastAtMs });
      if (c.last && comparePlaces(c.last, first) !== 0) touches.push({ place: c.last, who: customerOf(c, c.last[0] * 1000), key, count: 0, net: 0, lastAtMs: null });
    }
    walkIn.count += restCount;
    walkIn.net += restNet;
  }
  touches.sort((a, b) => comparePlaces(a.place, b.place));
  for (const t of touches) {
    named.count += t.count;
    named.net += t.net;
    const e = entryOf(t.key, t.who);
    e.count += t.count;
    e.net += t.net;
    if (t.lastAtMs !== null) e.lastAtMs = e.lastAtMs === null ? t.lastAtMs : Math.max(e.lastAtMs, t.lastAtMs);
  }
  // Returns in the order they came; a customer seen only in them is named after the first.
  const back: { place: (number | string)[]; who: CustomerOf; total: number }[] = view.returns.map((r) => ({ place: eventPlace(r), who: r.sale, total: r.total }));
  for (const c of folded?.returns.customers ?? []) back.push({ place: c.first, who: customerOf(c, c.first[1] * 1000), total: c.total });
  back.sort((a, b) => comparePlaces(a.place, b.place));
  for (const r of back) {
    const key = customerKey(r.who);
    if (key === null) {
      walkIn.net -= r.total;
      continue;
    }
    named.net -= r.total;
    const e = entries.get(key) ?? entryOf(key, r.who);
    e.net -= r.total;
  }
  const top = [...entries.values()]
    .filter((e) => e.count > 0 || e.net !== 0)
    .map(({ namedAt: _n, ...e }) => ({ ...e, averageSale: average(e.net, e.count) }))
    .sort((a, b) => b.net - a.net || b.count - a.count || byName(a.name, b.name));
  return { top, named, walkIn, namedShare: percentOf(named.net, named.net + walkIn.net) };
}

// ---- people and their drawers

export interface StaffAndDrawer {
  name: string;
  sales: StaffSalesRow | null;
  open: number;
  drawer: { shifts: number; off: number; variance: number } | null;
}

export function staffAndDrawers(view: ReportView, shifts: readonly ShiftRecord[], tolerance = 0): StaffAndDrawer[] {
  const sales = staffRows(view);
  const variances: ShiftVarianceRow[] = cashVarianceByPerson(shifts, tolerance);
  const openBy = new Map<string, number>();
  for (const s of shifts) {
    if (s.status !== 'open') continue;
    const name = (s.openedBy?.name ?? '').trim() || NOT_RECORDED;
    openBy.set(name, (openBy.get(name) ?? 0) + 1);
  }
  const names: string[] = [];
  for (const n of [...sales.map((r) => r.name), ...variances.map((r) => r.name), ...openBy.keys()]) if (!names.includes(n)) names.push(n);
  return names
    .map((name) => {
      const v = variances.find((r) => r.name === name);
      return {
        name,
        sales: sales.find((r) => r.name === name) ?? null,
        open: openBy.get(name) ?? 0,
        drawer: v ? { shifts: v.shifts, off: v.variance < 0 ? v.short : v.variance > 0 ? v.over : 0, variance: v.variance } : null,
      };
    })
    .sort((a, b) => {
      if (a.sales && !b.sales) return -1;
      if (!a.sales && b.sales) return 1;
      return (b.sales?.net ?? 0) - (a.sales?.net ?? 0) || byName(a.name, b.name);
    });
}

// ---- the products tab

export interface BuyListEntry {
  item: CatalogItem;
  inStock: number;
  suggested: number | null;
  cost: number | null;
  urgent: boolean;
  daysLeft: number;
  why: string;
}

const grouped = onFirstUse(() => new Intl.NumberFormat('en-NG', { maximumFractionDigits: 0 }));

export function buyList(catalog: CatalogSnapshot, view: ReportView, days: number, picture: StockPicture = stockPicture(catalog)): BuyListEntry[] {
  const d = Math.max(1, Math.floor(days));
  const out: BuyListEntry[] = buySuggestions(picture, unitsSoldByItem(view), d).map((s) => {
    const sold = s.sold;
    const daysLeft = s.inStock === 0 ? -1 : sold > 0 ? (s.inStock * d) / sold : Infinity;
    let why: string;
    if (s.inStock === 0) why = sold > 0 ? `None left · sold ${grouped().format(sold)} in this period` : 'None left';
    else if (sold > 0) {
      const n = Math.max(1, Math.floor((s.inStock * d) / sold));
      why = `${grouped().format(s.inStock)} left · about ${grouped().format(n)} ${n === 1 ? 'day' : 'days'} at this pace`;
    } else why = `${grouped().format(s.inStock)} left · no sales in this period`;
    return {
      item: s.item,
      inStock: s.inStock,
      suggested: s.suggested,
      cost: s.item.cost !== null ? s.item.cost * s.suggested : null,
      urgent: s.inStock === 0 && sold > 0,
      daysLeft,
      why,
    };
  });
  out.sort((a, b) => Number(b.urgent) - Number(a.urgent) || a.daysLeft - b.daysLeft || byName(a.item.name, b.item.name));
  for (const v of picture.variantsOut) {
    if (out.some((e) => e.item.id === v.item.id)) continue;
    const labels = v.labels.map((l) => {
      const at = l.indexOf(': ');
      return at >= 0 ? l.slice(at + 2) : l;
    });
    out.push({
      item: v.item,
      inStock: v.item.quantity,
      suggested: null,
      cost: null,
      urgent: false,
      daysLeft: Infinity,
      why: `Out of ${labels.join(', ')} · the rest are in stock`,
    });
  }
  return out;
}

export interface ProductsOverview {
  itemsSold: number;
  productsSold: number;
  picture: StockPicture;
  buyList: BuyListEntry[];
  buyCost: number | null;
  runOut: number;
  notSelling: IdleStockRow[];
  tiedUp: number;
  best: (measure: ProductMeasure) => ProductSalesRow[];
  categoriesSentence: string;
  rows: ProductSalesRow[];
  categories: CategorySalesRow[];
}

export function productsOverview(view: ReportView, catalog: CatalogSnapshot, days: number): ProductsOverview {
  const rows = productRows(view, catalog);
  const kept = rows.filter((r) => r.quantity > 0);
  const picture = stockPicture(catalog);
  const list = buyList(catalog, view, days, picture);
  const suggested = list.filter((e) => e.suggested !== null);
  const buyCost =
    suggested.length > 0 && suggested.every((e) => e.cost !== null) ? suggested.reduce((s, e) => s + (e.cost as number), 0) : null;
  const notSelling = idleStock(view, catalog);
  const categories = categoryRows(rows);
  const shares = categories.filter((c) => c.share !== null && c.share > 0);
  const categoriesSentence =
    shares.length >= 2
      ? `${shares[0].name} brought in ${roundHalfUp(shares[0].share as number)}% of sales, ${shares[1].name} ${roundHalfUp(shares[1].share as number)}%.`
      : '';
  return {
    itemsSold: rows.reduce((s, r) => s + r.quantity, 0),
    productsSold: kept.length,
    picture,
    buyList: list,
    buyCost,
    runOut: picture.outOfStock.length,
    notSelling,
    tiedUp: notSelling.reduce((s, r) => s + (r.valueAtCost ?? 0), 0),
    best: (measure) => topProducts(kept, measure, 5),
    categoriesSentence,
    rows,
    categories,
  };
}

export function thinMarginRows(profit: ProfitReport): ProfitRow[] {
  return profit.rows
    .filter((r) => r.quantity > 0 && r.revenue > 0 && r.margin !== null && r.margin < 10)
    .sort((a, b) => (a.margin as number) - (b.margin as number) || b.revenue - a.revenue || byName(a.name, b.name));
}

// ---- a period compared with

// The figures a report sets beside the period before.
export interface ComparisonFigures {
  netSales: number;
  count: number;
  margin: number | null;
  profitLines: number;
  itemsSold: number;
  namedShare: number | null;
}

// The same sums as the period's own figures, without the rows a comparison never shows.
export function comparisonFigures(view: ReportView, catalog: CatalogSnapshot): ComparisonFigures {
  const folded = view.folded ?? null;
  const made = view.made.reduce((s, x) => s + x.total, 0) + (folded?.total ?? 0);
  const returned = view.returns.reduce((s, e) => s + e.total, 0) + (folded?.returns.total ?? 0);
  let revenue = folded?.kept?.revenue ?? 0;
  let cost = folded?.kept?.cost ?? 0;
  let lines = folded?.kept?.lines ?? 0;
  let itemsSold = folded?.kept?.units ?? 0;
  const add = (itemId: string | null, kept: number | null, quantity: number, subtotal: number, n: number) => {
    itemsSold += quantity;
    const c = unitCost(catalog, itemId, kept);
    if (c === null) return;
    revenue += subtotal;
    cost += c * quantity;
    lines += n;
  };
  walkLines(
    view,
    (f) => add(f.itemId, f.cost, f.quantity, f.subtotal, f.lines),
    (l) => add(l.itemId, l.cost, l.quantity, l.subtotal, 1),
  );
  const takeBack = (l: { itemId: string | null; cost: number | null; quantity: number; value: number }) => {
    const c = unitCost(catalog, l.itemId, l.cost);
    if (c === null) return;
    revenue -= l.value;
    cost -= c * l.quantity;
  };
  for (const e of view.returns) {
    for (const l of e.lines) {
      itemsSold -= l.quantity;
      takeBack(l);
    }
  }
  const back = folded?.returns;
  if (back) {
    itemsSold -= back.units;
    revenue -= back.kept?.value ?? 0;
    cost -= back.kept?.cost ?? 0;
    back.lines.forEach(takeBack);
  }
  return {
    netSales: made - returned,
    count: view.made.filter((x) => saleStands(view, x)).length + (folded?.count ?? 0),
    margin: percentOf(revenue - cost, revenue),
    profitLines: lines,
    itemsSold,
    namedShare: customersReport(view).namedShare,
  };
}
