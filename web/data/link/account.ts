// The wizard's own account requests: plain JSON requests under their own timer, each failure a
// CloudError with the service's words where it gave any.
import { currentFetch, pageTimers, stripSlashes, type FetchLike, type Timers } from '../cloud/http';
import { isObj } from '../lib/values';
import { CLOUD_REQUEST_TIMEOUT_MS } from '../waits';
import { CloudError, TwoFactorRequired } from './errors';

export const ACCOUNT_TIMEOUT_MS = CLOUD_REQUEST_TIMEOUT_MS;
export const NOT_REACHED_TEXT = 'Could not reach Vorna. Check the internet connection and try again.';

export interface AccountDeps {
  apiBase: string;
  clientId: string;
  fetch?: FetchLike;
  timers?: Timers;
  timeoutMs?: number;
}

export interface WizardTokens {
  access_token: string;
  refresh_token: string;
}

export interface CloudBusinessEntry {
  id: string;
  name: string;
  email: string;
}

interface Answer {
  status: number;
  body: unknown;
}

function failureMessage(status: number, text: string, body: unknown): string {
  if (body === undefined) return text ? text.slice(0, 300) : `The server answered ${status}.`;
  if (isObj(body)) {
    const detail = body.detail;
    if (typeof detail === 'string' && detail) return detail;
    if (Array.isArray(detail) && isObj(detail[0]) && typeof detail[0].msg === 'string') return detail[0].msg;
    if (typeof body.message === 'string' && body.message) return body.message;
  }
  return `The server answered ${status}.`;
}

async function request(
  deps: AccountDeps,
  method: string,
  path: string,
  options: { token?: string; businessId?: string; body?: unknown } = {},
): Promise<Answer> {
  const headers: Record<string, string> = { Accept: 'application/json', 'Client-ID': deps.clientId };
  if (options.body !== undefined) headers['Content-Type'] = 'application/json';
  if (options.token) headers.Authorization = `Bearer ${options.token}`;
  if (options.businessId) headers['X-Business-ID'] = options.businessId;
  const timers = deps.timers ?? pageTimers;
  const controller = new AbortController();
  const timeoutMs = deps.timeoutMs ?? ACCOUNT_TIMEOUT_MS;
  const timer = timers.setTimeout(() => controller.abort(new Error(`timeout of ${timeoutMs}ms exceeded`)), timeoutMs);
  let res: Response;
  let text: string;
  try {
    res = await (deps.fetch ?? currentFetch())(`${stripSlashes(deps.apiBase)}${path}`, {
      method,
      headers,
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
      signal: controller.signal,
    });
    text = await res.text();
  } catch (e) {
    throw new CloudError(NOT_REACHED_TEXT, 0, e instanceof Error ? e.message : String(e));
  } finally {
    timers.clearTimeout(timer);
  }
  let body: unknown;
  try {
    body = text.trim() === '' ? undefined : (JSON.parse(text) as unknown);
  } catch {
    body = undefined;
  }
  if (res.status < 200 || res.status >= 300) {
    throw new CloudError(failureMessage(res.status, text, body), res.status, isObj(body) ? body.detail : text);
  }
  return { status: res.status, body };
}

// A 202 answer means the service e-mailed a code and wants the sign-in again with it.
export async function wizardSignIn(deps: AccountDeps, email: string, password: string, code?: string): Promise<WizardTokens> {
  const body: Record<string, string> = { email, password };
  if (code) body.two_factor_code = code;
  const answer = await request(deps, 'POST', '/auth/login', { body });
  if (answer.status === 202) throw new TwoFactorRequired();
  const b = isObj(answer.body) ? answer.body : {};
  if (typeof b.access_token !== 'string' || !b.access_token) throw new CloudError('No token returned', answer.status);
  return { access_token: b.access_token, refresh_token: typeof b.refresh_token === 'string' ? b.refresh_token : '' };
}

export async function wizardSignUp(deps: AccountDeps, name: string, email: string, password: string): Promise<void> {
  await request(deps, 'POST', '/auth/signup', { body: { name, email, password } });
}

function readBusiness(v: unknown): CloudBusinessEntry | null {
  if (!isObj(v)) return null;
  const id = v.id ?? v._id;
  if (id === undefined || id === null || id === '') return null;
  return { id: String(id), name: typeof v.name === 'string' ? v.name : '', email: typeof v.email === 'string' ? v.email : '' };
}

export async function wizardBusinesses(deps: AccountDeps, token: string): Promise<CloudBusinessEntry[]> {
  const answer = await request(deps, 'GET', '/users/businesses', { token });
  const b = answer.body;
  const list = Array.isArray(b) ? b : isObj(b) && Array.isArray(b.business) ? b.business : isObj(b) && Array.isArray(b.businesses) ? b.businesses : [];
  return list.map(readBusiness).filter((x): x is CloudBusinessEntry => x !== null);
}

export async function wizardCreateBusiness(
  deps: AccountDeps,
  token: string,
  fields: { name: string; email: string; phone_no: string; address: string },
): Promise<CloudBusinessEntry> {
  const answer = await request(deps, 'POST', '/business/', { token, body: { ...fields, country: 'NG' } });
  const made = readBusiness(answer.body);
  if (!made) throw new CloudError('The server did not return the new business.', answer.status);
  return { ...made, name: made.name || fields.name, email: made.email || fields.email };
}
