// Whether each sale has reached the server: read from the queue and the open sync notices.
import type { LocalEngine } from '../engine/engine';
import type { Doc } from '../engine/types';
import { SYNC_RANK, type SaleSyncState } from './records';
import { isObj } from '../lib/values';

const SALE_COMMANDS = new Set(['sale.create', 'sale.return', 'sale.confirm_payment']);


function parsePayload(text: unknown): Doc {
  if (typeof text !== 'string') return {};
  try {
    const v = JSON.parse(text);
    return isObj(v) ? v : {};
  } catch {
    return {};
  }
}

function saleIdOf(type: unknown, payload: Doc): string | null {
  return typeof type === 'string' && SALE_COMMANDS.has(type) && typeof payload.sale_id === 'string' ? payload.sale_id : null;
}

// The server recalculating a discount typed at the till is expected, not a problem to review.
function expectedNotice(kind: unknown, type: unknown, payload: Doc): boolean {
  if (kind !== 'discount_differs' || type !== 'sale.create') return false;
  const items = Array.isArray(payload.items) ? payload.items : [];
  return items.some((it) => isObj(it) && isObj(it.discount) && it.discount.type === 'manual');
}

export async function saleSyncStates(engine: LocalEngine, saleIds: readonly string[]): Promise<Map<string, SaleSyncState>> {
  const out = new Map<string, SaleSyncState>(saleIds.map((id) => [id, 'synced']));
  if (saleIds.length === 0) return out;
  const raise = (id: string | null, to: SaleSyncState) => {
    if (id === null) return;
    const now = out.get(id);
    if (now !== undefined && SYNC_RANK[to] > SYNC_RANK[now]) out.set(id, to);
  };
  const [commands, notices] = await Promise.all([
    engine.driver.all<{ type: string; payload: string; status: string }>(
      "SELECT type, payload, status FROM commands WHERE status IN ('pending', 'attention', 'rejected') ORDER BY seq",
    ),
    engine.driver.all<{ kind: string; type: string | null; payload: string | null }>(
      'SELECT i.kind, c.type, c.payload FROM inbox i LEFT JOIN commands c ON c.command_id = i.command_id WHERE i.resolved_at IS NULL ORDER BY i.id',
    ),
  ]);
  for (const c of commands) {
    const payload = parsePayload(c.payload);
    raise(saleIdOf(c.type, payload), c.status === 'pending' ? 'pending' : 'attention');
  }
  for (const n of notices) {
    const payload = parsePayload(n.payload);
    if (expectedNotice(n.kind, n.type, payload)) continue;
    raise(saleIdOf(n.type, payload), 'attention');
  }
  return out;
}
