import { describe, expect, it } from 'vitest';
import { openTestDb } from '../../test/support/db';
import { useHost } from '../../test/support/host';
import { createNativeBridge } from './bridge';
import { errorText } from './errors';

describe('DbDriver over real SQLCipher files', () => {
  const host = useHost();

  it('keeps nothing of a transaction that fails part-way', async () => {
    const d = await openTestDb('tx.db');
    await d.run('CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)');
    await d.run("INSERT INTO t (id, v) VALUES (1, 'kept')");
    await expect(
      d.transaction(async (tx) => {
        await tx.run("UPDATE t SET v = 'changed' WHERE id = 1");
        await tx.run("INSERT INTO t (id, v) VALUES (2, 'new')");
        await tx.run('INSERT INTO t (id, v) VALUES (3, NULL)');
      }),
    ).rejects.toMatch(/NOT NULL constraint failed/);
    expect(await d.all('SELECT id, v FROM t ORDER BY id')).toEqual([{ id: 1, v: 'kept' }]);

    const result = await d.transaction(async (tx) => {
      await tx.run("INSERT INTO t (id, v) VALUES (2, 'two')");
      return tx.all<{ n: number }>('SELECT COUNT(*) AS n FROM t');
    });
    expect(result).toEqual([{ n: 2 }]);
  });

  it('runs interleaved work one piece at a time, so a transaction never sees a half-done neighbour', async () => {
    const d = await openTestDb('order.db');
    await d.run('CREATE TABLE c (n INTEGER NOT NULL)');
    await d.run('INSERT INTO c (n) VALUES (0)');
    const bump = () =>
      d.transaction(async (tx) => {
        const [{ n }] = await tx.all<{ n: number }>('SELECT n FROM c');
        await new Promise((r) => setTimeout(r, 1));
        await tx.run('UPDATE c SET n = ?', [n + 1]);
        return n;
      });
    const seen = await Promise.all(Array.from({ length: 10 }, bump));
    expect(seen).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(await d.all('SELECT n FROM c')).toEqual([{ n: 10 }]);
  });

  it('does not let a driver of an earlier opening write into the file opened after it', async () => {
    const a = await openTestDb('first.db');
    await a.run('CREATE TABLE t (v TEXT)');
    const b = await openTestDb('second.db');
    await b.run('CREATE TABLE t (v TEXT)');
    await expect(a.run("INSERT INTO t (v) VALUES ('meant for first')")).rejects.toBe('Database is not open');
    await expect(a.all('SELECT * FROM t')).rejects.toBe('Database is not open');
    expect(await b.all('SELECT * FROM t')).toEqual([]);
  });

  it('hands native failures back as their text, and the bridge reaches the same host', async () => {
    const d = await openTestDb('errors.db');
    const e = await d.all('SELEC 1').catch((x: unknown) => x);
    expect(errorText(e)).toMatch(/syntax error/);
    const bridge = createNativeBridge();
    expect(await bridge.dbFileExists('errors.db')).toBe(true);
    expect((await bridge.appInfo()).dataDir).toBe(host().dataDir);
    await bridge.dbClose();
    await expect(d.all('SELECT 1')).rejects.toBe('Database is not open');
  });
});
