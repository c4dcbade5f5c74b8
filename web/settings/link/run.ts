// The wizard's long steps, kept outside the page so that a link carries on (and the page shows
// its progress) when the owner leaves the page and comes back.
import { cloud, currentFetch } from '../../data/cloud';
import type { LocalEngine } from '../../data/engine';
import {
  createWizardStore,
  issueFor,
  linkToResume,
  PreBackupError,
  registerAndLink,
  registerForLink,
  requestPlan,
  resolutionsFrom,
  type ConflictChoice,
  type LinkCloud,
  type LinkResult,
  type WizardTokens,
} from '../../data/link';
import type { StoreProfile } from '../../data/settings';

export const wizard = createWizardStore();

// One link at a time, whatever the page does meanwhile.
let busy = false;

export function linkRunning(): boolean {
  return busy;
}

export interface RunContext {
  engine: LocalEngine;
  registered: boolean;
  setLinkBusy: (busy: boolean) => void;
  runBackup: (password: string | null) => Promise<{ ok: true } | { ok: false; error: string }>;
  completeLink: (businessId: string, takeOver: () => Promise<void>) => Promise<void>;
  adoptSession: (tokens: WizardTokens, business: { id: string; name: string; email: string; phone_no: string; address: string }) => Promise<void>;
  profile: StoreProfile | null | undefined;
}

export function accountDeps() {
  return { apiBase: cloud.deps.apiBase(), clientId: cloud.clientId(), fetch: currentFetch() };
}

function linkCloud(tokens: WizardTokens, businessId: string): LinkCloud {
  return { ...accountDeps(), userToken: tokens.access_token, businessId };
}

async function guarded(ctx: RunContext, work: () => Promise<void>): Promise<void> {
  if (busy) return;
  busy = true;
  ctx.setLinkBusy(true);
  try {
    await work();
  } catch (e) {
    wizard.dispatch({ type: 'failed', issue: issueFor(e) });
  } finally {
    busy = false;
    ctx.setLinkBusy(false);
  }
}

async function finish(ctx: RunContext, tokens: WizardTokens, result: LinkResult): Promise<void> {
  const target = wizard.get().target!;
  const email = wizard.get().email;
  const summary = { total: result.total, attention: result.attention, rejected: result.rejected, resumed: result.resumed, stockReview: result.stockReview };
  // The done step stays on the link page, which the linked store opens on, until the owner leaves it.
  wizard.dispatch({ type: 'succeeded', result: summary });
  wizard.tokens = null;
  await ctx.completeLink(target.id, () =>
    ctx.adoptSession(tokens, {
      id: target.id,
      name: target.name,
      email,
      phone_no: ctx.profile?.phone ?? '',
      address: ctx.profile?.address ?? '',
    }),
  );
}

const progress = (p: { applied: number; total: number }) => wizard.dispatch({ type: 'progress', ...p });

// "Link now" and "Continue": the safety backup when asked for, then a direct link for a new
// business or a resumed one, else the merge check.
export function linkNow(ctx: RunContext, backup: { password: string | null } | null, onBackupMade: () => void): Promise<void> {
  const tokens = wizard.tokens;
  const s = wizard.get();
  if (!tokens || !s.target || busy) return Promise.resolve();
  wizard.dispatch({ type: 'confirmed' });
  return guarded(ctx, async () => {
    if (backup) {
      const made = await ctx.runBackup(backup.password);
      if (!made.ok) throw new PreBackupError(made.error);
      onBackupMade();
    }
    const target = s.target!;
    const c = linkCloud(tokens, target.id);
    // A link this store began is carried on only where the cloud holds it; elsewhere the owner
    // checks the business as for any new link.
    if (target.created || (s.resuming && (await linkToResume(c, ctx.engine)))) {
      const result = await registerAndLink({ ...c, engine: ctx.engine, registered: ctx.registered, onProgress: progress });
      await finish(ctx, tokens, result);
      return;
    }
    await registerForLink({ ...c, deviceId: ctx.engine.deviceId, registered: ctx.registered });
    wizard.dispatch({ type: 'planned', plan: await requestPlan(c, ctx.engine) });
  });
}

export function mergeNow(ctx: RunContext, typedName: string, choices: Record<string, ConflictChoice>): Promise<void> {
  const tokens = wizard.tokens;
  const s = wizard.get();
  if (!tokens || !s.target || !s.plan || busy) return Promise.resolve();
  wizard.dispatch({ type: 'mergeConfirmed' });
  return guarded(ctx, async () => {
    const plan = s.plan!;
    const result = await registerAndLink({
      ...linkCloud(tokens, s.target!.id),
      engine: ctx.engine,
      registered: true,
      merge: { planId: plan.plan_id, resolutions: resolutionsFrom(plan.conflicts, choices), typedName },
      onProgress: progress,
    });
    await finish(ctx, tokens, result);
  });
}
