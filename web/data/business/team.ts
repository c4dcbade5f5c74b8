// The online team and its roles as the cloud answers them, in whichever envelope it chose.
import { isRequestError } from '../cloud';
import { isObj, textOf } from '../lib';

export interface CloudRole {
  id: string;
  name: string;
  permissions: string[];
  assigned_operators: number;
}

export interface Member {
  id: string;
  name: string;
  email: string;
  // The role as the cloud gave it: an object, an id or a name.
  role: unknown;
  active: boolean;
}

function listIn(answer: unknown, key: string): unknown[] {
  if (Array.isArray(answer)) return answer;
  if (isObj(answer)) {
    if (Array.isArray(answer[key])) return answer[key];
    if (Array.isArray(answer.data)) return answer.data;
  }
  return [];
}

function idText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

// What to call a value that may be a name, a number or a record with a name.
export function displayName(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  if (isObj(v)) {
    for (const k of ['name', 'email', 'id']) {
      const t = idText(v[k]);
      if (t.trim()) return t;
    }
  }
  return '';
}

export function membersOf(answer: unknown): Member[] {
  return listIn(answer, 'operators')
    .filter(isObj)
    .map((m) => ({
      id: idText(m.id) || idText(m._id),
      name: displayName(m.name),
      email: textOf(m.email),
      role: m.role ?? m.role_id ?? null,
      active: typeof m.is_active === 'boolean' ? m.is_active : typeof m.active === 'boolean' ? m.active : true,
    }));
}

function permissionId(p: unknown): string {
  if (typeof p === 'string') return p;
  if (isObj(p)) return idText(p._id) || idText(p.id) || textOf(p.identifier);
  return '';
}

export function rolesOf(answer: unknown): CloudRole[] {
  return listIn(answer, 'roles')
    .filter(isObj)
    .map((r) => ({
      id: idText(r.id) || idText(r._id),
      name: textOf(r.name),
      permissions: (Array.isArray(r.permissions) ? r.permissions : Array.isArray(r.permission_ids) ? r.permission_ids : [])
        .map(permissionId)
        .filter(Boolean),
      assigned_operators: typeof r.assigned_operators === 'number' ? r.assigned_operators : 0,
    }));
}

function roleKeys(role: unknown): string[] {
  if (typeof role === 'string') return [role];
  if (!isObj(role)) return [];
  return [role.id, role.role_id, role.role_name, role.name].map(idText).filter(Boolean);
}

function matchRole(role: unknown, roles: readonly CloudRole[]): CloudRole | undefined {
  for (const key of roleKeys(role)) {
    const lower = key.toLowerCase();
    const hit = roles.find((r) => r.id === key || r.name.toLowerCase() === lower);
    if (hit) return hit;
  }
  return undefined;
}

export function memberRoleId(role: unknown, roles: readonly CloudRole[]): string {
  return matchRole(role, roles)?.id ?? '';
}

export function memberRoleName(role: unknown, roles: readonly CloudRole[]): string {
  const hit = matchRole(role, roles);
  const raw = hit ? hit.name : typeof role === 'string' ? role : isObj(role) ? textOf(role.role_name) : '';
  const t = raw.trim();
  return t ? t.charAt(0).toUpperCase() + t.slice(1) : '—';
}

export function memberLine(m: Member, roles: readonly CloudRole[]): string {
  return [m.email, memberRoleName(m.role, roles)].filter(Boolean).join(' · ');
}

// ---- the member form

export interface MemberForm {
  name: string;
  email: string;
  role_id: string;
}

export function memberComplete(f: MemberForm): boolean {
  return f.name.trim() !== '' && f.email.trim() !== '' && f.role_id !== '';
}

export function memberBody(f: MemberForm): Record<string, string> {
  return { name: f.name, email: f.email.trim(), role_id: f.role_id, role: f.role_id };
}

// ---- adding a member without adding them twice

// The cloud may have taken a request whose answer never came back (a time-out, a dropped
// connection, a failure on its side after the write).
export function outcomeUnknown(e: unknown): boolean {
  if (!isRequestError(e)) return false;
  if (!e.response) return e.code !== 'bad-request';
  return e.response.status >= 500;
}

export class AddOutcomeUnknown extends Error {
  constructor(readonly cause: unknown) {
    super('Adding may or may not have reached Vorna.');
    this.name = 'AddOutcomeUnknown';
  }
}

export interface TeamCalls {
  add: (body: Record<string, string>) => Promise<unknown>;
  list: () => Promise<unknown>;
}

async function onTeam(calls: TeamCalls, email: string): Promise<boolean> {
  const key = email.trim().toLowerCase();
  const team = membersOf(await calls.list());
  return team.some((m) => m.email.trim().toLowerCase() === key);
}

// Adds a member once. After an answer that never came, the team is read back before anything is
// said: the member may well be there already. `unsure` remembers the e-mails whose add had no
// answer, for as long as the caller keeps it, so trying the same person again looks at the team
// before sending and cannot make a second copy.
export async function addMemberOnce(form: MemberForm, calls: TeamCalls, unsure: Set<string>): Promise<'added' | 'found'> {
  const body = memberBody(form);
  const key = body.email.toLowerCase();
  if (unsure.has(key) && (await onTeam(calls, body.email))) {
    unsure.delete(key);
    return 'found';
  }
  try {
    await calls.add(body);
    unsure.delete(key);
    return 'added';
  } catch (e) {
    if (!outcomeUnknown(e)) throw e;
    let there = false;
    try {
      there = await onTeam(calls, body.email);
    } catch {
      // Still unreachable: the outcome stays unknown.
    }
    if (there) {
      unsure.delete(key);
      return 'found';
    }
    unsure.add(key);
    throw new AddOutcomeUnknown(e);
  }
}
