// A stand-in for the Vorna cloud service, for tests and for trying the desktop program by hand.
// It listens on 127.0.0.1 only, keeps everything in memory and speaks the REST interface under the
// API base ("/api/v1"), the sync protocol under "{API base}/sync/v2/" (also answered at
// "/sync/v2/" on the bare host) and linking.
//
// Answers the client reads but whose shape is not fixed elsewhere, chosen as the simplest that
// serves it:
// - errors: {"detail": text}, or {"detail": {"message", "counts"}} when a link finds data; 422
//   answers carry a list of {"loc", "field", "msg"}.
// - GET {API base}: {"status": "ok"} (the connectivity probe).
// - sign-in, confirm and refresh: {"access_token", "refresh_token", "token_type"}; a code asked
//   for: 202 {"sent": true, "message", "retry_after": 30}. Refresh tokens are single use.
// - "me": {"id", "_id", "name", "email", "is_active", "has_mfa": {"is_active", "mfa_type"},
//   "created_at"}; a business: {"id", "_id", "name", "email", "phone_no", "address", "country",
//   "tax_id", "profile_photo_url", "default_currency", "pricing_currency", "collects_vat",
//   "is_active", "owner_id", "created_at"}.
// - lists (locations, operators, roles, permissions, products, customers, sales): plain lists.
// - product import: a multipart form; the answer and the job in shapes.ts (imports.ts).
// - online orders, custom orders and invoices: the shapes in shapes.ts; they live only on the
//   cloud (orders.ts), never in the synced documents. A closed order answers 409 to any change.
// - device registration: 201 {"device_id", "registered": true}; a device token lives 900 s.
// - a command pushed again (same `command_id`) gets the verdict it got first and changes nothing;
//   "retry" verdicts are not remembered.
// - change feed: `next_cursor` is the sequence number of the last change on the page (the cursor
//   sent when the page is empty); a cursor the log no longer covers, or one from the future,
//   answers `resnapshot_required`.
// - snapshot pages are ordered by document id; `after` is the last id of the previous page.
// - link begin (replace) refuses a business holding products, customers, categories or sales;
//   merged records are answered "adjusted" with matched_existing_item, _customer or _category.
//   The signed text for a device token is "{tag}|{business id}|{device id}|{challenge}" with the
//   tag SYNC_PROTOCOL_TAG ("vorna-sync-v2").
//
// For tests: `state` seeds and inspects (addUser, addBusiness, signIn, confirmationToken,
// lastCode, expireAccessTokens, expireRefreshTokens, expireDeviceTokens, forgetDevice,
// cloudUpsert, cloudDelete, compactLog, docs, requests, and per business memberAdds) and money.ts's
// `moneyOf` the wallet and ledger of a business (shapes in shapes.ts); `script` misbehaves (fail, drop, stall,
// loseAnswer, duplicate, replay, verdict, clear). fixtures.ts has a signed-in owner, a Node-made
// device key and the device sign-in.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import { HttpError, Router, type Reply, type RequestInfo } from './http';
import { addMoneyRoutes } from './money';
import { addImportRoutes, type FormBody } from './imports';
import { addOrderRoutes } from './orders';
import { addRestRoutes } from './rest';
import { Script } from './script';
import { CloudState, type RecordedRequest, type StateOptions } from './state';
import { addSyncRoutes, type SyncOptions } from './sync';

export { SYNC_PROTOCOL_TAG } from './state';
export type { CloudState } from './state';
export type { Script } from './script';

export interface CloudOptions extends StateOptions, SyncOptions {
  // 0 (the default) takes a free port.
  port?: number;
  // Log one line per request to stderr.
  log?: boolean;
  // The memory of an earlier run, so a test can stop the cloud and bring the same one back.
  state?: CloudState;
}

export interface Cloud {
  // http://127.0.0.1:{port}
  baseUrl: string;
  // The API base the desktop program is pointed at: baseUrl + "/api/v1".
  apiBase: string;
  state: CloudState;
  script: Script;
  close(): Promise<void>;
}

