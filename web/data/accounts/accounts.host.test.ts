// Staff accounts on a real store file with the real password hashing.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { approveAction, approversFor, clearApproval } from '../roles/approval';
import { createNativeBridge } from '../native/bridge';
import { DbDriver } from '../native/driver';
import { invokeCommand } from '../native/invoke';
import { ensureAppSchema } from '../schema/migrate';
import { UsersRepo, type LocalUser } from '../store/repos';
import { manualClock } from '../../test/support/fixtures';
import { testKey, useHost } from '../../test/support/host';
import { LocalAccounts } from './accounts';
import { AttemptLimiter, sharedAttemptLimiter } from './timing';

useHost();
const clock = manualClock('2025-05-01T08:00:00Z');
const hasher = () => createNativeBridge().hasher;

let dbCount = 0;
async function freshStore() {
  dbCount += 1;
  const name = `accounts-${dbCount}.db`;
  await invokeCommand('db_open', { path: name, key: testKey() });
  const driver = new DbDriver();
  await ensureAppSchema(driver);
  return { name, repo: new UsersRepo(driver) };
}

// Each account gets a cheap-to-type but valid password.
const PW = { owner: 'Owner-pass-1', manager: 'Manager-pass-2', cashier: 'Cashier-pass-3' };

async function staff(accounts: LocalAccounts) {
  const owner = await accounts.createUser({ name: 'Ada Obi', username: 'ada', password: PW.owner, role: 'owner' });
  const manager = await accounts.createUser({ name: 'Bola Ade', username: 'bola', password: PW.manager, role: 'manager' });
  const cashier = await accounts.createUser({ name: 'Chidi Eze', username: 'chidi', password: PW.cashier, role: 'cashier' });
  return { owner, manager, cashier };
}

