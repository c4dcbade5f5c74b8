// The command queue: every change a user makes is planned, applied to the visible documents and
// recorded with its effects, all or nothing. What else a command records (stock movements, shift
// entries, its own tables) comes from the hooks its domain registered with the engine.
//
// A command costs two calls to the database: one read of everything its planner and hooks said they
// need (see `CommandSpec.reads`), then one write of all it records, in one transaction. The write
// carries the version the read saw and is refused when anything was written in between; the
// command is then planned again on a fresh read. The page's own database work waits meanwhile (the
// driver's queue is held from the read to the write), so that only another page can cause it.
import { applyEffect } from '../engine/apply';
import type { CommandRecord, CommandSpec, CommandType, CommandWrite, PlanContext, PlanReads, PlanResult } from '../engine/commands';
import { UPSERT_META, type LocalEngine } from '../engine/engine';
import { PlanError } from '../engine/errors';
import { normalizeOperator, operatorJson, parseOperator, type DbTx, type Doc, type Effect, type FreshQuery, type Operator, type Rows, type Statement } from '../engine/types';
import { parseJsonOr } from '../lib/values';
import type { DbSession, ReadAnswer } from '../native/driver';
import { newCommandId } from '../schema/ids';
import { NeedsTransaction, PlanState, type Reader } from './plan';
import { deviceRef, receiptRef } from './refs';
import type { EnqueueOptions } from './types';

function isoOf(t: string | number): { iso: string; ms: number } {
  const ms = typeof t === 'number' ? t : Date.parse(t);
  if (!Number.isFinite(ms)) throw new PlanError('bad_time', 'The time of this change could not be read.');
  return { iso: typeof t === 'string' ? t : new Date(ms).toISOString(), ms };
}

const BASE_META = ['device_seq', 'snapshot_collections'];
const UPSERT_SEQ = "INSERT INTO meta (key, value) VALUES ('device_seq', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
// Plans that keep meeting other writers give way to a transaction, which holds the store.
const STALE_TRIES = 3;

function discountsKnownFrom(value: string | undefined): boolean {
  const list = parseJsonOr<unknown>(value, null);
  return Array.isArray(list) && list.includes('discounts');
}

export interface EnqueueHooks {
  // Runs before planning and may rewrite the payload from what it reads, so that a payload
  // computed from current state cannot go stale before it is recorded.
  prepare?: (tx: DbTx, payload: Doc) => Promise<Doc>;
  // What `prepare` reads, fetched with the command's own reads.
  reads?: PlanReads;
}

const docKey = (collection: string, id: string) => `${collection}\u0000${id}`;

interface Timing {
  now: string;
  nowMs: number;
  at: string;
  atMs: number;
}

// One command on its way into the queue: the state its hooks share, and the steps that write it.
class PendingCommand implements CommandWrite {
  commandId = '';
  payload: Doc;
  readonly scratch = new Map<symbol, unknown>();
  readonly touched = new Set<string>();
  readonly receiptRef: string;
  // Each document as this command's effects left it, and as it was before the first of them.
  private readonly latest = new Map<string, Doc | null>();
  private readonly before = new Map<string, Doc | null>();

  constructor(
    private readonly engine: LocalEngine,
    private readonly plan: PlanState,
    readonly type: CommandType,
    readonly seq: number,
    readonly operator: Operator | null,
    private readonly time: Timing,
    input: Doc,
  ) {
    this.payload = input;
    this.receiptRef = receiptRef(deviceRef(engine.deviceId), seq);
  }

  get tx(): DbTx {
    return this.plan.tx;
  }

  get at(): string {
    return this.time.at;
  }

  get atMs(): number {
    return this.time.atMs;
  }

  get deviceId(): string {
    return this.engine.deviceId;
  }

  meta(key: string): string | null {
    return this.plan.meta.get(key) ?? null;
  }

  newId(): string {
    return this.plan.minted(this.engine.newId());
  }

  touch(collection: string): void {
    this.touched.add(collection);
  }

