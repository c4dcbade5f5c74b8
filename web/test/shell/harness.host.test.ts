// The page channel of the browser harness against the real command host: commands, window
// labels, events between windows, the served files and the origin rules.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { getTransport } from '../../data/native/transport';
import { closeWindow, createWindow, emit, emitTo, harnessChannel, installChannel, listen, type EventMessage } from '../../shell/native';
import { startServedHost, type ServedHost } from './serve';

let host: ServedHost;
let dist: string;

beforeAll(async () => {
  dist = mkdtempSync(path.join(tmpdir(), 'vorna-dist-'));
  mkdirSync(path.join(dist, 'site', 'assets'), { recursive: true });
  mkdirSync(path.join(dist, 'site', 'help'), { recursive: true });
  writeFileSync(path.join(dist, 'site', 'index.html'), '<title>entry</title>');
  writeFileSync(path.join(dist, 'site', 'assets', 'app.js'), 'export const x = 1;');
  writeFileSync(path.join(dist, 'site', 'about.html'), 'about page');
  writeFileSync(path.join(dist, 'site', 'help', 'index.html'), 'help index');
  writeFileSync(path.join(dist, 'secret.txt'), 'outside the site');
  host = await startServedHost(path.join(dist, 'site'));
  installChannel(harnessChannel({ base: host.base, label: 'main', sendOrigin: true }));
});

afterAll(async () => {
  installChannel(null);
  await host?.stop();
  rmSync(dist, { recursive: true, force: true });
});

// One request exactly as written, for what fetch would tidy up (dot segments, Host).
// With `until`, the connection is dropped once that text has come (for a stream that never ends).
function raw(request: string, until?: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const socket = connect(host.port, '127.0.0.1', () => socket.write(request));
    let text = '';
    socket.setEncoding('utf8');
    socket.on('data', (d: string) => {
      text += d;
      if (until && text.includes(until)) {
        socket.destroy();
        resolve(text);
      }
    });
    socket.on('end', () => resolve(text));
    socket.on('error', reject);
  });
}

// A page's command socket spoken by hand: the handshake with `origin` (none when null), then each
// message as one masked text frame. Resolves with the handshake's answer and the frames that came
// back, once the host has closed or `want` frames have come.
function overSocket(
  origin: string | null,
  messages: (string | Buffer)[],
  want = messages.length,
  hostName = `127.0.0.1:${host.port}`,
): Promise<{ head: string; frames: { opcode: number; text: string; code?: number }[] }> {
  const frame = (m: string | Buffer) => {
    if (Buffer.isBuffer(m)) return m;
    const payload = Buffer.from(m);
    const mask = Buffer.from([1, 2, 3, 4]);
    const len = payload.length < 126 ? Buffer.from([0x80 | payload.length]) : Buffer.from([0x80 | 126, payload.length >> 8, payload.length & 255]);
    return Buffer.concat([Buffer.from([0x81]), len, mask, payload.map((b, i) => b ^ mask[i % 4])]);
  };
  return new Promise((resolve, reject) => {
    const socket = connect(host.port, '127.0.0.1', () =>
      socket.write(
        `GET /__vorna/socket?window=main HTTP/1.1\r\nHost: ${hostName}\r\n${origin === null ? '' : `Origin: ${origin}\r\n`}` +
          'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n',
      ),
    );
    let data = Buffer.alloc(0);
    let head: string | null = null;
    const frames: { opcode: number; text: string; code?: number }[] = [];
    const done = () => {
      socket.destroy();
      resolve({ head: head ?? data.toString(), frames });
    };
    socket.on('data', (d: Buffer) => {
      data = Buffer.concat([data, d]);
      if (head === null) {
        const end = data.indexOf('\r\n\r\n');
        if (end < 0) return;
        head = data.subarray(0, end).toString();
        data = data.subarray(end + 4);
        if (!head.startsWith('HTTP/1.1 101 ')) return done();
        for (const m of messages) socket.write(frame(m));
      }
      while (data.length >= 2) {
        let len = data[1] & 127;
        let at = 2;
        if (len === 126) {
          if (data.length < 4) return;
          len = data.readUInt16BE(2);
          at = 4;
        }
        if (data.length < at + len) return;
        const payload = data.subarray(at, at + len);
        const opcode = data[0] & 15;
        frames.push(opcode === 8 ? { opcode, text: '', code: payload.readUInt16BE(0) } : { opcode, text: payload.toString() });
        data = data.subarray(at + len);
      }
      if (frames.length >= want) done();
    });
    socket.on('end', done);
    socket.on('error', reject);
  });
}

