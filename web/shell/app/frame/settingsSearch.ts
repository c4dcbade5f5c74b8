// The settings navigation's search, over the pages the person may see: a page matches on its
// name, section and extra words; single settings ("spots") are listed under their page.
import type { NavItem, StoreMode } from '../routes';

const PAGE_WORDS: Readonly<Record<string, string>> = {
  '/settings/business': 'store shop name email phone address tax id tin logo picture turn off deactivate delete business',
  '/settings/money': 'currency naira dollar prices pricing vat tax',
  '/settings/taxes':
    'tax vat consumption levy sales tax rate percent zero-rated exempt group compound receipt prices include inclusive exclusive added on top before tax',
  '/settings/locations': 'branch shop store outlet address',
  '/settings/users': 'staff cashier manager people pin password add remove access users',
  '/settings/team': 'invite email people users staff online web dashboard',
  '/settings/roles': 'permissions access what people can do',
  '/settings/lock': 'pin lock idle away screen',
  '/settings/shifts': 'cash drawer float count close end shift difference over short',
  '/settings/till':
    'pos hold held sales tabs open park end of day midnight clear keyboard on-screen touch screen keypad card reference rrn last 4 digits terminal slip reconcile',
  '/settings/receipt': 'print printer paper 80mm 58mm logo message returns customer screen display second monitor font',
  '/settings/history': 'offline days period download space sales orders reports',
  '/settings/backup': 'back up restore copy folder usb drive',
  '/settings/link': 'cloud online connect account',
  '/settings/account': 'sign out log out switch business who name role',
  '/settings/security': 'password two step 2fa verification code recovery sign in',
  '/settings/export': 'csv excel spreadsheet download sales products customers',
  '/settings/help': 'support whatsapp phone call contact problem help',
};

interface Spot {
  page: string;
  title: string;
  words?: string;
  mode?: 'online' | 'offline';
}

const SPOTS: readonly Spot[] = [
  { page: '/settings/business', title: 'Business name', words: 'store shop', mode: 'online' },
  { page: '/settings/business', title: 'Store name', words: 'business shop', mode: 'offline' },
  { page: '/settings/business', title: 'Phone number', words: 'call' },
  { page: '/settings/business', title: 'Tax ID (TIN)', words: 'tin', mode: 'online' },
  { page: '/settings/business', title: 'Tax ID (TIN)', words: 'tin receipt', mode: 'offline' },
  { page: '/settings/business', title: 'Address', words: 'location street', mode: 'online' },
  { page: '/settings/business', title: 'Area or street', words: 'address location', mode: 'offline' },
  { page: '/settings/business', title: 'Turn off this business', words: 'deactivate delete close', mode: 'online' },
  { page: '/settings/money', title: "Your business's currency", words: 'naira dollar' },
  { page: '/settings/money', title: 'Prices are set in' },
  { page: '/settings/money', title: 'Charge VAT on sales', words: 'tax' },
  { page: '/settings/account', title: 'Your businesses', words: 'switch business store' },
  { page: '/settings/security', title: 'Two-step sign-in', words: '2fa verification code', mode: 'online' },
  { page: '/settings/security', title: 'Password', words: 'change', mode: 'online' },
  { page: '/settings/security', title: 'Locking this computer', words: 'lock', mode: 'offline' },
  { page: '/settings/security', title: 'Signing in', mode: 'offline' },
  { page: '/settings/security', title: 'Your password', words: 'change', mode: 'offline' },
  { page: '/settings/lock', title: 'PIN lock' },
  { page: '/settings/lock', title: 'Lock after', words: 'idle away minutes' },
  { page: '/settings/lock', title: 'Lock now' },
  { page: '/settings/shifts', title: 'Open a shift to sell', words: 'required start' },
  { page: '/settings/history', title: 'Keep on this computer', words: 'days offline download' },
  { page: '/settings/till', title: 'Sales open at once', words: 'hold held tabs how many limit' },
  { page: '/settings/till', title: 'Clear held sales at the end of the day', words: 'midnight auto' },
  {
    page: '/settings/till',
    title: 'Match transfers',
    words: 'transfer bank deposit payment received confirm check waiting',
    mode: 'online',
  },
  { page: '/settings/till', title: 'On-screen keyboard for search', words: 'touch screen typing letters' },
  { page: '/settings/till', title: 'Number keypad', words: 'quantity cash received numbers' },
  { page: '/settings/receipt', title: 'At the foot', words: 'message footer thank you note' },
  { page: '/settings/receipt', title: 'On the receipt', words: 'show' },
  { page: '/settings/receipt', title: 'Your logo', words: 'picture image' },
  { page: '/settings/receipt', title: "The customer's name" },
  { page: '/settings/receipt', title: 'How many items', words: 'count' },
  { page: '/settings/receipt', title: 'Tax ID (TIN)', words: 'tin' },
  { page: '/settings/receipt', title: 'Printing', words: 'printer print' },
  { page: '/settings/receipt', title: 'Type', words: 'font text size' },
  { page: '/settings/receipt', title: 'Paper', words: '80mm 58mm width roll' },
  { page: '/settings/receipt', title: 'Print after every sale', words: 'automatic auto' },
  { page: '/settings/receipt', title: 'Customer screen', words: 'display second monitor' },
  { page: '/settings/receipt', title: 'Show the sale to the customer', words: 'display screen' },
  { page: '/settings/users', title: 'What each role can do', words: 'roles permissions' },
  { page: '/settings/backup', title: 'Where to keep backups', words: 'folder drive usb' },
  { page: '/settings/backup', title: 'Backup password' },
  { page: '/settings/backup', title: 'Automatic backups', words: 'daily' },
  { page: '/settings/backup', title: 'Back up once a day', words: 'daily automatic' },
  { page: '/settings/backup', title: 'Also back up when Vorna is closed' },
  { page: '/settings/backup', title: 'Keep the last', words: 'how many copies' },
  { page: '/settings/backup', title: 'Backups in this folder', words: 'list copies' },
  { page: '/settings/backup', title: 'Restore from a backup file', words: 'bring back recover' },
  { page: '/settings/export', title: 'Sales', words: 'csv' },
  { page: '/settings/export', title: 'Products', words: 'csv stock inventory' },
  { page: '/settings/export', title: 'Customers', words: 'csv' },
];

