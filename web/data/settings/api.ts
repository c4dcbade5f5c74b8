import { invokeCommand } from '../native/invoke';
import { isInsideShell } from '../native/shell';
import { settingsStore, SettingsStore } from './settings';
import type { Settings } from './types';

function present(value: string | undefined | null): string | undefined {
  const t = typeof value === 'string' ? value.trim() : '';
  return t ? t : undefined;
}

function buildEnv(): ImportMetaEnv {
  // Vitest and Vite both supply import.meta.env; anything else bundling this gets the defaults.
  try {
    return import.meta.env ?? {};
  } catch {
    return {};
  }
}

export interface BuildSettings {
  apiBase: string;
  clientId: string;
  supportEmail?: string;
  supportPhone?: string;
  supportWhatsApp?: string;
}

export const DEFAULT_API_BASE = 'https://api.vorna.app/api/v1';
export const DEFAULT_CLIENT_ID = 'VORNADESKTOP0001';
const DEFAULT_SUPPORT_EMAIL = 'support@vorna.app';
const DEFAULT_SUPPORT_PHONE = '+2348000000000';

function readBuildSettings(): BuildSettings {
  const env = buildEnv();
  const phone = present(env.VITE_SUPPORT_PHONE) ?? DEFAULT_SUPPORT_PHONE;
  return {
    apiBase: stripTrailingSlashes(present(env.VITE_API_BASE) ?? DEFAULT_API_BASE),
    clientId: present(env.VITE_CLIENT_ID) ?? DEFAULT_CLIENT_ID,
    supportEmail: present(env.VITE_SUPPORT_EMAIL) ?? DEFAULT_SUPPORT_EMAIL,
    supportPhone: phone,
    supportWhatsApp: present(env.VITE_SUPPORT_WHATSAPP) ?? phone,
  };
}

export const BUILD_SETTINGS: Readonly<BuildSettings> = Object.freeze(readBuildSettings());

export function stripTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, '');
}

let apiBase = BUILD_SETTINGS.apiBase;

export function currentApiBase(): string {
  return apiBase;
}

// The start-up load hands the stored override over once.
export function applyStoredApiBase(settings: Settings): void {
  const stored = typeof settings.apiBaseUrl === 'string' ? stripTrailingSlashes(settings.apiBaseUrl.trim()) : '';
  if (stored) apiBase = stored;
}

export function setApiUrl(url: string, store: SettingsStore = settingsStore): Promise<void> {
  const base = stripTrailingSlashes(url.trim());
  apiBase = base;
  return store.save({ apiBaseUrl: base });
}

// Tests start every case from the build setting.
export function resetApiBase(): void {
  apiBase = BUILD_SETTINGS.apiBase;
}

const startupLoads = new WeakMap<SettingsStore, Promise<Settings>>();
const startupLoaded = new WeakSet<SettingsStore>();

// The memoised start-up load: the settings once, with their API base put in force.
export function loadSettingsAtStart(store: SettingsStore = settingsStore): Promise<Settings> {
  let p = startupLoads.get(store);
  if (!p) {
    p = store.loadOnce().then((s) => {
      applyStoredApiBase(s);
      startupLoaded.add(store);
      return s;
    });
    startupLoads.set(store, p);
  }
  return p;
}

// Whether the start-up load has finished, for a screen drawn after it that need not wait a turn.
export function settingsLoadedAtStart(store: SettingsStore = settingsStore): boolean {
  return startupLoaded.has(store);
}

// ---- support contacts

export const CHAT_LINK_BASE = 'https://wa.me/';
const MAIL_SUBJECT = 'Help with Vorna desktop';
const MAIL_BODY_LIMIT = 1800;

function phoneChars(phone: string): string {
  return phone.replace(/[^\d+]/g, '');
}

export function displayPhone(phone: string): string {
  const kept = phoneChars(phone);
  const m = /^\+234(\d{3})(\d{3})(\d{4})$/.exec(kept);
  return m ? `+234 ${m[1]} ${m[2]} ${m[3]}` : phone;
}

