// The engine's side of sync: recording the server's verdicts, applying the change feed and
// snapshots, and the queue and inbox listings of the sync screens. Every write is one driver
// transaction, so a verdict or a page of changes lands completely or not at all.
import { applyEffect } from '../engine/apply';
import type { LocalEngine } from '../engine/engine';
import type { DbTx, Doc, DocRef, Effect } from '../engine/types';
import { commandFromRow } from '../queue/enqueue';
import type { CommandRecord } from '../queue/types';
import { isObj, parseJsonOr as parseJson } from '../lib/values';

export type VerdictStatus = 'applied' | 'adjusted' | 'needs_attention' | 'rejected' | 'retry';

export interface CommandVerdict {
  command_id: string;
  status: VerdictStatus | string;
  result?: Doc | null;
  adjustments?: Doc[] | null;
  error?: string | null;
}

export interface DocChange {
  op: string;
  collection: string;
  doc_id: string;
  payload?: Doc | null;
}

export interface StagedDoc {
  doc_id: string;
  payload: Doc;
}

export interface Retarget {
  collection: string;
  from: string;
  to: string;
  fields: string[];
}

export interface InboxEntry {
  id: number;
  commandId: string;
  kind: string;
  detail: Doc;
  createdAt: string;
  resolvedAt: string | null;
}

export const STILL_WAITING = 'Cannot discard a command that is still waiting to sync.';

const UPSERT_META =
  'INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value';

const RETARGET_RULES: Record<string, { from: string; to: string; collection: string; field: string }> = {
  duplicate_customer: { from: 'client_customer_id', to: 'existing_customer_id', collection: 'customers', field: 'customer_id' },
  matched_existing_item: { from: 'client_id', to: 'existing_id', collection: 'inventory_items', field: 'item_id' },
  matched_existing_customer: { from: 'client_id', to: 'existing_id', collection: 'customers', field: 'customer_id' },
  matched_existing_category: { from: 'client_id', to: 'existing_id', collection: 'categories', field: 'category_id' },
  duplicate_category: { from: 'client_category_id', to: 'existing_category_id', collection: 'categories', field: 'category_id' },
};

const isText = (value: unknown): value is string => typeof value === 'string';

class RefSet {
  private readonly keys = new Set<string>();
  readonly list: DocRef[] = [];
  add(collection: string, id: string): void {
    const key = JSON.stringify([collection, id]);
    if (this.keys.has(key)) return;
    this.keys.add(key);
    this.list.push({ collection, id });
  }
  collections(): string[] {
    return [...new Set(this.list.map((r) => r.collection))];
  }
}

// Rows of (collection, id) pairs handed to SQL as one JSON parameter.
const PAIRS = "SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(?)";

function pairsJson(refs: readonly DocRef[]): string {
  return JSON.stringify(refs.map((r) => [r.collection, r.id]));
}

// The same as rebasing each document, in a handful of statements: a document with no recorded
// effect and no receipt reference is its base as it is; only the others are replayed one by one.
async function rebaseMany(engine: LocalEngine, tx: DbTx, refs: readonly DocRef[]): Promise<void> {
  if (refs.length === 0) return;
  const pairs = pairsJson(refs);
  const special = await tx.all<DocRef>(
    `SELECT DISTINCT collection, doc_id AS id FROM effects WHERE (collection, doc_id) IN (${PAIRS}) ` +
      `UNION SELECT collection, id FROM local_refs WHERE (collection, id) IN (${PAIRS})`,
    [pairs, pairs],
  );
  await tx.run(`DELETE FROM docs WHERE (collection, id) IN (${PAIRS})`, [pairs]);
  await tx.run(`INSERT INTO docs (collection, id, data) SELECT collection, id, data FROM base_docs WHERE (collection, id) IN (${PAIRS})`, [pairs]);
  if (special.length) await engine.rebase(tx, special);
}

export function retargetsOf(adjustments: readonly unknown[]): Retarget[] {
  const out: Retarget[] = [];
  for (const adj of adjustments) {
    if (!isObj(adj) || !isText(adj.type)) continue;
    const rule = Object.prototype.hasOwnProperty.call(RETARGET_RULES, adj.type) ? RETARGET_RULES[adj.type] : null;
    if (!rule) continue;
    const from = adj[rule.from];
    const to = adj[rule.to];
    if (isText(from) && isText(to)) out.push({ collection: rule.collection, from, to, fields: [rule.field] });
  }
  return out;
}

