// The engine's side of sync: recording the server's verdicts, applying the change feed and
// snapshots, and the queue and inbox listings of the sync screens. Every write is one driver
// transaction, so a verdict or a page of changes lands completely or not at all.
import type { CommandRecord, CommandType } from '../engine/commands';
import type { LocalEngine } from '../engine/engine';
import type { Doc } from '../engine/types';
import { isObj, isString as isText, parseJsonOr as parseJson } from '../lib/values';
import { commandFromRow } from '../queue/enqueue';
import { RefSet } from './docs';

export * from './verdicts';
export * from './feed';

export interface InboxEntry {
  id: number;
  commandId: string;
  kind: string;
  detail: Doc;
  createdAt: string;
  resolvedAt: string | null;
}

export const STILL_WAITING = 'Cannot discard a command that is still waiting to sync.';

// ---- queue and inbox listings

export async function pendingCommands(engine: LocalEngine, limit = 50): Promise<CommandRecord[]> {
  const rows = await engine.driver.all<Record<string, unknown>>(
    "SELECT * FROM commands WHERE status = 'pending' ORDER BY seq LIMIT ?",
    [limit],
  );
  return rows.map(commandFromRow);
}

export async function pendingCount(engine: LocalEngine): Promise<number> {
  const rows = await engine.driver.all<{ n: number }>("SELECT COUNT(*) AS n FROM commands WHERE status = 'pending'");
  return Number(rows[0]?.n ?? 0);
}

export async function attentionCount(engine: LocalEngine): Promise<number> {
  const rows = await engine.driver.all<{ n: number }>('SELECT COUNT(*) AS n FROM inbox WHERE resolved_at IS NULL');
  return Number(rows[0]?.n ?? 0);
}

export async function getCommand(engine: LocalEngine, commandId: string): Promise<CommandRecord | null> {
  const rows = await engine.driver.all<Record<string, unknown>>('SELECT * FROM commands WHERE command_id = ?', [commandId]);
  return rows.length ? commandFromRow(rows[0]) : null;
}

export interface ListCommandsOptions {
  order?: 'asc' | 'desc';
  limit?: number;
  offset?: number;
}

export async function listCommands(
  engine: LocalEngine,
  status?: string | null,
  options: ListCommandsOptions = {},
): Promise<CommandRecord[]> {
  // Only these two words ever reach the SQL text.
  const order = options.order === 'desc' ? 'DESC' : 'ASC';
  const where = status ? 'WHERE status = ?' : '';
  const params: unknown[] = status ? [status] : [];
  params.push(options.limit ?? -1, options.offset ?? 0);
  const rows = await engine.driver.all<Record<string, unknown>>(
    `SELECT * FROM commands ${where} ORDER BY seq ${order} LIMIT ? OFFSET ?`,
    params,
  );
  return rows.map(commandFromRow);
}

// Drops a command the server refused or flagged, with everything it did on this computer.
export async function discardCommand(engine: LocalEngine, commandId: string): Promise<void> {
  await engine.commandsReady();
  const command = await getCommand(engine, commandId);
  if (!command) return;
  if (command.status === 'pending') throw new Error(STILL_WAITING);
  // Only refused or flagged commands can go; an accepted one is part of the server's history.
  if (command.status !== 'attention' && command.status !== 'rejected') return;
  const refs = new RefSet();
  await engine.write(async (tx) => {
    const rows = await tx.all<{ collection: string; doc_id: string }>(
      'SELECT collection, doc_id FROM effects WHERE seq = ?',
      [command.seq],
    );
    for (const r of rows) refs.add(r.collection, r.doc_id);
    await tx.run('DELETE FROM effects WHERE seq = ?', [command.seq]);
    await tx.run("DELETE FROM commands WHERE command_id = ? AND status IN ('attention', 'rejected')", [commandId]);
    await engine.commands.forget(tx, [commandId]);
    await engine.rebase(tx, refs.list);
  });
  engine.emit({ collections: refs.collections(), commands: true });
}

function inboxFromRow(row: Record<string, unknown>): InboxEntry {
  const detail = parseJson<unknown>(row.detail, {});
  return {
    id: Number(row.id),
    commandId: String(row.command_id),
    kind: String(row.kind),
    detail: isObj(detail) ? detail : {},
    createdAt: String(row.created_at),
    resolvedAt: isText(row.resolved_at) ? row.resolved_at : null,
  };
}

export async function listInbox(engine: LocalEngine, options: { includeResolved?: boolean } = {}): Promise<InboxEntry[]> {
  const where = options.includeResolved ? '' : 'WHERE resolved_at IS NULL';
  const rows = await engine.driver.all<Record<string, unknown>>(`SELECT * FROM inbox ${where} ORDER BY id`);
  return rows.map(inboxFromRow);
}

export async function resolveInbox(engine: LocalEngine, id: number): Promise<void> {
  await engine.driver.run('UPDATE inbox SET resolved_at = ? WHERE id = ? AND resolved_at IS NULL', [engine.nowIso(), id]);
  engine.emit({ inbox: true });
}

// Marks done the open notices of one kind on commands of one type whose payload matches; returns
// how many.
export async function resolveCommandNotices(
  engine: LocalEngine,
  kind: string,
  type: CommandType,
  matches: (payload: Doc) => boolean,
): Promise<number> {
  return engine.write(async (tx) => {
    const rows = await tx.all<{ id: number; payload: string }>(
      'SELECT inbox.id AS id, commands.payload AS payload FROM inbox JOIN commands ON commands.command_id = inbox.command_id WHERE inbox.kind = ? AND inbox.resolved_at IS NULL AND commands.type = ?',
      [kind, type],
    );
    const now = engine.nowIso();
    let n = 0;
    for (const row of rows) {
      if (!matches(parseJson<Doc>(row.payload, {}))) continue;
      await tx.run('UPDATE inbox SET resolved_at = ? WHERE id = ? AND resolved_at IS NULL', [now, row.id]);
      n += 1;
    }
    return n;
  }, (n) => (n > 0 ? { inbox: true } : null));
}