describe('commands over the harness channel', () => {
  it('resolves with the answer and rejects with the message text itself', async () => {
    const info = (await getTransport().invoke('app_info', {})) as Record<string, unknown>;
    expect(Object.keys(info)).toEqual(['version', 'buildDate', 'platform', 'dataDir']);
    expect(info).toMatchObject({ version: '0.1.0', platform: 'linux', dataDir: host.dataDir });
    await expect(getTransport().invoke('no_such_command', {})).rejects.toBe('Command no_such_command not found');
    await expect(getTransport().invoke('close_guard_set', {})).rejects.toBe(
      'invalid args `enabled` for command `close_guard_set`: command close_guard_set missing required key enabled',
    );
  });

  it('carries the window label, so plugin calls from other windows are refused', async () => {
    const other = harnessChannel({ base: host.base, label: 'report-1', sendOrigin: true });
    await expect(other.transport.invoke('plugin:store|keys', { path: 'a.json' })).rejects.toBe(
      'plugin:store|keys not allowed on window "report-1"',
    );
    // Program commands are not governed by the capability.
    await expect(other.transport.invoke('app_info', {})).resolves.toBeTruthy();
    const customer = harnessChannel({ base: host.base, label: 'customer', sendOrigin: true });
    await expect(customer.transport.invoke('plugin:store|keys', { path: 'a.json' })).resolves.toEqual([]);
  });
});

describe('events between windows', () => {
  it('delivers emit to every window and emitTo to one, and stops after unlisten', async () => {
    // The customer display is another page: its own channel and its own listener registry would
    // be in its own window; here its stream is read directly.
    const customer = harnessChannel({ base: host.base, label: 'customer', sendOrigin: true });
    const atCustomer: EventMessage[] = [];
    await customer.connect((m) => atCustomer.push(m));

    const atMain: EventMessage[] = [];
    const unlisten = await listen<{ stage: string }>('vorna:customer-display-hello', (m) => atMain.push(m));
    const states: unknown[] = [];
    const unlistenState = await listen('vorna:customer-display', (m) => states.push(m.payload));

    await emitTo('customer', 'vorna:customer-display', { stage: 'items', total: 2500 });
    await customer.transport.invoke('plugin:event|emit', { event: 'vorna:customer-display-hello', payload: null });
    await expect.poll(() => atMain.length).toBe(1);
    await expect.poll(() => atCustomer.length).toBe(2);
    expect(atCustomer[0]).toEqual({ event: 'vorna:customer-display', payload: { stage: 'items', total: 2500 } });
    expect(atCustomer[1]).toEqual({ event: 'vorna:customer-display-hello', payload: null });
    expect(atMain[0]).toEqual({ event: 'vorna:customer-display-hello', payload: null });
    expect(states).toEqual([]); // sent to the customer window only

    unlisten();
    await emit('vorna:customer-display-hello');
    await expect.poll(() => atCustomer.length).toBe(3);
    expect(atMain.length).toBe(1);
    unlistenState();
    customer.disconnect();

    const log = (await getTransport().invoke('host_shell_log', {})) as { events: unknown[] };
    expect(log.events).toHaveLength(3);
  });
});