  docAfter(collection: string, id: string): Doc | null | undefined {
    const key = docKey(collection, id);
    return this.latest.has(key) ? (this.latest.get(key) as Doc | null) : undefined;
  }

  async docBefore(collection: string, id: string): Promise<Doc | null> {
    const key = docKey(collection, id);
    if (!this.before.has(key)) this.before.set(key, await this.plan.getDoc(collection, id));
    return this.before.get(key) as Doc | null;
  }

  planContext(): PlanContext {
    const { engine, plan } = this;
    return {
      getDoc: (collection, id) => plan.getDoc(collection, id),
      findDocs: (collection, predicate) => plan.findDocs(collection, predicate),
      newId: () => this.newId(),
      now: this.time.now,
      occurredAt: this.at,
      seq: this.seq,
      operator: this.operator,
      deviceRef: deviceRef(engine.deviceId),
      discountsKnown: discountsKnownFrom(plan.meta.get('snapshot_collections')),
    };
  }

  // The hooks around the planner and the planner itself; a refusal here has written nothing.
  async planWith(spec: CommandSpec, hooks: EnqueueHooks = {}): Promise<PlanResult> {
    if (hooks.prepare) this.payload = await hooks.prepare(this.tx, this.payload);
    if (spec.beforePlan) this.payload = await spec.beforePlan(this, this.payload);
    const plan = await spec.plan(this.payload, this.planContext());
    this.commandId = newCommandId(this.engine.random, this.time.nowMs);
    this.payload = plan.payload;
    if (spec.afterPlan) this.payload = await spec.afterPlan(this, this.payload);
    return plan;
  }

  // The command row, its effects on the visible documents and what the domains record beside them.
  async write(spec: CommandSpec, effects: readonly Effect[]): Promise<void> {
    await this.tx.run(
      "INSERT INTO commands (seq, command_id, type, payload, occurred_at, status, created_at, operator) VALUES (?, ?, ?, ?, ?, 'pending', ?, ?)",
      [this.seq, this.commandId, this.type, JSON.stringify(this.payload), this.at, this.time.now, operatorJson(this.operator)],
    );
    for (let idx = 0; idx < effects.length; idx++) await this.applyEffect(idx, effects[idx]);
    if (spec.afterApply) await spec.afterApply(this);
  }

  // Records the effect, applies it to the visible document and lets every domain see it.
  private async applyEffect(idx: number, effect: Effect): Promise<void> {
    const { tx, engine } = this;
    await tx.run('INSERT INTO effects (seq, idx, collection, doc_id, effect) VALUES (?, ?, ?, ?, ?)', [
      this.seq,
      idx,
      effect.collection,
      effect.id,
      JSON.stringify(effect),
    ]);
    const key = docKey(effect.collection, effect.id);
    const before = this.latest.has(key) ? (this.latest.get(key) as Doc | null) : await this.docBefore(effect.collection, effect.id);
    const after = applyEffect(before, effect);
    await this.plan.writeDoc(effect.collection, effect.id, after);
    this.latest.set(key, after);
    this.touched.add(effect.collection);
    for (const hook of engine.commands.effectHooks) await hook(this, effect, before, after);
    if (effect.op === 'create' && typeof effect.data?.local_ref === 'string') {
      await tx.run(
        'INSERT INTO local_refs (collection, id, ref, operator) VALUES (?, ?, ?, ?) ON CONFLICT(collection, id) DO UPDATE SET ref = excluded.ref, operator = excluded.operator',
        [effect.collection, effect.id, effect.data.local_ref, operatorJson(this.operator)],
      );
    }
  }

  record(): CommandRecord {
    return {
      seq: this.seq,
      commandId: this.commandId,
      type: this.type,
      payload: this.payload,
      occurredAt: this.at,
      status: 'pending',
      result: null,
      adjustments: [],
      error: null,
      attempts: 0,
      createdAt: this.time.now,
      resolvedAt: null,
      operator: this.operator,
    };
  }
}

