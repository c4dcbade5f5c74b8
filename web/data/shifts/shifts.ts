// Shift operations of the engine: settings, the four shift commands, shift queries, the saved
// half-finished count and the day-by-day cash-drawer record.
import type { LocalEngine } from '../engine/engine';
import { parseOperator, type Doc, type Operator, type ReadBack, type Rows, type Statement } from '../engine/types';
import { enqueue } from '../queue/enqueue';
import { PlanError } from '../engine/errors';
import {
  ALL_CASH_MOVEMENTS,
  ALL_SHIFTS,
  cashMoveOf,
  closeDraftKey,
  currentShiftRow,
  currentShiftWithSums,
  entryGroupOf,
  parseShiftSettings,
  readShiftRow,
  summaryOf,
  type ShiftRow,
  type ShiftSettings,
} from './store';
import { summaryOfGroups, type DrawerSummary } from './summary';

export interface ShiftRecord {
  id: string;
  deviceId: string | null;
  status: 'open' | 'forced' | 'closed';
  openedAt: string | null;
  openedAtMs: number | null;
  openedBy: Operator | null;
  openingCash: number;
  openingNote: string | null;
  closedAt: string | null;
  closedAtMs: number | null;
  closedBy: Operator | null;
  countedCash: number | null;
  expectedCash: number | null;
  variance: number | null;
  closeNote: string | null;
  forcedReason: string | null;
  summary: DrawerSummary | null;
  leftOpenAt: string | null;
  leftOpenBy: Operator | null;
  source: 'device' | 'server';
  waiting: boolean;
}

export interface CashMovement {
  id: string;
  shiftId: string;
  kind: 'in' | 'out';
  amount: number;
  reason: string;
  by: Operator | null;
  at: string;
  atMs: number;
  source: 'device' | 'server';
}

type Row = ShiftRow & { waiting?: number };

const numOrNull = (x: unknown): number | null => (x === null || x === undefined ? null : Number(x));

function parseSummary(text: unknown): DrawerSummary | null {
  if (typeof text !== 'string' || text === '') return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' ? (v as DrawerSummary) : null;
  } catch {
    return null;
  }
}

// Open shifts show the drawer as it stands now; closed ones what was recorded at the close.
async function toRecord(engine: LocalEngine, row: Row): Promise<ShiftRecord> {
  const open = row.status === 'open';
  return recordOf(row, open ? await summaryOf(engine.driver, row) : null);
}

function recordOf(row: Row, drawer: DrawerSummary | null): ShiftRecord {
  const status = row.status === 'open' || row.status === 'forced' ? row.status : 'closed';
  let summary = parseSummary(row.summary);
  let expected = numOrNull(row.expected_cash);
  if (status === 'open' && drawer) {
    summary = drawer;
    expected = drawer.expected;
  }
  return {
    id: row.id,
    deviceId: row.device_id,
    status,
    openedAt: row.opened_at,
    openedAtMs: numOrNull(row.opened_at_ms),
    openedBy: parseOperator(row.opened_by),
    openingCash: Number(row.opening_cash ?? 0),
    openingNote: row.opening_note ?? null,
    closedAt: row.closed_at ?? null,
    closedAtMs: numOrNull(row.closed_at_ms),
    closedBy: parseOperator(row.closed_by),
    countedCash: numOrNull(row.counted_cash),
    expectedCash: expected,
    variance: numOrNull(row.variance),
    closeNote: row.close_note ?? null,
    forcedReason: row.forced_reason ?? null,
    summary,
    leftOpenAt: row.left_open_at ?? null,
    leftOpenBy: parseOperator(row.left_open_by),
    source: row.source,
    waiting: Number(row.waiting ?? 0) > 0,
  };
}

const WAITING =
  "(SELECT COUNT(*) FROM commands c WHERE c.status = 'pending' AND c.command_id IN (s.open_command_id, s.close_command_id)) AS waiting";

// ---- settings ----

export async function shiftSettings(engine: LocalEngine): Promise<ShiftSettings> {
  return parseShiftSettings(await engine.getMeta('shift_settings'));
}

export async function setShiftSettings(
  engine: LocalEngine,
  patch: Partial<Pick<ShiftSettings, 'requireShift' | 'sharedTills' | 'tolerance'>>,
): Promise<ShiftSettings> {
  const next = await engine.write(
    async (tx) => {
      const cur = parseShiftSettings(await engine.txGetMeta(tx, 'shift_settings'));
      const tolerance = patch.tolerance !== undefined ? patch.tolerance : cur.tolerance;
      if (typeof tolerance !== 'number' || !Number.isSafeInteger(tolerance) || tolerance < 0) {
        throw new PlanError('bad_amount', 'The allowed difference must be a whole number of kobo, zero or more.');
      }
      const stored = {
        requireShift: patch.requireShift !== undefined ? patch.requireShift === true : cur.requireShift,
        sharedTills: patch.sharedTills !== undefined ? patch.sharedTills === true : cur.sharedTills,
        tolerance,
      };
      await engine.txSetMeta(tx, 'shift_settings', JSON.stringify(stored));
      return { ...stored, configured: true };
    },
    { collections: ['shifts'] },
  );
  return next;
}

