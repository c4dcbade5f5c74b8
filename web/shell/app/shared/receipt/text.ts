// The receipt as 40 columns of plain text, the width of a receipt printer's font, for saving to a file.
import { isolate, onFirstUse } from '../../../../data/lib';
import { methodLabel, receiptDateLong, type ReceiptData } from './data';

export const WIDTH = 40;

const grouping = onFirstUse(() => new Intl.NumberFormat('en-NG', { minimumFractionDigits: 0, maximumFractionDigits: 2, useGrouping: true }));

export function textMoney(kobo: number): string {
  const sign = kobo < 0 ? '-' : '';
  return `${sign}₦${grouping().format(Math.abs(kobo) / 100)}`;
}

const rule = () => '-'.repeat(WIDTH);

// Characters, not UTF-16 units: "₦" is one column, and the invisible direction controls that set
// a name apart take none.
const len = (s: string) => [...s.replace(/[\u202a-\u202e\u2066-\u2069\u200e\u200f\u061c]/g, '')].length;

export function pair(left: string, right: string): string[] {
  const room = WIDTH - len(left) - len(right);
  if (room >= 1) return [left + ' '.repeat(room) + right];
  return [left, ' '.repeat(Math.max(0, WIDTH - len(right))) + right];
}

export function centre(text: string): string {
  const spare = WIDTH - len(text);
  return spare > 0 ? ' '.repeat(Math.floor(spare / 2)) + text : text;
}

export function receiptText(r: ReceiptData): string {
  const out: string[] = [];
  const returned = r.returnState !== 'none';
  out.push(centre(isolate(r.businessName.toUpperCase())));
  if (r.businessAddress) out.push(centre(isolate(r.businessAddress)));
  if (r.businessPhone) out.push(centre(isolate(r.businessPhone)));
  out.push(rule());
  out.push(`Receipt: ${r.reference}`);
  if (r.tillRef) out.push(`Till number: ${r.tillRef}`);
  out.push(`Date: ${receiptDateLong(r.date)}`);
  if (r.servedBy) out.push(`Served by: ${isolate(r.servedBy)}`);
  if (r.customer) out.push(`Customer: ${isolate(r.customer.name)}${r.customer.phone ? ` (${isolate(r.customer.phone)})` : ''}`);
  out.push(rule());
  for (const l of r.lines) {
    out.push(...pair(isolate(l.name), textMoney(l.unitPrice * l.quantity)));
    out.push(`  ${l.quantity} x ${textMoney(l.unitPrice)}`);
    if (l.discount > 0) out.push(...pair('  Discount', `-${textMoney(l.discount)}`));
    if (l.returned > 0) out.push(...pair(`  Returned ${l.returned} of ${l.quantity}`, `-${textMoney(l.returnedAmount)}`));
  }
  out.push(rule());
  const onTop = r.taxOnTop && (r.taxes?.length ?? 0) > 0;
  if (r.discount > 0 || onTop) out.push(...pair('Subtotal', textMoney(r.subtotal)));
  if (r.discount > 0) out.push(...pair('Discount', `-${textMoney(r.discount)}`));
  if (onTop) for (const t of r.taxes ?? []) out.push(...pair(isolate(t.label), textMoney(t.amount)));
  out.push(...pair(returned ? 'Sale total' : 'TOTAL', textMoney(r.total)));
  if (!r.taxOnTop && (r.taxes?.length ?? 0) > 0) {
    out.push('Included in the total:');
    for (const t of r.taxes ?? []) out.push(...pair(`  ${isolate(t.label)}`, textMoney(t.amount)));
  }
  if (returned) {
    out.push(...pair('Returned', `-${textMoney(r.returnedTotal)}`));
    out.push(...pair('NET PAID', textMoney(r.netPaid)));
  }
  out.push(...pair('Paid by', methodLabel(r.method)));
  if (r.cardLast4) out.push(...pair('  Card', `**** ${r.cardLast4}`));
  if (r.cardRef) out.push(...pair('  Ref', isolate(r.cardRef)));
  if (r.method === 'cash' && r.tendered !== undefined) {
    out.push(...pair('Cash received', textMoney(r.tendered)));
    out.push(...pair('Change', textMoney(r.change ?? 0)));
  }
  if (r.returnState === 'full') out.push(rule(), centre('RETURNED - the customer was refunded'));
  else if (r.returnState === 'partial') out.push(rule(), centre('PARTLY RETURNED'));
  out.push(rule(), centre('Thank you for your business!'));
  return out.join('\n') + '\n';
}

export function receiptFileName(reference: string): string {
  return `Receipt_${reference.replace(/[^A-Za-z0-9_.-]+/g, '_')}.txt`;
}
