// The command types a store knows, and what each asks of the queue and of sync. Every domain
// describes its own commands as a `CommandDomain`; the set is handed to the engine when it opens,
// and the queue and the sync operations only ever consult it, so neither names a command type.
import type { DbTx, Statement } from '../native/driver';
import type { Doc, DocAccess, DocEntry, DocRef, Effect, Operator } from './types';

// Each domain adds the names of its commands to this interface (declaration merging), so a
// misspelt command name fails the type check wherever one is written.
export interface CommandNames {}

export type CommandType = keyof CommandNames & string;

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
  newId(): string;
  // ISO times.
  now: string;
  occurredAt: string;
  seq: number;
  operator: Operator | null;
  deviceRef: string;
  // Whether the last snapshot brought the store's promotions, so that none of them is missed.
  discountsKnown: boolean;
}

export interface PlanResult {
  payload: Doc;
  effects: Effect[];
}

export type Planner = (payload: Doc, ctx: PlanContext) => Promise<PlanResult> | PlanResult;

// One command being written inside the enqueue transaction, as its hooks see it.
export interface CommandWrite {
  readonly tx: DbTx;
  readonly deviceId: string;
  readonly type: CommandType;
  readonly seq: number;
  // Empty until the planner has run.
  readonly commandId: string;
  readonly operator: Operator | null;
  // When the command counts as made.
  readonly at: string;
  readonly atMs: number;
  readonly receiptRef: string;
  // The payload as it will be stored (the planner's, once it has run).
  readonly payload: Doc;
  // A value read from `meta` together with the device sequence (see `CommandDomain.meta`).
  meta(key: string): string | null;
  // A document as it was before this command changed it.
  docBefore(collection: string, id: string): Promise<Doc | null>;
  // A document as this command's effects left it; undefined when no effect touched it.
  docAfter(collection: string, id: string): Doc | null | undefined;
  // Collections this command changed outside its effects, for the change notice.
  touch(collection: string): void;
  newId(): string;
  // Values one hook of a command leaves for a later hook of the same command.
  readonly scratch: Map<symbol, unknown>;
}

// The server's verdict on one pushed command, as the sync protocol carries it.
export interface CommandVerdict {
  command_id: string;
  status: 'applied' | 'adjusted' | 'needs_attention' | 'rejected' | 'retry' | string;
  result?: Doc | null;
  adjustments?: Doc[] | null;
  error?: string | null;
}

// An accepted command being folded into the server copy, as its hook sees it.
export interface AcceptedCommand {
  readonly docs: DocAccess;
  readonly tx: DbTx;
  readonly command: CommandRecord;
  readonly result: Doc | null;
  // A document whose visible copy must be recomputed afterwards.
  rebase(collection: string, id: string): void;
}

// What a command's planner and hooks will read, so the queue can fetch it all in one call before
// planning. Anything not named here is still read when asked for, one call each.
export interface PlanReads {
  // Documents by id (absent ones count as read too).
  docs?: DocRef[];
  // Whole collections a planner looks through with `findDocs`.
  collections?: string[];
  // Other queries the hooks run on `tx.all`, word for word as they run them.
  statements?: Statement[];
}

export interface CommandSpec {
  plan: Planner;
  // Names what the planner and the hooks read for this payload (see `PlanReads`).
  reads?(payload: Doc, deviceId: string): PlanReads;
  // Inside the transaction, before planning; may rewrite the payload from what it reads.
  beforePlan?(w: CommandWrite, input: Doc): Promise<Doc> | Doc;
  // After planning, before anything is recorded; may write its own tables and rewrite the payload
  // that is stored.
  afterPlan?(w: CommandWrite, stored: Doc): Promise<Doc> | Doc;
  // Once every effect has been applied to the visible documents.
  afterApply?(w: CommandWrite): Promise<void>;
  // Once the server has accepted the command, after its effects reached the server copy.
  onAccepted?(a: AcceptedCommand): Promise<void>;
  // A command flagged for attention normally drops its effects until someone decides. One that
  // keeps them (and what it recorded beside them) names here the effect that marks them.
  keepOnAttention?(effects: readonly Effect[]): Effect | null;
  // The command makes a record that later commands name by this payload field. A later command
  // that names it waits for the next push, so the server has made the record before it reads the
  // name. `anywhere`: the name may sit at any depth of the later payload; `linkingOnly`: only while
  // a device is being linked, save for payloads `always` picks out.
  creates?: { field: string; anywhere?: boolean; linkingOnly?: boolean; always?: (payload: Doc) => boolean };
}

