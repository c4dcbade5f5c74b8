// A fetch replacement whose requests leave from the native side. The response head arrives as
// soon as the server sends it; the body streams in chunks while the page reads it.
import { getTransport } from '../../data/native/transport';

export const REQUEST_CANCELLED = 'Request cancelled';

export interface ShellFetchInit extends Omit<RequestInit, 'body'> {
  body?: BodyInit | null;
  // The whole exchange must end within this time; the native side then fails it.
  timeoutMs?: number;
  maxRedirections?: number;
}

type WireBody =
  | { type: 'text'; text: string }
  | { type: 'bytes'; data: string }
  | { type: 'form'; parts: Array<{ name: string; value?: string; data?: string; filename?: string; contentType?: string }> };

interface Head {
  rid: number;
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
}

function call(op: string, args: Record<string, unknown>): Promise<unknown> {
  return getTransport().invoke(`plugin:http|${op}`, args);
}

function asError(e: unknown): Error {
  if (e instanceof Error) return e;
  return new Error(typeof e === 'string' ? e : String(e));
}

export function bytesToBase64(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    out += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(out);
}

export function base64ToBytes(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

async function wireBody(body: BodyInit, headers: Headers): Promise<WireBody> {
  if (typeof body === 'string') {
    if (!headers.has('content-type')) headers.set('content-type', 'text/plain;charset=UTF-8');
    return { type: 'text', text: body };
  }
  if (body instanceof URLSearchParams) {
    if (!headers.has('content-type')) {
      headers.set('content-type', 'application/x-www-form-urlencoded;charset=UTF-8');
    }
    return { type: 'text', text: body.toString() };
  }
  if (typeof FormData !== 'undefined' && body instanceof FormData) {
    // The native side writes the multipart boundary into its own content type.
    headers.delete('content-type');
    const parts: Extract<WireBody, { type: 'form' }>['parts'] = [];
    for (const [name, value] of body.entries()) {
      if (typeof value === 'string') {
        parts.push({ name, value });
      } else {
        const file = value as Blob & { name?: string };
        parts.push({
          name,
          data: bytesToBase64(new Uint8Array(await file.arrayBuffer())),
          filename: file.name || 'blob',
          contentType: file.type || 'application/octet-stream',
        });
      }
    }
    return { type: 'form', parts };
  }
  if (typeof Blob !== 'undefined' && body instanceof Blob) {
    if (body.type && !headers.has('content-type')) headers.set('content-type', body.type);
    return { type: 'bytes', data: bytesToBase64(new Uint8Array(await body.arrayBuffer())) };
  }
  if (body instanceof ArrayBuffer) return { type: 'bytes', data: bytesToBase64(new Uint8Array(body)) };
  if (ArrayBuffer.isView(body)) {
    return {
      type: 'bytes',
      data: bytesToBase64(new Uint8Array(body.buffer, body.byteOffset, body.byteLength)),
    };
  }
  throw new Error('This kind of request body is not supported');
}

const NULL_BODY = new Set([101, 103, 204, 205, 304]);

const cancelled = () => new Error(REQUEST_CANCELLED);

// Hands the request to the native side; the answer is the id every later call names.
async function openRequest(input: string | URL, init: ShellFetchInit): Promise<number> {
  const headers = new Headers(init.headers ?? {});
  const body = init.body == null ? null : await wireBody(init.body, headers);
  try {
    return (await call('fetch', {
      method: init.method ?? 'GET',
      url: String(input),
      headers: [...headers.entries()],
      body,
      timeoutMs: init.timeoutMs ?? null,
      maxRedirections: init.maxRedirections ?? null,
    })) as number;
  } catch (e) {
    throw asError(e);
  }
}

// One abort path for the whole life of a request: the pending call and the body stream both fail
// with the same text.
class RequestLife {
  bodyDone = false;
  readonly aborted: Promise<never>;
  private abortBody: ((e: Error) => void) | null = null;
  private onAbort: (() => void) | null = null;

  constructor(
    readonly rid: number,
    private readonly signal: AbortSignal | null,
  ) {
    this.aborted = new Promise<never>((_, reject) => {
      this.onAbort = () => {
        call('fetch_cancel', { rid }).catch(() => undefined);
        this.abortBody?.(cancelled());
        reject(cancelled());
      };
    });
    this.aborted.catch(() => undefined);
    if (signal) {
      if (signal.aborted) this.onAbort!();
      else signal.addEventListener('abort', this.onAbort!, { once: true });
    }
  }

  onBodyAbort(fail: (e: Error) => void): void {
    this.abortBody = fail;
  }

  release(): void {
    if (this.signal && this.onAbort) this.signal.removeEventListener('abort', this.onAbort);
  }

  failure(e: unknown): Error {
    return this.signal?.aborted ? cancelled() : asError(e);
  }
}

function headersOf(head: Head): Headers {
  const out = new Headers();
  for (const [name, value] of head.headers) {
    try {
      out.append(name, value);
    } catch {
      // A value a page's Headers cannot hold is left out, as a browser would.
    }
  }
  return out;
}

// The response body, read from the native side a chunk at a time as the page asks for it.
function bodyStream(life: RequestLife): ReadableStream<Uint8Array> {
  const { rid } = life;
  return new ReadableStream<Uint8Array>({
    start(controller) {
      life.onBodyAbort((e) => {
        if (!life.bodyDone) {
          life.bodyDone = true;
          controller.error(e);
        }
      });
    },
    async pull(controller) {
      try {
        const chunk = (await Promise.race([call('fetch_read_body', { rid }), life.aborted])) as {
          done: boolean;
          data?: string;
        };
        if (life.bodyDone) return;
        if (chunk.done) {
          life.bodyDone = true;
          life.release();
          controller.close();
        } else if (chunk.data) {
          controller.enqueue(base64ToBytes(chunk.data));
        }
      } catch (e) {
        if (!life.bodyDone) {
          life.bodyDone = true;
          life.release();
          controller.error(life.failure(e));
        }
      }
    },
    cancel() {
      life.bodyDone = true;
      life.release();
      call('fetch_cancel_body', { rid }).catch(() => undefined);
    },
  });
}

function responseOf(head: Head, stream: ReadableStream<Uint8Array> | null): Response {
  if (head.status < 200 || head.status > 599) {
    stream?.cancel().catch(() => undefined);
    throw new Error(`Unsupported response status ${head.status}`);
  }
  const headers = headersOf(head);
  let response: Response;
  try {
    response = new Response(stream, { status: head.status, statusText: head.statusText, headers });
  } catch {
    // A reason phrase the page's Response refuses is dropped; the status is what matters.
    response = new Response(stream, { status: head.status, headers });
  }
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}

export async function shellFetch(input: string | URL, init: ShellFetchInit = {}): Promise<Response> {
  const signal = init.signal ?? null;
  if (signal?.aborted) throw cancelled();
  const life = new RequestLife(await openRequest(input, init), signal);

  let head: Head;
  try {
    head = (await Promise.race([call('fetch_send', { rid: life.rid }), life.aborted])) as Head;
  } catch (e) {
    life.release();
    throw life.failure(e);
  }

  let stream: ReadableStream<Uint8Array> | null = null;
  if (NULL_BODY.has(head.status) || (init.method ?? 'GET').toUpperCase() === 'HEAD') {
    life.release();
    call('fetch_cancel_body', { rid: life.rid }).catch(() => undefined);
  } else {
    stream = bodyStream(life);
  }
  return responseOf(head, stream);
}
