// The page channel of the browser harness against the real command host: commands, window
// labels, events between windows, the served files and the origin rules.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { getTransport } from '../../data/native/transport';
import { emit, emitTo, harnessChannel, installChannel, listen, type EventMessage } from '../../shell/native';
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
function raw(request: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const socket = connect(host.port, '127.0.0.1', () => socket.write(request));
    let text = '';
    socket.setEncoding('utf8');
    socket.on('data', (d: string) => (text += d));
    socket.on('end', () => resolve(text));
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
    const events = await fetch(`${host.base}/__vorna/events?window=main`, { headers: { Origin: 'http://evil.example' } });
    expect(events.status).toBe(403);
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
