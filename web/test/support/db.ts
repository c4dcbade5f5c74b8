// Opening real store files through the installed transport (see host.ts).
import { DbDriver } from '../../data/native/driver';
import { invokeCommand } from '../../data/native/invoke';
import { testKey } from './host';

// Opens (or creates) the named database below the host's data directory and returns the driver
// bound to that opening.
export async function openTestDb(name: string, key: string = testKey()): Promise<DbDriver> {
  await invokeCommand('db_open', { path: name, key });
  return new DbDriver();
}

export async function tableNames(driver: DbDriver): Promise<string[]> {
  const rows = await driver.all<{ name: string }>(
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
  );
  return rows.map((r) => r.name);
}

export async function columnNames(driver: DbDriver, table: string): Promise<string[]> {
  const rows = await driver.all<{ name: string }>('SELECT name FROM pragma_table_info(?) ORDER BY cid', [table]);
  return rows.map((r) => r.name);
}