describe('what the host tells every window about the others', () => {
  it('says when a window closes or a page that stood for one goes away, and when the screens change', async () => {
    const told: EventMessage[] = [];
    const offs = await Promise.all(
      ['vorna://window-closed', 'vorna://monitors-changed'].map((e) => listen(e, (m) => told.push(m))),
    );
    try {
      const customer = harnessChannel({ base: host.base, label: 'customer', sendOrigin: true });
      // What was said, each thing once: a loaded host can notice a dropped stream twice, and a
      // repeated "closed" changes nothing for a page that keeps track of the windows.
      const said = () => [...new Set(told.map((m) => JSON.stringify(m)))].map((m) => JSON.parse(m) as EventMessage);
      await customer.connect(() => undefined);
      await getTransport().invoke('host_monitors_set', { monitors: [] });
      await expect.poll(said).toEqual([{ event: 'vorna://monitors-changed', payload: null }]);
      // Gone without a word, as a closed page's stream ends.
      customer.disconnect();
      await expect.poll(() => said().slice(1), { timeout: 5000 }).toEqual([{ event: 'vorna://window-closed', payload: { label: 'customer' } }]);
      await createWindow({ label: 'report-2', url: 'index.html' });
      await closeWindow('report-2');
      await expect.poll(() => said().slice(2), { timeout: 5000 }).toEqual([{ event: 'vorna://window-closed', payload: { label: 'report-2' } }]);
    } finally {
      offs.forEach((off) => off());
      await getTransport().invoke('host_monitors_set', {
        monitors: [{ name: 'Headless 1', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 }],
      });
    }
  });
});

describe('the served front end', () => {
  it.each([
    ['/assets/app.js', 'export const x = 1;', 'text/javascript'],
    ['/about', 'about page', 'text/html'],
    ['/help', 'help index', 'text/html'],
    ['/', '<title>entry</title>', 'text/html'],
    ['/till/sale/42?x=1', '<title>entry</title>', 'text/html'],
  ])('answers %s by the fallback chain', async (p, body, type) => {
    const res = await fetch(host.base + p);
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toContain(type);
    expect(await res.text()).toBe(body);
  });

  it.each(['/../secret.txt', '/assets/../../secret.txt', '/%2e%2e/secret.txt', '/assets/..%2f..%2fsecret.txt', '/a%00b'])(
    'never serves a file outside the folder: %s',
    async (p) => {
      const text = await raw(`GET ${p} HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\n\r\n`);
      expect(text).toMatch(/^HTTP\/1\.1 400 /);
      expect(text).not.toContain('outside the site');
    },
  );

  it('survives malformed requests', async () => {
    expect(await raw('NONSENSE\r\n\r\n')).toMatch(/^HTTP\/1\.1 400 /);
    expect(await raw(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\n${'X-Big: y\r\n'.repeat(5000)}\r\n`)).toMatch(
      /^HTTP\/1\.1 431 /,
    );
    expect(
      await raw(`POST /__vorna/invoke HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nContent-Length: 999999999999\r\n\r\n`),
    ).toMatch(/^HTTP\/1\.1 413 /);
    expect((await fetch(host.base + '/')).status).toBe(200);
  });
});

describe('connections that send nothing', () => {
  // Opened and left silent, as many as a page can make; resolves once all are connected.
  async function silentSockets(port: number, count: number): Promise<Socket[]> {
    return Promise.all(
      Array.from({ length: count }, () => new Promise<Socket>((resolve, reject) => {
        const socket = connect(port, '127.0.0.1', () => resolve(socket));
        socket.on('error', () => undefined);
        socket.once('error', reject);
      })),
    );
  }

  it('cannot take every slot: the page is still answered and its event stream kept', async () => {
    const heard: EventMessage[] = [];
    const off = await listen('vorna:flood-check', (m) => heard.push(m));
    const sockets = await silentSockets(host.port, 300);
    try {
      // Some began a request and then stalled, as a slow sender would.
      sockets.slice(0, 50).forEach((s) => s.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\n`));
      // Each on a new connection, as a page's next call may be (a kept one may have been the
      // longest waiting, and closed to make room).
      const call = (body: unknown) => {
        const text = JSON.stringify(body);
        return raw(
          `POST /__vorna/invoke HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nOrigin: ${host.base}\r\n` +
            `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(text)}\r\nConnection: close\r\n\r\n${text}`,
        );
      };
      const answered = await call({ cmd: 'app_info', args: {} });
      expect(answered).toMatch(/^HTTP\/1\.1 200 /);
      expect(answered).toContain('"platform":"linux"');
      expect(await raw(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nConnection: close\r\n\r\n`)).toMatch(/^HTTP\/1\.1 200 /);
      expect(await call({ cmd: 'plugin:event|emit', args: { event: 'vorna:flood-check', payload: 1 }, window: 'main' })).toMatch(/^HTTP\/1\.1 200 /);
      await expect.poll(() => heard).toEqual([{ event: 'vorna:flood-check', payload: 1 }]);
    } finally {
      off();
      sockets.forEach((s) => s.destroy());
    }
  });

  it('are closed once they have waited past their time, a request begun included', async () => {
    const quick = await startServedHost(path.join(dist, 'site'), { idleMs: 400 });
    try {
      const sockets = await silentSockets(quick.port, 2);
      sockets[1].write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${quick.port}\r\n`);
      const started = Date.now();
      const closedAfter = await Promise.all(sockets.map((s) => new Promise<number>((resolve) => s.once('close', () => resolve(Date.now() - started)))));
      for (const ms of closedAfter) {
        expect(ms).toBeGreaterThanOrEqual(300);
        expect(ms).toBeLessThan(5000);
      }
      // Between two requests on one connection the same wait applies.
      const kept = await new Promise<{ text: string; ms: number }>((resolve) => {
        const socket = connect(quick.port, '127.0.0.1', () => socket.write(`GET /about HTTP/1.1\r\nHost: 127.0.0.1:${quick.port}\r\n\r\n`));
        let text = '';
        const at = Date.now();
        socket.on('data', (d) => (text += String(d)));
        socket.once('close', () => resolve({ text, ms: Date.now() - at }));
      });
      expect(kept.text).toMatch(/^HTTP\/1\.1 200 [\s\S]*about page$/);
      expect(kept.ms).toBeGreaterThanOrEqual(300);
    } finally {
      await quick.stop();
    }
  });
});

