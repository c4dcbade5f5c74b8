import { currentOpening, invokeCommand, type InvokeFn } from './invoke';

export type SqlValue = string | number | null;
export type SqlParams = readonly unknown[] | null | undefined;
export type Row = Record<string, unknown>;

// One statement of a batched read or write.
export interface Statement {
  sql: string;
  params?: SqlParams;
}

// The rows of each statement of a batched read, in the order they were sent.
export type Rows = Row[][];

// What a transaction's work receives. Its calls go straight to the database: the transaction
// already holds the driver's queue.
export interface DbTx {
  run(sql: string, params?: SqlParams): Promise<void>;
  all<T = Row>(sql: string, params?: SqlParams): Promise<T[]>;
  // Several reading statements in one call.
  read(statements: readonly Statement[]): Promise<Rows>;
}

// A batched read, with the version of the store it saw.
export interface ReadAnswer {
  version: string;
  rows: Rows;
}

// A batched write: refused as stale, without writing anything, when the store was written after
// the version it expected; otherwise the rows each statement changed, and the rows of the reads
// run after the writes inside the same transaction.
export type WriteAnswer =
  | { stale: true; version: string }
  | { stale?: false; version: string; changes: number[]; rows: Rows | null };

export interface WriteOptions {
  // The version a batched read answered; the write is refused as stale when the store has been
  // written since.
  expect?: string;
  // Reading statements run after the writes, before the commit.
  read?: readonly Statement[];
}

// A stretch of work that holds the driver's queue: what it reads and then writes cannot be
// interleaved with anything else this page sends. Another page sharing the database is held off
// by the version check of the write.
export interface DbSession {
  // `settled`: wait until no other caller's transaction is open, so the rows are committed ones.
  read(statements: readonly Statement[], settled?: boolean): Promise<ReadAnswer>;
  write(statements: readonly Statement[], options?: WriteOptions): Promise<WriteAnswer>;
}

// The native side binds booleans and large integers in its own way; the page refuses them here so
// every value reaches SQLite exactly as written.
export function toSqlParams(params: SqlParams): SqlValue[] {
  if (params == null) return [];
  return params.map((value) => {
    if (value === null || typeof value === 'string') return value;
    if (typeof value === 'number') {
      if (!Number.isFinite(value)) throw new Error('SQL parameter must be a finite number');
      return value;
    }
    throw new Error('Binary SQL parameters are not supported by the desktop driver');
  });
}

const NOT_OPEN = 'Database is not open';
const ignore = () => undefined;

// Serialises every statement and transaction on the one open store database. Made once per
// opening: after any later db_open it refuses every call as the native side would for a closed
// database, rather than sending statements meant for one store into another.
// Names a driver's transactions to the native side, which then holds every other caller's
// statements (another window's driver, say) until the transaction ends, instead of letting them
// join it.
function ownerName(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c?.randomUUID) return c.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

export class DbDriver {
  private tail: Promise<unknown> = Promise.resolve();
  private readonly opening: number;
  private readonly owner = ownerName();

  constructor(private readonly invoke: InvokeFn = invokeCommand) {
    this.opening = currentOpening();
  }

  run(sql: string, params?: SqlParams): Promise<void> {
    return this.prepared(params, (p) => this.exclusive(() => this.send('db_run', sql, p).then(ignore)));
  }

  all<T = Row>(sql: string, params?: SqlParams): Promise<T[]> {
    return this.prepared(params, (p) => this.exclusive(() => this.fetch<T>(sql, p)));
  }

  transaction<T>(work: (tx: DbTx) => Promise<T>): Promise<T> {
    return this.exclusive(async () => {
      await this.command('db_begin');
      const tx: DbTx = {
        run: (sql, params) => this.rawRun(sql, params),
        all: <R = Row>(sql: string, params?: SqlParams) => this.rawAll<R>(sql, params),
        read: async (statements) => (await this.rawRead(statements)).rows,
      };
      let result: T;
      try {
        result = await work(tx);
      } catch (e) {
        await this.rollbackQuietly();
        throw e;
      }
      try {
        await this.command('db_commit');
      } catch (e) {
        await this.rollbackQuietly();
        throw e;
      }
      return result;
    });
  }

  // Several reading statements in one call, seeing one state of the store: for a screen that needs
  // a few queries together.
  async read<T extends Rows = Rows>(statements: readonly Statement[]): Promise<T> {
    const answer = await this.exclusive(() => this.rawRead(statements));
    return answer.rows as T;
  }

