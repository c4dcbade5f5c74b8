// The shift tables as the enqueue transaction and the shift queries read and write them: settings,
// the shift a sale belongs to, the four shift command handlers, shift entries and drawer sums.
import { operatorJson, parseOperator, type DbTx, type Doc, type Operator, type Statement } from '../engine/types';
import { roundHalfUp } from '../money/money';
import { PlanError } from '../engine/errors';
import { drawerSummary, type CashMove, type DrawerSummary, type EntryGroup, type ShiftEntry } from './summary';
import { isText as nonEmpty } from '../lib/values';

export interface Reader {
  all<T = Record<string, unknown>>(sql: string, params?: readonly unknown[]): Promise<T[]>;
}

export interface ShiftSettings {
  requireShift: boolean;
  sharedTills: boolean;
  tolerance: number;
  configured: boolean;
}

export function parseShiftSettings(text: string | null): ShiftSettings {
  let v: Doc = {};
  if (text !== null) {
    try {
      const parsed = JSON.parse(text);
      if (parsed && typeof parsed === 'object') v = parsed;
    } catch {
      // A damaged value reads as the defaults.
    }
  }
  const t = v.tolerance;
  return {
    requireShift: v.requireShift === true,
    sharedTills: v.sharedTills === true,
    tolerance: typeof t === 'number' && Number.isFinite(t) && t >= 0 ? roundHalfUp(t) : 0,
    configured: text !== null,
  };
}

// A row of `shifts` (device shifts) or the same columns built from a server document.
export interface ShiftRow {
  id: string;
  device_id: string | null;
  status: string;
  opened_at: string | null;
  opened_at_ms: number | null;
  opened_by: string | null;
  opening_cash: number;
  opening_note: string | null;
  closed_at: string | null;
  closed_at_ms: number | null;
  closed_by: string | null;
  counted_cash: number | null;
  expected_cash: number | null;
  variance: number | null;
  close_note: string | null;
  forced_reason: string | null;
  summary: string | null;
  left_open_at: string | null;
  left_open_by: string | null;
  open_command_id: string | null;
  close_command_id: string | null;
  source: 'device' | 'server';
}

const ms = (field: string) =>
  `CAST(round((julianday(json_extract(d.data, '$.${field}')) - 2440587.5) * 86400000) AS INTEGER)`;

// Shifts of this device and shifts known only as server documents, listed together.
export const ALL_SHIFTS = `all_shifts AS (
  SELECT id, device_id, CASE WHEN status IN ('open', 'forced') THEN status ELSE 'closed' END AS status,
    opened_at, opened_at_ms, opened_by, opening_cash, opening_note, closed_at, closed_at_ms, closed_by,
    counted_cash, expected_cash, variance, close_note, forced_reason, summary, left_open_at, left_open_by,
    open_command_id, close_command_id, 'device' AS source
  FROM shifts
  UNION ALL
  SELECT d.id, json_extract(d.data, '$.device_id'),
    CASE WHEN json_extract(d.data, '$.status') IN ('open', 'forced') THEN json_extract(d.data, '$.status') ELSE 'closed' END,
    json_extract(d.data, '$.opened_at'), ${ms('opened_at')}, json_extract(d.data, '$.opened_by'),
    COALESCE(json_extract(d.data, '$.opening_cash'), 0), json_extract(d.data, '$.opening_note'),
    json_extract(d.data, '$.closed_at'), ${ms('closed_at')}, json_extract(d.data, '$.closed_by'),
    json_extract(d.data, '$.counted_cash'), json_extract(d.data, '$.expected_cash'), json_extract(d.data, '$.variance'),
    json_extract(d.data, '$.close_note'), json_extract(d.data, '$.forced_reason'), json_extract(d.data, '$.summary'),
    json_extract(d.data, '$.left_open_at'), json_extract(d.data, '$.left_open_by'), NULL, NULL, 'server'
  FROM docs d WHERE d.collection = 'shifts' AND d.id NOT IN (SELECT id FROM shifts)
)`;

