// A keyboard-wedge scanner types a code as a fast burst of keys ending in Enter; a person types
// slower. The collector only sees keys and the time they arrived, so it can be driven by a fake clock.

export const SCAN_GAP_MS = 120;

export type ScanStep =
  | { kind: 'code'; code: string }
  // Enter that ended no code: the page may treat it as a plain Enter.
  | { kind: 'enter' }
  | { kind: 'none' };

export class ScanCollector {
  private buffer = '';
  private last = -Infinity;

  constructor(private readonly gapMs = SCAN_GAP_MS) {}

  // `key` is KeyboardEvent.key; `at` a time in milliseconds.
  key(key: string, at: number): ScanStep {
    if (key === 'Enter') {
      const code = this.buffer.trim();
      this.reset();
      return code.length >= 2 ? { kind: 'code', code } : { kind: 'enter' };
    }
    if (key.length !== 1) return { kind: 'none' };
    if (at - this.last > this.gapMs) this.buffer = '';
    this.buffer += key;
    this.last = at;
    return { kind: 'none' };
  }

  reset(): void {
    this.buffer = '';
    this.last = -Infinity;
  }

  get pending(): string {
    return this.buffer;
  }
}
