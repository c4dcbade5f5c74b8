// The command queue: every change a user makes is planned, applied to the visible documents and
// recorded with its effects in one transaction. What else a command records (stock movements,
// shift entries, its own tables) comes from the hooks its domain registered with the engine.
import { applyEffect } from '../engine/apply';
import type { CommandRecord, CommandSpec, CommandType, CommandWrite, PlanContext } from '../engine/commands';
import type { LocalEngine } from '../engine/engine';
import { PlanError } from '../engine/errors';
import { normalizeOperator, operatorJson, parseOperator, type DbTx, type Doc, type DocEntry, type Effect, type Operator } from '../engine/types';
import { parseJsonOr } from '../lib/values';
import { newCommandId } from '../schema/ids';
import { deviceRef, receiptRef } from './refs';
import type { EnqueueOptions } from './types';

function isoOf(t: string | number): { iso: string; ms: number } {
  const ms = typeof t === 'number' ? t : Date.parse(t);
  if (!Number.isFinite(ms)) throw new PlanError('bad_time', 'The time of this change could not be read.');
  return { iso: typeof t === 'string' ? t : new Date(ms).toISOString(), ms };
}

const BASE_META = ['device_seq', 'snapshot_collections'];

// Reads the meta values every enqueue needs (and those the registered hooks asked for) in one
// statement.
async function readMeta(tx: DbTx, keys: readonly string[]): Promise<Map<string, string>> {
  const rows = await tx.all<{ key: string; value: string }>(
    `SELECT key, value FROM meta WHERE key IN (${keys.map(() => '?').join(', ')})`,
    keys,
  );
  return new Map(rows.map((r) => [r.key, r.value]));
}

function discountsKnownFrom(value: string | undefined): boolean {
  const list = parseJsonOr<unknown>(value, null);
  return Array.isArray(list) && list.includes('discounts');
}

export interface EnqueueHooks {
  // Runs inside the transaction before planning and may rewrite the payload from what it reads
  // there, so that a payload computed from current state cannot go stale before it is recorded.
  prepare?: (tx: DbTx, payload: Doc) => Promise<Doc>;
}

