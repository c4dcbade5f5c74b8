// Linking: this offline store's whole history becomes a cloud business's, sent as the pending
// commands of its own queue under one link id. Progress lives in the store (the link id, the
// starting total, the queue), so a link stopped by a crash, a dropped connection or an expired
// sign-in carries on by running the same steps again, and nothing is sent twice.
import { stripSlashes, currentFetch, type FetchLike, type Timers } from '../cloud/http';
import type { LocalEngine } from '../engine/engine';
import type { Doc } from '../engine/types';
import { isObj, parseJsonOr } from '../lib/values';
import { DeviceAuth, nativeDeviceKey, registerDevice, DEVICE_NAME, DEVICE_PLATFORM, type DeviceKey } from '../sync/device';
import { SyncClient } from '../sync/client';
import { pendingCount } from '../sync/engine-ops';
import { LINK_BATCH } from '../sync/protocol';
import { SyncRunner } from '../sync/runner';
import { syncRequest } from '../sync/transport';
import { CLOUD_LONG_REQUEST_TIMEOUT_MS, CLOUD_REQUEST_TIMEOUT_MS } from '../waits';
import { LinkError, linkFailure, RegisterError } from './errors';
import { buildPlanRequest, readPlan, type MergePlan, type Resolutions } from './plan';

export const LINK_TIMEOUT_MS = CLOUD_REQUEST_TIMEOUT_MS;
export const LINK_SYNC_TIMEOUT_MS = CLOUD_LONG_REQUEST_TIMEOUT_MS;
export const MAX_LINK_PASSES = 200;

export const META_LINK_ID = 'link_id';
export const META_LINK_TOTAL = 'link_total';
export const META_STOCK_REVIEW = 'link_stock_review';
// Written before the cloud is asked to begin: its answer (the link id) can be lost to a crash,
// and the link it began must still be carried on, not begun again.
export const META_LINK_BEGUN = 'link_begun';

export interface LinkCloud {
  apiBase: string;
  clientId: string;
  userToken: string;
  businessId: string;
  fetch?: FetchLike;
  timers?: Timers;
}

export interface MergeChoices {
  planId: string;
  resolutions: Resolutions;
  typedName: string;
}

export interface LinkProgress {
  applied: number;
  total: number;
}

export interface LinkResult {
  linkId: string;
  resumed: boolean;
  total: number;
  applied: number;
  attention: number;
  rejected: number;
  pending: number;
  commandsApplied: number | null;
  stockReview: Doc[];
}

export interface LinkArgs extends LinkCloud {
  engine: LocalEngine;
  client: SyncClient;
  deviceId: string;
  merge?: MergeChoices | null;
  onProgress?: (p: LinkProgress) => void;
}

interface LinkStatus {
  link_id: string;
  device_id: string;
  status: string;
  commands_applied: number | null;
}

function linkCall<T = unknown>(c: LinkCloud, method: string, path: string, merge: boolean, body?: unknown): Promise<T> {
  const headers: Record<string, string> = {
    Authorization: `Bearer ${c.userToken}`,
    'client-id': c.clientId,
    'X-Business-ID': c.businessId,
    Accept: 'application/json',
    'Content-Type': 'application/json',
  };
  return syncRequest<T>({
    fetch: c.fetch ?? currentFetch(),
    url: `${stripSlashes(c.apiBase)}/sync/v2/${path}`,
    method,
    headers,
    body,
    timeoutMs: LINK_TIMEOUT_MS,
    timers: c.timers,
  }).catch((e: unknown) => {
    throw linkFailure(e, merge);
  });
}

function readStatus(answer: unknown): LinkStatus {
  const a = isObj(answer) ? answer : {};
  return {
    link_id: a.link_id === undefined || a.link_id === null ? '' : String(a.link_id),
    device_id: typeof a.device_id === 'string' ? a.device_id : '',
    status: typeof a.status === 'string' ? a.status : '',
    commands_applied: typeof a.commands_applied === 'number' ? a.commands_applied : null,
  };
}

// Asks the cloud to compare this store with the business before a merge.
export async function requestPlan(c: LinkCloud, engine: LocalEngine): Promise<MergePlan> {
  const body = await buildPlanRequest(engine);
  return readPlan(await linkCall(c, 'POST', 'link/plan', true, body));
}

// The cloud's link of this business, or null when it has none.
async function currentLink(c: LinkCloud, merge: boolean): Promise<LinkStatus | null> {
  try {
    return readStatus(await linkCall(c, 'GET', 'link', merge));
  } catch (e) {
    if (e instanceof LinkError && e.status === 404) return null;
    throw e;
  }
}

async function forgetLink(engine: LocalEngine): Promise<void> {
  await engine.deleteMeta(META_LINK_ID);
  await engine.deleteMeta(META_LINK_TOTAL);
  await engine.deleteMeta(META_LINK_BEGUN);
}