export function normalise(text: string): string {
  return text
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[^a-z0-9 ]+/g, ' ');
}

export function slug(text: string): string {
  return normalise(text).trim().replace(/ +/g, '-');
}

function words(query: string): string[] {
  return normalise(query).split(' ').filter(Boolean);
}

function hay(...parts: string[]): string {
  return (' ' + parts.map(normalise).join(' ')).replace(/ +/g, ' ');
}

const hasWord = (haystack: string, word: string) => haystack.includes(' ' + word);

export interface SearchPage {
  path: string;
  label: string;
  section: string;
}

export function pageMatches(query: string, page: SearchPage): boolean {
  const ws = words(query);
  if (!ws.length) return true;
  const h = hay(page.label, page.section, PAGE_WORDS[page.path] ?? '');
  return ws.every((w) => hasWord(h, w));
}

export function spotsFor(query: string, page: SearchPage, mode: StoreMode): Array<{ title: string }> {
  const ws = words(query);
  if (!ws.length) return [];
  const want = mode === 'offline' ? 'offline' : 'online';
  return SPOTS.filter((s) => {
    if (s.page !== page.path || (s.mode && s.mode !== want)) return false;
    const own = hay(s.title, s.words ?? '');
    const all = hay(s.title, s.words ?? '', page.label, page.section);
    return ws.every((w) => hasWord(all, w)) && ws.some((w) => hasWord(own, w));
  });
}

export interface SearchHit {
  item: NavItem;
  pageMatches: boolean;
  spots: Array<{ title: string; to: string }>;
}

export function searchSettings(query: string, items: NavItem[], mode: StoreMode): SearchHit[] {
  const hits: SearchHit[] = [];
  for (const item of items) {
    const page = { path: item.to, label: item.label, section: item.section ?? '' };
    const matches = pageMatches(query, page);
    const spots = spotsFor(query, page, mode).map((s) => ({ title: s.title, to: `${item.to}?find=${slug(s.title)}` }));
    if (matches || spots.length) hits.push({ item, pageMatches: matches, spots });
  }
  return hits;
}