const docKey = (collection: string, id: string) => `${collection}\u0000${id}`;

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
    readonly tx: DbTx,
    readonly type: CommandType,
    readonly seq: number,
    readonly operator: Operator | null,
    readonly at: string,
    readonly atMs: number,
    private readonly metaValues: Map<string, string>,
    input: Doc,
  ) {
    this.payload = input;
    this.receiptRef = receiptRef(deviceRef(engine.deviceId), seq);
  }

  get deviceId(): string {
    return this.engine.deviceId;
  }

  meta(key: string): string | null {
    return this.metaValues.get(key) ?? null;
  }

  newId(): string {
    return this.engine.newId();
  }

  touch(collection: string): void {
    this.touched.add(collection);
  }

  docAfter(collection: string, id: string): Doc | null | undefined {
    const key = docKey(collection, id);
    return this.latest.has(key) ? (this.latest.get(key) as Doc | null) : undefined;
  }

  // What a batch already knows of a document (read up front, or left by an earlier command of the
  // batch), so the command need not ask the database.
  knownBefore(collection: string, id: string, doc: Doc | null): void {
    const key = docKey(collection, id);
    if (!this.before.has(key)) this.before.set(key, doc);
  }

  async docBefore(collection: string, id: string): Promise<Doc | null> {
    const key = docKey(collection, id);
    if (!this.before.has(key)) this.before.set(key, await this.engine.txGetDoc(this.tx, collection, id));
    return this.before.get(key) as Doc | null;
  }

  planContext(now: string): PlanContext {
    const { engine, tx } = this;
    return {
      getDoc: (collection, id) => engine.txGetDoc(tx, collection, id),
      findDocs: async (collection, predicate) => {
        const rows = await tx.all<{ id: string; data: string }>('SELECT id, data FROM docs WHERE collection = ? ORDER BY id', [
          collection,
        ]);
        const out: DocEntry[] = [];
        for (const r of rows) {
          const data = JSON.parse(r.data) as Doc;
          if (predicate(data)) out.push({ id: r.id, data });
        }
        return out;
      },
      newId: () => engine.newId(),
      now,
      occurredAt: this.at,
      seq: this.seq,
      operator: this.operator,
      deviceRef: deviceRef(engine.deviceId),
      discountsKnown: discountsKnownFrom(this.metaValues.get('snapshot_collections')),
    };
  }

  async insertCommand(now: string): Promise<void> {
    await this.tx.run(
      "INSERT INTO commands (seq, command_id, type, payload, occurred_at, status, created_at, operator) VALUES (?, ?, ?, ?, ?, 'pending', ?, ?)",
      [this.seq, this.commandId, this.type, JSON.stringify(this.payload), this.at, now, operatorJson(this.operator)],
    );
  }

  // Records the effect, applies it to the visible document and lets every domain see it.
  async applyEffect(idx: number, effect: Effect): Promise<void> {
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
    await engine.txWriteDoc(tx, 'docs', effect.collection, effect.id, after);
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

  async advanceSequence(): Promise<void> {
    await this.tx.run(
      "INSERT INTO meta (key, value) VALUES ('device_seq', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      [String(this.seq)],
    );
  }

  record(now: string): CommandRecord {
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
      createdAt: now,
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

export async function enqueue(
  engine: LocalEngine,
  type: CommandType,
  payload: Doc,
  options: EnqueueOptions = {},
  hooks: EnqueueHooks = {},
): Promise<CommandRecord> {
  const spec = specOf(engine, type);
  const nowMs = engine.clock.now();
  const now = new Date(nowMs).toISOString();
  const occurred = options.occurredAt !== undefined ? isoOf(options.occurredAt) : { iso: now, ms: nowMs };
  const operator = 'operator' in options ? normalizeOperator(options.operator ?? null) : engine.getOperator();
  let command: PendingCommand | null = null;

  return engine.write(
    async (tx) => {
      const meta = await readMeta(tx, [...BASE_META, ...engine.commands.metaKeys]);
      const seq = (Number(meta.get('device_seq') ?? '0') || 0) + 1;
      let input: Doc = { ...(payload ?? {}) };
      if (hooks.prepare) input = await hooks.prepare(tx, input);
      const w = new PendingCommand(engine, tx, type, seq, operator, occurred.iso, occurred.ms, meta, input);
      command = w;
      if (spec.beforePlan) w.payload = await spec.beforePlan(w, w.payload);

      const plan = await spec.plan(w.payload, w.planContext(now));
      w.commandId = newCommandId(engine.random, nowMs);
      w.payload = plan.payload;
      if (spec.afterPlan) w.payload = await spec.afterPlan(w, w.payload);

      await w.insertCommand(now);
      for (let idx = 0; idx < plan.effects.length; idx++) await w.applyEffect(idx, plan.effects[idx]);
      if (spec.afterApply) await spec.afterApply(w);
      await w.advanceSequence();
      return w.record(now);
    },
    () => ({ collections: command ? [...command.touched] : [], commands: true }),
  );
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

// Holds a batch's writes back until something reads, then sends them with the same INSERTs joined
// into one multi-row statement: a big batch costs a few calls to the database, not several per
// command. Plain INSERTs into different tables may trade places (the store has no triggers or
// foreign keys); anything else, or a second form of INSERT into the same table, keeps its place.
const VALUE = "(?:\\?|'[^']*'|\\d+)";
const JOINABLE_INSERT = new RegExp(`^INSERT INTO (\\w+) \\([^)]*\\) VALUES (\\(${VALUE}(?:, ${VALUE})*\\))( ON CONFLICT\\b.*)?$`, 's');
const MAX_PARAMS = 30000;

interface Held {
  sql: string;
  params: readonly unknown[];
}

class DeferredTx implements DbTx {
  private pending: Held[] = [];

  constructor(private readonly tx: DbTx) {}

  run(sql: string, params?: readonly unknown[] | null): Promise<void> {
    this.pending.push({ sql, params: params ?? [] });
    return Promise.resolve();
  }

  async all<T>(sql: string, params?: readonly unknown[] | null): Promise<T[]> {
    await this.flush();
    return this.tx.all<T>(sql, params);
  }

  async flush(): Promise<void> {
    const list = this.pending;
    this.pending = [];
    // Runs of joinable INSERTs, grouped by statement; the groups of a run go out in the order
    // each first appeared.
    let groups = new Map<string, Held[]>();
    let tables = new Map<string, string>();
    const sendGroups = async () => {
      for (const [sql, held] of groups) await this.sendJoined(sql, held);
      groups = new Map();
      tables = new Map();
    };
    for (const h of list) {
      const m = JOINABLE_INSERT.exec(h.sql);
      if (!m || (tables.has(m[1]) && tables.get(m[1]) !== h.sql)) {
        await sendGroups();
        if (!m) {
          await this.tx.run(h.sql, h.params);
          continue;
        }
      }
      tables.set(m[1], h.sql);
      const group = groups.get(h.sql);
      if (group) group.push(h);
      else groups.set(h.sql, [h]);
    }
    await sendGroups();
  }

  private async sendJoined(sql: string, held: Held[]): Promise<void> {
    const m = JOINABLE_INSERT.exec(sql)!;
    const head = sql.slice(0, sql.indexOf(' VALUES ') + ' VALUES '.length);
    const most = Math.max(1, Math.floor(MAX_PARAMS / Math.max(1, held[0].params.length)));
    for (let i = 0; i < held.length; i += most) {
      const part = held.slice(i, i + most);
      if (part.length === 1) await this.tx.run(sql, part[0].params);
      else await this.tx.run(`${head}${Array(part.length).fill(m[2]).join(', ')}${m[3] ?? ''}`, part.flatMap((x) => x.params));
    }
  }
}

// A planner's refusal comes before its command has written anything.
class RefusedInBatch {
  constructor(readonly error: unknown) {}
}

// Many commands in one transaction, for bulk work such as a product import: the sequence is read
// once, and listeners hear one notice. A planner's refusal fails only its own command; any other
// failure rolls the batch back and it is done again one command per transaction, so every command
// still lands whole or not at all. Commands with steps around their planner go one by one.
export interface BatchOptions {
  // Documents the commands will change, read in one statement at the start instead of one by one.
  preload?: { collection: string; ids: readonly string[] };
  // Engine meta values written with the batch, in its transaction (a caller's progress, say).
  meta?: ReadonlyArray<readonly [string, string]>;
}

export async function enqueueBatch(engine: LocalEngine, commands: readonly BatchCommand[], options: BatchOptions = {}): Promise<BatchOutcome[]> {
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
  const operator = engine.getOperator();
  const touched = new Set<string>();
  try {
    return await engine.write(
      async (realTx) => {
        const tx = new DeferredTx(realTx);
        const fresh = new Set<string>();
        // Each document as the batch has left it so far; absent means not known yet.
        const known = new Map<string, Doc | null>();
        const preload = options.preload;
        if (preload && preload.ids.length > 0) {
          for (const id of preload.ids) known.set(docKey(preload.collection, id), null);
          for (let i = 0; i < preload.ids.length; i += 500) {
            const ids = preload.ids.slice(i, i + 500);
            const rows = await tx.all<{ id: string; data: string }>(
              `SELECT id, data FROM docs WHERE collection = ? AND id IN (${ids.map(() => '?').join(', ')})`,
              [preload.collection, ...ids],
            );
            for (const r of rows) known.set(docKey(preload.collection, r.id), JSON.parse(r.data) as Doc);
          }
        }
        const meta = await readMeta(tx, [...BASE_META, ...engine.commands.metaKeys]);
        let seq = Number(meta.get('device_seq') ?? '0') || 0;
        const out: BatchOutcome[] = [];
        for (const c of commands) {
          const spec = specOf(engine, c.type);
          const w = new PendingCommand(engine, tx, c.type, seq + 1, operator, now, nowMs, meta, { ...(c.payload ?? {}) });
          let plan;
          try {
            const ctx = w.planContext(now);
            const made = ctx.newId;
            ctx.newId = () => {
              const id = made();
              fresh.add(id);
              return id;
            };
            plan = await spec.plan(w.payload, ctx);
          } catch (error) {
            out.push({ ok: false, error: new RefusedInBatch(error) });
            continue;
          }
          seq++;
          w.commandId = newCommandId(engine.random, nowMs);
          w.payload = plan.payload;
          await w.insertCommand(now);
          for (const e of plan.effects) {
            const key = docKey(e.collection, e.id);
            if (known.has(key)) w.knownBefore(e.collection, e.id, known.get(key) ?? null);
            else if (e.op === 'create' && fresh.has(e.id)) w.knownBefore(e.collection, e.id, null);
          }
          for (let idx = 0; idx < plan.effects.length; idx++) await w.applyEffect(idx, plan.effects[idx]);
          for (const e of plan.effects) {
            const after = w.docAfter(e.collection, e.id);
            if (after !== undefined) known.set(docKey(e.collection, e.id), after);
          }
          for (const t of w.touched) touched.add(t);
          out.push({ ok: true, record: w.record(now) });
        }
        await tx.run("INSERT INTO meta (key, value) VALUES ('device_seq', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value", [
          String(seq),
        ]);
        for (const [key, value] of options.meta ?? []) {
          await tx.run('INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value', [key, value]);
        }
        await tx.flush();
        return out.map((o) => (!o.ok && o.error instanceof RefusedInBatch ? { ok: false as const, error: o.error.error } : o));
      },
      () => ({ collections: [...touched], commands: true }),
    );
  } catch {
    return oneByOne();
  }
}
