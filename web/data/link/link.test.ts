import { describe, expect, it } from 'vitest';
import type { LocalEngine } from '../engine/engine';
import { TransportError } from '../sync/transport';
import { wizardSignIn } from './account';
import { CloudError, LinkError, linkFailure, RegisterError, TwoFactorRequired } from './errors';
import { buildPlanRequest, resolutionsFrom, type Conflict } from './plan';
import { linkedSettingsPatch } from './switch';
import {
  countsText,
  createWizardStore,
  doneText,
  issueFor,
  percentOf,
  planCountsText,
  safetyBackupDecision,
  signInErrorText,
  type WizardAction,
} from './wizard';

describe('link failures', () => {
  const t = (status: number, message: string, kind = status >= 500 ? 'server' : status === 429 ? 'rate_limited' : status === 401 || status === 403 ? 'auth' : 'client') =>
    new TransportError(kind as never, message, status);
  const counted = JSON.stringify({ message: 'Not empty.', counts: { sales: 3, inventory_items: 1 } });

  it.each([
    [t(409, counted), false, 'business_not_empty', 'Not empty.'],
    [t(409, JSON.stringify({ counts: { sales: 1 } })), false, 'business_not_empty', 'The cloud business already has data.'],
    [t(409, 'The plan expired. Run the check again.'), true, 'plan_stale', 'The plan expired. Run the check again.'],
    [t(409, 'The plan expired.'), false, 'link_in_progress', 'The plan expired.'],
    [t(409, 'A link is already in progress.'), true, 'link_in_progress', 'A link is already in progress.'],
    [t(403, 'Only the owner.'), false, 'not_owner', 'Only the owner.'],
    [t(401, 'Expired.'), true, 'unauthorized', 'Expired.'],
    [t(400, ''), true, 'name_mismatch', 'The business name does not match.'],
    [t(400, 'Bad body.'), false, 'failed', 'Bad body.'],
    [t(404, ''), true, 'plan_stale', 'The check was not found. Run it again.'],
    [t(503, 'Busy'), false, 'interrupted', 'The connection was interrupted: Busy. Try again to continue.'],
    [t(429, 'Slow down'), true, 'interrupted', 'The connection was interrupted: Slow down. Try again to continue.'],
    [new TransportError('network', 'Network request failed'), false, 'interrupted', 'The connection was interrupted: Network request failed. Try again to continue.'],
    [t(422, 'Bad field.'), false, 'failed', 'Bad field.'],
  ])('%s (merge %s) is %s', (error, merge, kind, message) => {
    const e = linkFailure(error, merge) as LinkError;
    expect(e).toBeInstanceOf(LinkError);
    expect([e.kind, e.message]).toEqual([kind, message]);
  });

  it('keeps the counts of a business that is not empty, and passes other errors on unchanged', () => {
    expect((linkFailure(t(409, counted), false) as LinkError).counts).toEqual({ sales: 3, inventory_items: 1 });
    const plain = new Error('disk full');
    expect(linkFailure(plain, true)).toBe(plain);
  });
});

describe('the merge plan request', () => {
  // An engine that holds `n` records of each collection, read page by page.
  const engineWith = (counts: Record<string, number>) =>
    ({
      deviceId: 'dev-1',
      listDocs: async (collection: string, { limit, offset }: { limit: number; offset: number }) => {
        const n = counts[collection] ?? 0;
        return Array.from({ length: Math.max(0, Math.min(limit, n - offset)) }, (_, i) => ({
          id: `${collection}-${offset + i}`,
          data: { name: `R${offset + i}`, barcode: offset + i === 0 ? '123' : '', price: 500, variant_combinations: [{ sku: 'A', attributes: { size: 'L' } }, { x: 1 }] },
        }));
      },
    }) as unknown as LocalEngine;

  it('refuses more than a merge can hold, naming products before customers and categories', async () => {
    await expect(buildPlanRequest(engineWith({ inventory_items: 20001, customers: 20001 }))).rejects.toMatchObject({
      kind: 'failed',
      message: 'This store has 20001 products; a merge handles at most 20000. Contact Vorna support.',
    });
    await expect(buildPlanRequest(engineWith({ categories: 2001 }))).rejects.toThrow('This store has 2001 categories; a merge handles at most 2000.');
    const plan = await buildPlanRequest(engineWith({ inventory_items: 20000, customers: 1 }));
    expect(plan.items).toHaveLength(20000);
    expect(plan.items[0]).toEqual({ id: 'inventory_items-0', name: 'R0', barcode_ref: '123', price: 500, variants: [{ sku: 'A', combination: { size: 'L' } }] });
    expect(plan.items[1]).not.toHaveProperty('barcode_ref');
    expect(plan.customers).toEqual([{ id: 'customers-0', name: 'R0' }]);
  });

  it('turns the owner\'s choices into overrides of the cloud default', () => {
    const c = (local_id: string, field: string): Conflict => ({ collection: 'customers', local_id, field, name: '', cloud: 1, local: 2 });
    const conflicts = [c('a', 'email'), c('a', 'phone_no'), c('b', 'email')];
    expect(resolutionsFrom(conflicts, { 'customers:a:email': 'local', 'customers:b:email': 'cloud' })).toEqual({
      default: 'cloud',
      overrides: [{ collection: 'customers', local_id: 'a', field: 'email', choose: 'local' }],
    });
  });
});

