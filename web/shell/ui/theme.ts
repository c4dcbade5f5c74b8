// One theme record. Every colour, radius, gap and stacking level the screens use comes from here, turned into
// CSS custom properties once at start-up, so CSS modules and inline styles read the same values.

// Neither named face can be shipped; the embedded Manrope stands in for both, so the desktop window,
// a browser and a printed receipt all draw the same type. It lacks the naira sign, which comes from
// a face of its own ahead of it.
const sansStack = "'General Sans', 'Naira Sign', 'Manrope', -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif";

export const theme = {
  colors: {
    white: { base: 'rgba(255, 255, 255, 1)', 90: 'rgba(255, 255, 255, 0.9)', 70: 'rgba(255, 255, 255, 0.7)' },
    beige: {
      50: 'rgba(250, 249, 246, 1)',
      100: 'rgba(247, 246, 240, 1)',
      200: 'rgba(244, 242, 235, 1)',
      300: 'rgba(237, 235, 228, 1)',
      400: 'rgba(230, 228, 221, 1)',
      500: 'rgba(223, 222, 216, 1)',
      600: 'rgba(207, 205, 197, 1)',
      700: 'rgba(140, 129, 116, 1)',
      800: 'rgba(98, 88, 73, 1)',
      850: 'rgba(75, 56, 13, 0.13)',
      900: 'rgba(31, 26, 21, 1)',
    },
    grey: {
      100: 'rgba(245, 245, 245, 1)',
      200: 'rgba(229, 229, 229, 1)',
      300: 'rgba(212, 212, 212, 1)',
      400: 'rgba(172, 172, 172, 1)',
      500: 'rgba(125, 125, 125, 1)',
      600: 'rgba(95, 95, 95, 1)',
    },
    neutral: { 100: 'rgba(0, 0, 0, 0.04)', 200: 'rgba(0, 0, 0, 0.06)', 300: 'rgba(0, 0, 0, 0.1)', 500: 'rgba(0, 0, 0, 0.5)' },
    black: { base: 'rgba(0, 0, 0, 1)', 80: 'rgba(0, 0, 0, 0.8)', soft: 'rgba(30, 30, 30, 1)' },
    green: { 100: 'rgba(218, 239, 195, 0.5)', 500: 'rgba(81, 193, 126, 1)', 700: 'rgba(24, 100, 52, 1)' },
    blue: { 100: 'rgba(143, 166, 247, 0.15)', 500: 'rgba(37, 99, 235, 1)', 600: 'rgba(26, 86, 219, 1)', 700: 'rgba(52, 62, 110, 1)' },
    yellow: { 100: 'rgba(255, 200, 97, 0.2)', 500: 'rgba(232, 201, 0, 1)', 700: 'rgba(112, 72, 0, 1)' },
    red: {
      50: 'rgba(251, 237, 237, 1)',
      100: 'rgba(255, 97, 97, 0.12)',
      300: 'rgba(242, 200, 200, 1)',
      500: 'rgba(238, 44, 44, 1)',
      600: 'rgba(200, 30, 30, 1)',
      650: 'rgba(196, 32, 32, 1)',
      700: 'rgba(180, 32, 32, 1)',
    },
    brand: { sage: 'rgba(191, 205, 160, 1)', sageHover: 'rgba(178, 194, 143, 1)', sageText: 'rgba(30, 66, 30, 1)' },
    page: 'rgba(247, 246, 240, 1)',
    surface: 'rgba(255, 255, 255, 1)',
    panel: '#faf9f6',
    line: 'rgba(223, 222, 216, 1)',
    backdrop: 'rgba(75, 56, 13, 0.13)',
    focus: 'rgba(26, 86, 219, 1)',
    highlight: '#f4f2eb',
    found: '#F3EEE3',
  },
  text: {
    primary: 'rgba(30, 30, 30, 1)',
    secondary: 'rgba(95, 95, 95, 1)',
    danger: 'rgba(176, 32, 32, 1)',
    warn: 'rgba(120, 80, 10, 1)',
    graphic: 'rgba(125, 125, 125, 1)',
    // A receipt's labels and returned parts: dark enough to survive a thermal printer.
    receiptLabel: '#444444',
    receiptReturned: '#B42318',
  },
  sidebar: {
    bg: 'rgba(250, 249, 246, 1)',
    border: 'rgba(223, 222, 216, 1)',
    hover: 'rgba(244, 242, 235, 1)',
    active: 'rgba(237, 235, 228, 1)',
    activeText: 'rgba(0, 0, 0, 1)',
  },
  onSidebar: { primary: 'rgba(0, 0, 0, 1)', secondary: 'rgba(98, 88, 73, 1)', label: 'rgba(98, 88, 73, 1)' },
  step: {
    surface: '#FAF9F6',
    fill: '#EDEBE4',
    line: '#DFDED8',
    text: '#000',
    sub: '#625849',
    hint: '#8C8174',
    accent: '#51C17E',
    danger: '#EE2C2C',
  },
  field: {
    surface: '#FAF9F6',
    fill: '#EDEBE4',
    line: '#DFDED8',
    lineHover: '#CFCDC5',
    text: '#000',
    sub: '#625849',
    hint: '#8C8174',
    danger: '#EE2C2C',
    errorText: '#B42020',
  },
  typography: {
    sans: sansStack,
    display: `'Satoshi', ${sansStack}`,
    mono: "'DM Mono', 'SF Mono', Menlo, monospace",
    size: {
      xs: '0.75rem',
      sm: '0.875rem',
      base: '1rem',
      lg: '1.125rem',
      xl: '1.25rem',
      '2xl': '1.5rem',
      '3xl': '1.875rem',
      '4xl': '2.25rem',
      '5xl': '3rem',
    },
    weight: { light: '300', normal: '400', medium: '500', semibold: '600', bold: '700' },
    leading: { none: '1', tight: '1.25', normal: '1.5', relaxed: '1.625' },
  },
  // 0 to 24 on a 0.25rem step: --space-4 is 1rem.
  spacing: Object.fromEntries(Array.from({ length: 25 }, (_, i) => [String(i), `${i * 0.25}rem`])) as Record<string, string>,
  borderRadius: {
    none: '0',
    sm: '0.375rem',
    md: '0.5rem',
    lg: '0.625rem',
    xl: '0.875rem',
    '2xl': '1.25rem',
    full: '9999px',
  },
  shadows: {
    input: '0 1px 2px rgba(30, 26, 20, 0.04)',
    card: '0 1px 2px rgba(30, 26, 20, 0.04), 0 1px 6px rgba(30, 26, 20, 0.04)',
    dropdown: '0 10px 30px -8px rgba(30, 26, 20, 0.18), 0 2px 6px rgba(30, 26, 20, 0.06)',
    flyout: '0 24px 60px -12px rgba(30, 26, 20, 0.25), 0 4px 12px rgba(30, 26, 20, 0.08)',
    auth: '0 30px 80px -20px rgba(30, 26, 20, 0.25)',
    statusCardHover: '0 4px 14px rgba(30, 26, 20, 0.08)',
  },
  zIndex: {
    savebar: '60',
    menu: '300',
    dropdown: '1000',
    sticky: '1020',
    fixed: '1030',
    modalBackdrop: '1040',
    modal: '1050',
    popover: '1060',
    tooltip: '1070',
    tooltipTop: '2100',
    lock: '3000',
  },
  motion: {
    ease: 'cubic-bezier(.25,.8,.25,1)',
  },
  // Notices, banners and toasts.
  tones: {
    info: { bg: '#EEF4FF', border: '#CBDDFE', text: '#315EAD' },
    success: { bg: '#EEF9F1', border: '#C8E7CF', text: '#2F6B40' },
    warning: { bg: 'rgba(255, 231, 168, 0.25)', border: '#E8BF76', text: '#8A5518' },
    error: { bg: '#FDEEEE', border: '#F2C8C8', text: '#A43737' },
  },
  // Status badges (orders, sales, invoices, payments, accounts).
  status: {
    green: { bg: 'rgba(218, 239, 195, 0.5)', text: 'rgba(24, 100, 52, 1)', dot: 'rgba(81, 193, 126, 1)' },
    blue: { bg: 'rgba(143, 166, 247, 0.15)', text: 'rgba(52, 62, 110, 1)', dot: 'rgba(143, 166, 247, 1)' },
    yellow: { bg: 'rgba(255, 200, 97, 0.2)', text: 'rgba(112, 72, 0, 1)', dot: 'rgba(232, 201, 0, 1)' },
    red: { bg: 'rgba(255, 97, 97, 0.12)', text: 'rgba(160, 30, 30, 1)', dot: 'rgba(255, 97, 97, 1)' },
    grey: { bg: 'rgba(172, 172, 172, 0.15)', text: 'rgba(72, 80, 98, 1)', dot: 'rgba(150, 150, 150, 1)' },
    dark: { bg: 'rgba(0, 0, 0, 0.06)', text: 'rgba(48, 48, 48, 1)', dot: 'rgba(0, 0, 0, 0.5)' },
  },
} as const;

