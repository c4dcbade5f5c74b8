// What a user name, a password and a PIN must be, with the exact words shown under the fields,
// and the arithmetic of the stored lockout.

export const FREE_ATTEMPTS = 5;
const STORED_WAIT_BASE_MS = 30_000;
const STORED_WAIT_MAX_MS = 15 * 60_000;

export const REFUSED_PASSWORDS: readonly string[] = [
  'password', 'password1', '12345678', '123456789', '1234567890', 'qwertyui', 'qwerty123', '11111111',
  '00000000', 'iloveyou', 'admin123', 'welcome1', 'letmein1', 'abcd1234', 'vorna123', 'vornapos',
];

export const REFUSED_PINS: readonly string[] = [
  '1212', '1122', '1313', '2580', '0852', '1010', '2020', '2121', '6969', '1004', '2000', '4321',
  '1221', '0101', '1100', '7777777', '123123', '121212', '112233', '123321', '654321', '696969',
  '111222', '102030',
];

const DIGIT_RUN = '0123456789012345678901234567890';
const DIGIT_RUN_REVERSED = [...DIGIT_RUN].reverse().join('');

export function usernameProblem(text: string): string | null {
  const u = (text ?? '').trim();
  const length = [...u].length;
  if (length < 3) return 'The username must have at least 3 characters.';
  if (length > 40) return 'The username must have at most 40 characters.';
  if (!/^[A-Za-z0-9._@+-]+$/.test(u)) return 'Use only letters, numbers and . _ - @ in the username.';
  return null;
}

function oneCharRepeated(s: string): boolean {
  const chars = [...s];
  return chars.length > 0 && chars.every((c) => c === chars[0]);
}

export interface PasswordContext {
  username?: string | null;
  name?: string | null;
}

export function passwordProblem(password: string, context: PasswordContext = {}): string | null {
  const p = password ?? '';
  const length = [...p].length;
  if (length < 8) return 'Use at least 8 characters.';
  if (length > 128) return 'Use at most 128 characters.';
  const lower = p.toLowerCase();
  if (REFUSED_PASSWORDS.includes(lower) || oneCharRepeated(p)) {
    return 'That password is too easy to guess. Choose something else.';
  }
  const user = (context.username ?? '').trim().toLowerCase();
  if (user.length >= 3 && lower.includes(user)) return 'The password should not contain the username.';
  if (!/[^\p{L}]/u.test(p)) return 'Add a number or a symbol so the password is harder to guess.';
  return null;
}

export function pinProblem(pin: string): string | null {
  const p = pin ?? '';
  if (!/^\d{4,8}$/.test(p)) return 'The PIN must be 4 to 8 digits.';
  if (oneCharRepeated(p)) return 'Choose a PIN that is not one digit repeated.';
  if (DIGIT_RUN.includes(p) || DIGIT_RUN_REVERSED.includes(p)) {
    return 'Choose a PIN that is not a simple run like 7397.';
  }
  const pairRepeated = p.length % 2 === 0 && p.slice(0, 2).repeat(p.length / 2) === p;
  if (pairRepeated || REFUSED_PINS.includes(p)) return 'That PIN is easy to guess. Choose another.';
  return null;
}

export function secretProblem(secret: string, context: PasswordContext = {}, allowPin = false): string | null {
  if (allowPin && /^\d+$/.test(secret ?? '')) return pinProblem(secret);
  return passwordProblem(secret, context);
}

export function suggestUsername(name: string): string {
  return (name ?? '')
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '.')
    .replace(/^\.+|\.+$/g, '');
}

export interface PasswordStrength {
  score: 0 | 1 | 2 | 3 | 4;
  label: string;
  hint: string;
}

const STRENGTH_LABELS = ['Too weak', 'Weak', 'Fair', 'Good', 'Strong'];
const STRENGTH_HINTS = [
  'Use at least 8 characters.',
  'Add more characters, a number or a symbol.',
  'Add a few more characters or a symbol.',
  'Good. A longer password is even better.',
  'Strong password.',
];

