// Report files and printed pages. Every CSV goes through the one writer, so money stays plain
// naira a spreadsheet reads as a number and no name a shopper typed can run as a formula.
import { writeCsv, type CsvCell } from '../csv';
import { isolate } from '../lib';
import { koboText, money, toKobo } from '../money';
import type {
  BuySuggestion,
  CategorySalesRow,
  CustomersReport,
  HoursReport,
  IdleStockRow,
  MovementSummary,
  PaymentsReport,
  ProductSalesRow,
  ProfitReport,
  SalesSummaryReport,
  StaffSalesRow,
  StockPicture,
  VariantSalesRow,
} from './figures';
import type { EndOfDayFigures } from './endOfDay';
import {
  hourSpan,
  NOT_RECORDED,
  shiftDrawerLines,
  shiftStatusLabel,
  shiftTimeText,
  shownSigned,
  timeSpan,
  varianceText,
  type CashMovement,
  type DayShifts,
  type DrawerSummary,
  type ShiftRecord,
  type ShiftVarianceRow,
  type Zone,
} from './vocabulary';
import type { CashDrawerDay } from '../shifts';

type Row = CsvCell[];
const plain = (kobo: number | null | undefined): string => (typeof kobo === 'number' && Number.isFinite(kobo) ? koboText(kobo) : '');
const orEmpty = (v: string | null | undefined): string => v ?? '';

export function reportFileName(kind: string, label: string): string {
  return `Vorna_${kind}_${label.replace(/[^A-Za-z0-9_.-]+/g, '_')}.csv`;
}

export function shiftFileName(shift: Pick<ShiftRecord, 'openedAt'>): string {
  return `Vorna_Shift_${(shift.openedAt ?? '').slice(0, 10)}.csv`;
}

export const SHIFTS_FILE_NAME = 'Vorna_Shifts.csv';

function dayCell(d: { day: string; net: number } | null): string {
  return d ? `${d.day} (${koboText(d.net)})` : '';
}

export function salesSummaryCsv(r: SalesSummaryReport): string {
  const rows: Row[] = [
    ['Total sales (naira)', plain(r.totalSales)],
    ['Returned (naira)', plain(r.returns)],
    ['Sales returned (count)', r.returnCount],
    ['Net sales (naira)', plain(r.netSales)],
    ['Number of sales', r.count],
    ['Average sale (naira)', plain(r.averageSale)],
    ['Items sold', r.itemsSold],
    ['Discounts given (naira)', plain(r.discounts)],
    ['Best day', dayCell(r.bestDay)],
    ['Slowest day with sales', dayCell(r.worstDay)],
    ['Days with no sales', r.daysWithoutSales],
    [],
    [r.grain === 'week' ? 'Week starting' : 'Day', 'Number of sales', 'Net sales (naira)'],
    ...r.trend.map((p) => [p.key, p.count, plain(p.net)]),
  ];
  return writeCsv(['Measure', 'Value'], rows);
}

export function paymentsCsv(r: PaymentsReport): string {
  const rows: Row[] = r.rows.map((p) => [p.label, p.count, plain(p.sold), plain(p.returnedTotal), plain(p.total), p.share ?? '', p.returnedCount]);
  rows.push([], ['Transfers not yet confirmed', r.unconfirmed.count, plain(r.unconfirmed.total)]);
  for (const s of r.unconfirmed.sales) rows.push([`  ${s.reference ?? s.id}`, '', plain(s.total), '', '', s.staff]);
  return writeCsv(['Payment method', 'Sales', 'Taken (naira)', 'Given back (naira)', 'Kept (naira)', 'Share (%)', 'Returns'], rows);
}

export function profitCsv(r: ProfitReport): string {
  const rows: Row[] = r.rows.map((p) => [p.name, p.quantity, plain(p.revenue), plain(p.cost), plain(p.profit), p.margin ?? '']);
  rows.push(
    [],
    ['All products with a cost', '', plain(r.revenue), plain(r.cost), plain(r.profit), r.margin ?? ''],
    ['Left out: no cost price known', r.excluded.units, plain(r.excluded.revenue), '', '', `${r.excluded.lines} sale lines`],
    ['Cost kept when the sale was made', '', '', '', '', `${r.costAtSale} sale lines`],
    ["Older sales priced at today's cost", '', '', '', '', `${r.costNow} sale lines`],
  );
  return writeCsv(['Product', 'Units sold', 'Sales (naira)', 'Cost (naira)', 'Profit (naira)', 'Margin (%)'], rows);
}

