// Formatters never throw: bad input gives "—", "0", "?" or the input back.
// Dates are put together by hand: the web view and the test browser ship different locale data
// (one writes September as "Sept"), and the shop should read the same text on every computer.

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'] as const;

export type MoneyInput = number | string | null | undefined;
export type DateInput = string | number | Date | null | undefined;

function readDecimal(value: MoneyInput): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (typeof value !== 'string') return 0;
  const text = value.trim();
  if (text === '') return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}

// Making a number format loads its locale's rules; the desktop window's engine takes about a
// millisecond for each and frees them late, and a receipt or a report asks for dozens. So each
// distinct format is made once and kept (there are only a handful).
const formats = new Map<string, Intl.NumberFormat>();

/** The number format for `locale` and `options`, made on first use and kept. Throws as `Intl.NumberFormat` does. */
export function numberFormat(locale: string, options: Intl.NumberFormatOptions = {}): Intl.NumberFormat {
  const key = `${locale} ${JSON.stringify(options)}`;
  let f = formats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(locale, options);
    formats.set(key, f);
  }
  return f;
}

const usGrouping = (min: number, max: number) => numberFormat('en-US', { minimumFractionDigits: min, maximumFractionDigits: max });

const crypto: Record<string, { prefix: string; min: number }> = {
  USDT: { prefix: 'USDT ', min: 2 },
  USDC: { prefix: 'USDC ', min: 2 },
  BTC: { prefix: '₿ ', min: 4 },
  ETH: { prefix: 'Ξ ', min: 4 },
};

/** An amount in major units (naira for "NGN"). Amounts kept in kobo are divided by 100 by the caller. */
export function formatMoney(amount: MoneyInput, currency?: string | null): string {
  const value = readDecimal(amount);
  const code = (currency || 'NGN').trim().toUpperCase() || 'NGN';
  const coin = crypto[code];
  if (coin) return coin.prefix + usGrouping(coin.min, 6).format(value);
  const rounded = Math.round(value * 100) / 100;
  const digits = Number.isInteger(rounded) ? 0 : 2;
  try {
    return numberFormat('en-NG', {
      style: 'currency',
      currency: code,
      minimumFractionDigits: digits,
      maximumFractionDigits: digits,
    }).format(rounded === 0 ? 0 : rounded);
  } catch {
    return `${code} ${usGrouping(2, 2).format(value)}`;
  }
}

/** A whole count with US grouping: 12345 → "12,345". */
export function formatCount(value: number | string | null | undefined): string {
  let n: number;
  if (typeof value === 'number') n = Number.isFinite(value) ? value : 0;
  else if (typeof value === 'string') {
    n = parseInt(value.trim(), 10);
    if (!Number.isFinite(n)) n = 0;
  } else n = 0;
  return numberFormat('en-US').format(n);
}

/** Reads a time text ("2026-11-25T14:05:00Z", "2026-11-25 14:05:00"), milliseconds or a Date; null when unreadable. */
export function readDate(value: DateInput): Date | null {
  if (value === null || value === undefined || value === '') return null;
  let d: Date;
  if (value instanceof Date) d = new Date(value.getTime());
  else if (typeof value === 'number') d = new Date(value);
  else {
    let text = value.trim();
    // The database writes "YYYY-MM-DD HH:MM:SS"; not every engine reads the space form.
    if (/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}/.test(text)) text = text.replace(' ', 'T');
    d = new Date(text);
  }
  return Number.isNaN(d.getTime()) ? null : d;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "Nov 25, 2026" in the local zone; "—" when missing or unreadable. */
