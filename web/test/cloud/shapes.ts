// The answers of the cloud whose shape no document fixes, as the stand-in gives them. Screens read
// them defensively; these types are the one place the stand-in and the tests agree on.

// ---- wallet

export interface WalletAnswer {
  balances: Record<string, number>;
  balance?: number;
  has_pin: boolean;
}

export interface PayInAnswer {
  configured: boolean;
  account_number?: string;
  account_name?: string;
  bank_name?: string;
}

export interface Paged<K extends string, T> {
  // One of the names the client looks under, plus the count of every row that matches.
  rows: Record<K, T[]>;
  total_count: number;
}

export interface DepositRow {
  id: string;
  created_at: string;
  sender_name: string;
  amount: number;
  currency: string;
  reference: string;
}

export interface WithdrawalRow {
  id: string;
  created_at: string;
  amount: number;
  fees: number;
  currency: string;
  // pending, processing, success, failed, reversed
  status: string;
  failure_reason?: string;
  // The payment reference a finished withdrawal is known by.
  paystack_reference: string;
  account_number?: string;
  bank_name?: string;
  account_name?: string;
  crypto_address?: string;
  network?: string;
  reason?: string;
}

export interface TaxRowAnswer {
  timestamp: string;
  order_id: string;
  sale_amount: number;
  tax: number;
  currency: string;
}

export interface PayoutRow {
  account_number: string;
  account_name: string;
  bank_name: string;
  bank_code: string;
  currency: string;
  is_default: boolean;
}

// GET /wallet/banks
export interface BankAnswer {
  name: string;
  code: string;
}

// POST /wallet/banks/resolve
export interface ResolveAnswer {
  account_name: string;
  account_number: string;
  bank_code: string;
}

// GET /wallet/withdrawals/fee
export interface FeeAnswer {
  total_fee: number;
  total_deduction: number;
  currency: string;
}

// POST /wallet/withdrawals answered 202: a code was e-mailed.
export interface WithdrawChallenge {
  message: string;
}

// ---- ledger

export interface LedgerSummaryAnswer {
  money_in: number;
  business_expenses: number;
  withdrawals: number;
  net_cash_flow: number;
  currency: string;
}

export interface LedgerLineAnswer {
  id: string;
  date: string;
  label: string;
  reference_type: string;
  summary: string;
  amount: number;
  currency: string;
}

export interface LedgerEntryAnswer {
  transaction_id: string;
  transaction_date: string;
  account_category: string;
  account_type: string;
  debit_amount: number;
  credit_amount: number;
  reference_id: string;
  notes: string;
  currency: string;
}

export interface LedgerPage<T> {
  entries: T[];
  total_count: number;
}

// POST /business-ledger/expenses
export interface ExpenseRequest {
  amount: number;
  description: string;
  expense_type: 'manual';
  expense_category: string;
  notes?: string;
}