export const ALL_CASH_MOVEMENTS = `all_cash AS (
  SELECT id, shift_id, kind, amount, reason, operator AS by_json, at, at_ms, 'device' AS source FROM cash_movements
  UNION ALL
  SELECT d.id, json_extract(d.data, '$.shift_id'), json_extract(d.data, '$.kind'),
    COALESCE(json_extract(d.data, '$.amount'), 0), COALESCE(json_extract(d.data, '$.reason'), ''),
    json_extract(d.data, '$.by'), json_extract(d.data, '$.at'), ${ms('at')}, 'server'
  FROM docs d WHERE d.collection = 'cash_movements' AND d.id NOT IN (SELECT id FROM cash_movements)
)`;

const SHIFT_BY_ID = `WITH ${ALL_SHIFTS} SELECT * FROM all_shifts WHERE id = ?`;

export async function readShiftRow(r: Reader, id: string): Promise<ShiftRow | null> {
  const rows = await r.all<ShiftRow>(SHIFT_BY_ID, [id]);
  return rows[0] ?? null;
}

// The latest open shift of this till, as a statement a command names among its reads.
export function currentShiftRead(deviceId: string): Statement {
  return {
    sql: "SELECT *, 'device' AS source FROM shifts WHERE status = 'open' AND device_id = ? ORDER BY opened_at_ms DESC, id DESC LIMIT 1",
    params: [deviceId],
  };
}

export async function currentShiftRow(r: Reader, deviceId: string): Promise<ShiftRow | null> {
  const { sql, params } = currentShiftRead(deviceId);
  const rows = await r.all<ShiftRow>(sql, params as unknown[]);
  return rows[0] ?? null;
}

export function openerOf(row: Pick<ShiftRow, 'opened_by'>): Operator | null {
  return parseOperator(row.opened_by);
}

function openerName(row: ShiftRow): string {
  const op = openerOf(row);
  if (op && op.name) return op.name;
  try {
    const raw = JSON.parse(row.opened_by ?? 'null');
    if (raw && typeof raw.name === 'string' && raw.name) return raw.name;
  } catch {
    // fall through
  }
  return 'Someone else';
}

const isMine = (row: ShiftRow, operator: Operator | null) => (openerOf(row)?.id ?? null) === (operator?.id ?? null);

// The shift a sale or return belongs to, or null when it belongs to none.
export async function shiftForSale(tx: DbTx, deviceId: string, operator: Operator | null, settings: ShiftSettings): Promise<ShiftRow | null> {
  const shift = await currentShiftRow(tx, deviceId);
  if (!shift) {
    if (settings.requireShift) {
      throw new PlanError('shift_required', 'Start your shift to sell. Count the cash in your drawer first.');
    }
    return null;
  }
  if (!settings.sharedTills && !isMine(shift, operator)) {
    if (settings.requireShift) {
      throw new PlanError(
        'shift_not_yours',
        `${openerName(shift)}'s shift is open on this till. Ask them to end it, or ask a manager to close it, then start your own shift.`,
      );
    }
    return null;
  }
  return shift;
}

// ---- entries and sums ----

interface EntryRow {
  kind: string;
  ref_id: string;
  method: string | null;
  amount: number;
  discount: number;
  operator: string | null;
  at_ms: number;
}

const ENTRIES_OF = 'SELECT kind, ref_id, method, amount, discount, operator, at_ms FROM shift_entries WHERE';

const entryOf = (x: EntryRow): ShiftEntry => ({
  kind: x.kind,
  refId: x.ref_id,
  method: x.method,
  amount: Number(x.amount),
  discount: Number(x.discount),
  operator: parseOperator(x.operator),
  atMs: Number(x.at_ms),
});

export const cashMoveOf = (x: { kind: unknown; amount: unknown }): CashMove => ({ kind: x.kind === 'out' ? 'out' : 'in', amount: Number(x.amount) });

