// Recording the server's verdicts on pushed commands: an accepted command's effects move into the
// server copy, a refused one is undone with everything its domains recorded beside it, and each
// verdict lands in one transaction, completely or not at all.
import { applyEffect } from '../engine/apply';
import type { CommandRecord, CommandSpec, CommandVerdict } from '../engine/commands';
import { DOC_PAIRS, pairsJson, type LocalEngine } from '../engine/engine';
import type { DbTx, Doc, DocRef, Effect } from '../engine/types';
import { isObj, isString as isText, parseJsonOr as parseJson } from '../lib/values';
import { commandFromRow } from '../queue/enqueue';
import { pendingPayloadsHolding } from '../queue';
import { rebaseMany, RefSet, refKey, replay, replayReads, writeDocs, type EffectRow, type LocalRefRow } from './docs';
import { PlanState } from '../queue/plan';
import type { DbSession } from '../native/driver';

export type { CommandVerdict } from '../engine/commands';

export type VerdictStatus = 'applied' | 'adjusted' | 'needs_attention' | 'rejected' | 'retry';

export interface Retarget {
  collection: string;
  from: string;
  to: string;
  fields: string[];
}

const RETARGET_RULES: Record<string, { from: string; to: string; collection: string; field: string }> = {
  duplicate_customer: { from: 'client_customer_id', to: 'existing_customer_id', collection: 'customers', field: 'customer_id' },
  matched_existing_item: { from: 'client_id', to: 'existing_id', collection: 'inventory_items', field: 'item_id' },
  matched_existing_customer: { from: 'client_id', to: 'existing_id', collection: 'customers', field: 'customer_id' },
  matched_existing_category: { from: 'client_id', to: 'existing_id', collection: 'categories', field: 'category_id' },
  duplicate_category: { from: 'client_category_id', to: 'existing_category_id', collection: 'categories', field: 'category_id' },
};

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
  for (const { seq, payload } of await pendingPayloadsHolding(tx, r.from)) {
    if (replaceIds(payload, r.fields, r.from, r.to)) {
      await tx.run('UPDATE commands SET payload = ? WHERE seq = ?', [JSON.stringify(payload), seq]);
    }
  }
}

// Takes the SKUs (and barcodes) the server gave a product's variants, and renames the old SKUs
// wherever this device still uses them.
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

const isAccepted = (v: CommandVerdict) => v.status === 'applied' || v.status === 'adjusted';
const adjustmentsOf = (v: CommandVerdict): Doc[] => (Array.isArray(v.adjustments) ? v.adjustments.filter(isObj) : []);

async function recordRetry(engine: LocalEngine, verdict: CommandVerdict, error: string | null): Promise<void> {
  await engine.driver.run(
    "UPDATE commands SET attempts = attempts + 1, error = ? WHERE command_id = ? AND status = 'pending'",
    [error, verdict.command_id],
  );
  engine.emit({ commands: true });
}

interface PendingWithEffects {
  command: CommandRecord;
  effects: Effect[];
  lastIdx: number;
}

async function pendingCommand(tx: DbTx, commandId: string): Promise<PendingWithEffects | null> {
  const rows = await tx.all<Record<string, unknown>>('SELECT * FROM commands WHERE command_id = ?', [commandId]);
  if (!rows.length || rows[0].status !== 'pending') return null;
  const command = commandFromRow(rows[0]);
  const effectRows = await tx.all<{ idx: number; effect: string }>('SELECT idx, effect FROM effects WHERE seq = ? ORDER BY idx', [
    command.seq,
  ]);
  const effects = effectRows.map((r) => JSON.parse(r.effect) as Effect);
  const lastIdx = effectRows.length ? Math.max(...effectRows.map((r) => Number(r.idx))) : -1;
  return { command, effects, lastIdx };
}

// Moves an accepted command's effects into the server copy, re-points ids the server chose
// differently, and lets the command's domain take what the server's answer settles.
async function foldAccepted(
  engine: LocalEngine,
  tx: DbTx,
  p: PendingWithEffects,
  spec: CommandSpec | undefined,
  adjustments: Doc[],
  result: Doc | null,
  refs: RefSet,
): Promise<void> {
  const retargets = retargetsOf(adjustments);
  const isFrom = (e: Effect) => retargets.some((r) => r.collection === e.collection && r.from === e.id);
  for (const effect of p.effects) {
    if (isFrom(effect)) continue;
    const base = await engine.txGetDoc(tx, effect.collection, effect.id, 'base_docs');
    await engine.txWriteDoc(tx, 'base_docs', effect.collection, effect.id, applyEffect(base, effect));
  }
  for (const r of retargets) {
    await retarget(engine, tx, r);
    refs.add(r.collection, r.from);
    refs.add(r.collection, r.to);
  }
  if (spec?.onAccepted) {
    await spec.onAccepted({ docs: engine, tx, command: p.command, result, rebase: (collection, id) => refs.add(collection, id) });
  }
}