export function productSalesCsv(rows: readonly ProductSalesRow[]): string {
  return writeCsv(
    ['Product', 'SKU', 'Category', 'Units sold', 'Units taken back', 'Units kept', 'Sales (naira)', 'Given back (naira)', 'Kept (naira)', 'In how many sales'],
    rows.map((p) => [p.name, orEmpty(p.sku), p.category, p.sold, p.returned, p.quantity, plain(p.grossRevenue), plain(p.returnedValue), plain(p.revenue), p.sales]),
  );
}

export function categoriesCsv(rows: readonly CategorySalesRow[]): string {
  return writeCsv(
    ['Category', 'Units sold', 'Sales (naira)', 'Share of sales (%)'],
    rows.map((c) => [c.name, c.quantity, plain(c.revenue), c.share ?? '']),
  );
}

export function variantsCsv(rows: readonly VariantSalesRow[]): string {
  return writeCsv(
    ['Product', 'Variant', 'SKU', 'Units kept', 'Units taken back', 'Kept (naira)'],
    rows.map((v) => [v.product, v.variant, orEmpty(v.sku), v.quantity, v.returned, plain(v.revenue)]),
  );
}

export function idleStockCsv(rows: readonly IdleStockRow[]): string {
  return writeCsv(
    ['Product', 'SKU', 'In stock', 'Stock at cost (naira)', 'Stock at selling price (naira)'],
    rows.map((r) => [r.item.name, orEmpty(r.item.sku), r.quantity, plain(r.valueAtCost), plain(r.valueAtPrice)]),
  );
}

export function inventoryCsv(picture: StockPicture, suggestions: readonly BuySuggestion[], movements: MovementSummary): string {
  const rows: Row[] = [
    ['Stock value', 'At cost (naira)', '', '', plain(picture.valueAtCost)],
    ['Stock value', 'At selling price (naira)', '', '', plain(picture.valueAtPrice)],
  ];
  for (const i of picture.outOfStock) rows.push(['Out of stock', i.name, orEmpty(i.sku), i.quantity]);
  for (const i of picture.lowStock) rows.push(['Running low', i.name, orEmpty(i.sku), i.quantity, `Reorder level ${i.reorderPoint ?? ''}`]);
  for (const s of suggestions) rows.push(['Suggested to buy', s.item.name, orEmpty(s.item.sku), s.inStock, `Buy ${s.suggested}. ${s.why}`]);
  for (const m of movements.rows) {
    rows.push(['Stock changes', m.label, '', '', `${m.count} ${m.count === 1 ? 'change' : 'changes'}`, m.unitsIn, m.unitsOut]);
  }
  return writeCsv(['Section', 'Product or change', 'SKU', 'In stock', 'Detail', 'Units in', 'Units out'], rows);
}

export function cashVarianceCsv(rows: readonly ShiftVarianceRow[], options: { bom?: boolean } = {}): string {
  return writeCsv(
    ['Cash over and short: staff member', 'Shifts ended', 'Over', 'Short', 'Total difference (naira)'],
    rows.map((r) => [r.name, r.shifts, r.over, r.short, plain(r.variance)]),
    { bom: options.bom ?? true },
  );
}

// One file, two tables: the drawer table follows the last staff row with no mark or blank line.
export function staffCsv(rows: readonly StaffSalesRow[], variances: readonly ShiftVarianceRow[]): string {
  const staff = writeCsv(
    ['Staff member', 'Sales', 'Rung up (naira)', 'Returns taken back', 'Given back (naira)', 'Net sales (naira)', 'Average sale (naira)', 'Items kept', 'Discounts given (naira)'],
    rows.map((r) => [r.name, r.count, plain(r.sold), r.returnCount, plain(r.returnTotal), plain(r.net), plain(r.averageSale), r.items, plain(r.discounts)]),
  );
  return staff + cashVarianceCsv(variances, { bom: false });
}