function specOf(engine: LocalEngine, type: string): CommandSpec {
  const spec = engine.commands.spec(type);
  if (!spec) throw new PlanError('unknown_type', `Unknown command type: ${type}`);
  return spec;
}

function readsOf(engine: LocalEngine, spec: CommandSpec, payload: Doc): PlanReads[] {
  return spec.reads ? [spec.reads(payload ?? {}, engine.deviceId)] : [];
}

const metaKeys = (engine: LocalEngine) => [...new Set([...BASE_META, ...engine.commands.metaKeys])];

// A command's first read, sent ahead of the command while the person's click is still on its way
// (the button pressed, not yet let go). It stands in for the command's own first read only when
// that read is the very same and comes soon; the write is then checked against the version this
// read saw, so anything written in between has the command planned again on a fresh read. One use:
// the next command takes it or drops it.
interface Ahead {
  key: string;
  at: number;
  answer: Promise<ReadAnswer>;
}
const aheadOf = new WeakMap<LocalEngine, Ahead>();
const AHEAD_MS = 2_000;
const batchKey = (statements: readonly Statement[]) => JSON.stringify(statements.map((st) => [st.sql, st.params ?? []]));

class Captured {
  constructor(readonly statements: readonly Statement[]) {}
}

export async function readAhead(engine: LocalEngine, type: CommandType, payload: Doc, hooks: EnqueueHooks = {}): Promise<void> {
  await engine.commandsReady();
  const spec = specOf(engine, type);
  const reads = [...readsOf(engine, spec, payload), ...(hooks.reads ? [hooks.reads] : [])];
  let statements: readonly Statement[];
  try {
    await new PlanState((list) => Promise.reject(new Captured(list))).fetch(metaKeys(engine), reads);
    return;
  } catch (e) {
    if (!(e instanceof Captured)) throw e;
    statements = e.statements;
  }
  const answer = engine.driver.session((s) => s.read(statements, true));
  aheadOf.set(engine, { key: batchKey(statements), at: performance.now(), answer });
  await answer;
}

function takeAhead(engine: LocalEngine): Ahead | null {
  const a = aheadOf.get(engine) ?? null;
  aheadOf.delete(engine);
  return a && performance.now() - a.at < AHEAD_MS ? a : null;
}

// A reader for one session: the first read waits for any transaction another caller holds open and
// gives the version the write is checked against.
function sessionReader(s: DbSession, ahead: Ahead | null = null): { read: Reader; version: () => string } {
  let version: string | null = null;
  return {
    read: async (statements) => {
      let answer: ReadAnswer | null = null;
      if (version === null && ahead && ahead.key === batchKey(statements)) answer = await ahead.answer.catch(() => null);
      answer ??= await s.read(statements, version === null);
      if (version === null) version = answer.version;
      return answer.rows;
    },
    version: () => version as string,
  };
}

const STALE = Symbol('stale');

// The queries on view that this command's changes touch, read back after its writes in the same
// transaction: `read` goes with the write, `fresh` makes the cache entries of its rows.
function readBacksOf(engine: LocalEngine, touched: ReadonlySet<string>): { read: Statement[]; fresh(rows: Rows | null): FreshQuery[] } {
  const due = [...engine.readBacks].filter((r) => r.collections.some((c) => touched.has(c)));
  const parts = due.map((r) => r.statements());
  return {
    read: parts.flat(),
    fresh(rows) {
      if (!rows) return [];
      const out: FreshQuery[] = [];
      let at = 0;
      due.forEach((r, i) => {
        // The command is stored whatever its read-back makes of the rows; a query left out is
        // simply fetched again.
        try {
          out.push(r.fresh(rows.slice(at, at + parts[i].length)));
        } catch {
          // see above
        }
        at += parts[i].length;
      });
      return out;
    },
  };
}

// The command as written, with the documents it left behind.
export interface Enqueued {
  record: CommandRecord;
  // A document as this command's effects left it; undefined when no effect touched it.
  doc(collection: string, id: string): Doc | null | undefined;
}

