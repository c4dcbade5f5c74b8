// The store file's schema, one list of statements per version. A file is only ever migrated
// forward from the version it records, so apart from `meta` nothing here says IF NOT EXISTS: a
// table that is already there means the file is not what its version claims.

export const LATEST_SCHEMA_VERSION = 15;

export const CREATE_META = 'CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)';

// The sale time and name order as the indexes spell them; queries must use these exact texts
// or SQLite will not pick the indexes.
export const SALE_TIME_EXPR = "CAST(strftime('%s', json_extract(data, '$.created_at')) AS INTEGER)";
export const NAME_ORDER_EXPR = "lower(COALESCE(json_extract(data, '$.name'), ''))";

const V1 = [
  CREATE_META,
  'CREATE TABLE base_docs (collection TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT NULL, PRIMARY KEY (collection, id))',
  'CREATE TABLE docs (collection TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT NULL, PRIMARY KEY (collection, id))',
  'CREATE TABLE commands (' +
    'seq INTEGER PRIMARY KEY, ' +
    'command_id TEXT NOT NULL UNIQUE, ' +
    'type TEXT NOT NULL, ' +
    'payload TEXT NOT NULL, ' +
    'occurred_at TEXT NOT NULL, ' +
    "status TEXT NOT NULL DEFAULT 'pending', " +
    'result TEXT, ' +
    'adjustments TEXT, ' +
    'error TEXT, ' +
    'attempts INTEGER NOT NULL DEFAULT 0, ' +
    'created_at TEXT NOT NULL, ' +
    'resolved_at TEXT)',
  'CREATE INDEX commands_status ON commands (status, seq)',
  'CREATE TABLE effects (' +
    'seq INTEGER NOT NULL, ' +
    'idx INTEGER NOT NULL, ' +
    'collection TEXT NOT NULL, ' +
    'doc_id TEXT NOT NULL, ' +
    'effect TEXT NOT NULL, ' +
    'PRIMARY KEY (seq, idx))',
  'CREATE INDEX effects_doc ON effects (collection, doc_id, seq)',
  'CREATE TABLE inbox (' +
    'id INTEGER PRIMARY KEY AUTOINCREMENT, ' +
    'command_id TEXT NOT NULL, ' +
    'kind TEXT NOT NULL, ' +
    'detail TEXT NOT NULL, ' +
    'created_at TEXT NOT NULL, ' +
    'resolved_at TEXT)',
  'CREATE TABLE snapshot_stage (collection TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT NULL, PRIMARY KEY (collection, id))',
];

const V2 = [`CREATE INDEX docs_sales_time ON docs (${SALE_TIME_EXPR}) WHERE collection = 'sales'`];

const V3 = [
  `CREATE INDEX docs_inv_name ON docs (${NAME_ORDER_EXPR}, id) WHERE collection = 'inventory_items'`,
  "CREATE INDEX docs_inv_category ON docs (json_extract(data, '$.category_id')) WHERE collection = 'inventory_items'",
  "CREATE INDEX docs_inv_stock ON docs (json_extract(data, '$.quantity_in_stock')) WHERE collection = 'inventory_items'",
  `CREATE INDEX docs_cust_name ON docs (${NAME_ORDER_EXPR}, id) WHERE collection = 'customers'`,
  'CREATE TABLE local_refs (' +
    'collection TEXT NOT NULL, ' +
    'id TEXT NOT NULL, ' +
    'ref TEXT NOT NULL, ' +
    'PRIMARY KEY (collection, id))',
];

const V4 = ['ALTER TABLE commands ADD COLUMN operator TEXT', 'ALTER TABLE local_refs ADD COLUMN operator TEXT'];

const V5 = [
  'CREATE TABLE stock_movements (' +
    'id INTEGER PRIMARY KEY AUTOINCREMENT, ' +
    'command_id TEXT NOT NULL, ' +
    'item_id TEXT NOT NULL, ' +
    'sku TEXT, ' +
    'item_name TEXT, ' +
    'delta INTEGER NOT NULL, ' +
    'quantity_after INTEGER, ' +
    'kind TEXT NOT NULL, ' +
    'reason TEXT, ' +
    'reference TEXT, ' +
    'ref_collection TEXT, ' +
    'ref_id TEXT, ' +
    'operator TEXT, ' +
    'at TEXT NOT NULL, ' +
    'at_ms INTEGER NOT NULL)',
  'CREATE INDEX stock_movements_item ON stock_movements (item_id, at_ms DESC, id DESC)',
  'CREATE INDEX stock_movements_command ON stock_movements (command_id)',
  "CREATE INDEX docs_invtx_item ON docs (json_extract(data, '$.inventory_item_id')) WHERE collection = 'inventory_transactions'",
];

const V6 = [
  'CREATE TABLE shifts (' +
    'id TEXT PRIMARY KEY, ' +
    'device_id TEXT NOT NULL, ' +
    'status TEXT NOT NULL, ' +
    'opened_at TEXT NOT NULL, ' +
    'opened_at_ms INTEGER NOT NULL, ' +
    'opened_by TEXT, ' +
    'opening_cash INTEGER NOT NULL, ' +
    'opening_note TEXT, ' +
    'closed_at TEXT, ' +
    'closed_at_ms INTEGER, ' +
    'closed_by TEXT, ' +
    'counted_cash INTEGER, ' +
    'expected_cash INTEGER, ' +
    'variance INTEGER, ' +
    'close_note TEXT, ' +
    'forced_reason TEXT, ' +
    'summary TEXT, ' +
    'left_open_at TEXT, ' +
    'left_open_by TEXT, ' +
    'open_command_id TEXT, ' +
    'close_command_id TEXT)',
  'CREATE INDEX shifts_status ON shifts (status, opened_at_ms DESC)',
  'CREATE INDEX shifts_opened ON shifts (opened_at_ms DESC)',
  'CREATE TABLE cash_movements (' +
    'id TEXT PRIMARY KEY, ' +
    'shift_id TEXT NOT NULL, ' +
    'kind TEXT NOT NULL, ' +
    'amount INTEGER NOT NULL, ' +
    'reason TEXT NOT NULL, ' +
    'operator TEXT, ' +
    'at TEXT NOT NULL, ' +
    'at_ms INTEGER NOT NULL, ' +
    'command_id TEXT)',
  'CREATE INDEX cash_movements_shift ON cash_movements (shift_id, at_ms)',
  'CREATE TABLE shift_entries (' +
    'id INTEGER PRIMARY KEY AUTOINCREMENT, ' +
    'shift_id TEXT NOT NULL, ' +
    'kind TEXT NOT NULL, ' +
    'ref_id TEXT NOT NULL, ' +
    'command_id TEXT NOT NULL, ' +
    'method TEXT, ' +
    'amount INTEGER NOT NULL, ' +
    'discount INTEGER NOT NULL DEFAULT 0, ' +
    'operator TEXT, ' +
    'at TEXT NOT NULL, ' +
    'at_ms INTEGER NOT NULL)',
  'CREATE INDEX shift_entries_shift ON shift_entries (shift_id, kind, at_ms)',
  'CREATE INDEX shift_entries_command ON shift_entries (command_id)',
  "CREATE INDEX docs_sales_shift ON docs (json_extract(data, '$.shift_id')) WHERE collection = 'sales'",
  `CREATE INDEX docs_sales_returned ON docs (${SALE_TIME_EXPR}) WHERE collection = 'sales' AND json_extract(data, '$.status') = 'refunded'`,
  "CREATE INDEX docs_cash_moves_shift ON docs (json_extract(data, '$.shift_id')) WHERE collection = 'cash_movements'",
];

