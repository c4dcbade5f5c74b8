// The change feed and snapshots: the server's copy of documents replaced page by page, with this
// device's still-recorded effects replayed over it. Every write is one transaction.
import type { Doc, DocRef } from '../engine/types';
import { isObj } from '../lib/values';
import { DOC_PAIRS, pairsJson, UPSERT_META, type LocalEngine } from '../engine/engine';
import { rebaseMany, RefSet, replay, replayReads, writeDocs, type EffectRow, type LocalRefRow } from './docs';
import { PlanState } from '../queue/plan';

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
  if (!(await applyChangesInOneWrite(engine, refs, last, cursor))) {
    await applyChangesInTransaction(engine, refs, upserts, deletes, cursor);
  }
  const collections = refs.collections();
  if (collections.length) engine.emit({ collections });
}

// The page's documents as the server now has them, with this device's recorded effects replayed
// over them here, written with the cursor in one call; false when the store kept being written
// in between.
async function applyChangesInOneWrite(engine: LocalEngine, refs: RefSet, last: ReadonlyMap<string, DocChange>, cursor: number | string): Promise<boolean> {
  const pairs = pairsJson(refs.list);
  for (let attempt = 0; attempt < 3; attempt++) {
    const written = await engine.driver.session(async (s) => {
      const read = await s.read(replayReads(DOC_PAIRS, [pairs]), true);
      const [effects, locals] = read.rows as unknown as [EffectRow[], LocalRefRow[]];
      const bases = new Map<string, Doc | null>();
      for (const [k, c] of last) bases.set(k, c.op === 'delete' ? null : isObj(c.payload) ? c.payload : {});
      const plan = new PlanState(async (statements) => (await s.read(statements)).rows);
      await writeDocs(plan.tx, 'base_docs', bases);
      await writeDocs(plan.tx, 'docs', replay(refs.list, (k) => bases.get(k) ?? null, effects, locals));
      await plan.tx.run(UPSERT_META, ['cursor', String(cursor)]);
      const answer = await s.write(plan.statements, { expect: read.version });
      return !answer.stale;
    });
    if (written) return true;
  }
  return false;
}

async function applyChangesInTransaction(
  engine: LocalEngine,
  refs: RefSet,
  upserts: ReadonlyArray<[string, string, string]>,
  deletes: readonly DocRef[],
  cursor: number | string,
): Promise<void> {
  await engine.write(async (tx) => {
    if (deletes.length) await tx.run(`DELETE FROM base_docs WHERE (collection, id) IN (${DOC_PAIRS})`, [pairsJson(deletes)]);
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
}

// One statement for the whole page; a document named twice keeps its last copy.
export async function stageSnapshotPage(engine: LocalEngine, collection: string, docs: readonly StagedDoc[]): Promise<void> {
  if (docs.length === 0) return;
  await engine.driver.run(
    "INSERT INTO snapshot_stage (collection, id, data) SELECT ?, json_extract(value, '$[0]'), json_extract(value, '$[1]') " +
      'FROM json_each(?) WHERE true ORDER BY key ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data',
    [collection, JSON.stringify(docs.map((d) => [d.doc_id, JSON.stringify(d.payload)]))],
  );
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