export function hoursCsv(r: HoursReport): string {
  const rows: Row[] = [];
  for (let h = 0; h < 24; h++) {
    const b = r.hours.find((x) => x.hour === h);
    rows.push([hourSpan(h), b?.count ?? 0, plain(b?.net ?? 0)]);
  }
  return writeCsv(['Time of day', 'Sales', 'Net sales (naira)'], rows);
}

function utcDay(ms: number | null): string {
  if (ms === null || !Number.isFinite(ms)) return '';
  return new Date(ms).toISOString().slice(0, 10);
}

export function topCustomersCsv(r: CustomersReport): string {
  const rows: Row[] = r.top.map((c) => [c.name, orEmpty(c.phone), c.count, plain(c.net), plain(c.averageSale), utcDay(c.lastAtMs)]);
  rows.push(
    [],
    ['Sales to named customers', '', r.named.count, plain(r.named.net)],
    ['Sales with no customer', '', r.walkIn.count, plain(r.walkIn.net)],
  );
  return writeCsv(['Customer', 'Phone', 'Sales', 'Spent (naira)', 'Average sale (naira)', 'Last bought'], rows);
}

const openerName = (s: Pick<ShiftRecord, 'openedBy'>) => (s.openedBy?.name ?? '').trim() || NOT_RECORDED;

// Money that went back the way it was taken, under that way's row: taken less given back is what
// the bank or the card machine settles for the day.
const givenBackRow = (refunded: number): Row[] => (refunded > 0 ? [['  given back for returns', '', plain(-refunded)]] : []);

export function endOfDayCsv(day: string, f: EndOfDayFigures, shifts: DayShifts): string {
  const rows: Row[] = [['Day', day, '']];
  for (const s of shifts.shifts) {
    const open = s.status === 'open';
    rows.push([`Shift of ${openerName(s)} (${shiftStatusLabel(s)})`, '', '']);
    for (const l of shiftDrawerLines(s)) rows.push([`  ${l.label}`, '', plain(l.amount)]);
    rows.push(['  Counted', '', plain(s.countedCash)]);
    rows.push(['  Difference', open ? 'Not counted yet' : varianceText(s.variance), open ? '' : plain(s.variance)]);
  }
  rows.push(
    ['All ended shifts: should be in the drawers', shifts.closed, plain(shifts.expected)],
    ['All ended shifts: counted', '', plain(shifts.counted)],
    ['All ended shifts: difference', varianceText(shifts.variance), plain(shifts.variance)],
    ['Bank transfers', f.transfer.count, plain(f.transfer.total)],
    ['  not yet confirmed', f.transfer.unconfirmedCount, plain(f.transfer.unconfirmedTotal)],
    ...givenBackRow(f.transfer.refunded),
    ['Card', f.card.count, plain(f.card.total)],
    ...givenBackRow(f.card.refunded),
    ...f.other.flatMap((o): Row[] => [[o.label, o.count, plain(o.total)], ...givenBackRow(o.refunded)]),
    ['Sales that stayed sold', f.salesCount, plain(f.netSales)],
    ['Items sold', f.items, ''],
    ['Discounts given', '', plain(f.discounts)],
    ['Returns made today', f.returns.count, plain(f.returns.total)],
    [],
    ['Staff member', 'Sales', 'Net sales (naira)'],
    ...f.staff.map((s): Row => [s.name, s.count, plain(s.net)]),
  );
  return writeCsv(['Measure', 'Number', 'Naira'], rows);
}

// `shown` sets the typed reason and the name apart on a printed page; a CSV keeps them as typed.
function movementLabel(m: CashMovement, shown: (text: string) => string = (t) => t): string {
  return `${m.kind === 'in' ? 'Added' : 'Paid out'}: ${shown(m.reason ?? '')} (${shown(m.by?.name ?? '')})`;
}