describe('local accounts', () => {
  let repo: UsersRepo;
  let accounts: LocalAccounts;
  let people: { owner: LocalUser; manager: LocalUser; cashier: LocalUser };
  let dbName: string;

  beforeAll(async () => {
    const s = await freshStore();
    repo = s.repo;
    dbName = s.name;
    accounts = new LocalAccounts({ repo, hasher: hasher(), now: clock.now });
    people = await staff(accounts);
  });

  it('locks after repeated wrong passwords, keeps the lock across a restart, and clears it on success', async () => {
    const u = people.cashier;
    const answers: string[] = [];
    for (let i = 0; i < 5; i++) {
      const r = await accounts.signIn(u.id, 'Wrong-pass-9');
      answers.push(`${r.ok ? 'ok' : r.reason}: ${r.ok ? '' : r.message}`);
    }
    expect(answers).toEqual([
      'wrong: Wrong password. 4 tries left before a short wait.',
      'wrong: Wrong password. 3 tries left before a short wait.',
      'wrong: Wrong password. 2 tries left before a short wait.',
      'wrong: Wrong password. 1 try left before a short wait.',
      'locked: Wrong password. Wait 30 seconds before trying again.',
    ]);

    // A restart: the database is opened again and a new service reads the lock from the file.
    await invokeCommand('db_close');
    await invokeCommand('db_open', { path: dbName, key: testKey() });
    repo = new UsersRepo(new DbDriver());
    const spy = { hash: hasher().hash, verify: vi.fn(hasher().verify) };
    accounts = new LocalAccounts({ repo, hasher: spy, now: clock.now });
    clock.advance(10_000);
    expect(await accounts.signIn(u.id, PW.cashier)).toEqual({
      ok: false, reason: 'locked', waitMs: 20_000, message: 'Too many wrong passwords. Wait 20 seconds and try again.',
    });
    expect(spy.verify).not.toHaveBeenCalled();

    clock.advance(20_000);
    expect(await accounts.signIn(u.id, 'Wrong-pass-9')).toMatchObject({
      reason: 'locked', waitMs: 60_000, message: 'Wrong password. Wait 1 minute before trying again.',
    });
    clock.advance(60_000);
    const ok = await accounts.signIn(u.id, PW.cashier);
    expect(ok).toMatchObject({ ok: true, user: { id: u.id, failedCount: 0, lockedUntil: null } });
    expect(await repo.get(u.id)).toMatchObject({ failedCount: 0, lockedUntil: null });
  });

  it('counts two wrong attempts made at once twice', async () => {
    const u = people.manager;
    await Promise.all([accounts.signIn(u.id, 'Wrong-pass-1'), accounts.signIn(u.id, 'Wrong-pass-2')]);
    expect((await repo.get(u.id))?.failedCount).toBe(2);
    await repo.recordSuccess(u.id);
  });

  it('refuses unknown and switched-off users', async () => {
    expect(await accounts.signIn('nobody', 'x')).toEqual({ ok: false, reason: 'unknown', message: 'That user was not found.' });
    const temp = await accounts.createUser({ name: 'Temp', username: 'temp', password: 'Kola-nut-44', role: 'cashier' });
    await accounts.updateUser(temp.id, { active: false });
    expect(await accounts.signIn(temp.id, 'Kola-nut-44')).toEqual({
      ok: false, reason: 'disabled', message: 'This user has been switched off. Ask the owner.',
    });
    expect((await accounts.listSignInChoices()).map((x) => x.username)).toEqual(['ada', 'bola', 'chidi']);
    expect((await accounts.listAll()).map((x) => x.username)).toEqual(['ada', 'bola', 'chidi', 'temp']);
  });

  it.each([
    [{ name: 'A', username: 'newone', password: 'Good-pass-1' }, "Enter the person's name."],
    [{ name: 'New One', username: 'no', password: 'Good-pass-1' }, 'The username must have at least 3 characters.'],
    [{ name: 'New One', username: 'newone', password: 'Password1' }, 'That password is too easy to guess. Choose something else.'],
    [{ name: 'New One', username: 'ADA', password: 'Good-pass-1' }, 'That username is already used.'],
  ])('refuses to create %j', async (input, message) => {
    await expect(accounts.createUser({ ...input, role: 'cashier' })).rejects.toThrow(message);
  });

  it('keeps at least one active owner', async () => {
    const last = 'The store needs at least one active owner. Make someone else an owner first.';
    await expect(accounts.updateUser(people.owner.id, { role: 'manager' })).rejects.toThrow(last);
    await expect(accounts.updateUser(people.owner.id, { active: false })).rejects.toThrow(last);
    await expect(accounts.updateUser(people.cashier.id, { username: 'Ada' })).rejects.toThrow('That username is already used.');
    await accounts.updateUser(people.manager.id, { role: 'owner' });
    await accounts.updateUser(people.owner.id, { role: 'manager', name: ' Ada O. ' });
    expect(await repo.get(people.owner.id)).toMatchObject({ role: 'manager', name: 'Ada O.' });
    await accounts.updateUser(people.owner.id, { role: 'owner' });
    await accounts.updateUser(people.manager.id, { role: 'manager' });
  });

  it('changes one’s own password only with the current one', async () => {
    const u = people.manager;
    await expect(accounts.changeOwnPassword(u.id, 'Wrong-pass-1', 'Fresh-pass-5')).rejects.toThrow(
      'The current password is wrong. 4 tries left before a short wait.',
    );
    await expect(accounts.changeOwnPassword(u.id, PW.manager, 'short')).rejects.toThrow('Use at least 8 characters.');
    await accounts.changeOwnPassword(u.id, PW.manager, 'Fresh-pass-5');
    expect(await accounts.signIn(u.id, 'Fresh-pass-5')).toMatchObject({ ok: true });
    await accounts.resetPassword(u.id, PW.manager);
  });

  it('resets the owner after recovery, switching a switched-off owner back on', async () => {
    await expect(accounts.resetOwnerAfterRecovery(people.cashier.id, 'Brand-new-6')).rejects.toThrow('That is not an owner account.');
    await repo.update(people.owner.id, { active: false });
    await accounts.resetOwnerAfterRecovery(people.owner.id, 'Brand-new-6');
    expect(await accounts.signIn(people.owner.id, 'Brand-new-6')).toMatchObject({ ok: true, user: { active: true } });
    await accounts.resetPassword(people.owner.id, PW.owner);
  });
});

