// What the sync status says, in shop words: the sidebar item, the status card of the sending
// page, sync errors, relative times and the names of the synced collections.

export type StatusTone = 'ok' | 'busy' | 'waiting' | 'warn' | 'offline' | 'error';
export type LongTone = StatusTone | 'problem';

export interface StatusInput {
  online: boolean;
  state: string;
  pending: number;
  problems: number;
  notes: number;
  lastSyncAt: string | null;
  nextTryAt?: string | null;
  now: number;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

function timeOf(value: string | number | Date | null | undefined): number | null {
  if (value === null || value === undefined || value === '') return null;
  const t = value instanceof Date ? value.getTime() : typeof value === 'number' ? value : Date.parse(value);
  return Number.isFinite(t) ? t : null;
}

export function relativeAgo(value: string | number | Date | null | undefined, now: number): string {
  const t = timeOf(value);
  if (t === null) return 'never';
  const ago = now - t;
  if (ago < 45_000) return 'just now';
  if (ago < HOUR) return `${Math.max(1, Math.floor(ago / MINUTE))} min ago`;
  if (ago < DAY) return `${Math.floor(ago / HOUR)} h ago`;
  const days = Math.floor(ago / DAY);
  return `${days} ${days === 1 ? 'day' : 'days'} ago`;
}

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sept', 'Oct', 'Nov', 'Dec'];

function two(n: number): string {
  return String(n).padStart(2, '0');
}

function clock(d: Date): string {
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// Built by hand: the browsers' own date texts differ from one another.
export function dayTime(value: string | number | Date | null | undefined, now: number): string {
  const t = timeOf(value);
  if (t === null) return '';
  const d = new Date(t);
  const today = new Date(now);
  if (sameDay(d, today)) return `Today, ${clock(d)}`;
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameDay(d, yesterday)) return `Yesterday, ${clock(d)}`;
  const year = d.getFullYear() === today.getFullYear() ? '' : ` ${d.getFullYear()}`;
  return `${WEEKDAYS[d.getDay()]} ${d.getDate()} ${MONTHS[d.getMonth()]}${year}, ${clock(d)}`;
}

export function relativeIn(value: string | number | Date | null | undefined, now: number): string {
  const t = timeOf(value);
  if (t === null) return '';
  const ahead = t - now;
  if (ahead < 45_000) return 'in a moment';
  if (ahead < HOUR) return `in ${Math.max(1, Math.round(ahead / MINUTE))} min`;
  const d = new Date(t);
  if (sameDay(d, new Date(now))) return `at ${clock(d)}`;
  return dayTime(t, now);
}

export function changes(n: number): string {
  return n === 1 ? '1 change' : `${n} changes`;
}

function isAre(n: number): string {
  return n === 1 ? 'is' : 'are';
}

function things(p: number): string {
  return p === 1 ? '1 thing' : `${p} things`;
}

function notesWord(n: number): string {
  return n === 1 ? '1 note' : `${n} notes`;
}

function isOffline(s: StatusInput): boolean {
  return !s.online || s.state === 'offline';
}

export interface ShortStatus {
  tone: StatusTone;
  label: string;
  tip: string;
}

export function statusShort(s: StatusInput): ShortStatus {
  const offline = isOffline(s);
  const n = s.pending;
  if (s.problems > 0) {
    const p = s.problems;
    const label = offline ? `Offline · ${p} to fix` : n > 0 ? `${p} to fix · ${n} waiting` : p === 1 ? '1 thing to fix' : `${p} things to fix`;
    const rest = n > 0 ? `${changes(n)} ${isAre(n)} waiting to send.` : 'Everything else is sent.';
    return { tone: 'error', label, tip: `${offline ? 'Offline. ' : ''}Vorna didn't take ${things(p)}. ${rest}` };
  }
  if (s.state === 'error') {
    return {
      tone: 'error',
      label: "Can't reach Vorna",
      tip: n > 0 ? `Can't reach Vorna. ${changes(n)} ${isAre(n)} saved here and go when it answers.` : "Can't reach Vorna.",
    };
  }
  if (offline) {
    return n > 0
      ? {
          tone: 'offline',
          label: `Offline · ${n} saved here`,
          tip: `Offline. ${changes(n)} ${isAre(n)} saved on this computer and go to Vorna when the internet is back.`,
        }
      : { tone: 'offline', label: 'Offline', tip: 'Offline. What you do is saved on this computer.' };
  }
  if (s.state === 'syncing') {
    return n > 0
      ? { tone: 'busy', label: `Sending ${n}…`, tip: `Sending ${changes(n)} to Vorna.` }
      : { tone: 'busy', label: 'Checking with Vorna…', tip: 'Checking with Vorna for changes from your other devices.' };
  }
  if (s.state === 'backoff') {
    return {
      tone: 'warn',
      label: n > 0 ? `Trying again · ${n} waiting` : 'Trying again',
      tip: `Vorna didn't answer. We try again by ourselves${n > 0 ? `; ${changes(n)} ${isAre(n)} waiting` : ''}.`,
    };
  }
  if (n > 0) {
    return {
      tone: 'waiting',
      label: `${n} waiting to send`,
      tip: `${changes(n)} ${isAre(n)} waiting. They go to Vorna by themselves in a moment.`,
    };
  }
  if (s.notes > 0) {
    return { tone: 'ok', label: `All sent · ${notesWord(s.notes)}`, tip: `All sent. Vorna left ${notesWord(s.notes)} to look at.` };
  }
  if (timeOf(s.lastSyncAt) !== null) {
    const ago = relativeAgo(s.lastSyncAt, s.now);
    return { tone: 'ok', label: `All sent · ${ago}`, tip: `Everything is sent. Last sent ${ago}.` };
  }
  return { tone: 'ok', label: 'All sent to Vorna', tip: 'Everything is sent to Vorna.' };
}

export interface LongStatus {
  tone: LongTone;
  title: string;
  line: string;
  meta: string[];
}

export function statusLong(s: StatusInput): LongStatus {
  const n = s.pending;
  const p = s.problems;
  const meta = [timeOf(s.lastSyncAt) !== null ? `Last sent ${relativeAgo(s.lastSyncAt, s.now)}` : 'Nothing sent from this computer yet'];
  const problemsSentence = p > 0 ? ` Vorna didn't take ${things(p)}; ${p === 1 ? "it's" : "they're"} below.` : '';
  if (isOffline(s)) {
    return {
      tone: 'offline',
      title: n > 0 ? `Offline · ${changes(n)} saved here` : 'Offline',
      line: `Keep selling. Everything is saved on this computer and goes to Vorna by itself when the internet is back.${problemsSentence}`,
      meta,
    };
  }
  if (s.state === 'error' || s.state === 'backoff') {
    if (timeOf(s.nextTryAt) !== null) meta.push(`Next try ${relativeIn(s.nextTryAt, s.now)}`);
    return {
      tone: 'warn',
      title: n > 0 ? `Vorna didn't answer · ${changes(n)} waiting` : "Vorna didn't answer",
      line: `Nothing is lost. We try again by ourselves, and you can keep working.${problemsSentence}`,
      meta,
    };
  }
  if (s.state === 'syncing') {
    return {
      tone: 'busy',
      title: n > 0 ? `Sending ${changes(n)}…` : 'Checking with Vorna…',
      line: `Your latest work is going to Vorna, and changes from your other devices are coming in.${problemsSentence}`,
      meta,
    };
  }
  if (p > 0) {
    return {
      tone: 'problem',
      title: `Vorna didn't take ${things(p)}`,
      line: n > 0 ? `${changes(n)} ${isAre(n)} still waiting; everything else is sent.` : 'Everything else is sent.',
      meta,
    };
  }
  if (n > 0) return { tone: 'waiting', title: `${changes(n)} waiting to send`, line: 'They go to Vorna by themselves in a moment.', meta };
  if (s.notes > 0) {
    return {
      tone: 'warn',
      title: `All sent · ${notesWord(s.notes)} to look at`,
      line: 'Vorna accepted everything but changed or flagged a few things. Nothing is lost.',
      meta,
    };
  }
  return {
    tone: 'ok',
    title: 'Everything is sent',
    line: 'All sales, stock and customers from this computer are on your Vorna online account.',
    meta,
  };
}

const NO_CONNECTION = /offline|network|failed to fetch|econn|enotfound|no internet|unreachable|load failed/i;
const TOO_SLOW = /timeout|timed out/i;
const REFUSED = /\b(401|403)\b|unauthor|forbidden|sign in again|session/i;
const SERVER_SIDE = /\b5\d\d\b|server error|bad gateway|unavailable/i;

export function syncErrorText(raw: string | null | undefined): string {
  const text = (raw ?? '').trim();
  if (!text) return 'Vorna could not be reached. Your work is safe on this computer.';
  if (NO_CONNECTION.test(text)) {
    return 'There is no internet connection right now. Everything stays saved on this computer and will be sent when it is back.';
  }
  if (TOO_SLOW.test(text)) return 'Vorna took too long to answer. The connection may be slow. We will try again.';
  if (REFUSED.test(text)) return "Vorna did not accept this device's sign-in. Sign out and sign in again with internet.";
  if (SERVER_SIDE.test(text)) return 'Vorna had a problem on its side. We will try again in a moment.';
  if (text.length > 140) return `${text.slice(0, 137)}...`;
  return text;
}

export function capitalWords(name: string): string {
  const spaced = name.replace(/_/g, ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

const COLLECTION_NAMES: Record<string, string> = {
  inventory_items: 'Products',
  categories: 'Categories',
  customers: 'Customers',
  discounts: 'Promotions',
  sales: 'Recent sales',
  orders: 'Orders',
  invoices: 'Invoices',
  ledger: 'Ledger entries',
};

export function collectionName(name: string): string {
  return Object.prototype.hasOwnProperty.call(COLLECTION_NAMES, name) ? COLLECTION_NAMES[name] : capitalWords(name);
}

export function progressFraction(done: number, total: number | null | undefined): number | null {
  if (!total || !Number.isFinite(total) || total <= 0) return null;
  return Math.min(1, Math.max(0, done / total));
}
