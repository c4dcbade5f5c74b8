// What the home screen shows of the products and customers, each in one statement: how many
// there are, and the first products running low (in the products list's order, by name) with how
// many run low in all.
import type { LocalEngine } from '../engine';
import { NAME_ORDER_EXPR } from '../schema/statements';
import { productView, type ProductView } from '../till/productView';

// As the products list words "running low": at or under the product's reorder point.
const LOW = "collection = 'inventory_items' AND json_extract(data, '$.quantity_in_stock') <= json_extract(data, '$.reorder_point')";

export interface StockGlance {
  products: number;
  low: { total: number; items: ProductView[] };
}

export async function stockGlance(engine: LocalEngine, limit = 5): Promise<StockGlance> {
  const [row] = await engine.driver.all<{ products: number; low: number; items: string }>(
    `SELECT (SELECT COUNT(*) FROM docs WHERE collection = 'inventory_items') AS products,
       (SELECT COUNT(*) FROM docs WHERE ${LOW}) AS low,
       (SELECT json_group_array(json_array(id, data) ORDER BY ${NAME_ORDER_EXPR}, id) FROM (SELECT id, data
          FROM docs WHERE ${LOW} ORDER BY ${NAME_ORDER_EXPR}, id LIMIT ?)) AS items`,
    [limit],
  );
  const items = (JSON.parse(row?.items ?? '[]') as [string, string][]).map(([id, data]) =>
    productView({ id, data: JSON.parse(data) as Record<string, unknown> }),
  );
  return { products: Number(row?.products ?? 0), low: { total: Number(row?.low ?? 0), items } };
}

export async function customerCount(engine: LocalEngine): Promise<number> {
  const [row] = await engine.driver.all<{ n: number }>("SELECT COUNT(*) AS n FROM docs WHERE collection = 'customers'");
  return Number(row?.n ?? 0);
}