// How a code is compared: outer white space and letter case never make two codes different.
export const CODE_KEY = (expr: string) => `lower(trim(${expr}, ' ' || char(9, 10, 13)))`;

// Every code one product document carries: its own SKU and barcodes, and each variant's SKU and
// barcode under that variant's SKU. A variant without a SKU of its own cannot be sold by code.
const CODES_OF_NEW = `SELECT ${CODE_KEY('c.code')}, new.id, c.variant_sku FROM (
    SELECT json_extract(new.data, '$.SKU') AS code, NULL AS variant_sku
    UNION ALL SELECT json_extract(new.data, '$.barcode_ref'), NULL
    UNION ALL SELECT json_extract(new.data, '$.barcode'), NULL
    UNION ALL SELECT json_extract(v.value, '$.sku'), json_extract(v.value, '$.sku')
      FROM json_each(new.data, '$.variant_combinations') AS v WHERE CASE WHEN v.type = 'object' THEN json_type(v.value, '$.sku') END = 'text'
    UNION ALL SELECT json_extract(v.value, '$.barcode_ref'), json_extract(v.value, '$.sku')
      FROM json_each(new.data, '$.variant_combinations') AS v WHERE CASE WHEN v.type = 'object' THEN json_type(v.value, '$.sku') END = 'text'
  ) AS c WHERE typeof(c.code) IN ('text', 'integer') AND ${CODE_KEY('c.code')} <> ''`;

// The code table follows the visible documents whatever writes them (a queued command, a verdict,
// the change feed, a snapshot, an undone command), inside the same transaction, so a scan finds a
// product through an index and never a code the product no longer has.
const V7 = [
  'CREATE TABLE product_codes (code TEXT NOT NULL, item_id TEXT NOT NULL, variant_sku TEXT)',
  'CREATE INDEX product_codes_code ON product_codes (code)',
  'CREATE INDEX product_codes_item ON product_codes (item_id)',
  "CREATE TRIGGER docs_codes_insert AFTER INSERT ON docs WHEN new.collection = 'inventory_items' BEGIN " +
    'DELETE FROM product_codes WHERE item_id = new.id; ' +
    `INSERT INTO product_codes (code, item_id, variant_sku) ${CODES_OF_NEW}; END`,
  "CREATE TRIGGER docs_codes_update AFTER UPDATE ON docs WHEN new.collection = 'inventory_items' BEGIN " +
    'DELETE FROM product_codes WHERE item_id = new.id; ' +
    `INSERT INTO product_codes (code, item_id, variant_sku) ${CODES_OF_NEW}; END`,
  "CREATE TRIGGER docs_codes_delete AFTER DELETE ON docs WHEN old.collection = 'inventory_items' BEGIN " +
    'DELETE FROM product_codes WHERE item_id = old.id; END',
  // Products already in the file get their codes once, as if each had just been written.
  "UPDATE docs SET data = data WHERE collection = 'inventory_items'",
];

// ---- the sale facts
// One narrow row per visible sale with the figures every sales list, count and total reads, and one
// row per return event with its own time. Triggers on `docs` keep them in step inside the very
// statement that writes a sale, whoever writes it (a planner, a rebase, the change feed, a
// snapshot), so a report never reads a fact that disagrees with its document. The expressions are
// the documents' own sale expressions, so a total read from the facts is the total the document
// gives. These texts are part of stored files: a change needs a new version that drops and remakes
// the triggers.

// The number of units in a list of lines. Reading the first few lines by position keeps to the one
// parse of the document that the other fields use.
export function linesUnitsExpr(path: string): string {
  const q = (i: number) => `COALESCE(json_extract(data, '${path}[${i}].quantity'), 0)`;
  const few = [1, 2, 3, 4].map((n) => `WHEN ${n} THEN ${Array.from({ length: n }, (_, i) => q(i)).join(' + ')}`);
  return `(CASE COALESCE(json_array_length(data, '${path}'), 0) WHEN 0 THEN 0 ${few.join(' ')}
    ELSE (SELECT SUM(COALESCE(CASE WHEN it.type = 'object' THEN json_extract(it.value, '$.quantity') END, 0)) FROM json_each(data, '${path}') it) END)`;
}

export const SALE_STATUS_EXPR = "COALESCE(json_extract(data, '$.status'), 'completed')";
export const SALE_TOTAL_EXPR = "COALESCE(json_extract(data, '$.total'), 0)";
export const RETURN_TIME_EXPR = "CAST(strftime('%s', json_extract(r.value, '$.at')) AS INTEGER)";
const CARD_REF_EXPR =
  "upper(replace(replace(replace(replace(COALESCE(json_extract(data, '$.payment.reference'), ''), ' ', ''), char(9), ''), char(10), ''), char(13), ''))";

const FACT_COLUMNS =
  'id, at, status, total, returned, fully, partly, discount, units, back, method, unverified, to_confirm, operator, customer, shift_id, sync_state, card_ref';

// `source` yields (id, data) of the sales to describe.
function factsInsert(source: string): string {
  return `INSERT INTO sale_facts (${FACT_COLUMNS})
SELECT id, at, status, total, returned, fully, partly, discount, units, back, method, unverified,
  COALESCE(unverified AND NOT fully AND lower(method) = 'transfer', 0), operator, customer, shift_id, sync_state, card_ref
FROM (SELECT *, (status = 'refunded' AND returned >= total) AS fully, (status = 'refunded' AND returned < total) AS partly
  FROM (SELECT *, CASE WHEN status = 'refunded' THEN COALESCE(rt, total) ELSE 0 END AS returned
    FROM (SELECT id, ${SALE_TIME_EXPR} AS at, ${SALE_STATUS_EXPR} AS status, ${SALE_TOTAL_EXPR} AS total,
      json_extract(data, '$.returned_total') AS rt, COALESCE(json_extract(data, '$.total_discount'), 0) AS discount,
      ${linesUnitsExpr('$.items')} AS units, ${linesUnitsExpr('$.returned_items')} AS back,
      json_extract(data, '$.payment.method') AS method, COALESCE(json_extract(data, '$.payment_unverified') = 1, 0) AS unverified,
      json_extract(data, '$.operator.name') AS operator, json_extract(data, '$.customer_info.name') AS customer,
      json_extract(data, '$.shift_id') AS shift_id, json_extract(data, '$.sync_state') AS sync_state,
      CASE WHEN json_extract(data, '$.payment.method') = 'card' THEN ${CARD_REF_EXPR} END AS card_ref
      FROM ${source})))`;
}

// Only a list of objects is a list of return events; anything else in a document has no dated return.
function returnsInsert(source: string): string {
  return `INSERT INTO sale_returns (sale_id, idx, at)
SELECT s.id, r.key, ${RETURN_TIME_EXPR} FROM ${source} AS s, json_each(s.data, '$.returns') AS r
WHERE json_type(s.data, '$.returns') = 'array' AND r.type = 'object'`;
}

// A sale's document is always JSON: the time index on `docs` refuses anything else.
const NEW_SALE = "(SELECT new.id AS id, new.data AS data WHERE new.collection = 'sales')";
const CLEAR_NEW =
  "DELETE FROM sale_facts WHERE new.collection = 'sales' AND id = new.id;\nDELETE FROM sale_returns WHERE new.collection = 'sales' AND sale_id = new.id";
const CLEAR_OLD =
  "DELETE FROM sale_facts WHERE old.collection = 'sales' AND id = old.id;\nDELETE FROM sale_returns WHERE old.collection = 'sales' AND sale_id = old.id";
const STORED_SALES = "(SELECT id, data FROM docs WHERE collection = 'sales')";

