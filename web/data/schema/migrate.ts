import type { DbDriver } from '../native/driver';
import {
  APP_SCHEMA,
  CREATE_META,
  LATEST_SCHEMA_VERSION,
  SCHEMA_VERSIONS,
  SET_SCHEMA_VERSION,
} from './statements';

export const SCHEMA_VERSION_SQL = "SELECT value FROM meta WHERE key = 'schema_version'";

// The version recorded in the rows of SCHEMA_VERSION_SQL; 0 when the file records none.
export function schemaVersionOf(rows: readonly { value?: unknown }[]): number {
  if (rows.length === 0) return 0;
  const text = rows[0].value;
  const version = Number(text);
  // A version we cannot read would otherwise compare as neither older nor newer and let an
  // unknown file through as if it were current.
  if (typeof text !== 'string' || !/^\d+$/.test(text.trim()) || !Number.isSafeInteger(version)) {
    throw new Error(`Database schema version "${String(text)}" is not readable.`);
  }
  return version;
}

export async function schemaVersion(driver: DbDriver): Promise<number> {
  return schemaVersionOf(await driver.all<{ value: string }>(SCHEMA_VERSION_SQL));
}

export function newerSchemaMessage(version: number): string {
  return `Database schema v${version} is newer than this engine (v${LATEST_SCHEMA_VERSION}). Update the app.`;
}

// Brings the store file up to the latest schema, one version per transaction, or refuses a file
// written by a newer engine without touching it.
export async function migrate(driver: DbDriver): Promise<void> {
  await driver.run(CREATE_META);
  let version = await schemaVersion(driver);
  if (version > LATEST_SCHEMA_VERSION) {
    throw new Error(newerSchemaMessage(version));
  }
  while (version < LATEST_SCHEMA_VERSION) {
    const next = version + 1;
    await driver.transaction(async (tx) => {
      for (const sql of SCHEMA_VERSIONS[next - 1]) {
        if (sql.startsWith('CREATE TABLE IF NOT EXISTS meta')) continue;
        await tx.run(sql);
      }
      await tx.run(SET_SCHEMA_VERSION, [String(next)]);
    });
    version = next;
  }
}

export async function ensureAppSchema(driver: DbDriver): Promise<void> {
  for (const sql of APP_SCHEMA) await driver.run(sql);
}
