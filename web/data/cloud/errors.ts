// What one request to the cloud asked for and what came back; the errors carry both.
export type ResponseType = 'json' | 'arraybuffer' | 'blob';

export interface RequestConfig {
  method?: string;
  // A path under the base, or a full URL.
  url: string;
  baseURL?: string;
  params?: Record<string, unknown> | null;
  headers?: Record<string, unknown>;
  data?: unknown;
  timeout?: number;
  responseType?: ResponseType;
  // Set once a request has been sent again after a session refresh.
  retried?: boolean;
}

export interface CloudResponse<T = any> {
  data: T;
  status: number;
  statusText: string;
  headers: Record<string, string>;
  config: RequestConfig;
}

export type RequestErrorCode = 'bad-response' | 'timed-out' | 'network' | 'bad-request';

// What a failed exchange with the cloud means for the caller, whichever client made it: the REST
// client and the sync client sort their failures into these same kinds.
export type CloudFailureKind = 'network' | 'auth' | 'rate_limited' | 'server' | 'client';

export function failureKindOfStatus(status: number): CloudFailureKind {
  if (status === 401 || status === 403) return 'auth';
  if (status === 429) return 'rate_limited';
  if (status >= 500) return 'server';
  return 'client';
}

// Worth trying again later: the server was not reached, was busy, or failed on its side.
export function isRetryableKind(kind: string): boolean {
  return kind === 'network' || kind === 'server' || kind === 'rate_limited';
}

// Every failure of the shared cloud client. `response` is there only when the server answered.
export class RequestError extends Error {
  readonly requestError = true as const;
  readonly code: RequestErrorCode;
  readonly response?: CloudResponse;
  readonly config?: RequestConfig;

  constructor(message: string, code: RequestErrorCode, config?: RequestConfig, response?: CloudResponse) {
    super(message);
    this.name = 'RequestError';
    this.code = code;
    this.config = config;
    this.response = response;
  }

  get kind(): CloudFailureKind {
    if (this.response) return failureKindOfStatus(this.response.status);
    return this.code === 'bad-request' ? 'client' : 'network';
  }
}

export function isRequestError(e: unknown): e is RequestError {
  return (
    e instanceof RequestError ||
    (typeof e === 'object' && e !== null && (e as Record<string, unknown>).requestError === true)
  );
}

export function responseStatus(e: unknown): number | null {
  if (!isRequestError(e) || !e.response) return null;
  return e.response.status;
}

// Worth answering from an offline copy: the server was not reached, or failed on its side.
export function isTransientFailure(e: unknown): boolean {
  if (!isRequestError(e)) return false;
  if (!e.response) return true;
  return e.response.status >= 500;
}

export { isOfflineUnavailable, OfflineUnavailableError, StoreNotReadyError, isStoreNotReady } from '../native/errors';