const V8 = [
  'CREATE TABLE sale_facts (' +
    'id TEXT PRIMARY KEY, at INTEGER, status, total, returned, fully, partly, discount, units, back, method, ' +
    'unverified, to_confirm, operator, customer, shift_id, sync_state, card_ref)',
  // Covering every figure of the totals, so a year of totals is one walk of this index.
  'CREATE INDEX sale_facts_time ON sale_facts (at, id, method, total, returned, fully, partly, discount, units, back)',
  "CREATE INDEX sale_facts_operator ON sale_facts (lower(operator), operator) WHERE COALESCE(operator, '') <> ''",
  "CREATE INDEX sale_facts_customer ON sale_facts (lower(customer), customer) WHERE trim(COALESCE(customer, '')) <> ''",
  'CREATE INDEX sale_facts_to_confirm ON sale_facts (at, id) WHERE to_confirm = 1',
  "CREATE INDEX sale_facts_card ON sale_facts (card_ref) WHERE card_ref <> ''",
  'CREATE TABLE sale_returns (sale_id TEXT NOT NULL, idx NOT NULL, at INTEGER, PRIMARY KEY (sale_id, idx)) WITHOUT ROWID',
  'CREATE INDEX sale_returns_time ON sale_returns (at, sale_id)',
  // A period's stock changes are a range of their times, not a walk of every movement ever made.
  'CREATE INDEX stock_movements_time ON stock_movements (at_ms)',
  // A replacing insert drops the old document without a delete trigger, so each insert clears first.
  `CREATE TRIGGER sale_facts_insert AFTER INSERT ON docs WHEN new.collection = 'sales' BEGIN
${CLEAR_NEW};
${factsInsert(NEW_SALE)};
${returnsInsert(NEW_SALE)};
END`,
  `CREATE TRIGGER sale_facts_update AFTER UPDATE ON docs WHEN old.collection = 'sales' OR new.collection = 'sales' BEGIN
${CLEAR_OLD};
${CLEAR_NEW};
${factsInsert(NEW_SALE)};
${returnsInsert(NEW_SALE)};
END`,
  `CREATE TRIGGER sale_facts_delete AFTER DELETE ON docs WHEN old.collection = 'sales' BEGIN
${CLEAR_OLD};
END`,
  // The sales a store already holds.
  factsInsert(STORED_SALES),
  returnsInsert(STORED_SALES),
];

// A category's products in name order come straight off this index, a page of them without
// reading and sorting every product of the category; its count finds them by the index. It does
// the category index's work too, so that one goes.
const V9 = [
  `CREATE INDEX docs_inv_category_name ON docs (json_extract(data, '$.category_id'), ${NAME_ORDER_EXPR}, id) WHERE collection = 'inventory_items'`,
  'DROP INDEX docs_inv_category',
];

// A product at or under its reorder point, as the products list words "running low". Queries must
// repeat this exact text for SQLite to use the index on it.
export const LOW_STOCK =
  "collection = 'inventory_items' AND json_extract(data, '$.quantity_in_stock') <= json_extract(data, '$.reorder_point')";

// ---- what a report reads of a sale
// The report feed's own row per sale: every field a report looks at, each as the document holds it
// (`->` keeps a value's JSON type, so `true` and `1`, a missing discount and 0, stay apart), so a
// period is read without opening one sale document. A sale whose every figure is plain whole numbers
// that the page would add up exactly as SQL does (not returned, a walk-in or a customer with an id,
// whole-number money and quantities on every line) is marked `plain`, and its lines are kept as
// rows below: a period's totals of such sales are sums along the time index. Any other sale is
// worked out on the page from its fields, so an odd document never changes a figure. These texts are
// part of stored files: a change needs a new version that drops and remakes the triggers.

// The fields in the order `fieldsDoc` (the sales report feed) puts them back.
export const SALE_READ_FIELDS = [
  '$.created_at',
  '$.status',
  '$.total',
  '$.subtotal',
  '$.total_discount',
  '$.payment.method',
  '$.payment_unverified',
  '$.operator.id',
  '$.operator.name',
  '$.customer_id',
  '$.customer_info.id',
  '$.customer_info.customer_id',
  '$.customer_info.name',
  '$.customer_info.phone_no',
  '$.customer_info.phone',
  '$.customer_info.email',
  '$.local_ref',
  '$.reference',
  '$.items',
  '$.returned_total',
  '$.returned_items',
  '$.returns',
];

// A number the page reads as the same whole number SQL adds: an integer small enough that sums and
// products stay exact in a double, or no number at all (which the page counts as 0).
const wholeOrNone = (doc: string, path: string, limit: string) =>
  `(json_type(${doc}, '${path}') IS NOT 'real' AND (json_type(${doc}, '${path}') IS NOT 'integer' OR abs(json_extract(${doc}, '${path}')) < ${limit}))`;
const MONEY_LIMIT = '1e9';
const QUANTITY_LIMIT = '1e6';
const wholeOr0 = (doc: string, path: string) => `CASE WHEN json_type(${doc}, '${path}') = 'integer' THEN json_extract(${doc}, '${path}') ELSE 0 END`;
// IS, not =: a missing field must say no, not NULL, or a walk-in would never count as one.
const isText = (path: string) => `(json_type(data, '${path}') IS 'text' AND json_extract(data, '${path}') <> '')`;

// A line the page values as SQL does; an item id that is a number would be written out by the page.
const LINE_PLAIN = (v: string) =>
  [
    wholeOrNone(v, '$.quantity', QUANTITY_LIMIT),
    wholeOrNone(v, '$.price', MONEY_LIMIT),
    wholeOrNone(v, '$.discount.amount', MONEY_LIMIT),
    wholeOrNone(v, '$.subtotal', MONEY_LIMIT),
    wholeOrNone(v, '$.cost_price', MONEY_LIMIT),
    `COALESCE(json_type(${v}, '$.item_id'), '') NOT IN ('integer', 'real')`,
  ].join(' AND ');

const CUSTOMER_ID_PATHS = ['$.customer_id', '$.customer_info.id', '$.customer_info.customer_id'];
const CUSTOMER_PATHS = [...CUSTOMER_ID_PATHS, '$.customer_info.name', '$.customer_info.phone_no', '$.customer_info.phone', '$.customer_info.email'];
// 1 for a customer known by id, 0 for a walk-in (no customer text at all); anything between is
// left to the page's own matching of phones, e-mails and names.
const NAMED = `CASE WHEN ${CUSTOMER_ID_PATHS.map(isText).join(' OR ')} THEN 1 WHEN NOT (${CUSTOMER_PATHS.map(isText).join(' OR ')}) THEN 0 END`;

function readsInsert(source: string): string {
  return `INSERT INTO sale_reads (id, at, plain, named, total, fields)
SELECT id, at, COALESCE(named IS NOT NULL AND kept AND lines, 0), named, total, fields FROM (
  SELECT id, ${SALE_TIME_EXPR} AS at, ${NAMED} AS named,
    (json_extract(data, '$.status') IS NOT 'refunded' AND ${wholeOrNone('data', '$.total', MONEY_LIMIT)}) AS kept,
    NOT EXISTS (SELECT 1 FROM json_each(data, '$.items') AS it
      WHERE json_type(data, '$.items') = 'array' AND it.type = 'object' AND NOT (${LINE_PLAIN('it.value')})) AS lines,
    ${wholeOr0('data', '$.total')} AS total,
    json_array(${SALE_READ_FIELDS.map((f) => `data -> '${f}'`).join(', ')}) AS fields
  FROM ${source})`;
}

