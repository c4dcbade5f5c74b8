import { describe, expect, it, vi } from 'vitest';
import { isOfflineUnavailable, isStoreNotReady, OfflineUnavailableError } from '../native/errors';
import { setStoreOpening } from '../native/scope';
import type { Settings } from '../settings/types';
import { CloudClient, type LocalService } from './client';
import { makeEndpoints } from './endpoints';
import { isTransientFailure, RequestError } from './errors';
import { buildUrl, type FetchInit, type Timers } from './http';
import { movementDeltaText, movementFromTransaction, movementReasonText, movementsFromAnswer } from './movements';
import { cloudErrorText, fieldErrors, imageOf } from './readers';
import { normalizeTime, normalizeTimes } from './times';
import { MemorySettings } from '../../test/support/memory-settings';
import { failure } from '../../test/support/failure';

const BASE = 'https://api.test/api/v1';


interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

type Handler = (req: Sent, init: FetchInit) => Response | Promise<Response>;

function json(status: number, body: unknown, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json', ...headers } });
}

// Timers that only fire when told.
function manualTimers() {
  const pending = new Map<number, { fn: () => void; ms: number }>();
  let next = 1;
  const timers: Timers = {
    setTimeout: (fn, ms) => {
      pending.set(next, { fn, ms });
      return next++;
    },
    clearTimeout: (h) => {
      pending.delete(h as number);
    },
  };
  return {
    timers,
    fireAll() {
      for (const [id, t] of [...pending]) {
        pending.delete(id);
        t.fn();
      }
    },
  };
}

function setup(handler: Handler, record: Settings = {}, timers: Timers = manualTimers().timers) {
  const sent: Sent[] = [];
  const monitor = {
    online: true,
    definitelyOffline: false,
    successes: 0,
    failures: 0,
    isOnline() {
      return this.online;
    },
    isDefinitelyOffline() {
      return this.definitelyOffline;
    },
    reportSuccess() {
      this.successes += 1;
    },
    reportFailure() {
      this.failures += 1;
    },
    setProbe: vi.fn(),
  };
  const settings = new MemorySettings({ ...record });
  const cloud = new CloudClient({
    settings,
    apiBase: () => BASE,
    buildClientId: 'BUILDCLIENT00001',
    monitor,
    fetch: () => async (url, init) => {
      const body = typeof init.body === 'string' ? JSON.parse(init.body) : init.body;
      const req = { url, method: init.method, headers: init.headers, body };
      sent.push(req);
      return handler(req, init);
    },
    timers,
  });
  return { cloud, sent, monitor, settings, api: makeEndpoints(cloud) };
}

