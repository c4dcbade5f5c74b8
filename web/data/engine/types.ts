import type { DbTx, Rows, Statement } from '../native/driver';

export type { Clock, RandomSource } from '../schema/ids';
export type { DbTx, Row, Rows, SqlParams, SqlValue, Statement } from '../native/driver';

export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };
// A document as stored: any JSON object. Kept loose on purpose, since documents come from the
// server as well as from the planners.
export type Doc = Record<string, any>;

export type Role = 'owner' | 'manager' | 'cashier';

// Who is at the till; stamped on commands, documents, stock movements and shifts.
export interface Operator {
  id: string;
  name: string;
  role?: Role;
}

export type Effect =
  | { op: 'create'; collection: string; id: string; data: Doc }
  | { op: 'merge'; collection: string; id: string; fields: Doc }
  | { op: 'inc'; collection: string; id: string; field: string; by: number; variant_sku?: string }
  | { op: 'delete'; collection: string; id: string };

export interface ChangeEvent {
  collections: string[];
  commands: boolean;
  inbox: boolean;
  // Queries the write read back inside its own transaction, after its changes: the cache takes
  // these as they are instead of fetching them again.
  fresh?: FreshQuery[];
}

export interface FreshQuery {
  key: readonly unknown[];
  data: unknown;
}

// A query a screen keeps on view, read back by every command that touches one of `collections`
// in the command's own write, so the screen is brought up to date without a call of its own.
export interface ReadBack {
  collections: readonly string[];
  statements(): Statement[];
  fresh(rows: Rows): FreshQuery;
}

export type ChangeListener = (event: ChangeEvent) => void;

export interface DocRef {
  collection: string;
  id: string;
}

export interface DocEntry {
  id: string;
  data: Doc;
}

export type DocTable = 'docs' | 'base_docs';

// Reading and writing one document inside a transaction: what the work built on the engine
// needs of it.
export interface DocAccess {
  txGetDoc(tx: DbTx, collection: string, id: string, table?: DocTable): Promise<Doc | null>;
  txWriteDoc(tx: DbTx, table: DocTable, collection: string, id: string, doc: Doc | null): Promise<void>;
}

// Only the three known fields, and no role key at all when there is none.
export function normalizeOperator(op: Operator | null | undefined): Operator | null {
  if (!op) return null;
  const out: Operator = { id: op.id, name: op.name };
  if (op.role != null) out.role = op.role;
  return out;
}

export function operatorJson(op: Operator | null | undefined): string | null {
  const norm = normalizeOperator(op);
  return norm ? JSON.stringify(norm) : null;
}

export function parseOperator(text: unknown): Operator | null {
  if (typeof text !== 'string' || text === '') return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && typeof v.id === 'string' ? normalizeOperator(v) : null;
  } catch {
    return null;
  }
}
