// An offline store with real history, written through the queue as the screens would: products,
// customers and cash sales of those products. Used by the link suites.
import type { LocalEngine } from '../../data/engine/engine';
import { enqueue } from '../../data/queue/enqueue';

export interface ShopHistory {
  products: string[];
  customers: string[];
  sales: string[];
}

export async function writeShopHistory(
  engine: LocalEngine,
  counts: { products: number; customers: number; sales: number },
): Promise<ShopHistory> {
  const out: ShopHistory = { products: [], customers: [], sales: [] };
  for (let i = 1; i <= counts.products; i++) {
    const c = await enqueue(engine, 'inventory.create', {
      name: `Product ${i}`,
      price: 100 * i,
      quantity_in_stock: 1000,
      SKU: `P-${i}`,
    });
    out.products.push(String(c.payload.item_id));
  }
  for (let i = 1; i <= counts.customers; i++) {
    const c = await enqueue(engine, 'customer.create', { name: `Customer ${i}`, phone_no: `0803000${String(i).padStart(4, '0')}` });
    out.customers.push(String(c.payload.customer_id));
  }
  for (let i = 0; i < counts.sales; i++) {
    const item = out.products[i % out.products.length];
    const price = 100 * ((i % out.products.length) + 1);
    const c = await enqueue(engine, 'sale.create', { items: [{ item_id: item, quantity: 1 }], payment: { method: 'cash', amount: price } });
    out.sales.push(String(c.payload.sale_id));
  }
  return out;
}
