// Stock history (device rows and server inventory transactions as one list), stock correction, and
// the engine's paged product, customer and category lists.
import type { LocalEngine } from '../engine/engine';
import { parseOperator, type DbTx, type Doc, type Operator, type Row, type Rows, type Statement } from '../engine/types';
import { enqueue } from '../queue/enqueue';
import { PlanError } from '../engine/errors';
import { CODE_KEY } from '../schema/statements';
import { GIVES_WAY_REASON } from './movements';
import type { CommandRecord } from '../queue/types';
// Stock corrections are queued as inventory adjustments, whose planner lives with the catalogue's.

// A search text as a LIKE pattern: the user's %, _ and \ match themselves.
export function likePattern(search: string): string {
  return `%${search.trim().replace(/[\\%_]/g, (c) => `\\${c}`)}%`;
}

const SERVER_MS = "CAST(round((julianday(json_extract(d.data, '$.transaction_date')) - 2440587.5) * 86400000) AS INTEGER)";
const TX = (f: string, d = 'd') => `json_extract(${d}.data, '$.${f}')`;
// A server line's signed units: sales and returns are stored as sizes.
const SERVER_DELTA = (d = 'd') =>
  `CASE ${TX('transaction_type', d)} WHEN 'sale' THEN -abs(${TX('quantity', d)}) WHEN 'return' THEN abs(${TX('quantity', d)}) ELSE ${TX('quantity', d)} END`;
// A device line worked out from what this computer held when the command was made, not from the
// command alone: a stated figure giving way to the variants, an edit's or a new product's figures.
// Another till's command reaching the cloud first can make the cloud's lines for the same command
// differ from it (the figure gave way there already); every other line is the command's own units
// and reads the same on both sides.
const FROM_VIEW = (m: string) => `(${m}.kind IN ('edit', 'initial') OR ${m}.reason IS '${GIVES_WAY_REASON}')`;
// The cloud's lines of a command on a product, found through the command's index (a product's
// lines can be many). The unary plus takes the column's text affinity off the comparison, which
// would otherwise keep SQLite from using an index on an expression; the one on the product's id
// keeps it from walking the product's index instead.
const SERVER_LINES_OF = (m: string) => `SELECT 1 FROM docs d2
      WHERE d2.collection = 'inventory_transactions' AND ${TX('command_id', 'd2')} = +${m}.command_id
        AND +${TX('inventory_item_id', 'd2')} = ${m}.item_id`;

// One history over this device's movements and the server's inventory transactions; a server row that
// repeats a device row (same command and item, and sku when it names one) is left out. Once the
// cloud has written its own lines of a command, a device line worked out from this computer's view
// stays only where the cloud wrote the same: the cloud's lines are what every till and a new
// replica read, so the history adds up the same everywhere whatever order the tills' commands
// reached it in.
export const MOVEMENTS = `movements AS (
  SELECT 'L' || printf('%012d', m.id) AS key, 'device' AS source, m.item_id, m.sku, m.item_name, m.delta,
    m.quantity_after, m.kind, m.reason, m.reference, m.ref_collection, m.ref_id, m.operator,
    json_extract(m.operator, '$.name') AS operator_name, m.at, m.at_ms, m.command_id, c.status AS command_status
  FROM stock_movements m LEFT JOIN commands c ON c.command_id = m.command_id
  WHERE NOT (${FROM_VIEW('m')}
    AND EXISTS (${SERVER_LINES_OF('m')})
    AND NOT EXISTS (${SERVER_LINES_OF('m')}
        AND (${TX('sku', 'd2')} IS NULL OR ${TX('sku', 'd2')} = m.sku) AND ${SERVER_DELTA('d2')} = m.delta))
  UNION ALL
  SELECT 'S' || d.id, 'server', ${TX('inventory_item_id')}, ${TX('sku')}, ${TX('item_name')},
    ${SERVER_DELTA()},
    NULL,
    CASE ${TX('transaction_type')}
      WHEN 'sale' THEN 'sale' WHEN 'return' THEN 'return' WHEN 'new stock' THEN 'initial'
      ELSE CASE
        WHEN substr(lower(COALESCE(${TX('reason')}, '')), 1, 10) = 'correction' THEN 'correction'
        WHEN lower(COALESCE(${TX('reason')}, '')) = 'edit' THEN 'edit'
        WHEN ${TX('quantity')} < 0 THEN 'removal'
        ELSE 'restock' END
    END,
    CASE WHEN ${TX('reason')} IN ('sale', 'return', 'restock', 'new stock') THEN NULL ELSE ${TX('reason')} END,
    ${TX('reference')},
    CASE WHEN ${TX('sale_id')} IS NOT NULL THEN 'sales' END, ${TX('sale_id')},
    NULL,
    CASE WHEN json_type(d.data, '$.actor') = 'object' THEN ${TX('actor.name')} ELSE ${TX('actor')} END,
    ${TX('transaction_date')}, ${SERVER_MS}, ${TX('command_id')}, NULL
  FROM docs d
  WHERE d.collection = 'inventory_transactions'
    AND NOT EXISTS (
      SELECT 1 FROM stock_movements m2
      WHERE m2.command_id = ${TX('command_id')} AND m2.item_id = ${TX('inventory_item_id')}
        AND (${TX('sku')} IS NULL OR m2.sku = ${TX('sku')})
        AND (NOT ${FROM_VIEW('m2')} OR m2.delta = ${SERVER_DELTA()}))
)`;

