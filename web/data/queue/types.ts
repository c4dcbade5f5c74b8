import type { Doc, DocEntry, Effect, Operator } from '../engine/types';
import type { TaxConfig } from '../tax/tax';

export type CommandStatus = 'pending' | 'applied' | 'adjusted' | 'attention' | 'rejected';

// A row of `commands` as the engine hands it out.
export interface CommandRecord {
  seq: number;
  commandId: string;
  type: string;
  payload: Doc;
  occurredAt: string;
  status: CommandStatus | string;
  result: Doc | null;
  adjustments: unknown[];
  error: string | null;
  attempts: number;
  createdAt: string;
  resolvedAt: string | null;
  operator: Operator | null;
}

// What a planner sees besides the payload. Reads go through the enqueue transaction, so a planner
// always sees the effects of every command queued before it.
export interface PlanContext {
  getDoc(collection: string, id: string): Promise<Doc | null>;
  findDocs(collection: string, predicate: (data: Doc) => boolean): Promise<DocEntry[]>;
  // The store's tax configuration (the server's preferred to the device's own), or null.
  taxConfig(): Promise<TaxConfig | null>;
  newId(): string;
  // ISO times.
  now: string;
  occurredAt: string;
  seq: number;
  operator: Operator | null;
  deviceRef: string;
  discountsKnown: boolean;
}

export interface PlanResult {
  payload: Doc;
  effects: Effect[];
}

export type Planner = (payload: Doc, ctx: PlanContext) => Promise<PlanResult> | PlanResult;

export interface EnqueueOptions {
  // ISO time (or Unix milliseconds) the command counts as made; default the engine clock.
  occurredAt?: string | number;
  // null means no operator; absent means the engine's current operator.
  operator?: Operator | null;
}
