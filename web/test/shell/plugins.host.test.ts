// The page's plugin wrappers over the real command host: the store file, the HTTP client against
// a loopback server, windows, printing and the opener.
import { readFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { getTransport } from '../../data/native/transport';
import {
  availableMonitors,
  closeWindow,
  createWindow,
  harnessChannel,
  installChannel,
  openUrl,
  printPage,
  shellFetch,
  ShellStore,
  windowLabels,
} from '../../shell/native';
import { startServedHost, type ServedHost } from './serve';

let host: ServedHost;
let server: Server;
let site = '';
let release: (() => void) | null = null;

function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve) => {
    const parts: Buffer[] = [];
    req.on('data', (c: Buffer) => parts.push(c));
    req.on('end', () => resolve(Buffer.concat(parts)));
  });
}

beforeAll(async () => {
  host = await startServedHost();
  installChannel(harnessChannel({ base: host.base, label: 'main', sendOrigin: true }));
  server = createServer(async (req, res) => {
    const body = await readBody(req);
    if (req.url?.startsWith('/echo')) {
      res.setHeader('Content-Type', 'application/json');
      res.end(
        JSON.stringify({
          method: req.method,
          url: req.url,
          headers: req.headers,
          body: body.toString('base64'),
        }),
      );
    } else if (req.url === '/big') {
      res.setHeader('Content-Type', 'application/octet-stream');
      const block = Buffer.alloc(1 << 20);
      for (let i = 0; i < block.length; i++) block[i] = (i * 7) & 0xff;
      res.end(Buffer.concat([block, block, block]));
    } else if (req.url === '/empty') {
      res.statusCode = 204;
      res.end();
    } else if (req.url === '/slow-head') {
      release = () => res.end('late');
    } else if (req.url === '/slow-body') {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.write('first part;');
      release = () => res.end('rest');
    } else {
      res.statusCode = 404;
      res.end('not here');
    }
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  site = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  release?.();
  installChannel(null);
  server?.closeAllConnections();
  await new Promise((r) => server?.close(r));
  await host?.stop();
});

describe('store', () => {
  it('keeps values in a JSON file in the data folder, shared by every window', async () => {
    const store = await ShellStore.load('vorna-desktop-store.json');
    expect(await store.get('settings')).toBeUndefined();
    await store.set('settings', { lockMinutes: 15, install: { mode: 'offline' } });
    await store.set('flag', null);
    expect(await store.get('flag')).toBeNull();
    expect(await store.has('flag')).toBe(true);
    expect(await store.keys()).toEqual(['settings', 'flag']);
    expect(await store.delete('flag')).toBe(true);
    const file = JSON.parse(readFileSync(path.join(host.dataDir, 'vorna-desktop-store.json'), 'utf8'));
    expect(file).toEqual({ settings: { lockMinutes: 15, install: { mode: 'offline' } } });

    const fromCustomer = harnessChannel({ base: host.base, label: 'customer', sendOrigin: true });
    const seen = (await fromCustomer.transport.invoke('plugin:store|get', {
      path: 'vorna-desktop-store.json',
      key: 'settings',
    })) as { value: unknown };
    expect(seen.value).toEqual({ lockMinutes: 15, install: { mode: 'offline' } });
    await expect(ShellStore.load('../outside.json')).rejects.toBe('Invalid store name: ../outside.json');
  });
});

describe('shellFetch', () => {
  it('sends methods, headers and text bodies, and reads JSON answers', async () => {
    const res = await shellFetch(`${site}/echo?q=1`, { headers: { 'X-Business-ID': 'b1' } });
    expect(res.status).toBe(200);
    expect(res.ok).toBe(true);
    expect(res.url).toBe(`${site}/echo?q=1`);
    expect(res.headers.get('content-type')).toBe('application/json');
    const got = await res.json();
    expect(got).toMatchObject({ method: 'GET', url: '/echo?q=1', headers: { 'x-business-id': 'b1' } });

    const post = await (
      await shellFetch(`${site}/echo`, { method: 'POST', body: JSON.stringify({ a: '₦1' }), headers: { 'Content-Type': 'application/json' } })
    ).json();
    expect(post.headers['content-type']).toBe('application/json');
    expect(Buffer.from(post.body, 'base64').toString()).toBe('{"a":"₦1"}');

    const plain = await (await shellFetch(`${site}/echo`, { method: 'PUT', body: 'hello' })).json();
    expect(plain.method).toBe('PUT');
    expect(plain.headers['content-type']).toBe('text/plain;charset=UTF-8');

    const missing = await shellFetch(`${site}/nowhere`);
    expect(missing.status).toBe(404);
    expect(await missing.text()).toBe('not here');

    const empty = await shellFetch(`${site}/empty`, { method: 'DELETE' });
    expect(empty.status).toBe(204);
    expect(empty.body).toBeNull();
  });

  it('sends bytes and multipart forms', async () => {
    const bytes = new Uint8Array([0, 1, 2, 255, 254, 0]);
    const b = await (await shellFetch(`${site}/echo`, { method: 'POST', body: bytes })).json();
    expect(Buffer.from(b.body, 'base64')).toEqual(Buffer.from(bytes));

    const form = new FormData();
    form.append('has_sku', 'true');
    form.append('file', new Blob(['name,price\nRice,1500\n'], { type: 'text/csv' }), 'items.csv');
    const f = await (
      await shellFetch(`${site}/echo`, { method: 'POST', body: form, headers: { 'Content-Type': 'application/json' } })
    ).json();
    expect(f.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    const text = Buffer.from(f.body, 'base64').toString();
    expect(text).toContain('name="has_sku"\r\n\r\ntrue\r\n');
    expect(text).toContain('name="file"; filename="items.csv"\r\nContent-Type: text/csv\r\n\r\nname,price\nRice,1500\n');
  });

  it('streams a large body whole', async () => {
    const res = await shellFetch(`${site}/big`);
    const data = new Uint8Array(await res.arrayBuffer());
    expect(data.length).toBe(3 << 20);
    for (const i of [0, 1, 4095, (1 << 20) + 17, (3 << 20) - 1]) expect(data[i]).toBe(((i % (1 << 20)) * 7) & 0xff);
  });

  it('refuses other schemes', async () => {
    for (const url of ['file:///etc/passwd', 'ftp://127.0.0.1/', 'data:text/plain,x']) {
      await expect(shellFetch(url)).rejects.toThrow(`url not allowed on the configured scope: ${url}`);
    }
  });

  it('cancels with "Request cancelled" before the answer and while the body comes', async () => {
    const early = new AbortController();
    const pending = shellFetch(`${site}/slow-head`, { signal: early.signal });
    await new Promise((r) => setTimeout(r, 100));
    early.abort();
    await expect(pending).rejects.toThrow('Request cancelled');
    release?.();

    const late = new AbortController();
    const res = await shellFetch(`${site}/slow-body`, { signal: late.signal });
    const reader = res.body!.getReader();
    const first = await reader.read();
    expect(new TextDecoder().decode(first.value)).toBe('first part;');
    const next = reader.read();
    late.abort();
    await expect(next).rejects.toThrow('Request cancelled');
    release?.();

    const already = new AbortController();
    already.abort();
    await expect(shellFetch(`${site}/echo`, { signal: already.signal })).rejects.toThrow('Request cancelled');
  });
});

describe('windows, printing and the opener', () => {
  it('opens and closes the customer window and reports what it asked of the shell', async () => {
    expect(await availableMonitors()).toHaveLength(1);
    await createWindow({ label: 'customer', url: 'index.html', title: 'Customer display', fullscreen: true, decorations: false, focus: false });
    expect(await windowLabels()).toEqual(['main', 'customer']);
    await expect(createWindow({ label: 'customer' })).rejects.toBe('a window with label `customer` already exists');
    await expect(createWindow({ label: 'w', url: 'https://evil.example/' })).rejects.toBe(
      "A window may only load the application's own pages: https://evil.example/",
    );
    await closeWindow('customer');
    expect(await windowLabels()).toEqual(['main']);
    await printPage();
    await openUrl('https://vorna.example/help');
    await expect(openUrl('file:///etc/passwd')).rejects.toBe('Not allowed to open url file:///etc/passwd');

    const log = (await getTransport().invoke('host_shell_log', {})) as Record<string, unknown[]>;
    expect(log.windows.map((w) => (w as { op: string }).op)).toEqual(['create', 'close']);
    expect(log.printed).toEqual(['main']);
    expect(log.opened).toEqual(['https://vorna.example/help']);
  });
});
