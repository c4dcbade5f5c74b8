// The command queue: every change a user makes is planned, applied to the visible documents and
// recorded with its effects, stock movements, shift entry and receipt reference in one transaction.
import { applyEffect } from '../engine/apply';
import type { LocalEngine } from '../engine/engine';
import { normalizeOperator, operatorJson, parseOperator, type DbTx, type Doc, type DocEntry } from '../engine/types';
import { newCommandId } from '../schema/ids';
import { parseShiftSettings, shiftForSale, shiftHandlers, insertShiftEntry, type ShiftRow } from '../shifts/store';
import { insertStockMovements, stockMovementsFor } from '../stock/movements';
import { pickTaxConfig } from '../tax/tax';
import { PlanError } from '../engine/errors';
import { deviceRef, receiptRef } from './refs';
import { plannerFor } from './registry';
import type { CommandRecord, EnqueueOptions, PlanContext } from './types';
// Planners register themselves on import; the queue must never run without them.
import '../planners';
import { isText as text, parseJsonOr } from '../lib/values';

function isoOf(t: string | number): { iso: string; ms: number } {
  const ms = typeof t === 'number' ? t : Date.parse(t);
  if (!Number.isFinite(ms)) throw new PlanError('bad_time', 'The time of this change could not be read.');
  return { iso: typeof t === 'string' ? t : new Date(ms).toISOString(), ms };
}

// Reads the meta values every enqueue needs in one statement.
async function readMeta(tx: DbTx): Promise<Map<string, string>> {
  const rows = await tx.all<{ key: string; value: string }>(
    "SELECT key, value FROM meta WHERE key IN ('device_seq', 'snapshot_collections', 'shift_settings')",
  );
  return new Map(rows.map((r) => [r.key, r.value]));
}

function discountsKnownFrom(value: string | undefined): boolean {
  if (!value) return false;
  try {
    const list = JSON.parse(value);
    return Array.isArray(list) && list.includes('discounts');
  } catch {
    return false;
  }
}

export interface EnqueueHooks {
  // Runs inside the transaction before planning and may rewrite the payload from what it reads
  // there, so that a payload computed from current state cannot go stale before it is recorded.
  prepare?: (tx: DbTx, payload: Doc) => Promise<Doc>;
}

