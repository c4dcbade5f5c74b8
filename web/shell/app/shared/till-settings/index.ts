// The till's own settings and the on-screen keyboard switch, kept on this computer and shared with
// the settings screen that changes them.
import { LocalRecord } from '../receipt/settings';

export interface TillSettings {
  maxOpen: number;
  clearHeldAtDayEnd: boolean;
  matchTransfers: boolean;
  requireCardRef: boolean;
}

export const TILL_DEFAULTS: TillSettings = { maxOpen: 10, clearHeldAtDayEnd: false, matchTransfers: false, requireCardRef: false };

const obj = (v: unknown): Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const bool = (v: unknown, d: boolean) => (typeof v === 'boolean' ? v : d);

export function normaliseTillSettings(raw: unknown): TillSettings {
  const s = obj(raw);
  const m = s.maxOpen;
  return {
    maxOpen: typeof m === 'number' && Number.isInteger(m) ? Math.min(10, Math.max(2, m)) : TILL_DEFAULTS.maxOpen,
    clearHeldAtDayEnd: bool(s.clearHeldAtDayEnd, TILL_DEFAULTS.clearHeldAtDayEnd),
    matchTransfers: bool(s.matchTransfers, TILL_DEFAULTS.matchTransfers),
    requireCardRef: bool(s.requireCardRef, TILL_DEFAULTS.requireCardRef),
  };
}

export const tillSettings = new LocalRecord<TillSettings>('vorna.till', (raw) => normaliseTillSettings(raw));

export interface KeyboardSettings {
  searchKeyboard: boolean;
}

export const keyboardSettings = new LocalRecord<KeyboardSettings>('vorna.keyboard', (raw) => ({
  searchKeyboard: bool(obj(raw).searchKeyboard, false),
}));
