// Which global key does what. Kept apart from the listeners so the rules read in one place.

export type ShortcutAction = 'toggle-sidebar' | 'shortcuts' | 'new-sale' | 'till-toggle' | 'search';

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export interface KeyContext {
  path: string;
  // An element with the dialog role is in the page.
  dialogOpen: boolean;
  // The key was typed into a field or editable content.
  editable: boolean;
}

export function shortcutFor(e: KeyLike, ctx: KeyContext): ShortcutAction | null {
  if (e.key === '\\' && (e.ctrlKey || e.metaKey)) return 'toggle-sidebar';
  if (e.metaKey || e.altKey || ctx.dialogOpen) return null;
  if (e.key === '?' && !e.ctrlKey) return ctx.editable ? null : 'shortcuts';
  if (e.ctrlKey && !e.shiftKey && e.code === 'KeyN') return ctx.path === '/pos' ? null : 'new-sale';
  if (e.ctrlKey && !e.shiftKey && e.code === 'KeyM') return 'till-toggle';
  if (e.key === '/' && !e.ctrlKey && ctx.path !== '/pos' && !ctx.editable) return 'search';
  return null;
}

export function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

// The accessible label of an input, as far as the page's own markup gives it.
function labelOf(input: HTMLInputElement): string {
  const aria = input.getAttribute('aria-label');
  if (aria) return aria;
  const by = input.getAttribute('aria-labelledby');
  if (by) {
    return by
      .split(/\s+/)
      .map((id) => input.ownerDocument.getElementById(id)?.textContent ?? '')
      .join(' ')
      .trim();
  }
  const label = input.labels?.[0]?.textContent;
  if (label) return label.trim();
  return input.getAttribute('placeholder') ?? input.getAttribute('title') ?? '';
}

export function firstSearchInput(root: ParentNode): HTMLInputElement | null {
  for (const input of Array.from(root.querySelectorAll('input'))) {
    if (labelOf(input).startsWith('Search')) return input;
  }
  return null;
}

// ---- modifier hold

export type Held = 'ctrl' | 'alt';

// Which modifier a keydown starts holding, or null when it starts nothing.
export function holdStart(e: KeyLike & { repeat: boolean }): Held | null {
  if (e.repeat || e.metaKey || e.shiftKey) return null;
  if (e.key === 'Control' && !e.altKey) return 'ctrl';
  if (e.key === 'Alt' && !e.ctrlKey) return 'alt';
  return null;
}