describe('clients that hold their slots', () => {
  const BIG = 32 << 20;
  beforeAll(() => writeFileSync(path.join(dist, 'site', 'assets', 'big.bin'), Buffer.alloc(BIG, 7)));
  const request = (port: number, text: string) =>
    new Promise<Socket>((resolve, reject) => {
      const socket = connect(port, '127.0.0.1', () => {
        socket.write(text);
        resolve(socket);
      });
      socket.on('error', () => undefined);
      socket.once('error', reject);
    });
  // A client that asks for a large file and never reads it: the host's answer waits in its send.
  const neverReading = async (port: number) => {
    const s = await request(port, `GET /assets/big.bin HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
    s.pause();
    return s;
  };
  const call = (port: number, origin: string, cmd = 'app_info') => {
    const text = JSON.stringify({ cmd, args: {} });
    return new Promise<string>((resolve, reject) => {
      const socket = connect(port, '127.0.0.1', () =>
        socket.write(
          `POST /__vorna/invoke HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: ${origin}\r\n` +
            `Content-Type: application/json\r\nContent-Length: ${text.length}\r\nConnection: close\r\n\r\n${text}`,
        ),
      );
      let got = '';
      socket.setEncoding('utf8');
      socket.on('data', (d: string) => (got += d));
      socket.on('end', () => resolve(got));
      socket.on('error', reject);
    });
  };

  it("answers the page's call while clients that never read hold every slot, with no wait for them to time out", async () => {
    const held = await startServedHost(path.join(dist, 'site'), { maxConnections: 12, idleMs: 60_000 });
    const clients: Socket[] = [];
    try {
      for (let i = 0; i < 16; i += 1) clients.push(await neverReading(held.port));
      await new Promise((r) => setTimeout(r, 300));
      for (let i = 0; i < 3; i += 1) {
        const answered = await call(held.port, held.base);
        expect(answered).toMatch(/^HTTP\/1\.1 200 /);
        expect(answered).toContain('"platform":"linux"');
      }
    } finally {
      clients.forEach((c) => c.destroy());
      await held.stop();
    }
  });

  it('takes the slot of a client that takes none of its answer for a while', async () => {
    const quick = await startServedHost(path.join(dist, 'site'), { idleMs: 500 });
    try {
      const client = await neverReading(quick.port);
      await new Promise((r) => setTimeout(r, 4000));
      // Read now: what the host had sent before it gave up, and then the end.
      let got = 0;
      client.on('data', (d: Buffer) => (got += d.length));
      const ended = new Promise<void>((resolve) => client.once('close', () => resolve()));
      client.resume();
      await ended;
      expect(got).toBeGreaterThan(0);
      expect(got).toBeLessThan(BIG);
    } finally {
      await quick.stop();
    }
  });

  it('keeps sockets and event streams to their share of the slots, and closes a socket that answers no ping', async () => {
    const held = await startServedHost(path.join(dist, 'site'), { maxConnections: 40, idleMs: 60_000 });
    const open: Socket[] = [];
    try {
      const closed: string[] = [];
      // Each once the host has taken it on: answered the handshake, or begun the stream.
      const live = (text: string, until: string, name: string) =>
        new Promise<Socket>((resolve, reject) => {
          const s = connect(held.port, '127.0.0.1', () => s.write(text));
          let got = '';
          s.setEncoding('latin1');
          s.on('data', (d: string) => {
            got += d;
            if (got.includes(until)) resolve(s);
          });
          s.once('close', () => closed.push(name));
          s.on('error', () => undefined);
          s.once('error', reject);
        });
      for (let i = 0; i < 12; i += 1) {
        open.push(
          await live(
            `GET /__vorna/socket?window=main HTTP/1.1\r\nHost: 127.0.0.1:${held.port}\r\nOrigin: ${held.base}\r\n` +
              'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n',
            '101 Switching Protocols',
            `socket ${i}`,
          ),
        );
        open.push(
          await live(
            `POST /__vorna/events?window=w${i} HTTP/1.1\r\nHost: 127.0.0.1:${held.port}\r\nOrigin: ${held.base}\r\nContent-Length: 0\r\n\r\n`,
            ': connected',
            `stream ${i}`,
          ),
        );
      }
      // A quarter of the slots at most: the quietest give way to the newest, and the page's calls
      // still find a slot.
      const arrived = Array.from({ length: 12 }, (_, i) => [`socket ${i}`, `stream ${i}`]).flat();
      await expect.poll(() => closed.length, { timeout: 5000 }).toBe(24 - 10);
      expect(closed.sort()).toEqual(arrived.slice(0, 14).sort());
      expect(await call(held.port, held.base)).toMatch(/^HTTP\/1\.1 200 /);
    } finally {
      open.forEach((s) => s.destroy());
      await held.stop();
    }

    const quick = await startServedHost(path.join(dist, 'site'), { idleMs: 400 });
    try {
      const s = await request(
        quick.port,
        `GET /__vorna/socket?window=main HTTP/1.1\r\nHost: 127.0.0.1:${quick.port}\r\nOrigin: ${quick.base}\r\n` +
          'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n',
      );
      let data = Buffer.alloc(0);
      s.on('data', (d: Buffer) => (data = Buffer.concat([data, d])));
      await new Promise<void>((resolve) => s.once('close', () => resolve()));
      // The handshake, then a ping it never answered.
      const frames = data.subarray(data.indexOf('\r\n\r\n') + 4);
      expect(frames[0] & 15).toBe(0x9);
    } finally {
      await quick.stop();
    }
  });

  it("refuses another site's large posts from their head, never taking the bodies in", async () => {
    // The host's peak memory: a body read whole would raise it by its size.
    const peak = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${host.pid}/status`, 'utf8'))![1]) * 1024;
    const before = peak();
    const size = 60 << 20;
    const chunk = Buffer.alloc(1 << 20, 0x61);
    // Each is answered from its head alone, before a byte of its body is sent; the body that the
    // client sends anyway is never taken in.
    const posts = ['http://evil.example', null].flatMap((origin) => [1, 2, 3].map(() => origin)).map(
      (origin) =>
        new Promise<string>((resolve) => {
          let got = '';
          let sent = 0;
          const socket = connect(host.port, '127.0.0.1', () =>
            socket.write(
              `POST /__vorna/invoke HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\n${origin ? `Origin: ${origin}\r\n` : ''}` +
                `Content-Type: application/json\r\nContent-Length: ${size}\r\n\r\n`,
            ),
          );
          const pump = () => {
            while (sent < size && !socket.destroyed) {
              sent += chunk.length;
              if (!socket.write(chunk)) return void socket.once('drain', pump);
            }
          };
          socket.setEncoding('utf8');
          socket.once('data', (d: string) => {
            got = d;
            pump();
          });
          socket.on('error', () => undefined);
          socket.on('close', () => resolve(sent < size ? got : 'the whole body was taken'));
        }),
    );
    for (const answered of await Promise.all(posts)) expect(answered).toMatch(/^HTTP\/1\.1 403 /);
    expect(peak() - before).toBeLessThan(32 << 20);
    // And the host still serves the page.
    expect(await call(host.port, host.base)).toMatch(/^HTTP\/1\.1 200 /);
  });
});

