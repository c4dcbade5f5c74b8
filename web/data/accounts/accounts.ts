import { readRole, type Role } from '../roles/roles';
import type { Approver, AttemptLimiter as LimiterSeam, SecretCheck } from '../roles/approval';
import { newUuid, secureRandom } from '../schema/ids';
import type { LocalUser, UserChanges, UsersRepo } from './users';
import {
  lockedMessage,
  lockWaitMs,
  secretProblem,
  usernameProblem,
  wrongPasswordMessage,
} from './rules';
import { limiterMessage, sharedAttemptLimiter } from './timing';

export class AccountError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'AccountError';
  }
}

export type SignInResult =
  | { ok: true; user: LocalUser }
  | { ok: false; reason: 'unknown' | 'disabled' | 'wrong'; message: string }
  | { ok: false; reason: 'locked'; message: string; waitMs: number };

export interface Hasher {
  hash(password: string): Promise<string>;
  verify(password: string, hash: string): Promise<boolean>;
}

export interface LocalAccountsDeps {
  repo: UsersRepo;
  hasher: Hasher;
  allowPin?: boolean;
  now?: () => number;
  newId?: () => string;
  // The throttle for secrets typed on someone else's behalf (a PIN or password reset); the page's
  // shared one unless given, so a caller that forgets it does not open an unthrottled way to guess.
  limiter?: LimiterSeam | null;
}

export const USER_NOT_FOUND = 'That user was not found.';
export const USER_DISABLED = 'This user has been switched off. Ask the owner.';
export const NAME_NEEDED = "Enter the person's name.";
export const USERNAME_TAKEN = 'That username is already used.';
export const LAST_OWNER = 'The store needs at least one active owner. Make someone else an owner first.';

interface Attempt {
  result: SignInResult;
  // The secret was compared and was wrong (as opposed to an unknown, switched-off or locked user).
  wrong: boolean;
}

// Who may be picked on the sign-in screen: every account still switched on.
export function signInChoices(users: readonly LocalUser[]): LocalUser[] {
  return users.filter((u) => u.active);
}

export class LocalAccounts {
  private readonly repo: UsersRepo;
  private readonly hasher: Hasher;
  private readonly allowPin: boolean;
  private readonly now: () => number;
  private readonly newId: () => string;
  private readonly limiter: LimiterSeam | null;

  constructor(deps: LocalAccountsDeps) {
    this.repo = deps.repo;
    this.hasher = deps.hasher;
    this.allowPin = deps.allowPin ?? false;
    this.now = deps.now ?? (() => Date.now());
    this.newId = deps.newId ?? (() => newUuid(secureRandom));
    this.limiter = deps.limiter === undefined ? sharedAttemptLimiter : deps.limiter;
  }

  async signIn(userId: string, password: string): Promise<SignInResult> {
    return (await this.attempt(userId, password)).result;
  }

  private async attempt(userId: string, password: string): Promise<Attempt> {
    const user = await this.repo.get(userId);
    if (!user) return { wrong: false, result: { ok: false, reason: 'unknown', message: USER_NOT_FOUND } };
    if (!user.active) return { wrong: false, result: { ok: false, reason: 'disabled', message: USER_DISABLED } };
    const now = this.now();
    const wait = lockWaitMs(user.lockedUntil, now);
    if (wait > 0) {
      return { wrong: false, result: { ok: false, reason: 'locked', waitMs: wait, message: lockedMessage(wait) } };
    }
    if (!(await this.hasher.verify(password, user.passwordHash))) {
      const lock = await this.repo.recordFailure(user.id, now);
      const started = lockWaitMs(lock.lockedUntil, now);
      const message = wrongPasswordMessage(lock.failedCount);
      return {
        wrong: true,
        result: started > 0
          ? { ok: false, reason: 'locked', waitMs: started, message }
          : { ok: false, reason: 'wrong', message },
      };
    }
    if (user.failedCount > 0 || user.lockedUntil) await this.repo.recordSuccess(user.id);
    return { wrong: false, result: { ok: true, user: { ...user, failedCount: 0, lockedUntil: null } } };
  }

  // The check behind manager approval: counts in the stored lockout and tells the shared
  // limiter whether the secret itself was wrong.
  approvalCheck(): SecretCheck {
    return async (approver: Approver, secret: string) => {
      const { result, wrong } = await this.attempt(approver.id, secret);
      return result.ok ? { ok: true } : { ok: false, message: result.message, wrong };
    };
  }