// Whether this store began a link that did not finish, so the wizard offers to carry it on.
export async function linkWasStarted(engine: LocalEngine): Promise<boolean> {
  return !!(await engine.getMeta(META_LINK_ID)) || !!(await engine.getMeta(META_LINK_BEGUN));
}

// Whether the business holds a link of this store's that waits to be carried on (or that the
// cloud finished while this computer was away), so that continuing sends no new begin.
export async function linkToResume(c: LinkCloud, engine: LocalEngine): Promise<boolean> {
  if (!(await linkWasStarted(engine))) return false;
  const stored = await engine.getMeta(META_LINK_ID);
  const found = await currentLink(c, false);
  if (!found || found.device_id !== engine.deviceId || !found.link_id) return false;
  if (stored && found.link_id !== stored) return false;
  return found.status === 'begun' || found.status === 'completed';
}

async function storedReview(engine: LocalEngine): Promise<Doc[]> {
  const list = parseJsonOr<unknown>(await engine.getMeta(META_STOCK_REVIEW), []);
  return Array.isArray(list) ? (list.filter(isObj) as Doc[]) : [];
}

// Reports how far the queue has gone down, once per change of figure. Notices that arrive while
// a count runs are folded into one more count.
function watchProgress(engine: LocalEngine, total: number, report: (p: LinkProgress) => void) {
  let last = -1;
  let counting = false;
  let again = false;
  const count = async () => {
    if (counting) {
      again = true;
      return;
    }
    counting = true;
    try {
      do {
        again = false;
        const applied = Math.max(0, total - (await pendingCount(engine)));
        if (applied !== last) {
          last = applied;
          report({ applied, total });
        }
      } while (again);
    } catch {
      // a count that fails only skips one report
    } finally {
      counting = false;
    }
  };
  const stop = engine.subscribe((event) => {
    if (event.commands) void count();
  });
  // A resumed link shows how far it had got before anything is sent.
  void count();
  return { stop, final: count };
}

