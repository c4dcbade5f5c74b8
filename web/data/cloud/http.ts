// The general request facility under the shared cloud client: interceptors around a pluggable
// transport. Inside the desktop shell the transport is the shell's HTTP facility (installed with
// `setCloudFetch`), so requests leave from the native side; elsewhere it is the page's own fetch.
import type { ConnectivityMonitor } from '../native/connectivity';
import { RequestError, type CloudResponse, type RequestConfig, type ResponseType } from './errors';

export type { CloudResponse, RequestConfig, ResponseType } from './errors';
import { normalizeTimes } from './times';
import { CLOUD_REQUEST_TIMEOUT_MS } from '../waits';

export interface FetchInit {
  method: string;
  headers: Record<string, string>;
  body?: BodyInit | null;
  signal?: AbortSignal;
}

// The shape of both the page's fetch and the shell's `shellFetch`.
export type FetchLike = (url: string, init: FetchInit) => Promise<Response>;

let installedFetch: FetchLike | null = null;

// The desktop shell installs its fetch here at start-up; null goes back to the page's own.
export function setCloudFetch(fn: FetchLike | null): void {
  installedFetch = fn;
}

export function currentFetch(): FetchLike {
  if (installedFetch) return installedFetch;
  return (url, init) => globalThis.fetch(url, init as RequestInit);
}

export type RequestInterceptor = (config: RequestConfig) => RequestConfig | Promise<RequestConfig>;

export interface ResponseInterceptor {
  fulfilled?: (response: CloudResponse) => CloudResponse | Promise<CloudResponse>;
  rejected?: (error: unknown) => CloudResponse | Promise<CloudResponse>;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const pageTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const DEFAULT_TIMEOUT_MS = CLOUD_REQUEST_TIMEOUT_MS;

export interface HttpClientOptions {
  baseURL: string | (() => string);
  timeout?: number;
  headers?: Record<string, string>;
  transport: FetchLike;
  monitor?: Pick<ConnectivityMonitor, 'reportSuccess' | 'reportFailure'> | null;
  timers?: Timers;
}

export function stripSlashes(url: string): string {
  return url.replace(/\/+$/, '');
}

export function isFullUrl(url: string): boolean {
  return /^[a-z][a-z0-9+.-]*:\/\//i.test(url);
}

// Query values are always URL-encoded, so no value can add a parameter or change the path.
export function buildUrl(base: string, path: string, params?: Record<string, unknown> | null): string {
  let url = isFullUrl(path) ? path : stripSlashes(base) + (path.startsWith('/') ? path : `/${path}`);
  for (const [key, value] of Object.entries(params ?? {})) {
    if (value === null || value === undefined || value === '') continue;
    url += `${url.includes('?') ? '&' : '?'}${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`;
  }
  return url;
}

export function flattenHeaders(headers: Record<string, unknown> | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(headers ?? {})) {
    if (v === null || v === undefined) continue;
    out[k] = String(v);
  }
  return out;
}

export function findHeader(headers: Record<string, unknown> | undefined, name: string): string | undefined {
  const wanted = name.toLowerCase();
  for (const [k, v] of Object.entries(headers ?? {})) {
    if (k.toLowerCase() === wanted && v !== null && v !== undefined) return String(v);
  }
  return undefined;
}

function dropHeader(headers: Record<string, string>, name: string): void {
  for (const k of Object.keys(headers)) if (k.toLowerCase() === name.toLowerCase()) delete headers[k];
}

function isFormData(value: unknown): value is FormData {
  return typeof FormData !== 'undefined' && value instanceof FormData;
}

function encodeBody(data: unknown, headers: Record<string, string>): BodyInit | undefined {
  if (data === undefined) return undefined;
  if (isFormData(data)) {
    // The transport writes the multipart boundary into its own content type.
    dropHeader(headers, 'content-type');
    return data;
  }
  if (typeof data === 'string') return data;
  return JSON.stringify(data);
}

function failureMessage(e: unknown): string {
  const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return message ? `Network Error: ${message}` : 'Network Error';
}

export class HttpClient {
  readonly interceptors = {
    request: [] as RequestInterceptor[],
    response: [] as ResponseInterceptor[],
  };
  readonly defaults: { timeout: number; headers: Record<string, string> };
  private readonly base: string | (() => string);
  private readonly transport: FetchLike;
  private readonly monitor: HttpClientOptions['monitor'];
  private readonly timers: Timers;

