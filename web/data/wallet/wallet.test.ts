import { describe, expect, it } from 'vitest';
import { RequestError } from '../cloud';
import {
  amountProblem,
  isWeakWalletPin,
  readBankAccounts,
  readWallet,
  readWithdrawAmount,
  readWithdrawals,
  walletMoney,
  walletMoneyFull,
  withdrawBody,
  withdrawFailure,
  withdrawProblems,
  type WithdrawForm,
} from './wallet';

describe('wallet answers', () => {
  it('puts NGN first and falls back to the single balance', () => {
    expect(readWallet({ balances: { usdt: 12.5, ngn: 3000 }, has_pin: true })).toEqual({
      balances: [
        { currency: 'NGN', amount: 3000 },
        { currency: 'USDT', amount: 12.5 },
      ],
      hasPin: true,
    });
    expect(readWallet({ balances: {}, balance: 500, has_pin: 'yes' })).toEqual({ balances: [{ currency: 'NGN', amount: 500 }], hasPin: false });
  });

  it('says where a withdrawal went without showing whole numbers', () => {
    const rows = readWithdrawals({
      withdrawals: [
        { id: 'w1', bank_name: 'GTBank', account_number: '0123456789', amount: 5000, fees: 50, status: 'SUCCESS' },
        { crypto_address: '0x' + 'ab'.repeat(20), currency: 'usdc', amount: 1 },
        { account_name: 'Ada Obi', amount: 2 },
      ],
    });
    expect(rows.map((r) => r.to)).toEqual(['GTBank ····6789', 'USDC wallet 0xabab…abab', 'Ada Obi']);
    expect(rows[0]).toMatchObject({ fee: 50, status: 'success' });
    expect(rows[1]).toMatchObject({ id: 'withdrawal-1', fee: null });
  });

  it('drops bank accounts without a number', () => {
    expect(readBankAccounts({ payout_details: [{ account_number: '' }, { account_number: '1234', beneficiary_name: 'A', is_default: true }] })).toEqual([
      { number: '1234', name: 'A', bank: '', bankCode: '', currency: 'NGN', isDefault: true },
    ]);
  });
});

describe('wallet money', () => {
  it.each([
    [7397.567, 'NGN', '₦7,397.56'],
    [7397, 'NGN', '₦7,397'],
    [1.15, 'NGN', '₦1.15'],
    [0.29, 'NGN', '₦0.29'],
    [5, 'USDT', 'USDT 5.00'],
    [0.123456, 'BTC', '₿0.12'],
    [2.999, 'ETH', 'Ξ2.99'],
    [-1500.5, 'NGN', '−₦1,500.50'],
    [-0.001, 'NGN', '₦0'],
    [1234567.891, 'NGN', '₦1,234,567.89'],
  ])('%s %s is %s', (amount, currency, text) => {
    expect(walletMoney(amount, currency)).toBe(text);
  });

  it('shows the full amount on hover without cutting it', () => {
    expect(walletMoneyFull(7397.567, 'NGN')).toBe('₦7,397.567');
    expect(walletMoneyFull(0.00012345, 'USDT')).toBe('USDT 0.00012345');
  });
});

describe('isWeakWalletPin', () => {
  it.each([
    ['123456', true],
    ['654321', true],
    ['890123', true],
    ['210987', true],
    ['777777', true],
    ['121212', true],
    ['123123', true],
    ['112233', true],
    ['998877', true],
    ['990011', true],
    ['100000', true],
    ['900000', true],
    ['147258', true],
    ['246810', true],
    ['000000', true],
    ['000001', false],
    ['482913', false],
    ['112244', false],
    ['135792', false],
  ])('%s → %s', (pin, weak) => {
    expect(isWeakWalletPin(pin)).toBe(weak);
  });
});

describe('withdrawals', () => {
  it.each([
    ['5,000.5', 500050],
    ['₦ 5000', 500000],
    ['5000.555', null],
    ['0', null],
    ['0.00', null],
    ['-5', null],
    ['5e3', null],
    ['', null],
  ])('reads %j as %j hundredths', (text, h) => {
    expect(readWithdrawAmount(text)).toBe(h);
  });

  const form: WithdrawForm = { currency: 'NGN', amountText: '5000', address: '', account: '0123456789', pin: '482913', note: '' };

  it('checks the amount against the balance and the quoted deduction', () => {
    expect(amountProblem(form, 5000, null)).toBeNull();
    expect(amountProblem({ ...form, amountText: '5000.01' }, 5000.009, null)).toBe('That is more than the ₦5,000 in the wallet.');
    const quote = { fee: 53.75, deduction: 5053.75, currency: 'NGN', asked: 500000 };
    expect(amountProblem(form, 5050, quote)).toBe('With the ₦53.75 fee that comes to ₦5,053.75, more than the wallet holds.');
    // A quote for another amount says nothing about this one.
    expect(amountProblem({ ...form, amountText: '4000' }, 5050, quote)).toBeNull();
  });

  it('lists every missing piece after a press', () => {
    expect(withdrawProblems({ ...form, amountText: '', account: '', pin: '12' }, 100, null)).toEqual({
      amount: 'Type how much to send.',
      account: 'Choose the account.',
      pin: 'Type your 6-digit PIN.',
    });
    expect(withdrawProblems({ ...form, currency: 'USDT', amountText: '1', address: '0x123' }, 5, null)).toEqual({
      address: 'Paste a BSC (BEP-20) address: 0x and 40 letters or digits.',
    });
  });

  it('builds the bank and crypto bodies', () => {
    expect(withdrawBody({ ...form, amountText: '1,500.50', note: '  Rent  ' }, '1234 56')).toEqual({
      amount: 1500.5,
      currency: 'NGN',
      account_number: '0123456789',
      pin: '482913',
      reason: 'Rent',
      two_factor_code: '1234 56',
    });
    const address = '0x' + 'A1'.repeat(20);
    expect(withdrawBody({ ...form, currency: 'usdt', amountText: '10', address: ` ${address} ` })).toEqual({
      amount: 10,
      currency: 'USDT',
      crypto_address: address,
      network: 'BSC',
      pin: '482913',
      reason: 'Crypto withdrawal',
    });
  });

  it('calls only an answered refusal a refusal', () => {
    const answered = (status: number) =>
      new RequestError('x', 'bad-response', { url: '/' }, { status, data: {}, statusText: '', headers: {}, config: { url: '/' } });
    expect(withdrawFailure(answered(400))).toBe('refused');
    expect(withdrawFailure(answered(422))).toBe('refused');
    expect(withdrawFailure(answered(429))).toBe('refused');
    expect(withdrawFailure(answered(408))).toBe('unknown');
    expect(withdrawFailure(answered(502))).toBe('unknown');
    expect(withdrawFailure(new RequestError('timeout of 30000ms exceeded', 'timed-out', { url: '/' }))).toBe('unknown');
    expect(withdrawFailure(new RequestError('Network Error', 'network', { url: '/' }))).toBe('unknown');
    expect(withdrawFailure(new Error('what'))).toBe('unknown');
  });
});