describe("the page's command socket", () => {
  it('answers each call under its id, with the window each one names', async () => {
    const { head, frames } = await overSocket(host.base, [
      JSON.stringify({ id: 1, cmd: 'app_info', args: {}, window: 'main' }),
      JSON.stringify({ id: 'two', cmd: 'no_such_command', args: {} }),
      JSON.stringify({ id: 3, cmd: 'plugin:store|keys', args: { path: 'a.json' }, window: 'report-1' }),
    ]);
    expect(head).toMatch(/^HTTP\/1\.1 101 /);
    // The key from the protocol's own example.
    expect(head).toContain('Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=');
    const answers = Object.fromEntries(frames.map((f) => [JSON.parse(f.text).id, JSON.parse(f.text)]));
    expect(answers[1].ok).toMatchObject({ platform: 'linux', dataDir: host.dataDir });
    expect(answers.two).toEqual({ id: 'two', error: 'Command no_such_command not found' });
    expect(answers[3]).toEqual({ id: 3, error: 'plugin:store|keys not allowed on window "report-1"' });
  });

  it('is refused to another origin, to none and to a rebound name', async () => {
    for (const origin of ['http://evil.example', `http://127.0.0.1:${host.port + 1}`, 'null', null]) {
      const { head, frames } = await overSocket(origin, [JSON.stringify({ id: 1, cmd: 'app_info', args: {} })]);
      expect(head, String(origin)).toMatch(/^HTTP\/1\.1 403 /);
      expect(frames).toEqual([]);
    }
    const rebound = await overSocket(`http://evil.example:${host.port}`, [], 0, `evil.example:${host.port}`);
    expect(rebound.head).toMatch(/^HTTP\/1\.1 421 /);
  });

  it('closes on a frame that is not a masked call, and the host serves on', async () => {
    const unmasked = Buffer.concat([Buffer.from([0x81, 2]), Buffer.from('{}')]);
    // A first part of one byte, then a last part claiming 2^64 - 1 bytes: together they pass 2^64.
    const endless = Buffer.from([0x01, 0x81, 0, 0, 0, 0, 0x7b, 0x80, 0xff, ...Array(8).fill(0xff), 0, 0, 0, 0]);
    const call = JSON.stringify({ id: 1, cmd: 'app_info', args: {} });
    // A masked frame of any opcode and payload, with the final bit as given.
    const masked = (opcode: number, payload: Buffer | string, fin = true) => {
      const body = Buffer.from(payload);
      const len = body.length < 126 ? Buffer.from([0x80 | body.length]) : Buffer.from([0x80 | 126, body.length >> 8, body.length & 255]);
      return Buffer.concat([Buffer.from([(fin ? 0x80 : 0) | opcode]), len, Buffer.from([0, 0, 0, 0]), body]);
    };
    for (const [label, bad, code] of [
      ['unmasked', [unmasked], 1002],
      ['lengths that pass 2^64 together', [endless], 1009],
      ['not json', ['not json'], 1007],
      ['a call without an id', [JSON.stringify({ cmd: 'app_info' })], 1007],
      // Taken as a call, a stray continuation or a second message begun inside the first would
      // run a command the page never sent whole.
      ['a continuation with no message begun', [masked(0x0, call)], 1002],
      ['a new text frame inside an unfinished message', [masked(0x1, '{"id":2,', false), masked(0x1, call)], 1002],
      ['a ping over 125 bytes', [masked(0x9, 'p'.repeat(200))], 1002],
      ['a ping in parts', [masked(0x9, 'ping', false)], 1002],
    ] as const) {
      const { frames } = await overSocket(host.base, [...bad], 1);
      expect(frames, label).toHaveLength(1);
      expect(frames.at(-1), label).toMatchObject({ opcode: 8, code });
    }
    // The rules leave a message in parts with a ping between them alone.
    const parted = await overSocket(host.base, [masked(0x1, call.slice(0, 5), false), masked(0x9, 'hi'), masked(0x0, call.slice(5))], 2);
    expect(parted.frames.map((f) => f.opcode)).toEqual([0xa, 0x1]);
    expect(JSON.parse(parted.frames[1].text)).toMatchObject({ id: 1, ok: { platform: 'linux' } });
    expect((await overSocket(host.base, [JSON.stringify({ id: 9, cmd: 'app_info', args: {} })])).frames).toHaveLength(1);
  });
});

