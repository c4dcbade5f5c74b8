// Where a floating toast stack goes. Toasts belong at the top right, but that corner is where pages
// keep their own buttons (a header's actions, a settings row's switch), and where a menu opened from
// them drops down. Screens mark what must stay in sight with `data-keep-clear`; the stack slides
// down below a short marked box and to the left of a tall one. An open dialog or side panel is kept
// clear as a whole: the stack goes beside it, narrowed to the room there, and waits when there is
// none. Screens with a place of their own for messages (a `ToastLane`) never come here.
//
// Reading the boxes needs a laid-out page, so it is only ever done where the layout is already
// fresh (a resize observer's callback), never between a change and its paint.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface ToastPlace {
  /** Pixels from the window's top edge. */
  top: number;
  /** Pixels from the window's right edge. */
  right: number;
  /** The stack's width in pixels. */
  width: number;
}

export const TOAST_EDGE = 16;
export const TOAST_GAP = 8;
export const TOAST_WIDTH = 400;
// Narrower than this a message wraps into a column nobody reads; better to wait.
export const TOAST_NARROWEST = 200;

function overlaps(a: Box, b: Box): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/** The stack's width where nothing is in the way: 25rem, or the window less 2rem. */
export function fullWidth(viewWidth: number): number {
  return Math.max(0, Math.min(TOAST_WIDTH, viewWidth - 2 * TOAST_EDGE));
}

// The spot for a stack of this size nearest the top right, or null: the right edge stays as far
// right as it can (the stack rather moves down below a short box than aside), then as high as it can.
function scan(view: { width: number; height: number }, width: number, height: number, boxes: Box[]): ToastPlace | null {
  const rights = [TOAST_EDGE, ...boxes.map((b) => view.width - b.left + TOAST_GAP)].sort((a, b) => a - b);
  const tops = [TOAST_EDGE, ...boxes.map((b) => b.bottom + TOAST_GAP)].sort((a, b) => a - b);
  for (const right of rights) {
    const left = view.width - right - width;
    if (left < TOAST_EDGE - 0.5) break;
    for (const top of tops) {
      if (top < TOAST_EDGE || top + height > view.height - TOAST_EDGE) continue;
      const at: Box = { left, right: view.width - right, top, bottom: top + height };
      if (!boxes.some((b) => overlaps(at, b))) return { top, right, width };
    }
  }
  return null;
}

/**
 * The top-right-most spot for a stack now `stack.width` wide and `stack.height` high, covering none
 * of `clear`: at full width when there is room, else narrowed to the widest free strip beside a
 * box. Null when no strip of at least `TOAST_NARROWEST` is free.
 */
export function placeToasts(
  view: { width: number; height: number },
  stack: { width: number; height: number },
  clear: Box[],
): ToastPlace | null {
  const boxes = clear.filter((b) => b.right > b.left && b.bottom > b.top);
  const full = fullWidth(view.width);
  // A narrower stack wraps its text onto more lines: about as much taller as it is narrower.
  const heightAt = (width: number) => (stack.width > 0 && width < stack.width ? (stack.height * stack.width) / width : stack.height);
  const widths = new Set<number>([full]);
  for (const b of boxes) {
    widths.add(Math.floor(view.width - TOAST_EDGE - (b.right + TOAST_GAP)));
    widths.add(Math.floor(b.left - TOAST_GAP - TOAST_EDGE));
  }
  const tries = [...widths].filter((w) => w >= TOAST_NARROWEST && w <= full).sort((a, b) => b - a);
  for (const width of tries) {
    const place = scan(view, width, heightAt(width), boxes);
    if (place) return place;
  }
  return null;
}

// Menus and pickers opened from a button; tooltips come and go under the pointer and do not count.
const OPEN_LAYERS = '[data-radix-popper-content-wrapper]';
// Dialogs, and the side panels that hold the page the same way.
export const MODAL_LAYERS = '[aria-modal="true"], [data-modal-panel]';

function boxOf(el: Element): Box {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}

/**
 * What the stack must keep clear of now: the top dialog or side panel as a whole when one is open,
 * else the page's marked boxes; open menus in either case. `modal` is that dialog or panel.
 */
export function keepClearBoxes(doc: Document): { boxes: Box[]; modal: Element | null } {
  // A cover over the whole window (the lock screen) is the screen itself, not a dialog to stand
  // beside: a message raised there (a PIN just reset) must be seen on it.
  const view = doc.documentElement;
  const whole = (el: Element) => {
    const r = el.getBoundingClientRect();
    return r.left <= 0 && r.top <= 0 && r.right >= view.clientWidth && r.bottom >= view.clientHeight;
  };
  const modals = Array.from(doc.querySelectorAll(MODAL_LAYERS)).filter((el) => !whole(el));
  const top = modals.length ? modals[modals.length - 1] : null;
  const menus = Array.from(doc.querySelectorAll(OPEN_LAYERS)).filter((el) => !el.querySelector('[role="tooltip"]'));
  if (top) return { boxes: [boxOf(top), ...menus.map(boxOf)], modal: top };
  const marked = Array.from(doc.querySelectorAll('[data-keep-clear]'));
  return { boxes: [...marked, ...menus].map(boxOf), modal: null };
}
