import { describe, expect, it } from 'vitest';
import { holderRole, type BusinessRead } from './holder';

const business = (fields: Record<string, string>): BusinessRead => ({ state: 'ok', business: { id: 'b1', ...fields } });

describe("the account holder's role", () => {
  it.each<[string, Record<string, unknown>, BusinessRead, string | null]>([
    ['no role at all', { id: 'u1' }, { state: 'loading' }, 'owner'],
    ['owner by id', { id: 'u1', role: { role_id: 'r9', permissions: [] } }, business({ owner_id: 'u1' }), 'owner'],
    ['owner by role id given beside the role', { id: 'u1', role: 'Boss', role_id: 'r1' }, business({ owner_role_id: 'r1' }), 'owner'],
    ['inventory:update makes a manager', { id: 'u2', role: { role_id: 'r2', permissions: ['inventory:update'] } }, business({ owner_id: 'u1' }), 'manager'],
    ['business:delete alone does not make an owner when the business is known', { id: 'u2', role: { permissions: ['business:delete'] } }, business({ owner_id: 'u1' }), 'cashier'],
    ['business:delete makes an owner when the business could not be read', { id: 'u2', role: { permissions: ['business:delete'] } }, { state: 'failed' }, 'owner'],
    ['permissions beside the role', { id: 'u2', role: { role_id: 'r2' }, permissions: ['business:update'] }, { state: 'failed' }, 'manager'],
    ['anyone else sells', { id: 'u3', role: { permissions: ['sales:create'] } }, business({}), 'cashier'],
    ['not settled while the business loads', { id: 'u3', role: { permissions: [] } }, { state: 'loading' }, null],
  ])('%s', (_name, user, read, role) => {
    expect(holderRole(user as never, read)).toBe(role);
  });
});