export interface StockMovement {
  id: string;
  source: 'device' | 'server';
  itemId: string;
  sku: string | null;
  itemName: string | null;
  delta: number;
  quantityAfter: number | null;
  kind: string;
  reason: string | null;
  reference: string | null;
  refCollection: string | null;
  refId: string | null;
  operator: Operator | null;
  at: string;
  commandId: string | null;
  waiting: boolean;
}

interface MovementRow {
  key: string;
  source: 'device' | 'server';
  item_id: string;
  sku: string | null;
  item_name: string | null;
  delta: number;
  quantity_after: number | null;
  kind: string;
  reason: string | null;
  reference: string | null;
  ref_collection: string | null;
  ref_id: string | null;
  operator: string | null;
  operator_name: string | null;
  at: string;
  at_ms: number;
  command_id: string | null;
  command_status: string | null;
}

function toMovement(r: MovementRow): StockMovement {
  let operator: Operator | null = null;
  if (r.source === 'device') operator = parseOperator(r.operator);
  else if (r.operator_name) operator = { id: '', name: r.operator_name };
  return {
    id: r.key,
    source: r.source,
    itemId: r.item_id,
    sku: r.sku ?? null,
    itemName: r.item_name ?? null,
    delta: Number(r.delta ?? 0),
    quantityAfter: r.quantity_after === null || r.quantity_after === undefined ? null : Number(r.quantity_after),
    kind: r.kind,
    reason: r.reason ?? null,
    reference: r.reference ?? null,
    refCollection: r.ref_collection ?? null,
    refId: r.ref_id ?? null,
    operator,
    at: r.at,
    commandId: r.command_id ?? null,
    waiting: r.command_status === 'pending',
  };
}

export interface MovementQuery {
  itemId?: string | null;
  sku?: string | null;
  kinds?: string[] | null;
  operator?: string | null;
  before?: string | null;
  limit?: number;
}

