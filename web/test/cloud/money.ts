// The stand-in's wallet and ledger: one of each per business, kept in memory. Tests seed and read
// them with `moneyOf(state, businessId)`; the routes follow the shapes in shapes.ts.
import { bodyObject, HttpError, ok, text, type RequestInfo, type Router } from './http';
import { requireBusiness, requireUser } from './rest';
import type {
  BankAnswer,
  DepositRow,
  LedgerEntryAnswer,
  LedgerLineAnswer,
  PayInAnswer,
  PayoutRow,
  TaxRowAnswer,
  WithdrawalRow,
} from './shapes';
import { newId, type Business, type CloudState } from './state';

export interface MoneyBook {
  balances: Record<string, number>;
  pin: string | null;
  // A withdrawal without an e-mailed code is answered 202 while this is on.
  twoFactor: boolean;
  payIn: PayInAnswer;
  deposits: DepositRow[];
  withdrawals: WithdrawalRow[];
  taxes: TaxRowAnswer[];
  payouts: PayoutRow[];
  banks: BankAnswer[];
  // "<bank code>:<account number>" → the name the bank gives for it.
  bankNames: Record<string, string>;
  // The fee the cloud charges for a withdrawal of an amount.
  fee: (amount: number) => number;
  lines: LedgerLineAnswer[];
  entries: LedgerEntryAnswer[];
  // The CSV export answers with this status instead of a file while set.
  exportFails: number | null;
}

const books = new WeakMap<Business, MoneyBook>();

const cents = (x: number) => Math.round(x * 100) / 100;

function freshBook(): MoneyBook {
  return {
    balances: { NGN: 0 },
    pin: null,
    twoFactor: false,
    payIn: { configured: false },
    deposits: [],
    withdrawals: [],
    taxes: [],
    payouts: [],
    banks: [
      { name: 'Access Bank', code: '044' },
      { name: 'GTBank', code: '058' },
      { name: 'Zenith Bank', code: '057' },
    ],
    bankNames: {},
    fee: (amount) => cents(10 + amount * 0.005),
    lines: [],
    entries: [],
    exportFails: null,
  };
}

export function moneyOf(state: CloudState, businessId: string): MoneyBook {
  const b = state.businesses.get(businessId);
  if (!b) throw new Error(`No business ${businessId}`);
  return bookOf(b);
}

function bookOf(b: Business): MoneyBook {
  let book = books.get(b);
  if (!book) books.set(b, (book = freshBook()));
  return book;
}

function page<T>(rows: T[], query: URLSearchParams, sizeName = 'per_page'): { slice: T[]; total: number } {
  const size = Math.max(1, Number(query.get(sizeName) ?? query.get('limit') ?? 20) || 20);
  const at = Math.max(1, Number(query.get('page') ?? 1) || 1);
  return { slice: rows.slice((at - 1) * size, at * size), total: rows.length };
}

function inPeriod(date: string, query: URLSearchParams): boolean {
  const day = date.slice(0, 10);
  const start = query.get('start_date');
  const end = query.get('end_date');
  return (!start || day >= start) && (!end || day <= end);
}

const newest = <T extends { created_at?: string; date?: string; transaction_date?: string }>(rows: T[]) =>
  [...rows].sort((a, b) => String(b.created_at ?? b.date ?? b.transaction_date).localeCompare(String(a.created_at ?? a.date ?? a.transaction_date)));

// Adds a line to the ledger with its two account entries, as the cloud books a movement.
export function bookLine(book: MoneyBook, line: Omit<LedgerLineAnswer, 'id' | 'currency'> & { currency?: string }): LedgerLineAnswer {
  const full: LedgerLineAnswer = { id: newId(), currency: 'NGN', ...line };
  book.lines.push(full);
  const out = line.amount < 0 || /expense|withdraw|refund|payout/i.test(line.label);
  const abs = Math.abs(line.amount);
  const pair: Array<[string, string, number, number]> = out
    ? [
        [line.reference_type === 'withdrawal' ? 'withdrawals' : 'expenses', 'expense', abs, 0],
        ['cash', 'asset', 0, abs],
      ]
    : [
        ['cash', 'asset', abs, 0],
        ['sales_revenue', 'revenue', 0, abs],
      ];
  for (const [category, type, debit, credit] of pair) {
    book.entries.push({
      transaction_id: full.id,
      transaction_date: line.date,
      account_category: category,
      account_type: type,
      debit_amount: debit,
      credit_amount: credit,
      reference_id: full.id,
      notes: line.summary,
      currency: full.currency,
    });
  }
  return full;
}

function summaryOf(book: MoneyBook, query: URLSearchParams) {
  let moneyIn = 0;
  let spent = 0;
  let withdrawn = 0;
  for (const l of book.lines) {
    if (!inPeriod(l.date, query)) continue;
    const abs = Math.abs(l.amount);
    if (l.reference_type === 'withdrawal') withdrawn += abs;
    else if (l.reference_type.includes('expense')) spent += abs;
    else if (l.amount > 0) moneyIn += abs;
  }
  return {
    money_in: cents(moneyIn),
    business_expenses: cents(spent),
    withdrawals: cents(withdrawn),
    net_cash_flow: cents(moneyIn - spent - withdrawn),
    currency: 'NGN',
  };
}

