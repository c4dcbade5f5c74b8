// Report figures over a year of sales (100,000 sales, 300,000 lines), worked out on the page from
// loaded sales: the view with its return events, then every figure set of the reports page. The
// baseline is one plain pass over the same sales summing their totals and lines, so the ratio is the
// cost of the figures over simply touching the data once.
//
// Run with bench/report_figures.sh (vitest bench, rooted in web/).
import { bench, describe } from '../web/node_modules/vitest';
import type { ReportSale } from '../web/data/sales';
import {
  catalogSnapshot,
  customersReport,
  hoursReport,
  paymentsReport,
  productRows,
  productsOverview,
  profitReport,
  reportView,
  staffRows,
  summaryReport,
  variantRows,
} from '../web/data/reports';

const SALES = Number(process.env.BENCH_SALES ?? 100_000);
const YEAR_START = Date.parse('2026-01-01T00:00:00+01:00');
const YEAR_MS = 365 * 86_400_000;
const YEAR = { from: YEAR_START, to: YEAR_START + YEAR_MS };
const LAGOS = 60;

let seed = 4242;
function rnd(): number {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed / 0x7fffffff;
}

const products = Array.from({ length: 500 }, (_, i) => ({
  id: `p${i}`,
  data: { name: `Product ${i}`, price: 50_000, cost_price: i % 5 ? 30_000 : 0, quantity_in_stock: i % 7, reorder_point: 3, category_id: `c${i % 9}` },
}));
const categories = Array.from({ length: 9 }, (_, i) => ({ id: `c${i}`, data: { name: `category ${i}` } }));
const times = Array.from({ length: SALES }, () => YEAR_START + Math.floor(rnd() * YEAR_MS)).sort((a, b) => a - b);
const sales: ReportSale[] = times.map((t, n) => {
  const lines = Array.from({ length: 3 }, () => {
    const quantity = 1 + Math.floor(rnd() * 3);
    const price = 50_000 + Math.floor(rnd() * 50) * 10_000;
    const item = `p${Math.floor(rnd() * 500)}`;
    return { itemId: item, sku: null, name: item, variant: null, quantity, price, discount: 0, subtotal: quantity * price, taxAdded: 0, cost: null };
  });
  const total = lines.reduce((s, l) => s + l.subtotal, 0);
  const returned = n % 40 === 0;
  return {
    id: `s${n}`,
    atMs: t,
    at: new Date(t).toISOString(),
    status: returned ? 'refunded' : 'completed',
    total,
    subtotal: total,
    discount: 0,
    method: n % 3 === 0 ? 'transfer' : 'cash',
    unverified: n % 3 === 0 && n % 9 === 0,
    operatorId: `u${n % 5}`,
    operatorName: `Person ${n % 5}`,
    customerId: n % 4 === 0 ? `cu${n % 300}` : null,
    customerName: n % 4 === 0 ? `Customer ${n % 300}` : null,
    customerPhone: null,
    customerEmail: null,
    reference: `R${n}`,
    lines,
    returnedTotal: returned ? lines[0].subtotal : 0,
    returnedItems: returned ? [{ itemId: lines[0].itemId, sku: null, quantity: lines[0].quantity }] : null,
    returns: returned ? [{ atMs: t + 3_600_000, byId: null, byName: null, total: lines[0].subtotal, items: [{ itemId: lines[0].itemId, sku: null, quantity: lines[0].quantity }] }] : [],
  };
});
const catalog = catalogSnapshot(products, categories);
const view = reportView(sales, YEAR);
const now = YEAR.to;

describe(`report figures over ${SALES} sales`, () => {
  bench('baseline: one pass summing totals and lines', () => {
    let total = 0;
    for (const s of sales) {
      total += s.total;
      for (const l of s.lines) total += l.subtotal;
    }
    if (total < 0) throw new Error('impossible');
  });
  bench('view (made sales and dated return events)', () => {
    reportView(sales, YEAR);
  });
  bench('overview: summary and profit', () => {
    summaryReport(view, LAGOS, now);
    profitReport(view, catalog);
  });
  bench('money: payments and profit', () => {
    paymentsReport(view);
    profitReport(view, catalog);
  });
  bench('products: rows, overview, variants', () => {
    productRows(view, catalog);
    productsOverview(view, catalog, 365);
    variantRows(view, catalog);
  });
  bench('people: customers, staff, hours', () => {
    customersReport(view);
    staffRows(view);
    hoursReport(view, LAGOS);
  });
});
