// The settings search: which settings pages and which settings on them match what was typed.

export type SearchMode = 'online' | 'offline';

export interface SettingsSpot {
  page: string;
  /** The exact title of the setting row or section; its slug is the `data-find` on the page. */
  title: string;
  words?: string;
  mode?: SearchMode;
}

export interface SearchablePage {
  path: string;
  label: string;
  section?: string;
}

/** Lower case, accents split off, and every run of anything but a–z, 0–9 and space made one space. */
export function normalize(text: string): string {
  return text
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[^a-z0-9 ]+/g, ' ');
}

/** The `data-find` value of a title: "Tax ID (TIN)" → "tax-id-tin". */
export function slug(text: string): string {
  return normalize(text).trim().replace(/ +/g, '-');
}

function queryWords(query: string): string[] {
  return normalize(query).split(' ').filter(Boolean);
}

function haystack(...parts: Array<string | undefined>): string {
  return ' ' + normalize(parts.filter(Boolean).join(' ')).replace(/ +/g, ' ').trim();
}

export const PAGE_WORDS: Record<string, string> = {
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

const spot = (page: string, title: string, words?: string, mode?: SearchMode): SettingsSpot => ({ page, title, words, mode });

export const SETTINGS_SPOTS: SettingsSpot[] = [
  spot('/settings/business', 'Business name', 'store shop', 'online'),
  spot('/settings/business', 'Store name', 'business shop', 'offline'),
  spot('/settings/business', 'Phone number', 'call'),
  spot('/settings/business', 'Tax ID (TIN)', 'tin', 'online'),
  spot('/settings/business', 'Tax ID (TIN)', 'tin receipt', 'offline'),
  spot('/settings/business', 'Address', 'location street', 'online'),
  spot('/settings/business', 'Area or street', 'address location', 'offline'),
  spot('/settings/business', 'Turn off this business', 'deactivate delete close', 'online'),
  spot('/settings/money', "Your business's currency", 'naira dollar'),
  spot('/settings/money', 'Prices are set in'),
  spot('/settings/money', 'Charge VAT on sales', 'tax'),
  spot('/settings/account', 'Your businesses', 'switch business store'),
  spot('/settings/security', 'Two-step sign-in', '2fa verification code', 'online'),
  spot('/settings/security', 'Password', 'change', 'online'),
  spot('/settings/security', 'Locking this computer', 'lock', 'offline'),
  spot('/settings/security', 'Signing in', undefined, 'offline'),
  spot('/settings/security', 'Your password', 'change', 'offline'),
  spot('/settings/lock', 'PIN lock'),
  spot('/settings/lock', 'Lock after', 'idle away minutes'),
  spot('/settings/lock', 'Lock now'),
  spot('/settings/shifts', 'Open a shift to sell', 'required start'),
  spot('/settings/history', 'Keep on this computer', 'days offline download'),
  spot('/settings/till', 'Sales open at once', 'hold held tabs how many limit'),
  spot('/settings/till', 'Clear held sales at the end of the day', 'midnight auto'),
  spot('/settings/till', 'Match transfers', 'transfer bank deposit payment received confirm check waiting', 'online'),
  spot('/settings/till', 'On-screen keyboard for search', 'touch screen typing letters'),
  spot('/settings/till', 'Number keypad', 'quantity cash received numbers'),
  spot('/settings/receipt', 'At the foot', 'message footer thank you note'),
  spot('/settings/receipt', 'On the receipt', 'show'),
  spot('/settings/receipt', 'Your logo', 'picture image'),
  spot('/settings/receipt', "The customer's name"),
  spot('/settings/receipt', 'How many items', 'count'),
  spot('/settings/receipt', 'Tax ID (TIN)', 'tin'),
  spot('/settings/receipt', 'Printing', 'printer print'),
  spot('/settings/receipt', 'Type', 'font text size'),
  spot('/settings/receipt', 'Paper', '80mm 58mm width roll'),
  spot('/settings/receipt', 'Print after every sale', 'automatic auto'),
  spot('/settings/receipt', 'Customer screen', 'display second monitor'),
  spot('/settings/receipt', 'Show the sale to the customer', 'display screen'),
  spot('/settings/users', 'What each role can do', 'roles permissions'),
  spot('/settings/backup', 'Where to keep backups', 'folder drive usb'),
  spot('/settings/backup', 'Backup password'),
  spot('/settings/backup', 'Automatic backups', 'daily'),
  spot('/settings/backup', 'Back up once a day', 'daily automatic'),
  spot('/settings/backup', 'Also back up when Vorna is closed'),
  spot('/settings/backup', 'Keep the last', 'how many copies'),
  spot('/settings/backup', 'Backups in this folder', 'list copies'),
  spot('/settings/backup', 'Restore from a backup file', 'bring back recover'),
  spot('/settings/export', 'Sales', 'csv'),
  spot('/settings/export', 'Products', 'csv stock inventory'),
  spot('/settings/export', 'Customers', 'csv'),
];

/** Every word of the query starts a word of the page's label, section or extra words; an empty query matches all. */
export function pageMatches(query: string, page: SearchablePage): boolean {
  const words = queryWords(query);
  if (words.length === 0) return true;
  const hay = haystack(page.label, page.section, PAGE_WORDS[page.path]);
  return words.every((w) => hay.includes(' ' + w));
}

/** The settings of a page the query points at, in their order, for the store's mode ("offline" or anything else). */
export function spotsFor(query: string, page: SearchablePage, mode: string): SettingsSpot[] {
  const words = queryWords(query);
  if (words.length === 0) return [];
  const current: SearchMode = mode === 'offline' ? 'offline' : 'online';
  return SETTINGS_SPOTS.filter((s) => {
    if (s.page !== page.path) return false;
    if (s.mode && s.mode !== current) return false;
    const own = haystack(s.title, s.words);
    const all = haystack(s.title, s.words, page.label, page.section);
    return words.every((w) => all.includes(' ' + w)) && words.some((w) => own.includes(' ' + w));
  });
}

/** Where a search result leads: "/settings/lock?find=pin-lock". */
export function spotLink(s: SettingsSpot): string {
  return `${s.page}?find=${encodeURIComponent(slug(s.title))}`;
}
