// The link wizard's state and words, kept apart from the screens so the page can be left and
// entered again while a link runs: one store per page load, shared by every visit of the route.
import type { Doc } from '../engine/types';
import type { CloudBusinessEntry, WizardTokens } from './account';
import { CloudError, LinkError, RegisterError, TwoFactorRequired } from './errors';
import type { LinkProgress } from './link';
import type { MergePlan } from './plan';

export type WizardStep = 'intro' | 'signin' | 'business' | 'confirm' | 'running' | 'review' | 'done' | 'failed';

export interface WizardTarget {
  id: string;
  name: string;
  created: boolean;
}

export interface WizardIssue {
  kind: string;
  resumable: boolean;
  needsSignIn: boolean;
  title: string;
  text: string;
}

export interface WizardResult {
  total: number;
  attention: number;
  rejected: number;
  resumed: boolean;
  stockReview: Doc[];
}

export interface WizardState {
  step: WizardStep;
  resuming: boolean;
  email: string;
  businesses: CloudBusinessEntry[];
  target: WizardTarget | null;
  plan: MergePlan | null;
  progress: LinkProgress | null;
  issue: WizardIssue | null;
  result: WizardResult | null;
}

export type WizardAction =
  | { type: 'start'; resuming?: boolean }
  // Entering the page finds a link this store started before and did not finish.
  | { type: 'resuming' }
  | { type: 'signedIn'; email: string; businesses: CloudBusinessEntry[] }
  | { type: 'chose'; target: WizardTarget }
  | { type: 'back' }
  | { type: 'confirmed' }
  | { type: 'planned'; plan: MergePlan }
  | { type: 'mergeConfirmed' }
  | { type: 'progress'; applied: number; total: number }
  | { type: 'succeeded'; result: WizardResult }
  | { type: 'failed'; issue: WizardIssue };

export function initialWizardState(): WizardState {
  return {
    step: 'intro',
    resuming: false,
    email: '',
    businesses: [],
    target: null,
    plan: null,
    progress: null,
    issue: null,
    result: null,
  };
}

// An action the current step does not take leaves the state as it is.
export function wizardReducer(s: WizardState, a: WizardAction): WizardState {
  switch (a.type) {
    case 'start':
      return s.step === 'intro' ? { ...s, step: 'signin', resuming: a.resuming ?? s.resuming } : s;
    case 'resuming':
      return s.step === 'intro' && !s.resuming ? { ...s, resuming: true } : s;
    case 'signedIn':
      return s.step === 'signin' || s.step === 'failed'
        ? { ...s, step: 'business', email: a.email, businesses: a.businesses, issue: null }
        : s;
    case 'chose':
      return s.step === 'business' ? { ...s, step: 'confirm', target: a.target } : s;
    case 'back':
      switch (s.step) {
        case 'confirm':
          return { ...s, step: 'business', target: null };
        case 'business':
          return { ...s, step: 'signin' };
        case 'signin':
          return { ...s, step: 'intro' };
        case 'review':
          return { ...s, step: 'confirm', plan: null };
        case 'failed':
          return s.issue?.needsSignIn
            ? { ...s, step: 'signin', issue: null, plan: null }
            : { ...s, step: 'confirm', issue: null, plan: null };
        default:
          return s;
      }
    case 'confirmed':
      return (s.step === 'confirm' || s.step === 'failed') && s.target
        ? { ...s, step: 'running', progress: null, issue: null }
        : s;
    case 'planned':
      return s.step === 'running' ? { ...s, step: 'review', plan: a.plan, progress: null } : s;
    case 'mergeConfirmed':
      return s.step === 'review' ? { ...s, step: 'running', progress: null, issue: null } : s;
    case 'progress':
      return s.step === 'running' ? { ...s, progress: { applied: a.applied, total: a.total } } : s;
    case 'succeeded':
      return s.step === 'running'
        ? { ...s, step: 'done', result: a.result, progress: s.progress ? { ...s.progress, applied: s.progress.total } : s.progress }
        : s;
    case 'failed':
      return s.step === 'running' || s.step === 'confirm' || s.step === 'review' ? { ...s, step: 'failed', issue: a.issue } : s;
    default:
      return s;
  }
}

