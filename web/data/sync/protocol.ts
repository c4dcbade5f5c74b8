// The three exchanges of the sync protocol: push the queue, pull the change feed, take a
// snapshot. Answers are checked before anything reaches the engine: a malformed, truncated or
// stale answer is refused as a retryable server failure and changes nothing here.
import type { CommandRegistry } from '../engine/commands';
import type { LocalEngine } from '../engine/engine';
import type { Doc } from '../engine/types';
import type { CommandRecord } from '../queue/types';
import type { SyncClient, WireCommand } from './client';
import {
  applyChanges,
  clearSnapshotStage,
  commitSnapshot,
  pendingCommands,
  recordResult,
  recordResults,
  stageSnapshotPage,
  type CommandVerdict,
  type DocChange,
  type StagedDoc,
} from './engine-ops';
import { TransportError, UNREADABLE_ANSWER } from './transport';
import { isObj, isText } from '../lib/values';

// Every collection a snapshot may carry, in the server's order.
export const KNOWN_COLLECTIONS: readonly string[] = [
  'inventory_items',
  'categories',
  'customers',
  'discounts',
  'tax_config',
  'sales',
  'orders',
  'invoices',
  'ledger',
  'ledger_rollups',
  'shipments',
  'delivery_options',
  'booking_services',
  'booking_availability',
  'booking_appointments',
  'booking_storefront',
  'wallet_summary',
];

export const NOT_APPLIED_YET = 'The server could not apply a command yet; will retry.';
export const DEFAULT_BATCH = 50;
export const LINK_BATCH = 200;
// A server that asks for a new snapshot right after each one would otherwise keep a pass busy
// for ever.
const MAX_SNAPSHOTS_PER_PULL = 3;

const VERDICTS = new Set(['applied', 'adjusted', 'needs_attention', 'rejected', 'retry']);

export interface PassCounts {
  pushed: number;
  applied: number;
  adjusted: number;
  attention: number;
  rejected: number;
  pulled: number;
  snapshotTaken: boolean;
}

export type SnapshotProgressFn = (collection: string, done: number, total: number | null) => void;

function unreadable(detail?: string): TransportError {
  return new TransportError('server', detail ? `${UNREADABLE_ANSWER} (${detail})` : UNREADABLE_ANSWER);
}

function cursorOf(value: unknown): number | null {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return Number(value);
  return null;
}

// ---- push

export function wireCommand(c: CommandRecord): WireCommand {
  const out: WireCommand = {
    command_id: c.commandId,
    device_seq: c.seq,
    type: c.type,
    payload: c.payload,
    occurred_at: c.occurredAt,
  };
  if (c.operator) out.operator = { ...c.operator };
  return out;
}

function holdsName(value: unknown, field: string, ids: Set<string>): boolean {
  if (Array.isArray(value)) return value.some((v) => holdsName(v, field, ids));
  if (!isObj(value)) return false;
  for (const [k, v] of Object.entries(value)) {
    if (k === field && typeof v === 'string' && ids.has(v)) return true;
    if (typeof v === 'object' && holdsName(v, field, ids)) return true;
  }
  return false;
}

// A command never travels in the same batch as the creation of a record it refers to, so the
// server has always made the record before it reads the reference. Which commands make records,
// and where later payloads name them, is the registry's to say.
export function cutBatch(batch: readonly CommandRecord[], linking: boolean, commands: CommandRegistry): CommandRecord[] {
  const makers = commands.recordMakers(linking);
  const named = makers.filter((m) => !m.anywhere);
  const deep = makers.filter((m) => m.anywhere);
  const namedTypes = new Set(named.map((m) => m.type));
  const deepTypes = new Set(deep.map((m) => m.type));
  const created = new Set<string>();
  const out: CommandRecord[] = [];
  for (const [i, c] of batch.entries()) {
    const p = c.payload ?? {};
    if (i > 0) {
      const refersBack = !namedTypes.has(c.type) && named.some((m) => typeof p[m.field] === 'string' && created.has(p[m.field]));
      const deepBack = !deepTypes.has(c.type) && deep.some((m) => holdsName(p, m.field, created));
      if (refersBack || deepBack) break;
    }
    out.push(c);
    for (const m of makers) if (m.type === c.type && typeof p[m.field] === 'string' && (!m.when || m.when(p))) created.add(p[m.field]);
  }
  return out;
}

function verdictsOf(answer: unknown): Map<string, CommandVerdict> {
  if (!isObj(answer) || !Array.isArray(answer.results)) throw unreadable('no results');
  const out = new Map<string, CommandVerdict>();
  for (const r of answer.results) {
    // An entry we cannot read counts as no result: its command stays pending.
    if (!isObj(r) || !isText(r.command_id) || typeof r.status !== 'string' || !VERDICTS.has(r.status)) continue;
    if (out.has(r.command_id)) continue;
    out.set(r.command_id, {
      command_id: r.command_id,
      status: r.status,
      result: isObj(r.result) ? (r.result as Doc) : null,
      adjustments: Array.isArray(r.adjustments) ? (r.adjustments as Doc[]) : [],
      error: typeof r.error === 'string' ? r.error : null,
    });
  }
  return out;
}