function fieldError(field: string, msg: string): HttpError {
  return new HttpError(422, [{ loc: ['body', field], field, msg }]);
}

export function addMoneyRoutes(router: Router, state: CloudState): void {
  const withBook = (req: RequestInfo) => {
    const user = requireUser(state, req);
    const b = requireBusiness(state, req, user);
    if (!state.isOwner(user, b)) throw new HttpError(403, 'Only the business owner can use the wallet.');
    return { user, b, book: bookOf(b) };
  };

  router.add('GET', '/business/payment-providers/paystack/virtual-account', (req) => ok(withBook(req).book.payIn));

  router.add('GET', '/wallet', (req) => {
    const { book } = withBook(req);
    return ok({ balances: { ...book.balances }, has_pin: book.pin !== null });
  });

  router.add('GET', '/wallet/deposits', (req) => {
    const { book } = withBook(req);
    const { slice, total } = page(newest(book.deposits), req.query);
    return ok({ data: slice, total_count: total });
  });

  router.add('GET', '/wallet/withdrawals', (req) => {
    const { book } = withBook(req);
    const status = req.query.get('status');
    const rows = newest(book.withdrawals).filter((w) => !status || w.status === status);
    const { slice, total } = page(rows, req.query);
    return ok({ withdrawals: slice, total_count: total });
  });

  router.add('GET', '/wallet/taxes', (req) => {
    const { book } = withBook(req);
    const { slice, total } = page(book.taxes, req.query);
    return ok({ taxes: slice, total_count: total });
  });

  router.add('GET', '/wallet/payout-details', (req) => {
    const { book } = withBook(req);
    const { slice, total } = page(book.payouts, req.query);
    return ok({ payout_details: slice, total_count: total });
  });

  router.add('POST', '/wallet/pin', (req) => {
    const { book } = withBook(req);
    const pin = text(bodyObject(req).pin) ?? '';
    if (!/^\d{6}$/.test(pin)) throw fieldError('pin', 'The PIN must be 6 digits.');
    if (book.pin !== null) throw new HttpError(400, 'The wallet already has a PIN.');
    book.pin = pin;
    return ok({ message: 'PIN set.' }, 201);
  });

  router.add('PUT', '/wallet/pin', (req) => {
    const { book } = withBook(req);
    const body = bodyObject(req);
    if (book.pin === null) throw new HttpError(400, 'The wallet has no PIN yet.');
    if (text(body.old_pin) !== book.pin) throw fieldError('old_pin', 'That is not your current PIN.');
    const next = text(body.new_pin) ?? '';
    if (!/^\d{6}$/.test(next)) throw fieldError('new_pin', 'The PIN must be 6 digits.');
    book.pin = next;
    return ok({ message: 'PIN changed.' });
  });

  router.add('GET', '/wallet/banks', (req) => ok(withBook(req).book.banks));

  router.add('POST', '/wallet/banks/resolve', (req) => {
    const { book } = withBook(req);
    const body = bodyObject(req);
    const code = text(body.bank_code) ?? '';
    const number = text(body.account_number) ?? '';
    const name = book.bankNames[`${code}:${number}`];
    if (!name) throw new HttpError(400, 'Could not resolve the account with the bank.');
    return ok({ account_name: name, account_number: number, bank_code: code });
  });

  router.add('POST', '/wallet/payout-details', (req) => {
    const { book } = withBook(req);
    const body = bodyObject(req);
    const number = text(body.account_number) ?? '';
    if (!/^\d{10}$/.test(number)) throw fieldError('account_number', 'The account number must be 10 digits.');
    if (book.payouts.some((p) => p.account_number === number)) throw new HttpError(409, 'That account is already added.');
    const isDefault = body.is_default === true || book.payouts.length === 0;
    if (isDefault) for (const p of book.payouts) p.is_default = false;
    const row: PayoutRow = {
      account_number: number,
      account_name: text(body.beneficiary_name) ?? '',
      bank_name: text(body.bank_name) ?? '',
      bank_code: text(body.bank_code) ?? '',
      currency: text(body.currency) ?? 'NGN',
      is_default: isDefault,
    };
    book.payouts.push(row);
    return ok(row, 201);
  });

  router.add('PUT', '/wallet/payout-details/:account', (req) => {
    const { book } = withBook(req);
    const row = book.payouts.find((p) => p.account_number === req.params.account);
    if (!row) throw new HttpError(404, 'Account not found.');
    for (const p of book.payouts) p.is_default = p === row;
    return ok(row);
  });

  router.add('DELETE', '/wallet/payout-details/:account', (req) => {
    const { book } = withBook(req);
    const before = book.payouts.length;
    book.payouts = book.payouts.filter((p) => p.account_number !== req.params.account);
    if (book.payouts.length === before) throw new HttpError(404, 'Account not found.');
    if (book.payouts.length && !book.payouts.some((p) => p.is_default)) book.payouts[0].is_default = true;
    return ok({ message: 'Removed.' });
  });

  router.add('GET', '/wallet/withdrawals/fee', (req) => {
    const { book } = withBook(req);
    const amount = Number(req.query.get('amount'));
    if (!(amount > 0)) throw fieldError('amount', 'The amount must be above 0.');
    const fee = book.fee(amount);
    return ok({ total_fee: fee, total_deduction: cents(amount + fee), currency: (req.query.get('currency') ?? 'NGN').toUpperCase() });
  });

  router.add('POST', '/wallet/withdrawals', (req) => {
    const { user, book } = withBook(req);
    const body = bodyObject(req);
    const currency = (text(body.currency) ?? 'NGN').toUpperCase();
    const amount = typeof body.amount === 'number' ? body.amount : NaN;
    if (!(amount > 0)) throw fieldError('amount', 'The amount must be above 0.');
    if (book.pin === null) throw new HttpError(400, 'Create a wallet PIN first.');
    if (text(body.pin) !== book.pin) throw fieldError('pin', 'Wrong PIN.');
    const crypto = typeof body.crypto_address === 'string';
    const account = crypto ? undefined : book.payouts.find((p) => p.account_number === text(body.account_number));
    if (!crypto && !account) throw new HttpError(400, 'Add that bank account before sending money to it.');
    const fee = crypto ? 0 : book.fee(amount);
    if (cents(amount + fee) > (book.balances[currency] ?? 0)) throw new HttpError(400, 'Insufficient wallet balance.');
    const code = text(body.two_factor_code);
    if (book.twoFactor) {
      if (!code) {
        state.issueCode(user, 'withdrawal');
        return ok({ message: `We emailed a code to ${user.email}.` }, 202);
      }
      if (!state.takeCode(user, code, 'withdrawal')) throw new HttpError(400, 'That code is wrong or has expired.');
    }
    book.balances[currency] = cents((book.balances[currency] ?? 0) - amount - fee);
    const row: WithdrawalRow = {
      id: newId(),
      created_at: state.isoNow(),
      amount,
      fees: fee,
      currency,
      status: 'pending',
      paystack_reference: `PSK-${newId().slice(0, 10).toUpperCase()}`,
      reason: text(body.reason),
      ...(crypto
        ? { crypto_address: String(body.crypto_address), network: text(body.network) }
        : { account_number: account!.account_number, bank_name: account!.bank_name, account_name: account!.account_name }),
    };
    book.withdrawals.push(row);
    if (currency === 'NGN') {
      bookLine(book, { date: row.created_at, label: 'Withdrawal', reference_type: 'withdrawal', summary: row.reason ?? '', amount: -cents(amount + fee) });
    }
    return ok(row, 201);
  });

  // ---- ledger

  router.add('GET', '/business-ledger/summary/slim', (req) => ok(summaryOf(withBook(req).book, req.query)));

  const linesFor = (book: MoneyBook, query: URLSearchParams) => {
    const type = query.get('reference_type');
    return newest(book.lines).filter((l) => inPeriod(l.date, query) && (!type || l.reference_type === type));
  };

  router.add('GET', '/business-ledger/audit-trail/slim', (req) => {
    const { book } = withBook(req);
    const { slice, total } = page(linesFor(book, req.query), req.query, 'limit');
    return ok({ entries: slice, total_count: total });
  });

  router.add('GET', '/business-ledger/audit-trail', (req) => {
    const { book } = withBook(req);
    const ids = new Set(linesFor(book, req.query).map((l) => l.id));
    const rows = newest(book.entries).filter((e) => ids.has(e.transaction_id));
    const { slice, total } = page(rows, req.query, 'limit');
    return ok({ data: slice, total });
  });

  router.add('POST', '/business-ledger/expenses', (req) => {
    const { book } = withBook(req);
    const body = bodyObject(req);
    const amount = typeof body.amount === 'number' ? body.amount : NaN;
    if (!(amount > 0)) throw fieldError('amount', 'The amount must be above 0.');
    const description = (text(body.description) ?? '').trim();
    if (description.length < 3) throw fieldError('description', 'Describe the expense.');
    const line = bookLine(book, {
      date: state.isoNow(),
      label: 'Expense',
      reference_type: 'manual_expense',
      summary: text(body.notes) ? `${description} (${text(body.notes)})` : description,
      amount: -amount,
    });
    return ok({ id: line.id, message: 'Expense recorded.', expense_category: text(body.expense_category) ?? 'operations' }, 201);
  });

  router.add('GET', '/business-ledger/export/csv', (req) => {
    const { book } = withBook(req);
    if (book.exportFails !== null) throw new HttpError(book.exportFails, 'The export is not available right now.');
    const rows = linesFor(book, req.query).map((l) => [l.date.slice(0, 10), l.label, l.summary, l.amount.toFixed(2)].join(','));
    return { status: 200, body: Buffer.from(['Date,What,Details,Amount', ...rows].join('\r\n') + '\r\n'), headers: { 'content-type': 'text/csv; charset=utf-8' } };
  });
}
