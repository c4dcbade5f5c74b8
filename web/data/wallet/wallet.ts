// The wallet the cloud keeps for a business: reading its answers, the money format, the PIN rule,
// and the checks and body of a withdrawal. Amounts typed by a person are read into hundredths
// (kobo for naira) so no sum or comparison is done on floating text.
import { isRequestError, responseStatus } from '../cloud';
import { hasText, isObj, readKobo, textOf } from '../lib';

type Obj = Record<string, unknown>;

export const CRYPTO_CURRENCIES = ['USDT', 'USDC', 'BTC', 'ETH'] as const;

export function isCrypto(currency: string): boolean {
  return (CRYPTO_CURRENCIES as readonly string[]).includes(currency.toUpperCase());
}

// A number or numeric text; anything else is null.
export function amountOf(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return Number(value);
  return null;
}

const amount0 = (value: unknown) => amountOf(value) ?? 0;
const currencyOf = (value: unknown) => (hasText(value) ? value.trim().toUpperCase() : 'NGN');
const firstText = (...values: unknown[]) => {
  for (const v of values) if (typeof v === 'string' && v !== '') return v;
  if (values.length && typeof values[values.length - 1] === 'number') return String(values[values.length - 1]);
  return '';
};

// ---- the wallet and the pay-in account

export interface Balance {
  currency: string;
  amount: number;
}

export interface WalletDetail {
  balances: Balance[];
  hasPin: boolean;
}

export function readWallet(answer: unknown): WalletDetail {
  const a = isObj(answer) ? answer : {};
  let balances: Balance[] = [];
  if (isObj(a.balances)) {
    balances = Object.entries(a.balances).map(([code, value]) => ({ currency: code.toUpperCase(), amount: amount0(value) }));
  }
  if (balances.length === 0 && 'balance' in a) balances = [{ currency: 'NGN', amount: amount0(a.balance) }];
  const ngn = balances.filter((b) => b.currency === 'NGN');
  return { balances: [...ngn, ...balances.filter((b) => b.currency !== 'NGN')], hasPin: a.has_pin === true };
}

export interface PayInAccount {
  number: string;
  name: string;
  bank: string;
}

export function readPayIn(answer: unknown): PayInAccount | null {
  if (!isObj(answer) || answer.configured === false) return null;
  const number = firstText(answer.account_number);
  if (!number) return null;
  return { number, name: textOf(answer.account_name), bank: textOf(answer.bank_name) };
}

// What a person copies from the pay-in box: only the parts that exist, one to a line.
export function payInCopyText(p: PayInAccount): string {
  const lines: string[] = [];
  if (p.name) lines.push(`Account name: ${p.name}`);
  if (p.bank) lines.push(`Bank: ${p.bank}`);
  if (p.number) lines.push(`Account number: ${p.number}`);
  return lines.join('\n');
}

// ---- lists

export function firstList(answer: unknown, names: readonly string[]): Obj[] {
  if (Array.isArray(answer)) return answer.filter(isObj);
  if (!isObj(answer)) return [];
  for (const n of names) if (Array.isArray(answer[n])) return (answer[n] as unknown[]).filter(isObj);
  return [];
}

export function listTotal(answer: unknown, rows: number): number {
  const t = isObj(answer) ? amountOf(answer.total_count) : null;
  return t !== null && t >= 0 ? t : rows;
}

export interface Deposit {
  id: string;
  date: string;
  from: string;
  amount: number;
  currency: string;
  reference: string;
}

export function readDeposits(answer: unknown): Deposit[] {
  return firstList(answer, ['data', 'deposits', 'entries']).map((r, i) => ({
    id: firstText(r._id, r.id, r.reference) || `deposit-${i}`,
    date: firstText(r.created_at, r.date),
    from: textOf(r.sender_name),
    amount: amount0(r.amount),
    currency: currencyOf(r.currency),
    reference: textOf(r.reference),
  }));
}

export interface Withdrawal {
  id: string;
  date: string;
  to: string;
  amount: number;
  fee: number | null;
  currency: string;
  status: string;
  failure: string;
  reference: string;
}

// "····1234": enough to tell accounts apart without showing the whole number.
export function maskAccount(number: string): string {
  const digits = number.trim();
  return digits.length <= 4 ? digits : `····${digits.slice(-4)}`;
}

export function shortAddress(address: string): string {
  return address.length > 12 ? `${address.slice(0, 6)}…${address.slice(-4)}` : address;
}

