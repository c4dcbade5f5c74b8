// The answers of the stand-in whose shape the desktop program reads but no other document fixes.
// These are the contract: screens, the stand-in and the flow tests all read the same names here.

// ---- online orders (money in naira) ----

export interface OrderTimelineEntry {
  status: string;
  date: string;
  note?: string;
  location?: string | { address?: string; name?: string; street?: string; city?: string; state?: string; country?: string };
}

export interface OrderItem {
  item_id: string;
  name: string;
  quantity: number;
  price: number;
}

export interface OrderOwner {
  id: string;
  name: string;
  phone_no: string;
  email: string;
}

export interface OrderRecord {
  id: string;
  _id: string;
  name?: string;
  reference?: string;
  created_at: string;
  eta?: string;
  location: OrderTimelineEntry['location'];
  timeline: OrderTimelineEntry[];
  items: OrderItem[];
  owner: OrderOwner;
}

// GET /orders/
export interface OrderList {
  orders: OrderRecord[];
  total_orders: number;
  // Counts per status over all the business's orders, whatever the filter (the dashboard's "to process").
  aggregates: Record<string, { count: number }>;
}

// GET /orders/aggregates
export interface OrderAggregates {
  total_orders: number;
  aggregates: Record<string, { count: number }>;
}

// POST /orders/{customerId}
export interface NewOrderBody {
  eta: string;
  timeline: OrderTimelineEntry[];
  items: Array<Pick<OrderItem, 'item_id' | 'name' | 'quantity'>>;
  location: string;
}

// PUT /orders/
export type OrderUpdateBody = { id: string; status: OrderTimelineEntry } | { id: string; eta: string };

// ---- custom orders and invoices ----

export type CustomOrderAddress = string | { street?: string; city?: string; state?: string; zip_code?: string; country?: string };

export interface CustomOrderComment {
  comment: string;
  created_at: string;
}

export interface CustomOrderRecord {
  id: string;
  reference: string;
  status: 'pending' | 'reviewing' | 'settled' | 'archived';
  created_at: string;
  name: string;
  email: string | null;
  phone_no: string;
  description: string;
  address?: CustomOrderAddress;
  item_id?: string;
  item_name?: string;
  comments: CustomOrderComment[];
}

// GET /custom-orders/
export interface CustomOrderList {
  data: CustomOrderRecord[];
  total: number;
}

// POST /custom-orders/{id}/invoice
export interface InvoiceBody {
  customer: { name: string; email: string | null; phone_no: string | null; address: CustomOrderAddress | null };
  items: Array<{ item_id: string; name: string; quantity: number }>;
  memo: string | null;
}

// The invoice as the stand-in numbers and prices it (kobo, so tests compare whole numbers).
export interface InvoiceRecord {
  id: string;
  number: string;
  request_id: string;
  customer: InvoiceBody['customer'];
  items: Array<{ item_id: string; name: string; quantity: number; price: number; amount: number }>;
  total_kobo: number;
  memo: string | null;
  sent_to: string | null;
  created_at: string;
}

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

// ---- the business's team, roles and locations ----

// GET /business/operators (and the older GET /users/): a plain list of these.
export interface Operator {
  id: string;
  name: string;
  email: string;
  // The role as sent: its id, or a name.
  role: string;
  role_id: string;
  is_active: boolean;
}

// GET /roles/ answers these with `permission_ids` (the same list) and `assigned_operators`.
export interface Role {
  id: string;
  name: string;
  permissions: string[];
}

export interface Location {
  id: string;
  name: string;
  address: string;
  pricing_currency: string;
  is_active: boolean;
}

// One request that asked to add a member, by either route, as the stand-in counts them.
export interface MemberAdd {
  route: '/business/operators' | '/users';
  email: string;
}

// ---- product import ----

// A row the import could not take, as the desktop's own import reports it.
export interface ImportIssueAnswer {
  line: number;
  name: string;
  reason: string;
  cells: string[];
}

export interface ImportResultAnswer {
  created: number;
  updated: number;
  skipped: number;
  failed: number;
  issues: ImportIssueAnswer[];
  header: string[];
}

// POST /inventory/import?has_sku=true|false (multipart: file, update_existing "1"/"0", set_stock "1"/"0")
export type ImportAnswer = { job_id: string } | { message: string; result: ImportResultAnswer };

// GET /inventory/import/{jobId}: `processed` and `total` count rows.
export interface ImportJobAnswer {
  job_id: string;
  status: 'processing' | 'completed' | 'failed';
  processed: number;
  total: number;
  error_message?: string;
  result?: ImportResultAnswer;
}

// ---- product photo ----

// POST /inventory/upload (multipart: file, folder); GET {url} answers the picture's bytes.
export interface UploadAnswer {
  url: string;
  key: string;
}
