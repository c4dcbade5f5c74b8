// Accounts, the refresh flow, the probe, CORS and the scripted misbehaviour of the stand-in.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { call, seedOwner, type Owner } from './fixtures';
import { startCloud, type Cloud } from './server';

let cloud: Cloud;
let owner: Owner;

beforeEach(async () => {
  cloud = await startCloud();
  owner = seedOwner(cloud);
});
afterEach(async () => {
  await cloud.close();
});

describe('accounts', () => {
  it("gives a team member's account record its role and permissions, and the owner's none", async () => {
    const staff = cloud.state.addUser({ email: 'musa@shop.test', password: 'secret-pass-2', name: 'Musa' });
    const b = cloud.state.business(owner.businessId);
    const op = cloud.state.addMember(b, staff, { name: 'Stock keeper', permissions: ['inventory:update', 'sales:create'] });
    const token = cloud.state.signIn('musa@shop.test').access_token;
    const me = (await call(cloud, 'GET', '/users/me', { token })).body;
    expect(me).toMatchObject({
      role: { role_id: op.role_id, permissions: ['inventory:update', 'sales:create'] },
      role_id: op.role_id,
      permissions: ['inventory:update', 'sales:create'],
    });
    const own = (await call(cloud, 'GET', '/users/me', { token: owner.accessToken })).body;
    expect(own.role).toBeUndefined();
  });

  it('signs up an inactive account that confirms by token, then may create its business', async () => {
    const body = { name: 'Tola', email: 'tola@shop.test', password: 'abcd1234' };
    expect((await call(cloud, 'POST', '/auth/signup', { body })).status).toBe(201);
    expect((await call(cloud, 'POST', '/auth/signup', { body })).status).toBe(409);

    const login = await call(cloud, 'POST', '/auth/login', { body: { email: body.email, password: body.password } });
    const token = login.body.access_token;
    expect((await call(cloud, 'GET', '/users/me', { token })).body).toMatchObject({ email: body.email, is_active: false });
    const early = await call(cloud, 'POST', '/business', { token, body: { name: 'Tola Mart', email: 'mart@shop.test' } });
    expect(early.status).toBe(401);
    expect(early.body.detail).toMatch(/verify your email/i);

    const confirm = `/auth/confirm?token=${encodeURIComponent(cloud.state.confirmationToken(body.email)!)}`;
    const confirmed = await call(cloud, 'GET', confirm);
    expect(confirmed.body).toHaveProperty('access_token');
    expect((await call(cloud, 'GET', confirm)).status).toBe(409);
    expect((await call(cloud, 'GET', '/auth/confirm?token=wrong')).status).toBe(400);

    const created = await call(cloud, 'POST', '/business', { token, body: { name: 'Tola Mart', email: 'mart@shop.test', country: 'NG' } });
    expect(created.status).toBe(201);
    const list = await call(cloud, 'GET', '/users/businesses', { token });
    expect(list.body.total_businesses).toBe(1);
    expect(list.body.business[0]).toMatchObject({ id: created.body.id, name: 'Tola Mart' });
  });

  it('asks for an e-mailed code on two-step sign-in, and a wrong try uses the code up', async () => {
    cloud.state.addUser({ email: 'mfa@shop.test', password: 'pw-123456', twoFactor: true });
    const creds = { email: 'mfa@shop.test', password: 'pw-123456' };
    const first = await call(cloud, 'POST', '/auth/login', { body: creds });
    expect(first.status).toBe(202);
    expect(first.body).toMatchObject({ sent: true, retry_after: 30 });
    const code = cloud.state.lastCode(creds.email)!;
    const wrong = await call(cloud, 'POST', '/auth/login', { body: { ...creds, two_factor_code: code === '000000' ? '111111' : '000000' } });
    expect(wrong.status).toBe(401);
    const late = await call(cloud, 'POST', '/auth/login', { body: { ...creds, two_factor_code: code } });
    expect(late.status).toBe(401);

    await call(cloud, 'POST', '/auth/login', { body: creds });
    const good = await call(cloud, 'POST', '/auth/login', { body: { ...creds, two_factor_code: cloud.state.lastCode(creds.email) } });
    expect(good.status).toBe(200);
    expect((await call(cloud, 'POST', '/auth/login', { body: { ...creds, password: 'nope' } })).status).toBe(401);
  });

  it('refreshes an expired access token once per refresh token', async () => {
    cloud.state.expireAccessTokens();
    const stale = await call(cloud, 'GET', '/users/me', { token: owner.accessToken });
    expect([stale.status, stale.body.detail]).toEqual([401, 'Token expired.']);

    const refreshed = await call(cloud, 'POST', '/auth/refresh', { body: { refresh_token: owner.refreshToken } });
    expect(refreshed.status).toBe(200);
    expect(refreshed.body.refresh_token).not.toBe(owner.refreshToken);
    expect((await call(cloud, 'GET', '/users/me', { token: refreshed.body.access_token })).body.email).toBe(owner.email);
    // A used refresh token is gone; so is one the cloud let expire.
    expect((await call(cloud, 'POST', '/auth/refresh', { body: { refresh_token: owner.refreshToken } })).status).toBe(401);
    cloud.state.expireRefreshTokens();
    expect((await call(cloud, 'POST', '/auth/refresh', { body: { refresh_token: refreshed.body.refresh_token } })).status).toBe(401);
  });

  it('keeps business routes to members, and writes made here reach the change feed', async () => {
    const b = owner.businessId;
    expect((await call(cloud, 'GET', '/business', { token: owner.accessToken })).status).toBe(400);
    expect((await call(cloud, 'GET', '/business', { token: owner.accessToken, business: b })).body.name).toBe('Ada Stores');
    const other = cloud.state.addUser({ email: 'x@other.test', password: 'pw-123456' });
    expect((await call(cloud, 'GET', '/business', { token: cloud.state.signIn(other.email).access_token, business: b })).status).toBe(403);

    const loc = await call(cloud, 'GET', '/business/locations', { token: owner.accessToken, business: b });
    expect(loc.body).toEqual([]);
    const item = await call(cloud, 'POST', '/inventory', { token: owner.accessToken, business: b, body: { name: 'Garri', price: 12.5 } });
    expect(item.body).toMatchObject({ name: 'Garri', price: 1250 });
    expect(cloud.state.business(b).log.map((c) => [c.op, c.collection, c.doc_id])).toEqual([['upsert', 'inventory_items', item.body.id]]);
  });
});

