// The number keypad's entry: the start value stays on show until the first key, which replaces it.
export interface KeypadEntry {
  text: string;
  fresh: boolean;
}

export type KeypadKey = '0' | '1' | '2' | '3' | '4' | '5' | '6' | '7' | '8' | '9' | '00' | 'back' | 'clear';

export function keypadStart(): KeypadEntry {
  return { text: '', fresh: true };
}

export function pressKey(e: KeypadEntry, key: KeypadKey, maxLength: number, pin = false): KeypadEntry {
  if (key === 'clear') return { text: '', fresh: false };
  if (key === 'back') return e.fresh ? { text: '', fresh: false } : { text: e.text.slice(0, -1), fresh: false };
  let next = (e.fresh ? '' : e.text) + key;
  if (!pin) next = next.replace(/^0+(?=\d)/, '');
  if (next.length > maxLength) return e.fresh ? { text: '', fresh: false } : { ...e, fresh: false };
  return { text: next, fresh: false };
}

export function keypadValue(e: KeypadEntry, start: number): number {
  if (e.fresh) return start;
  if (e.text === '') return 0;
  return Number(e.text);
}

export type KeyAction = KeypadKey | 'ok' | 'cancel';

// The keypad's view of a physical key; anything else is none.
export function keyFromEvent(key: string): KeyAction | null {
  if (/^[0-9]$/.test(key)) return key as KeypadKey;
  if (key === 'Backspace') return 'back';
  if (key === 'Delete') return 'clear';
  if (key === 'Enter') return 'ok';
  if (key === 'Escape') return 'cancel';
  return null;
}

// What a scanner typed into an open keypad: a code when it is too long or not all digits.
export function scannedCode(buffer: string, maxLength: number): string | null {
  const t = buffer.trim();
  if (t.length < 2) return null;
  return t.length > maxLength || /\D/.test(t) ? t : null;
}

// 12 bytes from the secure random source as 24 lower-case hex characters.
export function randomId(): string {
  const b = new Uint8Array(12);
  crypto.getRandomValues(b);
  return [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
}