// Walks objects and lists to any depth; returns whether anything changed.
function replaceIds(value: unknown, fields: readonly string[], from: string, to: string): boolean {
  let changed = false;
  if (Array.isArray(value)) {
    for (const v of value) if (replaceIds(v, fields, from, to)) changed = true;
  } else if (isObj(value)) {
    for (const [k, v] of Object.entries(value)) {
      if (fields.includes(k) && v === from) {
        value[k] = to;
        changed = true;
      } else if (replaceIds(v, fields, from, to)) {
        changed = true;
      }
    }
  }
  return changed;
}

async function pendingPayloads(tx: DbTx): Promise<Array<{ seq: number; payload: Doc }>> {
  const rows = await tx.all<{ seq: number; payload: string }>(
    "SELECT seq, payload FROM commands WHERE status = 'pending' ORDER BY seq",
  );
  return rows.map((r) => ({ seq: Number(r.seq), payload: parseJson<Doc>(r.payload, {}) }));
}

// Points this device's id for a record at the id the server chose for the same record.
export async function retarget(_engine: LocalEngine, tx: DbTx, r: Retarget): Promise<void> {
  const effects = await tx.all<{ seq: number; idx: number; effect: string }>(
    'SELECT seq, idx, effect FROM effects WHERE collection = ? AND doc_id = ? ORDER BY seq, idx',
    [r.collection, r.from],
  );
  for (const row of effects) {
    const effect = { ...parseJson<Doc>(row.effect, {}), id: r.to };
    await tx.run('UPDATE effects SET doc_id = ?, effect = ? WHERE seq = ? AND idx = ?', [
      r.to,
      JSON.stringify(effect),
      row.seq,
      row.idx,
    ]);
  }
  for (const { seq, payload } of await pendingPayloads(tx)) {
    if (replaceIds(payload, r.fields, r.from, r.to)) {
      await tx.run('UPDATE commands SET payload = ? WHERE seq = ?', [JSON.stringify(payload), seq]);
    }
  }
}

// Takes the SKUs (and barcodes) the server gave a product's variants, and renames the old SKUs
// wherever this device still uses them.
export async function adoptVariants(engine: LocalEngine, tx: DbTx, itemId: string, server: readonly unknown[]): Promise<void> {
  const product = await engine.txGetDoc(tx, 'inventory_items', itemId, 'base_docs');
  if (!product || !Array.isArray(product.variant_combinations)) return;
  const taken = new Set<number>();
  const renamed = new Map<string, string>();
  const variants = product.variant_combinations.map((v: unknown) => (isObj(v) ? { ...v } : v));
  variants.forEach((local: unknown, position: number) => {
    if (!isObj(local)) return;
    let match = -1;
    if (local.combination !== undefined) {
      const key = JSON.stringify(local.combination);
      match = server.findIndex((s, i) => !taken.has(i) && isObj(s) && JSON.stringify(s.combination) === key);
    }
    if (match < 0 && position < server.length && !taken.has(position)) match = position;
    if (match < 0) return;
    taken.add(match);
    const entry = server[match];
    if (!isObj(entry) || !isText(entry.sku)) return;
    if (isText(local.sku) && local.sku !== entry.sku) renamed.set(local.sku, entry.sku);
    local.sku = entry.sku;
    if (isText(entry.barcode_ref)) local.barcode_ref = entry.barcode_ref;
  });
  await engine.txWriteDoc(tx, 'base_docs', 'inventory_items', itemId, { ...product, variant_combinations: variants });
  if (renamed.size === 0) return;

  // One statement for all renames: done one by one, SKUs that trade places (A to B and B to A)
  // or follow on (A to B, B to C) would all end up under the last name.
  const renames = JSON.stringify([...renamed]);
  await tx.run(
    "UPDATE stock_movements SET sku = (SELECT json_extract(r.value, '$[1]') FROM json_each(?) AS r WHERE json_extract(r.value, '$[0]') = stock_movements.sku) " +
      "WHERE item_id = ? AND sku IN (SELECT json_extract(value, '$[0]') FROM json_each(?))",
    [renames, itemId, renames],
  );
  const effects = await tx.all<{ seq: number; idx: number; effect: string }>(
    'SELECT seq, idx, effect FROM effects WHERE collection = ? AND doc_id = ?',
    ['inventory_items', itemId],
  );
  for (const row of effects) {
    const effect = parseJson<Doc>(row.effect, {});
    if (isText(effect.variant_sku) && renamed.has(effect.variant_sku)) {
      effect.variant_sku = renamed.get(effect.variant_sku);
      await tx.run('UPDATE effects SET effect = ? WHERE seq = ? AND idx = ?', [JSON.stringify(effect), row.seq, row.idx]);
    }
  }
  for (const { seq, payload } of await pendingPayloads(tx)) {
    let changed = false;
    if (payload.item_id === itemId && isText(payload.sku) && renamed.has(payload.sku)) {
      payload.sku = renamed.get(payload.sku);
      changed = true;
    }
    if (Array.isArray(payload.items)) {
      for (const line of payload.items) {
        if (isObj(line) && line.item_id === itemId && isText(line.sku) && renamed.has(line.sku)) {
          line.sku = renamed.get(line.sku);
          changed = true;
        }
      }
    }
    if (changed) await tx.run('UPDATE commands SET payload = ? WHERE seq = ?', [JSON.stringify(payload), seq]);
  }
}

