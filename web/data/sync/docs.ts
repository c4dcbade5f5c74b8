// Shared steps of the sync operations on the engine's tables: sets of documents to recompute, and
// recomputing many visible documents at once.
import { applyEffect } from '../engine/apply';
import { DOC_PAIRS, pairsJson, type LocalEngine } from '../engine/engine';
import type { DbTx, Doc, DocRef, Effect, Statement } from '../engine/types';
import { parseJsonOr } from '../lib/values';

export class RefSet {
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

// The same as rebasing each document, in a handful of statements: a document with no recorded
// effect and no receipt reference is its base as it is, copied without leaving the database; only
// the others are replayed here.
export async function rebaseMany(engine: LocalEngine, tx: DbTx, refs: readonly DocRef[]): Promise<void> {
  if (refs.length === 0) return;
  const pairs = pairsJson(refs);
  const special = await tx.all<DocRef>(
    `SELECT DISTINCT collection, doc_id AS id FROM effects WHERE (collection, doc_id) IN (${DOC_PAIRS}) ` +
      `UNION SELECT collection, id FROM local_refs WHERE (collection, id) IN (${DOC_PAIRS})`,
    [pairs, pairs],
  );
  await tx.run(`DELETE FROM docs WHERE (collection, id) IN (${DOC_PAIRS})`, [pairs]);
  await tx.run(`INSERT INTO docs (collection, id, data) SELECT collection, id, data FROM base_docs WHERE (collection, id) IN (${DOC_PAIRS})`, [pairs]);
  if (special.length) await engine.rebase(tx, special);
}


export const refKey = (collection: string, id: string) => JSON.stringify([collection, id]);

// Reads that rebuild visible documents in the page: every effect still recorded on the documents
// named by `docsSql` (a query of (collection, id) pairs taking `params`), in order, and their
// receipt references.
export function replayReads(docsSql: string, params: readonly unknown[]): Statement[] {
  return [
    { sql: `SELECT seq, collection, doc_id, effect FROM effects WHERE (collection, doc_id) IN (${docsSql}) ORDER BY seq, idx`, params },
    { sql: `SELECT collection, id, ref, operator FROM local_refs WHERE (collection, id) IN (${docsSql})`, params },
  ];
}

export interface EffectRow {
  seq: number;
  collection: string;
  doc_id: string;
  effect: string;
}

export interface LocalRefRow {
  collection: string;
  id: string;
  ref: string;
  operator: string | null;
}

// The visible copy of each document, worked out as `rebase` does: its server copy, every recorded
// effect but those of `dropped` commands replayed in order, and this device's receipt reference.
export function replay(
  refs: readonly DocRef[],
  base: (key: string) => Doc | null,
  effects: readonly EffectRow[],
  locals: readonly LocalRefRow[],
  dropped: ReadonlySet<number> = new Set(),
): Map<string, Doc | null> {
  const docs = new Map<string, Doc | null>();
  for (const r of refs) {
    const k = refKey(r.collection, r.id);
    const b = base(k);
    docs.set(k, b ? (structuredClone(b) as Doc) : null);
  }
  for (const row of effects) {
    const k = refKey(row.collection, row.doc_id);
    if (dropped.has(Number(row.seq)) || !docs.has(k)) continue;
    docs.set(k, applyEffect(docs.get(k) ?? null, JSON.parse(row.effect) as Effect));
  }
  for (const local of locals) {
    const doc = docs.get(refKey(local.collection, local.id));
    if (!doc) continue;
    doc.local_ref = local.ref;
    const op = parseJsonOr<unknown>(local.operator, null);
    if (op != null && doc.operator == null) doc.operator = op;
  }
  return docs;
}

const UPSERT_MANY = (table: 'docs' | 'base_docs') =>
  `INSERT INTO ${table} (collection, id, data) SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]') FROM json_each(?) WHERE true ` +
  'ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data';

// Writes documents (null: removes them) to one table in at most two statements.
export async function writeDocs(tx: DbTx, table: 'docs' | 'base_docs', docs: ReadonlyMap<string, Doc | null>): Promise<void> {
  const gone: DocRef[] = [];
  const kept: Array<[string, string, string]> = [];
  for (const [k, doc] of docs) {
    const [collection, id] = JSON.parse(k) as [string, string];
    if (doc === null) gone.push({ collection, id });
    else kept.push([collection, id, JSON.stringify(doc)]);
  }
  if (gone.length) await tx.run(`DELETE FROM ${table} WHERE (collection, id) IN (${DOC_PAIRS})`, [pairsJson(gone)]);
  if (kept.length) await tx.run(UPSERT_MANY(table), [JSON.stringify(kept)]);
}
