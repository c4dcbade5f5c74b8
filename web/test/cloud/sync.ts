// The sync protocol (version 2) and linking, as the stand-in serves them.
import { verify } from 'node:crypto';
import { applyCommand, type WireCommand } from './commands';
import { bearer, bodyObject, header, HttpError, ok, requireText, text, type RequestInfo, type Router } from './http';
import { businessCounts, makePlan, planAnswer } from './link';
import { requireBusiness, requireUser } from './rest';
import type { Script } from './script';
import { newId, type Business, type CloudState, type Doc, type Link, type Verdict } from './state';

// The collections a desktop replica knows, in the order the client lists them.
export const KNOWN_COLLECTIONS = [
  'inventory_items',
  'categories',
  'customers',
  'discounts',
  'tax_config',
  'sales',
  'orders',
  'invoices',
  'ledger',
  'ledger_rollups',
  'shipments',
  'delivery_options',
  'booking_services',
  'booking_availability',
  'booking_appointments',
  'booking_storefront',
  'wallet_summary',
];

export interface SyncOptions {
  // Collections every snapshot lists even when empty; collections holding documents are added.
  snapshotCollections?: string[];
  maxPageSize?: number;
  defaultPageSize?: number;
}

// The stock history is listed from the start, as products are: it is not a collection that turns up
// later and sends every device back for a whole snapshot.
const DEFAULT_SNAPSHOT_COLLECTIONS = ['inventory_items', 'categories', 'customers', 'discounts', 'tax_config', 'sales', 'inventory_transactions'];

function intParam(req: RequestInfo, name: string, fallback: number | undefined): number | undefined {
  const raw = req.query.get(name);
  if (raw === null || raw === '') return fallback;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < 0) throw new HttpError(422, [{ loc: ['query', name], field: name, msg: `${name} must be a whole number.` }]);
  return n;
}

function linkAnswer(link: Link): Doc {
  return { link_id: link.link_id, device_id: link.device_id, status: link.status, commands_applied: link.commands_applied };
}