async function insertInbox(tx: DbTx, commandId: string, kind: string, detail: Doc, at: string): Promise<void> {
  await tx.run('INSERT INTO inbox (command_id, kind, detail, created_at) VALUES (?, ?, ?, ?)', [
    commandId,
    kind,
    JSON.stringify(detail),
    at,
  ]);
}

function mapStatus(status: unknown): 'applied' | 'adjusted' | 'attention' | 'rejected' {
  if (status === 'applied') return 'applied';
  if (status === 'adjusted') return 'adjusted';
  if (status === 'needs_attention') return 'attention';
  return 'rejected';
}

// Records the server's verdict on one pushed command. A verdict for a command that is unknown or
// already decided changes nothing, so a repeated answer can never apply a command twice.
export async function recordResult(engine: LocalEngine, verdict: CommandVerdict): Promise<void> {
  const error = isText(verdict.error) ? verdict.error : null;
  if (verdict.status === 'retry') {
    await engine.driver.run(
      "UPDATE commands SET attempts = attempts + 1, error = ? WHERE command_id = ? AND status = 'pending'",
      [error, verdict.command_id],
    );
    engine.emit({ commands: true });
    return;
  }

  const adjustments = Array.isArray(verdict.adjustments) ? verdict.adjustments.filter(isObj) : [];
  const result = isObj(verdict.result) ? verdict.result : null;
  const refs = new RefSet();
  let wroteInbox = false;

  await engine.write(async (tx) => {
    const rows = await tx.all<Record<string, unknown>>('SELECT * FROM commands WHERE command_id = ?', [verdict.command_id]);
    if (!rows.length || rows[0].status !== 'pending') return;
    const command = commandFromRow(rows[0]);
    const effectRows = await tx.all<{ idx: number; effect: string }>(
      'SELECT idx, effect FROM effects WHERE seq = ? ORDER BY idx',
      [command.seq],
    );
    const effects = effectRows.map((r) => JSON.parse(r.effect) as Effect);
    for (const e of effects) refs.add(e.collection, e.id);

    const accepted = verdict.status === 'applied' || verdict.status === 'adjusted';
    if (accepted) {
      const retargets = retargetsOf(adjustments);
      const isFrom = (e: Effect) => retargets.some((r) => r.collection === e.collection && r.from === e.id);
      for (const effect of effects) {
        if (isFrom(effect)) continue;
        const base = await engine.txGetDoc(tx, effect.collection, effect.id, 'base_docs');
        await engine.txWriteDoc(tx, 'base_docs', effect.collection, effect.id, applyEffect(base, effect));
      }
      for (const r of retargets) {
        await retarget(engine, tx, r);
        refs.add(r.collection, r.from);
        refs.add(r.collection, r.to);
      }
      const itemId = command.payload.item_id;
      if (command.type === 'inventory.create' && isText(result?.sku) && isText(itemId)) {
        const product = await engine.txGetDoc(tx, 'inventory_items', itemId, 'base_docs');
        if (product) await engine.txWriteDoc(tx, 'base_docs', 'inventory_items', itemId, { ...product, SKU: result!.sku });
      }
      if (
        (command.type === 'inventory.create' || command.type === 'inventory.update') &&
        Array.isArray(result?.variants) &&
        isText(itemId)
      ) {
        await adoptVariants(engine, tx, itemId, result!.variants);
        refs.add('inventory_items', itemId);
      }
    }

    const status = mapStatus(verdict.status);
    const saleCreate = effects.find((e) => e.op === 'create' && e.collection === 'sales');
    if (status === 'attention' && command.type === 'sale.create') {
      // The sale stays on screen, marked, with its stock and shift entry, until someone decides.
      if (saleCreate) {
        const next = effectRows.length ? Math.max(...effectRows.map((r) => Number(r.idx))) + 1 : 0;
        const mark: Effect = { op: 'merge', collection: 'sales', id: saleCreate.id, fields: { sync_state: 'attention' } };
        await tx.run('INSERT INTO effects (seq, idx, collection, doc_id, effect) VALUES (?, ?, ?, ?, ?)', [
          command.seq,
          next,
          mark.collection,
          mark.id,
          JSON.stringify(mark),
        ]);
      }
    } else {
      await tx.run('DELETE FROM effects WHERE seq = ?', [command.seq]);
      if (!accepted) {
        await tx.run('DELETE FROM stock_movements WHERE command_id = ?', [command.commandId]);
        await tx.run('DELETE FROM shift_entries WHERE command_id = ?', [command.commandId]);
      }
    }

    await engine.rebase(tx, refs.list);
    const now = engine.nowIso();
    await tx.run('UPDATE commands SET status = ?, result = ?, adjustments = ?, error = ?, resolved_at = ? WHERE seq = ?', [
      status,
      JSON.stringify(result ?? {}),
      JSON.stringify(adjustments),
      error,
      now,
      command.seq,
    ]);
    for (const adj of adjustments) {
      await insertInbox(tx, command.commandId, isText(adj.type) ? adj.type : 'adjustment', { type: command.type, adjustment: adj }, now);
      wroteInbox = true;
    }
    if (!accepted) {
      await insertInbox(tx, command.commandId, status === 'attention' ? 'needs_attention' : 'rejected', { type: command.type, error }, now);
      wroteInbox = true;
    }
  });
  engine.emit({ collections: refs.collections(), commands: true, inbox: wroteInbox });
}