export type Theme = typeof theme;

type Leaf = string;
type VarTree<T> = { [K in keyof T]: T[K] extends Leaf ? string : VarTree<T[K]> };

function kebab(s: string): string {
  return s.replace(/([a-z0-9])([A-Z])/g, '$1-$2').toLowerCase();
}

// The theme keys rename a little on the way to CSS so the names read well in style sheets:
// colors.beige.500 → --beige-500, typography.size.sm → --font-size-sm, spacing.4 → --space-4.
const groupPrefix: Record<string, string> = {
  colors: '',
  typography: 'font',
  spacing: 'space',
  borderRadius: 'radius',
  shadows: 'shadow',
  zIndex: 'z',
  motion: '',
};

function varName(path: string[]): string {
  const [group, ...rest] = path;
  const prefix = group in groupPrefix ? groupPrefix[group] : kebab(group);
  // colors.white.base is plain --white; typography.size.base stays --font-size-base
  const parts = [prefix, ...rest.map((p) => (p === 'base' && group === 'colors' ? '' : kebab(p)))].filter(Boolean);
  return `--${parts.join('-')}`;
}

function walk(node: unknown, path: string[], out: Array<[string, string]>, refs: Record<string, unknown>): void {
  if (typeof node === 'string') {
    out.push([varName(path), node]);
    return;
  }
  for (const [key, value] of Object.entries(node as Record<string, unknown>)) {
    if (typeof value === 'string') {
      const name = varName([...path, key]);
      out.push([name, value]);
      refs[key] = `var(${name})`;
    } else {
      const sub: Record<string, unknown> = {};
      refs[key] = sub;
      walk(value, [...path, key], out, sub);
    }
  }
}

function build(): { entries: Array<[string, string]>; vars: VarTree<Theme> } {
  const entries: Array<[string, string]> = [];
  const vars: Record<string, unknown> = {};
  walk(theme, [], entries, vars);
  return { entries, vars: vars as VarTree<Theme> };
}

const built = build();

/** `var(--…)` references for every theme value, for inline styles: `vars.text.secondary`. */
export const vars = built.vars;

/** Every custom property of the theme with its value. */
export function themeVariables(): Array<[string, string]> {
  return built.entries.slice();
}

export function themeCss(): string {
  return `:root{${built.entries.map(([k, v]) => `${k}:${v};`).join('')}}`;
}

/** Puts the theme's custom properties on the page once; safe to call again. */
export function installTheme(doc: Document | undefined = typeof document === 'undefined' ? undefined : document): void {
  if (!doc) return;
  if (doc.getElementById('vorna-theme')) return;
  const style = doc.createElement('style');
  style.id = 'vorna-theme';
  style.textContent = themeCss();
  doc.head.prepend(style);
}
