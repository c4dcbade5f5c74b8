import { describe, expect, it, vi } from 'vitest';
import { RequestError } from '../cloud';
import {
  accessSummary,
  AddOutcomeUnknown,
  addMemberOnce,
  displayName,
  locationForm,
  locationsOf,
  memberRoleId,
  memberRoleName,
  membersOf,
  passwordChangeFailure,
  passwordChangeProblem,
  peopleText,
  permissionGroups,
  rolesOf,
  toggleGroup,
  turnOffConfirmed,
  twoStepOffFailure,
  type CloudRole,
} from './index';

const roles: CloudRole[] = rolesOf({
  roles: [
    { id: 'r1', name: 'Cashier', permissions: ['sales:create'] },
    { _id: 'r2', name: 'Store manager', permission_ids: ['sales:view', 'inventory:view'], assigned_operators: 2 },
  ],
});

function answered(status: number, detail: unknown): RequestError {
  return new RequestError(`Request failed with status code ${status}`, 'bad-response', undefined, {
    data: { detail },
    status,
    statusText: '',
    headers: {},
    config: { url: '' },
  });
}

describe('team members and their roles', () => {
  it('reads members from every envelope the cloud uses', () => {
    const raw = [{ _id: 7, name: 'Chika', email: 'c@x.ng', role: 'r1', active: false }, { id: 'm2', name: { name: 'Musa' }, email: 'm@x.ng' }];
    for (const answer of [raw, { operators: raw }, { data: raw }]) {
      expect(membersOf(answer).map((m) => [m.id, m.name, m.active])).toEqual([
        ['7', 'Chika', false],
        ['m2', 'Musa', true],
      ]);
    }
    expect(membersOf({ nothing: [] })).toEqual([]);
    expect([displayName(12), displayName({ email: 'a@b.c', id: 'x' }), displayName({ name: ' ', id: 'x' }), displayName(null)]).toEqual([
      '12',
      'a@b.c',
      'x',
      '',
    ]);
  });

  it.each([
    ['an id as text', 'r2', 'r2', 'Store manager'],
    ['a name in other letter case', 'store MANAGER', 'r2', 'Store manager'],
    ['an object with role_id', { role_id: 'r1' }, 'r1', 'Cashier'],
    ['an object naming the role', { role_name: 'cashier' }, 'r1', 'Cashier'],
    ['an unknown name', 'supervisor', '', 'Supervisor'],
    ['an unknown object', { role_name: 'night guard' }, '', 'Night guard'],
    ['nothing', null, '', '—'],
  ])('matches a role given as %s', (_, role, id, name) => {
    expect(memberRoleId(role, roles)).toBe(id);
    expect(memberRoleName(role, roles)).toBe(name);
  });
});

describe('adding a member once', () => {
  const form = { name: 'Chika', email: ' c@x.ng ', role_id: 'r1' };
  const timedOut = () => new RequestError('timeout of 30000ms exceeded', 'timed-out');

  it('reads the team back after a time-out and finds the member the cloud did add', async () => {
    const add = vi.fn().mockRejectedValue(timedOut());
    const list = vi.fn().mockResolvedValue([{ id: 'm1', email: 'C@X.NG' }]);
    expect(await addMemberOnce(form, { add, list }, new Set())).toBe('found');
    expect(add).toHaveBeenCalledTimes(1);
    expect(add.mock.calls[0][0]).toEqual({ name: 'Chika', email: 'c@x.ng', role_id: 'r1', role: 'r1' });
  });

  it('says the outcome is unknown when the member is not there, and the next try looks before sending', async () => {
    const add = vi.fn().mockRejectedValue(timedOut());
    const team: unknown[] = [];
    const list = vi.fn(async () => team);
    const unsure = new Set<string>();
    const err = await addMemberOnce(form, { add, list }, unsure).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(AddOutcomeUnknown);
    // The late request lands on the cloud; trying the same person again must not send a second one.
    team.push({ id: 'm1', email: 'c@x.ng' });
    expect(await addMemberOnce({ ...form, email: 'C@x.ng' }, { add, list }, unsure)).toBe('found');
    expect(add).toHaveBeenCalledTimes(1);
    expect(unsure.size).toBe(0);
  });

  it('passes a refusal straight through without reading the team', async () => {
    const add = vi.fn().mockRejectedValue(answered(422, 'email is not valid'));
    const list = vi.fn().mockResolvedValue([]);
    await expect(addMemberOnce(form, { add, list }, new Set(['c@x.ng']))).rejects.toThrow('status code 422');
    expect(add).toHaveBeenCalledTimes(1);
    expect(list).toHaveBeenCalledTimes(1);
  });
});

