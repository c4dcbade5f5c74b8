// What a command is planned against and what it will write. Before planning, everything the
// command's planner and hooks said they read is fetched in one call; they then read from that, and
// their writes are gathered into one list that reaches the database in one call and one
// transaction. When a hook must read something its own command has just written, the command
// is done again inside a transaction instead (see `NeedsTransaction`).
import type { PlanReads } from '../engine/commands';
import { DOC_BY_ID, DOC_PAIRS, DOCS_OF_COLLECTION, pairsJson } from '../engine/engine';
import type { DbTx, Doc, DocEntry, DocRef, Row, Rows, SqlParams, Statement } from '../engine/types';

// A hook asked the database for rows after its command had started writing: only a transaction
// shows a read what the same command wrote.
export class NeedsTransaction extends Error {
  constructor() {
    super('This change has to be written inside a transaction.');
    this.name = 'NeedsTransaction';
  }
}

const docKey = (collection: string, id: string) => `${collection}\u0000${id}`;
const statementKey = (sql: string, params: SqlParams) => `${sql}\u0000${JSON.stringify(params ?? [])}`;

export type Reader = (statements: readonly Statement[]) => Promise<Rows>;

const UPSERT_DOC =
  'INSERT INTO docs (collection, id, data) VALUES (?, ?, ?) ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data';
const WRITES_DOCS = /\b(?:INTO|UPDATE|FROM)\s+docs\b/i;

const META_BY_KEYS = (n: number) => `SELECT key, value FROM meta WHERE key IN (${Array(n).fill('?').join(', ')})`;

// The plan's view of the store: what was fetched, what later reads brought, and the changes the
// commands planned so far made to documents.
export class PlanState {
  // Documents as JSON text (null: absent), so every reader gets its own copy.
  private readonly docs = new Map<string, string | null>();
  private readonly rows = new Map<string, Row[]>();
  // Ids minted while planning: no document can have them yet.
  private readonly fresh = new Set<string>();
  readonly meta = new Map<string, string>();
  // The write set, in order. Empty when writing straight into a transaction.
  readonly statements: Statement[] = [];
  readonly tx: DbTx;

  // `tx`: a transaction to read and write through directly; without one, reads go through
  // `read` and writes are gathered.
  constructor(
    private readonly read: Reader,
    direct: DbTx | null = null,
  ) {
    this.tx = direct ? new DirectTx(direct, this) : new GatheringTx(this);
  }

  get gathering(): boolean {
    return this.tx instanceof GatheringTx;
  }

  // Fetches the meta keys and everything `reads` names in one call.
  async fetch(metaKeys: readonly string[], reads: readonly PlanReads[]): Promise<void> {
    const docs: DocRef[] = [];
    const seenDocs = new Set<string>();
    const statements: Statement[] = [{ sql: META_BY_KEYS(metaKeys.length), params: metaKeys }];
    const seenStatements = new Set<string>();
    const addStatement = (s: Statement) => {
      const key = statementKey(s.sql, s.params);
      if (seenStatements.has(key) || this.rows.has(key)) return;
      seenStatements.add(key);
      statements.push(s);
    };
    for (const r of reads) {
      for (const d of r.docs ?? []) {
        const key = docKey(d.collection, d.id);
        if (seenDocs.has(key) || this.docs.has(key)) continue;
        seenDocs.add(key);
        docs.push(d);
      }
      for (const c of r.collections ?? []) addStatement({ sql: DOCS_OF_COLLECTION, params: [c] });
      for (const s of r.statements ?? []) addStatement(s);
    }
    const docsAt = statements.length;
    if (docs.length) statements.push({ sql: `SELECT collection, id, data FROM docs WHERE (collection, id) IN (${DOC_PAIRS})`, params: [pairsJson(docs)] });
    const answer = await this.read(statements);
    for (const r of answer[0] as Array<{ key: string; value: string }>) this.meta.set(r.key, r.value);
    for (let i = 1; i < docsAt; i++) this.rows.set(statementKey(statements[i].sql, statements[i].params), answer[i]);
    if (docs.length) {
      for (const d of docs) this.docs.set(docKey(d.collection, d.id), null);
      for (const r of answer[docsAt] as Array<{ collection: string; id: string; data: string }>) {
        this.docs.set(docKey(r.collection, r.id), r.data);
      }
    }
  }

  private checkDocsRead(): void {
    if (this.docsWrittenAside && this.gathering) throw new NeedsTransaction();
  }

  minted(id: string): string {
    this.fresh.add(id);
    return id;
  }