// Verdicts that change more than their own command's documents (ids re-pointed, SKUs adopted, a
// sale kept on screen) or leave it pending are recorded one at a time.
function needsOwnTransaction(v: CommandVerdict): boolean {
  if (v.status === 'retry' || v.status === 'needs_attention') return true;
  if (retargetsOf(Array.isArray(v.adjustments) ? v.adjustments : []).length > 0) return true;
  const r = v.result;
  return isObj(r) && (isText(r.sku) || Array.isArray(r.variants));
}

// The verdicts of one push answer, in order. The plain ones (accepted or refused outright) are
// recorded together in one transaction, with the same outcome as recording each in turn.
export async function recordResults(engine: LocalEngine, verdicts: readonly CommandVerdict[]): Promise<void> {
  if (verdicts.length === 0) return;
  if (verdicts.length === 1 || verdicts.some(needsOwnTransaction)) {
    for (const v of verdicts) await recordResult(engine, v);
    return;
  }
  const refs = new RefSet();
  let wroteInbox = false;
  await engine.write(async (tx) => {
    const rows = await tx.all<Record<string, unknown>>(
      "SELECT * FROM commands WHERE status = 'pending' AND command_id IN (SELECT value FROM json_each(?))",
      [JSON.stringify(verdicts.map((v) => v.command_id))],
    );
    const pending = new Map(rows.map((r) => [String(r.command_id), commandFromRow(r)]));
    // A command decided twice in one answer keeps its first verdict, as it would one by one.
    const decided: Array<{ v: CommandVerdict; c: CommandRecord }> = [];
    for (const v of verdicts) {
      const c = pending.get(v.command_id);
      if (!c) continue;
      pending.delete(v.command_id);
      decided.push({ v, c });
    }
    if (decided.length === 0) return;

    const seqs = JSON.stringify(decided.map((d) => d.c.seq));
    const effectRows = await tx.all<{ seq: number; effect: string }>(
      'SELECT seq, effect FROM effects WHERE seq IN (SELECT value FROM json_each(?)) ORDER BY seq, idx',
      [seqs],
    );
    const bySeq = new Map<number, Effect[]>();
    for (const r of effectRows) {
      const e = JSON.parse(r.effect) as Effect;
      const list = bySeq.get(Number(r.seq)) ?? [];
      list.push(e);
      bySeq.set(Number(r.seq), list);
      refs.add(e.collection, e.id);
    }

    const accepted = (v: CommandVerdict) => v.status === 'applied' || v.status === 'adjusted';
    const touchedByAccepted = new RefSet();
    for (const { v, c } of decided) {
      if (accepted(v)) for (const e of bySeq.get(c.seq) ?? []) touchedByAccepted.add(e.collection, e.id);
    }
    const folded = touchedByAccepted.list;
    if (folded.length) {
      const bases = await tx.all<{ collection: string; id: string; data: string }>(
        `SELECT collection, id, data FROM base_docs WHERE (collection, id) IN (${PAIRS})`,
        [pairsJson(folded)],
      );
      const docs = new Map<string, Doc | null>(folded.map((r) => [JSON.stringify([r.collection, r.id]), null]));
      for (const b of bases) docs.set(JSON.stringify([b.collection, b.id]), JSON.parse(b.data) as Doc);
      for (const { v, c } of decided) {
        if (!accepted(v)) continue;
        for (const e of bySeq.get(c.seq) ?? []) {
          const k = JSON.stringify([e.collection, e.id]);
          docs.set(k, applyEffect(docs.get(k) ?? null, e));
        }
      }
      const gone: DocRef[] = [];
      const kept: Array<[string, string, string]> = [];
      for (const [k, doc] of docs) {
        const [collection, id] = JSON.parse(k) as [string, string];
        if (doc === null) gone.push({ collection, id });
        else kept.push([collection, id, JSON.stringify(doc)]);
      }
      if (gone.length) await tx.run(`DELETE FROM base_docs WHERE (collection, id) IN (${PAIRS})`, [pairsJson(gone)]);
      if (kept.length) {
        await tx.run(
          "INSERT INTO base_docs (collection, id, data) SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]') FROM json_each(?) WHERE true " +
            'ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data',
          [JSON.stringify(kept)],
        );
      }
    }

    await tx.run('DELETE FROM effects WHERE seq IN (SELECT value FROM json_each(?))', [seqs]);
    const refused = JSON.stringify(decided.filter((d) => !accepted(d.v)).map((d) => d.c.commandId));
    if (refused !== '[]') {
      await tx.run('DELETE FROM stock_movements WHERE command_id IN (SELECT value FROM json_each(?))', [refused]);
      await tx.run('DELETE FROM shift_entries WHERE command_id IN (SELECT value FROM json_each(?))', [refused]);
    }
    await rebaseMany(engine, tx, refs.list);

    const now = engine.nowIso();
    const updates: unknown[] = [];
    const inbox: unknown[] = [];
    for (const { v, c } of decided) {
      const status = mapStatus(v.status);
      const error = isText(v.error) ? v.error : null;
      const adjustments = Array.isArray(v.adjustments) ? v.adjustments.filter(isObj) : [];
      updates.push([c.seq, status, JSON.stringify(isObj(v.result) ? v.result : {}), JSON.stringify(adjustments), error]);
      for (const adj of adjustments) {
        inbox.push([c.commandId, isText(adj.type) ? adj.type : 'adjustment', JSON.stringify({ type: c.type, adjustment: adj })]);
      }
      if (!accepted(v)) inbox.push([c.commandId, 'rejected', JSON.stringify({ type: c.type, error })]);
    }
    await tx.run(
      "UPDATE commands SET status = json_extract(u.value, '$[1]'), result = json_extract(u.value, '$[2]'), " +
        "adjustments = json_extract(u.value, '$[3]'), error = json_extract(u.value, '$[4]'), resolved_at = ? " +
        "FROM json_each(?) AS u WHERE commands.seq = json_extract(u.value, '$[0]')",
      [now, JSON.stringify(updates)],
    );
    if (inbox.length) {
      await tx.run(
        "INSERT INTO inbox (command_id, kind, detail, created_at) SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]'), ? FROM json_each(?) ORDER BY key",
        [now, JSON.stringify(inbox)],
      );
      wroteInbox = true;
    }
  });
  engine.emit({ collections: refs.collections(), commands: true, inbox: wroteInbox });
}