// The lines of plain sales, valued as the page values a line.
function linesInsert(source: string): string {
  return `INSERT INTO sale_lines (sale_id, idx, at, item_id, quantity, subtotal, cost)
SELECT sale_id, idx, at, item_id, quantity, CASE WHEN st = 'integer' THEN sv ELSE MAX(0, price * quantity - discount) END, cost FROM (
  SELECT s.id AS sale_id, it.key AS idx, r.at AS at,
    CASE WHEN json_type(it.value, '$.item_id') = 'text' THEN json_extract(it.value, '$.item_id') END AS item_id,
    ${wholeOr0('it.value', '$.quantity')} AS quantity, ${wholeOr0('it.value', '$.price')} AS price,
    ${wholeOr0('it.value', '$.discount.amount')} AS discount,
    json_type(it.value, '$.subtotal') AS st, json_extract(it.value, '$.subtotal') AS sv,
    CASE WHEN json_type(it.value, '$.cost_price') = 'integer' AND json_extract(it.value, '$.cost_price') > 0 THEN json_extract(it.value, '$.cost_price') END AS cost
  FROM ${source} AS s CROSS JOIN sale_reads AS r ON r.id = s.id AND r.plain = 1, json_each(s.data, '$.items') AS it
  WHERE json_type(s.data, '$.items') = 'array' AND it.type = 'object')`;
}

const CLEAR_NEW_READS =
  "DELETE FROM sale_reads WHERE new.collection = 'sales' AND id = new.id;\nDELETE FROM sale_lines WHERE new.collection = 'sales' AND sale_id = new.id";
const CLEAR_OLD_READS =
  "DELETE FROM sale_reads WHERE old.collection = 'sales' AND id = old.id;\nDELETE FROM sale_lines WHERE old.collection = 'sales' AND sale_id = old.id";

const V10 = [
  'CREATE TABLE sale_reads (id TEXT PRIMARY KEY, at INTEGER, plain INTEGER NOT NULL, named INTEGER, total INTEGER, fields TEXT NOT NULL)',
  'CREATE INDEX sale_reads_plain ON sale_reads (at, named, total) WHERE plain = 1',
  'CREATE TABLE sale_lines (sale_id TEXT NOT NULL, idx NOT NULL, at INTEGER, item_id, quantity INTEGER, subtotal INTEGER, cost INTEGER, PRIMARY KEY (sale_id, idx)) WITHOUT ROWID',
  // Covering the sums, so a period's lines are one walk of this index.
  'CREATE INDEX sale_lines_time ON sale_lines (at, cost, item_id, quantity, subtotal)',
  `CREATE TRIGGER sale_reads_insert AFTER INSERT ON docs WHEN new.collection = 'sales' BEGIN
${CLEAR_NEW_READS};
${readsInsert(NEW_SALE)};
${linesInsert(NEW_SALE)};
END`,
  `CREATE TRIGGER sale_reads_update AFTER UPDATE ON docs WHEN old.collection = 'sales' OR new.collection = 'sales' BEGIN
${CLEAR_OLD_READS};
${CLEAR_NEW_READS};
${readsInsert(NEW_SALE)};
${linesInsert(NEW_SALE)};
END`,
  `CREATE TRIGGER sale_reads_delete AFTER DELETE ON docs WHEN old.collection = 'sales' BEGIN
${CLEAR_OLD_READS};
END`,
  // The sales a store already holds.
  readsInsert(STORED_SALES),
  linesInsert(STORED_SALES),
  // The products running low, in name order: the home screen counts them and lists the first few
  // without reading every product.
  `CREATE INDEX docs_inv_low ON docs (${NAME_ORDER_EXPR}, id) WHERE ${LOW_STOCK}`,
];

// Search as you type looks for the text anywhere in a product's name, SKU or barcode. This index
// of every three-character piece of those fields finds the few products that can hold it without
// reading every product; the query still checks each one as before, so what is found, and its
// order, do not change. The index's rows are numbered through `product_search_keys` rather than by
// the document's own row number, which a VACUUM may renumber. Kept by triggers, like the code table,
// whatever writes the document.
const SEARCH_FIELDS_OF_NEW =
  "json_extract(new.data, '$.name'), json_extract(new.data, '$.SKU'), json_extract(new.data, '$.barcode_ref')";
const SEARCH_ROW_OF_NEW = `DELETE FROM product_search WHERE rowid = (SELECT n FROM product_search_keys WHERE item_id = new.id);
INSERT INTO product_search_keys (item_id) SELECT new.id WHERE NOT EXISTS (SELECT 1 FROM product_search_keys WHERE item_id = new.id);
INSERT INTO product_search (rowid, name, sku, barcode) SELECT n, ${SEARCH_FIELDS_OF_NEW} FROM product_search_keys WHERE item_id = new.id;`;

const V11 = [
  'CREATE TABLE product_search_keys (n INTEGER PRIMARY KEY, item_id TEXT NOT NULL UNIQUE)',
  "CREATE VIRTUAL TABLE product_search USING fts5(name, sku, barcode, tokenize = 'trigram')",
  `CREATE TRIGGER docs_search_insert AFTER INSERT ON docs WHEN new.collection = 'inventory_items' BEGIN
${SEARCH_ROW_OF_NEW}
END`,
  `CREATE TRIGGER docs_search_update AFTER UPDATE ON docs WHEN new.collection = 'inventory_items' BEGIN
${SEARCH_ROW_OF_NEW}
END`,
  `CREATE TRIGGER docs_search_delete AFTER DELETE ON docs WHEN old.collection = 'inventory_items' BEGIN
DELETE FROM product_search WHERE rowid = (SELECT n FROM product_search_keys WHERE item_id = old.id);
DELETE FROM product_search_keys WHERE item_id = old.id;
END`,
  // The products a store already holds.
  "INSERT INTO product_search_keys (item_id) SELECT id FROM docs WHERE collection = 'inventory_items'",
  `INSERT INTO product_search (rowid, name, sku, barcode)
SELECT k.n, json_extract(d.data, '$.name'), json_extract(d.data, '$.SKU'), json_extract(d.data, '$.barcode_ref')
FROM product_search_keys k JOIN docs d ON d.collection = 'inventory_items' AND d.id = k.item_id`,
];

// ---- what a report adds up in the store
// A period's figures are sums over the sales a report would add up line by line exactly as SQL
// does: a walk-in sale not handed back, with no transfer waiting to be confirmed, whose money and
// quantities are whole numbers the page reads as SQL does, and whose every line names its product
// by a text id. Such a sale is `folded`: its report row carries each figure already read the way
// the page reads it (the seller and way of paying as text or nothing, its units, its discount), and
// its lines are kept as rows with the fields a product figure groups by. Any other sale, and every
// sale handed back, is read whole by the page, so an odd document never changes a figure. These
// texts are part of stored files: a change needs a new version that drops and remakes the triggers.

const textOrNull = (doc: string, path: string) => `CASE WHEN json_type(${doc}, '${path}') = 'text' THEN json_extract(${doc}, '${path}') END`;
// The sale's lines that are objects: the only lines the page reads.
const OBJECT_LINES = (doc: string) => `json_each(${doc}, '$.items') AS it WHERE json_type(${doc}, '$.items') = 'array' AND it.type = 'object'`;
const WALK_IN = `NOT (${CUSTOMER_PATHS.map(isText).join(' OR ')})`;