function withdrawalTo(r: Obj): string {
  const address = textOf(r.crypto_address);
  if (address) return `${hasText(r.currency) ? r.currency.toUpperCase() : 'USDT'} wallet ${shortAddress(address)}`;
  const number = firstText(r.account_number);
  const bank = textOf(r.bank_name);
  if (bank && number) return `${bank} ${maskAccount(number)}`;
  if (number) return maskAccount(number);
  return firstText(r.account_name, r.beneficiary_name);
}

export function readWithdrawals(answer: unknown): Withdrawal[] {
  return firstList(answer, ['withdrawals', 'data', 'entries']).map((r, i) => ({
    id: firstText(r._id, r.id) || `withdrawal-${i}`,
    date: textOf(r.created_at),
    to: withdrawalTo(r),
    amount: amount0(r.amount),
    fee: amountOf(r.fees),
    currency: currencyOf(r.currency),
    status: textOf(r.status).toLowerCase(),
    failure: textOf(r.failure_reason),
    reference: textOf(r.paystack_reference),
  }));
}

export interface TaxRow {
  id: string;
  date: string;
  order: string;
  sale: number;
  tax: number;
  currency: string;
}

export function readTaxes(answer: unknown): TaxRow[] {
  return firstList(answer, ['taxes', 'data']).map((r, i) => {
    const order = firstText(r.order_id);
    return {
      id: `${order || 'tax'}-${i}`,
      date: firstText(r.timestamp, r.created_at),
      order,
      sale: amount0(r.sale_amount),
      tax: amount0(r.tax),
      currency: currencyOf(r.currency),
    };
  });
}

export interface BankAccount {
  number: string;
  name: string;
  bank: string;
  bankCode: string;
  currency: string;
  isDefault: boolean;
}

export function readBankAccounts(answer: unknown): BankAccount[] {
  return firstList(answer, ['payout_details', 'data'])
    .map((r) => ({
      number: firstText(r.account_number),
      name: firstText(r.account_name, r.beneficiary_name),
      bank: textOf(r.bank_name),
      bankCode: firstText(r.bank_code),
      currency: currencyOf(r.currency),
      isDefault: r.is_default === true,
    }))
    .filter((a) => a.number !== '');
}

export function accountLabel(a: Pick<BankAccount, 'bank' | 'number'>): string {
  return `${a.bank} ${maskAccount(a.number)}`.trim();
}

export interface Bank {
  name: string;
  code: string;
}

export function readBanks(answer: unknown): Bank[] {
  return firstList(answer, ['banks', 'data'])
    .map((b) => ({ name: textOf(b.name), code: firstText(b.code) }))
    .filter((b) => b.name !== '' && b.code !== '');
}

export function resolvedName(answer: unknown): string {
  if (typeof answer === 'string') return answer.trim();
  if (!isObj(answer)) return '';
  const inner = isObj(answer.data) ? answer.data : answer;
  return firstText(inner.account_name).trim();
}

export type StatusTone = 'good' | 'warn' | 'info' | 'bad' | 'neutral';

export const WITHDRAWAL_STATUS_FILTER = ['pending', 'processing', 'success', 'failed', 'reversed'] as const;

export function withdrawalStatus(status: string): { label: string; tone: StatusTone } {
  const s = status.toLowerCase();
  if (s === 'success' || s === 'completed') return { label: 'Success', tone: 'good' };
  if (s === 'pending') return { label: 'Pending', tone: 'warn' };
  if (s === 'processing') return { label: 'Processing', tone: 'info' };
  if (s === 'failed') return { label: 'Failed', tone: 'bad' };
  if (s === 'reversed') return { label: 'Reversed', tone: 'neutral' };
  const words = status.replace(/[_-]/g, ' ');
  return { label: words.charAt(0).toUpperCase() + words.slice(1), tone: 'neutral' };
}

// ---- the money format

// Decimal digits of |x| without an exponent; twelve places are enough to undo binary noise
// (1.15 is stored as 1.1499999…) before the cut.
function plainDigits(x: number, places: number): { whole: string; frac: string } {
  const text = Math.abs(x).toFixed(places);
  const [whole, frac = ''] = text.split('.');
  return { whole, frac };
}

const groupWhole = (whole: string) => whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');

const CRYPTO_PREFIX: Record<string, string> = { USDT: 'USDT ', USDC: 'USDC ', BTC: '₿', ETH: 'Ξ' };

export function currencyPrefix(currency: string): string {
  const code = currency.toUpperCase();
  if (CRYPTO_PREFIX[code]) return CRYPTO_PREFIX[code];
  try {
    const part = new Intl.NumberFormat('en-NG', { style: 'currency', currency: code })
      .formatToParts(0)
      .find((p) => p.type === 'currency');
    if (part?.value) return part.value;
  } catch {
    // an unknown code falls through to the code itself
  }
  return `${code} `;
}