describe('only the page of this origin may use the channel', () => {
  const body = JSON.stringify({ cmd: 'app_info', args: {} });

  it('refuses commands from another origin or without one', async () => {
    for (const origin of ['http://evil.example', `http://127.0.0.1:${host.port + 1}`, 'null']) {
      const res = await fetch(`${host.base}/__vorna/invoke`, { method: 'POST', headers: { Origin: origin }, body });
      expect(res.status).toBe(403);
      expect(await res.json()).toEqual({ error: 'Forbidden origin' });
    }
    const none = await raw(
      `POST /__vorna/invoke HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nContent-Length: ${body.length}\r\n\r\n${body}`,
    );
    expect(none).toMatch(/^HTTP\/1\.1 403 /);
    const events = await fetch(`${host.base}/__vorna/events?window=main`, { method: 'POST', headers: { Origin: 'http://evil.example' } });
    expect(events.status).toBe(403);
  });

  it('lists no window for an event stream another site can ask for', async () => {
    const told: EventMessage[] = [];
    const off = await listen('vorna://window-closed', (m) => told.push(m));
    try {
      const head = `Host: 127.0.0.1:${host.port}\r\nConnection: close\r\n`;
      for (const [label, request] of [
        // What a script or image tag on another site's page sends.
        ['no origin', `GET /__vorna/events?window=customer HTTP/1.1\r\n${head}Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n\r\n`],
        ['no origin and no fetch marker', `GET /__vorna/events?window=customer HTTP/1.1\r\n${head}\r\n`],
        ['a post without an origin', `POST /__vorna/events?window=customer HTTP/1.1\r\n${head}Content-Length: 0\r\n\r\n`],
        [
          'marked as from another site',
          `POST /__vorna/events?window=customer HTTP/1.1\r\n${head}Origin: ${host.base}\r\nSec-Fetch-Site: cross-site\r\nContent-Length: 0\r\n\r\n`,
        ],
        [
          'marked as from a sibling site',
          `POST /__vorna/events?window=customer HTTP/1.1\r\n${head}Origin: ${host.base}\r\nSec-Fetch-Site: same-site\r\nContent-Length: 0\r\n\r\n`,
        ],
      ] as const) {
        expect(await raw(request), label).toMatch(/^HTTP\/1\.1 403 /);
      }
      expect(await getTransport().invoke('plugin:window|get_all_windows', {})).toEqual(['main']);
      // What the page itself sends (Chromium adds the same-origin marker), still let in.
      const page = await raw(
        `POST /__vorna/events?window=customer HTTP/1.1\r\n${head}Origin: ${host.base}\r\nSec-Fetch-Site: same-origin\r\n` +
          'Sec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\nContent-Length: 0\r\n\r\n',
        ': connected',
      );
      expect(page).toMatch(/^HTTP\/1\.1 200 /);
      // Each thing once: a loaded host can notice a dropped stream twice.
      await expect.poll(() => [...new Set(told.map((m) => JSON.stringify(m)))], { timeout: 5000 }).toEqual([
        JSON.stringify({ event: 'vorna://window-closed', payload: { label: 'customer' } }),
      ]);
    } finally {
      off();
    }
  });

  it('refuses a request that names another host (a rebound name)', async () => {
    const text = await raw(
      `POST /__vorna/invoke HTTP/1.1\r\nHost: evil.example:${host.port}\r\nOrigin: http://evil.example:${host.port}\r\n` +
        `Content-Length: ${body.length}\r\n\r\n${body}`,
    );
    expect(text).toMatch(/^HTTP\/1\.1 421 /);
    expect(text).not.toContain('dataDir');
  });
});