describe('permissions', () => {
  it('groups the cloud list by the part before ":" and falls back to the built-in catalogue', () => {
    const groups = permissionGroups([
      { _id: 'p1', identifier: 'custom_orders:view', description: 'See custom orders' },
      { identifier: 'custom_orders:update' },
      { _id: 'p3', identifier: 'reports' },
    ]);
    expect(groups.map((g) => [g.heading, g.entries])).toEqual([
      ['Custom orders', [{ id: 'p1', description: 'See custom orders' }, { id: 'custom_orders:update', description: 'custom_orders:update' }]],
      ['General', [{ id: 'p3', description: 'reports' }]],
    ]);
    for (const answer of [[], null, { data: [] }]) {
      const built = permissionGroups(answer);
      expect(built.map((g) => g.heading)).toEqual(['Business', 'Inventory', 'Sales', 'Order', 'Customer', 'Operator', 'Role']);
      expect(built.flatMap((g) => g.entries)).toHaveLength(26);
    }
  });

  it('select all ticks the rest of a group, and clear all unticks it', () => {
    const sales = permissionGroups([]).find((g) => g.key === 'sales')!;
    const some = ['business:view', 'sales:view'];
    const all = toggleGroup(some, sales);
    expect(all.sort()).toEqual(['business:view', 'sales:create', 'sales:return', 'sales:view']);
    expect(toggleGroup(all, sales)).toEqual(['business:view']);
  });

  it.each([
    [1, 'Limited access · 1 permission'],
    [5, 'Limited access · 5 permissions'],
    [6, 'Partial access · 6 permissions'],
    [15, 'Full access · 15 permissions'],
  ])('a role with %i permissions reads "%s"', (n, text) => {
    expect(accessSummary(n)).toBe(text);
  });

  it('counts people', () => {
    expect([peopleText(0), peopleText(1), peopleText(2)]).toEqual(['0 people', '1 person', '2 people']);
    expect(roles[1].assigned_operators).toBe(2);
    expect(roles[0].assigned_operators).toBe(0);
  });
});

describe('business and locations', () => {
  it('turns the business off only for the name as it stands, spaces aside', () => {
    expect(turnOffConfirmed(' Mama Put Stores ', 'Mama Put Stores')).toBe(true);
    expect(turnOffConfirmed('mama put stores', 'Mama Put Stores')).toBe(false);
    expect(turnOffConfirmed('', '  ')).toBe(false);
  });

  it('opens a location priced in a currency the form does not offer with naira', () => {
    const [eur, usd] = locationsOf([
      { id: 'l1', name: 'Paris', address: 'Rue 1', pricing_currency: 'EUR', is_active: false },
      { _id: 'l2', name: 'Ikeja', address: 'Allen Ave', pricing_currency: 'USD' },
    ]);
    expect(locationForm(eur)).toEqual({ name: 'Paris', address: 'Rue 1', pricing_currency: 'NGN', is_active: false });
    expect(locationForm(usd).pricing_currency).toBe('USD');
    expect(locationForm(null)).toEqual({ name: '', address: '', pricing_currency: 'NGN', is_active: true });
  });
});

describe('the cloud password', () => {
  it.each([
    ['', 'Newpass123', 'Newpass123', 'Enter your current password.'],
    ['Old-pass1', 'short1', 'short1', 'New password: Use at least 8 characters.'],
    ['Old-pass1', 'lettersonly', 'lettersonly', 'New password: Use letters and numbers.'],
    ['Same-pass1', 'Same-pass1', 'Same-pass1', 'The new password must be different from the current one.'],
    ['Old-pass1', 'Newpass123', 'Newpass124', 'The two new passwords do not match.'],
    ['Old-pass1', 'Newpass123', 'Newpass123', null],
  ])('checks %j → %j in order', (current, next, confirm, problem) => {
    expect(passwordChangeProblem(current, next, confirm)).toBe(problem);
  });

  it('words a refused change and empties a used-up code', () => {
    expect(passwordChangeFailure(answered(401, 'Invalid or expired OTP.'))).toEqual({
      message: 'That code is wrong or has expired. A wrong try uses the code up, so send a new one.',
      clearCode: true,
    });
    expect(passwordChangeFailure(answered(400, 'No 2FA session.'))).toEqual({ message: 'No 2FA session.', clearCode: true });
    expect(passwordChangeFailure(answered(400, 'The current password is wrong.'))).toEqual({ message: 'The current password is wrong.', clearCode: false });
    expect(passwordChangeFailure(new Error('x'))).toEqual({ message: 'Could not change the password.', clearCode: false });
    expect(twoStepOffFailure(answered(401, 'Invalid code'))).toBe('That code is wrong or has expired. A wrong try uses the code up, so ask for a new one.');
    expect(twoStepOffFailure(answered(500, ''))).toBe('Could not turn off two-step sign-in.');
    expect(twoStepOffFailure(answered(400, 'Two-step sign-in is not on.'))).toBe('Two-step sign-in is not on.');
  });
});