export interface RecordMaker {
  type: string;
  field: string;
  anywhere: boolean;
  // Only payloads this picks out make a record to wait for; all do without it.
  when?: (payload: Doc) => boolean;
}

export interface CommandDomain {
  name: string;
  commands?: { [T in CommandType]?: CommandSpec };
  // The `meta` keys this domain's hooks read (see `CommandWrite.meta`).
  meta?: readonly string[];
  // Sees each effect of every command as it is applied while the command is queued.
  onEffect?(w: CommandWrite, effect: Effect, before: Doc | null, after: Doc | null): Promise<void>;
  // Drops what this domain recorded beside the effects of commands that are being undone (refused
  // by the server or discarded by a person).
  forget?(tx: DbTx, commandIds: readonly string[]): Promise<void>;
  // A verdict whose recording must run on its own rather than in a batch with others.
  ownTransaction?(verdict: CommandVerdict): boolean;
}

// The domains of one store, looked up by command type.
export class CommandRegistry {
  readonly domains: readonly CommandDomain[];
  readonly metaKeys: readonly string[];
  readonly effectHooks: ReadonlyArray<NonNullable<CommandDomain['onEffect']>>;
  readonly forgetHooks: ReadonlyArray<NonNullable<CommandDomain['forget']>>;
  readonly ownTransactionChecks: ReadonlyArray<NonNullable<CommandDomain['ownTransaction']>>;
  private readonly specs = new Map<string, CommandSpec>();

  constructor(domains: readonly CommandDomain[]) {
    this.domains = [...domains];
    const meta = new Set<string>();
    for (const d of this.domains) {
      for (const [type, spec] of Object.entries(d.commands ?? {})) {
        if (!spec) continue;
        if (this.specs.has(type)) throw new Error(`Command type ${type} is described twice.`);
        this.specs.set(type, spec);
      }
      for (const key of d.meta ?? []) meta.add(key);
    }
    this.metaKeys = [...meta];
    this.effectHooks = this.domains.flatMap((d) => (d.onEffect ? [d.onEffect.bind(d)] : []));
    this.forgetHooks = this.domains.flatMap((d) => (d.forget ? [d.forget.bind(d)] : []));
    this.ownTransactionChecks = this.domains.flatMap((d) => (d.ownTransaction ? [d.ownTransaction.bind(d)] : []));
  }

  // These domains and more (tests add commands of their own).
  with(...domains: CommandDomain[]): CommandRegistry {
    return new CommandRegistry([...this.domains, ...domains]);
  }

  spec(type: string): CommandSpec | undefined {
    return this.specs.get(type);
  }

  types(): string[] {
    return [...this.specs.keys()];
  }

  async forget(tx: DbTx, commandIds: readonly string[]): Promise<void> {
    if (commandIds.length === 0) return;
    for (const hook of this.forgetHooks) await hook(tx, commandIds);
  }

  // The command types that make records later commands refer to (see `CommandSpec.creates`).
  recordMakers(linking: boolean): RecordMaker[] {
    const out: RecordMaker[] = [];
    for (const [type, spec] of this.specs) {
      const c = spec.creates;
      if (!c) continue;
      if (linking || !c.linkingOnly) out.push({ type, field: c.field, anywhere: c.anywhere === true });
      else if (c.always) out.push({ type, field: c.field, anywhere: c.anywhere === true, when: c.always });
    }
    return out;
  }

  needsOwnTransaction(verdict: CommandVerdict): boolean {
    return this.ownTransactionChecks.some((check) => check(verdict));
  }
}
