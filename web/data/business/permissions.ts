// The permissions a role can be given, grouped as the roles editor shows them.
import { isObj, textOf } from '../lib';

export interface PermissionEntry {
  id: string;
  description: string;
}

export interface PermissionGroup {
  key: string;
  heading: string;
  entries: PermissionEntry[];
}

/** Every permission this program knows, with its description, for when the cloud lists none. */
export const BUILT_IN_PERMISSIONS: ReadonlyArray<readonly [string, string]> = [
  ['business:view', 'View business settings'],
  ['business:update', 'Update business profile'],
  ['business:delete', 'Deactivate business account'],
  ['inventory:view', 'View inventory items'],
  ['inventory:create', 'Create inventory item'],
  ['inventory:update', 'Update inventory item'],
  ['inventory:delete', 'Delete inventory item'],
  ['sales:view', 'View POS sales'],
  ['sales:create', 'Complete POS transaction'],
  ['sales:return', 'Process sales return'],
  ['order:view', 'View customer orders'],
  ['order:create', 'Create new order'],
  ['order:update', 'Update order status'],
  ['order:delete', 'Delete customer order'],
  ['customer:view', 'View customer list'],
  ['customer:create', 'Create new customer'],
  ['customer:update', 'Update customer info'],
  ['customer:delete', 'Delete customer'],
  ['operator:view', 'View staff operators'],
  ['operator:create', 'Add new operator'],
  ['operator:update', 'Update operator & roles'],
  ['operator:delete', 'Delete operator'],
  ['role:view', 'View admin roles'],
  ['role:create', 'Create admin role'],
  ['role:update', 'Update admin role'],
  ['role:delete', 'Delete admin role'],
];

// The group heading, from keys such as "sales", "custom_orders" or "stock-takes".
export function groupHeading(key: string): string {
  const words = key.replace(/[_\-\s]+/g, ' ').trim().toLowerCase();
  return words ? words.charAt(0).toUpperCase() + words.slice(1) : '';
}

function group(items: Array<{ identifier: string; entry: PermissionEntry }>): PermissionGroup[] {
  const groups = new Map<string, PermissionEntry[]>();
  for (const { identifier, entry } of items) {
    const at = identifier.indexOf(':');
    const key = at > 0 ? identifier.slice(0, at) : 'general';
    const list = groups.get(key) ?? [];
    list.push(entry);
    groups.set(key, list);
  }
  return [...groups].map(([key, entries]) => ({ key, heading: groupHeading(key), entries }));
}

// The cloud's own list when it gives one, else the catalogue this program knows.
export function permissionGroups(answer: unknown): PermissionGroup[] {
  const list = Array.isArray(answer) ? answer.filter(isObj) : [];
  if (list.length === 0) {
    return group(BUILT_IN_PERMISSIONS.map(([id, description]) => ({ identifier: id, entry: { id, description } })));
  }
  return group(
    list.map((p) => {
      const identifier = textOf(p.identifier);
      const id = p._id != null && String(p._id) !== '' ? String(p._id) : identifier;
      return { identifier, entry: { id, description: textOf(p.description) || identifier } };
    }),
  );
}

export function accessSummary(permissionCount: number): string {
  const access = permissionCount >= 15 ? 'Full access' : permissionCount >= 6 ? 'Partial access' : 'Limited access';
  return `${access} · ${permissionCount} ${permissionCount === 1 ? 'permission' : 'permissions'}`;
}

export function peopleText(n: number): string {
  return n === 1 ? '1 person' : `${n} people`;
}

// "Select all" ticks the rest of a group; once the whole group is ticked the same button clears it.
export function toggleGroup(ticked: readonly string[], group: PermissionGroup): string[] {
  const ids = group.entries.map((e) => e.id);
  const all = ids.every((id) => ticked.includes(id));
  if (all) return ticked.filter((id) => !ids.includes(id));
  return [...ticked, ...ids.filter((id) => !ticked.includes(id))];
}

export function groupAllTicked(ticked: readonly string[], group: PermissionGroup): boolean {
  return group.entries.length > 0 && group.entries.every((e) => ticked.includes(e.id));
}

export function sameSet(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  const s = new Set(a);
  return b.every((x) => s.has(x));
}