// ---- reading shifts ----

export async function getShift(engine: LocalEngine, id: string): Promise<ShiftRecord | null> {
  const rows = await engine.driver.all<Row>(`WITH ${ALL_SHIFTS} SELECT s.*, ${WAITING} FROM all_shifts s WHERE s.id = ?`, [id]);
  return rows[0] ? toRecord(engine, rows[0]) : null;
}

export async function currentShift(engine: LocalEngine): Promise<ShiftRecord | null> {
  return (await tillShift(engine)).shift;
}

// What the till's shift panel shows: the settings and this till's open shift with its drawer
// figures, read together in one call.
export type TillShift = { settings: ShiftSettings; shift: ShiftRecord | null };

function tillShiftReads(engine: LocalEngine): Statement[] {
  return [{ sql: "SELECT value FROM meta WHERE key = 'shift_settings'", params: [] }, ...currentShiftWithSums(engine.deviceId, WAITING)];
}

function tillShiftOf([meta, rows, groups, moves]: Rows): TillShift {
  const text = meta?.[0]?.value;
  const settings = parseShiftSettings(typeof text === 'string' ? text : null);
  return { settings, shift: shiftOf(rows?.[0] as unknown as Row | undefined, groups ?? [], moves ?? []) };
}

export async function tillShift(engine: LocalEngine): Promise<TillShift> {
  return tillShiftOf(await engine.driver.read(tillShiftReads(engine)));
}

// The till's shift under `key`, read back by every sale, cash movement or shift change in its own
// write while the till shows it.
export function tillShiftReadBack(engine: LocalEngine, key: readonly unknown[]): ReadBack {
  return {
    collections: ['sales', 'shifts', 'cash_movements'],
    statements: () => tillShiftReads(engine),
    fresh: (rows) => ({ key, data: tillShiftOf(rows) }),
  };
}

function shiftOf(row: Row | undefined, groups: readonly unknown[], moves: readonly unknown[]): ShiftRecord | null {
  if (!row) return null;
  const drawer = summaryOfGroups(Number(row.opening_cash ?? 0), groups.map((x) => entryGroupOf(x as never)), moves.map((x) => cashMoveOf(x as never)));
  return recordOf(row, drawer);
}

export interface ShiftFilter {
  from?: number | string | Date | null;
  to?: number | string | Date | null;
  operatorId?: string | null;
  status?: string | null;
  variance?: string | null;
  tolerance?: number | null;
}

function timeMs(t: number | string | Date): number {
  const ms = t instanceof Date ? t.getTime() : typeof t === 'number' ? t : Date.parse(t);
  if (!Number.isFinite(ms)) throw new Error(`Unreadable time: ${String(t)}`);
  return ms;
}

function shiftWhere(f: ShiftFilter): { sql: string; params: unknown[] } {
  const cond: string[] = [];
  const params: unknown[] = [];
  if (f.from != null) {
    cond.push('s.opened_at_ms >= ?');
    params.push(timeMs(f.from));
  }
  if (f.to != null) {
    cond.push('s.opened_at_ms < ?');
    params.push(timeMs(f.to));
  }
  if (f.operatorId) {
    cond.push("json_extract(s.opened_by, '$.id') = ?");
    params.push(f.operatorId);
  }
  if (f.status) {
    if (f.status === 'closed_any') cond.push("s.status <> 'open'");
    else {
      cond.push('s.status = ?');
      params.push(f.status);
    }
  }
  if (f.variance) {
    const t = Math.max(0, Math.round(Number(f.tolerance ?? 0) || 0));
    const closed = "s.status <> 'open' AND ";
    if (f.variance === 'over') cond.push(`${closed}s.variance > ?`);
    else if (f.variance === 'short') cond.push(`${closed}s.variance < -?`);
    else if (f.variance === 'off') cond.push(`${closed}abs(s.variance) > ?`);
    else cond.push(`${closed}abs(s.variance) <= ?`);
    params.push(t);
  }
  return { sql: cond.length ? `WHERE ${cond.join(' AND ')}` : '', params };
}

