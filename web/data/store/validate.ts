import { passwordProblem, usernameProblem } from '../accounts/rules';
import { backupPasswordProblem, MIN_BACKUP_PASSWORD } from '../backup/policy';
import type { StoreProfile } from '../settings/types';

export type FieldErrors = Record<string, string>;
export type Validated<T> = { ok: true; value: T } | { ok: false; errors: FieldErrors };

export interface ProfileInput {
  name?: string;
  address?: string;
  phone?: string;
  email?: string;
  logo?: string;
  taxId?: string;
}

const PHONE = /^\+?\d[\d\s()-]{5,19}$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function validateStoreProfile(input: ProfileInput, options: { online?: boolean } = {}): Validated<StoreProfile> {
  const errors: FieldErrors = {};
  const name = (input.name ?? '').trim();
  const phone = (input.phone ?? '').trim();
  const address = (input.address ?? '').trim();
  // Counted in characters as the user sees them typed, not in UTF-16 units.
  const nameLength = [...name].length;
  if (nameLength < 2) errors.name = 'Enter the name of your store.';
  else if (nameLength > 120) errors.name = 'The store name is too long.';
  if (!phone) errors.phone = 'Enter a phone number for the store, for example 08012345678.';
  else if (!PHONE.test(phone)) errors.phone = 'Enter a valid phone number, for example 08012345678.';
  if (options.online) {
    const email = (input.email ?? '').trim();
    if (!EMAIL.test(email)) errors.email = 'Enter the email address of the store, for example shop@example.com.';
    if (!address) errors.address = 'Enter the area or street of the store.';
  }
  if (Object.keys(errors).length) return { ok: false, errors };
  return { ok: true, value: { name, address, phone, currency: 'NGN' } };
}

export interface OwnerInput {
  name?: string;
  username?: string;
  password?: string;
  confirm?: string;
}

export function validateOwner(input: OwnerInput): FieldErrors {
  const errors: FieldErrors = {};
  const name = (input.name ?? '').trim();
  const username = (input.username ?? '').trim();
  const password = input.password ?? '';
  if (name.length < 2) errors.name = 'Enter your name.';
  const u = usernameProblem(username);
  if (u) errors.username = u;
  const p = passwordProblem(password, { username, name });
  if (p) errors.password = p;
  if ((input.confirm ?? '') !== password) errors.confirm = 'The two passwords do not match.';
  return errors;
}

export interface BackupChoiceInput {
  folder?: string | null;
  password?: string;
  confirm?: string;
}

export function validateBackupChoice(input: BackupChoiceInput): FieldErrors {
  const errors: FieldErrors = {};
  if (!(input.folder ?? '').trim()) errors.folder = 'Choose a folder or a USB drive where backups will be kept.';
  const password = input.password ?? '';
  const problem = backupPasswordProblem(password, input.confirm ?? '');
  if (problem) {
    if ([...password].length >= MIN_BACKUP_PASSWORD) errors.confirm = problem;
    else errors.password = problem;
  }
  return errors;
}
