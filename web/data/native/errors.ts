// Calls that cannot be served right now. Both carry a marker property as well as their class, so
// an error that lost its prototype on the way (a structured clone, another realm) still counts.

export class OfflineUnavailableError extends Error {
  readonly offlineUnavailable = true as const;
  constructor(message = 'This needs an internet connection.') {
    super(message);
    this.name = 'OfflineUnavailableError';
  }
}

export class StoreNotReadyError extends Error {
  readonly storeNotReady = true as const;
  constructor(message = 'Your store is still opening.') {
    super(message);
    this.name = 'StoreNotReadyError';
  }
}

function hasMarker(e: unknown, marker: string): boolean {
  return typeof e === 'object' && e !== null && (e as Record<string, unknown>)[marker] === true;
}

export function isOfflineUnavailable(e: unknown): boolean {
  return e instanceof OfflineUnavailableError || hasMarker(e, 'offlineUnavailable');
}

export function isStoreNotReady(e: unknown): boolean {
  return e instanceof StoreNotReadyError || hasMarker(e, 'storeNotReady');
}

// Native commands reject with plain text, our own code with Error objects; callers match both
// through this one function.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// What every screen says of a store file cut short or holding pages that do not read.
export const STORE_DAMAGED = 'The store file is damaged or is not a Vorna store. Restore a backup.';

// Whether a native answer says the store file is damaged: opening it, or backing it up.
export function isStoreDamaged(text: string): boolean {
  return /store file is damaged/i.test(text);
}