// One page of the change feed and the cursor after it, together. Every change carries the whole
// document, so only the last change of each document on the page matters.
export async function applyChanges(engine: LocalEngine, changes: readonly DocChange[], cursor: number | string): Promise<void> {
  const refs = new RefSet();
  const last = new Map<string, DocChange>();
  for (const change of changes) {
    refs.add(change.collection, change.doc_id);
    last.set(JSON.stringify([change.collection, change.doc_id]), change);
  }
  const upserts: Array<[string, string, string]> = [];
  const deletes: DocRef[] = [];
  for (const c of last.values()) {
    if (c.op === 'delete') deletes.push({ collection: c.collection, id: c.doc_id });
    else upserts.push([c.collection, c.doc_id, JSON.stringify(isObj(c.payload) ? c.payload : {})]);
  }
  await engine.write(async (tx) => {
    if (deletes.length) await tx.run(`DELETE FROM base_docs WHERE (collection, id) IN (${PAIRS})`, [pairsJson(deletes)]);
    if (upserts.length) {
      await tx.run(
        "INSERT INTO base_docs (collection, id, data) SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]') FROM json_each(?) WHERE true " +
          'ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data',
        [JSON.stringify(upserts)],
      );
    }
    await rebaseMany(engine, tx, refs.list);
    await tx.run(UPSERT_META, ['cursor', String(cursor)]);
  });
  const collections = refs.collections();
  if (collections.length) engine.emit({ collections });
}