// What stays of a decided command's effects: none, unless its domain keeps them while the server
// wants it looked at. A refused command also loses what its domains recorded beside them.
async function settleEffects(engine: LocalEngine, tx: DbTx, p: PendingWithEffects, spec: CommandSpec | undefined, status: string): Promise<void> {
  const { command } = p;
  if (status === 'attention' && spec?.keepOnAttention) {
    const mark = spec.keepOnAttention(p.effects);
    if (mark) {
      await tx.run('INSERT INTO effects (seq, idx, collection, doc_id, effect) VALUES (?, ?, ?, ?, ?)', [
        command.seq,
        p.lastIdx + 1,
        mark.collection,
        mark.id,
        JSON.stringify(mark),
      ]);
    }
    return;
  }
  await tx.run('DELETE FROM effects WHERE seq = ?', [command.seq]);
  if (status === 'rejected' || status === 'attention') await engine.commands.forget(tx, [command.commandId]);
}

// Records the server's verdict on one pushed command. A verdict for a command that is unknown or
// already decided changes nothing, so a repeated answer can never apply a command twice.
export async function recordResult(engine: LocalEngine, verdict: CommandVerdict): Promise<void> {
  await engine.commandsReady();
  const error = isText(verdict.error) ? verdict.error : null;
  if (verdict.status === 'retry') return recordRetry(engine, verdict, error);

  const adjustments = adjustmentsOf(verdict);
  const result = isObj(verdict.result) ? verdict.result : null;
  const refs = new RefSet();
  let wroteInbox = false;

  await engine.write(async (tx) => {
    const p = await pendingCommand(tx, verdict.command_id);
    if (!p) return;
    const { command } = p;
    const spec = engine.commands.spec(command.type);
    for (const e of p.effects) refs.add(e.collection, e.id);
    const accepted = isAccepted(verdict);
    if (accepted) await foldAccepted(engine, tx, p, spec, adjustments, result, refs);
    const status = mapStatus(verdict.status);
    await settleEffects(engine, tx, p, spec, status);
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

// Verdicts that change more than their own command's documents (ids re-pointed, or whatever a
// domain asks to settle on its own) or leave it pending are recorded one at a time.
function needsOwnTransaction(engine: LocalEngine, v: CommandVerdict): boolean {
  if (v.status === 'retry' || v.status === 'needs_attention') return true;
  if (retargetsOf(Array.isArray(v.adjustments) ? v.adjustments : []).length > 0) return true;
  return engine.commands.needsOwnTransaction(v);
}

interface Decided {
  v: CommandVerdict;
  c: CommandRecord;
}

// The still-pending commands the verdicts decide, in the verdicts' order. A command decided twice
// in one answer keeps its first verdict, as it would one by one. The status is checked here, not
// in SQL: given both, SQLite walks the status index through every pending command, and a long
// queue would be read whole for each answer.
async function decidedCommands(tx: DbTx, verdicts: readonly CommandVerdict[]): Promise<Decided[]> {
  const rows = await tx.all<Record<string, unknown>>('SELECT * FROM commands WHERE command_id IN (SELECT value FROM json_each(?))', [
    JSON.stringify(verdicts.map((v) => v.command_id)),
  ]);
  const pending = new Map(rows.filter((r) => r.status === 'pending').map((r) => [String(r.command_id), commandFromRow(r)]));
  const decided: Decided[] = [];
  for (const v of verdicts) {
    const c = pending.get(v.command_id);
    if (!c) continue;
    pending.delete(v.command_id);
    decided.push({ v, c });
  }
  return decided;
}

async function effectsBySeq(tx: DbTx, seqs: string, refs: RefSet): Promise<Map<number, Effect[]>> {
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
  return bySeq;
}

// Applies the accepted commands' effects to the server copy: each document read once, changed in
// memory in command order, and written back in two statements.
async function foldIntoBase(tx: DbTx, decided: readonly Decided[], bySeq: Map<number, Effect[]>): Promise<void> {
  const touched = new RefSet();
  for (const { v, c } of decided) {
    if (isAccepted(v)) for (const e of bySeq.get(c.seq) ?? []) touched.add(e.collection, e.id);
  }
  const folded = touched.list;
  if (!folded.length) return;
  const bases = await tx.all<{ collection: string; id: string; data: string }>(
    `SELECT collection, id, data FROM base_docs WHERE (collection, id) IN (${DOC_PAIRS})`,
    [pairsJson(folded)],
  );
  const docs = new Map<string, Doc | null>(folded.map((r) => [JSON.stringify([r.collection, r.id]), null]));
  for (const b of bases) docs.set(JSON.stringify([b.collection, b.id]), JSON.parse(b.data) as Doc);
  for (const { v, c } of decided) {
    if (!isAccepted(v)) continue;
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
  if (gone.length) await tx.run(`DELETE FROM base_docs WHERE (collection, id) IN (${DOC_PAIRS})`, [pairsJson(gone)]);
  if (kept.length) {
    await tx.run(
      "INSERT INTO base_docs (collection, id, data) SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]') FROM json_each(?) WHERE true " +
        'ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data',
      [JSON.stringify(kept)],
    );
  }
}

// The decided commands' statuses and inbox entries, in two statements; returns whether the inbox
// changed.
async function writeVerdicts(tx: DbTx, decided: readonly Decided[], now: string): Promise<boolean> {
  const updates: unknown[] = [];
  const inbox: unknown[] = [];
  for (const { v, c } of decided) {
    const status = mapStatus(v.status);
    const error = isText(v.error) ? v.error : null;
    const adjustments = adjustmentsOf(v);
    updates.push([c.seq, status, JSON.stringify(isObj(v.result) ? v.result : {}), JSON.stringify(adjustments), error]);
    for (const adj of adjustments) {
      inbox.push([c.commandId, isText(adj.type) ? adj.type : 'adjustment', JSON.stringify({ type: c.type, adjustment: adj })]);
    }
    if (!isAccepted(v)) inbox.push([c.commandId, 'rejected', JSON.stringify({ type: c.type, error })]);
  }
  await tx.run(
    "UPDATE commands SET status = json_extract(u.value, '$[1]'), result = json_extract(u.value, '$[2]'), " +
      "adjustments = json_extract(u.value, '$[3]'), error = json_extract(u.value, '$[4]'), resolved_at = ? " +
      "FROM json_each(?) AS u WHERE commands.seq = json_extract(u.value, '$[0]')",
    [now, JSON.stringify(updates)],
  );
  if (!inbox.length) return false;
  await tx.run(
    "INSERT INTO inbox (command_id, kind, detail, created_at) SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]'), ? FROM json_each(?) ORDER BY key",
    [now, JSON.stringify(inbox)],
  );
  return true;
}

// The verdicts of one push answer, in order. Each run of plain ones (accepted or refused outright)
// is recorded together in one transaction, with the same outcome as recording each in turn; the
// others are recorded alone where they fall, so one of them no longer slows the whole answer down.
export async function recordResults(engine: LocalEngine, verdicts: readonly CommandVerdict[]): Promise<void> {
  await engine.commandsReady();
  let run: CommandVerdict[] = [];
  const flush = async () => {
    if (run.length === 1) await recordResult(engine, run[0]);
    else if (run.length > 1) await recordPlain(engine, run);
    run = [];
  };
  for (const v of verdicts) {
    if (!needsOwnTransaction(engine, v)) {
      run.push(v);
      continue;
    }
    await flush();
    await recordResult(engine, v);
  }
  await flush();
}

// Recorded on one read and one write when nothing else writes in between; inside a transaction
// (below) when something keeps doing so.
async function recordPlain(engine: LocalEngine, verdicts: readonly CommandVerdict[]): Promise<void> {
  for (let attempt = 0; attempt < 3; attempt++) {
    const done = await engine.driver.session((s) => recordPlainInOneWrite(engine, s, verdicts));
    if (done === 'stale') continue;
    engine.emit({ collections: done?.collections ?? [], commands: true, inbox: done?.inbox ?? false });
    return;
  }
  await recordPlainInTransaction(engine, verdicts);
}

const IDS = 'SELECT value FROM json_each(?)';
const SEQS_OF_IDS = `SELECT seq FROM commands WHERE command_id IN (${IDS})`;
const DOCS_OF_IDS = `SELECT collection, doc_id FROM effects WHERE seq IN (${SEQS_OF_IDS})`;

// Everything the verdicts touch is read in one call: the commands, their effects, the server copy
// of the documents those change, every effect still recorded on those documents, and their
// receipt references. The new server copies and visible documents are worked out here and written
// with the verdicts in one call.
async function recordPlainInOneWrite(
  engine: LocalEngine,
  s: DbSession,
  verdicts: readonly CommandVerdict[],
): Promise<{ collections: string[]; inbox: boolean } | null | 'stale'> {
  const ids = JSON.stringify(verdicts.map((v) => v.command_id));
  const read = await s.read(
    [
      { sql: `SELECT * FROM commands WHERE command_id IN (${IDS})`, params: [ids] },
      { sql: `SELECT collection, id, data FROM base_docs WHERE (collection, id) IN (${DOCS_OF_IDS})`, params: [ids] },
      ...replayReads(DOCS_OF_IDS, [ids]),
    ],
    true,
  );
  const [commandRows, baseRows, effectRows, localRows] = read.rows as [
    Record<string, unknown>[],
    Array<{ collection: string; id: string; data: string }>,
    EffectRow[],
    LocalRefRow[],
  ];
  const pending = new Map(commandRows.filter((r) => r.status === 'pending').map((r) => [String(r.command_id), commandFromRow(r)]));
  const decided: Decided[] = [];
  for (const v of verdicts) {
    const c = pending.get(v.command_id);
    if (!c) continue;
    pending.delete(v.command_id);
    decided.push({ v, c });
  }
  if (decided.length === 0) return null;

  const decidedSeqs = new Set(decided.map((d) => d.c.seq));
  const refs = new RefSet();
  const bySeq = new Map<number, Effect[]>();
  for (const r of effectRows) {
    if (!decidedSeqs.has(Number(r.seq))) continue;
    const list = bySeq.get(Number(r.seq)) ?? [];
    list.push(JSON.parse(r.effect) as Effect);
    bySeq.set(Number(r.seq), list);
    refs.add(r.collection, r.doc_id);
  }

  // The server copy, with the accepted commands' effects folded in, in command order.
  const bases = new Map<string, Doc | null>(baseRows.map((b) => [refKey(b.collection, b.id), JSON.parse(b.data) as Doc]));
  const folded = new Map<string, Doc | null>();
  for (const { v, c } of decided) {
    if (!isAccepted(v)) continue;
    for (const e of bySeq.get(c.seq) ?? []) {
      const k = refKey(e.collection, e.id);
      const doc = applyEffect(bases.get(k) ?? null, e);
      bases.set(k, doc);
      folded.set(k, doc);
    }
  }

  const plan = new PlanState(async (statements) => (await s.read(statements)).rows);
  const tx = plan.tx;
  await writeDocs(tx, 'base_docs', folded);
  await tx.run('DELETE FROM effects WHERE seq IN (SELECT value FROM json_each(?))', [JSON.stringify([...decidedSeqs])]);
  await engine.commands.forget(tx, decided.filter((d) => !isAccepted(d.v)).map((d) => d.c.commandId));
  await writeDocs(tx, 'docs', replay(refs.list, (k) => bases.get(k) ?? null, effectRows, localRows, decidedSeqs));
  const inbox = await writeVerdicts(tx, decided, engine.nowIso());

  const answer = await s.write(plan.statements, { expect: read.version });
  if (answer.stale) return 'stale';
  return { collections: refs.collections(), inbox };
}

async function recordPlainInTransaction(engine: LocalEngine, verdicts: readonly CommandVerdict[]): Promise<void> {
  const refs = new RefSet();
  let wroteInbox = false;
  await engine.write(async (tx) => {
    const decided = await decidedCommands(tx, verdicts);
    if (decided.length === 0) return;
    const seqs = JSON.stringify(decided.map((d) => d.c.seq));
    const bySeq = await effectsBySeq(tx, seqs, refs);
    await foldIntoBase(tx, decided, bySeq);
    await tx.run('DELETE FROM effects WHERE seq IN (SELECT value FROM json_each(?))', [seqs]);
    await engine.commands.forget(tx, decided.filter((d) => !isAccepted(d.v)).map((d) => d.c.commandId));
    await rebaseMany(engine, tx, refs.list);
    wroteInbox = await writeVerdicts(tx, decided, engine.nowIso());
  });
  engine.emit({ collections: refs.collections(), commands: true, inbox: wroteInbox });
}