export async function listStockMovements(
  engine: LocalEngine,
  q: MovementQuery = {},
): Promise<{ items: StockMovement[]; next: string | null }> {
  const limit = Math.min(500, Math.max(1, Math.floor(Number(q.limit ?? 30)) || 1));
  const cond: string[] = [];
  const params: unknown[] = [];
  if (q.itemId) {
    cond.push('item_id = ?');
    params.push(q.itemId);
  }
  if (q.sku) {
    cond.push('sku = ?');
    params.push(q.sku);
  }
  if (q.kinds && q.kinds.length > 0) {
    cond.push(`kind IN (${q.kinds.map(() => '?').join(', ')})`);
    params.push(...q.kinds);
  }
  if (q.operator) {
    cond.push('operator_name = ?');
    params.push(q.operator);
  }
  if (q.before) {
    const bar = q.before.indexOf('|');
    if (bar >= 0) {
      const head = q.before.slice(0, bar);
      const t = Number(head);
      if (head.trim() === '' || !Number.isFinite(t)) throw new Error('Invalid `before` cursor.');
      cond.push('(at_ms < ? OR (at_ms = ? AND key < ?))');
      params.push(t, t, q.before.slice(bar + 1));
    } else {
      const t = Date.parse(q.before);
      if (!Number.isFinite(t)) throw new Error('Invalid `before` cursor.');
      cond.push('at_ms < ?');
      params.push(t);
    }
  }
  const where = cond.length ? `WHERE ${cond.join(' AND ')}` : '';
  const rows = await engine.driver.all<MovementRow>(
    `WITH ${MOVEMENTS} SELECT * FROM movements ${where} ORDER BY at_ms DESC, key DESC LIMIT ?`,
    [...params, limit + 1],
  );
  const kept = rows.slice(0, limit);
  const last = kept[kept.length - 1];
  return {
    items: kept.map(toMovement),
    next: rows.length > limit && last ? `${last.at_ms}|${last.key}` : null,
  };
}

export async function stockMovementOperators(engine: LocalEngine, itemId?: string | null): Promise<string[]> {
  const rows = await engine.driver.all<{ name: string }>(
    `WITH ${MOVEMENTS} SELECT DISTINCT operator_name AS name FROM movements
     WHERE operator_name IS NOT NULL AND operator_name <> ''${itemId ? ' AND item_id = ?' : ''}
     ORDER BY lower(operator_name), operator_name`,
    itemId ? [itemId] : [],
  );
  return rows.map((r) => r.name);
}

function timeMs(t: number | string | Date): number {
  const ms = t instanceof Date ? t.getTime() : typeof t === 'number' ? t : Date.parse(t);
  if (!Number.isFinite(ms)) throw new Error(`Unreadable time: ${String(t)}`);
  return ms;
}

export interface MovementTotal {
  kind: string;
  reason: string | null;
  count: number;
  unitsIn: number;
  unitsOut: number;
}

// A period's stock changes summed by kind and reason, as one statement a report can send beside
// its other reads.
export function stockMovementTotalsRead(range: { from?: number | string | Date | null; to?: number | string | Date | null } = {}): Statement {
  const cond: string[] = [];
  const params: unknown[] = [];
  if (range.from != null) {
    cond.push('at_ms >= ?');
    params.push(timeMs(range.from));
  }
  if (range.to != null) {
    cond.push('at_ms < ?');
    params.push(timeMs(range.to));
  }
  return {
    sql: `WITH ${MOVEMENTS} SELECT kind, reason, COUNT(*) AS n,
       SUM(CASE WHEN delta > 0 THEN delta ELSE 0 END) AS units_in,
       SUM(CASE WHEN delta < 0 THEN -delta ELSE 0 END) AS units_out
     FROM movements ${cond.length ? `WHERE ${cond.join(' AND ')}` : ''}
     GROUP BY kind, reason ORDER BY kind, reason`,
    params,
  };
}

export function movementTotalsOf(rows: readonly Row[]): MovementTotal[] {
  return rows.map((r) => ({
    kind: r.kind as string,
    reason: (r.reason as string | null) ?? null,
    count: Number(r.n),
    unitsIn: Number(r.units_in ?? 0),
    unitsOut: Number(r.units_out ?? 0),
  }));
}

export async function stockMovementTotals(
  engine: LocalEngine,
  range: { from?: number | string | Date | null; to?: number | string | Date | null } = {},
): Promise<MovementTotal[]> {
  const read = stockMovementTotalsRead(range);
  return movementTotalsOf(await engine.driver.all(read.sql, read.params ?? []));
}

// ---- stock correction ----

export const CORRECTION_REASONS = ['damaged', 'counted', 'expired', 'other'] as const;

export interface CorrectStockArgs {
  itemId: string;
  sku?: string | null;
  counted: number;
  reason: string;
  note?: string | null;
}

