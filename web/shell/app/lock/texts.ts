// The words of the app lock that more than one screen uses.
import { ROLE_LABELS, type Role } from '../../../data/roles';

export const WRONG_PIN = 'Wrong PIN.';
export const PINS_DIFFER = 'The two PINs do not match.';
export const COULD_NOT_CHECK = 'Could not check the PIN.';

export function roleWord(role: Role | string | null | undefined): string {
  return role && role in ROLE_LABELS ? ROLE_LABELS[role as Role] : '';
}

export function staffLabel(p: { name: string; role: Role }): string {
  return `${p.name} (${roleWord(p.role)})`;
}

export function holderLabel(name: string | null | undefined): string {
  return `${name || 'Account holder'} (account holder)`;
}

export function changesNotSynced(n: number): string {
  return n === 1 ? '1 change has not synced yet.' : `${n} changes have not synced yet.`;
}

export function waitSeconds(ms: number): number {
  return Math.ceil(Math.max(0, ms) / 1000);
}

export function digitsOnly(text: string, max = 8): string {
  return text.replace(/\D+/g, '').slice(0, max);
}