export interface PushOptions {
  batchSize?: number;
  linkId?: string | null;
}

export async function push(engine: LocalEngine, client: SyncClient, counts: PassCounts, options: PushOptions = {}): Promise<void> {
  const linking = !!options.linkId;
  const size = options.batchSize ?? (linking ? LINK_BATCH : DEFAULT_BATCH);
  for (;;) {
    const batch = cutBatch(await pendingCommands(engine, size), linking, await engine.commandsReady());
    if (batch.length === 0) return;
    const body: { device_id: string; commands: WireCommand[]; link_id?: string } = {
      device_id: engine.deviceId,
      commands: batch.map(wireCommand),
    };
    if (linking) body.link_id = options.linkId as string;
    const answer = await client.pushCommands(body);
    counts.pushed += batch.length;
    const verdicts = verdictsOf(answer);
    // The verdicts in batch order up to the first command without one, or the first retry.
    const walk: CommandVerdict[] = [];
    let retry: CommandVerdict | null = null;
    for (const [i, command] of batch.entries()) {
      const verdict = verdicts.get(command.commandId);
      if (!verdict) {
        if (i === 0) throw new TransportError('server', NOT_APPLIED_YET);
        break;
      }
      if (verdict.status === 'retry') {
        retry = verdict;
        break;
      }
      walk.push(verdict);
    }
    await recordResults(engine, walk);
    for (const verdict of walk) {
      if (verdict.status === 'applied') counts.applied += 1;
      else if (verdict.status === 'adjusted') counts.adjusted += 1;
      else if (verdict.status === 'needs_attention') counts.attention += 1;
      else counts.rejected += 1;
    }
    if (retry) {
      await recordResult(engine, retry);
      throw new TransportError('server', NOT_APPLIED_YET);
    }
  }
}

// ---- pull

function readChanges(answer: unknown, cursor: number): { changes: DocChange[]; next: number; hasMore: boolean } | 'resnapshot' {
  if (!isObj(answer)) throw unreadable('changes');
  if (answer.resnapshot_required === true) return 'resnapshot';
  if (!Array.isArray(answer.changes)) throw unreadable('no changes list');
  const next = cursorOf(answer.next_cursor);
  if (next === null) throw unreadable('no cursor');
  const hasMore = answer.has_more === true;
  // Changes after the cursor always move it on. A page that does not (an earlier answer replayed)
  // would rewind documents to older copies; one that claims more without moving would loop.
  if (next < cursor || (next === cursor && (hasMore || answer.changes.length > 0))) throw unreadable('stale cursor');
  const changes: DocChange[] = [];
  for (const c of answer.changes) {
    if (!isObj(c) || !isText(c.collection) || !isText(c.doc_id)) throw unreadable('change');
    const op = typeof c.op === 'string' ? c.op : 'upsert';
    if (op !== 'delete' && c.payload !== undefined && c.payload !== null && !isObj(c.payload)) throw unreadable('change');
    changes.push({ op, collection: c.collection, doc_id: c.doc_id, payload: isObj(c.payload) ? (c.payload as Doc) : {} });
  }
  return { changes, next, hasMore };
}

export interface PullOptions {
  changesPageSize?: number | null;
  snapshot?: SnapshotOptions;
  // Asked once per runner: does the server now carry collections the last snapshot did not?
  newCollections?: () => Promise<boolean>;
}

export async function pull(engine: LocalEngine, client: SyncClient, counts: PassCounts, options: PullOptions = {}): Promise<void> {
  let snapshots = 0;
  const snapshot = async () => {
    if (snapshots >= MAX_SNAPSHOTS_PER_PULL) throw unreadable('snapshot asked for again');
    snapshots += 1;
    await takeSnapshot(engine, client, counts, options.snapshot);
  };
  let cursor = await engine.cursor();
  if (cursor === null || (await engine.resnapshotRequested()) || (options.newCollections && (await options.newCollections()))) {
    await snapshot();
    cursor = await engine.cursor();
  }
  for (;;) {
    const from = cursor ?? 0;
    const answer = await client.getChanges({ cursor: from, deviceId: engine.deviceId, limit: options.changesPageSize ?? null });
    const page = readChanges(answer, from);
    if (page === 'resnapshot') {
      await snapshot();
      cursor = await engine.cursor();
      continue;
    }
    await applyChanges(engine, page.changes, page.next);
    counts.pulled += page.changes.length;
    cursor = page.next;
    if (!page.hasMore) return;
  }
}