function foldedReadsInsert(source: string): string {
  return `INSERT INTO sale_reads (id, at, folded, total, method, operator, discount, units, fields)
SELECT id, ${SALE_TIME_EXPR},
  COALESCE(json_extract(data, '$.status') IS NOT 'refunded' AND ${wholeOrNone('data', '$.total', MONEY_LIMIT)}
    AND ${wholeOrNone('data', '$.total_discount', MONEY_LIMIT)} AND ${WALK_IN}
    AND json_type(data, '$.payment_unverified') IS NOT 'true'
    AND NOT EXISTS (SELECT 1 FROM ${OBJECT_LINES('data')} AND NOT (${LINE_PLAIN('it.value')} AND json_type(it.value, '$.item_id') = 'text')), 0),
  ${wholeOr0('data', '$.total')}, ${textOrNull('data', '$.payment.method')}, ${textOrNull('data', '$.operator.name')},
  CASE WHEN json_type(data, '$.total_discount') = 'integer' THEN json_extract(data, '$.total_discount')
    ELSE (SELECT COALESCE(SUM(${wholeOr0('it.value', '$.discount.amount')}), 0) FROM ${OBJECT_LINES('data')}) END,
  (SELECT COALESCE(SUM(${wholeOr0('it.value', '$.quantity')}), 0) FROM ${OBJECT_LINES('data')}),
  json_array(${SALE_READ_FIELDS.map((f) => `data -> '${f}'`).join(', ')})
FROM ${source}`;
}

// The lines of folded sales, valued as the page values a line; the variant as the document holds it.
function foldedLinesInsert(source: string): string {
  return `INSERT INTO sale_lines (sale_id, idx, at, item_id, sku, name, variant, quantity, subtotal, cost)
SELECT sale_id, idx, at, item_id, sku, name, variant, quantity, CASE WHEN st = 'integer' THEN sv ELSE MAX(0, price * quantity - discount) END, cost FROM (
  SELECT s.id AS sale_id, it.key AS idx, r.at AS at, json_extract(it.value, '$.item_id') AS item_id,
    ${textOrNull('it.value', '$.sku')} AS sku, COALESCE(${textOrNull('it.value', '$.name')}, '') AS name, it.value -> '$.variant' AS variant,
    ${wholeOr0('it.value', '$.quantity')} AS quantity, ${wholeOr0('it.value', '$.price')} AS price,
    ${wholeOr0('it.value', '$.discount.amount')} AS discount,
    json_type(it.value, '$.subtotal') AS st, json_extract(it.value, '$.subtotal') AS sv,
    CASE WHEN json_type(it.value, '$.cost_price') = 'integer' AND json_extract(it.value, '$.cost_price') > 0 THEN json_extract(it.value, '$.cost_price') END AS cost
  FROM ${source} AS s CROSS JOIN sale_reads AS r ON r.id = s.id AND r.folded = 1, ${OBJECT_LINES('s.data')})`;
}

const V12 = [
  'DROP TRIGGER sale_reads_insert',
  'DROP TRIGGER sale_reads_update',
  'DROP TRIGGER sale_reads_delete',
  'DROP TABLE sale_lines',
  'DROP TABLE sale_reads',
  'CREATE TABLE sale_reads (id TEXT PRIMARY KEY, at INTEGER, folded INTEGER NOT NULL, total INTEGER, method TEXT, operator TEXT, discount INTEGER, units INTEGER, fields TEXT NOT NULL)',
  // Covering every sum of the folded sales, so a year of them is one walk of this index.
  'CREATE INDEX sale_reads_folded ON sale_reads (at, method, operator, total, discount, units) WHERE folded = 1',
  // The sales the page reads whole: a period of them without walking the folded ones.
  'CREATE INDEX sale_reads_whole ON sale_reads (at) WHERE folded = 0',
  'CREATE TABLE sale_lines (sale_id TEXT NOT NULL, idx NOT NULL, at INTEGER, item_id TEXT, sku TEXT, name TEXT, variant TEXT, quantity INTEGER, subtotal INTEGER, cost INTEGER, PRIMARY KEY (sale_id, idx)) WITHOUT ROWID',
  'CREATE INDEX sale_lines_time ON sale_lines (at, item_id, cost, sku, name, variant, quantity, subtotal)',
  `CREATE TRIGGER sale_reads_insert AFTER INSERT ON docs WHEN new.collection = 'sales' BEGIN
${CLEAR_NEW_READS};
${foldedReadsInsert(NEW_SALE)};
${foldedLinesInsert(NEW_SALE)};
END`,
  `CREATE TRIGGER sale_reads_update AFTER UPDATE ON docs WHEN old.collection = 'sales' OR new.collection = 'sales' BEGIN
${CLEAR_OLD_READS};
${CLEAR_NEW_READS};
${foldedReadsInsert(NEW_SALE)};
${foldedLinesInsert(NEW_SALE)};
END`,
  `CREATE TRIGGER sale_reads_delete AFTER DELETE ON docs WHEN old.collection = 'sales' BEGIN
${CLEAR_OLD_READS};
END`,
  // The sales a store already holds.
  foldedReadsInsert(STORED_SALES),
  foldedLinesInsert(STORED_SALES),
];

// ---- every sale added up in the store
// A sale with a customer, a payment still to confirm, a discount or a return is added up like any
// other: its customer, whether it stood, whether it waits to be confirmed and its discount are
// columns a period's sums group by, and each return it holds is a row of its own, dated by when the
// money went back, with its lines valued as the page values a return's lines (the money of the
// sale's lines shared out by the units taken back, rounded half up, and what the rounding leaves
// put on the largest line). A period's answer then grows with its days, products and people, not
// with its sales. A sale still goes to the page whole when a figure could come out differently in
// SQL: money or quantities that are not whole numbers, a return with no time of its own or one
// written in a form the page reads in another zone, or a product id that a line and a return could
// match in two ways. These texts are part of stored files: a change needs a new version that drops
// and remakes the triggers.

const nonEmptyText = (doc: string, path: string) =>
  `CASE WHEN json_type(${doc}, '${path}') IS 'text' AND json_extract(${doc}, '${path}') <> '' THEN json_extract(${doc}, '${path}') END`;
const REFUNDED = "json_extract(data, '$.status') IS 'refunded'";
const TOTAL = wholeOr0('data', '$.total');
// What the page takes a sale to have given back: the recorded figure up to the sale's total, or the
// whole total when none is recorded.
const RETURNED = `CASE WHEN ${REFUNDED} THEN CASE WHEN json_type(data, '$.returned_total') IS 'integer'
  THEN MIN(${TOTAL}, json_extract(data, '$.returned_total')) ELSE ${TOTAL} END ELSE 0 END`;

// The tax a line adds on top of its price, which a return gives back beside the line's money.
const TAX_ADDED_WHEN = (v: string) =>
  `json_type(${v}, '$.tax') IS 'object' AND json_type(${v}, '$.tax.prices_include_tax') IS 'false' AND json_type(${v}, '$.tax.lines') IS 'array'`;
const TAX_ADDED = (v: string) => `CASE WHEN ${TAX_ADDED_WHEN(v)} THEN (SELECT COALESCE(SUM(CASE WHEN t.type = 'object' AND json_type(t.value, '$.amount_kobo') IS 'integer'
  THEN json_extract(t.value, '$.amount_kobo') END), 0) FROM json_each(${v}, '$.tax.lines') AS t) ELSE 0 END`;
const TAX_PLAIN = (v: string) => `NOT (${TAX_ADDED_WHEN(v)} AND EXISTS (SELECT 1 FROM json_each(${v}, '$.tax.lines') AS t
  WHERE t.type = 'object' AND NOT ${wholeOrNone('t.value', '$.amount_kobo', MONEY_LIMIT)}))`;
// A line's money as the page values it.
const LINE_VALUE = (v: string) => `CASE WHEN json_type(${v}, '$.subtotal') IS 'integer' THEN json_extract(${v}, '$.subtotal')
  ELSE MAX(0, ${wholeOr0(v, '$.price')} * ${wholeOr0(v, '$.quantity')} - ${wholeOr0(v, '$.discount.amount')}) END`;