export async function stageSnapshotPage(engine: LocalEngine, collection: string, docs: readonly StagedDoc[]): Promise<void> {
  await engine.driver.transaction(async (tx) => {
    for (const d of docs) {
      await tx.run(
        'INSERT INTO snapshot_stage (collection, id, data) VALUES (?, ?, ?) ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data',
        [collection, d.doc_id, JSON.stringify(d.payload)],
      );
    }
  });
}

export async function clearSnapshotStage(engine: LocalEngine): Promise<void> {
  await engine.driver.run('DELETE FROM snapshot_stage');
}

// Replaces the server copy of the snapshot's collections with what was staged and empties the
// collections it no longer has; local effects are replayed over the new base.
export async function commitSnapshot(
  engine: LocalEngine,
  cursor: number | string,
  collections: readonly string[],
  empty: readonly string[] = [],
): Promise<void> {
  const refs = new RefSet();
  await engine.write(async (tx) => {
    for (const collection of [...collections, ...empty]) {
      const rows = await tx.all<{ id: string }>(
        'SELECT id FROM base_docs WHERE collection = ? UNION SELECT id FROM docs WHERE collection = ? UNION SELECT doc_id AS id FROM effects WHERE collection = ?',
        [collection, collection, collection],
      );
      for (const r of rows) refs.add(collection, r.id);
      await tx.run('DELETE FROM base_docs WHERE collection = ?', [collection]);
    }
    for (const collection of collections) {
      const staged = await tx.all<{ id: string }>('SELECT id FROM snapshot_stage WHERE collection = ?', [collection]);
      await tx.run(
        'INSERT INTO base_docs (collection, id, data) SELECT collection, id, data FROM snapshot_stage WHERE collection = ?',
        [collection],
      );
      for (const r of staged) refs.add(collection, r.id);
    }
    await tx.run('DELETE FROM snapshot_stage');
    await rebaseMany(engine, tx, refs.list);
    await tx.run(UPSERT_META, ['cursor', String(cursor)]);
    await tx.run(UPSERT_META, ['snapshot_collections', JSON.stringify(collections)]);
  });
  const touched = refs.collections();
  if (touched.length) engine.emit({ collections: touched });
}

// ---- queue and inbox listings

export async function pendingCommands(engine: LocalEngine, limit = 50): Promise<CommandRecord[]> {
  const rows = await engine.driver.all<Record<string, unknown>>(
    "SELECT * FROM commands WHERE status = 'pending' ORDER BY seq LIMIT ?",
    [limit],
  );
  return rows.map(commandFromRow);
}

export async function pendingCount(engine: LocalEngine): Promise<number> {
  const rows = await engine.driver.all<{ n: number }>("SELECT COUNT(*) AS n FROM commands WHERE status = 'pending'");
  return Number(rows[0]?.n ?? 0);
}

export async function attentionCount(engine: LocalEngine): Promise<number> {
  const rows = await engine.driver.all<{ n: number }>('SELECT COUNT(*) AS n FROM inbox WHERE resolved_at IS NULL');
  return Number(rows[0]?.n ?? 0);
}

