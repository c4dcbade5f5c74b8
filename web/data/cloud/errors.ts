import type { CloudResponse, RequestConfig } from './http';

export type RequestErrorCode = 'bad-response' | 'timed-out' | 'network' | 'bad-request';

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
