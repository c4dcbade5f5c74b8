// The till's keyboard map: one row per shortcut, read by the page's key listener and by the key caps
// drawn on the buttons while Ctrl or Alt is held.

export type TillAction =
  | 'payCash'
  | 'payTransfer'
  | 'payCard'
  | 'nextSale'
  | 'previousSale'
  | 'goToSale'
  | 'hold'
  | 'putBack'
  | 'complete'
  | 'closeTab'
  | 'print'
  | 'customer'
  | 'discount'
  | 'typeCode';

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
}

interface KeyRow {
  action: TillAction;
  mod: 'ctrl' | 'alt';
  shift?: boolean;
  // `KeyboardEvent.key` lower-cased, or for Alt rows `KeyboardEvent.code` (Alt changes the key on
  // some layouts).
  keys: readonly string[];
  // What the button's key cap shows.
  cap?: string;
}

export const TILL_KEYMAP: readonly KeyRow[] = [
  { action: 'payCash', mod: 'alt', keys: ['KeyC'], cap: 'C' },
  { action: 'payTransfer', mod: 'alt', keys: ['KeyT'], cap: 'T' },
  { action: 'payCard', mod: 'alt', keys: ['KeyK'], cap: 'K' },
  { action: 'nextSale', mod: 'ctrl', keys: ['tab'] },
  { action: 'previousSale', mod: 'ctrl', shift: true, keys: ['tab'] },
  { action: 'goToSale', mod: 'ctrl', keys: ['1', '2', '3', '4', '5', '6', '7', '8', '9', '0'] },
  { action: 'hold', mod: 'ctrl', keys: ['h'], cap: 'H' },
  { action: 'putBack', mod: 'ctrl', keys: ['z'] },
  { action: 'complete', mod: 'ctrl', keys: ['enter'], cap: '↵' },
  { action: 'closeTab', mod: 'ctrl', keys: ['w'] },
  { action: 'print', mod: 'ctrl', keys: ['p'], cap: 'P' },
  { action: 'customer', mod: 'ctrl', keys: ['u'], cap: 'U' },
  { action: 'discount', mod: 'ctrl', keys: ['d'], cap: 'D' },
  { action: 'typeCode', mod: 'ctrl', keys: ['b'], cap: 'B' },
];

export interface KeyMatch {
  action: TillAction;
  // For goToSale: the sale's place, 0-based (Ctrl+0 is the tenth).
  index?: number;
}

export function matchTillKey(e: KeyLike): KeyMatch | null {
  if (e.metaKey) return null;
  const key = e.key.toLowerCase();
  for (const row of TILL_KEYMAP) {
    if (row.mod === 'alt') {
      if (!e.altKey || e.ctrlKey || e.shiftKey || !row.keys.includes(e.code ?? '')) continue;
    } else {
      if (!e.ctrlKey || e.altKey || !!e.shiftKey !== !!row.shift || !row.keys.includes(key)) continue;
    }
    if (row.action === 'goToSale') return { action: row.action, index: key === '0' ? 9 : Number(key) - 1 };
    return { action: row.action };
  }
  return null;
}

export function keyCap(action: TillAction): string {
  return TILL_KEYMAP.find((r) => r.action === action)?.cap ?? '';
}
