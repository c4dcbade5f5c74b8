import { describe, expect, it } from 'vitest';
import { readCsv } from '../csv';
import {
  expenseBody,
  ledgerDates,
  ledgerEntriesCsv,
  ledgerFileName,
  ledgerLinesCsv,
  readAllPages,
  readLedgerEntries,
  readLedgerLines,
  readLedgerSummary,
} from './ledger';

const local = (y: number, m: number, d: number) => new Date(y, m - 1, d).getTime();

describe('ledger periods and file names', () => {
  it('sends the last day of the period and names the file after it', () => {
    const march = ledgerDates({ from: local(2026, 3, 1), to: local(2026, 4, 1) });
    expect(march).toEqual({ start_date: '2026-03-01', end_date: '2026-03-31' });
    expect(ledgerFileName(false, march, 0)).toBe('Vorna_Ledger_2026-03-01_to_2026-03-31.csv');
    const day = ledgerDates({ from: local(2026, 12, 13), to: local(2026, 12, 14) });
    expect(ledgerFileName(true, day, 0)).toBe('Vorna_Ledger_advanced_2026-12-13.csv');
    // An empty period never ends before it starts.
    expect(ledgerDates({ from: local(2026, 5, 2), to: local(2026, 5, 2) })).toEqual({ start_date: '2026-05-02', end_date: '2026-05-02' });
    expect(ledgerFileName(false, null, local(2026, 7, 9) + 3600_000)).toBe('Vorna_Ledger_2026-07-09.csv');
  });
});

describe('ledger answers', () => {
  it('works out what is left when the cloud does not say', () => {
    expect(readLedgerSummary({ money_in: 1000.1, business_expenses: 200.2, withdrawals: 0.3 })).toMatchObject({ left: 799.6, currency: 'NGN' });
    expect(readLedgerSummary({ money_in: 1, net_cash_flow: -5, currency: 'ngn' })).toMatchObject({ left: -5, currency: 'NGN' });
  });

  it('drops details that only repeat the amount and marks money out', () => {
    const lines = readLedgerLines({
      entries: [
        { id: 'a', label: 'Sale', summary: 'Sale NGN 1,500.00', amount: 1500, date: '2026-03-02T10:00:00Z' },
        { id: 'b', label: 'Sale', summary: 'Sale NGN 1,500.00', amount: 1200 },
        { id: 'c', reference_type: 'manual_expense', description: 'Generator fuel', amount: 3000 },
        { id: 'd', label: 'Payout to bank', summary: 'Wallet payout ₦ 800', amount: 800 },
        { id: 'e', label: 'Sale', amount: null },
        { id: 'f', amount: 10 },
        { id: 'g', label: 'Adjustment', notes: 'Till short', amount: -20 },
      ],
    });
    expect(lines.map((l) => [l.id, l.label, l.summary, l.amount, l.out])).toEqual([
      ['a', 'Sale', '', 1500, false],
      ['b', 'Sale', 'Sale NGN 1,500.00', 1200, false],
      ['c', 'Expense added by hand', 'Generator fuel', -3000, true],
      ['d', 'Payout to bank', '', -800, true],
      ['g', 'Adjustment', 'Till short', -20, true],
    ]);
  });

  it('reads account entries with either field spelling', () => {
    expect(readLedgerEntries({ data: [{ transaction_id: 't', date: '2026-03-01', account_category: 'cash_at_bank', account_type: 'asset', debit: 5, credit_amount: 0, reference: 'R1', description: 'x' }] })).toEqual([
      { id: 't-0', date: '2026-03-01', account: 'Cash at bank', type: 'Asset', debit: 5, credit: 0, reference: 'R1', notes: 'x', currency: 'NGN' },
    ]);
  });
});

describe('ledger export', () => {
  it('reads pages until the total or an empty page', async () => {
    const asked: number[] = [];
    const rows = await readAllPages(async (page) => {
      asked.push(page);
      return { rows: page <= 2 ? [page * 10, page * 10 + 1] : [], total: 4 };
    });
    expect(rows).toEqual([10, 11, 20, 21]);
    expect(asked).toEqual([1, 2]);
    asked.length = 0;
    await readAllPages(async (page) => (asked.push(page), { rows: page < 3 ? [1] : [], total: 99 }));
    expect(asked).toEqual([1, 2, 3]);
  });

  it('writes naira amounts exactly and guards formulas', () => {
    const text = ledgerLinesCsv([{ id: 'x', date: '2026-03-02T10:00:00Z', label: 'Expense', summary: '=1+2', amount: -1500.5, currency: 'NGN', out: true }]);
    expect(text.startsWith('\uFEFF')).toBe(true);
    expect(readCsv(text)).toEqual([
      ['Date', 'What', 'Details', 'Amount (naira)'],
      ['2026-03-02', 'Expense', "'=1+2", '-1500.50'],
    ]);
    const adv = ledgerEntriesCsv([{ id: 'y', date: '2026-03-02', account: 'Cash', type: 'Asset', debit: 0, credit: 0.1, reference: 'R', notes: '', currency: 'NGN' }]);
    expect(readCsv(adv)[1]).toEqual(['2026-03-02', 'Cash', 'Asset', '', '0.10', 'R', '']);
  });

  it('sends an expense in naira from the kobo it was read in', () => {
    expect(expenseBody({ amountText: '1,500.50', description: ' Fuel ', category: 'utilities', notes: '  ' })).toEqual({
      amount: 1500.5,
      description: 'Fuel',
      expense_type: 'manual',
      expense_category: 'utilities',
    });
    expect(expenseBody({ amountText: '₦0.1', description: 'x', category: 'rent', notes: 'wk 3' })).toMatchObject({ amount: 0.1, notes: 'wk 3' });
  });
});