const API_PATH = '/api/v1';
const BODY_LIMIT = 10 * 1024 * 1024;

interface Answer {
  status: number;
  headers: Record<string, string>;
  body: string | Buffer;
}

export async function startCloud(options: CloudOptions = {}): Promise<Cloud> {
  const state = options.state ?? new CloudState(options);
  const script = new Script();
  const router = new Router();
  router.add('GET', '', () => ({ status: 200, body: { status: 'ok' } }));
  addRestRoutes(router, state);
  addOrderRoutes(router, state);
  addImportRoutes(router, state, API_PATH);
  addMoneyRoutes(router, state);
  addSyncRoutes(router, state, script, options);
  const lastAnswers = new Map<string, Answer>();
  const sockets = new Set<Socket>();

  const dispatch = async (info: RequestInfo): Promise<Answer> => {
    let reply: Reply;
    try {
      const { handler, params } = router.match(info.method, info.path);
      reply = await handler({ ...info, params });
    } catch (e) {
      if (e instanceof HttpError) reply = { status: e.status, body: { detail: e.detail }, headers: e.headers };
      else reply = { status: 500, body: { detail: `Internal error: ${(e as Error).message}` } };
    }
    return encode(reply);
  };

  const handle = async (req: IncomingMessage, res: ServerResponse): Promise<void> => {
    const method = (req.method ?? 'GET').toUpperCase();
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const cors = corsHeaders(req);
    if (method === 'OPTIONS') {
      send(res, { status: 204, headers: { ...cors, ...preflightHeaders(req) }, body: '' });
      return;
    }
    const path = relativePath(url.pathname);
    let body: unknown;
    try {
      body = await readBody(req);
    } catch (e) {
      const status = e instanceof HttpError ? e.status : 400;
      send(res, withCors(encode({ status, body: { detail: (e as Error).message } }), cors));
      return;
    }
    const logged: RecordedRequest = {
      method,
      path: path ?? url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: flatHeaders(req),
      body,
    };
    state.requests.push(logged);
    if (options.log) process.stderr.write(`cloud: ${method} ${url.pathname}${url.search}\n`);
    if (path === undefined) {
      send(res, withCors(encode({ status: 404, body: { detail: 'Not Found' } }), cors));
      return;
    }

    const stall = script.take('stall', method, path);
    if (stall) await script.waitStall(stall);
    const fail = script.take('fail', method, path);
    if (fail?.fail) {
      if (fail.fail.drop) {
        logged.dropped = true;
        req.socket.destroy();
        return;
      }
      const status = fail.fail.status ?? 503;
      const failBody = fail.fail.body !== undefined ? fail.fail.body : { detail: 'Service unavailable.' };
      send(res, withCors(encode({ status, body: failBody, headers: fail.fail.headers }), cors));
      return;
    }
    const key = `${method} ${path}`;
    if (script.take('replay', method, path)) {
      const last = lastAnswers.get(key);
      if (last) {
        send(res, withCors(last, cors));
        return;
      }
    }
    const info: RequestInfo = { method, path, query: url.searchParams, headers: req.headers, body, params: {} };
    if (script.take('duplicate', method, path)) await dispatch(info);
    const answer = await dispatch(info);
    lastAnswers.set(key, answer);
    if (script.take('lose', method, path)) {
      req.socket.destroy();
      return;
    }
    send(res, withCors(answer, cors));
  };

  const server: Server = createServer((req, res) => {
    handle(req, res).catch((e: unknown) => {
      if (!res.headersSent && !res.destroyed) {
        send(res, encode({ status: 500, body: { detail: `Internal error: ${(e as Error).message}` } }));
      }
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  const baseUrl = `http://127.0.0.1:${port}`;

  return {
    baseUrl,
    apiBase: baseUrl + API_PATH,
    state,
    script,
    close: async () => {
      script.clear();
      await new Promise<void>((resolve) => {
        server.close(() => resolve());
        for (const s of sockets) s.destroy();
      });
    },
  };
}

// The path below the API base, without a trailing "/"; undefined for paths the cloud does not serve.
function relativePath(pathname: string): string | undefined {
  let rel: string | undefined;
  if (pathname === API_PATH || pathname.startsWith(`${API_PATH}/`)) rel = pathname.slice(API_PATH.length);
  else if (pathname === '/sync/v2' || pathname.startsWith('/sync/v2/')) rel = pathname;
  if (rel === undefined) return undefined;
  return rel.replace(/\/+$/, '');
}

function encode(reply: Reply): Answer {
  const headers: Record<string, string> = { ...(reply.headers ?? {}) };
  let body: string | Buffer = '';
  // Bytes (pictures, files) go out as they are, under the type the handler named.
  if (Buffer.isBuffer(reply.body)) {
    body = reply.body;
    headers['content-type'] ??= 'application/octet-stream';
  } else if (reply.body !== undefined && reply.status !== 204) {
    body = JSON.stringify(reply.body);
    headers['content-type'] = 'application/json';
  }
  return { status: reply.status, headers, body };
}

function send(res: ServerResponse, answer: Answer): void {
  if (res.destroyed) return;
  res.writeHead(answer.status, { ...answer.headers, 'content-length': Buffer.byteLength(answer.body) });
  res.end(answer.body);
}

function withCors(answer: Answer, cors: Record<string, string>): Answer {
  return { ...answer, headers: { ...answer.headers, ...cors } };
}

// The page in the browser harness calls from another origin; any loopback page may.
function corsHeaders(req: IncomingMessage): Record<string, string> {
  const origin = req.headers.origin;
  return {
    'access-control-allow-origin': origin ?? '*',
    'access-control-expose-headers': 'retry-after, content-type',
    vary: 'Origin',
  };
}

function preflightHeaders(req: IncomingMessage): Record<string, string> {
  const headers: Record<string, string> = {
    'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
    'access-control-allow-headers':
      (req.headers['access-control-request-headers'] as string | undefined) ??
      'authorization, content-type, accept, client-id, x-business-id, x-device-id, x-api-key',
    'access-control-max-age': '600',
  };
  if (req.headers['access-control-request-private-network'] === 'true') {
    headers['access-control-allow-private-network'] = 'true';
  }
  return headers;
}

function flatHeaders(req: IncomingMessage): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(req.headers)) if (v !== undefined) out[k] = Array.isArray(v) ? v.join(', ') : v;
  return out;
}

async function readBody(req: IncomingMessage): Promise<unknown> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > BODY_LIMIT) throw new HttpError(413, 'Request body too large.');
    chunks.push(chunk as Buffer);
  }
  if (!size) return undefined;
  const type = req.headers['content-type'] ?? '';
  if (type.toLowerCase().startsWith('multipart/form-data')) return readForm(Buffer.concat(chunks), type);
  const raw = Buffer.concat(chunks).toString('utf8');
  if (!type.includes('json')) return raw;
  try {
    return JSON.parse(raw);
  } catch {
    throw new HttpError(400, 'The body is not valid JSON.');
  }
}

// A multipart body as text fields and files, the files' bytes exactly as sent.
async function readForm(bytes: Buffer, type: string): Promise<FormBody> {
  let form: FormData;
  try {
    form = await new Response(new Uint8Array(bytes), { headers: { 'content-type': type } }).formData();
  } catch {
    throw new HttpError(400, 'The form could not be read.');
  }
  const out: FormBody = { fields: {}, files: {} };
  for (const [name, value] of form.entries()) {
    if (typeof value === 'string') out.fields[name] = value;
    else out.files[name] = { name: value.name, type: value.type, bytes: Buffer.from(await value.arrayBuffer()) };
  }
  return out;
}