// The till's open shift, its entries added up and its cash movements as one batched read: the shift
// panel refreshes after every sale, and each statement on its own would be another trip to the host.
export function currentShiftWithSums(deviceId: string, waiting: string): Statement[] {
  const current = "(SELECT id FROM shifts WHERE status = 'open' AND device_id = ? ORDER BY opened_at_ms DESC, id DESC LIMIT 1)";
  return [
    { sql: `WITH ${ALL_SHIFTS} SELECT s.*, ${waiting} FROM all_shifts s WHERE s.source = 'device' AND s.id = ${current}`, params: [deviceId] },
    { sql: entryGroupsOf(current), params: [deviceId] },
    { sql: `WITH ${ALL_CASH_MOVEMENTS} SELECT kind, amount FROM all_cash WHERE shift_id = ${current}`, params: [deviceId] },
  ];
}

// A shift's entries added up by kind, way of paying and whether their sale was handed back in full
// within the shift (the returns of its last entry's sale there come to its amount or more), as the
// drawer summary counts them: a few rows however many sales the shift has taken. Read one by one,
// a day of a thousand sales sent the till a thousand rows with every sale it stored.
export function entryGroupsOf(shift: string): string {
  return `WITH cur(id) AS (SELECT ${shift}),
    back AS (SELECT ref_id, SUM(amount) AS back FROM shift_entries WHERE shift_id = (SELECT id FROM cur) AND kind = 'return' GROUP BY ref_id),
    undone AS (SELECT ref_id FROM (
        SELECT s.ref_id, s.amount, b.back, ROW_NUMBER() OVER (PARTITION BY s.ref_id ORDER BY s.at_ms DESC, s.id DESC) AS nth
        FROM shift_entries s JOIN back b ON b.ref_id = s.ref_id WHERE s.shift_id = (SELECT id FROM cur) AND s.kind = 'sale'
      ) WHERE nth = 1 AND back >= amount)
    SELECT kind, method, ref_id IN (SELECT ref_id FROM undone) AS undone, COUNT(*) AS n, SUM(amount) AS amount, SUM(discount) AS discount
    FROM shift_entries WHERE shift_id = (SELECT id FROM cur) GROUP BY kind, method, undone`;
}

export const entryGroupOf = (x: { kind: unknown; method: unknown; undone: unknown; n: unknown; amount: unknown; discount: unknown }): EntryGroup => ({
  kind: String(x.kind),
  method: typeof x.method === 'string' ? x.method : null,
  undone: Number(x.undone) === 1,
  count: Number(x.n),
  amount: Number(x.amount),
  discount: Number(x.discount),
});

export async function shiftEntries(r: Reader, shift: Pick<ShiftRow, 'id' | 'source'>): Promise<ShiftEntry[]> {
  if (shift.source === 'device') {
    const rows = await r.all<EntryRow>(`${ENTRIES_OF} shift_id = ? ORDER BY at_ms, id`, [shift.id]);
    return rows.map(entryOf);
  }
  // A server shift: its entries are read off the sale documents.
  const sales = await r.all<{ id: string; method: string | null; total: number | null; discount: number | null }>(
    "SELECT id, json_extract(data, '$.payment.method') AS method, json_extract(data, '$.total') AS total, json_extract(data, '$.total_discount') AS discount FROM docs WHERE collection = 'sales' AND json_extract(data, '$.shift_id') = ?",
    [shift.id],
  );
  const returns = await r.all<{ id: string; method: string | null; total: number | null }>(
    `SELECT d.id, json_extract(d.data, '$.payment.method') AS method, json_extract(r.value, '$.total') AS total
     FROM docs d, json_each(d.data, '$.returns') r
     WHERE d.collection = 'sales' AND json_extract(d.data, '$.status') = 'refunded' AND json_extract(r.value, '$.shift_id') = ?`,
    [shift.id],
  );
  return [
    ...sales.map((s) => ({ kind: 'sale', refId: s.id, method: s.method, amount: Number(s.total ?? 0), discount: Number(s.discount ?? 0) })),
    ...returns.map((s) => ({ kind: 'return', refId: s.id, method: s.method, amount: Number(s.total ?? 0), discount: 0 })),
  ];
}

export async function shiftCashMoves(r: Reader, shiftId: string): Promise<CashMove[]> {
  const rows = await r.all<{ kind: string; amount: number }>(`WITH ${ALL_CASH_MOVEMENTS} SELECT kind, amount FROM all_cash WHERE shift_id = ?`, [shiftId]);
  return rows.map(cashMoveOf);
}