export function shiftCsv(shift: ShiftRecord, summary: DrawerSummary, movements: readonly CashMovement[]): string {
  const m = summary.byMethod;
  const rows: Row[] = [
    ['Shift', shiftStatusLabel(shift), ''],
    ['Opened by', orEmpty(shift.openedBy?.name), ''],
    ['Opened', shiftTimeText(shift.openedAt), ''],
    ['Closed', shiftTimeText(shift.closedAt), ''],
    ['Counted at the start', '', plain(summary.opening)],
    ['Cash sales', summary.cashSalesCount, plain(summary.cashSales)],
    ['Cash given back for returns', '', plain(-summary.cashRefunds)],
    ['Cash added', '', plain(summary.cashAdded)],
    ['Cash paid out', '', plain(-summary.cashPaidOut)],
    ['Should be in the drawer', '', plain(summary.expected)],
    ['Counted at the end', '', plain(shift.countedCash)],
    ['Difference (over is positive, short is negative)', '', plain(shift.variance)],
    ['Note', orEmpty(shift.closeNote), ''],
    ['Reason for forced close', orEmpty(shift.forcedReason), ''],
    ['Bank transfers', m.transfer.count, plain(m.transfer.total)],
    ['Card', m.card.count, plain(m.card.total)],
    ['Other payments', m.other.count, plain(m.other.total)],
    ['Given back by transfer', m.transfer.refundedCount, plain(m.transfer.refunded)],
    ['Given back by card', m.card.refundedCount, plain(m.card.refunded)],
    ['Discounts given', '', plain(summary.discounts)],
    ['Returns', summary.returnsCount, plain(summary.returnsTotal)],
    [],
    ['Cash added or paid out', 'When', 'Naira'],
    ...movements.map((mv): Row => [movementLabel(mv), shiftTimeText(mv.at), plain(mv.kind === 'in' ? mv.amount : -mv.amount)]),
  ];
  return writeCsv(['Measure', 'Number', 'Naira'], rows);
}

export function shiftsListCsv(shifts: readonly ShiftRecord[]): string {
  return writeCsv(
    ['Person', 'Opened', 'Closed', 'Status', 'Counted at the start (naira)', 'Should be (naira)', 'Counted at the end (naira)', 'Difference (naira)', 'Difference', 'Note', 'Reason for forced close'],
    shifts.map((s) => [
      orEmpty(s.openedBy?.name),
      shiftTimeText(s.openedAt),
      shiftTimeText(s.closedAt),
      shiftStatusLabel(s),
      plain(s.openingCash),
      plain(s.expectedCash),
      plain(s.countedCash),
      plain(s.variance),
      varianceText(s.variance),
      orEmpty(s.closeNote),
      orEmpty(s.forcedReason),
    ]),
  );
}

// ---- printed pages