// With `saveRules`, a password that saving would refuse (it holds the user name, it has no digit or
// symbol, it is too long) never reads as good: it scores at most 1 and the hint is the reason it
// would be refused, so the meter and the save say the same thing.
export function passwordStrength(password: string, saveRules?: PasswordContext): PasswordStrength {
  const p = password ?? '';
  if (!p) return { score: 0, label: '', hint: 'At least 8 characters.' };
  if (saveRules) {
    const plain = passwordStrength(p);
    const problem = passwordProblem(p, saveRules);
    if (!problem) return plain;
    const score = Math.min(plain.score, 1) as PasswordStrength['score'];
    return { score, label: STRENGTH_LABELS[score], hint: problem };
  }
  const length = [...p].length;
  let score = 0;
  if (length >= 8) score += 1;
  if (length >= 12) score += 1;
  if (/\p{Ll}/u.test(p) && /\p{Lu}/u.test(p)) score += 1;
  if (/\d/.test(p)) score += 1;
  if (/[^\p{L}\d]/u.test(p)) score += 1;
  if (length < 8 || REFUSED_PASSWORDS.includes(p.toLowerCase())) score = Math.min(score, 1);
  const s = Math.min(score, 4) as PasswordStrength['score'];
  return { score: s, label: STRENGTH_LABELS[s], hint: STRENGTH_HINTS[s] };
}

// The meter's line: "<label>. <hint>", without saying the label twice ("Strong password.", not
// "Strong. Strong password.").
export function strengthLine(s: PasswordStrength): string {
  if (!s.label) return s.hint;
  if (s.hint.toLowerCase().startsWith(s.label.toLowerCase())) return s.hint;
  return `${s.label}. ${s.hint}`;
}

export function lockWaitMs(lockedUntil: string | null | undefined, now: number): number {
  if (!lockedUntil) return 0;
  const until = Date.parse(lockedUntil);
  if (!Number.isFinite(until)) return 0;
  return Math.max(0, until - now);
}

export function waitWords(ms: number): string {
  const seconds = Math.ceil(Math.max(0, ms) / 1000);
  if (seconds < 60) return `${seconds} ${seconds === 1 ? 'second' : 'seconds'}`;
  const minutes = Math.ceil(seconds / 60);
  return `${minutes} ${minutes === 1 ? 'minute' : 'minutes'}`;
}

export function countdown(ms: number): string {
  const total = Math.ceil(Math.max(0, ms) / 1000);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

// The wait that the n-th wrong password in a row starts, kept in the store file.
export function storedWaitMs(failures: number): number {
  if (failures < FREE_ATTEMPTS) return 0;
  return Math.min(STORED_WAIT_BASE_MS * 2 ** (failures - FREE_ATTEMPTS), STORED_WAIT_MAX_MS);
}

export interface LockState {
  failedCount: number;
  lockedUntil: string | null;
}

export function nextLockState(failedBefore: number, now: number): LockState {
  const n = (Number.isFinite(failedBefore) && failedBefore > 0 ? Math.floor(failedBefore) : 0) + 1;
  const wait = storedWaitMs(n);
  return { failedCount: n, lockedUntil: wait > 0 ? new Date(now + wait).toISOString() : null };
}

export function wrongPasswordMessage(failures: number): string {
  const left = FREE_ATTEMPTS - failures;
  if (left > 0) return `Wrong password. ${left} ${left === 1 ? 'try' : 'tries'} left before a short wait.`;
  return `Wrong password. Wait ${waitWords(storedWaitMs(failures))} before trying again.`;
}

export function lockedMessage(waitMs: number): string {
  return `Too many wrong passwords. Wait ${waitWords(waitMs)} and try again.`;
}

export function forgotHint(isOwner: boolean): string {
  return isOwner
    ? 'Forgot it? Use "Forgot the owner password?" below with your recovery code.'
    : 'Forgot it? Ask the owner to set a new password for you in Staff.';
}
