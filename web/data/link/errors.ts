// The failures of linking and of the wizard's own account requests, in the words the wizard shows.
import { isObj } from '../lib/values';
import { TransportError } from '../sync/transport';

export type LinkErrorKind =
  | 'business_not_empty'
  | 'plan_stale'
  | 'link_in_progress'
  | 'not_owner'
  | 'unauthorized'
  | 'name_mismatch'
  | 'interrupted'
  | 'failed';

export class LinkError extends Error {
  readonly kind: LinkErrorKind;
  readonly counts?: Record<string, number>;
  readonly status?: number;

  constructor(kind: LinkErrorKind, message: string, options: { counts?: Record<string, number>; status?: number } = {}) {
    super(message);
    this.name = 'LinkError';
    this.kind = kind;
    if (options.counts) this.counts = options.counts;
    if (options.status !== undefined) this.status = options.status;
  }

  // Running the same link again carries on where it stopped.
  get resumable(): boolean {
    return this.kind === 'interrupted';
  }
}

export function isLinkError(e: unknown): e is LinkError {
  return e instanceof LinkError;
}

// A plain account request of the wizard that failed; status 0 when the server was not reached.
export class CloudError extends Error {
  readonly status: number;
  readonly detail: unknown;

  constructor(message: string, status: number, detail?: unknown) {
    super(message);
    this.name = 'CloudError';
    this.status = status;
    this.detail = detail;
  }

  get network(): boolean {
    return this.status === 0;
  }
}

// The account signs in in two steps: the service has e-mailed a code, and the sign-in must be
// sent again with it.
export class TwoFactorRequired extends Error {
  constructor(message = TWO_FACTOR_TEXT) {
    super(message);
    this.name = 'TwoFactorRequired';
  }
}

export const TWO_FACTOR_TEXT = 'This account uses two-step sign-in. Check your email for the code.';

// Setting this computer up as a device of the business failed; the wizard words it apart from
// the link itself.
export class RegisterError extends Error {
  readonly cause: unknown;
  readonly status?: number;
  readonly errorKind: string;

  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause));
    this.name = 'RegisterError';
    this.cause = cause;
    if (cause instanceof TransportError) {
      this.errorKind = cause.kind;
      if (cause.status !== undefined) this.status = cause.status;
    } else {
      this.errorKind = 'other';
    }
  }
}

export const NOT_EMPTY_TEXT = 'The cloud business already has data.';
export const STALE_TEXT = 'The cloud changed since the check. Run the check again.';
export const NAME_MISMATCH_TEXT = 'The business name does not match.';
export const PLAN_MISSING_TEXT = 'The check was not found. Run it again.';

function readCounts(value: unknown): Record<string, number> | undefined {
  if (!isObj(value)) return undefined;
  const out: Record<string, number> = {};
  for (const [k, v] of Object.entries(value)) if (typeof v === 'number' && Number.isFinite(v)) out[k] = v;
  return out;
}

// A failed link request as a LinkError. The cloud's message may be JSON carrying the record
// counts of a business that is not empty.
export function linkFailure(e: unknown, merge: boolean): unknown {
  if (!(e instanceof TransportError)) return e;
  const raw = e.message;
  let read = raw;
  let counts: Record<string, number> | undefined;
  try {
    const parsed = JSON.parse(raw) as unknown;
    if (isObj(parsed)) {
      read = typeof parsed.message === 'string' ? parsed.message : '';
      counts = readCounts(parsed.counts);
    }
  } catch {
    // plain text
  }
  const status = e.status;
  const text = read || raw;
  const opts = status === undefined ? {} : { status };
  if (status === 409) {
    if (counts) return new LinkError('business_not_empty', read || NOT_EMPTY_TEXT, { ...opts, counts });
    if (merge && /plan|chang|expire|dry run/i.test(text)) return new LinkError('plan_stale', read || STALE_TEXT, opts);
    return new LinkError('link_in_progress', text, opts);
  }
  if (status === 403) return new LinkError('not_owner', text, opts);
  if (status === 401) return new LinkError('unauthorized', text, opts);
  if (status === 400 && merge) return new LinkError('name_mismatch', read || NAME_MISMATCH_TEXT, opts);
  if (status === 404 && merge) return new LinkError('plan_stale', read || PLAN_MISSING_TEXT, opts);
  if (e.kind === 'network' || e.kind === 'server' || e.kind === 'rate_limited') {
    return new LinkError('interrupted', `The connection was interrupted: ${text}. Try again to continue.`, opts);
  }
  if (e.kind === 'auth') return new LinkError('unauthorized', text, opts);
  return new LinkError('failed', text, opts);
}
