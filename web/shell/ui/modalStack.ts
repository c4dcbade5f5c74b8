// One stack of open dialogs for the whole page. Only the top one hears keys: Escape closes it, Tab and
// Shift+Tab go round its own controls. The listener runs in the capture phase so a screen's own key handling
// never sees a key meant for a dialog above it. The top dialog also keeps the focus: a screen underneath
// that moves the focus to one of its own fields (a till refocusing its search after a scan) gives it back,
// so what the person types goes into the dialog they are looking at.

export interface ModalEntry {
  /** The dialog element (role="dialog"). */
  element: () => HTMLElement | null;
  /** Called by Escape. */
  close: () => void;
  /** A whole-window cover (a lock): it stays on top, and dialogs opened under it never take the focus. */
  cover?: boolean;
}

interface Held extends ModalEntry {
  returnTo: Element | null;
  lastInside: HTMLElement | null;
  at: number;
}

// Layers that open over a dialog without taking its focus (a keypad beside the field it types
// into): Escape puts away the layer opened last, not the dialog beneath it.
interface Layer {
  close: () => void;
  at: number;
}

const stack: Held[] = [];
const layers: Layer[] = [];
let opened = 0;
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

// Focus drawn by a key gets a visible ring in every engine: WebKit does not count a focus moved
// from script as keyboard focus, even while Tab is what moved it.
// The mark stays while the window itself loses and regains the focus; it goes when the focus moves
// on or the pointer is used.
let ringed: HTMLElement | null = null;

function dropRing(): void {
  ringed?.removeAttribute('data-focus-ring');
  ringed = null;
}

function focusByKey(el: HTMLElement): void {
  dropRing();
  el.setAttribute('data-focus-ring', '');
  ringed = el;
  el.focus({ focusVisible: true } as FocusOptions);
}

// Layers that legitimately sit above a dialog and take the focus from it: its menus and pickers,
// the toasts.
const LAYERED = '[data-radix-popper-content-wrapper], [data-own-keys], [data-toasts]';

function onFocusIn(event: FocusEvent): void {
  const top = stack[stack.length - 1];
  const target = event.target;
  if (ringed && target !== ringed) dropRing();
  if (!top || !(target instanceof HTMLElement)) return;
  const dialog = top.element();
  if (!dialog || !dialog.isConnected) return;
  if (dialog.contains(target)) {
    top.lastInside = target;
    return;
  }
  if (target.closest(LAYERED)) return;
  // A dialog opening above this one focuses its field a moment before it joins the stack.
  if (!top.cover) {
    const other = target.closest<HTMLElement>('[role="dialog"]');
    if (other && !stack.some((h) => h.element() === other)) return;
  }
  const back = top.lastInside && top.lastInside.isConnected && dialog.contains(top.lastInside) ? top.lastInside : null;
  (back ?? firstControl(dialog)).focus({ preventScroll: true });
}

// A dialog's body's first control, else the dialog itself.
function firstControl(dialog: HTMLElement): HTMLElement {
  const body = dialog.querySelector<HTMLElement>('[data-modal-body]');
  return (body ? focusablesIn(body)[0] : undefined) ?? dialog;
}

/** Whether the element sits in a menu, picker or other layer the person opened over the page: a
 * focus request the page makes on its own (data arriving, a lookup ending) leaves such a layer be. */
export function inOpenLayer(el: Element | null): boolean {
  return !!el?.closest('[data-radix-popper-content-wrapper], [data-own-keys]');
}

function onKeyDown(event: KeyboardEvent): void {
  const top = stack[stack.length - 1];
  if (!top) return;
  const target = event.target instanceof Element ? event.target : null;
  // Areas that handle their own keys, and menus or pickers layered over the dialog.
  if (inOpenLayer(target)) return;
  const dialog = top.element();
  if (!dialog) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopImmediatePropagation();
    const layer = layers[layers.length - 1];
    if (layer && layer.at > top.at) layer.close();
    else top.close();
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
    focusByKey(items[next]);
  }
}

function listen(on: boolean): void {
  if (typeof window === 'undefined' || on === listening) return;
  listening = on;
  if (on) {
    window.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('focusin', onFocusIn, true);
    document.addEventListener('pointerdown', dropRing, true);
  } else {
    window.removeEventListener('keydown', onKeyDown, true);
    document.removeEventListener('focusin', onFocusIn, true);
    document.removeEventListener('pointerdown', dropRing, true);
    dropRing();
  }
}

/** Moves focus into a freshly opened dialog: its body's first control, else the dialog itself. A dialog
 * that opened under a cover (a lock) waits: the cover keeps the focus. */
export function focusInto(dialog: HTMLElement): void {
  if (dialog.contains(document.activeElement)) return;
  const top = stack[stack.length - 1];
  if (top && top.element() !== dialog && top.cover) return;
  firstControl(dialog).focus();
}

/** Puts a dialog on top of the stack; the returned function takes it off and gives focus back. */
export function pushModal(entry: ModalEntry): () => void {
  const active = typeof document === 'undefined' ? null : document.activeElement;
  // A field that focused itself as the dialog appeared is where the focus belongs.
  const own = entry.element();
  const inside = own && active instanceof HTMLElement && own.contains(active) ? active : null;
  const held: Held = { ...entry, returnTo: inside ? null : active, lastInside: inside, at: ++opened };
  // Under a cover a new dialog waits its turn below it.
  const firstCover = entry.cover ? -1 : stack.findIndex((h) => h.cover);
  if (firstCover >= 0) stack.splice(firstCover, 0, held);
  else stack.push(held);
  listen(true);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const at = stack.indexOf(held);
    if (at >= 0) stack.splice(at, 1);
    if (stack.length === 0) listen(false);
    // Focus goes back only from the dialog that held it; one closing under a cover leaves it alone.
    if (at !== stack.length) return;
    const back = held.returnTo as HTMLElement | null;
    if (back && back.isConnected && typeof back.focus === 'function') back.focus();
  };
}

/** Registers a layer that opened over whatever dialog is on top, for Escape to close before that
 * dialog; the returned function takes it off. With no dialog open the layer hears its own keys. */
export function pushLayer(close: () => void): () => void {
  const layer: Layer = { close, at: ++opened };
  layers.push(layer);
  return () => {
    const at = layers.indexOf(layer);
    if (at >= 0) layers.splice(at, 1);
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