  // Reading statements on connections of their own, not queued behind the page's other calls: for
  // a screen that reads a long period. They see what was committed when they are sent, this page's
  // calls sent earlier included, and carry no version to plan a write on. `parts`: how many of the
  // statements, in order, go together; the parts are worked out at once, on one state of the store.
  // Not for use inside this driver's own transaction or session, which it would wait for.
  async readApart<T extends Rows = Rows>(statements: readonly Statement[], parts?: readonly number[]): Promise<T> {
    const args: Record<string, unknown> = { statements: this.batch(statements), owner: this.owner, apart: true };
    if (parts) args.parts = parts;
    await this.tail;
    if (this.stale) throw NOT_OPEN;
    const answer = (await this.invoke('db_read', args)) as ReadAnswer;
    return (answer.rows ?? []) as T;
  }

  // Reads and writes that must not interleave with the page's other database work, each batch in
  // one call.
  session<T>(work: (s: DbSession) => Promise<T>): Promise<T> {
    return this.exclusive(() =>
      work({
        read: (statements, settled) => this.rawRead(statements, settled),
        write: (statements, options) => this.rawWrite(statements, options),
      }),
    );
  }

  // A whole change in one call and one transaction, queued like any other call.
  write(statements: readonly Statement[], options?: WriteOptions): Promise<WriteAnswer> {
    return this.exclusive(() => this.rawWrite(statements, options));
  }

  // The unqueued forms name this driver as the owner of its transaction (see `ownerName`).
  async rawRead(statements: readonly Statement[], settled = false): Promise<ReadAnswer> {
    const args: Record<string, unknown> = { statements: this.batch(statements), owner: this.owner };
    if (settled) args.settled = true;
    if (this.stale) throw NOT_OPEN;
    const answer = (await this.invoke('db_read', args)) as ReadAnswer;
    return { version: answer.version, rows: answer.rows ?? [] };
  }

  async rawWrite(statements: readonly Statement[], options: WriteOptions = {}): Promise<WriteAnswer> {
    const args: Record<string, unknown> = { statements: this.batch(statements) };
    if (options.expect !== undefined) args.expect = options.expect;
    if (options.read?.length) args.read = this.batch(options.read);
    if (this.stale) throw NOT_OPEN;
    const answer = (await this.invoke('db_write', args)) as Record<string, unknown>;
    if (answer.stale === true) return { stale: true, version: String(answer.version) };
    return {
      version: String(answer.version),
      changes: (answer.changes as number[]) ?? [],
      rows: (answer.rows as Rows | undefined) ?? null,
    };
  }

  rawRun(sql: string, params?: SqlParams): Promise<void> {
    return this.prepared(params, (p) => this.send('db_run', sql, p, true).then(ignore));
  }

  rawAll<T = Row>(sql: string, params?: SqlParams): Promise<T[]> {
    return this.prepared(params, (p) => this.fetch<T>(sql, p, true));
  }

  // Whether a later db_open has taken the database away from this driver.
  get stale(): boolean {
    return this.opening !== currentOpening();
  }

  // Every parameter list converted before anything is sent, so a bad value sends nothing.
  private batch(statements: readonly Statement[]): Array<{ sql: string; params: SqlValue[] }> {
    return statements.map((s) => ({ sql: s.sql, params: toSqlParams(s.params) }));
  }

  private exclusive<T>(fn: () => Promise<T>): Promise<T> {
    const next = this.tail.then(fn);
    this.tail = next.then(ignore, ignore);
    return next;
  }

  private prepared<T>(params: SqlParams, fn: (p: SqlValue[]) => Promise<T>): Promise<T> {
    let converted: SqlValue[];
    try {
      converted = toSqlParams(params);
    } catch (e) {
      return Promise.reject(e);
    }
    return fn(converted);
  }

  private async fetch<T>(sql: string, params: SqlValue[], owned = false): Promise<T[]> {
    const rows = await this.send('db_all', sql, params, owned);
    return (rows ?? []) as T[];
  }

  private send(cmd: 'db_run' | 'db_all', sql: string, params: SqlValue[], owned = false): Promise<unknown> {
    if (this.stale) return Promise.reject(NOT_OPEN);
    return this.invoke(cmd, owned ? { sql, params, owner: this.owner } : { sql, params });
  }

  private command(cmd: 'db_begin' | 'db_commit' | 'db_rollback'): Promise<unknown> {
    if (this.stale) return Promise.reject(NOT_OPEN);
    return this.invoke(cmd, { owner: this.owner });
  }

  // The error that caused the rollback is the one worth reporting; a stale driver sends nothing,
  // since closing its connection already dropped the open transaction.
  private async rollbackQuietly(): Promise<void> {
    try {
      await this.command('db_rollback');
    } catch {
      // ignored on purpose
    }
  }
}
