// The cloud writes some times without a zone; they are UTC, and the page must read them so.
const ZONELESS = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?$/;
const MAX_DEPTH = 32;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function fixText(text: string): string {
  return ZONELESS.test(text) ? `${text.replace(' ', 'T')}Z` : text;
}

// A copy of a JSON answer with its zone-less times made UTC. Deeper levels are left as they are.
export function normalizeTimes<T>(value: T, depth = 0): T {
  if (typeof value === 'string') return fixText(value) as T;
  if (depth >= MAX_DEPTH) return value;
  if (Array.isArray(value)) return value.map((v) => normalizeTimes(v, depth + 1)) as T;
  if (isPlainObject(value)) {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = normalizeTimes(v, depth + 1);
    return out as T;
  }
  return value;
}

// One value: text is normalised, anything else reads as no time at all.
export function normalizeTime(value: unknown): string | null {
  return typeof value === 'string' ? fixText(value) : null;
}