// Records a counted quantity as an "inventory.adjust_stock" of the difference. The difference is
// taken inside the enqueue transaction, so a sale recorded meanwhile cannot make it stale.
export async function correctStock(engine: LocalEngine, args: CorrectStockArgs): Promise<CommandRecord> {
  const counted = args.counted;
  if (typeof counted !== 'number' || !Number.isSafeInteger(counted) || counted < 0) {
    throw new PlanError('bad_count', 'Enter the counted quantity as a whole number, zero or more.');
  }
  if (!(CORRECTION_REASONS as readonly string[]).includes(args.reason)) {
    throw new PlanError('bad_reason', 'Choose a reason: damaged, counted, expired or other.');
  }
  const note = typeof args.note === 'string' ? args.note.trim() : '';
  const reason = `correction: ${args.reason}${note ? ` - ${note}` : ''}`.slice(0, 80);
  return enqueue(engine, 'inventory.adjust_stock', {}, {}, {
    reads: { docs: [{ collection: 'inventory_items', id: args.itemId }] },
    prepare: async (tx: DbTx) => {
      const product = await engine.txGetDoc(tx, 'inventory_items', args.itemId);
      if (!product) throw new PlanError('item_not_found', 'Product not found on this computer.');
      const variants: Doc[] = Array.isArray(product.variant_combinations)
        ? product.variant_combinations.filter((v: unknown) => v && typeof v === 'object' && typeof (v as Doc).sku === 'string')
        : [];
      let current: unknown;
      if (variants.length > 0) {
        if (!args.sku) throw new PlanError('variant_required', 'Choose which variant you counted.');
        const v = variants.find((x) => x.sku === args.sku);
        if (!v) throw new PlanError('variant_not_found', `Variant not found: ${args.sku}`);
        current = v.quantity_in_stock;
      } else {
        current = product.quantity_in_stock;
      }
      const difference = counted - (typeof current === 'number' && Number.isFinite(current) ? current : 0);
      if (difference === 0) {
        throw new PlanError('no_change', 'That is the quantity already recorded, so there is nothing to correct.');
      }
      const payload: Doc = { item_id: args.itemId };
      if (args.sku) payload.sku = args.sku;
      payload.quantity = difference;
      payload.reason = reason;
      return payload;
    },
  });
}

// ---- paged lists ----

export interface Page {
  items: { id: string; data: Doc }[];
  total: number;
}

// The shared pager, in one batched read: the page's rows, its total, and whatever `also` asks for
// beside them (the category names the rows are shown with, say), all seeing one state of the store.
// While searching, the total comes with the rows through a window count, so the search's scan runs
// once; only an empty search page past the first needs its total counted apart.
export async function page(
  engine: LocalEngine,
  condition: string,
  params: unknown[],
  order: string,
  limit: number,
  offset: number,
  searching: boolean,
  also: readonly Statement[] = [],
): Promise<Page & { also: Rows }> {
  const parse = (rows: Row[]) => rows.map((r) => ({ id: String(r.id), data: JSON.parse(String(r.data)) as Doc }));
  const count: Statement = { sql: `SELECT COUNT(*) AS n FROM docs WHERE ${condition}`, params };
  if (searching) {
    const [rows = [], ...rest] = await engine.driver.read([
      {
        sql: `SELECT id, data, COUNT(*) OVER () AS total FROM docs WHERE ${condition} ORDER BY ${order} LIMIT ? OFFSET ?`,
        params: [...params, limit, offset],
      },
      ...also,
    ]);
    if (rows.length > 0 || offset === 0) return { items: parse(rows), total: Number(rows[0]?.total ?? 0), also: rest };
    const [[counted] = []] = await engine.driver.read([count]);
    return { items: [], total: Number(counted?.n ?? 0), also: rest };
  }
  const [rows = [], [counted] = [], ...rest] = await engine.driver.read([
    { sql: `SELECT id, data FROM docs WHERE ${condition} ORDER BY ${order} LIMIT ? OFFSET ?`, params: [...params, limit, offset] },
    count,
    ...also,
  ]);
  return { items: parse(rows), total: Number(counted?.n ?? 0), also: rest };
}

