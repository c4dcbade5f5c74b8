// Reading answers and failures of the shared cloud client for the screens.
import { isRequestError } from './errors';
import type { CloudResponse } from './http';
import { isObj, isText as nonEmpty } from '../lib/values';

export const DEFAULT_ERROR_TEXT = 'Something went wrong.';
export const TOO_MANY_REQUESTS = 'Too many requests. Wait a moment and try again.';
const IMAGE_SLICE = 8192;

type Obj = Record<string, unknown>;

export function dataOf<T>(response: CloudResponse<T>): T {
  return response.data;
}

function base64(bytes: Uint8Array): string {
  // Sliced only to keep the argument list of fromCharCode short; encoded once, so no padding
  // lands in the middle.
  let binary = '';
  for (let i = 0; i < bytes.length; i += IMAGE_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + IMAGE_SLICE));
  }
  return btoa(binary);
}

function bytesOf(data: unknown): Uint8Array | null {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;
}

// Barcode and QR answers come back as bytes, a data URL, a link, or bare base64 text.
export function imageOf(response: CloudResponse): string {
  const data = response.data;
  if (typeof data === 'string') {
    return data.startsWith('data:') || data.startsWith('http') ? data : `data:image/png;base64,${data}`;
  }
  const bytes = bytesOf(data) ?? new Uint8Array();
  const type = response.headers?.['content-type'] || 'image/png';
  return `data:${type};base64,${base64(bytes)}`;
}

function fieldName(entry: Obj): string | null {
  if (typeof entry.field === 'string') return entry.field;
  if (Array.isArray(entry.loc) && entry.loc.length) return String(entry.loc[entry.loc.length - 1]);
  return null;
}

function entryMessage(entry: Obj): string | null {
  if (typeof entry.message === 'string') return entry.message;
  if (typeof entry.msg === 'string') return entry.msg;
  return null;
}

// Field name to message for a 422 answer; the first message of each field wins.
export function fieldErrors(e: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isRequestError(e) || e.response?.status !== 422) return out;
  const body = e.response.data;
  const detail = isObj(body) ? body.detail : undefined;
  if (!Array.isArray(detail)) return out;
  for (const entry of detail) {
    if (!isObj(entry)) continue;
    const field = fieldName(entry);
    const message = entryMessage(entry);
    if (field === null || message === null) continue;
    if (!(field in out)) out[field] = message;
  }
  return out;
}

export const NOT_REACHED_TEXT = 'Could not reach Vorna. Check the internet connection and try again.';

// The sentence to show for a failed cloud request: the server's own words when it gave any, and the
// screen's fallback when it gave none. The transport's "Request failed with status code 401" is
// never shown to a shop.
export function cloudErrorText(e: unknown, fallback: string = DEFAULT_ERROR_TEXT): string {
  if (!isRequestError(e)) return fallback;
  if (e.response?.status === 429) return TOO_MANY_REQUESTS;
  const body = e.response?.data;
  if (isObj(body)) {
    const detail = body.detail;
    if (typeof detail === 'string') return detail;
    if (Array.isArray(detail) && isObj(detail[0])) {
      const first = detail[0];
      const message = entryMessage(first);
      if (message !== null) {
        const field = typeof first.field === 'string' ? first.field : null;
        if (field && !message.toLowerCase().includes(field.toLowerCase())) return `${field}: ${message}`;
        return message;
      }
    }
    if (nonEmpty(body.error)) return body.error;
    if (nonEmpty(body.message)) return body.message;
  }
  if (!e.response && e.code !== 'bad-request') return NOT_REACHED_TEXT;
  return fallback;
}
