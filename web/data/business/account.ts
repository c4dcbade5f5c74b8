// The cloud account's password and two-step sign-in: the checks before asking, and what a refusal
// means in the shop's words.
import { cloudErrorText, responseStatus } from '../cloud';

export function newPasswordProblem(password: string): string | null {
  const p = password ?? '';
  if ([...p].length < 8) return 'Use at least 8 characters.';
  if (!/\p{L}/u.test(p) || !/\d/.test(p)) return 'Use letters and numbers.';
  return null;
}

export function passwordChangeProblem(current: string, next: string, confirm: string): string | null {
  if (!current) return 'Enter your current password.';
  const rule = newPasswordProblem(next);
  if (rule) return `New password: ${rule}`;
  if (next === current) return 'The new password must be different from the current one.';
  if (confirm !== next) return 'The two new passwords do not match.';
  return null;
}

export interface CodeFailure {
  message: string;
  // The code sent is used up or tied to a lost step: the box is emptied for a new one.
  clearCode: boolean;
}

export function passwordChangeFailure(e: unknown): CodeFailure {
  const text = cloudErrorText(e, '');
  const lower = text.toLowerCase();
  const clearCode = lower.includes('otp') || lower.includes('2fa session');
  if (responseStatus(e) === 401 && lower.includes('otp')) {
    return { message: 'That code is wrong or has expired. A wrong try uses the code up, so send a new one.', clearCode };
  }
  return { message: text || 'Could not change the password.', clearCode };
}

export function twoStepOffFailure(e: unknown): string {
  if (responseStatus(e) === 401) return 'That code is wrong or has expired. A wrong try uses the code up, so ask for a new one.';
  return cloudErrorText(e, '') || 'Could not turn off two-step sign-in.';
}

// Seconds before another code may be asked for, from a challenge's `retry_after`.
export function cooldownOf(answer: unknown): number {
  const r = answer && typeof answer === 'object' ? (answer as { retry_after?: unknown }).retry_after : undefined;
  return typeof r === 'number' && Number.isFinite(r) && r > 0 ? Math.ceil(r) : 0;
}

// The code as typed: digits only, spaces and the like taken out.
export function codeInput(typed: string): string {
  return typed.replace(/\s+/g, '').replace(/\D/g, '');
}
