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