export async function listShifts(engine: LocalEngine, filter: ShiftFilter = {}, limit = 50, offset = 0): Promise<ShiftRecord[]> {
  const w = shiftWhere(filter);
  const rows = await engine.driver.all<Row>(
    `WITH ${ALL_SHIFTS} SELECT s.*, ${WAITING} FROM all_shifts s ${w.sql} ORDER BY s.opened_at_ms DESC, s.id DESC LIMIT ? OFFSET ?`,
    [...w.params, limit, offset],
  );
  const out: ShiftRecord[] = [];
  for (const r of rows) out.push(await toRecord(engine, r));
  return out;
}

export async function countShifts(engine: LocalEngine, filter: ShiftFilter = {}): Promise<number> {
  const w = shiftWhere(filter);
  const rows = await engine.driver.all<{ n: number }>(`WITH ${ALL_SHIFTS} SELECT COUNT(*) AS n FROM all_shifts s ${w.sql}`, w.params);
  return Number(rows[0]?.n ?? 0);
}

export async function shiftOperators(engine: LocalEngine): Promise<Operator[]> {
  const rows = await engine.driver.all<{ opened_by: string }>(
    `WITH ${ALL_SHIFTS} SELECT opened_by FROM all_shifts WHERE opened_by IS NOT NULL ORDER BY opened_at_ms DESC`,
  );
  const byId = new Map<string, Operator>();
  for (const r of rows) {
    const op = parseOperator(r.opened_by);
    if (op && !byId.has(op.id)) byId.set(op.id, op);
  }
  return [...byId.values()].sort((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()) || a.id.localeCompare(b.id));
}

export async function shiftSummary(engine: LocalEngine, id: string): Promise<DrawerSummary | null> {
  const row = await readShiftRow(engine.driver, id);
  return row ? summaryOf(engine.driver, row) : null;
}

export async function listCashMovements(engine: LocalEngine, shiftId: string): Promise<CashMovement[]> {
  const rows = await engine.driver.all<{
    id: string;
    shift_id: string;
    kind: string;
    amount: number;
    reason: string;
    by_json: string | null;
    at: string;
    at_ms: number;
    source: 'device' | 'server';
  }>(`WITH ${ALL_CASH_MOVEMENTS} SELECT * FROM all_cash WHERE shift_id = ? ORDER BY at_ms, id`, [shiftId]);
  return rows.map((r) => ({
    id: r.id,
    shiftId: r.shift_id,
    kind: r.kind === 'out' ? 'out' : 'in',
    amount: Number(r.amount),
    reason: r.reason ?? '',
    by: parseOperator(r.by_json),
    at: r.at,
    atMs: Number(r.at_ms),
    source: r.source,
  }));
}

const SALE_TIME = "CAST(strftime('%s', json_extract(data, '$.created_at')) AS INTEGER)";

export async function shiftSales(engine: LocalEngine, shiftId: string): Promise<{ id: string; data: Doc }[]> {
  const rows = await engine.driver.all<{ id: string; data: string }>(
    `SELECT id, data FROM docs WHERE collection = 'sales' AND json_extract(data, '$.shift_id') = ? ORDER BY ${SALE_TIME}, id`,
    [shiftId],
  );
  return rows.map((r) => ({ id: r.id, data: JSON.parse(r.data) }));
}

export interface ShiftReturn {
  saleId: string;
  atMs: number | null;
  total: number;
  method: string | null;
  by: Operator | null;
}

export async function shiftReturns(engine: LocalEngine, shiftId: string): Promise<ShiftReturn[]> {
  const rows = await engine.driver.all<{ id: string; at_ms: number | null; total: number | null; method: string | null; by_json: string | null }>(
    `SELECT d.id, CAST(round((julianday(json_extract(r.value, '$.at')) - 2440587.5) * 86400000) AS INTEGER) AS at_ms,
       json_extract(r.value, '$.total') AS total, json_extract(d.data, '$.payment.method') AS method,
       json_extract(r.value, '$.by') AS by_json
     FROM docs d, json_each(d.data, '$.returns') r
     WHERE d.collection = 'sales' AND json_extract(d.data, '$.status') = 'refunded' AND json_extract(r.value, '$.shift_id') = ?
     ORDER BY at_ms, d.id`,
    [shiftId],
  );
  return rows.map((r) => ({
    saleId: r.id,
    atMs: numOrNull(r.at_ms),
    total: Number(r.total ?? 0),
    method: r.method ?? null,
    by: parseOperator(r.by_json),
  }));
}

// ---- the four shift commands ----

// `written` hears of the shift as soon as it is stored, before it is read back.
export async function openShift(
  engine: LocalEngine,
  args: { openingCash: number; note?: string | null },
  written?: (shiftId: string) => void,
): Promise<ShiftRecord> {
  const payload: Doc = { opening_cash: args.openingCash };
  if (args.note != null) payload.note = args.note;
  const rec = await enqueue(engine, 'shift.open', payload);
  written?.(rec.payload.shift_id);
  return (await getShift(engine, rec.payload.shift_id)) as ShiftRecord;
}