export async function summaryOf(r: Reader, shift: ShiftRow): Promise<DrawerSummary> {
  const [entries, moves] = [await shiftEntries(r, shift), await shiftCashMoves(r, shift.id)];
  return drawerSummary(Number(shift.opening_cash ?? 0), entries, moves);
}

export interface EntryStamp {
  commandId: string;
  operator: Operator | null;
  at: string;
  atMs: number;
}

export async function insertShiftEntry(
  tx: DbTx,
  shiftId: string,
  entry: { kind: 'sale' | 'return'; refId: string; method: unknown; amount: unknown; discount: unknown },
  stamp: EntryStamp,
): Promise<void> {
  const whole = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? roundHalfUp(x) : 0);
  await tx.run(
    'INSERT INTO shift_entries (shift_id, kind, ref_id, command_id, method, amount, discount, operator, at, at_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
    [
      shiftId,
      entry.kind,
      entry.refId,
      stamp.commandId,
      typeof entry.method === 'string' ? entry.method : null,
      whole(entry.amount),
      whole(entry.discount),
      operatorJson(stamp.operator),
      stamp.at,
      stamp.atMs,
    ],
  );
}

// ---- command handlers ----

export interface HandlerContext {
  deviceId: string;
  commandId: string;
  operator: Operator | null;
  at: string;
  atMs: number;
  settings: ShiftSettings;
  newId(): string;
}

export type ShiftHandler = (tx: DbTx, payload: Doc, ctx: HandlerContext) => Promise<Doc>;

const wholeKobo = (x: unknown): x is number => typeof x === 'number' && Number.isSafeInteger(x) && x >= 0;
const badAmount = (label: string) => new PlanError('bad_amount', `${label} must be a whole number of kobo, zero or more.`);
const trimmed = (x: unknown, max: number) => (typeof x === 'string' ? x.trim().slice(0, max) : '');

async function targetShift(tx: DbTx, payload: Doc, deviceId: string): Promise<ShiftRow | null> {
  if (nonEmpty(payload.shift_id)) {
    const rows = await tx.all<ShiftRow>("SELECT *, 'device' AS source FROM shifts WHERE id = ?", [payload.shift_id]);
    return rows[0] ?? null;
  }
  return currentShiftRow(tx, deviceId);
}

const shiftOpen: ShiftHandler = async (tx, payload, ctx) => {
  if (!wholeKobo(payload.opening_cash)) throw badAmount('Opening cash');
  if (await currentShiftRow(tx, ctx.deviceId)) {
    throw new PlanError('shift_already_open', 'This till already has a shift open. End it before you start another.');
  }
  const id = nonEmpty(payload.shift_id) ? payload.shift_id : ctx.newId();
  const note = trimmed(payload.note, 200) || null;
  await tx.run(
    "INSERT INTO shifts (id, device_id, status, opened_at, opened_at_ms, opened_by, opening_cash, opening_note, open_command_id) VALUES (?, ?, 'open', ?, ?, ?, ?, ?, ?)",
    [id, ctx.deviceId, ctx.at, ctx.atMs, operatorJson(ctx.operator), payload.opening_cash, note, ctx.commandId],
  );
  const stored: Doc = { shift_id: id, opening_cash: payload.opening_cash, device_id: ctx.deviceId };
  if (note !== null) stored.note = note;
  return stored;
};