// Cut, never rounded, to two decimals: the wallet never shows more than it holds.
export function walletMoney(amount: number, currency: string): string {
  const code = currency.toUpperCase();
  const { whole, frac } = plainDigits(amount, 12);
  const cents = frac.slice(0, 2).padEnd(2, '0');
  const isZero = /^0*$/.test(whole) && cents === '00';
  const sign = amount < 0 && !isZero ? '−' : '';
  const tail = !isCrypto(code) && cents === '00' ? '' : `.${cents}`;
  return `${sign}${currencyPrefix(code)}${groupWhole(whole)}${tail}`;
}

export function walletMoneyFull(amount: number, currency: string): string {
  const text = new Intl.NumberFormat('en-US', { maximumFractionDigits: 20 }).format(Math.abs(amount));
  return `${amount < 0 ? '−' : ''}${currencyPrefix(currency)}${text}`;
}

export function hiddenMoney(currency: string): string {
  return currency.toUpperCase() === 'NGN' ? '₦••••••' : `${currency.toUpperCase()} ••••••`;
}

// ---- the PIN

const EASY_PINS = new Set(['147258', '258369', '159753', '123321', '135790', '246810']);

export function isWeakWalletPin(pin: string): boolean {
  if (!/^\d{6}$/.test(pin)) return false;
  const d = [...pin].map(Number);
  const step = (a: number, b: number) => (b - a + 10) % 10;
  const s0 = step(d[0], d[1]);
  if ((s0 === 0 || s0 === 1 || s0 === 9) && d.every((x, i) => i === 0 || step(d[i - 1], x) === s0)) return true;
  if (pin === pin.slice(0, 2).repeat(3) || pin === pin.slice(0, 3).repeat(2)) return true;
  if (d[0] === d[1] && d[2] === d[3] && d[4] === d[5]) {
    const a = step(d[0], d[2]);
    if ((a === 1 || a === 9) && step(d[2], d[4]) === a) return true;
  }
  if (EASY_PINS.has(pin)) return true;
  return /^[1-9]00000$/.test(pin);
}

export const PIN_WORDS = {
  hint: '6 digits, not a run, a repeat or a common pattern.',
  short: 'Use 6 digits.',
  weak: 'That PIN is too easy to guess. Choose six digits that are not a run, a repeat or a common pattern.',
  differ: 'The two PINs are different.',
  same: 'Choose a PIN different from the one you use now.',
} as const;

// What is wrong with a new PIN, or null.
export function newPinProblem(pin: string): string | null {
  if (!/^\d{6}$/.test(pin)) return PIN_WORDS.short;
  return isWeakWalletPin(pin) ? PIN_WORDS.weak : null;
}

export const pinDigits = (text: string) => text.replace(/\D/g, '').slice(0, 6);

// ---- withdrawals

// A typed amount in hundredths of the currency, or null when it is not digits with at most two
// decimals above 0.
export function readWithdrawAmount(text: string): number | null {
  // The wallet's balance is the limit here, not the price limit of a product.
  const r = readKobo(text, { max: Number.MAX_SAFE_INTEGER });
  return r.ok && r.value > 0 ? r.value : null;
}

// A balance as the cloud gives it, cut to hundredths, for comparing with a typed amount.
export function hundredthsOf(amount: number): number {
  const { whole, frac } = plainDigits(amount, 12);
  const h = Number(whole) * 100 + Number(frac.slice(0, 2).padEnd(2, '0'));
  return amount < 0 ? -h : h;
}

export const fromHundredths = (h: number) => h / 100;

export interface FeeQuote {
  fee: number;
  deduction: number;
  currency: string;
  // The amount (in hundredths) it was asked for.
  asked: number;
}

export function readFeeQuote(answer: unknown, asked: number, currency: string): FeeQuote | null {
  if (!isObj(answer)) return null;
  const fee = amountOf(answer.total_fee);
  const deduction = amountOf(answer.total_deduction);
  if (fee === null || deduction === null) return null;
  return { fee, deduction, currency: currencyOf(answer.currency ?? currency), asked };
}

// A quote speaks for the form only while it was asked for the same amount and currency.
export function quoteFits(quote: FeeQuote | null | undefined, amount: number | null, currency: string): quote is FeeQuote {
  return !!quote && amount !== null && quote.asked === amount && quote.currency === currency.toUpperCase();
}

export interface WithdrawForm {
  currency: string;
  amountText: string;
  address: string;
  account: string;
  pin: string;
  note: string;
}

