// The dashboard's small rules: the greeting, the seven day windows and the set-up steps.
import { WEEKDAYS } from '../data/reports';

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