// A time the page reads to the same millisecond: the ISO form with seconds, a zone and, at most,
// milliseconds. Without a zone the page would read the time in the computer's own.
const TIME_TEXT = (t: string) => `(${t} GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]*'
  AND strftime('%Y-%m-%dT%H:%M:%S', substr(${t}, 1, 19)) IS substr(${t}, 1, 19)
  AND (substr(${t}, 20) = 'Z' OR substr(${t}, 20) GLOB '.[0-9][0-9][0-9]Z'
    OR substr(${t}, 20) GLOB '[+][0-1][0-9]:[0-5][0-9]' OR substr(${t}, 20) GLOB '-[0-1][0-9]:[0-5][0-9]'
    OR substr(${t}, 20) GLOB '.[0-9][0-9][0-9][+][0-1][0-9]:[0-5][0-9]' OR substr(${t}, 20) GLOB '.[0-9][0-9][0-9]-[0-1][0-9]:[0-5][0-9]'))`;
const TIME_MS = (t: string) => `(CAST(strftime('%s', ${t}) AS INTEGER) * 1000 + CASE WHEN substr(${t}, 20, 1) = '.' THEN CAST(substr(${t}, 21, 3) AS INTEGER) ELSE 0 END)`;

// The lines of a sale as the page groups them to value a return: by product and SKU (none and an
// empty SKU alike), each group's figures summed from these, its first line the one of the
// smallest place.
const LINE_COST = (v: string) => `CASE WHEN json_type(${v}, '$.cost_price') IS 'integer' AND json_extract(${v}, '$.cost_price') > 0 THEN json_extract(${v}, '$.cost_price') END`;
const LINE_GROUP_KEY = (v: string) => `json_extract(${v}, '$.item_id'), COALESCE(${textOrNull(v, '$.sku')}, '')`;
const LINE_GROUP_SUMS = (v: string) =>
  `SUM(${wholeOr0(v, '$.quantity')}) AS q, SUM(${LINE_VALUE(v)}) AS sub, SUM(${TAX_ADDED(v)}) AS tax`;

// A sale handed back whose returns the store can value as the page does.
const RETURNS_PLAIN = `(json_type(data, '$.returns') IS 'array'
  AND ${wholeOrNone('data', '$.returned_total', MONEY_LIMIT)}
  AND EXISTS (SELECT 1 FROM json_each(data, '$.returns') AS r WHERE r.type = 'object')
  AND NOT EXISTS (SELECT 1 FROM json_each(data, '$.returns') AS r WHERE r.type = 'object' AND NOT (
    json_type(r.value, '$.at') IS 'text' AND ${TIME_TEXT("json_extract(r.value, '$.at')")} AND ${wholeOrNone('r.value', '$.total', MONEY_LIMIT)}
    AND NOT EXISTS (SELECT 1 FROM json_each(CASE WHEN r.type = 'object' THEN r.value END, '$.items') AS i WHERE json_type(CASE WHEN r.type = 'object' THEN r.value END, '$.items') IS 'array' AND i.type = 'object' AND NOT (
      json_type(i.value, '$.item_id') IS 'text' AND instr(json_extract(i.value, '$.item_id'), '|') = 0 AND ${wholeOrNone('i.value', '$.quantity', QUANTITY_LIMIT)}))))
  AND NOT EXISTS (SELECT 1 FROM ${OBJECT_LINES('data')} AND (instr(json_extract(it.value, '$.item_id'), '|') > 0 OR NOT ${TAX_PLAIN('it.value')}))
  AND NOT EXISTS (SELECT 1 FROM (SELECT ${LINE_GROUP_SUMS('it.value')} FROM ${OBJECT_LINES('data')} GROUP BY ${LINE_GROUP_KEY('it.value')})
    WHERE sub < 0 OR tax < 0 OR sub * q >= 1e13 OR tax * q >= 1e13))`;

const CUSTOMER_ID = `COALESCE(${CUSTOMER_ID_PATHS.map((p) => nonEmptyText('data', p)).join(', ')})`;
const CUSTOMER_PHONE = `COALESCE(${nonEmptyText('data', '$.customer_info.phone_no')}, ${nonEmptyText('data', '$.customer_info.phone')})`;

function saleReadsInsert(source: string): string {
  return `INSERT INTO sale_reads (id, at, folded, total, stood, returned, method, operator, discount, units, waiting, cid, cname, cphone, cemail, fields)
SELECT id, at, folded, total, stood, returned, method, operator, discount, units,
  COALESCE(stood AND json_type(data, '$.payment_unverified') IS 'true' AND lower(method) = 'transfer', 0), cid, cname, cphone, cemail, fields FROM (
  SELECT id, data, at, total, returned, method, NOT (${REFUNDED} AND returned >= total) AS stood,
    COALESCE(at IS NOT NULL AND ${wholeOrNone('data', '$.total', MONEY_LIMIT)} AND ${wholeOrNone('data', '$.total_discount', MONEY_LIMIT)}
      AND NOT EXISTS (SELECT 1 FROM ${OBJECT_LINES('data')} AND NOT (${LINE_PLAIN('it.value')} AND json_type(it.value, '$.item_id') IS 'text'))
      AND CASE WHEN ${REFUNDED} THEN ${RETURNS_PLAIN} ELSE 1 END, 0) AS folded,
    ${textOrNull('data', '$.operator.name')} AS operator,
    CASE WHEN json_type(data, '$.total_discount') IS 'integer' THEN json_extract(data, '$.total_discount')
      ELSE (SELECT COALESCE(SUM(${wholeOr0('it.value', '$.discount.amount')}), 0) FROM ${OBJECT_LINES('data')}) END AS discount,
    (SELECT COALESCE(SUM(${wholeOr0('it.value', '$.quantity')}), 0) FROM ${OBJECT_LINES('data')}) AS units,
    ${CUSTOMER_ID} AS cid, ${textOrNull('data', '$.customer_info.name')} AS cname, ${CUSTOMER_PHONE} AS cphone, ${textOrNull('data', '$.customer_info.email')} AS cemail,
    json_array(${SALE_READ_FIELDS.map((f) => `data -> '${f}'`).join(', ')}) AS fields
  FROM (SELECT id, data, ${SALE_TIME_EXPR} AS at, ${TOTAL} AS total, ${RETURNED} AS returned, ${textOrNull('data', '$.payment.method')} AS method FROM ${source}))`;
}