export const WITHDRAW_WORDS = {
  unreadable: 'Type an amount like 5000 or 5000.50.',
  empty: 'Type how much to send.',
  address: 'Paste a BSC (BEP-20) address: 0x and 40 letters or digits.',
  account: 'Choose the account.',
  pin: 'Type your 6-digit PIN.',
} as const;

// The amount's problem, shown as soon as it is typed.
export function amountProblem(form: Pick<WithdrawForm, 'amountText' | 'currency'>, balance: number, quote: FeeQuote | null): string | null {
  if (form.amountText.trim() === '') return null;
  const amount = readWithdrawAmount(form.amountText);
  if (amount === null) return WITHDRAW_WORDS.unreadable;
  if (amount > hundredthsOf(balance)) return `That is more than the ${walletMoney(balance, form.currency)} in the wallet.`;
  if (quoteFits(quote, amount, form.currency) && hundredthsOf(quote.deduction) > hundredthsOf(balance)) {
    return `With the ${walletMoney(quote.fee, form.currency)} fee that comes to ${walletMoney(quote.deduction, form.currency)}, more than the wallet holds.`;
  }
  return null;
}

export interface WithdrawProblems {
  amount?: string;
  address?: string;
  account?: string;
  pin?: string;
}

export function withdrawProblems(form: WithdrawForm, balance: number, quote: FeeQuote | null): WithdrawProblems {
  const out: WithdrawProblems = {};
  const amount = form.amountText.trim() === '' ? WITHDRAW_WORDS.empty : amountProblem(form, balance, quote);
  if (amount) out.amount = amount;
  if (isCrypto(form.currency)) {
    if (!/^0x[0-9a-fA-F]{40}$/.test(form.address.trim())) out.address = WITHDRAW_WORDS.address;
  } else if (!form.account) out.account = WITHDRAW_WORDS.account;
  if (!/^\d{6}$/.test(form.pin)) out.pin = WITHDRAW_WORDS.pin;
  return out;
}

export function withdrawBody(form: WithdrawForm, code?: string | null): Obj {
  const amount = fromHundredths(readWithdrawAmount(form.amountText) ?? 0);
  const note = form.note.trim();
  const body: Obj = isCrypto(form.currency)
    ? {
        amount,
        currency: form.currency.toUpperCase(),
        crypto_address: form.address.trim(),
        network: 'BSC',
        pin: form.pin,
        reason: note || 'Crypto withdrawal',
      }
    : { amount, currency: form.currency.toUpperCase(), account_number: form.account, pin: form.pin, reason: note || 'Bank withdrawal' };
  if (code) body.two_factor_code = code;
  return body;
}

export const codeOf = (text: string) => text.replace(/\s+/g, '');

// The reference a finished withdrawal is known by: the payment reference, else its id.
export function withdrawalReference(answer: unknown): string {
  if (!isObj(answer)) return '';
  const inner = isObj(answer.data) ? answer.data : answer;
  return firstText(inner.paystack_reference, inner.reference, inner._id, inner.id);
}

// A withdrawal that failed either was refused by the cloud (it answered, and said no), or its
// outcome is unknown: the request may have reached the cloud and moved the money before the
// answer was lost. Only the first may say that nothing left the wallet.
export type WithdrawFailure = 'refused' | 'unknown';

export function withdrawFailure(error: unknown): WithdrawFailure {
  if (!isRequestError(error)) return 'unknown';
  const status = responseStatus(error);
  if (status === null) return 'unknown';
  // A 408 is a gateway giving up on the cloud, which may still have acted.
  return status >= 400 && status < 500 && status !== 408 ? 'refused' : 'unknown';
}

// ---- the page's shape before data arrives

export interface WalletShape {
  balances: string[];
  payIn: boolean;
  hasPin: boolean;
}

export const DEFAULT_WALLET_SHAPE: WalletShape = { balances: ['NGN'], payIn: false, hasPin: true };

export function readWalletShape(text: string | null): WalletShape {
  if (!text) return DEFAULT_WALLET_SHAPE;
  try {
    const v = JSON.parse(text) as unknown;
    if (!isObj(v)) return DEFAULT_WALLET_SHAPE;
    const balances = Array.isArray(v.balances) ? v.balances.filter((c): c is string => typeof c === 'string') : [];
    return {
      balances: balances.length ? balances : ['NGN'],
      payIn: v.payIn === true,
      hasPin: typeof v.hasPin === 'boolean' ? v.hasPin : true,
    };
  } catch {
    return DEFAULT_WALLET_SHAPE;
  }
}
