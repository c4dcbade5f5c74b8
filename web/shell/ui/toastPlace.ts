// Where the toast stack goes. Toasts belong at the top right, but that corner is where pages keep
// their own buttons (a header's actions, the till's payment column, a dialog's close). Screens mark
// what must stay in sight with `data-keep-clear`; the stack slides down below a short marked box and
// to the left of a tall one, so it never sits over them.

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
}

export const TOAST_EDGE = 16;
export const TOAST_GAP = 8;

function overlaps(a: Box, b: Box): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/**
 * The top-right-most spot for a stack `stack.width` wide and `stack.height` high in a window of
 * `view`, covering none of `clear`. Where no such spot exists, the usual corner.
 */
export function placeToasts(
  view: { width: number; height: number },
  stack: { width: number; height: number },
  clear: Box[],
): ToastPlace {
  const boxes = clear.filter((b) => b.right > b.left && b.bottom > b.top);
  let top = TOAST_EDGE;
  let right = TOAST_EDGE;
  for (let tries = 0; tries < 32; tries++) {
    const at: Box = {
      left: view.width - right - stack.width,
      right: view.width - right,
      top,
      bottom: top + stack.height,
    };
    if (at.left < 0) break;
    const hit = boxes.find((b) => overlaps(at, b));
    if (!hit) return { top, right };
    if (hit.bottom + TOAST_GAP + stack.height <= view.height - TOAST_EDGE) {
      top = hit.bottom + TOAST_GAP;
    } else {
      // Too tall to pass under (a whole column of buttons): go beside it, back at the top.
      right = view.width - hit.left + TOAST_GAP;
      top = TOAST_EDGE;
    }
  }
  return { top: TOAST_EDGE, right: TOAST_EDGE };
}

/** The marked boxes that count now: the top dialog's when one is open, else the page's. */
export function keepClearBoxes(doc: Document): Box[] {
  const dialogs = doc.querySelectorAll<HTMLElement>('[role="dialog"][aria-modal="true"]');
  const top = dialogs.length ? dialogs[dialogs.length - 1] : null;
  const marked = Array.from((top ?? doc).querySelectorAll<HTMLElement>('[data-keep-clear]'));
  const shown = top ? marked : marked.filter((el) => !el.closest('[aria-modal="true"]'));
  return shown.map((el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
}