describe('building requests', () => {
  it('encodes query values and drops empty ones', () => {
    expect(buildUrl(`${BASE}//`, 'orders/', { a: 'x&b=1', b: null, c: undefined, d: '', e: 0, f: false })).toBe(
      `${BASE}/orders/?a=x%26b%3D1&e=0&f=false`,
    );
    expect(buildUrl(BASE, '/users/2fa?mfa_type=email', { x: 'a b' })).toBe(`${BASE}/users/2fa?mfa_type=email&x=a%20b`);
    expect(buildUrl(BASE, 'https://other.test/x', { q: 1 })).toBe('https://other.test/x?q=1');
  });

  it('sends the gate headers and the device header only to the API base', async () => {
    const { api, sent } = setup(() => json(200, {}), {
      accessToken: 'AT',
      xApiKey: 'K',
      businessId: 'b1',
      deviceIds: { b1: 'dev-b1', b2: 'dev-b2' },
      install: { deviceId: 'dev-offline' },
    });
    await api.taxesApi.get();
    expect(sent[0].headers).toMatchObject({
      'Content-Type': 'application/json',
      Authorization: 'Bearer AT',
      'x-api-key': 'K',
      'X-Business-ID': 'b1',
      'Client-ID': 'BUILDCLIENT00001',
      'X-Device-ID': 'dev-b1',
    });
  });

  it.each([
    ['the base itself', BASE, {}, 'dev-b1'],
    ['a path under the base', `${BASE}/x`, {}, 'dev-b1'],
    ['a query on the base', `${BASE}?x=1`, {}, 'dev-b1'],
    ['another host', 'https://elsewhere.test/api/v1/x', {}, undefined],
    ['a look-alike prefix', `${BASE}x/y`, {}, undefined],
    ['a request naming its business', `${BASE}/x`, { 'x-business-id': 'b2' }, 'dev-b2'],
    ['a request with its own device header', `${BASE}/x`, { 'X-Device-ID': 'mine' }, 'mine'],
  ])('X-Device-ID for %s', async (_name, url, headers, expected) => {
    const { cloud, sent } = setup(() => json(200, {}), { businessId: 'b1', deviceIds: { b1: 'dev-b1', b2: 'dev-b2' } });
    await cloud.transport(url, { method: 'GET', headers: headers as Record<string, string> });
    const h = sent[0].headers;
    const device = Object.entries(h).find(([k]) => k.toLowerCase() === 'x-device-id')?.[1];
    expect(device).toBe(expected);
  });

  it('falls back to the offline store device and a configured client id', async () => {
    const { cloud, sent } = setup(() => json(200, {}), { clientId: 'OWNCLIENT', install: { deviceId: 'dev-offline' } });
    await cloud.http.get('/x');
    expect(sent[0].headers['X-Device-ID']).toBe('dev-offline');
    expect(sent[0].headers['Client-ID']).toBe('OWNCLIENT');
    expect(sent[0].headers.Authorization).toBeUndefined();
  });

  it('refuses before sending when the cloud is off, the computer offline or no business is chosen', async () => {
    const { cloud, api, sent, monitor } = setup(() => json(200, {}));
    const e1 = await failure(api.customOrdersApi.list());
    expect([e1.code, e1.message]).toEqual(['bad-request', 'Choose a business before using custom orders.']);
    monitor.definitelyOffline = true;
    const e2 = await failure(api.taxesApi.get());
    expect([e2.code, e2.message]).toEqual(['network', 'Network Error: no internet connection']);
    cloud.setCloudAccess(false);
    const e3 = await failure(api.taxesApi.get());
    expect([e3.code, e3.message]).toEqual(['network', 'This is not available without a Vorna account.']);
    expect(sent).toEqual([]);
  });

  it('sends form data without a content type and other bodies as JSON', async () => {
    const { api, sent } = setup((_req, init) => {
      expect(init.body instanceof FormData || typeof init.body === 'string').toBe(true);
      return json(200, {});
    });
    await api.inventoryApi.import(new Blob(['a,b']), true);
    expect(sent[0].url).toBe(`${BASE}/inventory/import?has_sku=true`);
    expect(Object.keys(sent[0].headers).map((k) => k.toLowerCase())).not.toContain('content-type');
    await api.walletApi.makeDefaultPayout('01/23?x');
    expect(sent[1].url).toBe(`${BASE}/wallet/payout-details/01%2F23%3Fx`);
    expect(sent[1].body).toEqual({ account_number: '01/23?x', is_default: true });
  });
});

