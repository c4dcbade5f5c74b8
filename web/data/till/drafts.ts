// The till's local-storage records: an operator's unfinished cart left by earlier versions and the
// store's held sales. Local storage can hold anything (another version, another program, a hand
// edit), so everything read back is checked field by field and nothing here throws.
import { isObj as isObject } from '../lib/values';

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface DraftItem {
  id: string;
  name: string;
  price: number;
  [field: string]: unknown;
}

export interface DraftLine {
  item: DraftItem;
  quantity: number;
}

export interface DraftCustomer {
  id: string;
  name: string;
  phone_no?: string;
  email?: string;
  address?: string;
}

export interface CartDiscount {
  mode: 'percent' | 'amount';
  value: number;
}

export interface CartDraft {
  lines: DraftLine[];
  customer: DraftCustomer | null;
  discount: CartDiscount | null;
}

export interface HeldSale {
  id: string;
  heldAt: string;
  heldBy?: string;
  draft: CartDraft;
}

const PROBE_KEY = 'vorna:probe';

function known(part: string | null | undefined, fallback: string): string {
  return typeof part === 'string' && part !== '' ? part : fallback;
}

export function draftKey(store?: string | null, operator?: string | null): string {
  return `vorna:till:draft:v1:${known(store, 'store')}:${known(operator, 'operator')}`;
}

export function heldKey(store?: string | null): string {
  return `vorna:till:held:v1:${known(store, 'store')}`;
}

// Local storage may be missing, switched off or full; a test write tells before the till relies on it.
export function usableLocalStorage(candidate?: KeyValueStorage | null): KeyValueStorage | null {
  let storage: KeyValueStorage | null | undefined = candidate;
  if (storage === undefined) {
    try {
      storage = (globalThis as { localStorage?: KeyValueStorage }).localStorage ?? null;
    } catch {
      return null;
    }
  }
  if (!storage) return null;
  try {
    storage.setItem(PROBE_KEY, '1');
    storage.removeItem(PROBE_KEY);
    return storage;
  } catch {
    return null;
  }
}

// The fallback when local storage cannot be used: it lasts until the page is closed.
export function memoryStorage(): KeyValueStorage {
  const map = new Map<string, string>();
  return {
    getItem: (k) => (map.has(k) ? map.get(k)! : null),
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
  };
}

function cleanLine(v: unknown): DraftLine | null {
  if (!isObject(v) || !isObject(v.item)) return null;
  const item = v.item;
  if (typeof item.id !== 'string' || item.id === '') return null;
  if (typeof item.name !== 'string') return null;
  if (typeof item.price !== 'number' || !Number.isFinite(item.price)) return null;
  const q = v.quantity;
  if (typeof q !== 'number' || !Number.isInteger(q) || q <= 0) return null;
  return { item: item as DraftItem, quantity: q };
}

function cleanCustomer(v: unknown): DraftCustomer | null {
  if (!isObject(v) || typeof v.name !== 'string' || v.name.trim() === '') return null;
  const out: DraftCustomer = { id: typeof v.id === 'string' ? v.id : '', name: v.name };
  if (typeof v.phone_no === 'string') out.phone_no = v.phone_no;
  if (typeof v.email === 'string') out.email = v.email;
  if (typeof v.address === 'string') out.address = v.address;
  return out;
}

function cleanDiscount(v: unknown): CartDiscount | null {
  if (!isObject(v)) return null;
  if (v.mode !== 'percent' && v.mode !== 'amount') return null;
  if (typeof v.value !== 'number' || !(v.value > 0) || !Number.isFinite(v.value)) return null;
  return { mode: v.mode, value: v.value };
}

export function cleanDraft(value: unknown): CartDraft | null {
  if (!isObject(value)) return null;
  const lines: DraftLine[] = [];
  if (Array.isArray(value.lines)) {
    for (const raw of value.lines) {
      const line = cleanLine(raw);
      if (line) lines.push(line);
    }
  }
  return { lines, customer: cleanCustomer(value.customer), discount: cleanDiscount(value.discount) };
}

function readJson(storage: KeyValueStorage | null | undefined, key: string): unknown {
  if (!storage) return undefined;
  try {
    const text = storage.getItem(key);
    if (text === null || text === undefined) return undefined;
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function loadDraft(storage: KeyValueStorage | null | undefined, key: string): CartDraft | null {
  const value = readJson(storage, key);
  return value === undefined ? null : cleanDraft(value);
}

export function loadHeld(storage: KeyValueStorage | null | undefined, key: string): HeldSale[] {
  const value = readJson(storage, key);
  if (!Array.isArray(value)) return [];
  const out: HeldSale[] = [];
  for (const entry of value) {
    if (!isObject(entry) || typeof entry.id !== 'string' || typeof entry.heldAt !== 'string') continue;
    const draft = cleanDraft(entry.draft);
    if (!draft || draft.lines.length === 0) continue;
    const held: HeldSale = { id: entry.id, heldAt: entry.heldAt, draft };
    if (typeof entry.heldBy === 'string') held.heldBy = entry.heldBy;
    out.push(held);
  }
  return out;
}

export function saveHeld(storage: KeyValueStorage | null | undefined, key: string, list: readonly HeldSale[]): void {
  if (!storage) return;
  try {
    if (list.length === 0) storage.removeItem(key);
    else storage.setItem(key, JSON.stringify(list));
  } catch {
    // A full or locked storage leaves the held sales in memory for this session.
  }
}

export function takeHeld(list: readonly HeldSale[], id: string): { rest: HeldSale[]; taken: HeldSale | null } {
  const taken = list.find((h) => h.id === id) ?? null;
  return { rest: list.filter((h) => h.id !== id), taken };
}
