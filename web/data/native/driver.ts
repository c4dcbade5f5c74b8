import { currentOpening, invokeCommand, type InvokeFn } from './invoke';

export type SqlValue = string | number | null;
export type SqlParams = readonly unknown[] | null | undefined;
export type Row = Record<string, unknown>;

// What a transaction's work receives. Its calls go straight to the database: the transaction
// already holds the driver's queue.
export interface DbTx {
  run(sql: string, params?: SqlParams): Promise<void>;
  all<T = Row>(sql: string, params?: SqlParams): Promise<T[]>;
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
export class DbDriver {
  private tail: Promise<unknown> = Promise.resolve();
  private readonly opening: number;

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

  rawRun(sql: string, params?: SqlParams): Promise<void> {
    return this.prepared(params, (p) => this.send('db_run', sql, p).then(ignore));
  }

  rawAll<T = Row>(sql: string, params?: SqlParams): Promise<T[]> {
    return this.prepared(params, (p) => this.fetch<T>(sql, p));
  }

  // Whether a later db_open has taken the database away from this driver.
  get stale(): boolean {
    return this.opening !== currentOpening();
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

  private async fetch<T>(sql: string, params: SqlValue[]): Promise<T[]> {
    const rows = await this.send('db_all', sql, params);
    return (rows ?? []) as T[];
  }

  private send(cmd: 'db_run' | 'db_all', sql: string, params: SqlValue[]): Promise<unknown> {
    if (this.stale) return Promise.reject(NOT_OPEN);
    return this.invoke(cmd, { sql, params });
  }

  private command(cmd: 'db_begin' | 'db_commit' | 'db_rollback'): Promise<unknown> {
    if (this.stale) return Promise.reject(NOT_OPEN);
    return this.invoke(cmd);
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