export async function enqueue(
  engine: LocalEngine,
  type: CommandType,
  payload: Doc,
  options: EnqueueOptions = {},
  hooks: EnqueueHooks = {},
): Promise<CommandRecord> {
  return (await enqueueCommand(engine, type, payload, options, hooks)).record;
}

// `enqueue`, also handing back the documents the command wrote, so a caller need not read them again.
export async function enqueueCommand(
  engine: LocalEngine,
  type: CommandType,
  payload: Doc,
  options: EnqueueOptions = {},
  hooks: EnqueueHooks = {},
): Promise<Enqueued> {
  await engine.commandsReady();
  const spec = specOf(engine, type);
  const nowMs = engine.clock.now();
  const now = new Date(nowMs).toISOString();
  const occurred = options.occurredAt !== undefined ? isoOf(options.occurredAt) : { iso: now, ms: nowMs };
  const time: Timing = { now, nowMs, at: occurred.iso, atMs: occurred.ms };
  const operator = 'operator' in options ? normalizeOperator(options.operator ?? null) : engine.getOperator();
  const reads = [...readsOf(engine, spec, payload), ...(hooks.reads ? [hooks.reads] : [])];

  const steps = async (plan: PlanState): Promise<PendingCommand> => {
    await plan.fetch(metaKeys(engine), reads);
    const seq = (Number(plan.meta.get('device_seq') ?? '0') || 0) + 1;
    const w = new PendingCommand(engine, plan, type, seq, operator, time, { ...(payload ?? {}) });
    const planned = await w.planWith(spec, hooks);
    await w.write(spec, planned.effects);
    await plan.tx.run(UPSERT_SEQ, [String(seq)]);
    return w;
  };

  let written: { w: PendingCommand; fresh: FreshQuery[] } | null = null;
  const ahead = takeAhead(engine);
  try {
    for (let attempt = 0; attempt < STALE_TRIES && !written; attempt++) {
      const outcome = await engine.driver.session(async (s) => {
        const reader = sessionReader(s, attempt === 0 ? ahead : null);
        const plan = new PlanState(reader.read);
        const w = await steps(plan);
        const back = readBacksOf(engine, w.touched);
        const answer = await s.write(plan.statements, { expect: reader.version(), ...(back.read.length ? { read: back.read } : {}) });
        return answer.stale ? STALE : { w, fresh: back.fresh(answer.rows) };
      });
      if (outcome !== STALE) written = outcome;
    }
  } catch (e) {
    if (!(e instanceof NeedsTransaction)) throw e;
  }
  written ??= await engine.driver.transaction(async (tx) => {
    const w = await steps(new PlanState((statements) => tx.read(statements), tx));
    const back = readBacksOf(engine, w.touched);
    return { w, fresh: back.fresh(back.read.length ? await tx.read(back.read) : null) };
  });
  engine.emit({ collections: [...written.w.touched], commands: true, fresh: written.fresh });
  const w = written.w;
  return { record: w.record(), doc: (collection, id) => w.docAfter(collection, id) };
}

// A row of `commands` as a CommandRecord.
export function commandFromRow(row: Record<string, unknown>): CommandRecord {
  const payload = parseJsonOr<Doc>(row.payload, {});
  const adjustments = parseJsonOr<unknown[]>(row.adjustments, []);
  return {
    seq: Number(row.seq),
    commandId: String(row.command_id),
    type: String(row.type),
    payload: payload && typeof payload === 'object' ? payload : {},
    occurredAt: String(row.occurred_at),
    status: String(row.status),
    result: parseJsonOr<Doc | null>(row.result, null),
    adjustments: Array.isArray(adjustments) ? adjustments : [],
    error: typeof row.error === 'string' ? row.error : null,
    attempts: Number(row.attempts ?? 0),
    createdAt: String(row.created_at),
    resolvedAt: typeof row.resolved_at === 'string' ? row.resolved_at : null,
    operator: parseOperator(row.operator),
  };
}

