// The dashboard's small rules: the greeting, the seven day windows and the set-up steps.
import { WEEKDAYS } from '../data/reports';
import { formatAsOf } from '../shell/ui';

export const DAY = 86_400_000;
export const HIDDEN_KEY = 'vorna.firstRunChecklist.hidden';

export function greeting(hour: number, name: string | null | undefined): string {
  const word = hour < 12 ? 'Good morning' : hour < 17 ? 'Good afternoon' : 'Good evening';
  const first = (name ?? '').trim().split(/\s+/)[0];
  return first ? `${word}, ${first}` : word;
}

export interface DayWindow {
  from: number;
  to: number;
  today: boolean;
  label: string;
}

// Days are local calendar days: stepping back by 24 hours from midnight would start the days
// before a change of clock at 23:00 and lose one of them.
export function lastSevenDays(openedAt: number): DayWindow[] {
  const d = new Date(openedAt);
  return Array.from({ length: 7 }, (_, i) => {
    const from = new Date(d.getFullYear(), d.getMonth(), d.getDate() - (6 - i)).getTime();
    const next = new Date(d.getFullYear(), d.getMonth(), d.getDate() - (6 - i) + 1).getTime();
    const today = i === 6;
    return { from, to: today ? openedAt : next - 1, today, label: today ? 'Today' : WEEKDAYS[new Date(from).getDay()].slice(0, 3) };
  });
}

export interface ChecklistInput {
  mode: 'offline' | 'linked';
  products: number;
  customers: number;
  sales: number;
  hasBackup: boolean;
  hasPin: boolean;
  pinAvailable: boolean;
}

export interface ChecklistStep {
  id: string;
  title: string;
  hint: string;
  done: boolean;
  to: string | null;
  button: string;
}

export function checklistSteps(c: ChecklistInput): ChecklistStep[] {
  const steps: ChecklistStep[] = [
    { id: 'products', title: 'Add your products', hint: 'Add what you sell with its price, or import a list from a spreadsheet (CSV).', done: c.products > 0, to: '/inventory', button: 'Add products' },
    { id: 'customers', title: 'Add your customers', hint: 'Optional, but needed for receipts with names and for knowing who buys from you.', done: c.customers > 0, to: '/customers', button: 'Add customers' },
    { id: 'sale', title: 'Make your first sale', hint: 'Try a small sale on New sale. It works without internet.', done: c.sales > 0, to: '/pos', button: 'Open New sale' },
  ];
  if (c.mode === 'offline') {
    steps.push({ id: 'backup', title: 'Set up a backup', hint: 'Your records are only on this computer. Choose a USB drive or folder and make your first backup.', done: c.hasBackup, to: '/settings/backup', button: 'Set up backup' });
  } else if (c.pinAvailable) {
    steps.push({ id: 'pin', title: 'Set a PIN', hint: 'A 4 to 8 digit PIN locks Vorna when you step away from the till.', done: c.hasPin, to: null, button: 'Set a PIN' });
  }
  return steps;
}


// ---- online orders on the dashboard (linked stores only)

type Obj = Record<string, unknown>;

// The dashboard names an order by what the shop wrote on it, falling back to a short id that can
// be read out over the phone.
export function dashboardOrderName(order: Obj): string {
  if (typeof order.name === 'string' && order.name) return order.name;
  if (typeof order.reference === 'string' && order.reference) return order.reference;
  return String(order.id ?? order._id ?? '').slice(-8).toUpperCase();
}

export function dashboardOrderStatus(order: Obj): string {
  const t = Array.isArray(order.timeline) ? order.timeline : [];
  const last = t[t.length - 1] as Obj | undefined;
  const s = last && typeof last.status === 'string' ? last.status.trim().toLowerCase() : '';
  return s || 'created';
}

// Stored statuses are not always spelt alike ("Processing", "processing"); every spelling counts.
export function processingCount(aggregates: unknown): number {
  if (!aggregates || typeof aggregates !== 'object') return 0;
  let n = 0;
  for (const [k, v] of Object.entries(aggregates as Obj)) {
    const count = v && typeof v === 'object' ? (v as Obj).count : undefined;
    if (k.trim().toLowerCase() === 'processing' && typeof count === 'number') n += count;
  }
  return n;
}

// "Offline · as of 14:05" today, "Offline · as of 5 Jan, 14:05" before today.
export function offlineAsOfText(at: number, now: number): string {
  return `Offline · as of ${formatAsOf(at, now)}`;
}

// The cloud's list answer keeps its page of orders under one of a few keys.
export function ordersOfPage(ans: unknown): Obj[] {
  if (Array.isArray(ans)) return ans as Obj[];
  const a = ans as Obj | null;
  for (const k of ['orders', 'data', 'items', 'results']) if (Array.isArray(a?.[k])) return a![k] as Obj[];
  return [];
}