export async function getCommand(engine: LocalEngine, commandId: string): Promise<CommandRecord | null> {
  const rows = await engine.driver.all<Record<string, unknown>>('SELECT * FROM commands WHERE command_id = ?', [commandId]);
  return rows.length ? commandFromRow(rows[0]) : null;
}

export interface ListCommandsOptions {
  order?: 'asc' | 'desc';
  limit?: number;
  offset?: number;
}

export async function listCommands(
  engine: LocalEngine,
  status?: string | null,
  options: ListCommandsOptions = {},
): Promise<CommandRecord[]> {
  // Only these two words ever reach the SQL text.
  const order = options.order === 'desc' ? 'DESC' : 'ASC';
  const where = status ? 'WHERE status = ?' : '';
  const params: unknown[] = status ? [status] : [];
  params.push(options.limit ?? -1, options.offset ?? 0);
  const rows = await engine.driver.all<Record<string, unknown>>(
    `SELECT * FROM commands ${where} ORDER BY seq ${order} LIMIT ? OFFSET ?`,
    params,
  );
  return rows.map(commandFromRow);
}

// Drops a command the server refused or flagged, with everything it did on this computer.
export async function discardCommand(engine: LocalEngine, commandId: string): Promise<void> {
  const command = await getCommand(engine, commandId);
  if (!command) return;
  if (command.status === 'pending') throw new Error(STILL_WAITING);
  // Only refused or flagged commands can go; an accepted one is part of the server's history.
  if (command.status !== 'attention' && command.status !== 'rejected') return;
  const refs = new RefSet();
  await engine.write(async (tx) => {
    const rows = await tx.all<{ collection: string; doc_id: string }>(
      'SELECT collection, doc_id FROM effects WHERE seq = ?',
      [command.seq],
    );
    for (const r of rows) refs.add(r.collection, r.doc_id);
    await tx.run('DELETE FROM effects WHERE seq = ?', [command.seq]);
    await tx.run("DELETE FROM commands WHERE command_id = ? AND status IN ('attention', 'rejected')", [commandId]);
    await tx.run('DELETE FROM stock_movements WHERE command_id = ?', [commandId]);
    await tx.run('DELETE FROM shift_entries WHERE command_id = ?', [commandId]);
    await engine.rebase(tx, refs.list);
  });
  engine.emit({ collections: refs.collections(), commands: true });
}

function inboxFromRow(row: Record<string, unknown>): InboxEntry {
  const detail = parseJson<unknown>(row.detail, {});
  return {
    id: Number(row.id),
    commandId: String(row.command_id),
    kind: String(row.kind),
    detail: isObj(detail) ? detail : {},
    createdAt: String(row.created_at),
    resolvedAt: isText(row.resolved_at) ? row.resolved_at : null,
  };
}

export async function listInbox(engine: LocalEngine, options: { includeResolved?: boolean } = {}): Promise<InboxEntry[]> {
  const where = options.includeResolved ? '' : 'WHERE resolved_at IS NULL';
  const rows = await engine.driver.all<Record<string, unknown>>(`SELECT * FROM inbox ${where} ORDER BY id`);
  return rows.map(inboxFromRow);
}

export async function resolveInbox(engine: LocalEngine, id: number): Promise<void> {
  await engine.driver.run('UPDATE inbox SET resolved_at = ? WHERE id = ? AND resolved_at IS NULL', [engine.nowIso(), id]);
  engine.emit({ inbox: true });
}

// Once a payment is confirmed, the "could not verify this payment" notices of its sale are done.
export async function resolvePaymentNotices(engine: LocalEngine, saleId: string): Promise<number> {
  const resolved = await engine.write(async (tx) => {
    const rows = await tx.all<{ id: number; payload: string }>(
      "SELECT inbox.id AS id, commands.payload AS payload FROM inbox JOIN commands ON commands.command_id = inbox.command_id WHERE inbox.kind = 'payment_unverified' AND inbox.resolved_at IS NULL AND commands.type = 'sale.create'",
    );
    const now = engine.nowIso();
    let n = 0;
    for (const row of rows) {
      if (parseJson<Doc>(row.payload, {}).sale_id !== saleId) continue;
      await tx.run('UPDATE inbox SET resolved_at = ? WHERE id = ? AND resolved_at IS NULL', [now, row.id]);
      n += 1;
    }
    return n;
  }, (n) => (n > 0 ? { inbox: true } : null));
  return resolved;
}