const NAME_ORDER = "lower(COALESCE(json_extract(data, '$.name'), ''))";

// Sort expressions by name; only these reach the SQL text.
const INVENTORY_SORTS: Record<string, string> = {
  name: NAME_ORDER,
  updated:
    "COALESCE(CAST(strftime('%s', json_extract(data, '$.updated_at')) AS INTEGER), CAST(strftime('%s', json_extract(data, '$.created_at')) AS INTEGER), 0)",
  stock: "COALESCE(json_extract(data, '$.quantity_in_stock'), 0)",
  price: "COALESCE(json_extract(data, '$.price'), 0)",
};

// Printable ASCII but the quote and the backslash: what JSON writes unchanged.
const WRITTEN_AS_ITSELF = /^[\x20\x21\x23-\x5b\x5d-\x7e]+$/;

// The index is built of three-character pieces: a shorter text has none to look up.
const SEARCH_INDEX_MIN = 3;
const SEARCH_INDEX_IDS =
  'SELECT k.item_id FROM product_search s JOIN product_search_keys k ON k.n = s.rowid WHERE product_search MATCH ?';

// The text as one quoted phrase of the index's query language, so that no character in it is read
// as an operator.
function searchPhrase(text: string): string {
  return `"${text.replace(/"/g, '""')}"`;
}

export interface InventoryQuery {
  search?: string | null;
  categoryId?: string | null;
  lowStock?: boolean;
  sort?: string;
  dir?: string;
  limit?: number;
  offset?: number;
}

export async function queryInventory(
  engine: LocalEngine,
  q: InventoryQuery = {},
  also: readonly Statement[] = [],
): Promise<Page & { also: Rows }> {
  const sort = q.sort ?? 'name';
  const expr = Object.prototype.hasOwnProperty.call(INVENTORY_SORTS, sort) ? INVENTORY_SORTS[sort] : null;
  if (!expr) throw new Error(`Unknown inventory sort: ${sort}`);
  const dir = q.dir === 'desc' ? 'DESC' : 'ASC';
  const cond = ["collection = 'inventory_items'"];
  const params: unknown[] = [];
  const search = (q.search ?? '').trim();
  if (search) {
    const p = likePattern(search);
    // Most products do not hold the text at all. The search index names the few whose fields hold
    // it, ignoring the case of every letter (a wider net than LIKE, which the checks below then
    // narrow); it knows texts of three characters and more. For a shorter text the document's own
    // text says so without being parsed as JSON: a text JSON writes as itself (printable ASCII, no
    // quote or backslash) is in a field's value only if it is in the document's text.
    if ([...search].length >= SEARCH_INDEX_MIN) {
      cond.push(`id IN (${SEARCH_INDEX_IDS})`);
      params.push(searchPhrase(search));
    } else if (WRITTEN_AS_ITSELF.test(search)) {
      cond.push("data LIKE ? ESCAPE '\\'");
      params.push(p);
    }
    cond.push(
      "(json_extract(data, '$.name') LIKE ? ESCAPE '\\' OR json_extract(data, '$.SKU') LIKE ? ESCAPE '\\' OR json_extract(data, '$.barcode_ref') LIKE ? ESCAPE '\\')",
    );
    params.push(p, p, p);
  }
  if (q.categoryId) {
    cond.push("json_extract(data, '$.category_id') = ?");
    params.push(q.categoryId);
  }
  if (q.lowStock) cond.push("json_extract(data, '$.quantity_in_stock') <= json_extract(data, '$.reorder_point')");
  return page(engine, cond.join(' AND '), params, `${expr} ${dir}, id ${dir}`, q.limit ?? 50, q.offset ?? 0, search !== '', also);
}

// ---- codes ----

export interface CodeMatch {
  id: string;
  data: Doc;
  // The variant that carries the code; null when it is the product's own.
  variantSku: string | null;
  categoryName: string | null;
}

