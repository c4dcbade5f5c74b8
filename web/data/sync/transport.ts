// The request layer of the sync protocol: one JSON request under an abort timer, with every
// failure sorted into a kind that tells the runner whether trying again can help.
import type { ConnectivityMonitor } from '../native/connectivity';
import type { FetchLike } from '../cloud/http';
import { failureKindOfStatus, isRetryableKind, type CloudFailureKind } from '../cloud/errors';
import { pageTimers, type Timers } from '../cloud/http';
import { CLOUD_REQUEST_TIMEOUT_MS } from '../waits';

export type TransportErrorKind = CloudFailureKind;
export { isRetryableKind };

export class TransportError extends Error {
  readonly kind: TransportErrorKind;
  readonly status?: number;
  readonly retryAfterMs?: number;

  constructor(kind: TransportErrorKind, message: string, status?: number, retryAfterMs?: number) {
    super(message);
    this.name = 'TransportError';
    this.kind = kind;
    if (status !== undefined) this.status = status;
    if (retryAfterMs !== undefined) this.retryAfterMs = retryAfterMs;
  }

  get retryable(): boolean {
    return isRetryableKind(this.kind);
  }
}

export function isTransportError(e: unknown): e is TransportError {
  return e instanceof TransportError;
}

export const UNREADABLE_ANSWER = "The server's answer could not be read; will retry.";

export interface RequestObservation {
  method: string;
  url: string;
  status: number;
  ok: boolean;
  bytes: number;
  ms: number;
  error: string | null;
}

export interface SyncRequest {
  fetch: FetchLike;
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: unknown;
  timeoutMs?: number;
  observer?: (o: RequestObservation) => void;
  timers?: Timers;
  now?: () => number;
}

function retryAfter(value: string | null): number | undefined {
  if (value === null || value.trim() === '') return undefined;
  const seconds = Number(value);
  return Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : undefined;
}

const kindForStatus = failureKindOfStatus;

export async function syncRequest<T = unknown>(req: SyncRequest): Promise<T> {
  const timers = req.timers ?? pageTimers;
  const now = req.now ?? (() => Date.now());
  const timeoutMs = req.timeoutMs ?? CLOUD_REQUEST_TIMEOUT_MS;
  const started = now();
  const controller = new AbortController();
  let timedOut = false;
  const timer = timers.setTimeout(() => {
    timedOut = true;
    controller.abort(new Error(`timeout of ${timeoutMs}ms exceeded`));
  }, timeoutMs);
  let status = 0;
  let bytes = 0;
  const observe = (error: string | null) =>
    req.observer?.({ method: req.method, url: req.url, status, ok: error === null, bytes, ms: now() - started, error });

  try {
    let res: Response;
    let bodyText: string;
    try {
      res = await req.fetch(req.url, {
        method: req.method,
        headers: req.headers,
        body: req.body === undefined ? undefined : JSON.stringify(req.body),
        signal: controller.signal,
      });
      status = res.status;
      bodyText = await res.text();
      bytes = new TextEncoder().encode(bodyText).length;
    } catch (e) {
      const message = timedOut
        ? `timeout of ${timeoutMs}ms exceeded`
        : e instanceof Error && e.message
          ? e.message
          : typeof e === 'string' && e
            ? e
            : 'Network request failed';
      observe(message);
      throw new TransportError('network', message);
    }

    if (res.status >= 200 && res.status < 300) {
      // An empty answer carries no value; a cut or garbled one is refused like a failed request,
      // so the command or page it was for is simply asked for again.
      if (bodyText.trim() === '') {
        observe(null);
        return null as T;
      }
      try {
        const value = JSON.parse(bodyText) as T;
        observe(null);
        return value;
      } catch {
        observe(UNREADABLE_ANSWER);
        throw new TransportError('server', UNREADABLE_ANSWER, res.status);
      }
    }

    let message = `HTTP ${res.status}`;
    try {
      const body = JSON.parse(bodyText) as unknown;
      if (body && typeof body === 'object' && 'detail' in body) {
        const detail = (body as { detail: unknown }).detail;
        if (detail !== undefined) message = typeof detail === 'string' ? detail : JSON.stringify(detail);
      }
    } catch {
      // A body that is not JSON leaves the status line as the message.
    }
    observe(message);
    const kind = kindForStatus(res.status);
    throw new TransportError(kind, message, res.status, kind === 'rate_limited' ? retryAfter(res.headers.get('retry-after')) : undefined);
  } finally {
    timers.clearTimeout(timer);
  }
}

// The cloud transport with every answer and failure reported to the connectivity monitor.
export function monitoredFetch(
  fetch: FetchLike,
  monitor: Pick<ConnectivityMonitor, 'reportSuccess' | 'reportFailure'>,
): FetchLike {
  return async (url, init) => {
    let res: Response;
    try {
      res = await fetch(url, init);
    } catch (e) {
      monitor.reportFailure();
      throw e;
    }
    monitor.reportSuccess();
    return res;
  };
}
