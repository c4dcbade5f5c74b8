import type { DbDriver, DbTx } from '../native/driver';
import { parseJsonOr } from '../lib/values';
import { migrate } from '../schema/migrate';
import { ObjectIdGenerator, secureRandom, systemClock, type Clock, type RandomSource } from '../schema/ids';
import { applyEffect } from './apply';
import type { CommandRegistry } from './commands';
import {
  normalizeOperator,
  type ChangeEvent,
  type ChangeListener,
  type Doc,
  type DocAccess,
  type DocEntry,
  type DocRef,
  type DocTable,
  type Effect,
  type Operator,
  type ReadBack,
} from './types';

export interface EngineOptions {
  driver: DbDriver;
  deviceId: string;
  // The command types this store knows, with their planners and hooks; or how to fetch them, so
  // that a store can open (and someone sign in) before that code has arrived.
  commands: CommandRegistry | (() => Promise<CommandRegistry>);
  clock?: Clock;
  random?: RandomSource;
}

export const UPSERT_META =
  'INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value';

// Rows of (collection, id) pairs handed to SQL as one JSON parameter, so a statement can name many
// documents without building its text from their values.
export const DOC_PAIRS = "SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(?)";

export function pairsJson(refs: readonly DocRef[]): string {
  return JSON.stringify(refs.map((r) => [r.collection, r.id]));
}

// A visible document by id, and a whole collection in id order: the reads a planner makes. The
// queue serves them from what it fetched before planning, so the text is shared.
export const DOC_BY_ID = 'SELECT data FROM docs WHERE collection = ? AND id = ?';
export const DOCS_OF_COLLECTION = 'SELECT id, data FROM docs WHERE collection = ? ORDER BY id';

// How many documents one rebase reads and writes at a time: few round trips, bounded memory.
const REBASE_CHUNK = 500;

const HISTORY_DAYS_ERROR = 'historyDays must be 0 (all) or a positive whole number of days.';

// Table names cannot be bound, so only these two ever reach the SQL text.
function docTable(table: string): DocTable {
  if (table !== 'docs' && table !== 'base_docs') throw new Error(`Unknown document table: ${table}`);
  return table;
}

function parseDoc(text: unknown): Doc | null {
  if (typeof text !== 'string') return null;
  return JSON.parse(text) as Doc;
}

function metaNumber(text: string | null): number | null {
  if (text === null) return null;
  const n = Number(text);
  return text.trim() !== '' && Number.isFinite(n) ? n : null;
}

export function normalizeEvent(partial: Partial<ChangeEvent>): ChangeEvent {
  return {
    collections: [...(partial.collections ?? [])],
    commands: partial.commands === true,
    inbox: partial.inbox === true,
    ...(partial.fresh?.length ? { fresh: [...partial.fresh] } : {}),
  };
}

// The local-first data core over one open store database. Every visible document in `docs` is
// its server base with the effects of the still-recorded commands replayed over it.
export class LocalEngine implements DocAccess {
  readonly driver: DbDriver;
  readonly deviceId: string;
  readonly listeners = new Set<ChangeListener>();
  readonly readBacks = new Set<ReadBack>();
  readonly clock: Clock;
  readonly random: RandomSource;
  readonly ids: ObjectIdGenerator;
  operator: Operator | null = null;
  private registry: CommandRegistry | null;
  private fetchRegistry: (() => Promise<CommandRegistry>) | null;
  private pendingRegistry: Promise<CommandRegistry> | null = null;

  // Use `LocalEngine.open`, which brings the file's schema up to date first.
  constructor(options: EngineOptions) {
    this.driver = options.driver;
    this.deviceId = options.deviceId;
    const given = options.commands;
    this.registry = typeof given === 'function' ? null : given;
    this.fetchRegistry = typeof given === 'function' ? given : null;
    this.clock = options.clock ?? systemClock;
    this.random = options.random ?? secureRandom;
    this.ids = new ObjectIdGenerator(this.random, this.clock);
  }

  static async open<E extends LocalEngine>(
    this: new (options: EngineOptions) => E,
    options: EngineOptions,
  ): Promise<E> {
    await migrate(options.driver);
    return new this(options);
  }

  // ---- commands

  // Whatever plans, pushes or settles commands awaits `commandsReady()` first; reading this before
  // the planners have arrived is a fault in the caller.
  get commands(): CommandRegistry {
    if (!this.registry) throw new Error("The store's commands have not been loaded yet.");
    return this.registry;
  }

