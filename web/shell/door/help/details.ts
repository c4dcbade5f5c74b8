// The lines support asks for, gathered from this computer and store.
import { displayPhone, type SupportContacts } from '../../../data/settings';

export type SupportMode = 'offline' | 'linked' | 'online-only' | 'browser';

export interface SupportSyncStatus {
  state: string;
  pending: number;
  attention: number;
  lastSyncAt: string | null;
  nextTryAt: string | null;
  lastError: string | null;
  cursor: string | null;
}

export interface SupportDetails {
  mode: SupportMode;
  app: { version: string; buildDate?: string | null; platform: string } | null;
  online: boolean;
  storeName: string | null;
  storeId: string | null;
  deviceId: string | null;
  operator: { name: string; role?: string | null } | null;
  sync: SupportSyncStatus | null;
  lastBackupAt: string | null;
}

export interface DetailGroup {
  title: string;
  rows: { label: string; value: string }[];
}

const DASH = '\u2013';

const PLATFORMS: Record<string, string> = { macos: 'macOS', windows: 'Windows', linux: 'Linux' };

const KINDS: Record<SupportMode, string> = {
  linked: 'Linked to a Vorna online account',
  offline: 'Offline store, on this computer only',
  'online-only': 'Vorna online only (nothing kept on this computer)',
  browser: 'Vorna in a web browser',
};

const present = (v: string | null | undefined) => (v && v.trim() ? v : null);

export function supportDetailGroups(d: SupportDetails, when: (iso: string) => string): DetailGroup[] {
  const app: DetailGroup = { title: 'This app', rows: [{ label: 'Version', value: present(d.app?.version) ?? DASH }] };
  if (d.app && present(d.app.buildDate)) app.rows.push({ label: 'Built', value: d.app.buildDate as string });
  const platform = d.app ? (PLATFORMS[d.app.platform.toLowerCase()] ?? d.app.platform) : DASH;
  app.rows.push({ label: 'Computer', value: present(platform) ?? DASH });
  app.rows.push({ label: 'Internet', value: d.online ? 'Connected' : 'Not connected' });

  const store: DetailGroup = { title: 'Your store', rows: [{ label: 'Kind', value: KINDS[d.mode] }] };
  if (present(d.storeName)) store.rows.push({ label: 'Name', value: d.storeName as string });
  store.rows.push({ label: 'Store ID', value: present(d.storeId) ?? DASH });
  if (d.mode === 'linked' || d.mode === 'offline') {
    store.rows.push({ label: 'This computer', value: present(d.deviceId) ?? DASH });
  }
  if (d.operator) {
    store.rows.push({
      label: 'Signed in',
      value: d.operator.role ? `${d.operator.name} (${d.operator.role})` : d.operator.name,
    });
  }
  const groups = [app, store];

  if (d.mode === 'linked' && d.sync) {
    const s = d.sync;
    const rows = [
      { label: 'State', value: s.state },
      { label: 'Waiting to send', value: String(s.pending) },
      { label: 'Need a look', value: String(s.attention) },
      { label: 'Last sent', value: s.lastSyncAt ? when(s.lastSyncAt) : 'Never' },
      { label: 'Next try', value: s.nextTryAt ? when(s.nextTryAt) : DASH },
    ];
    if (present(s.lastError)) rows.push({ label: 'Last problem', value: s.lastError as string });
    rows.push({ label: 'Feed position', value: present(s.cursor) ?? DASH });
    groups.push({ title: 'Sending to Vorna', rows });
  }
  if (d.mode === 'offline') {
    groups.push({
      title: 'Backups',
      rows: [{ label: 'Last good backup', value: d.lastBackupAt ? when(d.lastBackupAt) : 'Never' }],
    });
  }
  return groups;
}

export function supportDetailsText(groups: readonly DetailGroup[], now: Date = new Date()): string {
  const lines = [`Vorna desktop, details for support (${now.toISOString()})`];
  for (const g of groups) {
    lines.push('', g.title);
    for (const r of g.rows) lines.push(`${r.label}: ${r.value}`);
  }
  return lines.join('\n');
}

export interface ContactWay {
  kind: 'email' | 'phone' | 'whatsapp';
  verb: string;
  shown: string;
}

// "Write to a, call b, or send a WhatsApp to c." as pieces, so each way can be a link.
export function contactWays(contacts: SupportContacts): ContactWay[] {
  const ways: ContactWay[] = [];
  if (contacts.email) ways.push({ kind: 'email', verb: 'Write to', shown: contacts.email });
  if (contacts.phone) ways.push({ kind: 'phone', verb: 'call', shown: displayPhone(contacts.phone) });
  const chat = contacts.whatsApp || contacts.phone;
  if (chat) ways.push({ kind: 'whatsapp', verb: 'send a WhatsApp to', shown: displayPhone(chat) });
  if (ways.length) ways[0] = { ...ways[0], verb: ways[0].verb.charAt(0).toUpperCase() + ways[0].verb.slice(1) };
  return ways;
}

// What goes between way i and the next.
export function joinerAfter(index: number, count: number): string {
  if (index >= count - 1) return '.';
  if (count === 2) return ' or ';
  return index === count - 2 ? ', or ' : ', ';
}