// ---- snapshot

export interface SnapshotOptions {
  pageSize?: number | null;
  concurrency?: number;
  onProgress?: SnapshotProgressFn;
}

interface SnapshotStart {
  seq: number;
  collections: Array<{ name: string; count: number | null }>;
  hasHistory: boolean;
  historySince: string | null;
  maxPageSize: number | null;
  defaultPageSize: number | null;
}

function positive(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
}

export function readSnapshotStart(answer: unknown): SnapshotStart {
  if (!isObj(answer) || !Array.isArray(answer.collections)) throw unreadable('snapshot start');
  const seq = cursorOf(answer.snapshot_seq);
  if (seq === null) throw unreadable('snapshot start');
  const seen = new Set<string>();
  const collections: SnapshotStart['collections'] = [];
  for (const c of answer.collections) {
    if (!isObj(c) || !isText(c.name)) throw unreadable('snapshot collection');
    if (seen.has(c.name)) continue;
    seen.add(c.name);
    collections.push({ name: c.name, count: typeof c.count === 'number' && Number.isFinite(c.count) ? c.count : null });
  }
  const hasHistory = answer.history_days !== undefined && answer.history_days !== null;
  return {
    seq,
    collections,
    hasHistory,
    historySince: typeof answer.history_since === 'string' ? answer.history_since : null,
    maxPageSize: positive(answer.max_page_size),
    defaultPageSize: positive(answer.default_page_size),
  };
}

function readSnapshotPage(answer: unknown, after: unknown): { items: StagedDoc[]; next: unknown; hasMore: boolean } {
  if (!isObj(answer) || !Array.isArray(answer.items)) throw unreadable('snapshot page');
  const items: StagedDoc[] = [];
  for (const it of answer.items) {
    if (!isObj(it) || !isText(it.doc_id) || !isObj(it.payload)) throw unreadable('snapshot item');
    items.push({ doc_id: it.doc_id, payload: it.payload as Doc });
  }
  const hasMore = answer.has_more === true;
  const next = answer.next_after;
  if (hasMore && (next === undefined || next === null || next === '' || next === after)) throw unreadable('snapshot page');
  return { items, next, hasMore };
}

export async function storedSnapshotCollections(engine: LocalEngine): Promise<string[] | null> {
  const text = await engine.getMeta('snapshot_collections');
  if (text === null) return null;
  try {
    const list = JSON.parse(text);
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : null;
  } catch {
    return null;
  }
}

export async function hasNewCollections(engine: LocalEngine, client: SyncClient): Promise<boolean> {
  const historyDays = await engine.historyDays();
  const start = readSnapshotStart(await client.snapshotStart(engine.deviceId, { historyDays }));
  const known = new Set((await storedSnapshotCollections(engine)) ?? []);
  return start.collections.some((c) => !known.has(c.name));
}

export async function takeSnapshot(
  engine: LocalEngine,
  client: SyncClient,
  counts: PassCounts,
  options: SnapshotOptions = {},
): Promise<void> {
  const request = await engine.getMeta('resnapshot');
  const historyDays = await engine.historyDays();
  const start = readSnapshotStart(await client.snapshotStart(engine.deviceId, { historyDays }));
  await clearSnapshotStage(engine);
  const historySince = start.hasHistory ? (start.historySince ?? 'all') : null;
  const limit = options.pageSize ?? start.maxPageSize ?? start.defaultPageSize;

  const queue = [...start.collections];
  const workers = Math.min(Math.max(1, options.concurrency ?? 3), queue.length);
  let failure: { error: unknown } | null = null;
  const work = async () => {
    for (let next = queue.shift(); next && !failure; next = queue.shift()) {
      const { name, count } = next;
      let done = 0;
      let after: unknown = undefined;
      options.onProgress?.(name, 0, count);
      for (;;) {
        const page = readSnapshotPage(
          await client.snapshotPage({ collection: name, after: after as string | number | undefined, limit, historySince }),
          after,
        );
        if (failure) return;
        await stageSnapshotPage(engine, name, page.items);
        done += page.items.length;
        options.onProgress?.(name, done, count);
        if (!page.hasMore) break;
        after = page.next;
      }
    }
  };
  await Promise.all(
    Array.from({ length: workers }, () =>
      work().catch((error) => {
        failure ??= { error };
      }),
    ),
  );
  if (failure) throw (failure as { error: unknown }).error;

  const names = start.collections.map((c) => c.name);
  await commitSnapshot(engine, start.seq, names, KNOWN_COLLECTIONS.filter((c) => !names.includes(c)));
  counts.snapshotTaken = true;
  await engine.clearResnapshot(request);
  await engine.setMeta('history_since', start.hasHistory ? (start.historySince ?? 'all') : 'all');
}
