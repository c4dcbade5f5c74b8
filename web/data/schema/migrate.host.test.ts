import { describe, expect, it } from 'vitest';
import { DbDriver } from '../native/driver';
import { invokeCommand } from '../native/invoke';
import { setTransport } from '../native/transport';
import { columnNames, openTestDb, tableNames } from '../../test/support/db';
import { startHost, testKey, useHost } from '../../test/support/host';
import { ensureAppSchema, migrate, schemaVersion } from './migrate';
import { LATEST_SCHEMA_VERSION as LATEST, NAME_ORDER_EXPR, SALE_TIME_EXPR, SCHEMA_VERSIONS } from './statements';

// A driver over the real host that also records what it sends.
async function recordingDriver(name: string) {
  await invokeCommand('db_open', { path: name, key: testKey() });
  const sent: Array<{ cmd: string; sql?: string }> = [];
  const driver = new DbDriver((cmd, args) => {
    sent.push({ cmd, sql: args?.sql as string | undefined });
    return invokeCommand(cmd, args);
  });
  return { driver, sent };
}

// Brings a file to an older version by hand, the way an older engine left it.
async function atVersion(driver: DbDriver, version: number) {
  for (let v = 1; v <= version; v++) for (const sql of SCHEMA_VERSIONS[v - 1]) await driver.run(sql);
  await driver.run("INSERT INTO meta (key, value) VALUES ('schema_version', ?)", [String(version)]);
}

const ENGINE_TABLES = [
  'base_docs', 'cash_movements', 'commands', 'docs', 'effects', 'inbox', 'local_refs', 'meta',
  'product_codes', 'product_search', 'product_search_config', 'product_search_content', 'product_search_data',
  'product_search_docsize', 'product_search_idx', 'product_search_keys', 'sale_facts', 'sale_groups', 'sale_lines', 'sale_reads',
  'sale_refund_lines', 'sale_refunds', 'sale_returns', 'shift_entries', 'shifts', 'snapshot_stage', 'stock_movements',
];

