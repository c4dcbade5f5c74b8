import type { ChangeEvent } from './types';

// A Map, so a collection named like an Object.prototype member maps to nothing.
const COLLECTION_KEYS = new Map<string, readonly string[]>(Object.entries({
  inventory_items: ['inventory'],
  inventory_transactions: ['inventory'],
  categories: ['inventory'],
  // The till's promotions change only with the discounts, not with every sale's stock movement.
  discounts: ['inventory', 'promotions'],
  tax_config: ['tax-config'],
  customers: ['customers'],
  sales: ['sales', 'shifts'],
  shifts: ['shifts'],
  cash_movements: ['shifts'],
}));

// The query-cache keys a change makes stale, each once, in the order first met.
export function invalidationKeys(event: Partial<ChangeEvent>): string[][] {
  const seen = new Set<string>();
  const keys: string[][] = [];
  const add = (key: string) => {
    if (seen.has(key)) return;
    seen.add(key);
    keys.push([key]);
  };
  for (const collection of event.collections ?? []) {
    for (const key of COLLECTION_KEYS.get(collection) ?? []) add(key);
  }
  if (event.commands || event.inbox) add('sync');
  return keys;
}
