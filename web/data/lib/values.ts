// Readers for values that arrive as untyped JSON (documents, server answers, stored rows). Each
// answers the question once, so a document read in one module is read the same way in the next.

// A plain JSON object: not null, not a list.
export function isObj(value: unknown): value is Record<string, any> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Any string, the empty one included.
export function isString(value: unknown): value is string {
  return typeof value === 'string';
}

// A string with at least one character.
export function isText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

// A string with something other than spaces in it.
export function hasText(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

// A finite number, or 0 for anything else (missing fields, NaN, text).
export function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

// The string itself, or '' for anything else.
export function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// Stored JSON text read back; anything unreadable (or not text at all) gives the fallback.
export function parseJsonOr<T>(text: unknown, fallback: T): T {
  if (typeof text !== 'string' || text === '') return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

// A date and time as the store's SQL reads it: text without a zone (as a sync or an older version
// may have written it) is UTC there, so the page reads it as UTC too, never in the computer's own
// zone; otherwise the store would put a time in one day and the page date it in another.
const ZONELESS_TIME = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)$/;

export function storedTimeMs(value: unknown): number | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  const zoneless = ZONELESS_TIME.exec(text);
  const ms = Date.parse(zoneless ? `${zoneless[1]}T${zoneless[2]}Z` : text);
  return Number.isFinite(ms) ? ms : null;
}