// The returns of folded sales handed back, worked out in steps. `which` picks the sales of
// `source` in the tables' own rows.
function refundsInsert(source: string, which: (column: string) => string): string[] {
  const folded = `${source} AS s CROSS JOIN sale_reads AS rd ON rd.id = s.id AND rd.folded = 1`;
  return [
    // Each return the sale records, dated by its own time.
    `INSERT INTO sale_refunds (sale_id, ev, at_ms, sale_at, dated, rec_total, total, units, by_name, method, cid, cname, cphone, cemail)
SELECT s.id, r.key, ${TIME_MS("json_extract(r.value, '$.at')")}, rd.at, 1, ${wholeOr0('r.value', '$.total')}, 0, 0,
  COALESCE(${textOrNull('r.value', '$.by.name')}, rd.operator), rd.method, rd.cid, rd.cname, rd.cphone, rd.cemail
FROM ${folded}, json_each(s.data, '$.returns') AS r WHERE json_extract(s.data, '$.status') IS 'refunded' AND r.type = 'object'`,
    // The sale's line groups, for as long as its returns are valued.
    `INSERT INTO sale_groups (sale_id, g, item_id, skey, sku, name, variant, quantity, subtotal, tax, cost)
SELECT gr.sale_id, gr.g, gr.item_id, gr.skey, ${textOrNull('f.value', '$.sku')}, COALESCE(${textOrNull('f.value', '$.name')}, ''), f.value -> '$.variant', gr.q, gr.sub, gr.tax, gr.cost
FROM (SELECT s.id AS sale_id, s.data AS data, MIN(it.key) AS g, json_extract(it.value, '$.item_id') AS item_id, COALESCE(${textOrNull('it.value', '$.sku')}, '') AS skey,
    ${LINE_GROUP_SUMS('it.value')}, CAST(substr(MIN(CASE WHEN ${LINE_COST('it.value')} IS NOT NULL THEN printf('%09d', it.key) || ${LINE_COST('it.value')} END), 10) AS INTEGER) AS cost
  FROM ${folded}, ${OBJECT_LINES('s.data')} AND json_extract(s.data, '$.status') IS 'refunded' GROUP BY s.id, ${LINE_GROUP_KEY('it.value')}) AS gr,
  json_each(gr.data, '$.items') AS f WHERE f.key = gr.g`,
    // Each line a return takes back: the group of its product and SKU, else the product's first.
    `INSERT INTO sale_refund_lines (sale_id, ev, n, at_ms, sale_at, item_id, sku, name, variant, quantity, value, cost, tax)
SELECT sale_id, ev, n, at_ms, sale_at, item_id, sku, name, variant, f, (2 * sub * f + q) / (2 * q), cost, (2 * tax * f + q) / (2 * q) FROM (
  SELECT e.sale_id, e.ev, i.key AS n, e.at_ms, e.sale_at, g.item_id, g.sku, g.name, g.variant, g.quantity AS q, g.subtotal AS sub, g.tax, g.cost,
    MIN(${wholeOr0('i.value', '$.quantity')}, g.quantity) AS f
  FROM ${source} AS s CROSS JOIN sale_refunds AS e ON e.sale_id = s.id, json_each(s.data, '$.returns') AS r,
    json_each(CASE WHEN r.key = e.ev AND r.type = 'object' THEN r.value END, '$.items') AS i
    CROSS JOIN sale_groups AS g ON g.sale_id = s.id AND g.g = COALESCE(
      (SELECT x.g FROM sale_groups AS x WHERE x.sale_id = s.id AND x.item_id = json_extract(i.value, '$.item_id') AND x.skey = COALESCE(${textOrNull('i.value', '$.sku')}, '')),
      (SELECT MIN(x.g) FROM sale_groups AS x WHERE x.sale_id = s.id AND x.item_id = json_extract(i.value, '$.item_id')))
  WHERE r.key = e.ev AND json_type(CASE WHEN r.type = 'object' THEN r.value END, '$.items') IS 'array' AND i.type = 'object')
WHERE q > 0 AND f > 0`,
    `DELETE FROM sale_groups WHERE ${which('sale_id')}`,
    // What a return's recorded money leaves over its lines' shares goes on its largest line.
    `UPDATE sale_refunds SET
  adj = (SELECT MAX(0, sale_refunds.rec_total - SUM(l.tax)) - SUM(l.value) FROM sale_refund_lines AS l WHERE l.sale_id = sale_refunds.sale_id AND l.ev = sale_refunds.ev),
  adj_n = (SELECT l.n FROM sale_refund_lines AS l WHERE l.sale_id = sale_refunds.sale_id AND l.ev = sale_refunds.ev ORDER BY l.value DESC, l.n LIMIT 1)
WHERE ${which('sale_id')} AND rec_total > 0`,
    `UPDATE sale_refund_lines SET value = value + (SELECT e.adj FROM sale_refunds AS e WHERE e.sale_id = sale_refund_lines.sale_id AND e.ev = sale_refund_lines.ev)
WHERE ${which('sale_id')} AND n = (SELECT e.adj_n FROM sale_refunds AS e WHERE e.sale_id = sale_refund_lines.sale_id AND e.ev = sale_refund_lines.ev)`,
    `UPDATE sale_refunds SET
  total = CASE WHEN rec_total > 0 THEN rec_total ELSE (SELECT COALESCE(SUM(l.value), 0) FROM sale_refund_lines AS l WHERE l.sale_id = sale_refunds.sale_id AND l.ev = sale_refunds.ev) END,
  units = (SELECT COALESCE(SUM(l.quantity), 0) FROM sale_refund_lines AS l WHERE l.sale_id = sale_refunds.sale_id AND l.ev = sale_refunds.ev)
WHERE ${which('sale_id')}`,
    // Money recorded as given back beyond the returns' own: a return dated by the sale, after the others.
    `INSERT INTO sale_refunds (sale_id, ev, at_ms, sale_at, dated, rec_total, total, units, by_name, method, cid, cname, cphone, cemail)
SELECT rd.id, 1000000, rd.at * 1000, rd.at, 0, 0, rd.returned - SUM(e.total), 0, rd.operator, rd.method, rd.cid, rd.cname, rd.cphone, rd.cemail
FROM sale_reads AS rd CROSS JOIN sale_refunds AS e ON e.sale_id = rd.id WHERE ${which('rd.id')} AND rd.folded = 1
GROUP BY rd.id HAVING rd.returned - SUM(e.total) > 0`,
  ];
}

// The lines of folded sales, valued as the page values a line; the variant as the document holds
// it; `again` when an earlier line of the sale holds the same product, so a product's count of sales
// is its lines less those; `place`, where the line comes in time, packed to sort as text, so a
// period's groups find their first line without packing one for every line they hold.
function saleLinesInsert(source: string): string {
  return `INSERT INTO sale_lines (sale_id, idx, at, item_id, sku, name, variant, quantity, subtotal, cost, again, place)
SELECT sale_id, idx, at, item_id, sku, name, variant, quantity, CASE WHEN st = 'integer' THEN sv ELSE MAX(0, price * quantity - discount) END, cost, again,
  (1000000000000000 + at) || char(1) || sale_id || char(1) || (1000000000 + idx) FROM (
  SELECT s.id AS sale_id, it.key AS idx, r.at AS at, json_extract(it.value, '$.item_id') AS item_id,
    ${textOrNull('it.value', '$.sku')} AS sku, COALESCE(${textOrNull('it.value', '$.name')}, '') AS name, it.value -> '$.variant' AS variant,
    ${wholeOr0('it.value', '$.quantity')} AS quantity, ${wholeOr0('it.value', '$.price')} AS price,
    ${wholeOr0('it.value', '$.discount.amount')} AS discount,
    json_type(it.value, '$.subtotal') AS st, json_extract(it.value, '$.subtotal') AS sv,
    CASE WHEN json_type(it.value, '$.cost_price') IS 'integer' AND json_extract(it.value, '$.cost_price') > 0 THEN json_extract(it.value, '$.cost_price') END AS cost,
    EXISTS (SELECT 1 FROM json_each(s.data, '$.items') AS e WHERE e.key < it.key AND e.type = 'object'
      AND json_extract(e.value, '$.item_id') = json_extract(it.value, '$.item_id')) AS again
  FROM ${source} AS s CROSS JOIN sale_reads AS r ON r.id = s.id AND r.folded = 1, ${OBJECT_LINES('s.data')})`;
}

const CLEAR_V13 = (doc: 'new' | 'old') =>
  ['sale_reads WHERE id', 'sale_lines WHERE sale_id', 'sale_refunds WHERE sale_id', 'sale_refund_lines WHERE sale_id']
    .map((t) => `DELETE FROM ${t} = ${doc}.id AND ${doc}.collection = 'sales'`)
    .join(';\n');

