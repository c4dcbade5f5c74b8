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