  async createUser(input: { name: string; username: string; password: string; role: Role }): Promise<LocalUser> {
    const name = (input.name ?? '').trim();
    const username = (input.username ?? '').trim();
    if (name.length < 2) throw new AccountError(NAME_NEEDED);
    const u = usernameProblem(username);
    if (u) throw new AccountError(u);
    const p = secretProblem(input.password ?? '', { username, name }, this.allowPin);
    if (p) throw new AccountError(p);
    if (await this.repo.getByUsername(username)) throw new AccountError(USERNAME_TAKEN);
    const id = this.newId();
    const passwordHash = await this.hasher.hash(input.password);
    await this.repo.insert({
      id,
      name,
      username,
      role: readRole(input.role),
      passwordHash,
      createdAt: new Date(this.now()).toISOString(),
    });
    const saved = await this.repo.get(id);
    if (!saved) throw new AccountError('The user could not be saved.');
    return saved;
  }

  async updateUser(id: string, changes: UserChanges): Promise<void> {
    const user = await this.repo.get(id);
    if (!user) throw new AccountError(USER_NOT_FOUND);
    const out: UserChanges = {};
    if (changes.name !== undefined) {
      if (changes.name.trim().length < 2) throw new AccountError(NAME_NEEDED);
      out.name = changes.name;
    }
    if (changes.username !== undefined) {
      const next = changes.username.trim();
      if (next.toLowerCase() !== user.username.toLowerCase()) {
        const u = usernameProblem(next);
        if (u) throw new AccountError(u);
        const holder = await this.repo.getByUsername(next);
        if (holder && holder.id !== id) throw new AccountError(USERNAME_TAKEN);
      }
      out.username = next;
    }
    if (changes.role !== undefined) out.role = readRole(changes.role);
    if (changes.active !== undefined) out.active = !!changes.active;
    const losesOwner =
      user.role === 'owner' &&
      user.active &&
      ((out.role !== undefined && out.role !== 'owner') || out.active === false);
    if (losesOwner && (await this.repo.activeOwnerCount()) <= 1) throw new AccountError(LAST_OWNER);
    await this.repo.update(id, out);
  }

  async resetPassword(id: string, secret: string): Promise<void> {
    const user = await this.repo.get(id);
    if (!user) throw new AccountError(USER_NOT_FOUND);
    const p = secretProblem(secret ?? '', { username: user.username, name: user.name }, this.allowPin);
    if (p) throw new AccountError(p);
    await this.repo.setPasswordHash(id, await this.hasher.hash(secret));
  }

  async resetByApprover(approverId: string, approverSecret: string, targetId: string, secret: string): Promise<void> {
    if (approverId === targetId) throw new AccountError('Ask someone else to approve resetting your PIN.');
    const wait = this.limiter?.waitMs() ?? 0;
    if (wait > 0) throw new AccountError(limiterMessage(wait));
    const { result, wrong } = await this.attempt(approverId, approverSecret);
    if (!result.ok) {
      if (wrong) this.limiter?.recordFailure();
      throw new AccountError(result.message);
    }
    this.limiter?.recordSuccess();
    const approver = result.user;
    const target = await this.repo.get(targetId);
    if (!target) throw new AccountError(USER_NOT_FOUND);
    const allowed = approver.role === 'owner' || (approver.role === 'manager' && target.role === 'cashier');
    if (!allowed) throw new AccountError("Only an owner can reset a manager's or an owner's PIN.");
    await this.resetPassword(targetId, secret);
  }

  async changeOwnPassword(id: string, current: string, next: string): Promise<void> {
    const user = await this.repo.get(id);
    if (!user) throw new AccountError(USER_NOT_FOUND);
    const now = this.now();
    const wait = lockWaitMs(user.lockedUntil, now);
    if (wait > 0) throw new AccountError(lockedMessage(wait));
    if (!(await this.hasher.verify(current, user.passwordHash))) {
      const lock = await this.repo.recordFailure(id, now);
      const rest = wrongPasswordMessage(lock.failedCount).replace(/^Wrong password\./, '').trim();
      throw new AccountError(`The current password is wrong. ${rest}`);
    }
    const p = secretProblem(next ?? '', { username: user.username, name: user.name }, this.allowPin);
    if (p) throw new AccountError(p);
    await this.repo.setPasswordHash(id, await this.hasher.hash(next));
  }

  async resetOwnerAfterRecovery(id: string, next: string): Promise<void> {
    const user = await this.repo.get(id);
    if (!user || user.role !== 'owner') throw new AccountError('That is not an owner account.');
    // Checked before switching the owner back on, so a refused password changes nothing.
    const p = secretProblem(next ?? '', { username: user.username, name: user.name }, this.allowPin);
    if (p) throw new AccountError(p);
    if (!user.active) await this.repo.update(id, { active: true });
    await this.resetPassword(id, next);
  }

  listAll(): Promise<LocalUser[]> {
    return this.repo.list();
  }

  async listSignInChoices(): Promise<LocalUser[]> {
    return signInChoices(await this.repo.list());
  }
}