function saleTrigger(event: 'INSERT' | 'UPDATE'): string {
  const when = event === 'INSERT' ? "new.collection = 'sales'" : "old.collection = 'sales' OR new.collection = 'sales'";
  const clear = event === 'INSERT' ? CLEAR_V13('new') : `${CLEAR_V13('old')};\n${CLEAR_V13('new')}`;
  return `CREATE TRIGGER sale_reads_${event.toLowerCase()} AFTER ${event} ON docs WHEN ${when} BEGIN
${clear};
${saleReadsInsert(NEW_SALE)};
${refundsInsert(NEW_SALE, (c) => `${c} = new.id AND new.collection = 'sales'`).join(';\n')};
${saleLinesInsert(NEW_SALE)};
END`;
}

const V13 = [
  'DROP TRIGGER sale_reads_insert',
  'DROP TRIGGER sale_reads_update',
  'DROP TRIGGER sale_reads_delete',
  'DROP TABLE sale_lines',
  'DROP TABLE sale_reads',
  'CREATE TABLE sale_reads (id TEXT PRIMARY KEY, at INTEGER, folded INTEGER NOT NULL, total INTEGER, stood INTEGER, returned INTEGER, method TEXT, ' +
    'operator TEXT, discount INTEGER, units INTEGER, waiting INTEGER, cid TEXT, cname TEXT, cphone TEXT, cemail TEXT, fields TEXT NOT NULL)',
  // Covering every sum of the folded sales, their customers too, so a year of them is one walk of this index.
  'CREATE INDEX sale_reads_folded ON sale_reads (at, method, operator, total, stood, discount, units, waiting, cid, cname, cphone, cemail, id) WHERE folded = 1',
  'CREATE INDEX sale_reads_whole ON sale_reads (at) WHERE folded = 0',
  'CREATE TABLE sale_lines (sale_id TEXT NOT NULL, idx NOT NULL, at INTEGER, item_id TEXT, sku TEXT, name TEXT, variant TEXT, quantity INTEGER, ' +
    'subtotal INTEGER, cost INTEGER, again INTEGER, place TEXT, PRIMARY KEY (sale_id, idx)) WITHOUT ROWID',
  'CREATE INDEX sale_lines_time ON sale_lines (at, item_id, cost, sku, name, variant, quantity, subtotal, again, place)',
  'CREATE TABLE sale_refunds (sale_id TEXT NOT NULL, ev INTEGER NOT NULL, at_ms INTEGER, sale_at INTEGER, dated INTEGER, rec_total INTEGER, total INTEGER, ' +
    'units INTEGER, by_name TEXT, method TEXT, cid TEXT, cname TEXT, cphone TEXT, cemail TEXT, adj INTEGER, adj_n INTEGER, PRIMARY KEY (sale_id, ev)) WITHOUT ROWID',
  'CREATE INDEX sale_refunds_time ON sale_refunds (at_ms, method, by_name, total, units, dated, cid, cname, cphone, cemail, sale_at)',
  'CREATE TABLE sale_refund_lines (sale_id TEXT NOT NULL, ev INTEGER NOT NULL, n INTEGER NOT NULL, at_ms INTEGER, sale_at INTEGER, item_id TEXT, sku TEXT, ' +
    'name TEXT, variant TEXT, quantity INTEGER, value INTEGER, cost INTEGER, tax INTEGER, PRIMARY KEY (sale_id, ev, n)) WITHOUT ROWID',
  'CREATE INDEX sale_refund_lines_time ON sale_refund_lines (at_ms, item_id, cost, sku, name, variant, quantity, value, sale_at)',
  'CREATE TABLE sale_groups (sale_id TEXT NOT NULL, g INTEGER NOT NULL, item_id TEXT, skey TEXT, sku TEXT, name TEXT, variant TEXT, ' +
    'quantity INTEGER, subtotal INTEGER, tax INTEGER, cost INTEGER, PRIMARY KEY (sale_id, g)) WITHOUT ROWID',
  saleTrigger('INSERT'),
  saleTrigger('UPDATE'),
  `CREATE TRIGGER sale_reads_delete AFTER DELETE ON docs WHEN old.collection = 'sales' BEGIN
${CLEAR_V13('old')};
END`,
  // The sales a store already holds.
  saleReadsInsert(STORED_SALES),
  ...refundsInsert(STORED_SALES, () => '1'),
  saleLinesInsert(STORED_SALES),
];

// ---- a product's stock moving
// Every sale rewrites the document of each product it sells, for its stock alone. The code table and
// the search index follow only a product's codes and names, so they are kept as they stand unless
// what they are made of changed: rebuilding a product's search row costs the sale a delete and an
// insert in the full-text index, and now and then a merge of its segments, for nothing. A trigger
// that fires when it need not only does work again; one that stays quiet leaves what the document
// already had. These texts are part of stored files: a change needs a new version.
const CODES_TEXT = (doc: 'old' | 'new') =>
  `(SELECT group_concat(COALESCE(k, '') || char(1) || COALESCE(sku, ''), char(2)) FROM (${CODES_OF_NEW.replaceAll('new.', `${doc}.`).replace(
    `SELECT ${CODE_KEY('c.code')}, ${doc}.id, c.variant_sku FROM`,
    `SELECT ${CODE_KEY('c.code')} AS k, c.variant_sku AS sku FROM`,
  )}))`;
// As JSON text, so that a value that only changed its kind (1 and 1.0, say) still counts as moved.
const SEARCH_MOVED = ['$.name', '$.SKU', '$.barcode_ref'].map((f) => `old.data -> '${f}' IS NOT new.data -> '${f}'`).join(' OR ');

const V14 = [
  'DROP TRIGGER docs_codes_update',
  `CREATE TRIGGER docs_codes_update AFTER UPDATE ON docs WHEN new.collection = 'inventory_items' AND (old.collection IS NOT new.collection OR ${CODES_TEXT('old')} IS NOT ${CODES_TEXT('new')}) BEGIN ` +
    'DELETE FROM product_codes WHERE item_id = new.id; ' +
    `INSERT INTO product_codes (code, item_id, variant_sku) ${CODES_OF_NEW}; END`,
  'DROP TRIGGER docs_search_update',
  `CREATE TRIGGER docs_search_update AFTER UPDATE ON docs WHEN new.collection = 'inventory_items' AND (old.collection IS NOT new.collection OR ${SEARCH_MOVED}) BEGIN
${SEARCH_ROW_OF_NEW}
END`,
];

// The stock history finds the cloud's lines of one command: those of a command this computer also
// worked lines out for decide which of them stand.
const V15 = ["CREATE INDEX docs_invtx_command ON docs (json_extract(data, '$.command_id')) WHERE collection = 'inventory_transactions'"];

// SCHEMA_VERSIONS[n - 1] holds the statements of version n.
export const SCHEMA_VERSIONS: readonly (readonly string[])[] = [V1, V2, V3, V4, V5, V6, V7, V8, V9, V10, V11, V12, V13, V14, V15];

export const SET_SCHEMA_VERSION =
  "INSERT INTO meta (key, value) VALUES ('schema_version', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// The offline store's own accounts; not versioned, created whenever such a store is opened.
export const APP_SCHEMA: readonly string[] = [
  'CREATE TABLE IF NOT EXISTS app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)',
  'CREATE TABLE IF NOT EXISTS app_users (' +
    'id TEXT PRIMARY KEY, ' +
    'name TEXT NOT NULL, ' +
    'username TEXT NOT NULL, ' +
    'role TEXT NOT NULL, ' +
    'password_hash TEXT NOT NULL, ' +
    'active INTEGER NOT NULL DEFAULT 1, ' +
    'created_at TEXT NOT NULL, ' +
    'failed_count INTEGER NOT NULL DEFAULT 0, ' +
    'locked_until TEXT)',
  'CREATE UNIQUE INDEX IF NOT EXISTS app_users_username ON app_users (username COLLATE NOCASE)',
];