export async function enqueue(
  engine: LocalEngine,
  type: string,
  payload: Doc,
  options: EnqueueOptions = {},
  hooks: EnqueueHooks = {},
): Promise<CommandRecord> {
  const planner = plannerFor(type);
  if (!planner) throw new PlanError('unknown_type', `Unknown command type: ${type}`);
  const nowMs = engine.clock.now();
  const now = new Date(nowMs).toISOString();
  const occurred = options.occurredAt !== undefined ? isoOf(options.occurredAt) : { iso: now, ms: nowMs };
  const operator = 'operator' in options ? normalizeOperator(options.operator ?? null) : engine.getOperator();
  const touched = new Set<string>();

  return engine.write(
    async (tx) => {
      const meta = await readMeta(tx);
      const seq = (Number(meta.get('device_seq') ?? '0') || 0) + 1;
      const settings = parseShiftSettings(meta.get('shift_settings') ?? null);
      let input: Doc = { ...(payload ?? {}) };
      if (hooks.prepare) input = await hooks.prepare(tx, input);

      const isSale = type === 'sale.create' || type === 'sale.return';
      let shift: ShiftRow | null = null;
      if (isSale) {
        shift = await shiftForSale(tx, engine.deviceId, operator, settings);
        delete input.shift_id;
        if (shift) input.shift_id = shift.id;
      }

      const ref = deviceRef(engine.deviceId);
      const ctx: PlanContext = {
        getDoc: (collection, id) => engine.txGetDoc(tx, collection, id),
        findDocs: async (collection, predicate) => {
          const rows = await tx.all<{ id: string; data: string }>(
            'SELECT id, data FROM docs WHERE collection = ? ORDER BY id',
            [collection],
          );
          const out: DocEntry[] = [];
          for (const r of rows) {
            const data = JSON.parse(r.data) as Doc;
            if (predicate(data)) out.push({ id: r.id, data });
          }
          return out;
        },
        taxConfig: async () => {
          const rows = await tx.all<{ id: string; data: string }>(
            "SELECT id, data FROM docs WHERE collection = 'tax_config' ORDER BY id",
          );
          return pickTaxConfig(rows.map((r) => ({ id: r.id, data: JSON.parse(r.data) })));
        },
        newId: () => engine.newId(),
        now,
        occurredAt: occurred.iso,
        seq,
        operator,
        deviceRef: ref,
        discountsKnown: discountsKnownFrom(meta.get('snapshot_collections')),
      };
      const plan = await planner(input, ctx);
      const commandId = newCommandId(engine.random, nowMs);
      let stored = plan.payload;

      const handler = shiftHandlers[type];
      if (handler) {
        stored = await handler(tx, stored, {
          deviceId: engine.deviceId,
          commandId,
          operator,
          at: occurred.iso,
          atMs: occurred.ms,
          settings,
          newId: () => engine.newId(),
        });
        touched.add(type === 'shift.cash_movement' ? 'cash_movements' : 'shifts');
      }

      const opJson = operatorJson(operator);
      await tx.run(
        "INSERT INTO commands (seq, command_id, type, payload, occurred_at, status, created_at, operator) VALUES (?, ?, ?, ?, ?, 'pending', ?, ?)",
        [seq, commandId, type, JSON.stringify(stored), occurred.iso, now, opJson],
      );

      // The returned sale as it was before this command: stock movements name its receipt, and
      // the shift entry takes its payment method from it.
      const returnedSale =
        type === 'sale.return' && typeof stored.sale_id === 'string' ? await engine.txGetDoc(tx, 'sales', stored.sale_id) : null;
      const movementCtx = { type, payload: stored, receiptRef: receiptRef(ref, seq), returnedSale };
      const stamp = { commandId, operator, at: occurred.iso, atMs: occurred.ms };
      const latest = new Map<string, Doc | null>();

      for (let idx = 0; idx < plan.effects.length; idx++) {
        const effect = plan.effects[idx];
        await tx.run('INSERT INTO effects (seq, idx, collection, doc_id, effect) VALUES (?, ?, ?, ?, ?)', [
          seq,
          idx,
          effect.collection,
          effect.id,
          JSON.stringify(effect),
        ]);
        const key = `${effect.collection}\u0000${effect.id}`;
        const before = latest.has(key) ? (latest.get(key) as Doc | null) : await engine.txGetDoc(tx, effect.collection, effect.id);
        const after = applyEffect(before, effect);
        await engine.txWriteDoc(tx, 'docs', effect.collection, effect.id, after);
        latest.set(key, after);
        touched.add(effect.collection);
        await insertStockMovements(tx, stockMovementsFor(movementCtx, effect, before, after), stamp);
        if (effect.op === 'create' && typeof effect.data?.local_ref === 'string') {
          await tx.run(
            'INSERT INTO local_refs (collection, id, ref, operator) VALUES (?, ?, ?, ?) ON CONFLICT(collection, id) DO UPDATE SET ref = excluded.ref, operator = excluded.operator',
            [effect.collection, effect.id, effect.data.local_ref, opJson],
          );
        }
      }

      if (shift && text(stored.sale_id)) {
        const sale = latest.get(`sales\u0000${stored.sale_id}`) ?? null;
        if (type === 'sale.create' && sale) {
          await insertShiftEntry(
            tx,
            shift.id,
            { kind: 'sale', refId: stored.sale_id, method: sale.payment?.method, amount: sale.total, discount: sale.total_discount },
            stamp,
          );
        } else if (type === 'sale.return' && sale && returnedSale) {
          const returns = Array.isArray(sale.returns) ? sale.returns : [];
          const last = returns[returns.length - 1];
          await insertShiftEntry(
            tx,
            shift.id,
            { kind: 'return', refId: stored.sale_id, method: returnedSale.payment?.method, amount: last?.total, discount: 0 },
            stamp,
          );
        }
      }

      await tx.run(
        "INSERT INTO meta (key, value) VALUES ('device_seq', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        [String(seq)],
      );

      const record: CommandRecord = {
        seq,
        commandId,
        type,
        payload: stored,
        occurredAt: occurred.iso,
        status: 'pending',
        result: null,
        adjustments: [],
        error: null,
        attempts: 0,
        createdAt: now,
        resolvedAt: null,
        operator,
      };
      return record;
    },
    () => ({ collections: [...touched], commands: true }),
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
