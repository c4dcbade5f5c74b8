// The words and small rules of the cloud sign-in, sign-up and onboarding screens.

// The account password rule is shared with the account's own settings.
export { newPasswordProblem } from '../../../data/business';
import { cloudErrorText, isRequestError, responseStatus } from '../../../data/cloud';

export interface HttpFailure {
  status?: number | null;
  text: string;
}

// A failure of a cloud request in the shared words (the server's message, never the transport's);
// any other failure (offline, a refusal of this computer's own) keeps its own message.
export function failureOf(e: unknown): HttpFailure {
  if (isRequestError(e)) return { status: responseStatus(e), text: cloudErrorText(e, '') };
  return { status: null, text: e instanceof Error ? e.message : typeof e === 'string' ? e : '' };
}

export const failureText = (e: unknown, fallback: string) => failureOf(e).text || fallback;

export function signUpFailure(f: HttpFailure): string {
  if (f.status === 409) return 'An account with this email already exists. Sign in instead.';
  if (f.status === 503) return 'New sign-ups are paused right now. Please try again later.';
  if (f.status === 429) return 'Too many tries. Wait a moment and try again.';
  return f.text || 'Could not create the account.';
}

export function signInFailure(f: HttpFailure, withCode: boolean): string {
  if (f.status === 401 && withCode) {
    return 'That code is wrong or has expired. Each wrong try uses the code up, so ask for a new one.';
  }
  if (f.status === 503) return 'We could not send the code. Try again in a moment.';
  return f.text || 'Login failed. Please check your credentials.';
}

export function businessFailure(f: HttpFailure & { detail?: unknown }): string {
  if (f.status === 401 && typeof f.detail === 'string' && /verify your email/i.test(f.detail)) {
    return 'Confirm your email first, then try again.';
  }
  if (f.status === 409) return 'A business with this email already exists. Use a different business email.';
  return f.text || 'Could not create the business.';
}

// The confirmation token inside whatever was pasted: a whole link, or the code alone.
export function tokenFromPasted(pasted: string): string | null {
  const text = (pasted ?? '').trim();
  const m = /[?&]token=([^&\s#]*)/.exec(text);
  if (m && m[1]) {
    try {
      return decodeURIComponent(m[1]);
    } catch {
      return m[1];
    }
  }
  if (!text || /\s/.test(text)) return null;
  return text;
}

export function minutesSeconds(totalSeconds: number): string {
  const s = Math.max(0, Math.ceil(totalSeconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
