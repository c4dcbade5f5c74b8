// The store's local user accounts as the database keeps them.
import type { DbDriver } from '../native/driver';
import { readRole, type Role } from '../roles/roles';
import { nextLockState, type LockState } from './rules';

export interface LocalUser {
  id: string;
  name: string;
  username: string;
  role: Role;
  passwordHash: string;
  active: boolean;
  createdAt: string;
  failedCount: number;
  lockedUntil: string | null;
}

export interface NewLocalUser {
  id: string;
  name: string;
  username: string;
  role: Role;
  passwordHash: string;
  createdAt: string;
}

export interface UserChanges {
  name?: string;
  username?: string;
  role?: Role;
  active?: boolean;
}

interface UserRow {
  id: string;
  name: string;
  username: string;
  role: string;
  password_hash: string;
  active: unknown;
  created_at: string;
  failed_count: unknown;
  locked_until: unknown;
}

const USER_COLUMNS = 'id, name, username, role, password_hash, active, created_at, failed_count, locked_until';
const ROLE_ORDER = "CASE role WHEN 'owner' THEN 0 WHEN 'manager' THEN 1 ELSE 2 END";

// Every account, owners first, then managers, then the rest, each by name.
export const USERS_LIST_SQL = `SELECT ${USER_COLUMNS} FROM app_users ORDER BY ${ROLE_ORDER}, name COLLATE NOCASE, id`;

export function usersFromRows(rows: readonly Record<string, unknown>[]): LocalUser[] {
  return rows.map((row) => toUser(row as unknown as UserRow));
}

function toUser(row: UserRow): LocalUser {
  const failed = Number(row.failed_count);
  return {
    id: row.id,
    name: row.name,
    username: row.username,
    role: readRole(row.role),
    passwordHash: row.password_hash,
    active: Number(row.active) === 1,
    createdAt: row.created_at,
    failedCount: typeof row.failed_count === 'number' && Number.isFinite(failed) ? failed : 0,
    lockedUntil: typeof row.locked_until === 'string' && row.locked_until ? row.locked_until : null,
  };
}

export class UsersRepo {
  constructor(private readonly driver: DbDriver) {}

  async list(): Promise<LocalUser[]> {
    return usersFromRows(await this.driver.all(USERS_LIST_SQL));
  }

  async get(id: string): Promise<LocalUser | null> {
    const rows = await this.driver.all<UserRow>(`SELECT ${USER_COLUMNS} FROM app_users WHERE id = ?`, [id]);
    return rows.length ? toUser(rows[0]) : null;
  }

  async getByUsername(username: string): Promise<LocalUser | null> {
    const rows = await this.driver.all<UserRow>(
      `SELECT ${USER_COLUMNS} FROM app_users WHERE username = ? COLLATE NOCASE`,
      [(username ?? '').trim()],
    );
    return rows.length ? toUser(rows[0]) : null;
  }

  async count(): Promise<number> {
    const rows = await this.driver.all<{ n: number }>('SELECT COUNT(*) AS n FROM app_users');
    return Number(rows[0]?.n ?? 0);
  }

  async activeOwnerCount(): Promise<number> {
    const rows = await this.driver.all<{ n: number }>(
      "SELECT COUNT(*) AS n FROM app_users WHERE role = 'owner' AND active = 1",
    );
    return Number(rows[0]?.n ?? 0);
  }

  async insert(user: NewLocalUser): Promise<void> {
    await this.driver.run(
      'INSERT INTO app_users (id, name, username, role, password_hash, active, created_at, failed_count, locked_until) ' +
        'VALUES (?, ?, ?, ?, ?, 1, ?, 0, NULL) ON CONFLICT(id) DO NOTHING',
      [user.id, user.name.trim(), user.username.trim(), user.role, user.passwordHash, user.createdAt],
    );
  }

  async update(id: string, changes: UserChanges): Promise<void> {
    // Column names come from this fixed list, never from the caller.
    const sets: string[] = [];
    const params: (string | number)[] = [];
    if (changes.name !== undefined) {
      sets.push('name = ?');
      params.push(changes.name.trim());
    }
    if (changes.username !== undefined) {
      sets.push('username = ?');
      params.push(changes.username.trim());
    }
    if (changes.role !== undefined) {
      sets.push('role = ?');
      params.push(changes.role);
    }
    if (changes.active !== undefined) {
      sets.push('active = ?');
      params.push(changes.active ? 1 : 0);
    }
    if (!sets.length) return;
    await this.driver.run(`UPDATE app_users SET ${sets.join(', ')} WHERE id = ?`, [...params, id]);
  }

  async setPasswordHash(id: string, hash: string): Promise<void> {
    await this.driver.run(
      'UPDATE app_users SET password_hash = ?, failed_count = 0, locked_until = NULL WHERE id = ?',
      [hash, id],
    );
  }

  async setLock(id: string, lock: LockState): Promise<void> {
    await this.driver.run('UPDATE app_users SET failed_count = ?, locked_until = ? WHERE id = ?', [
      lock.failedCount,
      lock.lockedUntil,
      id,
    ]);
  }

  // Read and written in one transaction, so two wrong attempts at once count twice.
  recordFailure(id: string, now: number): Promise<LockState> {
    return this.driver.transaction(async (tx) => {
      const rows = await tx.all<{ failed_count: unknown }>('SELECT failed_count FROM app_users WHERE id = ?', [id]);
      const before = typeof rows[0]?.failed_count === 'number' ? (rows[0].failed_count as number) : 0;
      const next = nextLockState(before, now);
      await tx.run('UPDATE app_users SET failed_count = ?, locked_until = ? WHERE id = ?', [
        next.failedCount,
        next.lockedUntil,
        id,
      ]);
      return next;
    });
  }

  async recordSuccess(id: string): Promise<void> {
    await this.driver.run('UPDATE app_users SET failed_count = 0, locked_until = NULL WHERE id = ?', [id]);
  }
}