export interface BatchCommand {
  type: CommandType;
  payload: Doc;
}

export type BatchOutcome = { ok: true; record: CommandRecord } | { ok: false; error: unknown };

// Many commands planned on one read and written in one call, for bulk work such as a product
// import: the sequence is read once, and listeners hear one notice. A planner's refusal fails only
// its own command; any other failure and it is done again one command at a time, so every command
// still lands whole or not at all. Commands with steps around their planner go one by one.
export interface BatchOptions {
  // Documents the commands will change, fetched with the rest before planning.
  preload?: { collection: string; ids: readonly string[] };
  // Engine meta values written with the batch, in its transaction (a caller's progress, say).
  meta?: ReadonlyArray<readonly [string, string]>;
  // Listeners are not told of the batch: a caller writing many batches in a row tells them once
  // at the end, so that the screens open behind it do not read the store again after each one.
  quiet?: boolean;
}

type Planned = { ok: true; w: PendingCommand } | { ok: false; error: unknown };

export async function enqueueBatch(engine: LocalEngine, commands: readonly BatchCommand[], options: BatchOptions = {}): Promise<BatchOutcome[]> {
  await engine.commandsReady();
  const simple = commands.every((c) => {
    const spec = engine.commands.spec(c.type);
    return !!spec && !spec.beforePlan && !spec.afterPlan && !spec.afterApply;
  });
  const oneByOne = async () => {
    const out: BatchOutcome[] = [];
    for (const c of commands) {
      try {
        out.push({ ok: true, record: await enqueue(engine, c.type, c.payload) });
      } catch (error) {
        out.push({ ok: false, error });
      }
    }
    for (const [key, value] of options.meta ?? []) await engine.setMeta(key, value);
    return out;
  };
  if (!simple || commands.length < 2) return oneByOne();

  const nowMs = engine.clock.now();
  const now = new Date(nowMs).toISOString();
  const time: Timing = { now, nowMs, at: now, atMs: nowMs };
  const operator = engine.getOperator();
  const reads = commands.flatMap((c) => readsOf(engine, specOf(engine, c.type), c.payload));
  const preload = options.preload;
  if (preload && preload.ids.length > 0) reads.push({ docs: preload.ids.map((id) => ({ collection: preload.collection, id })) });

  const steps = async (s: DbSession): Promise<Planned[] | typeof STALE> => {
    const reader = sessionReader(s);
    const plan = new PlanState(reader.read);
    await plan.fetch(metaKeys(engine), reads);
    let seq = Number(plan.meta.get('device_seq') ?? '0') || 0;
    const out: Planned[] = [];
    for (const c of commands) {
      const spec = specOf(engine, c.type);
      const w = new PendingCommand(engine, plan, c.type, seq + 1, operator, time, { ...(c.payload ?? {}) });
      let planned: PlanResult;
      try {
        planned = await w.planWith(spec);
      } catch (error) {
        if (error instanceof NeedsTransaction) throw error;
        out.push({ ok: false, error });
        continue;
      }
      seq++;
      await w.write(spec, planned.effects);
      out.push({ ok: true, w });
    }
    await plan.tx.run(UPSERT_SEQ, [String(seq)]);
    for (const [key, value] of options.meta ?? []) await plan.tx.run(UPSERT_META, [key, value]);
    const answer = await s.write(plan.statements, { expect: reader.version() });
    return answer.stale ? STALE : out;
  };

  try {
    for (let attempt = 0; attempt < STALE_TRIES; attempt++) {
      const planned = await engine.driver.session(steps);
      if (planned === STALE) continue;
      const touched = new Set<string>();
      for (const p of planned) if (p.ok) for (const t of p.w.touched) touched.add(t);
      if (!options.quiet) engine.emit({ collections: [...touched], commands: true });
      return planned.map((p) => (p.ok ? { ok: true as const, record: p.w.record() } : { ok: false as const, error: p.error }));
    }
  } catch {
    // Done again below, one command at a time.
  }
  return oneByOne();
}