export function addSyncRoutes(router: Router, state: CloudState, script: Script, options: SyncOptions = {}): void {
  const maxPage = options.maxPageSize ?? 1000;
  const defaultPage = options.defaultPageSize ?? 500;

  const deviceAuth = (req: RequestInfo): { b: Business; deviceId: string } => {
    const token = bearer(req);
    if (!token) throw new HttpError(401, 'Device token required.');
    const t = state.deviceTokens.get(token);
    if (!t) throw new HttpError(401, 'Invalid device token.');
    if (t.expiresAt <= state.now()) throw new HttpError(401, 'Device token expired.');
    const b = state.businesses.get(t.businessId);
    if (!b || !b.devices.has(t.deviceId)) throw new HttpError(404, 'Unknown device.');
    const named = header(req, 'x-business-id');
    if (named && named !== b.id) throw new HttpError(403, 'This device token is for another business.');
    return { b, deviceId: t.deviceId };
  };

  // ---- devices and device tokens ----

  router.add('POST', '/sync/v2/devices', (req) => {
    const user = requireUser(state, req);
    const b = requireBusiness(state, req, user);
    const body = bodyObject(req);
    const deviceId = requireText(body, 'device_id');
    if (Buffer.byteLength(deviceId) > 128) throw new HttpError(422, 'device_id is too long.');
    try {
      state.registerDevice(b, {
        deviceId,
        name: text(body.name) ?? '',
        platform: text(body.platform) ?? '',
        publicKey: requireText(body, 'public_key'),
        userId: user.id,
      });
    } catch (e) {
      if (e instanceof HttpError) throw e;
      throw new HttpError(422, (e as Error).message);
    }
    return ok({ device_id: deviceId, registered: true }, 201);
  });

  router.add('POST', '/sync/v2/auth/challenge', (req) => {
    const body = bodyObject(req);
    const b = state.businesses.get(requireText(body, 'business_id'));
    if (!b) throw new HttpError(404, 'Business not found.');
    const deviceId = requireText(body, 'device_id');
    if (!b.devices.has(deviceId)) throw new HttpError(404, 'Unknown device.');
    return ok({ challenge: state.issueChallenge(b.id, deviceId), expires_in: 300 });
  });

  router.add('POST', '/sync/v2/auth/token', (req) => {
    const body = bodyObject(req);
    const businessId = requireText(body, 'business_id');
    const deviceId = requireText(body, 'device_id');
    const challenge = requireText(body, 'challenge');
    const signature = requireText(body, 'signature');
    const c = state.challenges.get(challenge);
    // A challenge answers one try only, right or wrong.
    state.challenges.delete(challenge);
    if (!c || c.expiresAt <= state.now() || c.businessId !== businessId || c.deviceId !== deviceId) {
      throw new HttpError(401, 'Challenge is invalid or expired.');
    }
    const device = state.businesses.get(businessId)?.devices.get(deviceId);
    if (!device) throw new HttpError(404, 'Unknown device.');
    const message = Buffer.from([state.protocolTag, businessId, deviceId, challenge].join('|'), 'utf8');
    let good = false;
    try {
      good = verify('sha256', message, { key: device.publicKey, dsaEncoding: 'der' }, Buffer.from(signature, 'base64'));
    } catch {
      good = false;
    }
    if (!good) throw new HttpError(401, 'Signature check failed.');
    return ok(state.issueDeviceToken(businessId, deviceId));
  });

  // ---- push ----

  router.add('POST', '/sync/v2/commands', (req) => {
    const { b, deviceId } = deviceAuth(req);
    const body = bodyObject(req);
    if (body.device_id !== deviceId) throw new HttpError(403, 'device_id does not match the device token.');
    if (!Array.isArray(body.commands)) throw new HttpError(422, [{ loc: ['body', 'commands'], field: 'commands', msg: 'commands must be a list.' }]);
    let link: Link | undefined;
    if (body.link_id !== undefined && body.link_id !== null) {
      link = b.links.find((l) => l.link_id === body.link_id);
      if (!link) throw new HttpError(404, 'Link not found.');
      if (link.device_id !== deviceId) throw new HttpError(403, 'This link belongs to another device.');
      if (link.status !== 'begun') throw new HttpError(409, 'This link is already complete.');
    }
    const results: Verdict[] = [];
    for (const raw of body.commands) {
      const cmd = raw as WireCommand;
      if (!cmd || typeof cmd !== 'object' || typeof cmd.command_id !== 'string' || !cmd.command_id) continue;
      const known = b.commands.get(cmd.command_id);
      if (known) {
        results.push(known);
        continue;
      }
      const verdict = decide(b, cmd, deviceId, link);
      if (!verdict) continue;
      results.push(verdict);
    }
    return ok({ results });
  });

  function decide(b: Business, cmd: WireCommand, deviceId: string, link: Link | undefined): Verdict | undefined {
    const scripted = script.takeVerdict(cmd.command_id, String(cmd.type));
    if (scripted?.status === 'missing') return undefined;
    const base = { command_id: cmd.command_id, result: scripted?.result ?? {}, adjustments: scripted?.adjustments ?? [] };
    if (scripted?.status === 'retry') {
      return { ...base, status: 'retry', error: scripted.error ?? 'Try again later.' };
    }
    let verdict: Verdict;
    if (scripted && scripted.status !== 'applied' && scripted.status !== 'adjusted') {
      verdict = { ...base, status: scripted.status, error: scripted.error ?? null };
    } else if (typeof cmd.type !== 'string' || !cmd.payload || typeof cmd.payload !== 'object' || Array.isArray(cmd.payload)) {
      verdict = { ...base, status: 'rejected', error: 'Malformed command.' };
    } else {
      const natural = applyCommand(b, cmd, { deviceId, now: state.isoNow(), link });
      verdict = scripted
        ? {
            command_id: cmd.command_id,
            status: scripted.status,
            result: { ...natural.result, ...(scripted.result ?? {}) },
            adjustments: [...natural.adjustments, ...(scripted.adjustments ?? [])],
            error: scripted.error ?? natural.error,
          }
        : { command_id: cmd.command_id, ...natural };
    }
    b.commands.set(cmd.command_id, verdict);
    if (link && (verdict.status === 'applied' || verdict.status === 'adjusted')) link.commands_applied += 1;
    return verdict;
  }

  // ---- pull ----

  router.add('GET', '/sync/v2/changes', (req) => {
    const { b } = deviceAuth(req);
    const cursor = intParam(req, 'cursor', 0) as number;
    const limit = Math.min(Math.max(intParam(req, 'limit', defaultPage) as number, 1), maxPage);
    if (cursor < b.floor || cursor > b.seq) {
      return ok({ changes: [], next_cursor: cursor, has_more: false, resnapshot_required: true });
    }
    const after = b.log.filter((c) => c.seq > cursor);
    const page = after.slice(0, limit);
    return ok({
      changes: page.map((c) => ({ op: c.op, collection: c.collection, doc_id: c.doc_id, payload: c.payload })),
      next_cursor: page.length ? page[page.length - 1].seq : cursor,
      has_more: after.length > page.length,
      resnapshot_required: false,
    });
  });

  // ---- snapshots ----
  // Pages read the documents as they are when asked; changes made after `snapshot_seq` come again
  // through the change feed, and applying a whole document twice does no harm.

  const historySince = (days: number | undefined): string | undefined =>
    days && days > 0 ? new Date(state.now() - days * 86_400_000).toISOString().replace(/\.\d{3}Z$/, 'Z') : undefined;

  // Sales and the stock history are kept for the asked number of days; the rest whole.
  const HISTORY_TIME: Record<string, string> = { sales: 'created_at', inventory_transactions: 'transaction_date' };
  const inHistory = (collection: string, doc: Doc, since: string | undefined): boolean => {
    const field = HISTORY_TIME[collection];
    if (!since || !field) return true;
    const at = typeof doc[field] === 'string' ? Date.parse(doc[field]) : NaN;
    return Number.isNaN(at) || at >= Date.parse(since);
  };

  router.add('GET', '/sync/v2/snapshot/start', (req) => {
    const { b } = deviceAuth(req);
    const days = intParam(req, 'history_days', undefined);
    const since = historySince(days);
    const listed = new Set(options.snapshotCollections ?? DEFAULT_SNAPSHOT_COLLECTIONS);
    for (const [name, docs] of b.docs) if (docs.size) listed.add(name);
    const names = [...KNOWN_COLLECTIONS.filter((c) => listed.has(c)), ...[...listed].filter((c) => !KNOWN_COLLECTIONS.includes(c))];
    const answer: Doc = {
      snapshot_seq: b.seq,
      collections: names.map((name) => ({ name, count: b.list(name).filter(({ doc }) => inHistory(name, doc, since)).length })),
      max_page_size: maxPage,
      default_page_size: defaultPage,
    };
    if (since) {
      answer.history_days = days;
      answer.history_since = since;
    }
    return ok(answer);
  });

  router.add('GET', '/sync/v2/snapshot', (req) => {
    const { b } = deviceAuth(req);
    const collection = req.query.get('collection');
    if (!collection) throw new HttpError(422, [{ loc: ['query', 'collection'], field: 'collection', msg: 'collection is required.' }]);
    const after = req.query.get('after') ?? '';
    const limit = Math.min(Math.max(intParam(req, 'limit', defaultPage) as number, 1), maxPage);
    const since = req.query.get('history_since') || undefined;
    const rest = b.list(collection).filter(({ id, doc }) => id > after && inHistory(collection, doc, since === 'all' ? undefined : since));
    const page = rest.slice(0, limit);
    return ok({
      items: page.map(({ id, doc }) => ({ doc_id: id, payload: doc })),
      next_after: page.length ? page[page.length - 1].id : after || null,
      has_more: rest.length > page.length,
    });
  });

  // ---- linking ----

  const linkAuth = (req: RequestInfo) => {
    const user = requireUser(state, req);
    const b = requireBusiness(state, req, user);
    if (!state.isOwner(user, b)) throw new HttpError(403, 'Only the business owner can link a store.');
    return b;
  };

  router.add('POST', '/sync/v2/link/plan', (req) => {
    const b = linkAuth(req);
    const plan = makePlan(b, bodyObject(req), state.now());
    b.plans.set(plan.plan_id, plan);
    return ok(planAnswer(plan));
  });

  router.add('POST', '/sync/v2/link/begin', (req) => {
    const b = linkAuth(req);
    const body = bodyObject(req);
    const deviceId = requireText(body, 'device_id');
    if (!b.devices.has(deviceId)) throw new HttpError(422, 'Register this computer with the business first.');
    if (b.links.some((l) => l.status === 'begun')) throw new HttpError(409, 'A link is already in progress for this business.');
    const link: Link = { link_id: newId(), device_id: deviceId, status: 'begun', mode: 'replace', commands_applied: 0, localChoices: new Set() };
    if (body.mode === 'replace') {
      const counts = businessCounts(b);
      if (Object.keys(counts).length) throw new HttpError(409, { message: 'The cloud business already has data.', counts });
    } else if (body.mode === 'merge') {
      const plan = b.plans.get(text(body.plan_id) ?? '');
      if (!plan) throw new HttpError(404, 'The plan was not found. Run the check again.');
      if (plan.expiresAt <= state.now()) throw new HttpError(409, 'The plan expired. Run the check again.');
      if (plan.seqAtPlan !== b.seq) throw new HttpError(409, 'The business changed since the plan was made. Run the check again.');
      const typed = text(body.confirm_business_name) ?? '';
      if (typed.trim().toLowerCase() !== b.name.trim().toLowerCase()) throw new HttpError(400, 'The business name does not match.');
      const resolutions = body.resolutions && typeof body.resolutions === 'object' ? (body.resolutions as Doc) : {};
      for (const o of Array.isArray(resolutions.overrides) ? resolutions.overrides : []) {
        const r = o as Doc;
        if (r && r.choose === 'local') link.localChoices.add(`${r.collection}:${r.local_id}:${r.field}`);
      }
      link.mode = 'merge';
      link.plan = plan;
      b.plans.delete(plan.plan_id);
    } else {
      throw new HttpError(422, [{ loc: ['body', 'mode'], field: 'mode', msg: 'mode must be "replace" or "merge".' }]);
    }
    b.links.push(link);
    return ok(linkAnswer(link));
  });

  router.add('GET', '/sync/v2/link', (req) => {
    const link = linkAuth(req).currentLink();
    if (!link) throw new HttpError(404, 'No link for this business.');
    return ok(linkAnswer(link));
  });

  router.add('POST', '/sync/v2/link/complete', (req) => {
    const b = linkAuth(req);
    const body = bodyObject(req);
    const link = b.links.find((l) => l.link_id === body.link_id);
    if (!link) throw new HttpError(404, 'Link not found.');
    if (link.device_id !== body.device_id) throw new HttpError(403, 'This link belongs to another device.');
    link.status = 'completed';
    return ok(linkAnswer(link));
  });

  router.add('GET', '/sync/v2/link/review', (req) => {
    const link = linkAuth(req).currentLink();
    if (!link) throw new HttpError(404, 'No link for this business.');
    return ok({ stock_review: link.plan?.stockReview ?? [] });
  });
}