const shiftCashMovement: ShiftHandler = async (tx, payload, ctx) => {
  const kind = payload.kind;
  if (kind !== 'in' && kind !== 'out') {
    throw new PlanError('bad_kind', 'Choose whether cash went into the drawer or came out of it.');
  }
  if (!wholeKobo(payload.amount)) throw badAmount('The amount');
  if (payload.amount <= 0) throw new PlanError('bad_amount', 'Enter an amount greater than zero.');
  const reason = trimmed(payload.reason, 120);
  if (!reason) {
    throw new PlanError(
      'reason_required',
      kind === 'out' ? 'Say what the cash was paid out for.' : 'Say why cash was added to the drawer.',
    );
  }
  const shift = await targetShift(tx, payload, ctx.deviceId);
  if (!shift) throw new PlanError('shift_required', 'Start your shift first, then you can record cash going in or out.');
  if (shift.status !== 'open') throw new PlanError('shift_closed', 'That shift has already ended.');
  if (!ctx.settings.sharedTills && !isMine(shift, ctx.operator)) {
    throw new PlanError(
      'shift_not_yours',
      `${openerName(shift)}'s shift is open on this till. Only they (or a shared till) can record cash on it.`,
    );
  }
  const id = nonEmpty(payload.movement_id) ? payload.movement_id : ctx.newId();
  await tx.run(
    'INSERT INTO cash_movements (id, shift_id, kind, amount, reason, operator, at, at_ms, command_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)',
    [id, shift.id, kind, payload.amount, reason, operatorJson(ctx.operator), ctx.at, ctx.atMs, ctx.commandId],
  );
  return { movement_id: id, shift_id: shift.id, kind, amount: payload.amount, reason, device_id: ctx.deviceId };
};

const shiftClose: ShiftHandler = async (tx, payload, ctx) => {
  const shift = await targetShift(tx, payload, ctx.deviceId);
  if (!shift) throw new PlanError('shift_not_found', 'That shift is not on this computer.');
  if (shift.status !== 'open') throw new PlanError('shift_closed', 'That shift has already ended.');
  if (!wholeKobo(payload.counted_cash)) throw badAmount('The counted cash');
  const counted = payload.counted_cash;
  const forced = !isMine(shift, ctx.operator);
  const reason = trimmed(payload.reason, 200);
  if (forced && !reason) throw new PlanError('reason_required', "Say why you are ending someone else's shift.");
  const summary = await summaryOf(tx, shift);
  const variance = counted - summary.expected;
  const note = trimmed(payload.note, 300);
  if (Math.abs(variance) > ctx.settings.tolerance && !note) {
    throw new PlanError(
      'note_required',
      variance < 0 ? 'The drawer is short. Write a note to explain why.' : 'The drawer is over. Write a note to explain why.',
    );
  }
  await tx.run(
    'UPDATE shifts SET status = ?, closed_at = ?, closed_at_ms = ?, closed_by = ?, counted_cash = ?, expected_cash = ?, variance = ?, close_note = ?, forced_reason = ?, summary = ?, close_command_id = ? WHERE id = ?',
    [
      forced ? 'forced' : 'closed',
      ctx.at,
      ctx.atMs,
      operatorJson(ctx.operator),
      counted,
      summary.expected,
      variance,
      note || null,
      forced ? reason : null,
      JSON.stringify(summary),
      ctx.commandId,
      shift.id,
    ],
  );
  await tx.run('DELETE FROM meta WHERE key = ?', [closeDraftKey(shift.id)]);
  const stored: Doc = { shift_id: shift.id, counted_cash: counted, expected_cash: summary.expected, variance };
  if (note) stored.note = note;
  if (forced) {
    stored.forced = true;
    stored.reason = reason;
  }
  stored.summary = summary;
  return stored;
};

const shiftLeftOpen: ShiftHandler = async (tx, payload, ctx) => {
  const shift = await targetShift(tx, payload, ctx.deviceId);
  if (!shift) throw new PlanError('shift_not_found', 'That shift is not on this computer.');
  if (shift.status !== 'open') throw new PlanError('shift_closed', 'That shift has already ended.');
  const flag = payload.left_open !== false;
  await tx.run('UPDATE shifts SET left_open_at = ?, left_open_by = ? WHERE id = ?', [
    flag ? ctx.at : null,
    flag ? operatorJson(ctx.operator) : null,
    shift.id,
  ]);
  const stored: Doc = { shift_id: shift.id, left_open: flag };
  if (!flag) stored.left_open_at = null;
  return stored;
};

export const shiftHandlers: Record<string, ShiftHandler> = {
  'shift.open': shiftOpen,
  'shift.cash_movement': shiftCashMovement,
  'shift.close': shiftClose,
  'shift.left_open': shiftLeftOpen,
};

export function closeDraftKey(shiftId: string): string {
  return `shift_close_draft:${shiftId}`;
}
