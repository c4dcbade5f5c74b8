// One stack of open dialogs for the whole page. Only the top one hears keys: Escape closes it, Tab and
// Shift+Tab go round its own controls. The listener runs in the capture phase so a screen's own key handling
// never sees a key meant for a dialog above it.

export interface ModalEntry {
  /** The dialog element (role="dialog"). */
  element: () => HTMLElement | null;
  /** Called by Escape. */
  close: () => void;
}

interface Held extends ModalEntry {
  returnTo: Element | null;
}

const stack: Held[] = [];
let listening = false;

const FOCUSABLE =
  'a[href], area[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), iframe, [contenteditable]:not([contenteditable="false"]), [tabindex]:not([tabindex="-1"])';

function visible(el: HTMLElement): boolean {
  if (el.closest('[hidden], [inert]')) return false;
  if (el.getClientRects().length > 0) return getComputedStyle(el).visibility !== 'hidden';
  if (!isLayoutless()) return false;
  const style = getComputedStyle(el);
  return style.display !== 'none' && style.visibility !== 'hidden';
}

// jsdom lays nothing out; there every element counts as visible unless styled away.
let layoutless: boolean | null = null;
function isLayoutless(): boolean {
  if (layoutless === null) {
    const probe = document.createElement('div');
    probe.style.width = '10px';
    probe.style.height = '10px';
    document.body.appendChild(probe);
    layoutless = probe.getBoundingClientRect().width === 0;
    probe.remove();
  }
  return layoutless;
}

/** The controls Tab visits inside an element, in document order. */
export function focusablesIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.tabIndex !== -1 && !(el as HTMLButtonElement).disabled && visible(el),
  );
}

function onKeyDown(event: KeyboardEvent): void {
  const top = stack[stack.length - 1];
  if (!top) return;
  const target = event.target instanceof Element ? event.target : null;
  // Areas that handle their own keys, and menus or pickers layered over the dialog.
  if (target?.closest('[data-own-keys], [data-radix-popper-content-wrapper]')) return;
  const dialog = top.element();
  if (!dialog) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopImmediatePropagation();
    top.close();
    return;
  }
  if (event.key === 'Tab' && !event.ctrlKey && !event.metaKey && !event.altKey) {
    event.preventDefault();
    event.stopImmediatePropagation();
    const items = focusablesIn(dialog);
    if (items.length === 0) {
      dialog.focus();
      return;
    }
    const active = document.activeElement as HTMLElement | null;
    const at = active ? items.indexOf(active) : -1;
    let next: number;
    if (at === -1) next = event.shiftKey ? items.length - 1 : 0;
    else next = event.shiftKey ? (at - 1 + items.length) % items.length : (at + 1) % items.length;
    items[next].focus();
  }
}

function listen(on: boolean): void {
  if (typeof window === 'undefined' || on === listening) return;
  listening = on;
  if (on) window.addEventListener('keydown', onKeyDown, true);
  else window.removeEventListener('keydown', onKeyDown, true);
}

/** Moves focus into a freshly opened dialog: its body's first control, else the dialog itself. */
export function focusInto(dialog: HTMLElement): void {
  if (dialog.contains(document.activeElement)) return;
  const body = dialog.querySelector<HTMLElement>('[data-modal-body]');
  const first = body ? focusablesIn(body)[0] : undefined;
  (first ?? dialog).focus();
}

/** Puts a dialog on top of the stack; the returned function takes it off and gives focus back. */
export function pushModal(entry: ModalEntry): () => void {
  const held: Held = { ...entry, returnTo: typeof document === 'undefined' ? null : document.activeElement };
  stack.push(held);
  listen(true);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const at = stack.indexOf(held);
    if (at >= 0) stack.splice(at, 1);
    if (stack.length === 0) listen(false);
    const back = held.returnTo as HTMLElement | null;
    if (back && back.isConnected && typeof back.focus === 'function') back.focus();
  };
}

/** How many dialogs are open (the shell's shortcuts stand aside while any is). */
export function openModalCount(): number {
  return stack.length;
}

export function isTopModal(element: HTMLElement | null): boolean {
  const top = stack[stack.length - 1];
  return !!top && !!element && top.element() === element;
}