describe('migrate', () => {
  useHost();

  it('takes a fresh file to the latest version one transaction per version, once', async () => {
    const { driver, sent } = await recordingDriver('fresh.db');
    await migrate(driver);
    expect(await schemaVersion(driver)).toBe(LATEST);
    expect(sent.filter((s) => s.cmd === 'db_begin')).toHaveLength(LATEST);
    expect(sent.filter((s) => s.cmd === 'db_commit')).toHaveLength(LATEST);
    // Statistics are the close's and the idle time's work, never the opening's.
    expect(sent.filter((s) => s.sql?.startsWith('PRAGMA optimize'))).toHaveLength(0);
    // meta is created once, outside the version transactions.
    expect(sent.filter((s) => s.sql?.startsWith('CREATE TABLE IF NOT EXISTS meta'))).toHaveLength(1);
    expect(await tableNames(driver)).toEqual(ENGINE_TABLES);
    expect(await columnNames(driver, 'commands')).toEqual([
      'seq', 'command_id', 'type', 'payload', 'occurred_at', 'status', 'result', 'adjustments',
      'error', 'attempts', 'created_at', 'resolved_at', 'operator',
    ]);

    sent.length = 0;
    await migrate(driver);
    expect(sent.map((s) => s.cmd)).toEqual(['db_run', 'db_all']);
  });

  it('writes the indexes with exactly the expressions the queries repeat', async () => {
    const driver = await openTestDb('indexes.db');
    await migrate(driver);
    const rows = await driver.all<{ name: string; sql: string }>(
      "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL",
    );
    const byName = Object.fromEntries(rows.map((r) => [r.name, r.sql]));
    expect(Object.keys(byName).sort()).toEqual([
      'cash_movements_shift', 'commands_status', 'docs_cash_moves_shift', 'docs_cust_name', 'docs_inv_category_name',
      'docs_inv_low', 'docs_inv_name', 'docs_inv_stock', 'docs_invtx_command', 'docs_invtx_item', 'docs_sales_returned', 'docs_sales_shift',
      'docs_sales_time', 'effects_doc', 'product_codes_code', 'product_codes_item', 'sale_facts_card', 'sale_facts_customer',
      'sale_facts_operator', 'sale_facts_time', 'sale_facts_to_confirm', 'sale_lines_time', 'sale_reads_folded', 'sale_reads_whole', 'sale_refund_lines_time', 'sale_refunds_time', 'sale_returns_time', 'shift_entries_command',
      'shift_entries_shift', 'shifts_opened', 'shifts_status', 'stock_movements_command', 'stock_movements_item',
      'stock_movements_time',
    ]);
    expect(byName).toMatchObject({
      docs_sales_time:
        "CREATE INDEX docs_sales_time ON docs (CAST(strftime('%s', json_extract(data, '$.created_at')) AS INTEGER)) WHERE collection = 'sales'",
      docs_inv_name:
        "CREATE INDEX docs_inv_name ON docs (lower(COALESCE(json_extract(data, '$.name'), '')), id) WHERE collection = 'inventory_items'",
      docs_cust_name:
        "CREATE INDEX docs_cust_name ON docs (lower(COALESCE(json_extract(data, '$.name'), '')), id) WHERE collection = 'customers'",
      docs_sales_returned:
        "CREATE INDEX docs_sales_returned ON docs (CAST(strftime('%s', json_extract(data, '$.created_at')) AS INTEGER)) WHERE collection = 'sales' AND json_extract(data, '$.status') = 'refunded'",
      stock_movements_item: 'CREATE INDEX stock_movements_item ON stock_movements (item_id, at_ms DESC, id DESC)',
      shifts_status: 'CREATE INDEX shifts_status ON shifts (status, opened_at_ms DESC)',
      commands_status: 'CREATE INDEX commands_status ON commands (status, seq)',
      effects_doc: 'CREATE INDEX effects_doc ON effects (collection, doc_id, seq)',
    });
    // A SEARCH (not a SCAN) of the index proves the query's expression is the index's own, so
    // the shared texts the engine's queries use do reach the indexes.
    const plan = async (sql: string) =>
      (await driver.all<{ detail: string }>(`EXPLAIN QUERY PLAN ${sql}`, [0])).map((p) => p.detail).join(' ');
    expect(
      await plan(`SELECT id FROM docs INDEXED BY docs_sales_time WHERE collection = 'sales' AND ${SALE_TIME_EXPR} >= ?`),
    ).toMatch(/SEARCH docs USING INDEX docs_sales_time/);
    expect(
      await plan(`SELECT id FROM docs INDEXED BY docs_cust_name WHERE collection = 'customers' AND ${NAME_ORDER_EXPR} >= ?`),
    ).toMatch(/SEARCH docs USING INDEX docs_cust_name/);
    expect(
      await plan(
        "SELECT id FROM docs INDEXED BY docs_sales_time WHERE collection = 'sales' AND strftime('%s', json_extract(data, '$.created_at')) >= ?",
      ),
    ).not.toMatch(/SEARCH/);
    // A category's first page by name, and its count, as the product list and the categories
    // dialog ask for them: from the index, with no sort of the category's products.
    const inCategory = "FROM docs WHERE collection = 'inventory_items' AND json_extract(data, '$.category_id') = ?";
    const firstPage = await plan(`SELECT id, data ${inCategory} ORDER BY ${NAME_ORDER_EXPR} ASC, id ASC LIMIT 1`);
    expect(firstPage).toMatch(/SEARCH docs USING INDEX docs_inv_category_name/);
    expect(firstPage).not.toMatch(/TEMP B-TREE/);
    expect(await plan(`SELECT COUNT(*) ${inCategory}`)).toMatch(/SEARCH docs USING INDEX docs_inv_category_name/);
  });

  it('runs only the later versions on a file at version 3', async () => {
    const { driver, sent } = await recordingDriver('v3.db');
    await atVersion(driver, 3);
    expect(await columnNames(driver, 'local_refs')).toEqual(['collection', 'id', 'ref']);
    sent.length = 0;
    await migrate(driver);
    const created = sent.filter((s) => s.cmd === 'db_run').map((s) => s.sql);
    expect(sent.filter((s) => s.cmd === 'db_begin')).toHaveLength(LATEST - 3);
    expect(created).toContain('ALTER TABLE commands ADD COLUMN operator TEXT');
    expect(created.some((sql) => sql?.startsWith('CREATE INDEX docs_inv_name'))).toBe(false);
    expect(await columnNames(driver, 'local_refs')).toEqual(['collection', 'id', 'ref', 'operator']);
    expect(await columnNames(driver, 'commands')).toContain('operator');
    expect(await schemaVersion(driver)).toBe(LATEST);
  });

  it('gives the products of a version 6 file their codes, and the code index is what a scan uses', async () => {
    const driver = await openTestDb('v6-codes.db');
    await atVersion(driver, 6);
    const put = 'INSERT INTO docs (collection, id, data) VALUES (?, ?, ?)';
    await driver.run(put, ['inventory_items', 'p1', JSON.stringify({ SKU: ' Cola-1 ', barcode_ref: '', variant_combinations: [{ sku: 'C-S', barcode_ref: '77' }, 'junk', { barcode_ref: '88' }] })]);
    await driver.run(put, ['inventory_items', 'p2', JSON.stringify({ name: 'no codes', variant_combinations: 'none' })]);
    await driver.run(put, ['customers', 'c1', JSON.stringify({ SKU: 'NOT-A-PRODUCT' })]);
    await migrate(driver);
    expect(await driver.all('SELECT code, item_id, variant_sku FROM product_codes ORDER BY code')).toEqual([
      { code: '77', item_id: 'p1', variant_sku: 'C-S' },
      { code: 'c-s', item_id: 'p1', variant_sku: 'C-S' },
      { code: 'cola-1', item_id: 'p1', variant_sku: null },
    ]);
    const [plan] = await driver.all<{ detail: string }>("EXPLAIN QUERY PLAN SELECT item_id FROM product_codes WHERE code = lower(trim(?, ' '))", ['x']);
    expect(plan.detail).toMatch(/SEARCH product_codes USING INDEX product_codes_code/);
  });

  it('indexes the products a version 10 file holds for search, by name, SKU and barcode only', async () => {
    const driver = await openTestDb('v10-search.db');
    await atVersion(driver, 10);
    const put = 'INSERT INTO docs (collection, id, data) VALUES (?, ?, ?)';
    await driver.run(put, ['inventory_items', 'p1', JSON.stringify({ name: 'Cola "Zero"', SKU: 'CZ-1', description: 'fizzy' })]);
    await driver.run(put, ['inventory_items', 'p2', JSON.stringify({ name: 'Malt', barcode_ref: 5012345 })]);
    await driver.run(put, ['customers', 'c1', JSON.stringify({ name: 'Cola lover' })]);
    await migrate(driver);
    const found = async (phrase: string) =>
      (await driver.all<{ id: string }>(
        'SELECT k.item_id AS id FROM product_search s JOIN product_search_keys k ON k.n = s.rowid WHERE product_search MATCH ? ORDER BY 1',
        [phrase],
      )).map((r) => r.id);
    expect([await found('"COLA"'), await found('"a ""z"'), await found('"z-1"'), await found('"1234"'), await found('"fizz"')]).toEqual([
      ['p1'], ['p1'], ['p1'], ['p2'], [],
    ]);
    // A product written after the move is found by what it holds now.
    await driver.run(put.replace('VALUES (?, ?, ?)', "VALUES (?, ?, ?) ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data"), ['inventory_items', 'p1', JSON.stringify({ name: 'Pepsi' })]);
    expect([await found('"cola"'), await found('"psi"')]).toEqual([[], ['p1']]);
  });

  it("keeps a product's codes and search row when a version 13 file's product is rewritten for its stock alone, and follows every change of what they hold", async () => {
    const driver = await openTestDb('v13-stock.db');
    await atVersion(driver, 13);
    const put = 'INSERT INTO docs (collection, id, data) VALUES (?, ?, ?) ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data';
    const cola = { name: 'Cola', SKU: 'C1', barcode_ref: '500', quantity_in_stock: 5, variant_combinations: [{ sku: 'C1-S', barcode_ref: '77', quantity_in_stock: 2 }] };
    await driver.run(put, ['inventory_items', 'p1', JSON.stringify(cola)]);
    await migrate(driver);
    const codes = async () =>
      (await driver.all<{ code: string; variant_sku: string | null }>("SELECT code, variant_sku FROM product_codes WHERE item_id = 'p1' ORDER BY code")).map(
        (r) => `${r.code}${r.variant_sku ? `@${r.variant_sku}` : ''}`,
      ).sort();
    const found = async (phrase: string) =>
      (await driver.all<{ id: string }>('SELECT k.item_id AS id FROM product_search s JOIN product_search_keys k ON k.n = s.rowid WHERE product_search MATCH ?', [phrase])).map((r) => r.id);
    // Rebuilt rows would get new row numbers, and a rebuilt search row a new segment of the index.
    const kept = async () => ({
      rows: await driver.all("SELECT rowid, code FROM product_codes WHERE item_id = 'p1' ORDER BY rowid"),
      segments: (await driver.all<{ n: number }>('SELECT COUNT(*) AS n FROM product_search_data'))[0].n,
    });
    const before = await kept();
    await driver.run(put, ['inventory_items', 'p1', JSON.stringify({ ...cola, quantity_in_stock: 4, variant_combinations: [{ ...cola.variant_combinations[0], quantity_in_stock: 1 }] })]);
    expect(await kept()).toEqual(before);

    const changes: Array<[string, Record<string, unknown>, string[], string]> = [
      ['renamed', { name: 'Pepsi' }, ['500', 'c1', 'c1-s@C1-S', '77@C1-S'], '"psi"'],
      ['a new SKU', { SKU: 'PX2' }, ['500', 'c1-s@C1-S', '77@C1-S', 'px2'], '"px2"'],
      ['a new barcode', { barcode_ref: 600 }, ['600', 'c1-s@C1-S', '77@C1-S', 'px2'], '"600"'],
      ['a second barcode', { barcode: 'XB' }, ['600', 'c1-s@C1-S', '77@C1-S', 'px2', 'xb'], '"psi"'],
      ['a variant given a new barcode', { variant_combinations: [{ sku: 'C1-S', barcode_ref: '78', quantity_in_stock: 1 }] }, ['600', '78@C1-S', 'c1-s@C1-S', 'px2', 'xb'], '"psi"'],
      ['a variant given a new SKU', { variant_combinations: [{ sku: 'C1-M', barcode_ref: '78', quantity_in_stock: 1 }] }, ['600', '78@C1-M', 'c1-m@C1-M', 'px2', 'xb'], '"psi"'],
      ['its name as a number', { name: 1234 }, ['600', '78@C1-M', 'c1-m@C1-M', 'px2', 'xb'], '"234"'],
    ];
    let doc: Record<string, unknown> = cola;
    for (const [what, change, expected, phrase] of changes) {
      doc = { ...doc, ...change };
      await driver.run(put, ['inventory_items', 'p1', JSON.stringify(doc)]);
      expect([what, await codes(), await found(phrase)]).toEqual([what, [...expected].sort(), ['p1']]);
    }
  });

  it('refuses a file of a newer version and leaves it as it was', async () => {
    const driver = await openTestDb('newer.db');
    await driver.run('CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)');
    await driver.run("INSERT INTO meta (key, value) VALUES ('schema_version', ?)", [String(LATEST + 1)]);
    await expect(migrate(driver)).rejects.toThrow(
      `Database schema v${LATEST + 1} is newer than this engine (v${LATEST}). Update the app.`,
    );
    expect(await tableNames(driver)).toEqual(['meta']);
    expect(await schemaVersion(driver)).toBe(LATEST + 1);
  });

  it('refuses a version it cannot read', async () => {
    const driver = await openTestDb('garbled.db');
    await driver.run('CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)');
    await driver.run("INSERT INTO meta (key, value) VALUES ('schema_version', 'six')");
    await expect(migrate(driver)).rejects.toThrow('not readable');
    expect(await tableNames(driver)).toEqual(['meta']);
  });

  it('rolls back a failing version alone, keeping the versions before it', async () => {
    const driver = await openTestDb('broken.db');
    await atVersion(driver, 4);
    // The last statement of version 5 will collide with this.
    await driver.run('CREATE INDEX docs_invtx_item ON docs (id)');
    await expect(migrate(driver)).rejects.toMatch(/already exists/);
    expect(await schemaVersion(driver)).toBe(4);
    expect(await tableNames(driver)).not.toContain('stock_movements');
  });

  it('creates the offline-store tables idempotently, with user names unique regardless of case', async () => {
    const driver = await openTestDb('accounts.db');
    await migrate(driver);
    await ensureAppSchema(driver);
    await ensureAppSchema(driver);
    expect(await columnNames(driver, 'app_users')).toEqual([
      'id', 'name', 'username', 'role', 'password_hash', 'active', 'created_at', 'failed_count', 'locked_until',
    ]);
    const insert =
      'INSERT INTO app_users (id, name, username, role, password_hash, created_at) VALUES (?, ?, ?, ?, ?, ?)';
    await driver.run(insert, ['u1', 'Ada', 'ada', 'owner', 'h', '2025-01-01T00:00:00.000Z']);
    await expect(driver.run(insert, ['u2', 'Ada B', 'ADA', 'cashier', 'h', '2025-01-01T00:00:00.000Z'])).rejects.toMatch(
      /UNIQUE constraint failed/,
    );
    const [user] = await driver.all<{ active: number; failed_count: number }>('SELECT active, failed_count FROM app_users');
    expect(user).toEqual({ active: 1, failed_count: 0 });
  });

  it('finds the same schema after the file is reopened by a new process', async () => {
    const first = await startHost({ keep: true });
    setTransport(first.transport);
    await migrate(await openTestDb('reopen.db'));
    await first.close();
    const second = await startHost({ root: first.root });
    try {
      setTransport(second.transport);
      const { driver, sent } = await recordingDriver('reopen.db');
      await migrate(driver);
      expect(sent.some((s) => s.cmd === 'db_begin')).toBe(false);
      expect(await schemaVersion(driver)).toBe(LATEST);
      await expect(openTestDb('reopen.db', testKey('b'))).rejects.toBeTruthy();
    } finally {
      await second.close();
      (await import('node:fs')).rmSync(first.root, { recursive: true, force: true });
    }
  });
});