export function telLink(phone: string): string {
  return `tel:${phoneChars(phone)}`;
}

export function chatLink(phone: string): string {
  return CHAT_LINK_BASE + phone.replace(/\D/g, '');
}

export function supportMailLink(email: string, details: string): string {
  const body = `Hello Vorna support,\n\nWhat happened:\n\n\n\n---\n${details}`.slice(0, MAIL_BODY_LIMIT);
  return `mailto:${email}?subject=${encodeURIComponent(MAIL_SUBJECT)}&body=${encodeURIComponent(body)}`;
}

export interface SupportContactLine {
  label: string;
  text: string;
  href: string;
  // What to tell the user when the link cannot be opened.
  failMessage: string;
}

export interface SupportContacts {
  email?: string;
  phone?: string;
  whatsApp?: string;
}

export function buildSupportContacts(b: BuildSettings = BUILD_SETTINGS): SupportContacts {
  return { email: b.supportEmail, phone: b.supportPhone, whatsApp: b.supportWhatsApp ?? b.supportPhone };
}

export function supportContactLines(
  contacts: SupportContacts = buildSupportContacts(),
  emailLink?: string,
): SupportContactLine[] {
  const lines: SupportContactLine[] = [];
  const email = present(contacts.email);
  const phone = present(contacts.phone);
  const whatsApp = present(contacts.whatsApp) ?? phone;
  if (email) {
    lines.push({
      label: 'Email:',
      text: email,
      href: emailLink ?? `mailto:${email}`,
      failMessage: `Could not open your email app. Write to ${email}.`,
    });
  }
  if (phone && whatsApp && phone === whatsApp) {
    lines.push({
      label: 'Call / WhatsApp:',
      text: displayPhone(phone),
      href: chatLink(phone),
      failMessage: `Call or message ${displayPhone(phone)} on WhatsApp.`,
    });
  } else {
    if (phone) {
      lines.push({ label: 'Call:', text: displayPhone(phone), href: telLink(phone), failMessage: `Call ${displayPhone(phone)}.` });
    }
    if (whatsApp) {
      lines.push({
        label: 'WhatsApp:',
        text: displayPhone(whatsApp),
        href: chatLink(whatsApp),
        failMessage: `Message ${displayPhone(whatsApp)} on WhatsApp.`,
      });
    }
  }
  return lines;
}

export interface OpenLinkDeps {
  insideShell: boolean;
  // The shell's URL opener.
  openUrl: (url: string) => Promise<unknown>;
  // Outside the shell a mail or phone link is followed in place (the browser hands it to the
  // system); anything else gets a window of its own so the application stays where it was.
  navigate: (url: string) => void;
  openWindow: (url: string) => unknown;
}

function defaultOpenLinkDeps(): OpenLinkDeps {
  return {
    insideShell: isInsideShell(),
    openUrl: (url) => invokeCommand('plugin:opener|open_url', { url }),
    navigate: (url) => {
      globalThis.location.href = url;
    },
    openWindow: (url) => globalThis.open(url, '_blank', 'noopener'),
  };
}

// Opens one line of the support block; when that cannot be done the user is told what to do by
// hand instead. Never rejects.
export async function openSupportLine(
  line: Pick<SupportContactLine, 'href' | 'failMessage'>,
  onError: (message: string) => void,
  deps: OpenLinkDeps = defaultOpenLinkDeps(),
): Promise<void> {
  try {
    if (deps.insideShell) {
      await deps.openUrl(line.href);
    } else if (/^(mailto|tel):/i.test(line.href)) {
      deps.navigate(line.href);
    } else if (!deps.openWindow(line.href)) {
      // A blocked pop-up comes back as no window at all.
      throw new Error('The window was not opened');
    }
  } catch {
    onError(line.failMessage);
  }
}