// The products (and variants) that carry exactly this code, with their category names, in one
// statement over the code table's index. Several only when the store already held a code twice.
export async function findProductsByCode(engine: LocalEngine, code: string, limit = 50): Promise<CodeMatch[]> {
  const rows = await engine.driver.all<{ id: string; data: string; variant_sku: string | null; category_name: unknown }>(
    `SELECT d.id, d.data, c.variant_sku, json_extract(cat.data, '$.name') AS category_name
     FROM product_codes c
     JOIN docs d ON d.collection = 'inventory_items' AND d.id = c.item_id
     LEFT JOIN docs cat ON cat.collection = 'categories' AND cat.id = json_extract(d.data, '$.category_id')
     WHERE c.code = ${CODE_KEY('?')}
     ORDER BY c.variant_sku IS NULL, d.id, c.variant_sku LIMIT ?`,
    [code, limit],
  );
  const seen = new Set<string>();
  const out: CodeMatch[] = [];
  for (const r of rows) {
    if (seen.has(r.id)) continue;
    seen.add(r.id);
    out.push({
      id: r.id,
      data: JSON.parse(r.data) as Doc,
      variantSku: r.variant_sku ?? null,
      categoryName: typeof r.category_name === 'string' ? r.category_name : null,
    });
  }
  return out;
}

// Products with a variant whose SKU or barcode holds the search text, for a search that found no
// product by its own name or codes.
export async function findProductsByVariantCode(engine: LocalEngine, search: string, limit: number): Promise<Page['items']> {
  const rows = await engine.driver.all<{ id: string; data: string }>(
    `SELECT d.id, d.data FROM docs d
     WHERE d.collection = 'inventory_items' AND d.id IN (
       SELECT item_id FROM product_codes WHERE variant_sku IS NOT NULL AND code LIKE ? ESCAPE '\\')
     ORDER BY d.id LIMIT ?`,
    [likePattern(search.toLowerCase()), limit],
  );
  return rows.map((r) => ({ id: r.id, data: JSON.parse(r.data) as Doc }));
}

// Who carries any of these codes now: each product (or variant) with the code as the table keeps
// it, and the product's document for naming it.
export interface CodeHolder {
  code: string;
  itemId: string;
  variantSku: string | null;
  product: Doc;
}

export async function codeHolders(engine: LocalEngine, codes: readonly string[]): Promise<CodeHolder[]> {
  if (codes.length === 0) return [];
  const rows = await engine.driver.all<{ code: string; item_id: string; variant_sku: string | null; data: string }>(
    `SELECT c.code, c.item_id, c.variant_sku, d.data
     FROM product_codes c JOIN docs d ON d.collection = 'inventory_items' AND d.id = c.item_id
     WHERE c.code IN (SELECT ${CODE_KEY('value')} FROM json_each(?))
     ORDER BY c.code, c.item_id, c.variant_sku`,
    [JSON.stringify(codes)],
  );
  return rows.map((r) => ({ code: r.code, itemId: r.item_id, variantSku: r.variant_sku ?? null, product: JSON.parse(r.data) as Doc }));
}

// The digits of a phone number as typed, for matching: the separators people write are dropped.
const phoneDigits = (path: string) => {
  let e = `ifnull(json_extract(data, '${path}'), '')`;
  for (const ch of [' ', '-', '+', '(', ')', '.', '/']) e = `replace(${e}, '${ch}', '')`;
  return e;
};

// A search that reads as a phone number (6 or more digits, and only what people write in one): its
// digits without the country code or the leading 0, so every way of writing the number holds them.
function phoneTail(search: string): string | null {
  if (!/^[\d\s()+./-]+$/.test(search)) return null;
  let d = search.replace(/\D/g, '');
  if (d.length < 6) return null;
  if (d.startsWith('234') && d.length >= 13) d = d.slice(3);
  else if (d.startsWith('0')) d = d.slice(1);
  return d;
}

