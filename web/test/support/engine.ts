// Helpers for the data-core suites: open an engine over a real store file and put documents in
// place without going through a planner.
import type { CommandRegistry, Planner } from '../../data/engine/commands';
import { LocalEngine } from '../../data/engine/engine';
import type { Doc } from '../../data/engine/types';
import { DbDriver } from '../../data/native/driver';
import { invokeCommand, type InvokeFn } from '../../data/native/invoke';
import type { Clock, RandomSource } from '../../data/schema/ids';
import { storeCommands } from '../../data/planners';

export async function openEngineAt(
  name: string,
  // `invoke`: the host to open it on (another computer's), else the page's own.
  options: { clock: Clock; random: RandomSource; deviceId?: string; key?: string; commands?: CommandRegistry; invoke?: InvokeFn },
): Promise<LocalEngine> {
  const invoke = options.invoke ?? invokeCommand;
  await invoke('db_open', { path: name, key: options.key ?? 'c'.repeat(64) });
  return LocalEngine.open({
    driver: new DbDriver(invoke),
    deviceId: options.deviceId ?? 'ab-12cd',
    commands: options.commands ?? storeCommands,
    clock: options.clock,
    random: options.random,
  });
}

// The store's commands and some of a test's own, each with only a planner.
export function commandsWith(planners: Record<string, Planner>): CommandRegistry {
  return storeCommands.with({ name: 'test', commands: Object.fromEntries(Object.entries(planners).map(([type, plan]) => [type, { plan }])) });
}

export async function putDocs(engine: LocalEngine, collection: string, docs: Record<string, Doc>): Promise<void> {
  await engine.write((tx) =>
    Object.entries(docs).reduce<Promise<void>>(
      (p, [id, data]) => p.then(() => engine.txWriteDoc(tx, 'docs', collection, id, data)),
      Promise.resolve(),
    ),
  );
}

export async function tableCounts(engine: LocalEngine): Promise<Record<string, number>> {
  const out: Record<string, number> = {};
  for (const t of ['commands', 'effects', 'stock_movements', 'shift_entries', 'shifts', 'cash_movements', 'local_refs', 'docs']) {
    const rows = await engine.driver.all<{ n: number }>(`SELECT COUNT(*) AS n FROM ${t}`);
    out[t] = Number(rows[0].n);
  }
  out.device_seq = Number((await engine.getMeta('device_seq')) ?? 0);
  return out;
}
