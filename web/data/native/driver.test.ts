import { afterEach, describe, expect, it } from 'vitest';
import { DbDriver, toSqlParams } from './driver';
import { invokeCommand } from './invoke';
import { setTransport } from './transport';

interface Call {
  cmd: string;
  args?: Record<string, unknown>;
}

// A native side whose answers the test releases by hand, so ordering can be observed.
function fakeNative(answer: (call: Call) => unknown = () => null) {
  const calls: Call[] = [];
  const held: Array<{ call: Call; release: () => void }> = [];
  let hold = false;
  const invoke = (cmd: string, args?: Record<string, unknown>) => {
    const call = { cmd, args };
    calls.push(call);
    const settle = () => {
      const a = answer(call);
      return a instanceof Rejection ? Promise.reject(a.reason) : Promise.resolve(a);
    };
    if (!hold) return settle();
    return new Promise<unknown>((resolve, reject) => {
      held.push({ call, release: () => settle().then(resolve, reject) });
    });
  };
  return {
    invoke,
    calls,
    held,
    setHold(v: boolean) {
      hold = v;
    },
  };
}

class Rejection {
  constructor(readonly reason: unknown) {}
}
const fail = (reason: unknown) => new Rejection(reason);
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('toSqlParams', () => {
  it.each([
    [[1.5, 'a', null], [1.5, 'a', null]],
    [undefined, []],
    [null, []],
    [[-0, 9007199254740993], [-0, 9007199254740993]],
  ])('passes %j as %j', (input, out) => {
    expect(toSqlParams(input as unknown[])).toEqual(out);
  });

  it.each([[NaN], [Infinity], [-Infinity]])('refuses the number %s', (n) => {
    expect(() => toSqlParams([n])).toThrow('SQL parameter must be a finite number');
  });

  it.each([[true], [false], [undefined], [{}], [[1]], [new Uint8Array([1])], [10n]])(
    'refuses the value %s',
    (v) => {
      expect(() => toSqlParams([v])).toThrow('Binary SQL parameters are not supported by the desktop driver');
    },
  );
});

describe('DbDriver', () => {
  afterEach(() => setTransport(null));

  it('sends converted parameters and refuses bad ones before anything is sent', async () => {
    const n = fakeNative(() => ({ changes: 1 }));
    const d = new DbDriver(n.invoke);
    await expect(d.run('UPDATE t SET a = ?', [1.5, 'a', null])).resolves.toBeUndefined();
    await expect(d.run('UPDATE t SET a = ?', [NaN])).rejects.toThrow('SQL parameter must be a finite number');
    await expect(d.all('SELECT ?', [true])).rejects.toThrow('Binary SQL parameters');
    await expect(d.transaction((tx) => tx.run('X', [{}]))).rejects.toThrow('Binary SQL parameters');
    expect(n.calls.map((c) => [c.cmd, c.args?.params])).toEqual([
      ['db_run', [1.5, 'a', null]],
      ['db_begin', undefined],
      ['db_rollback', undefined],
    ]);
  });

  it('answers an empty list when db_all answers null', async () => {
    const d = new DbDriver(fakeNative(() => null).invoke);
    await expect(d.all('SELECT 1 WHERE 0')).resolves.toEqual([]);
  });

  it('runs queued calls strictly one after another, in call order', async () => {
    const n = fakeNative((c) => [{ sql: c.args?.sql }]);
    n.setHold(true);
    const d = new DbDriver(n.invoke);
    const order: string[] = [];
    const first = d.all('first').then((r) => order.push(String(r[0].sql)));
    const second = d.all('second').then((r) => order.push(String(r[0].sql)));
    await tick();
    // The second statement is not even sent while the first is outstanding.
    expect(n.calls.map((c) => c.args?.sql)).toEqual(['first']);
    n.held[0].release();
    await tick();
    expect(n.calls.map((c) => c.args?.sql)).toEqual(['first', 'second']);
    n.held[1].release();
    await Promise.all([first, second]);
    expect(order).toEqual(['first', 'second']);
  });

  it('keeps the queue usable after a failed call', async () => {
    const n = fakeNative((c) => (c.args?.sql === 'bad' ? fail('no such table: nope') : [{ ok: 1 }]));
    const d = new DbDriver(n.invoke);
    const bad = d.all('bad');
    const good = d.all('good');
    await expect(bad).rejects.toBe('no such table: nope');
    await expect(good).resolves.toEqual([{ ok: 1 }]);
  });

  it('holds queued calls behind a running transaction, whose own statements pass straight through', async () => {
    const n = fakeNative(() => []);
    const d = new DbDriver(n.invoke);
    let outside: Promise<unknown> | undefined;
    const tx = d.transaction(async (t) => {
      await t.run('INSERT 1');
      outside = d.run('OUTSIDE');
      await tick();
      await t.all('SELECT 2');
      return 'done';
    });
    await expect(tx).resolves.toBe('done');
    await outside;
    expect(n.calls.map((c) => c.args?.sql ?? c.cmd)).toEqual([
      'db_begin',
      'INSERT 1',
      'SELECT 2',
      'db_commit',
      'OUTSIDE',
    ]);
  });

  it.each([
    ['the work throws', 'INSERT', 'work failed', 'work failed'],
    ['the commit fails', 'db_commit', 'cannot commit', 'cannot commit'],
  ])('rolls back when %s, reporting that error even if the rollback fails too', async (_, failing, reason) => {
    const n = fakeNative((c) => {
      if (c.cmd === 'db_rollback') return fail('cannot rollback - no transaction is active');
      if (c.cmd === failing || c.args?.sql === failing) return fail(reason);
      return null;
    });
    const d = new DbDriver(n.invoke);
    await expect(d.transaction((t) => t.run('INSERT'))).rejects.toBe(reason);
    expect(n.calls.map((c) => c.cmd).slice(-1)).toEqual(['db_rollback']);
    expect(n.calls.filter((c) => c.cmd === 'db_rollback')).toHaveLength(1);
    await expect(d.all('after')).resolves.toEqual([]);
  });

  it('refuses every call once another database has been opened, sending nothing', async () => {
    const n = fakeNative(() => []);
    setTransport({ invoke: (cmd, args) => n.invoke(cmd, args) });
    await invokeCommand('db_open', { path: 'a.db', key: 'k' });
    const d = new DbDriver(n.invoke);
    await expect(d.all('SELECT 1')).resolves.toEqual([]);
    await invokeCommand('db_open', { path: 'b.db', key: 'k' });
    const sent = n.calls.length;
    expect(d.stale).toBe(true);
    await expect(d.run('INSERT')).rejects.toBe('Database is not open');
    await expect(d.transaction(async () => 1)).rejects.toBe('Database is not open');
    expect(n.calls.length).toBe(sent);
    // A driver made for the new opening works.
    await expect(new DbDriver(n.invoke).all('SELECT 1')).resolves.toEqual([]);
  });

  it('stops a transaction that outlives its opening without touching the new database', async () => {
    const n = fakeNative(() => null);
    setTransport({ invoke: (cmd, args) => n.invoke(cmd, args) });
    const d = new DbDriver(n.invoke);
    const tx = d.transaction(async (t) => {
      await t.run('ONE');
      await invokeCommand('db_open', { path: 'other.db', key: 'k' });
      await t.run('TWO');
    });
    await expect(tx).rejects.toBe('Database is not open');
    expect(n.calls.map((c) => c.args?.sql ?? c.cmd)).toEqual(['db_begin', 'ONE', 'db_open']);
  });
});