export async function addCashMovement(
  engine: LocalEngine,
  args: { kind: string; amount: number; reason: string; shiftId?: string | null },
): Promise<CashMovement> {
  const payload: Doc = { kind: args.kind, amount: args.amount, reason: args.reason };
  if (args.shiftId) payload.shift_id = args.shiftId;
  const rec = await enqueue(engine, 'shift.cash_movement', payload);
  const moves = await listCashMovements(engine, rec.payload.shift_id);
  return moves.find((m) => m.id === rec.payload.movement_id) as CashMovement;
}

async function shiftIdOrCurrent(engine: LocalEngine, shiftId: string | null | undefined): Promise<string> {
  if (shiftId) return shiftId;
  const cur = await currentShiftRow(engine.driver, engine.deviceId);
  if (!cur) throw new PlanError('shift_not_found', 'There is no shift open on this till.');
  return cur.id;
}

export async function closeShift(
  engine: LocalEngine,
  args: { shiftId?: string | null; counted: number; note?: string | null; reason?: string | null },
): Promise<ShiftRecord> {
  const id = await shiftIdOrCurrent(engine, args.shiftId);
  const payload: Doc = { shift_id: id, counted_cash: args.counted };
  if (args.note != null) payload.note = args.note;
  if (args.reason != null) payload.reason = args.reason;
  await enqueue(engine, 'shift.close', payload);
  return (await getShift(engine, id)) as ShiftRecord;
}

export async function setShiftLeftOpen(engine: LocalEngine, flag: boolean, shiftId?: string | null): Promise<ShiftRecord> {
  const id = await shiftIdOrCurrent(engine, shiftId);
  await enqueue(engine, 'shift.left_open', { shift_id: id, left_open: flag });
  return (await getShift(engine, id)) as ShiftRecord;
}

// ---- the half-finished count ----

export interface CloseDraft {
  counted: number | null;
  note: string;
  reason: string;
}

export async function closeDraft(engine: LocalEngine, shiftId: string): Promise<CloseDraft | null> {
  const text = await engine.getMeta(closeDraftKey(shiftId));
  if (text === null) return null;
  try {
    const v = JSON.parse(text);
    return {
      counted: typeof v?.counted === 'number' ? v.counted : null,
      note: typeof v?.note === 'string' ? v.note : '',
      reason: typeof v?.reason === 'string' ? v.reason : '',
    };
  } catch {
    return null;
  }
}

export async function saveCloseDraft(engine: LocalEngine, shiftId: string, draft: Partial<CloseDraft>): Promise<void> {
  await engine.setMeta(
    closeDraftKey(shiftId),
    JSON.stringify({ counted: draft.counted ?? null, note: draft.note ?? '', reason: draft.reason ?? '' }),
  );
}

export async function clearCloseDraft(engine: LocalEngine, shiftId: string): Promise<void> {
  await engine.deleteMeta(closeDraftKey(shiftId));
}

// ---- the day-by-day cash drawer ----

export interface CashDrawerDay {
  opening: number;
  added: number;
  paidOut: number;
  note: string;
  updatedAt: string;
  updatedBy: string | null;
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;

function checkDay(day: string): string {
  if (typeof day !== 'string' || !DAY.test(day)) throw new Error('A day looks like 2026-03-09.');
  return `cash_drawer:${day}`;
}

export async function cashDrawer(engine: LocalEngine, day: string): Promise<CashDrawerDay | null> {
  const text = await engine.getMeta(checkDay(day));
  if (text === null) return null;
  try {
    return JSON.parse(text) as CashDrawerDay;
  } catch {
    return null;
  }
}

export async function setCashDrawer(
  engine: LocalEngine,
  day: string,
  record: { opening?: unknown; added?: unknown; paidOut?: unknown; note?: unknown },
): Promise<CashDrawerDay> {
  const key = checkDay(day);
  const amount = (x: unknown, label: string): number => {
    const v = typeof x === 'number' ? x : 0;
    if (!Number.isSafeInteger(v) || v < 0) throw new Error(`${label} must be a whole number of kobo, zero or more.`);
    return v;
  };
  const out: CashDrawerDay = {
    opening: amount(record.opening, 'Opening cash'),
    added: amount(record.added, 'Cash added'),
    paidOut: amount(record.paidOut, 'Cash paid out'),
    note: typeof record.note === 'string' ? record.note.slice(0, 200) : '',
    updatedAt: engine.nowIso(),
    updatedBy: engine.getOperator()?.name ?? null,
  };
  await engine.setMeta(key, JSON.stringify(out));
  return out;
}
