// One-shot manager approval: a manager or the owner confirms with their own secret on the cashier's
// computer, and the cashier may then do the refused action once, within a minute.
import { can, isRole, type Permission, type Role } from './roles';

export const APPROVAL_MS = 60_000;

export interface Approver {
  id: string;
  name: string;
  role: Role;
}

export interface Approval {
  permission: string;
  by: Approver;
  until: number;
}

// Only one grant at a time: a second approval replaces the first.
let grant: Approval | null = null;

export function grantApproval(permission: Permission | string, approver: Approver, now: number): void {
  grant = {
    permission,
    by: { id: approver.id, name: approver.name, role: approver.role },
    until: now + APPROVAL_MS,
  };
}

export function takeApproval(permission: Permission | string, now: number): Approver | null {
  if (!grant) return null;
  if (grant.until < now) {
    grant = null;
    return null;
  }
  if (grant.permission !== permission) return null;
  const by = grant.by;
  grant = null;
  return by;
}

export function clearApproval(): void {
  grant = null;
}

export function currentApproval(): Approval | null {
  return grant ? { ...grant, by: { ...grant.by } } : null;
}

export interface ApproverCandidate {
  id: string;
  name: string;
  role: unknown;
  active?: boolean | number;
}

// The people who may approve: active accounts other than the person asking, whose role holds the
// permission.
export function approversFor(
  people: readonly ApproverCandidate[],
  permission: Permission,
  currentId: string | null | undefined,
): Approver[] {
  const out: Approver[] = [];
  for (const p of people) {
    if (p.active === false || p.active === 0) continue;
    if (currentId && p.id === currentId) continue;
    if (!isRole(p.role) || !can(p.role, permission)) continue;
    out.push({ id: p.id, name: p.name, role: p.role });
  }
  return out;
}

// The seam to the attempt limiter that also guards the lock screen: typing someone else's secret
// must not be an unthrottled way to guess it.
export interface AttemptLimiter {
  waitMs(): number;
  recordFailure(): void;
  recordSuccess(): void;
}

// `wrong` marks a refusal caused by a wrong secret (as opposed to a locked or switched-off account),
// which is what the limiter counts.
export type SecretCheckResult = { ok: true } | { ok: false; message: string; wrong: boolean };

export type SecretCheck = (approver: Approver, secret: string) => Promise<SecretCheckResult>;

export type ApprovalResult = { ok: true; approver: Approver } | { ok: false; message: string };

export interface ApproveOptions {
  permission: Permission;
  approvers: readonly Approver[];
  approverId: string | null | undefined;
  secret: string;
  check: SecretCheck;
  limiter: AttemptLimiter;
  now: () => number;
}

// Never throws: every refusal comes back as a message for the dialog.
export async function approveAction(o: ApproveOptions): Promise<ApprovalResult> {
  const approver = o.approvers.find((a) => a.id === o.approverId);
  if (!approver) return { ok: false, message: 'Pick who is approving.' };
  const wait = o.limiter.waitMs();
  if (wait > 0) {
    return { ok: false, message: `Too many wrong tries. Wait ${Math.ceil(wait / 1000)} s.` };
  }
  let result: SecretCheckResult;
  try {
    result = await o.check(approver, o.secret);
  } catch (e) {
    const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
    return { ok: false, message: message || 'That could not be checked.' };
  }
  if (!result.ok) {
    if (result.wrong) o.limiter.recordFailure();
    return { ok: false, message: result.message };
  }
  o.limiter.recordSuccess();
  grantApproval(o.permission, approver, o.now());
  return { ok: true, approver };
}
