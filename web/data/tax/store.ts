// Where the engine keeps the tax configuration.
import type { PlanContext } from '../engine/commands';
import type { LocalEngine } from '../engine/engine';
import { pickTaxConfig, validateTaxConfig, type TaxConfig } from './tax';

export async function taxConfig(engine: LocalEngine): Promise<TaxConfig | null> {
  const rows = await engine.driver.all<{ id: string; data: string }>(
    "SELECT id, data FROM docs WHERE collection = 'tax_config' ORDER BY id",
  );
  return pickTaxConfig(rows.map((r) => ({ id: r.id, data: JSON.parse(r.data) })));
}

// The same, as a planner sees it: inside the enqueue transaction, after every command queued before.
export async function planTaxConfig(ctx: Pick<PlanContext, 'findDocs'>): Promise<TaxConfig | null> {
  return pickTaxConfig(await ctx.findDocs('tax_config', () => true));
}

// The offline store's own configuration. It is written straight into the visible documents and never
// queued: there is no server to push it to, and a snapshot that brings the server's replaces it.
export async function setLocalTaxConfig(engine: LocalEngine, config: unknown): Promise<TaxConfig> {
  const valid = validateTaxConfig(config);
  await engine.write(
    (tx) => engine.txWriteDoc(tx, 'docs', 'tax_config', 'local', { ...valid, _local: true }),
    { collections: ['tax_config'] },
  );
  return valid;
}
