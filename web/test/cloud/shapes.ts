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