  constructor(options: HttpClientOptions) {
    this.base = options.baseURL;
    this.transport = options.transport;
    this.monitor = options.monitor ?? null;
    this.timers = options.timers ?? pageTimers;
    this.defaults = { timeout: options.timeout ?? DEFAULT_TIMEOUT_MS, headers: { ...(options.headers ?? {}) } };
  }

  get baseURL(): string {
    return typeof this.base === 'function' ? this.base() : this.base;
  }

  async request<T = any>(config: RequestConfig): Promise<CloudResponse<T>> {
    let c: RequestConfig = { ...config, headers: { ...this.defaults.headers, ...(config.headers ?? {}) } };
    let sent: Promise<CloudResponse>;
    try {
      for (const intercept of this.interceptors.request) c = await intercept(c);
      sent = this.send(c);
    } catch (e) {
      sent = Promise.reject(e);
    }
    for (const { fulfilled, rejected } of this.interceptors.response) {
      sent = sent.then(fulfilled, rejected);
    }
    return sent as Promise<CloudResponse<T>>;
  }

  get<T = any>(url: string, config: Omit<RequestConfig, 'url' | 'method'> = {}): Promise<CloudResponse<T>> {
    return this.request<T>({ ...config, url, method: 'GET' });
  }

  delete<T = any>(url: string, config: Omit<RequestConfig, 'url' | 'method'> = {}): Promise<CloudResponse<T>> {
    return this.request<T>({ ...config, url, method: 'DELETE' });
  }

  post<T = any>(url: string, data?: unknown, config: Omit<RequestConfig, 'url' | 'method' | 'data'> = {}): Promise<CloudResponse<T>> {
    return this.request<T>({ ...config, url, method: 'POST', data });
  }

  put<T = any>(url: string, data?: unknown, config: Omit<RequestConfig, 'url' | 'method' | 'data'> = {}): Promise<CloudResponse<T>> {
    return this.request<T>({ ...config, url, method: 'PUT', data });
  }

  patch<T = any>(url: string, data?: unknown, config: Omit<RequestConfig, 'url' | 'method' | 'data'> = {}): Promise<CloudResponse<T>> {
    return this.request<T>({ ...config, url, method: 'PATCH', data });
  }

  private async send(config: RequestConfig): Promise<CloudResponse> {
    const timeout = config.timeout ?? this.defaults.timeout;
    const url = buildUrl(config.baseURL ?? this.baseURL, config.url, config.params);
    const headers = flattenHeaders(config.headers);
    const body = encodeBody(config.data, headers);
    const controller = new AbortController();
    let timedOut = false;
    const timer = this.timers.setTimeout(() => {
      timedOut = true;
      controller.abort(new Error(`timeout of ${timeout}ms exceeded`));
    }, timeout);
    const timeoutError = () => new RequestError(`timeout of ${timeout}ms exceeded`, 'timed-out', config);

    try {
      let res: Response;
      try {
        res = await this.transport(url, { method: (config.method ?? 'GET').toUpperCase(), headers, body, signal: controller.signal });
      } catch (e) {
        this.monitor?.reportFailure();
        throw timedOut ? timeoutError() : new RequestError(failureMessage(e), 'network', config);
      }
      const responseHeaders: Record<string, string> = {};
      res.headers.forEach((value, name) => {
        responseHeaders[name.toLowerCase()] = value;
      });
      let data: unknown;
      try {
        data = await readBody(res, config.responseType ?? 'json', responseHeaders['content-type'] ?? '');
      } catch (e) {
        if (timedOut) throw timeoutError();
        // An answer whose body cannot be read says nothing either way about the connection.
        throw new RequestError(failureMessage(e), 'network', config);
      }
      this.monitor?.reportSuccess();
      const response: CloudResponse = { data, status: res.status, statusText: res.statusText, headers: responseHeaders, config };
      if (res.status >= 200 && res.status < 300) return response;
      throw new RequestError(`Request failed with status code ${res.status}`, 'bad-response', config, response);
    } finally {
      this.timers.clearTimeout(timer);
    }
  }
}

async function readBody(res: Response, type: ResponseType, contentType: string): Promise<unknown> {
  if (type === 'arraybuffer') return res.arrayBuffer();
  if (type === 'blob') return res.blob();
  const text = await res.text();
  if (!contentType.toLowerCase().includes('application/json')) return text;
  // An empty answer (a 204 that still names JSON) carries no value rather than a parse failure.
  if (text.trim() === '') return null;
  return normalizeTimes(JSON.parse(text) as unknown);
}