describe('stock history', () => {
  it('writes a line for each stock change it makes, its own import included, adding up to the stock', async () => {
    const b = owner.businessId;
    const form = new FormData();
    form.append('file', new Blob(['Name,Price,Stock,Category\r\nZobo 50cl,350,24,Drinks\r\nPuff puff,100,0,Snacks\r\n'], { type: 'text/csv' }), 'menu.csv');
    const res = await fetch(`${cloud.apiBase}/inventory/import?has_sku=false`, {
      method: 'POST',
      headers: { authorization: `Bearer ${owner.accessToken}`, 'x-business-id': b },
      body: form,
    });
    expect(res.status).toBe(200);
    const zobo = cloud.state.business(b).list('inventory_items').find(({ doc }) => doc.name === 'Zobo 50cl')!;
    await call(cloud, 'PUT', `/inventory/${zobo.id}`, { token: owner.accessToken, business: b, body: { name: 'Zobo 50cl', price: 400 } });
    const lines = cloud.state.business(b).list('inventory_transactions').map(({ doc }) => doc);
    expect(lines.map((t) => [t.inventory_item_id, t.transaction_type, t.quantity])).toEqual([[zobo.id, 'new stock', 24]]);
  });
});

describe('probe and CORS', () => {
  it('answers a GET of the API base and preflights from a page on another origin', async () => {
    expect((await fetch(cloud.apiBase)).status).toBe(200);
    expect((await fetch(`${cloud.apiBase}/`)).status).toBe(200);
    const pre = await fetch(`${cloud.apiBase}/sync/v2/commands`, {
      method: 'OPTIONS',
      headers: { origin: 'http://127.0.0.1:5173', 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization, x-device-id' },
    });
    expect(pre.status).toBe(204);
    expect(pre.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:5173');
    expect(pre.headers.get('access-control-allow-headers')).toBe('authorization, x-device-id');
    const got = await fetch(`${cloud.apiBase}/users/me`, { headers: { origin: 'http://127.0.0.1:5173' } });
    expect(got.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:5173');
    // The sync paths answer on the bare host as well.
    expect((await fetch(`${cloud.baseUrl}/sync/v2/changes?cursor=0`)).status).toBe(401);
    expect((await fetch(`${cloud.baseUrl}/elsewhere`)).status).toBe(404);
  });
});

describe('scripted misbehaviour', () => {
  const me = () => call(cloud, 'GET', '/users/me', { token: owner.accessToken });

  it('fails the next N matching requests with a status, then answers again', async () => {
    cloud.script.fail({ path: '/users/*', times: 2, status: 429, headers: { 'retry-after': '7' } });
    const a = await me();
    const b = await me();
    expect([a.status, a.headers.get('retry-after'), b.status]).toEqual([429, '7', 429]);
    expect((await call(cloud, 'GET', '/business', { token: owner.accessToken, business: owner.businessId })).status).toBe(200);
    expect((await me()).status).toBe(200);
  });

  it('drops the connection without an answer', async () => {
    cloud.script.drop({ method: 'GET', path: '/users/me' });
    await expect(me()).rejects.toThrow();
    expect((await me()).status).toBe(200);
  });

  it('stalls a request until released, or for a time', async () => {
    const held = cloud.script.stall({ path: '/users/me' });
    let done = false;
    const pending = me().then((r) => {
      done = true;
      return r;
    });
    await held.arrived;
    await new Promise((r) => setTimeout(r, 20));
    expect([done, held.waiting]).toEqual([false, 1]);
    held.release();
    expect((await pending).status).toBe(200);

    cloud.script.stall({ path: '/users/me', ms: 30 });
    const started = Date.now();
    expect((await me()).status).toBe(200);
    expect(Date.now() - started).toBeGreaterThanOrEqual(25);

    // Two go through untouched, the third is held.
    const third = cloud.script.stall({ path: '/users/me', after: 2 });
    expect([(await me()).status, (await me()).status, third.waiting]).toEqual([200, 200, 0]);
    const late = me();
    await third.arrived;
    expect(third.waiting).toBe(1);
    third.release();
    expect((await late).status).toBe(200);
  });

  it('handles a duplicated request twice and replays an earlier answer without handling it', async () => {
    const body = { name: 'Shop 2', address: 'Yaba' };
    const post = () => call(cloud, 'POST', '/business/locations', { token: owner.accessToken, business: owner.businessId, body });
    cloud.script.duplicate({ path: '/business/locations' });
    const first = await post();
    expect(cloud.state.business(owner.businessId).locations).toHaveLength(2);
    cloud.script.replay({ method: 'POST', path: '/business/locations' });
    const replayed = await post();
    expect(replayed.body).toEqual(first.body);
    expect(cloud.state.business(owner.businessId).locations).toHaveLength(2);
  });
});