describe('switching the settings to linked', () => {
  it('keeps the store file and key, drops the link target and names the business everywhere in one patch', () => {
    const patch = linkedSettingsPatch(
      {
        install: { mode: 'offline', storeId: 's1', dbName: 'offline-s1.db', secretName: 'db-offline-s1', linkTarget: { businessId: 'b1', name: 'X' } },
        deviceIds: { old: 'd0' },
      },
      'b1',
      'dev-9',
      new Date('2026-12-13T10:00:00Z'),
    );
    expect(patch).toEqual({
      install: { mode: 'linked', storeId: 'b1', dbName: 'offline-s1.db', secretName: 'db-offline-s1', linkedAt: '2026-12-13T10:00:00.000Z' },
      deviceIds: { old: 'd0', b1: 'dev-9' },
      registeredDevices: { b1: true },
      businessId: 'b1',
    });
    expect(() => linkedSettingsPatch({}, 'b1', 'd', new Date())).toThrow('This store is not set up.');
  });
});

describe('the wizard', () => {
  const target = { id: 'b1', name: 'Shop', created: false };

  it('moves through its steps and ignores actions a step does not take', () => {
    const w = createWizardStore();
    const steps: string[] = [];
    const run = (...actions: WizardAction[]) => {
      for (const a of actions) {
        w.dispatch(a);
        steps.push(w.get().step);
      }
    };
    run(
      { type: 'confirmed' },
      { type: 'resuming' },
      { type: 'start' },
      { type: 'signedIn', email: 'a@b.c', businesses: [] },
      { type: 'chose', target },
      { type: 'confirmed' },
      { type: 'progress', applied: 5, total: 10 },
      { type: 'failed', issue: issueFor(new LinkError('interrupted', 'x')) },
      { type: 'progress', applied: 6, total: 10 },
      { type: 'confirmed' },
      { type: 'succeeded', result: { total: 10, attention: 0, rejected: 0, resumed: true, stockReview: [] } },
    );
    expect(steps).toEqual(['intro', 'intro', 'signin', 'business', 'confirm', 'running', 'running', 'failed', 'failed', 'running', 'done']);
    expect(w.get()).toMatchObject({ resuming: true, progress: null, issue: null });

    w.reset();
    run({ type: 'start' }, { type: 'signedIn', email: 'a', businesses: [] }, { type: 'chose', target }, { type: 'confirmed' });
    w.dispatch({ type: 'progress', applied: 3, total: 8 });
    w.dispatch({ type: 'succeeded', result: { total: 8, attention: 0, rejected: 0, resumed: false, stockReview: [] } });
    expect(w.get().progress).toEqual({ applied: 8, total: 8 });
  });

  it('goes back to the sign-in for an issue that needs one, else to the confirmation', () => {
    for (const [error, step] of [
      [new LinkError('unauthorized', ''), 'signin'],
      [new LinkError('plan_stale', ''), 'confirm'],
    ] as const) {
      const w = createWizardStore();
      w.dispatch({ type: 'start' });
      w.dispatch({ type: 'signedIn', email: 'a', businesses: [] });
      w.dispatch({ type: 'chose', target });
      w.dispatch({ type: 'confirmed' });
      w.dispatch({ type: 'failed', issue: issueFor(error) });
      w.dispatch({ type: 'back' });
      expect(w.get()).toMatchObject({ step, issue: null, plan: null });
    }
  });

  it.each([
    [new LinkError('business_not_empty', '', { counts: { sales: 3, inventory_items: 1, orders: 0 } }), false, false,
      'This cloud business already has data',
      "It already holds 3 sales, 1 product. Linking only works with an empty business, because this computer's data becomes the cloud copy. Nothing was changed. Choose another business or create a new one."],
    [new LinkError('failed', 'Disk full.'), false, false, 'The link could not be finished', 'Disk full. Nothing on this computer was changed.'],
    [new CloudError('x', 0), true, false, 'No internet connection', 'Connect to the internet and press Continue. Your data is safe on this computer.'],
    [new CloudError('Token expired.', 401), false, true, 'Vorna refused the request', 'Token expired.'],
    [new RegisterError(new TransportError('auth', 'Only the business owner may add devices.', 403)), false, true, 'Only the owner can connect', 'Sign in with the account of the business owner.'],
    [new RegisterError(new TransportError('auth', 'Expired.', 401)), true, true, 'This computer could not be set up', 'Vorna did not accept the sign-in for setting up this computer. Sign in again and continue.'],
    [new RegisterError(new TransportError('network', 'down')), true, false, 'No internet connection', 'Connect to the internet and press Continue. Your data is safe on this computer.'],
    [new Error('Boom.'), false, false, 'Something went wrong', 'Boom. Nothing on this computer was changed.'],
  ])('words %s', (error, resumable, needsSignIn, title, text) => {
    expect(issueFor(error)).toMatchObject({ resumable, needsSignIn, title, text });
  });

  it('words sign-in failures, the two-step code as the e-mailed one', () => {
    expect(signInErrorText(new TwoFactorRequired())).toBe('This account uses two-step sign-in. Check your email for the code.');
    expect(signInErrorText(new CloudError('x', 0))).toBe('Signing in needs an internet connection. Check the connection and try again.');
    expect(signInErrorText(new CloudError('x', 401, 'Wrong password.'))).toBe('Wrong password.');
    expect(signInErrorText(new CloudError('x', 403))).toBe('The email or password is not right.');
    expect(signInErrorText(new CloudError('x', 429))).toBe('Too many tries. Wait a minute and try again.');
    expect(signInErrorText(new CloudError('Sign-ups are paused.', 503))).toBe('Sign-ups are paused.');
  });

  it('asks for the code when the service answers 202, whatever the body holds', async () => {
    const answers = [
      new Response(JSON.stringify({ sent: true, message: 'Code sent', retry_after: 30, access_token: 'ignored' }), { status: 202 }),
      new Response(JSON.stringify({ access_token: 'a1', refresh_token: 'r1' }), { status: 200 }),
      new Response('<html>gateway</html>', { status: 502 }),
    ];
    const sent: unknown[] = [];
    const deps = { apiBase: 'https://x.test/api/v1/', clientId: 'C', fetch: async (_u: string, init: { body?: unknown }) => (sent.push(init.body), answers.shift()!) };
    await expect(wizardSignIn(deps, 'a@b.c', 'pw')).rejects.toBeInstanceOf(TwoFactorRequired);
    expect(await wizardSignIn(deps, 'a@b.c', 'pw', '123456')).toEqual({ access_token: 'a1', refresh_token: 'r1' });
    expect(JSON.parse(sent[1] as string)).toEqual({ email: 'a@b.c', password: 'pw', two_factor_code: '123456' });
    await expect(wizardSignIn(deps, 'a@b.c', 'pw')).rejects.toMatchObject({ status: 502, message: '<html>gateway</html>' });
  });

  it('counts, percentages, the safety backup and the closing words', () => {
    expect(countsText({ customers: 1, categories: 2, widgets: 4 })).toBe('1 customer, 2 categories, 4 widgets');
    expect(planCountsText({ plan_id: 'p', expires_at: '', counts: {}, conflicts: [], stock_review: [] })).toBe('Nothing to compare.');
    expect(planCountsText({ plan_id: 'p', expires_at: '', counts: { items_matched: 1, items_new: 2, customers_new: 0 }, conflicts: [], stock_review: [] })).toBe(
      '1 products match, 2 products are new',
    );
    expect([percentOf(null), percentOf({ applied: 1, total: 0 }), percentOf({ applied: 1, total: 3 }), percentOf({ applied: 9, total: 3 })]).toEqual([null, null, 33, 100]);

    const base = { ticked: true, resuming: false, madeThisVisit: false, folderSet: true, savedPassphrase: false, typed: '' };
    expect(safetyBackupDecision(base)).toEqual({ needsPassword: true });
    expect(safetyBackupDecision({ ...base, typed: 'pw' })).toEqual({ run: true, password: 'pw' });
    expect(safetyBackupDecision({ ...base, savedPassphrase: true, typed: 'pw' })).toEqual({ run: true, password: null });
    for (const skip of [{ ticked: false }, { resuming: true }, { madeThisVisit: true }, { folderSet: false }]) {
      expect(safetyBackupDecision({ ...base, ...skip })).toEqual({ run: false });
    }

    const names = Array.from({ length: 9 }, (_, i) => ({ name: `P${i + 1}` }));
    expect(doneText({ total: 5, attention: 2, rejected: 0, resumed: false, stockReview: names })).toBe(
      'Done. Your store is now on your Vorna online account and keeps sending to Vorna by itself. 2 item(s) need a look in "Sending to Vorna". Please recount 9 product(s): P1, P2, P3, P4, P5, P6, P7, P8....',
    );
  });
});