describe('reading answers', () => {
  it('normalises zone-less times in JSON answers', async () => {
    const { cloud, monitor } = setup(() =>
      json(200, { at: '2025-01-02 03:04:05', list: [{ t: '2025-01-02T03:04' }], keep: '2025-01-02T03:04:05+01:00' }),
    );
    const res = await cloud.http.get('/x');
    expect(res.data).toEqual({ at: '2025-01-02T03:04:05Z', list: [{ t: '2025-01-02T03:04Z' }], keep: '2025-01-02T03:04:05+01:00' });
    expect(monitor.successes).toBe(1);
    expect(normalizeTime('2025-01-02 03:04:05.123')).toBe('2025-01-02T03:04:05.123Z');
    expect(normalizeTime(5)).toBeNull();
    let deep: unknown = '2025-01-02 03:04';
    for (let i = 0; i < 40; i++) deep = [deep];
    expect(JSON.stringify(normalizeTimes(deep))).toContain('2025-01-02 03:04');
  });

  it('maps failures to their codes and texts', async () => {
    const cases: Array<[Handler, string, string, number, number]> = [
      [() => json(404, { detail: 'Not here' }), 'bad-response', 'Request failed with status code 404', 1, 0],
      [() => Promise.reject(new Error('ECONNREFUSED')), 'network', 'Network Error: ECONNREFUSED', 0, 1],
      [() => Promise.reject(''), 'network', 'Network Error', 0, 1],
      [() => new Response('{"cut', { status: 200, headers: { 'content-type': 'application/json' } }), 'network', 'Network Error: ', 0, 0],
    ];
    for (const [handler, code, message, successes, failures] of cases) {
      const { cloud, monitor } = setup(handler);
      const e = await failure(cloud.http.get('/x'));
      expect(e.code).toBe(code);
      expect(e.message.startsWith(message)).toBe(true);
      expect([monitor.successes, monitor.failures]).toEqual([successes, failures]);
    }
  });

  it('gives up after the timeout', async () => {
    const t = manualTimers();
    const { cloud } = setup(
      (_req, init) =>
        new Promise((_, reject) => init.signal!.addEventListener('abort', () => reject(init.signal!.reason))),
      {},
      t.timers,
    );
    const pending = failure(cloud.http.get('/slow', { timeout: 6000 }));
    await Promise.resolve();
    await new Promise((r) => setImmediate(r));
    t.fireAll();
    const e = await pending;
    expect([e.code, e.message]).toEqual(['timed-out', 'timeout of 6000ms exceeded']);
    expect(isTransientFailure(e)).toBe(true);
  });

  it('reads field errors and error texts', () => {
    const err = (status: number, data: unknown) =>
      new RequestError('Request failed with status code ' + status, 'bad-response', undefined, {
        data,
        status,
        statusText: '',
        headers: {},
        config: { url: '/' },
      });
    const dup = err(422, {
      detail: [
        { loc: ['body', 'email'], msg: 'first' },
        { loc: ['body', 'email'], msg: 'second' },
        { field: 'name', message: 'Name is needed' },
      ],
    });
    expect(fieldErrors(dup)).toEqual({ email: 'first', name: 'Name is needed' });
    expect(fieldErrors(err(400, dup.response!.data))).toEqual({});
    expect(cloudErrorText(err(422, { detail: [{ field: 'email', message: 'Email is taken' }] }))).toBe('Email is taken');
    expect(cloudErrorText(err(422, { detail: [{ field: 'phone', message: 'Too short' }] }))).toBe('phone: Too short');
    expect(cloudErrorText(err(429, { detail: 'slow down' }))).toBe('Too many requests. Wait a moment and try again.');
    expect(cloudErrorText(err(400, { detail: 'Bad code' }))).toBe('Bad code');
    expect(cloudErrorText(err(400, { error: '', message: 'From message' }))).toBe('From message');
    // The transport's own words never reach a screen: no body, the screen's fallback; no answer, no connection.
    expect(cloudErrorText(err(500, 'plain text'))).toBe('Something went wrong.');
    expect(cloudErrorText(err(401, ''), 'Login failed. Please check your credentials.')).toBe('Login failed. Please check your credentials.');
    expect(cloudErrorText(new RequestError('Network Error', 'network'), 'Fallback.')).toBe('Could not reach Vorna. Check the internet connection and try again.');
    expect(cloudErrorText(new RequestError('timeout of 30000ms exceeded', 'timed-out'), 'Fallback.')).toBe('Could not reach Vorna. Check the internet connection and try again.');
    expect(cloudErrorText(new Error('x'), 'Fallback.')).toBe('Fallback.');
  });

  it('turns image answers into data URLs', () => {
    const res = (data: unknown, headers: Record<string, string> = {}) => ({ data, status: 200, statusText: '', headers, config: { url: '/' } });
    expect(imageOf(res('data:image/gif;base64,AA'))).toBe('data:image/gif;base64,AA');
    expect(imageOf(res('iVBOR'))).toBe('data:image/png;base64,iVBOR');
    const bytes = new Uint8Array(20000).map((_, i) => i % 251);
    const url = imageOf(res(bytes.buffer, { 'content-type': 'image/svg+xml' }));
    expect(url.startsWith('data:image/svg+xml;base64,')).toBe(true);
    expect(Buffer.from(url.split(',')[1], 'base64').equals(Buffer.from(bytes))).toBe(true);
  });
});