export function escapeHtml(text: unknown): string {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

export const PRINT_STYLE = `@page { margin: 14mm; }
body { font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; font-size: 13px; color: #111; margin: 0; max-width: 520px; }
h1 { font-size: 20px; margin: 0 0 2px; }
h2 { font-size: 13px; text-transform: uppercase; letter-spacing: 0.04em; margin: 18px 0 4px; padding-bottom: 2px; border-bottom: 1px solid #ddd; }
.sub { margin: 0 0 8px; color: #444; }
table { width: 100%; border-collapse: collapse; }
td { padding: 3px 0; white-space: pre-wrap; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
tr.strong td { font-weight: 500; border-top: 1px solid #bbb; padding-top: 5px; }
.note { font-size: 11px; color: #666; margin: 4px 0 0; }`;

interface PrintRow {
  label: string;
  value: string;
  strong?: boolean;
}

function table(rows: readonly PrintRow[]): string {
  const body = rows
    .map((r) => `<tr${r.strong ? ' class="strong"' : ''}><td>${escapeHtml(r.label)}</td><td class="n">${escapeHtml(r.value)}</td></tr>`)
    .join('');
  return `<table>${body}</table>`;
}

const section = (title: string, rows: readonly PrintRow[]) => `<h2>${escapeHtml(title)}</h2>${table(rows)}`;
const note = (text: string) => `<p class="note">${escapeHtml(text)}</p>`;
const sales = (n: number) => `${n} ${n === 1 ? 'sale' : 'sales'}`;

export function shiftReportHtml(
  shift: ShiftRecord,
  summary: DrawerSummary,
  movements: readonly CashMovement[],
  options: { storeName: string; printedAtText: string },
): string {
  const opener = openerName(shift);
  const span = shift.status === 'open' ? ' (still open)' : ` to ${shiftTimeText(shift.closedAt)}`;
  const parts: string[] = [
    '<h1>Shift report</h1>',
    `<p class="sub">${escapeHtml(isolate(options.storeName))}<br>${escapeHtml(`${isolate(opener)}: ${shiftTimeText(shift.openedAt)}${span}`)}<br>${escapeHtml(shiftStatusLabel(shift))}</p>`,
  ];
  const cash: PrintRow[] = [
    { label: 'Counted at the start', value: money(summary.opening) },
    { label: 'Cash sales', value: money(summary.cashSales) },
    { label: 'Cash given back for returns', value: `-${money(summary.cashRefunds)}` },
    { label: 'Cash added', value: money(summary.cashAdded) },
    { label: 'Cash paid out', value: `-${money(summary.cashPaidOut)}` },
    { label: 'Should be in the drawer', value: money(summary.expected), strong: true },
  ];
  if (shift.countedCash !== null && shift.countedCash !== undefined) {
    cash.push({ label: 'Counted at the end', value: money(shift.countedCash) });
    cash.push({ label: varianceText(shift.variance), value: money(shift.variance ?? 0), strong: true });
  }
  parts.push(section('Cash in the drawer', cash));
  if (shift.closeNote) parts.push(note(`Note: ${isolate(shift.closeNote)}`));
  if (shift.forcedReason) {
    const closer = (shift.closedBy?.name ?? '').trim() || 'a manager';
    const who = (shift.openedBy?.name ?? '').trim() || 'the cashier';
    parts.push(note(`Ended by ${isolate(closer)} instead of ${isolate(who)}. Reason: ${isolate(shift.forcedReason)}`));
  }
  const methods: [keyof DrawerSummary['byMethod'], string][] = [
    ['cash', 'Cash'],
    ['transfer', 'Bank transfers'],
    ['card', 'Card'],
    ['other', 'Other'],
  ];
  const rows: PrintRow[] = [];
  for (const [key, label] of methods) {
    const g = summary.byMethod[key];
    if (g.count === 0 && g.refundedCount === 0 && g.refunded === 0) continue;
    rows.push({ label: `${label}: ${sales(g.count)}`, value: money(g.total) });
    if (g.refundedCount > 0 || g.refunded > 0) rows.push({ label: `  given back (${g.refundedCount})`, value: `-${money(g.refunded)}` });
  }
  rows.push(
    { label: `All sales (${summary.salesCount})`, value: money(summary.salesTotal), strong: true },
    { label: 'Discounts given', value: money(summary.discounts) },
    { label: `Returns (${summary.returnsCount})`, value: money(summary.returnsTotal) },
  );
  parts.push(section('The shift', rows));
  if (movements.length > 0) {
    parts.push(
      section(
        'Cash added and paid out',
        movements.map((m) => ({ label: movementLabel(m, isolate), value: m.kind === 'in' ? money(m.amount) : `-${money(m.amount)}` })),
      ),
    );
  }
  parts.push(note(`Printed ${options.printedAtText}`));
  return parts.join('\n');
}

export interface EndOfDayPrintOptions {
  storeName: string;
  dayText: string;
  printedAtText: string;
  zone: Zone;
  shifts: DayShifts;
  legacy: CashDrawerDay | null;
}

export function endOfDayHtml(f: EndOfDayFigures, o: EndOfDayPrintOptions): string {
  const parts: string[] = ['<h1>End of day</h1>', `<p class="sub">${escapeHtml(isolate(o.storeName))}<br>${escapeHtml(o.dayText)}</p>`];
  const cash: PrintRow[] = [];
  for (const s of o.shifts.shifts) {
    const open = s.status === 'open';
    cash.push({ label: `${isolate(openerName(s))} · ${shiftStatusLabel(s)}`, value: '', strong: true });
    for (const l of shiftDrawerLines(s)) cash.push({ label: `  ${l.label}`, value: shownSigned(l.amount) });
    cash.push({ label: '  Counted', value: open || s.countedCash === null ? 'Not counted yet' : money(s.countedCash) });
    if (!open) cash.push({ label: '  Difference', value: varianceText(s.variance) });
    if (s.closeNote) cash.push({ label: '  Note', value: isolate(s.closeNote) });
  }
  if (o.shifts.shifts.length === 0) cash.push({ label: 'No shifts were started on this day', value: '' });
  else {
    cash.push({
      label: 'All ended shifts',
      value: `should be ${money(o.shifts.expected)} · counted ${money(o.shifts.counted)} · ${varianceText(o.shifts.variance)}`,
      strong: true,
    });
  }
  parts.push(section('Cash by shift', cash));
  if (o.legacy) {
    parts.push(note(`Opening cash entered by hand before shifts existed: ${money(o.legacy.opening)}. It is not part of the shift figures above.`));
  }
  const other: PrintRow[] = [{ label: `Bank transfers (${f.transfer.count})`, value: money(f.transfer.total) }];
  if (f.transfer.unconfirmedCount > 0) {
    other.push({ label: `  of which not yet confirmed (${f.transfer.unconfirmedCount})`, value: money(f.transfer.unconfirmedTotal) });
  }
  const back = (refunded: number) => {
    if (refunded > 0) other.push({ label: '  given back for returns', value: shownSigned(-refunded) });
  };
  back(f.transfer.refunded);
  other.push({ label: `Card (${f.card.count})`, value: money(f.card.total) });
  back(f.card.refunded);
  for (const m of f.other) {
    other.push({ label: `${isolate(m.label)} (${m.count})`, value: money(m.total) });
    back(m.refunded);
  }
  parts.push(section('Other payments', other));
  const day: PrintRow[] = [
    { label: `Sales (${f.salesCount})`, value: money(f.netSales), strong: true },
    { label: 'Items sold', value: String(f.items) },
    { label: 'Discounts given', value: money(f.discounts) },
    { label: `Returns made today (${f.returns.count})`, value: money(f.returns.total) },
  ];
  if (f.firstAtMs !== null && f.lastAtMs !== null) day.push({ label: 'First and last sale', value: timeSpan(f.firstAtMs, f.lastAtMs, o.zone) });
  parts.push(section('The day', day));
  if (f.staff.length > 0) {
    parts.push(section('By staff', f.staff.map((s) => ({ label: `${isolate(s.name)} (${sales(s.count)})`, value: money(s.net) }))));
  }
  parts.push(note(`Printed ${o.printedAtText}`));
  return parts.join('\n');
}

export function printDocument(title: string, body: string): string {
  const safeTitle = title.replace(/[<&]/g, '');
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${safeTitle}</title><style>${PRINT_STYLE}</style></head><body>${body}</body></html>`;
}

// Prints through a hidden frame so the application never leaves its page. Never throws: the
// caller words a false answer and offers the CSV instead.
export function printHtml(title: string, body: string, doc: Document | undefined = globalThis.document): Promise<boolean> {
  return new Promise<boolean>((resolve) => {
    let settled = false;
    const finish = (ok: boolean) => {
      if (!settled) {
        settled = true;
        resolve(ok);
      }
    };
    try {
      if (!doc) return finish(false);
      const frame = doc.createElement('iframe');
      frame.setAttribute('aria-hidden', 'true');
      frame.setAttribute('tabindex', '-1');
      frame.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0;visibility:hidden;';
      const timer = setTimeout(() => finish(false), 5000);
      frame.onload = () => {
        if (settled) return;
        clearTimeout(timer);
        setTimeout(() => frame.remove(), 60_000);
        try {
          const win = frame.contentWindow;
          if (!win || typeof win.print !== 'function') return finish(false);
          win.focus();
          win.print();
          finish(true);
        } catch {
          finish(false);
        }
      };
      frame.srcdoc = printDocument(title, body);
      doc.body.appendChild(frame);
    } catch {
      finish(false);
    }
  });
}

// ---- the sales list export

export interface ListedSale {
  id: string;
  reference?: string | null;
  local_ref?: string | null;
  created_at?: string | null;
  operator?: { name?: string | null } | null;
  creator?: string | { name?: string | null } | null;
  customer_info?: { name?: string | null } | null;
  payment?: { method?: string | null; reference?: string | null; last4?: string | null } | null;
  payment_unverified?: boolean;
  items?: { name?: string | null; quantity?: unknown }[] | null;
  total?: unknown;
  total_discount?: unknown;
  returned_total?: unknown;
  net_total?: unknown;
  status?: string | null;
  return_state?: string | null;
}

export function returnStateOf(sale: Pick<ListedSale, 'return_state' | 'status'>): 'none' | 'partial' | 'full' {
  const s = sale.return_state;
  if (s === 'none' || s === 'partial' || s === 'full') return s;
  return sale.status === 'refunded' ? 'full' : 'none';
}

export function saleUnitsOf(sale: Pick<ListedSale, 'items'>): number {
  return (sale.items ?? []).reduce((s, i) => s + (typeof i.quantity === 'number' && Number.isFinite(i.quantity) ? i.quantity : 0), 0);
}

export function paymentOf(sale: Pick<ListedSale, 'payment' | 'payment_unverified'>): { method: string; unconfirmed: boolean } {
  const raw = sale.payment?.method ?? '';
  const method = raw ? raw.charAt(0).toUpperCase() + raw.slice(1) : '';
  return { method, unconfirmed: sale.payment_unverified === true && raw.toLowerCase() !== 'cash' };
}

function nairaText(v: unknown): string {
  return typeof v === 'number' && Number.isFinite(v) ? koboText(toKobo(v)) : '0.00';
}

function sellerOf(sale: ListedSale): string {
  const op = sale.operator?.name;
  if (op) return op;
  const c = sale.creator;
  if (typeof c === 'string') return c;
  return c?.name ?? '';
}

const STATUS_WORDS = { none: 'Completed', partial: 'Partly returned', full: 'Returned' } as const;

export function salesListCsv(sales: readonly ListedSale[]): string {
  return writeCsv(
    ['Receipt', 'Date', 'Sold by', 'Customer', 'Payment', 'Card reference', 'Card last 4', 'Payment confirmed', 'Items', 'Units', 'Discount', 'Total', 'Returned', 'Net', 'Status'],
    sales.map((s) => {
      const state = returnStateOf(s);
      const method = (s.payment?.method ?? '').toLowerCase();
      const card = method === 'card';
      const total = typeof s.total === 'number' && Number.isFinite(s.total) ? s.total : null;
      const returned = typeof s.returned_total === 'number' ? s.returned_total : state === 'full' ? total : 0;
      const net = typeof s.net_total === 'number' ? s.net_total : state === 'full' ? 0 : total;
      return [
        s.reference || s.local_ref || s.id,
        s.created_at ?? '',
        sellerOf(s),
        s.customer_info?.name || 'Walk-in',
        paymentOf(s).method,
        card ? s.payment?.reference ?? '' : '',
        card ? s.payment?.last4 ?? '' : '',
        method === 'cash' ? '' : paymentOf(s).unconfirmed ? 'No' : 'Yes',
        (s.items ?? []).map((i) => `${i.name ?? ''} x${String(i.quantity ?? '')}`).join('; '),
        saleUnitsOf(s),
        nairaText(s.total_discount),
        nairaText(s.total),
        nairaText(returned),
        nairaText(net),
        STATUS_WORDS[state],
      ];
    }),
  );
}

export function salesListFileName(period: { from: number; to: number } | null, nowMs: number): string {
  const key = (ms: number) => {
    const d = new Date(ms);
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  };
  return period ? `vorna-sales-${key(period.from)}-to-${key(period.to - 1)}.csv` : `vorna-sales-${key(nowMs)}.csv`;
}