export interface WizardStore {
  get(): WizardState;
  subscribe(fn: () => void): () => void;
  dispatch(a: WizardAction): void;
  reset(): void;
  // The wizard's own sign-in, in memory only until the link succeeds.
  tokens: WizardTokens | null;
}

export function createWizardStore(): WizardStore {
  let state = initialWizardState();
  const listeners = new Set<() => void>();
  const notify = () => {
    for (const fn of [...listeners]) fn();
  };
  const store: WizardStore = {
    tokens: null,
    get: () => state,
    subscribe(fn) {
      listeners.add(fn);
      return () => {
        listeners.delete(fn);
      };
    },
    dispatch(a) {
      const next = wizardReducer(state, a);
      if (next !== state) {
        state = next;
        notify();
      }
    },
    reset() {
      state = initialWizardState();
      store.tokens = null;
      notify();
    },
  };
  return store;
}

// ---- words

export function percentOf(progress: LinkProgress | null): number | null {
  if (!progress || !(progress.total > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((progress.applied / progress.total) * 100)));
}

const WORDS: Record<string, [string, string]> = {
  sales: ['sale', 'sales'],
  orders: ['order', 'orders'],
  inventory_items: ['product', 'products'],
  inventory: ['product', 'products'],
  categories: ['category', 'categories'],
  customers: ['customer', 'customers'],
};

export function countsText(counts: Record<string, unknown> | null | undefined, words: Record<string, string> = {}): string {
  const parts: string[] = [];
  for (const [key, value] of Object.entries(counts ?? {})) {
    if (typeof value !== 'number' || !(value > 0)) continue;
    const word = words[key] ?? (WORDS[key] ? WORDS[key][value === 1 ? 0 : 1] : key);
    parts.push(`${value} ${word}`);
  }
  return parts.join(', ');
}

export const NOTHING_TO_COMPARE = 'Nothing to compare.';

export function planCountsText(plan: MergePlan): string {
  const c = plan.counts;
  const text = countsText(
    {
      matched_products: c.items_matched,
      new_products: c.items_new,
      matched_customers: c.customers_matched,
      new_customers: c.customers_new,
    },
    {
      matched_products: 'products match',
      new_products: 'products are new',
      matched_customers: 'customers match',
      new_customers: 'customers are new',
    },
  );
  return text || NOTHING_TO_COMPARE;
}

export const SIGN_IN_OFFLINE = 'Signing in needs an internet connection. Check the connection and try again.';
export const SIGN_IN_WRONG = 'The email or password is not right.';
export const SIGN_IN_TOO_MANY = 'Too many tries. Wait a minute and try again.';

export function signInErrorText(e: unknown): string {
  if (e instanceof TwoFactorRequired) return e.message;
  if (e instanceof CloudError) {
    if (e.status === 0) return SIGN_IN_OFFLINE;
    if (e.status === 400 || e.status === 401 || e.status === 403) {
      return typeof e.detail === 'string' && e.detail ? e.detail : SIGN_IN_WRONG;
    }
    if (e.status === 429) return SIGN_IN_TOO_MANY;
    return e.message;
  }
  return e instanceof Error && e.message ? e.message : String(e);
}

export class PreBackupError extends Error {
  constructor(error: string) {
    super(`The safety backup failed: ${error}`);
    this.name = 'PreBackupError';
  }
}

const NO_INTERNET: Omit<WizardIssue, 'kind'> = {
  resumable: true,
  needsSignIn: false,
  title: 'No internet connection',
  text: 'Connect to the internet and press Continue. Your data is safe on this computer.',
};

const issue = (kind: string, resumable: boolean, needsSignIn: boolean, title: string, text: string): WizardIssue => ({
  kind,
  resumable,
  needsSignIn,
  title,
  text,
});

