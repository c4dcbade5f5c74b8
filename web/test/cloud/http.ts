// Small routing layer of the stand-in: a handler gets the parsed request and returns a reply or
// throws an HttpError; nothing here knows about users, devices or documents.
import type { IncomingHttpHeaders } from 'node:http';

export interface Reply {
  status: number;
  body?: unknown;
  headers?: Record<string, string>;
}

export interface RequestInfo {
  method: string;
  // Path below the API base, without a trailing "/" (the base itself is "").
  path: string;
  query: URLSearchParams;
  headers: IncomingHttpHeaders;
  // Parsed JSON body, the raw text for other content types, undefined without a body.
  body: unknown;
  params: Record<string, string>;
}

// The cloud answers errors as {"detail": ...}; `detail` may be text or an object.
export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly detail: unknown,
    readonly headers: Record<string, string> = {},
  ) {
    super(typeof detail === 'string' ? detail : JSON.stringify(detail));
  }
}

export type Handler = (req: RequestInfo) => Reply | Promise<Reply>;

interface Route {
  method: string;
  parts: string[];
  handler: Handler;
}

export class Router {
  private readonly routes: Route[] = [];

  add(method: string, pattern: string, handler: Handler): this {
    this.routes.push({ method, parts: split(pattern), handler });
    return this;
  }

  // A path that exists under another method answers 405, an unknown one 404.
  match(method: string, path: string): { handler: Handler; params: Record<string, string> } {
    const parts = split(path);
    let pathKnown = false;
    for (const route of this.routes) {
      const params = matchParts(route.parts, parts);
      if (!params) continue;
      pathKnown = true;
      if (route.method === method) return { handler: route.handler, params };
    }
    throw new HttpError(pathKnown ? 405 : 404, pathKnown ? 'Method Not Allowed' : 'Not Found');
  }
}

function split(path: string): string[] {
  return path.split('/').filter((p) => p !== '');
}

function matchParts(pattern: string[], parts: string[]): Record<string, string> | null {
  if (pattern.length !== parts.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < pattern.length; i++) {
    const p = pattern[i];
    if (p.startsWith(':')) {
      try {
        params[p.slice(1)] = decodeURIComponent(parts[i]);
      } catch {
        return null;
      }
    } else if (p !== parts[i]) {
      return null;
    }
  }
  return params;
}

export const ok = (body: unknown, status = 200): Reply => ({ status, body });

export function header(req: RequestInfo, name: string): string | undefined {
  const v = req.headers[name.toLowerCase()];
  return Array.isArray(v) ? v[0] : v;
}

export function bearer(req: RequestInfo): string | undefined {
  const auth = header(req, 'authorization');
  const m = auth ? /^Bearer\s+(\S+)$/i.exec(auth) : null;
  return m ? m[1] : undefined;
}

export function bodyObject(req: RequestInfo): Record<string, unknown> {
  const b = req.body;
  if (b && typeof b === 'object' && !Array.isArray(b)) return b as Record<string, unknown>;
  if (b === undefined) return {};
  throw new HttpError(422, [{ loc: ['body'], msg: 'Expected a JSON object.' }]);
}

export function text(v: unknown): string | undefined {
  return typeof v === 'string' ? v : undefined;
}

export function requireText(obj: Record<string, unknown>, field: string): string {
  const v = obj[field];
  if (typeof v !== 'string' || v.trim() === '') {
    throw new HttpError(422, [{ loc: ['body', field], field, msg: `${field} is required.` }]);
  }
  return v;
}
