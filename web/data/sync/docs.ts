// Shared steps of the sync operations on the engine's tables: sets of documents to recompute, and
// recomputing many visible documents at once.
import { DOC_PAIRS, pairsJson, type LocalEngine } from '../engine/engine';
import type { DbTx, DocRef } from '../engine/types';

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