export function issueFor(e: unknown): WizardIssue {
  if (e instanceof LinkError) {
    switch (e.kind) {
      case 'business_not_empty': {
        const held = countsText(e.counts);
        return issue(
          e.kind,
          false,
          false,
          'This cloud business already has data',
          (held ? `It already holds ${held}. ` : '') +
            "Linking only works with an empty business, because this computer's data becomes the cloud copy. Nothing was changed. Choose another business or create a new one.",
        );
      }
      case 'plan_stale':
        return issue(e.kind, false, false, 'The cloud changed', 'The business changed (or the check expired) since it was made. Nothing was merged. Go back and check again.');
      case 'name_mismatch':
        return issue(e.kind, false, false, 'The business name does not match', 'Type the business name exactly as it is shown. Nothing was merged.');
      case 'not_owner':
        return issue(
          e.kind,
          false,
          true,
          'Only the owner can link',
          "This account is not the owner of that business. Sign in with the owner's account, or choose a business you own.",
        );
      case 'link_in_progress':
        return issue(
          e.kind,
          false,
          false,
          'Another link is already running',
          'Linking is already in progress for this business, perhaps from another computer. Wait a few minutes and try again, or choose another business.',
        );
      case 'unauthorized':
        return issue(
          e.kind,
          true,
          true,
          'Sign in again',
          'Vorna did not accept the sign-in (it may have expired). Nothing is lost. Sign in again and continue where you stopped.',
        );
      case 'interrupted':
        return issue(
          e.kind,
          true,
          false,
          'The connection was interrupted',
          'Your data is safe on this computer. Press Continue and the link carries on where it stopped. Nothing is sent twice.',
        );
      default:
        return issue(e.kind, false, false, 'The link could not be finished', `${e.message} Nothing on this computer was changed.`);
    }
  }
  if (e instanceof CloudError) {
    if (e.status === 0) return { kind: 'other', ...NO_INTERNET };
    return issue('other', false, e.status === 401, 'Vorna refused the request', e.message);
  }
  if (e instanceof RegisterError) {
    if (e.status === 403 && /owner/i.test(e.message)) {
      return issue('register', false, true, 'Only the owner can connect', "Sign in with the account of the business owner.");
    }
    if (e.errorKind === 'auth') {
      return issue(
        'register',
        true,
        true,
        'This computer could not be set up',
        'Vorna did not accept the sign-in for setting up this computer. Sign in again and continue.',
      );
    }
    if (e.errorKind === 'network') return { kind: 'register', ...NO_INTERNET };
  }
  if (e instanceof PreBackupError) {
    return issue(
      'prebackup',
      true,
      false,
      'The safety backup did not work',
      `${e.message} Nothing was linked. Fix the problem (check the backup folder or the backup password) and press Continue, or go back and untick the safety backup.`,
    );
  }
  const message = e instanceof Error ? e.message : String(e);
  return issue('other', false, false, 'Something went wrong', `${message} Nothing on this computer was changed.`);
}

export type BackupDecision = { run: false } | { run: true; password: string | null } | { needsPassword: true };

// Whether to make the safety backup before linking, and with which password (null: the saved one).
export function safetyBackupDecision(input: {
  ticked: boolean;
  resuming: boolean;
  madeThisVisit: boolean;
  folderSet: boolean;
  savedPassphrase: boolean;
  typed: string;
}): BackupDecision | { run: false } {
  if (!input.ticked || input.resuming || input.madeThisVisit || !input.folderSet) return { run: false };
  if (input.savedPassphrase) return { run: true, password: null };
  if (input.typed) return { run: true, password: input.typed };
  return { needsPassword: true };
}

export function doneText(result: WizardResult): string {
  let text = 'Done. Your store is now on your Vorna online account and keeps sending to Vorna by itself.';
  if (result.attention > 0) text += ` ${result.attention} item(s) need a look in "Sending to Vorna".`;
  if (result.stockReview.length > 0) {
    const names = result.stockReview.map((r) => (typeof r.name === 'string' ? r.name : '')).filter(Boolean);
    const shown = names.slice(0, 8).join(', ') + (names.length > 8 ? '...' : '');
    text += ` Please recount ${result.stockReview.length} product(s): ${shown}.`;
  }
  return text;
}