export async function linkToCloud(args: LinkArgs): Promise<LinkResult> {
  const { engine, deviceId } = args;
  const merge = !!args.merge;

  // 1. Begin, or resume the link this store started before.
  let linkId: string | null = null;
  let resumed = false;
  let completedApplied: number | null | undefined;
  let stored = await engine.getMeta(META_LINK_ID);
  if (!stored && (await engine.getMeta(META_LINK_BEGUN))) {
    // A begin went out and its answer was never kept: the cloud's link, when it is this
    // device's, is the one to carry on.
    const found = await currentLink(args, merge);
    if (found && found.device_id === deviceId && found.link_id && (found.status === 'begun' || found.status === 'completed')) {
      stored = found.link_id;
      await engine.setMeta(META_LINK_ID, stored);
    } else {
      await forgetLink(engine);
    }
  }
  if (stored) {
    const found = await currentLink(args, merge);
    if (found && found.link_id === stored && found.device_id === deviceId && found.status === 'begun') {
      linkId = stored;
      resumed = true;
    } else if (found && found.link_id === stored && found.status === 'completed') {
      completedApplied = found.commands_applied;
    } else {
      await forgetLink(engine);
    }
  }

  // 2. The cloud already finished it: only the tidying up was lost.
  if (completedApplied !== undefined) {
    await forgetLink(engine);
    return {
      linkId: stored as string,
      resumed: true,
      total: 0,
      applied: 0,
      attention: 0,
      rejected: 0,
      pending: await pendingCount(engine),
      commandsApplied: completedApplied,
      stockReview: await storedReview(engine),
    };
  }

  if (!linkId) {
    const body = args.merge
      ? {
          device_id: deviceId,
          mode: 'merge',
          plan_id: args.merge.planId,
          resolutions: args.merge.resolutions,
          confirm_business_name: args.merge.typedName,
        }
      : { device_id: deviceId, mode: 'replace' };
    await engine.setMeta(META_LINK_BEGUN, args.businessId);
    try {
      linkId = readStatus(await linkCall(args, 'POST', 'link/begin', merge, body)).link_id;
    } catch (e) {
      // Only a begin whose answer never came may have begun something; a refusal began nothing.
      const refused = async () => {
        if (!(e instanceof LinkError && e.kind === 'interrupted')) await engine.deleteMeta(META_LINK_BEGUN);
      };
      if (!(e instanceof LinkError) || e.kind !== 'link_in_progress') {
        await refused();
        throw e;
      }
      let found: LinkStatus | null = null;
      try {
        found = await currentLink(args, merge);
      } catch {
        found = null;
      }
      if (!found || found.status !== 'begun' || found.device_id !== deviceId || !found.link_id) {
        await refused();
        throw e;
      }
      linkId = found.link_id;
      resumed = true;
    }
    if (!linkId) throw new LinkError('failed', 'The cloud did not start the link.');
    await engine.setMeta(META_LINK_ID, linkId);
  }

  // 3. The total the progress counts against.
  const storedTotal = Number(await engine.getMeta(META_LINK_TOTAL));
  const total = resumed && Number.isFinite(storedTotal) && storedTotal > 0 ? storedTotal : await pendingCount(engine);
  await engine.setMeta(META_LINK_TOTAL, String(total));

  // 4. and 5. Send the queue, pass after pass.
  const progress = args.onProgress ? watchProgress(engine, total, args.onProgress) : null;
  try {
    const runner = new SyncRunner(engine, args.client, { batchSize: LINK_BATCH, linkId, historyDays: 0 });
    let applied = 0;
    let attention = 0;
    let rejected = 0;
    let finished = false;
    for (let pass = 0; pass < MAX_LINK_PASSES; pass++) {
      const before = await pendingCount(engine);
      const r = await runner.run();
      applied += r.applied + r.adjusted;
      attention += r.attention;
      rejected += r.rejected;
      if (r.ok) {
        if (r.pending === 0) {
          finished = true;
          break;
        }
        continue;
      }
      const err = r.error ?? { kind: 'server', message: 'Sync failed', retryable: true };
      if (!err.retryable) {
        if (err.kind === 'auth') throw new LinkError('unauthorized', err.message);
        throw new LinkError('failed', err.message);
      }
      if (r.pending < before) continue;
      throw new LinkError('interrupted', `The import was interrupted: ${err.message}. Try again to continue.`);
    }
    if (!finished) throw new LinkError('interrupted', 'The import is taking too long; try again to continue.');

    // 6. Tell the cloud the history is all there.
    await progress?.final();
    const done = await linkCall<unknown>(args, 'POST', 'link/complete', merge, { link_id: linkId, device_id: deviceId });
    const commandsApplied = isObj(done) && typeof done.commands_applied === 'number' ? done.commands_applied : null;

    // 7. The products counted on both sides, to be recounted.
    let stockReview: Doc[] = [];
    if (merge) {
      try {
        const review = await linkCall<unknown>(args, 'GET', 'link/review', merge);
        stockReview = isObj(review) && Array.isArray(review.stock_review) ? (review.stock_review.filter(isObj) as Doc[]) : [];
      } catch {
        stockReview = [];
      }
      await engine.setMeta(META_STOCK_REVIEW, JSON.stringify(stockReview));
    } else {
      stockReview = await storedReview(engine);
    }

    // 8.
    await forgetLink(engine);
    return {
      linkId,
      resumed,
      total,
      applied,
      attention,
      rejected,
      pending: await pendingCount(engine),
      commandsApplied,
      stockReview,
    };
  } finally {
    progress?.stop();
  }
}

export interface RegisterAndLinkArgs extends Omit<LinkArgs, 'client' | 'deviceId'> {
  // Already known to the business: no registration is sent.
  registered: boolean;
  key?: DeviceKey;
}

// Sets this computer up as a device of the business when it is not yet, then links with a sync
// client of that business signed in as this device.
export async function registerAndLink(args: RegisterAndLinkArgs): Promise<LinkResult> {
  const deviceId = args.engine.deviceId;
  const key = args.key ?? nativeDeviceKey(deviceId);
  const fetch = args.fetch ?? currentFetch();
  await registerForLink({ ...args, deviceId, key });
  const auth = new DeviceAuth({
    apiBase: args.apiBase,
    businessId: args.businessId,
    deviceId,
    key,
    fetch,
    timeoutMs: LINK_SYNC_TIMEOUT_MS,
    timers: args.timers,
  });
  const client = new SyncClient({
    apiBase: args.apiBase,
    clientId: args.clientId,
    businessId: args.businessId,
    tokenProvider: () => auth.getToken(),
    fetch,
    timeoutMs: LINK_SYNC_TIMEOUT_MS,
    timers: args.timers,
  });
  return linkToCloud({ ...args, client, deviceId });
}

// Registers this computer with the business (when needed) so that a plan can be asked for.
export async function registerForLink(args: LinkCloud & { deviceId: string; registered: boolean; key?: DeviceKey }): Promise<void> {
  if (args.registered) return;
  const key = args.key ?? nativeDeviceKey(args.deviceId);
  try {
    await registerDevice({
      apiBase: args.apiBase,
      fetch: args.fetch ?? currentFetch(),
      userToken: args.userToken,
      clientId: args.clientId,
      businessId: args.businessId,
      deviceId: args.deviceId,
      name: DEVICE_NAME,
      platform: DEVICE_PLATFORM,
      publicKey: await key.publicKey(),
      timers: args.timers,
    });
  } catch (e) {
    throw new RegisterError(e);
  }
}