describe('session refresh', () => {
  it('refreshes once for concurrent 401s and resends each request once', async () => {
    let releaseRefresh: () => void = () => undefined;
    const refreshGate = new Promise<void>((r) => (releaseRefresh = r));
    const { api, sent, settings } = setup(
      async (req) => {
        if (req.url.endsWith('/auth/refresh')) {
          await refreshGate;
          return json(200, { access_token: 'AT2', refresh_token: 'RT2' });
        }
        return req.headers.Authorization === 'Bearer AT2' ? json(200, { ok: req.url }) : json(401, { detail: 'expired' });
      },
      { accessToken: 'AT1', refreshToken: 'RT1' },
    );
    const a = api.taxesApi.get();
    const b = api.rolesApi.list();
    // Both 401s come in while the refresh is still held, so they must share it.
    for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
    releaseRefresh();
    expect(await Promise.all([a, b])).toEqual([{ ok: `${BASE}/business/taxes` }, { ok: `${BASE}/roles/` }]);
    const refreshes = sent.filter((s) => s.url.endsWith('/auth/refresh'));
    expect(refreshes).toHaveLength(1);
    expect(refreshes[0]).toMatchObject({ method: 'POST', body: { refresh_token: 'RT1' } });
    expect(refreshes[0].headers).toEqual({ 'Content-Type': 'application/json', 'Client-ID': 'BUILDCLIENT00001' });
    expect(sent).toHaveLength(5);
    expect(settings.get()).toMatchObject({ accessToken: 'AT2', refreshToken: 'RT2' });
  });

  it('hands a second 401 to the caller', async () => {
    const { api, sent } = setup(
      (req) => (req.url.endsWith('/auth/refresh') ? json(200, { access_token: 'AT2' }) : json(401, {})),
      { accessToken: 'AT1', refreshToken: 'RT1' },
    );
    const e = await failure(api.taxesApi.get());
    expect(e.response.status).toBe(401);
    expect(sent.map((s) => s.url.replace(BASE, ''))).toEqual(['/business/taxes', '/auth/refresh', '/business/taxes']);
  });

  it.each([
    ['refused with 403', () => json(403, {}), {}],
    ['refused with 400', () => json(400, {}), {}],
    ['failing on the server', () => json(500, {}), { accessToken: 'AT1', refreshToken: 'RT1' }],
    ['unreachable', () => Promise.reject(new Error('down')), { accessToken: 'AT1', refreshToken: 'RT1' }],
    ['answered without a token', () => json(200, { nothing: true }), { accessToken: 'AT1', refreshToken: 'RT1' }],
  ])('a refresh %s leaves the session as expected', async (_name, refresh, session) => {
    const { api, settings } = setup(
      (req) => (req.url.endsWith('/auth/refresh') ? refresh() : json(401, {})),
      { accessToken: 'AT1', refreshToken: 'RT1' },
    );
    await failure(api.taxesApi.get());
    await Promise.resolve();
    expect(settings.get()).toEqual(session);
  });
});

describe('offline copies', () => {
  it('answers from the copy while offline and keeps the copy fresh', async () => {
    let me = { name: 'Ada' };
    let fail = false;
    const { api, sent, monitor, settings } = setup(() => (fail ? Promise.reject(new Error('down')) : json(200, me)), {
      businessId: 'b1',
    });
    expect(await api.authApi.me()).toEqual({ name: 'Ada' });
    expect(settings.get().cache).toEqual({ me: { name: 'Ada' } });
    monitor.online = false;
    me = { name: 'Changed' };
    expect(await api.authApi.me()).toEqual({ name: 'Ada' });
    expect(sent).toHaveLength(1);
    monitor.online = true;
    fail = true;
    expect(await api.authApi.me()).toEqual({ name: 'Ada' });
    fail = false;
    expect(await api.businessApi.get()).toEqual({ name: 'Changed' });
    expect(Object.keys(settings.get().cache!)).toEqual(['me', 'b1:business']);
    expect(sent.at(-1)!.url).toBe(`${BASE}/business/`);
  });

  it('needs the internet the first time, and passes other failures on', async () => {
    const { api, monitor } = setup(() => Promise.reject(new Error('down')));
    monitor.online = false;
    const e = await failure(api.authApi.businesses());
    expect(isOfflineUnavailable(e)).toBe(true);
    expect(e.message).toBe('This needs an internet connection the first time.');
    const { api: api2 } = setup(() => json(403, { detail: 'no' }));
    expect((await failure(api2.authApi.me())).code).toBe('bad-response');
  });
});