  // A visible document as the commands planned so far left it.
  async getDoc(collection: string, id: string): Promise<Doc | null> {
    const text = await this.docText(collection, id);
    return text === null ? null : (JSON.parse(text) as Doc);
  }

  private async docText(collection: string, id: string): Promise<string | null> {
    this.checkDocsRead();
    const key = docKey(collection, id);
    if (this.docs.has(key)) return this.docs.get(key) as string | null;
    if (this.fresh.has(id)) return null;
    const [rows] = await this.read([{ sql: DOC_BY_ID, params: [collection, id] }]);
    const text = rows.length && typeof rows[0].data === 'string' ? rows[0].data : null;
    this.docs.set(key, text);
    return text;
  }

  // Every visible document of a collection that satisfies `predicate`, in id order.
  async findDocs(collection: string, predicate: (data: Doc) => boolean): Promise<DocEntry[]> {
    this.checkDocsRead();
    const rows = (await this.statementRows(DOCS_OF_COLLECTION, [collection])) as Array<{ id: string; data: string }>;
    const texts = new Map<string, string | null>();
    for (const r of rows) texts.set(r.id, r.data);
    // What earlier commands of this plan changed in the collection.
    const prefix = docKey(collection, '');
    for (const [key, text] of this.docs) {
      if (key.startsWith(prefix)) texts.set(key.slice(prefix.length), text);
    }
    const ids = [...texts.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    const out: DocEntry[] = [];
    for (const id of ids) {
      const text = texts.get(id);
      if (text == null) continue;
      const data = JSON.parse(text) as Doc;
      if (predicate(data)) out.push({ id, data });
    }
    return out;
  }

  // Writes a visible document as a command's effect left it.
  async writeDoc(collection: string, id: string, doc: Doc | null): Promise<void> {
    const text = doc === null ? null : JSON.stringify(doc);
    this.docs.set(docKey(collection, id), text);
    const write: Statement =
      text === null
        ? { sql: 'DELETE FROM docs WHERE collection = ? AND id = ?', params: [collection, id] }
        : { sql: UPSERT_DOC, params: [collection, id, text] };
    if (this.tx instanceof GatheringTx) this.statements.push(write);
    else await this.tx.run(write.sql, write.params);
  }

  // Set when something other than a command's effects wrote visible documents, which the plan's
  // own copies would then not show.
  docsWrittenAside = false;

  async statementRows(sql: string, params: SqlParams): Promise<Row[]> {
    const key = statementKey(sql, params);
    let rows = this.rows.get(key);
    if (!rows) {
      const [fetched] = await this.read([{ sql, params }]);
      rows = fetched;
      this.rows.set(key, fetched);
    }
    return rows.map((r) => ({ ...r }));
  }
}

// Gathers the writes; answers reads from the plan while nothing has been written yet.
class GatheringTx implements DbTx {
  constructor(private readonly plan: PlanState) {}

  run(sql: string, params?: SqlParams): Promise<void> {
    if (WRITES_DOCS.test(sql)) this.plan.docsWrittenAside = true;
    this.plan.statements.push({ sql, params: params ? [...params] : [] });
    return Promise.resolve();
  }

  async all<T = Row>(sql: string, params?: SqlParams): Promise<T[]> {
    // A document by id is answered with what this plan's own effects made of it.
    if (sql === DOC_BY_ID && params && params.length === 2) {
      const doc = await this.plan.getDoc(String(params[0]), String(params[1]));
      return (doc === null ? [] : [{ data: JSON.stringify(doc) }]) as T[];
    }
    if (this.plan.statements.length > 0) throw new NeedsTransaction();
    return (await this.plan.statementRows(sql, params)) as T[];
  }

  async read(statements: readonly Statement[]): Promise<Rows> {
    const out: Rows = [];
    for (const s of statements) out.push(await this.all(s.sql, s.params));
    return out;
  }
}

// Inside a transaction: writes go straight to the database, and reads see them.
class DirectTx implements DbTx {
  constructor(
    private readonly tx: DbTx,
    private readonly plan: PlanState,
  ) {}

  run(sql: string, params?: SqlParams): Promise<void> {
    return this.tx.run(sql, params);
  }

  all<T = Row>(sql: string, params?: SqlParams): Promise<T[]> {
    if (sql === DOC_BY_ID && params && params.length === 2) {
      return this.plan.getDoc(String(params[0]), String(params[1])).then((doc) => (doc === null ? [] : [{ data: JSON.stringify(doc) }]) as T[]);
    }
    return this.tx.all<T>(sql, params);
  }

  read(statements: readonly Statement[]): Promise<Rows> {
    return this.tx.read(statements);
  }
}
