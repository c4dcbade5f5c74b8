// The operator a holder handed the till to, kept per holder in the page's storage so it survives
// a restart. Storage that cannot be read or written counts as holding nothing.

export function operatorStorageKey(holderId: string): string {
  return `vorna.operator.${holderId}`;
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readStoredOperator(holderId: string): string | null {
  try {
    const v = storage()?.getItem(operatorStorageKey(holderId));
    return v ? v : null;
  } catch {
    return null;
  }
}

export function writeStoredOperator(holderId: string, operatorId: string): void {
  try {
    storage()?.setItem(operatorStorageKey(holderId), operatorId);
  } catch {
    // ignored: the operator stays for this page only
  }
}

export function removeStoredOperator(holderId: string): void {
  try {
    storage()?.removeItem(operatorStorageKey(holderId));
  } catch {
    // ignored
  }
}