describe('local-first routing', () => {
  function service(overrides: Partial<LocalService> = {}): LocalService & { syncSoon: ReturnType<typeof vi.fn> } {
    return {
      inventory: { list: vi.fn(async () => ({ items: ['local'] })), create: vi.fn(async () => Promise.reject(new OfflineUnavailableError())) },
      customers: {},
      sales: { create: vi.fn(async () => ({ id: 's1' })) },
      syncSoon: vi.fn(),
      ...overrides,
    } as never;
  }

  it('goes to the cloud without a service, unless a store is still opening', async () => {
    const { api, sent } = setup(() => json(200, { remote: true }));
    expect(await api.inventoryApi.list({ q: 'a', sort: 'name', dir: 'asc' })).toEqual({ remote: true });
    expect(sent[0].url).toBe(`${BASE}/inventory/?q=a`);
    setStoreOpening(true);
    try {
      expect(isStoreNotReady(await failure(api.inventoryApi.list()))).toBe(true);
    } finally {
      setStoreOpening(false);
    }
    const e = await failure(api.salesApi.find({}));
    expect(e.message).toBe('The Sales screen reads the sales kept on this computer, which are not available here.');
    expect(await api.salesApi.byCardReference('x')).toEqual([]);
  });

  it('serves from the service and falls back to the cloud only when it cannot, online', async () => {
    const { cloud, api, sent, monitor } = setup(() => json(200, { remote: true }));
    const svc = service();
    setStoreOpening(true);
    cloud.registerLocalService(svc);
    expect(await api.inventoryApi.list()).toEqual({ items: ['local'] });
    expect(await api.inventoryApi.create({ name: 'Tea' })).toEqual({ remote: true });
    expect(svc.syncSoon).toHaveBeenCalledTimes(1);
    monitor.online = false;
    expect(isOfflineUnavailable(await failure(api.inventoryApi.create({ name: 'Tea' })))).toBe(true);
    // A store with no business facet cannot serve the business record either.
    monitor.online = true;
    expect(await api.businessApi.get()).toEqual({ remote: true });
    expect(sent.map((s) => s.url.replace(BASE, ''))).toEqual(['/inventory/', '/business/']);
  });

  it('puts the permission guard in front of a store without a business facet', async () => {
    const { cloud, api } = setup(() => json(200, {}));
    const svc = service();
    cloud.registerLocalService(svc);
    cloud.setPermissionTest(() => false);
    await expect(api.salesApi.create({ items: [] })).rejects.toThrow('Your role does not allow this. Ask the owner.');
    expect(svc.sales.create).not.toHaveBeenCalled();
    cloud.setPermissionTest(null);
    expect(await api.salesApi.create({ items: [] })).toEqual({ id: 's1' });
  });
});

