// What the home screen shows of the products and customers, each in one statement: how many
// there are, and the first products running low (in the products list's order, by name) with how
// many run low in all. The whole first screen is one read of the store.
import type { LocalEngine } from '../engine';
import { LOW_STOCK, NAME_ORDER_EXPR } from '../schema/statements';
import { salesGlanceRead, salesInsightsRead, type ReadPart, type SalesGlance, type SalesInsight, type TimeWindow } from '../sales';
import { productView, type ProductView } from '../till/productView';

// Named, so the count walks the few products running low whatever statistics the planner holds.
const LOW = `docs INDEXED BY docs_inv_low WHERE ${LOW_STOCK}`;

export interface StockGlance {
  products: number;
  low: { total: number; items: ProductView[] };
}

export function stockGlanceRead(limit = 5): ReadPart<StockGlance> {
  return {
    sql: `SELECT (SELECT COUNT(*) FROM docs WHERE collection = 'inventory_items') AS products,
       (SELECT COUNT(*) FROM ${LOW}) AS low,
       (SELECT json_group_array(json_array(id, data) ORDER BY ${NAME_ORDER_EXPR}, id) FROM (SELECT id, data
          FROM ${LOW} ORDER BY ${NAME_ORDER_EXPR}, id LIMIT ?)) AS items`,
    params: [limit],
    read: (rows) => {
      const row = rows[0] as { products: number; low: number; items: string } | undefined;
      const items = (JSON.parse(row?.items ?? '[]') as [string, string][]).map(([id, data]) =>
        productView({ id, data: JSON.parse(data) as Record<string, unknown> }),
      );
      return { products: Number(row?.products ?? 0), low: { total: Number(row?.low ?? 0), items } };
    },
  };
}

const CUSTOMER_COUNT: ReadPart<number> = {
  sql: "SELECT COUNT(*) AS n FROM docs WHERE collection = 'customers'",
  params: [],
  read: (rows) => Number(rows[0]?.n ?? 0),
};

async function readOne<T>(engine: LocalEngine, part: ReadPart<T>): Promise<T> {
  return part.read(await engine.driver.all(part.sql, part.params));
}

export function stockGlance(engine: LocalEngine, limit = 5): Promise<StockGlance> {
  return readOne(engine, stockGlanceRead(limit));
}

export function customerCount(engine: LocalEngine): Promise<number> {
  return readOne(engine, CUSTOMER_COUNT);
}

export interface DashboardGlance {
  days: SalesInsight[];
  sales: SalesGlance;
  stock: StockGlance;
  customers: number;
}

// The sales of each window (the days of the week, the same hours a week ago), the newest sales, the
// products running low and how many customers there are: one call to the store, seeing one state
// of it, rather than one call after another before the first figure can paint.
export async function dashboardGlance(engine: LocalEngine, windows: readonly TimeWindow[], limit = 5): Promise<DashboardGlance> {
  const days = salesInsightsRead(windows);
  const sales = salesGlanceRead(limit);
  const stock = stockGlanceRead(limit);
  const rows = await engine.driver.read([days, sales, stock, CUSTOMER_COUNT].map((p) => ({ sql: p.sql, params: p.params })));
  return { days: days.read(rows[0]), sales: sales.read(rows[1]), stock: stock.read(rows[2]), customers: CUSTOMER_COUNT.read(rows[3]) };
}