export function formatDate(value: DateInput): string {
  const d = readDate(value);
  if (!d) return '—';
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}`;
}

/** "25 Nov 2026, 14:05" in the local zone; "—" when missing or unreadable. */
export function formatDateTime(value: DateInput): string {
  const d = readDate(value);
  if (!d) return '—';
  return `${two(d.getDate())} ${MONTHS[d.getMonth()]} ${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "14:05" in the local zone (24-hour, two digits each); "—" when missing or unreadable. */
export function formatTime(value: DateInput): string {
  const d = readDate(value);
  if (!d) return '—';
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/**
 * When something was last loaded: "14:05" for today, else "13 Dec, 23:55"; "—" when missing or
 * unreadable. `now` is for tests.
 */
export function formatAsOf(value: DateInput, now: DateInput = Date.now()): string {
  const d = readDate(value);
  if (!d) return '—';
  const n = readDate(now) ?? new Date();
  const today = d.getFullYear() === n.getFullYear() && d.getMonth() === n.getMonth() && d.getDate() === n.getDate();
  return today ? formatTime(d) : `${d.getDate()} ${MONTHS[d.getMonth()]}, ${formatTime(d)}`;
}

/** "25 Nov" style short month name for a month index 0–11. */
export function monthShort(month: number): string {
  return MONTHS[((month % 12) + 12) % 12];
}

/** "?" for nothing; one word gives its first two letters; more give the first letters of the first and last words. */
export function initials(name: string | null | undefined): string {
  if (!name) return '?';
  const words = name.trim().split(/\s+/);
  if (words.length === 1) return words[0].slice(0, 2).toUpperCase();
  return (words[0][0] + words[words.length - 1][0]).toUpperCase();
}

/** A person's avatar: the first letters of the first two words ("Ada Ngozi Okafor" → "AN"); "?" for none. */
export function avatarInitials(name: string | null | undefined): string {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  return words
    .slice(0, 2)
    .map((w) => Array.from(w)[0])
    .join('')
    .toUpperCase();
}

/** "needs_attention" → "Needs attention"; empty → "—". */
export function humanize(value: string | null | undefined): string {
  if (!value) return '—';
  const text = value
    .split(/[\s_-]+/)
    .filter(Boolean)
    .join(' ')
    .toLowerCase();
  if (!text) return '—';
  return text[0].toUpperCase() + text.slice(1);
}

/** Nigerian numbers in the local 0803 123 4567 form; anything else comes back as typed (trimmed). */
export function formatPhone(value: string | null | undefined): string {
  const text = (value ?? '').trim();
  if (!text) return '';
  if (!/^[+\d\s().-]+$/.test(text)) return text;
  let digits = text.replace(/\D/g, '');
  if (digits.length === 13 && digits.startsWith('234')) digits = '0' + digits.slice(3);
  else if (digits.length === 10 && /^[789]/.test(digits) && !text.startsWith('+')) digits = '0' + digits;
  if (digits.length === 11 && digits.startsWith('0')) {
    return `${digits.slice(0, 4)} ${digits.slice(4, 7)} ${digits.slice(7)}`;
  }
  return text;
}

/** A text someone typed or scanned, echoed in a message: at most `max` characters, cut with "…". */
export function clip(value: string, max = 40): string {
  const chars = [...value];
  return chars.length > max ? `${chars.slice(0, max - 1).join('')}…` : value;
}

/** Long identifiers shown next to a copy button: "…" and the last 8 characters. */
export function shortRef(value: string | null | undefined): string {
  const text = value ?? '';
  return text.length > 10 ? `…${text.slice(-8)}` : text;
}

/** The local zone's offset east of UTC, in minutes, at the given time. */
export function zoneOffset(at: DateInput = Date.now()): number {
  const d = readDate(at) ?? new Date();
  const offset = -d.getTimezoneOffset();
  return offset === 0 ? 0 : offset;
}

/** Picture sizes in messages: bytes as MB with one decimal ("6.0"). */
export function sizeMb(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(1);
}

type PictureInput = string | { url?: string | null; src?: string | null } | null | undefined;

const base64Kinds: Array<[string, string]> = [
  ['iVBORw0KGgo', 'png'],
  ['/9j/', 'jpeg'],
  ['R0lGOD', 'gif'],
  ['UklGR', 'webp'],
  ['PHN2Zy', 'svg+xml'],
  ['PD94bWw', 'svg+xml'],
];

/** A picture source for an <img>: addresses pass through, bare base64 becomes a data address. */
export function imageSrc(value: PictureInput | PictureInput[]): string | undefined {
  if (value === null || value === undefined) return undefined;
  if (Array.isArray(value)) return value.length ? imageSrc(value[0]) : undefined;
  if (typeof value === 'object') return imageSrc(value.url ?? value.src ?? undefined);
  if (typeof value !== 'string') return undefined;
  if (/^(data:|https?:\/\/|blob:)/.test(value)) return value;
  const compact = value.replace(/[\r\n\s"]/g, '');
  if (compact && /^[A-Za-z0-9+/]+=*$/.test(compact)) {
    const known = base64Kinds.find(([start]) => compact.startsWith(start));
    const kind = known ? known[1] : compact.length > 30 ? 'jpeg' : null;
    if (kind) return `data:image/${kind};base64,${compact}`;
  }
  const trimmed = value.trim();
  return trimmed || undefined;
}

/** Saves data through a hidden download link; the link and its address go away a second later. */
export function downloadBlob(data: Blob | BlobPart, fileName: string): void {
  const blob = data instanceof Blob ? data : new Blob([data]);
  const url = URL.createObjectURL(blob);
  clickDownload(url, fileName, () => URL.revokeObjectURL(url));
}

// The browser saves what a hidden link points at when it is clicked; the link (and whatever the
// caller made for it) goes a second later, once the save has surely started.
function clickDownload(href: string, fileName: string, cleanUp?: () => void): void {
  const link = document.createElement('a');
  link.href = href;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  setTimeout(() => {
    try {
      link.remove();
      cleanUp?.();
    } catch {
      // clean-up only
    }
  }, 1000);
}

/** Downloads a CSV text as it stands: the caller puts in any byte-order mark. */
export function downloadCsv(text: string, fileName: string, type = 'text/csv;charset=utf-8;'): void {
  downloadBlob(new Blob([text], { type }), fileName);
}

const PICTURE_EXTENSIONS: Record<string, string> = { png: '.png', jpeg: '.jpg', jpg: '.jpg', gif: '.gif', webp: '.webp', 'svg+xml': '.svg', svg: '.svg' };

// The extension a picture is saved under: its own kind for a data address, the address's own for a
// link to a picture file, else ".png".
function pictureExtension(href: string): string {
  const data = /^data:image\/([a-z0-9.+-]+)[;,]/i.exec(href);
  if (data) return PICTURE_EXTENSIONS[data[1].toLowerCase()] ?? '.png';
  const path = /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*([^?#]*)/i.exec(href)?.[1] ?? '';
  const ext = /\.([a-z]+)$/i.exec(path)?.[1].toLowerCase();
  return (ext && PICTURE_EXTENSIONS[ext]) || '.png';
}

// A name made from an order or a product ("Mrs. Bello's cake-qr-code") keeps its dots, and the
// picture still gets an extension it can be opened by: only a picture's extension at the end counts.
export function pictureFileName(fileName: string, href: string): string {
  const own = /\.([a-z]+)$/i.exec(fileName)?.[1].toLowerCase();
  return own && PICTURE_EXTENSIONS[own] ? fileName : `${fileName}${pictureExtension(href)}`;
}

/** A picture's address: SVG markup becomes an SVG data address, anything else is the address. */
export function pictureHref(source: string): string {
  const trimmed = source.trim();
  return trimmed.startsWith('<svg') || trimmed.startsWith('<?xml') ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(trimmed)}` : source;
}

/** Downloads a picture from an address or SVG markup, under the name with the picture's extension. */
export function downloadImage(source: string, fileName: string): void {
  const href = pictureHref(source);
  clickDownload(href, pictureFileName(fileName, href));
}