describe('endpoints', () => {
  it('adds a member by the older route only when the newer one is missing, never after a failure that may have written', async () => {
    const answers: Record<string, Response> = {};
    const { api, sent } = setup((req) => answers[`${req.method} ${req.url.replace(BASE, '')}`] ?? json(200, {}));
    const adds = () => sent.filter((s) => s.method === 'POST').map((s) => s.url.replace(BASE, ''));
    const body = { name: 'Chika', email: 'c@x.ng', role_id: 'r1', role: 'r1' };

    answers['POST /business/operators'] = json(404, { detail: 'Not Found' });
    answers['POST /users/'] = json(201, { id: 'm1' });
    expect(await api.businessApi.addOperator(body)).toEqual({ id: 'm1' });
    expect(adds()).toEqual(['/business/operators', '/users/']);

    sent.length = 0;
    answers['POST /business/operators'] = json(503, { detail: 'Busy' });
    await expect(api.businessApi.addOperator(body)).rejects.toThrow();
    expect(adds()).toEqual(['/business/operators']);
  });

  it('shapes the answers the screens rely on', async () => {
    const answers: Record<string, Response | (() => Response)> = {};
    const { api, sent } = setup((req) => {
      const key = `${req.method} ${req.url.replace(BASE, '').split('?')[0]}`;
      const a = answers[key];
      return typeof a === 'function' ? a() : a ?? json(200, {});
    });
    answers['GET /business/locations'] = json(200, { id: 'l1' });
    expect(await api.businessApi.locations()).toEqual([{ id: 'l1' }]);
    answers['POST /auth/login'] = json(202, { challenge: 'c' });
    expect(await api.authApi.login('a@b.c', 'pw')).toEqual({ kind: 'two_factor', challenge: { challenge: 'c' } });
    expect(sent.at(-1)!.body).toEqual({ email: 'a@b.c', password: 'pw' });
    answers['POST /users/2fa/disable'] = json(200, { message: 'Off' });
    expect(await api.twoFactorApi.disable()).toEqual({ kind: 'done', message: 'Off' });
    answers['GET /business/operators'] = json(500, {});
    answers['GET /users/'] = json(200, [{ id: 'u' }]);
    expect(await api.businessApi.operators()).toEqual([{ id: 'u' }]);
    await api.authApi.confirmEmail('t&k=1');
    expect(sent.at(-1)!.url).toBe(`${BASE}/auth/confirm?token=t%26k%3D1`);
    await api.ledgerApi.auditTrail({ per_page: 10, start_date: '', page: 2 });
    expect(sent.at(-1)!.url).toBe(`${BASE}/business-ledger/audit-trail?page=2&limit=10`);
    answers['POST /auth/logout'] = json(500, {});
    expect(await api.authApi.logout()).toEqual({});

    answers['GET /sales/s1'] = json(200, { items: [{ item_id: 'p1', sku: 'A', quantity: 2, price: 5 }] });
    answers['POST /sales/s1/return'] = json(200, { return_value: 1000 });
    expect(await api.salesApi.return('s1', { reason: '  ' })).toEqual({ message: 'Return recorded.', refund_value: 1000 });
    expect(sent.at(-1)!.body).toEqual({ items: [{ item_id: 'p1', sku: 'A', quantity: 2 }], reason: 'Customer return' });

    answers['GET /inventory/transactions/item/p1'] = json(200, {
      transactions: [
        { id: 7, transaction_type: 'SALE', quantity: 3, inventory_item_id: 'p1', reason: 'Sale', actor: 'Ada', transaction_date: 't' },
        { id: 8, transaction_type: 'adjust', quantity: -2, inventory_item_id: 'p1', reason: 'correction: counted' },
      ],
    });
    const page = await api.inventoryApi.movements({ itemId: 'p1', limit: 2, before: '3' });
    expect(sent.at(-1)!.url).toBe(`${BASE}/inventory/transactions/item/p1?page_number=3&page_size=2`);
    expect(page.next).toBe('4');
    expect(page.items.map((m: any) => [m.id, m.kind, m.delta, m.reason, m.operator])).toEqual([
      ['S7', 'sale', -3, null, { id: '', name: 'Ada' }],
      ['S8', 'correction', -2, 'correction: counted', null],
    ]);
    expect(movementReasonText(page.items[1].reason)).toBe('Counted');
  });

  it('maps server transactions to movement kinds', () => {
    const cases: Array<[Record<string, unknown>, string, number]> = [
      [{ transaction_type: 'return', quantity: -4 }, 'return', 4],
      [{ transaction_type: 'New Stock', quantity: 10 }, 'initial', 10],
      [{ transaction_type: 'restock', quantity: 'x' }, 'restock', 0],
      [{ transaction_type: 'other', quantity: -1 }, 'removal', -1],
    ];
    for (const [t, kind, delta] of cases) expect([movementFromTransaction(t).kind, movementFromTransaction(t).delta]).toEqual([kind, delta]);
    expect(movementsFromAnswer({ transactions: [{ transaction_type: 'sale', quantity: 1 }] }, { kinds: ['return'] })).toEqual({ items: [], next: null });
    expect([movementDeltaText(3), movementDeltaText(-3), movementDeltaText(0)]).toEqual(['+3', '\u22123', '0']);
  });
});