  // A fetch that fails is tried again by the next caller.
  commandsReady(): Promise<CommandRegistry> {
    if (this.registry) return Promise.resolve(this.registry);
    return (this.pendingRegistry ??= this.fetchRegistry!().then(
      (r) => (this.registry = r),
      (e: unknown) => {
        this.pendingRegistry = null;
        throw e;
      },
    ));
  }

  // ---- change notification

  subscribe(listener: ChangeListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  // While a screen shows the query, the commands that change it read it back (see ReadBack).
  addReadBack(readBack: ReadBack): () => void {
    this.readBacks.add(readBack);
    return () => {
      this.readBacks.delete(readBack);
    };
  }

  emit(partial: Partial<ChangeEvent>): void {
    const event = normalizeEvent(partial);
    for (const listener of [...this.listeners]) {
      // One broken screen must not keep the others stale or fail a write that already committed.
      try {
        listener(event);
      } catch (e) {
        console.error('Change listener failed', e);
      }
    }
  }

  // Runs one write as a single transaction and notifies listeners only once it has committed.
  // `event` may depend on the work's result; null or an empty event notifies nobody.
  async write<T>(
    work: (tx: DbTx) => Promise<T>,
    event?: Partial<ChangeEvent> | null | ((result: T) => Partial<ChangeEvent> | null),
  ): Promise<T> {
    const result = await this.driver.transaction(work);
    const e = typeof event === 'function' ? event(result) : event;
    if (e && ((e.collections?.length ?? 0) > 0 || e.commands || e.inbox)) this.emit(e);
    return result;
  }

  // ---- operator

  setOperator(op: Operator | null): void {
    this.operator = normalizeOperator(op);
  }

  getOperator(): Operator | null {
    return this.operator ? { ...this.operator } : null;
  }

  // ---- meta

  async getMeta(key: string): Promise<string | null> {
    const rows = await this.driver.all<{ value: string }>('SELECT value FROM meta WHERE key = ?', [key]);
    return rows.length ? rows[0].value : null;
  }

  async setMeta(key: string, value: string): Promise<void> {
    await this.driver.run(UPSERT_META, [key, value]);
  }

  async deleteMeta(key: string): Promise<void> {
    await this.driver.run('DELETE FROM meta WHERE key = ?', [key]);
  }

  async txGetMeta(tx: DbTx, key: string): Promise<string | null> {
    const rows = await tx.all<{ value: string }>('SELECT value FROM meta WHERE key = ?', [key]);
    return rows.length ? rows[0].value : null;
  }

  async txSetMeta(tx: DbTx, key: string, value: string): Promise<void> {
    await tx.run(UPSERT_META, [key, value]);
  }

  async cursor(): Promise<number | null> {
    return metaNumber(await this.getMeta('cursor'));
  }

  async historyDays(): Promise<number | null> {
    return metaNumber(await this.getMeta('history_days'));
  }

  async setHistoryDays(days: number): Promise<void> {
    if (typeof days !== 'number' || !Number.isSafeInteger(days) || days < 0) {
      throw new Error(HISTORY_DAYS_ERROR);
    }
    await this.setMeta('history_days', String(days));
    await this.requestResnapshot();
  }

  // The value doubles as the request's token: a snapshot clears only the request it started from.
  async requestResnapshot(): Promise<string> {
    const token = `${Math.floor(this.clock.now())}-${this.randomBase36(6)}`;
    await this.setMeta('resnapshot', token);
    return token;
  }

  async resnapshotRequested(): Promise<boolean> {
    return (await this.getMeta('resnapshot')) !== null;
  }

  async clearResnapshot(token: string | null): Promise<void> {
    if (token === null) return;
    await this.driver.run("DELETE FROM meta WHERE key = 'resnapshot' AND value = ?", [token]);
  }

  // ---- documents

  async getDoc(collection: string, id: string): Promise<Doc | null> {
    const rows = await this.driver.all<{ data: string }>(DOC_BY_ID, [collection, id]);
    return rows.length ? parseDoc(rows[0].data) : null;
  }

  getSale(id: string): Promise<Doc | null> {
    return this.getDoc('sales', id);
  }

  async listDocs(collection: string, options: { limit?: number; offset?: number } = {}): Promise<DocEntry[]> {
    const rows = await this.driver.all<{ id: string; data: string }>(
      'SELECT id, data FROM docs WHERE collection = ? ORDER BY id LIMIT ? OFFSET ?',
      [collection, options.limit ?? -1, options.offset ?? 0],
    );
    return rows.map((r) => ({ id: r.id, data: parseDoc(r.data) as Doc }));
  }

  async countDocs(collection: string): Promise<number> {
    const rows = await this.driver.all<{ n: number }>('SELECT COUNT(*) AS n FROM docs WHERE collection = ?', [
      collection,
    ]);
    return rows.length ? Number(rows[0].n) : 0;
  }

  async txGetDoc(tx: DbTx, collection: string, id: string, table: DocTable = 'docs'): Promise<Doc | null> {
    const rows = await tx.all<{ data: string }>(
      `SELECT data FROM ${docTable(table)} WHERE collection = ? AND id = ?`,
      [collection, id],
    );
    return rows.length ? parseDoc(rows[0].data) : null;
  }

  async txWriteDoc(tx: DbTx, table: DocTable, collection: string, id: string, doc: Doc | null): Promise<void> {
    const t = docTable(table);
    if (doc === null) {
      await tx.run(`DELETE FROM ${t} WHERE collection = ? AND id = ?`, [collection, id]);
      return;
    }
    await tx.run(
      `INSERT INTO ${t} (collection, id, data) VALUES (?, ?, ?) ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data`,
      [collection, id, JSON.stringify(doc)],
    );
  }

  // Recomputes each visible document from its base, its recorded effects and this device's
  // receipt reference. Runs inside the caller's transaction. Each statement is a round trip to the
  // native side, so the documents are read and written a few hundred at a time rather than one by
  // one.
  async rebase(tx: DbTx, refs: readonly DocRef[]): Promise<void> {
    const seen = new Set<string>();
    const unique: DocRef[] = [];
    for (const { collection, id } of refs) {
      const key = JSON.stringify([collection, id]);
      if (seen.has(key)) continue;
      seen.add(key);
      unique.push({ collection, id });
    }
    for (let i = 0; i < unique.length; i += REBASE_CHUNK) await this.rebaseChunk(tx, unique.slice(i, i + REBASE_CHUNK));
  }

  private async rebaseChunk(tx: DbTx, refs: readonly DocRef[]): Promise<void> {
    const pairs = pairsJson(refs);
    const bases = await tx.all<{ collection: string; id: string; data: unknown }>(
      `SELECT collection, id, data FROM base_docs WHERE (collection, id) IN (${DOC_PAIRS})`,
      [pairs],
    );
    const effects = await tx.all<{ collection: string; doc_id: string; effect: string }>(
      `SELECT collection, doc_id, effect FROM effects WHERE (collection, doc_id) IN (${DOC_PAIRS}) ORDER BY seq, idx`,
      [pairs],
    );
    const locals = await tx.all<{ collection: string; id: string; ref: string; operator: string | null }>(
      `SELECT collection, id, ref, operator FROM local_refs WHERE (collection, id) IN (${DOC_PAIRS})`,
      [pairs],
    );
    const docs = new Map<string, Doc | null>(refs.map((r) => [JSON.stringify([r.collection, r.id]), null]));
    for (const b of bases) docs.set(JSON.stringify([b.collection, b.id]), parseDoc(b.data));
    for (const row of effects) {
      const key = JSON.stringify([row.collection, row.doc_id]);
      docs.set(key, applyEffect(docs.get(key) ?? null, JSON.parse(row.effect) as Effect));
    }
    for (const local of locals) {
      const doc = docs.get(JSON.stringify([local.collection, local.id]));
      if (!doc) continue;
      doc.local_ref = local.ref;
      const op = parseJsonOr<unknown>(local.operator, null);
      if (op != null && doc.operator == null) doc.operator = op;
    }
    const gone: DocRef[] = [];
    const kept: Array<[string, string, string]> = [];
    for (const [key, doc] of docs) {
      const [collection, id] = JSON.parse(key) as [string, string];
      if (doc === null) gone.push({ collection, id });
      else kept.push([collection, id, JSON.stringify(doc)]);
    }
    if (gone.length) await tx.run(`DELETE FROM docs WHERE (collection, id) IN (${DOC_PAIRS})`, [pairsJson(gone)]);
    if (kept.length) {
      await tx.run(
        "INSERT INTO docs (collection, id, data) SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]') " +
          'FROM json_each(?) WHERE true ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data',
        [JSON.stringify(kept)],
      );
    }
  }

  // ---- helpers for the operations built on the engine

  newId(): string {
    return this.ids.next();
  }

  nowIso(): string {
    return new Date(this.clock.now()).toISOString();
  }

  private randomBase36(count: number): string {
    const bytes = this.random(count);
    let out = '';
    for (const b of bytes) out += (b % 36).toString(36);
    return out;
  }
}
