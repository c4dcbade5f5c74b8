// Receipt settings kept on this computer. The till, the receipt printer, the customer display and the
// settings screen share one copy in memory and hear of every change at once.
import { usableLocalStorage, type KeyValueStorage } from '../../../../data/till';

export interface ReceiptSettings {
  message: string;
  returns: string;
  showCustomer: boolean;
  showItemCount: boolean;
  showTaxId: boolean;
  showLogo: boolean;
  font: 'sans' | 'mono';
  paper: '58' | '80';
  autoPrint: boolean;
  customerScreen: boolean;
}

export const RECEIPT_KEY = 'vorna.receipt';
const LEGACY_AUTO_PRINT = 'vorna.pos.autoPrint';

export const RECEIPT_DEFAULTS: ReceiptSettings = {
  message: 'Thank you for shopping with us',
  returns: '',
  showCustomer: true,
  showItemCount: true,
  showTaxId: false,
  showLogo: true,
  font: 'sans',
  paper: '80',
  autoPrint: true,
  customerScreen: true,
};

const bool = (v: unknown, d: boolean) => (typeof v === 'boolean' ? v : d);

export function normaliseReceiptSettings(v: unknown, legacyAutoPrint: string | null = null): ReceiptSettings {
  const s = typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  const d = RECEIPT_DEFAULTS;
  return {
    message: typeof s.message === 'string' ? s.message.slice(0, 120) : d.message,
    returns: typeof s.returns === 'string' ? s.returns.slice(0, 120) : d.returns,
    showCustomer: bool(s.showCustomer, d.showCustomer),
    showItemCount: bool(s.showItemCount, d.showItemCount),
    showTaxId: bool(s.showTaxId, d.showTaxId),
    showLogo: bool(s.showLogo, d.showLogo),
    font: s.font === 'mono' || s.font === 'sans' ? s.font : d.font,
    paper: s.paper === '58' || s.paper === '80' ? s.paper : d.paper,
    autoPrint: typeof s.autoPrint === 'boolean' ? s.autoPrint : legacyAutoPrint !== 'off',
    customerScreen: bool(s.customerScreen, d.customerScreen),
  };
}

// One record read once, merged on write and announced to subscribers. Used for the receipt, till
// and keyboard settings alike.
export class LocalRecord<T> {
  private value: T | null = null;
  private readonly listeners = new Set<(v: T) => void>();

  constructor(
    private readonly key: string,
    private readonly normalise: (raw: unknown, storage: KeyValueStorage | null) => T,
    private readonly storage: () => KeyValueStorage | null = () => usableLocalStorage(),
  ) {}

  get(): T {
    if (this.value === null) {
      const st = this.storage();
      let raw: unknown = undefined;
      try {
        const text = st?.getItem(this.key);
        raw = text == null ? undefined : JSON.parse(text);
      } catch {
        raw = undefined;
      }
      this.value = this.normalise(raw, st);
    }
    return this.value;
  }

  set(change: Partial<T>): T {
    const next = this.normalise({ ...this.get(), ...change }, this.storage());
    this.value = next;
    try {
      this.storage()?.setItem(this.key, JSON.stringify(next));
    } catch {
      // kept in memory for this session
    }
    for (const fn of [...this.listeners]) fn(next);
    return next;
  }

  subscribe(fn: (v: T) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  // Tests and a store switch start from what is stored again.
  reload(): void {
    this.value = null;
  }
}

export const receiptSettings = new LocalRecord<ReceiptSettings>(RECEIPT_KEY, (raw, st) => {
  let legacy: string | null = null;
  try {
    legacy = st?.getItem(LEGACY_AUTO_PRINT) ?? null;
  } catch {
    legacy = null;
  }
  return normaliseReceiptSettings(raw, legacy);
});
