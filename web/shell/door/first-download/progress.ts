// What the first-download screen shows, worked out from the snapshot counts alone so every rule
// can be checked without a browser or a clock.
import type { SnapshotProgress } from '../../../data/engine';
import { collectionName } from '../../app/sync-status';

export interface DownloadGroup {
  key: string;
  label: string;
  collections: readonly string[];
}

export const DOWNLOAD_GROUPS: readonly DownloadGroup[] = [
  { key: 'catalogue', label: 'Catalogue', collections: ['inventory_items', 'categories', 'discounts'] },
  { key: 'customers', label: 'Customers', collections: ['customers'] },
  { key: 'sales', label: 'Sales', collections: ['sales', 'orders', 'invoices'] },
  {
    key: 'bookings',
    label: 'Bookings',
    collections: ['booking_services', 'booking_availability', 'booking_appointments', 'booking_storefront'],
  },
  { key: 'delivery', label: 'Delivery', collections: ['shipments', 'delivery_options'] },
  { key: 'money', label: 'Money', collections: ['ledger', 'ledger_rollups', 'wallet_summary'] },
];

// The synced collections' own shop names.
export const collectionLabel = collectionName;

export type GroupState = 'waiting' | 'running' | 'done';

export interface GroupRow {
  key: string;
  label: string;
  state: GroupState;
  fraction: number;
  indeterminate: boolean;
  total: number | null;
  sub: string;
}

const count = (n: number) => new Intl.NumberFormat('en-NG').format(n);
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

function doneLine(key: string, progress: Record<string, SnapshotProgress>): string {
  const n = (name: string) => progress[name]?.done ?? 0;
  switch (key) {
    case 'catalogue': {
      const items = n('inventory_items');
      return items > 0 ? `${plural(items, 'product', 'products')} ready to sell` : 'Ready to sell';
    }
    case 'customers': {
      const people = n('customers');
      return people > 0 ? `${plural(people, 'customer', 'customers')} saved` : 'Customers saved';
    }
    case 'sales':
      return 'Sales history up to today';
    case 'bookings':
      return 'Services and appointments ready';
    case 'delivery':
      return 'Delivery options ready';
    default:
      return 'Ledger and wallet up to date';
  }
}

const known = (p: SnapshotProgress) => typeof p.total === 'number' && Number.isFinite(p.total);
const complete = (p: SnapshotProgress) => known(p) && p.done >= (p.total as number);

export function groupRow(
  group: DownloadGroup,
  progress: Record<string, SnapshotProgress>,
  ready: boolean,
): GroupRow {
  const present = group.collections.filter((c) => progress[c] !== undefined);
  const all = present.length === group.collections.length;
  const totals = present.map((c) => (known(progress[c]) ? Math.max(progress[c].total as number, progress[c].done) : null));
  const total = present.length && totals.every((t) => t !== null) ? totals.reduce<number>((s, t) => s + (t ?? 0), 0) : null;
  const doneCount = present.reduce((s, c) => s + progress[c].done, 0);

  let state: GroupState;
  if (ready) state = 'done';
  else if (!present.length) state = 'waiting';
  else if (all && present.every((c) => complete(progress[c]))) state = 'done';
  else state = 'running';

  let fraction: number;
  if (state === 'done') fraction = 1;
  else if (state === 'waiting') fraction = 0;
  else if (all && total !== null) fraction = Math.min(0.99, total === 0 ? 0 : doneCount / total);
  else fraction = Math.min(0.99, present.filter((c) => complete(progress[c])).length / group.collections.length);

  const indeterminate = state === 'running' && (total === null || !all);

  let sub: string;
  if (state === 'done') sub = doneLine(group.key, progress);
  else if (state === 'waiting') sub = 'Waiting';
  else {
    const name = present.find((c) => !complete(progress[c])) ?? present[present.length - 1];
    const p = progress[name];
    sub = known(p) && p.done <= (p.total as number)
      ? `${collectionLabel(name)}, ${count(p.done)} of ${count(p.total as number)}`
      : `${collectionLabel(name)}, ${count(p.done)} so far`;
  }
  return { key: group.key, label: group.label, state, fraction, indeterminate, total, sub };
}

export function groupRows(progress: Record<string, SnapshotProgress>, ready: boolean): GroupRow[] {
  return DOWNLOAD_GROUPS.map((g) => groupRow(g, progress, ready));
}

export function overallFraction(rows: readonly GroupRow[]): number {
  if (!rows.length) return 0;
  const mean = rows.reduce((s, r) => s + r.fraction, 0) / rows.length;
  return Math.min(1, Math.max(0, mean));
}

// The bar never shows less than this while some group cannot say how far it is.
export const INDETERMINATE_FLOOR = 0.12;

export function barTarget(rows: readonly GroupRow[]): number {
  const f = overallFraction(rows);
  return rows.some((r) => r.indeterminate) ? Math.max(f, INDETERMINATE_FLOOR) : f;
}

export function timeLeftText(rows: readonly GroupRow[], elapsedMs: number): string | null {
  const f = overallFraction(rows);
  const measurable = rows.every((r) => r.state === 'done' || !r.indeterminate);
  if (!measurable || f < 0.05 || f >= 1 || elapsedMs < 3000) return null;
  const remaining = (elapsedMs / f) * (1 - f);
  if (remaining < 60_000) return 'Less than a minute left';
  return `About ${Math.round(remaining / 60_000)} min left`;
}

// Lets the shown percentage change at most once per `everyMs`, always settling on the latest.
export class Throttle {
  private shown: number | null = null;
  private at = -Infinity;
  constructor(private readonly everyMs = 800) {}

  // The value to show now, and when to ask again for a value still held back.
  next(value: number, now: number): { value: number; retryInMs: number | null } {
    if (this.shown === null || value === this.shown) {
      if (this.shown === null) {
        this.shown = value;
        this.at = now;
      }
      return { value: this.shown, retryInMs: null };
    }
    const wait = this.at + this.everyMs - now;
    if (wait > 0) return { value: this.shown, retryInMs: wait };
    this.shown = value;
    this.at = now;
    return { value, retryInMs: null };
  }
}

// A critically damped spring towards the target that never goes back. With a period T the
// stiffness is (2π/T)² and the damping 2·(2π/T).
export class Spring {
  position = 0;
  private velocity = 0;
  private readonly omega: number;
  constructor(periodS = 0.6) {
    this.omega = (2 * Math.PI) / periodS;
  }

  step(target: number, dtS: number): number {
    if (target <= this.position) {
      this.velocity = 0;
      return this.position;
    }
    // Closed form of the critically damped step, exact for any dt.
    const x0 = this.position - target;
    const v0 = this.velocity;
    const w = this.omega;
    const e = Math.exp(-w * dtS);
    const x = (x0 + (v0 + w * x0) * dtS) * e;
    const v = (v0 - w * (v0 + w * x0) * dtS) * e;
    const next = target + x;
    if (next > this.position) this.position = Math.min(next, target);
    this.velocity = Math.max(0, v);
    return this.position;
  }

  jump(target: number): number {
    if (target > this.position) this.position = target;
    this.velocity = 0;
    return this.position;
  }
}

// Whether the moving sheen shows: something is happening that the numbers do not yet show.
export function sheenOn(opts: {
  rows: readonly GroupRow[];
  ready: boolean;
  failed: boolean;
  stillForMs: number;
}): boolean {
  if (opts.ready || opts.failed) return false;
  const allDone = opts.rows.length > 0 && opts.rows.every((r) => r.state === 'done');
  return allDone || opts.stillForMs >= 1200 || opts.rows.some((r) => r.indeterminate);
}
