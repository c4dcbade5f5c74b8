// The sync requests of one business, under "/sync/v2/" below the API base.
import { stripSlashes, type FetchLike, type Timers } from '../cloud/http';
import type { Doc } from '../engine/types';
import { syncRequest, type RequestObservation } from './transport';

export interface WireCommand {
  command_id: string;
  device_seq: number;
  type: string;
  payload: Doc;
  occurred_at: string;
  operator?: Doc;
}

export interface PushRequest {
  device_id: string;
  commands: WireCommand[];
  link_id?: string;
}

export interface SyncClientOptions {
  apiBase: string;
  clientId: string;
  businessId?: string | null;
  // Asked before every request, so an expired device token is replaced on the way.
  tokenProvider: () => Promise<string>;
  fetch: FetchLike;
  timeoutMs?: number;
  observer?: (o: RequestObservation) => void;
  timers?: Timers;
}

function query(params: Array<[string, unknown]>): string {
  const parts: string[] = [];
  for (const [k, v] of params) {
    if (v === undefined || v === null || v === '') continue;
    parts.push(`${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`);
  }
  return parts.length ? `?${parts.join('&')}` : '';
}

export class SyncClient {
  readonly options: SyncClientOptions;

  constructor(options: SyncClientOptions) {
    this.options = options;
  }

  get businessId(): string | null {
    return this.options.businessId ?? null;
  }

  private async call<T>(method: string, path: string, body?: unknown): Promise<T> {
    const o = this.options;
    const token = await o.tokenProvider();
    const headers: Record<string, string> = {
      Authorization: `Bearer ${token}`,
      'client-id': o.clientId,
      Accept: 'application/json',
    };
    if (o.businessId) headers['X-Business-ID'] = o.businessId;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    return syncRequest<T>({
      fetch: o.fetch,
      url: `${stripSlashes(o.apiBase)}/sync/v2/${path}`,
      method,
      headers,
      body,
      timeoutMs: o.timeoutMs,
      observer: o.observer,
      timers: o.timers,
    });
  }

  pushCommands(body: PushRequest): Promise<unknown> {
    return this.call('POST', 'commands', body);
  }

  getChanges(args: { cursor: number | string; limit?: number | null; deviceId: string }): Promise<unknown> {
    return this.call(
      'GET',
      `changes${query([
        ['cursor', args.cursor],
        ['device_id', args.deviceId],
        ['limit', args.limit],
      ])}`,
    );
  }

  snapshotStart(deviceId: string, options: { historyDays?: number | null } = {}): Promise<unknown> {
    return this.call(
      'GET',
      `snapshot/start${query([
        ['device_id', deviceId],
        ['history_days', options.historyDays],
      ])}`,
    );
  }

  snapshotPage(args: {
    collection: string;
    after?: string | number | null;
    limit?: number | null;
    historySince?: string | null;
  }): Promise<unknown> {
    return this.call(
      'GET',
      `snapshot${query([
        ['collection', args.collection],
        ['history_since', args.historySince],
        ['after', args.after],
        ['limit', args.limit],
      ])}`,
    );
  }
}