describe('secrets typed for someone else', () => {
  it('lets an owner or a manager reset a PIN within their reach, through the shared limiter', async () => {
    const { repo } = await freshStore();
    const limiter = new AttemptLimiter(clock);
    const accounts = new LocalAccounts({ repo, hasher: hasher(), now: clock.now, allowPin: true, limiter });
    const { owner, manager, cashier } = await staff(accounts);

    await expect(accounts.resetByApprover(cashier.id, PW.cashier, cashier.id, '7397')).rejects.toThrow(
      'Ask someone else to approve resetting your PIN.',
    );
    await expect(accounts.resetByApprover(manager.id, PW.manager, owner.id, '7397')).rejects.toThrow(
      "Only an owner can reset a manager's or an owner's PIN.",
    );
    await accounts.resetByApprover(manager.id, PW.manager, cashier.id, '7397');
    expect(await accounts.signIn(cashier.id, '7397')).toMatchObject({ ok: true });
    await expect(accounts.resetByApprover(owner.id, PW.owner, cashier.id, '1234')).rejects.toThrow(
      'Choose a PIN that is not a simple run like 7397.',
    );

    // Wrong approver passwords count in the approver's stored lockout and in the shared limiter.
    for (let i = 0; i < 4; i++) {
      await expect(accounts.resetByApprover(owner.id, 'Wrong-pass-0', cashier.id, '4826')).rejects.toThrow(/^Wrong password\./);
    }
    expect(limiter.waitMs()).toBe(0);
    await expect(accounts.resetByApprover(owner.id, 'Wrong-pass-0', cashier.id, '4826')).rejects.toThrow(
      'Wrong password. Wait 30 seconds before trying again.',
    );
    expect(limiter.waitMs()).toBe(30_000);
    await expect(accounts.resetByApprover(manager.id, PW.manager, cashier.id, '4826')).rejects.toThrow(
      'Too many wrong tries. Wait 30 s.',
    );
    clock.advance(30_000);
    await accounts.resetByApprover(manager.id, PW.manager, cashier.id, '4826');
    expect(limiter.waitMs()).toBe(0);
  });

  it('throttles resets through the page’s shared limiter when none is handed in', async () => {
    const { repo } = await freshStore();
    const accounts = new LocalAccounts({ repo, hasher: hasher(), now: clock.now, allowPin: true });
    const { owner, cashier } = await staff(accounts);
    sharedAttemptLimiter.recordSuccess();
    try {
      for (let i = 0; i < 5; i++) {
        await expect(accounts.resetByApprover(owner.id, 'Wrong-pass-0', cashier.id, '4826')).rejects.toThrow(/^Wrong password\./);
      }
      expect(sharedAttemptLimiter.waitMs()).toBeGreaterThan(0);
      await expect(accounts.resetByApprover(owner.id, PW.owner, cashier.id, '4826')).rejects.toThrow(/^Too many wrong tries\./);
    } finally {
      sharedAttemptLimiter.recordSuccess();
    }
  });

  it('checks manager approval with the account sign-in, feeding the same limiter', async () => {
    const { repo } = await freshStore();
    const limiter = new AttemptLimiter(clock);
    const accounts = new LocalAccounts({ repo, hasher: hasher(), now: clock.now, limiter });
    const { owner, manager, cashier } = await staff(accounts);
    const approvers = approversFor([owner, manager, cashier], 'sales:update', cashier.id);
    const base = { permission: 'sales:update' as const, approvers, check: accounts.approvalCheck(), limiter, now: clock.now };
    clearApproval();
    for (let i = 0; i < 5; i++) {
      await approveAction({ ...base, approverId: manager.id, secret: 'Wrong-pass-0' });
    }
    expect(limiter.waitMs()).toBe(30_000);
    expect(await approveAction({ ...base, approverId: owner.id, secret: PW.owner })).toEqual({
      ok: false, message: 'Too many wrong tries. Wait 30 s.',
    });
    clock.advance(30_000);
    expect(await approveAction({ ...base, approverId: owner.id, secret: PW.owner })).toMatchObject({ ok: true });
    expect(limiter.failureCount).toBe(0);
    clearApproval();

    // The manager's own lock in the file also applies; refusing a locked account is not a guess.
    await accounts.signIn(manager.id, 'Wrong-pass-0');
    expect(await approveAction({ ...base, approverId: manager.id, secret: PW.manager })).toEqual({
      ok: false, message: 'Too many wrong passwords. Wait 1 minute and try again.',
    });
    expect(limiter.failureCount).toBe(0);
  });
});
