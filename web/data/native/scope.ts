// Process-wide values that outlive any one store: the query scope key in front of every query
// key, and whether an offline store is being opened right now.

let scopeUserId = '';
let scopeBusinessId = '';
let scopeGeneration = 0;

export function queryScopeKey(): string {
  return `${scopeUserId}|${scopeBusinessId}|${scopeGeneration}`;
}

/** Answers whether the scope changed, so callers drop cached answers only when it did. */
export function setQueryScope(scope: { userId?: string | null; businessId?: string | null }): boolean {
  const userId = scope.userId ?? '';
  const businessId = scope.businessId ?? '';
  if (userId === scopeUserId && businessId === scopeBusinessId) return false;
  scopeUserId = userId;
  scopeBusinessId = businessId;
  scopeGeneration += 1;
  return true;
}

export function bumpQueryScope(): void {
  scopeGeneration += 1;
}

let storeOpening = false;

export function setStoreOpening(flag: boolean): void {
  storeOpening = flag;
}

export function isStoreOpening(): boolean {
  return storeOpening;
}

// The window holds one database at a time, and the offline store and a cloud business's copy
// open and close it from different places. Every opening and closing takes its turn here, so the
// store a shop leaves (an offline store that has just been linked) is closed before the next one
// opens, never after: a late close would take the new store's file away from under it.
let databaseQueue: Promise<unknown> = Promise.resolve();

export function databaseTurn<T>(step: () => Promise<T>): Promise<T> {
  const next = databaseQueue.then(step, step);
  databaseQueue = next.catch(() => undefined);
  return next;
}