export async function queryCustomers(
  engine: LocalEngine,
  q: { search?: string | null; limit?: number; offset?: number } = {},
): Promise<Page> {
  const cond = ["collection = 'customers'"];
  const params: unknown[] = [];
  const search = (q.search ?? '').trim();
  if (search) {
    const p = likePattern(search);
    // A phone number is found whichever way it was written: "0803 555 1234", "08035551234" and
    // "+234 803 555 1234" are one number.
    const tail = phoneTail(search);
    cond.push(
      "(json_extract(data, '$.name') LIKE ? ESCAPE '\\' OR json_extract(data, '$.email') LIKE ? ESCAPE '\\' OR json_extract(data, '$.phone_no') LIKE ? ESCAPE '\\' OR json_extract(data, '$.phone') LIKE ? ESCAPE '\\'" +
        (tail ? ` OR instr(${phoneDigits('$.phone_no')}, ?) > 0 OR instr(${phoneDigits('$.phone')}, ?) > 0)` : ')'),
    );
    params.push(p, p, p, p);
    if (tail) params.push(tail, tail);
  }
  return page(engine, cond.join(' AND '), params, `${NAME_ORDER}, id`, q.limit ?? 50, q.offset ?? 0, search !== '');
}

export const CATEGORIES: Statement = { sql: `SELECT id, data FROM docs WHERE collection = 'categories' ORDER BY ${NAME_ORDER}, id` };

export const categoriesOf = (rows: readonly Row[]): { id: string; data: Doc }[] =>
  rows.map((r) => ({ id: String(r.id), data: JSON.parse(String(r.data)) as Doc }));

export async function listCategories(engine: LocalEngine): Promise<{ id: string; data: Doc }[]> {
  return categoriesOf(await engine.driver.all<Row>(CATEGORIES.sql));
}

// Every category with the number of products filed under it (0 for an empty one), in one statement
// over one state of the store: what the categories dialog shows on its chips.
export async function categoryCounts(engine: LocalEngine): Promise<{ id: string; data: Doc; count: number }[]> {
  const [rows = []] = await engine.driver.read([
    {
      sql:
        `SELECT c.id, c.data, COALESCE(n.count, 0) AS count FROM docs c LEFT JOIN (` +
        `SELECT json_extract(data, '$.category_id') AS category_id, COUNT(*) AS count FROM docs ` +
        `WHERE collection = 'inventory_items' GROUP BY 1) n ON n.category_id = c.id ` +
        `WHERE c.collection = 'categories' ORDER BY ${NAME_ORDER.replace('data', 'c.data')}, c.id`,
    },
  ]);
  return rows.map((r) => ({ id: String(r.id), data: JSON.parse(String(r.data)) as Doc, count: Number(r.count ?? 0) }));
}

const CREATED_MS = "CAST(round((julianday(json_extract(data, '$.created_at')) - 2440587.5) * 86400000) AS INTEGER)";

// The customers added in a period: how many, and the newest of them; two statements a report can
// send beside its other reads.
export function newCustomersReads(range: { from: number | string | Date; to: number | string | Date; limit?: number }): Statement[] {
  const where = `collection = 'customers' AND json_extract(data, '$.created_at') IS NOT NULL AND ${CREATED_MS} >= ? AND ${CREATED_MS} < ?`;
  const params = [timeMs(range.from), timeMs(range.to)];
  return [
    { sql: `SELECT COUNT(*) AS n FROM docs WHERE ${where}`, params },
    {
      sql: `SELECT id, json_extract(data, '$.name') AS name, json_extract(data, '$.created_at') AS at FROM docs WHERE ${where} ORDER BY ${CREATED_MS} DESC, id DESC LIMIT ?`,
      params: [...params, range.limit ?? 200],
    },
  ];
}

export function newCustomersOf([count = [], rows = []]: readonly (readonly Row[])[]): { total: number; customers: { id: string; name: string; at: string }[] } {
  return {
    total: Number(count[0]?.n ?? 0),
    customers: rows.map((r) => ({ id: r.id as string, name: typeof r.name === 'string' ? r.name : '', at: r.at as string })),
  };
}

export async function newCustomers(
  engine: LocalEngine,
  range: { from: number | string | Date; to: number | string | Date; limit?: number },
): Promise<{ total: number; customers: { id: string; name: string; at: string }[] }> {
  const [count, list] = newCustomersReads(range);
  return newCustomersOf([await engine.driver.all(count.sql, count.params ?? []), await engine.driver.all(list.sql, list.params ?? [])]);
}
