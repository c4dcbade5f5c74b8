import { describe, expect, it } from 'vitest';
import { noteWords, refusalTitle, typeLabel } from './feed';

describe('notes the cloud leaves', () => {
  it.each<[string, Record<string, unknown>, string, string]>([
    ['oversold', { adjustment: { short_by: 3 } }, 'Sold more than Vorna had in stock',
      "The sale was recorded, but Vorna's stock was lower than what was sold (short by 3). Count the item and adjust its stock if needed."],
    ['price_differs', { adjustment: { charged: 150000, current: 175050 } }, 'The price changed before this sale was sent',
      'The customer was charged ₦1,500 (the price on this computer), but the item now costs ₦1,750.50. The sale keeps the price the customer paid.'],
    ['price_differs', {}, 'The price changed before this sale was sent',
      'The customer was charged (the price on this computer). The sale keeps the price the customer paid.'],
    ['rejected', { type: 'shift.cash_movement', error: 'Shift closed' }, "Vorna didn't take this cash added or paid out",
      'It was not valid and will never be accepted. Shift closed You can remove it.'],
    ['needs_attention', {}, "Vorna didn't take this change", expect.stringMatching(/^It is kept on this computer and is not lost\. Fix the cause/) as unknown as string],
    ['stock_recount_due', { type: 'inventory.update' }, 'Stock recount due', 'Vorna flagged this product change for review.'],
  ])('%s', (kind, detail, title, body) => {
    expect(noteWords(kind, detail)).toEqual({ severity: expect.any(String), title, body });
  });

  it('names unknown command types by themselves', () => {
    expect(typeLabel('wallet.withdraw')).toBe('wallet.withdraw');
    expect(refusalTitle('wallet.withdraw')).toBe("Vorna didn't take this wallet.withdraw");
    expect(refusalTitle('shift.cash_movement', { kind: 'out' })).toBe("Vorna didn't take this cash paid out");
    expect(typeLabel('constructor')).toBe('constructor');
  });
});
