// Toasts: the one place where results of actions are said. The stack is laid out by the style sheet
// alone (a column, newest on top), so showing a toast costs a render and never a measurement. Where
// it goes:
// - into the screen's own `ToastLane` when it has one (the till keeps one under the cart: its top
//   right is the payment column, and every scan says something), taking room the layout gives up;
// - else at the top right, kept off the page's marked buttons, open menus, and any open dialog or
//   side panel, which it goes beside (narrowed to the room there) or waits for.
import {
  createContext,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import styles from './Toast.module.css';
import { cx } from './cx';
import { Icon } from './icons';
import { Spinner } from './Spinner';
import { createToastQueue, type ToastType } from './toastQueue';
import { fullWidth, keepClearBoxes, MODAL_LAYERS, placeToasts, TOAST_EDGE } from './toastPlace';

const STACK_MAX = 3;
// The way out: the fade and the closing of its gap, then it leaves the page.
const LEAVE_MS = 260;

interface Shown {
  key: number;
  id: string;
  message: string;
  type: ToastType;
  bump: 'a' | 'b' | null;
  leaving: boolean;
  onGone: () => void;
  timer: ReturnType<typeof setTimeout> | undefined;
  /** When it goes, on the page clock (Infinity: never by itself). */
  due: number;
  /** What is left of its time while the stack waits. */
  left: number;
}

// ---- the toasts on screen, newest first

let shown: Shown[] = [];
let waiting = false;
let serial = 0;
const watchers = new Set<() => void>();

function changed(): void {
  shown = shown.slice();
  watchers.forEach((w) => w());
}

function arm(t: Shown): void {
  clearTimeout(t.timer);
  t.timer = undefined;
  if (t.left === Infinity) return;
  if (waiting) return;
  t.due = Date.now() + t.left;
  t.timer = setTimeout(() => leave(t), t.left);
}

function leave(t: Shown): void {
  if (t.leaving) return;
  const seen = onView(shown).includes(t);
  t.leaving = true;
  clearTimeout(t.timer);
  t.onGone();
  // One waiting behind the few on view goes at once: a way out would first bring it on screen, and
  // in a screen's lane its row would push the screen about for nothing anyone can see.
  if (!seen) {
    shown = shown.filter((s) => s !== t);
    changed();
    return;
  }
  t.timer = setTimeout(() => {
    shown = shown.filter((s) => s !== t);
    changed();
  }, LEAVE_MS);
  changed();
}

// While the stack has nowhere to stand it is hidden, and its toasts' time stands still.
function setWaiting(on: boolean): void {
  if (on === waiting) return;
  waiting = on;
  for (const t of shown) {
    if (t.leaving) continue;
    if (on) {
      if (t.timer !== undefined && t.left !== Infinity) t.left = Math.max(0, t.due - Date.now());
      clearTimeout(t.timer);
      t.timer = undefined;
    } else {
      arm(t);
    }
  }
}

const queue = createToastQueue({
  show(request, onGone) {
    const same = shown.find((t) => t.id === request.id && !t.leaving);
    if (same) {
      Object.assign(same, { message: request.message, bump: request.bump, onGone, left: request.duration });
      arm(same);
    } else {
      const t: Shown = {
        key: ++serial,
        id: request.id,
        message: request.message,
        type: request.type,
        bump: request.bump,
        leaving: false,
        onGone,
        timer: undefined,
        due: Infinity,
        left: request.duration,
      };
      shown = [t, ...shown];
      arm(t);
    }
    changed();
  },
  dismiss(id) {
    for (const t of shown) if (t.id === id && !t.leaving) leave(t);
  },
});

function subscribe(watch: () => void): () => void {
  watchers.add(watch);
  return () => watchers.delete(watch);
}
const snapshot = () => shown;

/** Shows a toast outside React code; inside screens use `useToast`. Gives the toast's identity. */
export function showToast(message: string, type: ToastType = 'info'): string {
  return queue.show(message, type);
}

export function dismissToast(id: string): void {
  queue.dismiss(id);
}

/** Takes every toast of one type off at once, without their way out: what they said is now shown
 * in full elsewhere, and a lane gives its room back in the same frame. */
export function clearToasts(type: ToastType): void {
  const gone = shown.filter((t) => t.type === type && !t.leaving);
  if (gone.length === 0) return;
  for (const t of gone) {
    clearTimeout(t.timer);
    t.leaving = true;
    t.onGone();
  }
  shown = shown.filter((t) => !gone.includes(t));
  changed();
}

export interface ToastApi {
  toast: (message: string, type?: ToastType) => string;
  success: (message: string) => string;
  error: (message: string) => string;
  info: (message: string) => string;
  dismiss: (id: string) => void;
}

const ToastContext = createContext<ToastApi | null>(null);

/** The toast region. Put it once near the root; `useToast` works beneath it. */
export function ToastProvider({ children }: { children?: ReactNode }) {
  const api = useMemo<ToastApi>(
    () => ({
      toast: (message, type = 'info') => queue.show(message, type),
      success: (message) => queue.show(message, 'success'),
      error: (message) => queue.show(message, 'error'),
      info: (message) => queue.show(message, 'info'),
      dismiss: (id) => queue.dismiss(id),
    }),
    [],
  );
  return (
    <ToastContext.Provider value={api}>
      {children}
      <ToastViewport />
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('useToast must be used within ToastProvider');
  return api;
}

// ---- lanes: a screen's own place for its messages

const lanes: HTMLElement[] = [];
const laneWatchers = new Set<() => void>();
function subscribeLanes(watch: () => void): () => void {
  laneWatchers.add(watch);
  return () => laneWatchers.delete(watch);
}
const currentLane = () => lanes[lanes.length - 1] ?? null;
const noLane = () => null;

/**
 * Where this screen's toasts stand: put it in the layout where a stack may take room (it is empty
 * and takes none while nothing is said). When the scrolling area just before it was showing its
 * end, it keeps showing it as the lane grows, so the line just added is not pushed out of sight.
 */
export function ToastLane({ className }: { className?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const lane = ref.current;
    if (!lane) return;
    lanes.push(lane);
    laneWatchers.forEach((w) => w());
    const gone = () => {
      lanes.splice(lanes.indexOf(lane), 1);
      laneWatchers.forEach((w) => w());
    };
    if (typeof ResizeObserver === 'undefined') return gone;
    let was = 0;
    // The layout is fresh when this runs: reading the sizes costs nothing.
    const keep = new ResizeObserver(() => {
      const now = lane.offsetHeight;
      const grew = now - was;
      was = now;
      const area = lane.previousElementSibling;
      if (grew <= 0 || !(area instanceof HTMLElement) || area.scrollHeight <= area.clientHeight) return;
      if (area.scrollTop + area.clientHeight + grew >= area.scrollHeight - 2) area.scrollTop = area.scrollHeight;
    });
    keep.observe(lane);
    return () => {
      keep.disconnect();
      gone();
    };
  }, []);
  return <div ref={ref} className={cx(styles.lane, className)} data-toast-lane="" />;
}

// ---- the stack

// Whether a dialog or side panel is open. They are drawn straight into the body, so watching its
// children is enough, and costs nothing while a screen works inside itself.
function useModalOpen(): boolean {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const look = () => setOpen(document.querySelector(MODAL_LAYERS) !== null);
    look();
    const watch = new MutationObserver(look);
    watch.observe(document.body, { childList: true });
    return () => watch.disconnect();
  }, []);
  return open;
}

// Places a floating stack while it shows something. Its spot is worked out only where the page has
// just been laid out (a resize observer's callback), after the stack, the window or the open dialog
// changes size, or the page changes or scrolls under it; so a toast never makes the page lay itself
// out early, and the region's own style is the only thing written.
function useFloatingPlace(region: HTMLElement | null, active: boolean): void {
  // Before paint: the observer's first report then comes in time for the toast's first frame.
  useLayoutEffect(() => {
    if (!region || !active || typeof ResizeObserver === 'undefined') return;
    let was = '';
    let watched: Element | null = null;
    const place = () => {
      const root = document.documentElement;
      const view = { width: root.clientWidth, height: root.clientHeight };
      const size = region.getBoundingClientRect();
      const { boxes, modal } = keepClearBoxes(document);
      // A dialog that grows or shrinks once open (its data came) moves the stack with it.
      if (modal !== watched) {
        if (watched) observer.unobserve(watched);
        if (modal) observer.observe(modal);
        watched = modal;
      }
      const spot =
        placeToasts(view, { width: size.width, height: size.height }, boxes) ??
        (modal ? null : { top: TOAST_EDGE, right: TOAST_EDGE, width: fullWidth(view.width) });
      setWaiting(spot === null);
      const now = spot ? `${spot.top} ${spot.right} ${spot.width}` : 'waiting';
      if (now === was) return;
      was = now;
      region.toggleAttribute('data-waiting', spot === null);
      if (!spot) return;
      region.style.setProperty('--toast-top', `${spot.top}px`);
      region.style.setProperty('--toast-right', `${spot.right}px`);
      region.style.setProperty('--toast-width', `${spot.width}px`);
    };
    const observer = new ResizeObserver(place);
    observer.observe(region);
    observer.observe(document.documentElement);
    // Observing afresh reports once more after the next layout: the page's content changing or
    // scrolling under the stack (a screen that finished loading, a dialog opening) is looked at
    // then, at most once a frame, and never in the middle of the change.
    const again = () => {
      observer.unobserve(region);
      observer.observe(region);
    };
    const changes = new MutationObserver(again);
    changes.observe(document.body, { childList: true, subtree: true });
    window.addEventListener('scroll', again, { capture: true, passive: true });
    return () => {
      observer.disconnect();
      changes.disconnect();
      window.removeEventListener('scroll', again, { capture: true });
      setWaiting(false);
    };
  }, [region, active]);
}

// A floating toast may lie over the page's own buttons: it lets the pointer through (only its close
// button takes it) and, under the pointer, fades nearly away so what it covers shows.
function useSeeThrough(region: HTMLElement | null, active: boolean): void {
  useEffect(() => {
    if (!region || !active) return;
    const mark = (x: number, y: number) => {
      const inside = (el: Element | null) => {
        const r = el?.getBoundingClientRect();
        return !!r && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
      };
      for (const toast of region.querySelectorAll<HTMLElement>('[data-toast]')) {
        toast.toggleAttribute('data-see-through', inside(toast) && !inside(toast.querySelector('button')));
      }
    };
    const move = (e: PointerEvent) => mark(e.clientX, e.clientY);
    const away = () => mark(-1, -1);
    window.addEventListener('pointermove', move, { passive: true });
    document.documentElement.addEventListener('pointerleave', away);
    return () => {
      window.removeEventListener('pointermove', move);
      document.documentElement.removeEventListener('pointerleave', away);
    };
  }, [region, active]);
}

const ICONS: Record<ToastType, ReactNode> = {
  success: <Icon name="CheckCircle2" size={18} />,
  error: <Icon name="CircleAlert" size={18} />,
  info: <Icon name="Info" size={18} />,
  loading: <Spinner size={16} />,
};

function ToastItem({ toast }: { toast: Shown }) {
  return (
    <li className={cx(styles.slot, toast.leaving && styles.leaving)}>
      <div className={styles.clip}>
        <div
          className={cx(styles.toast, styles[toast.type], toast.bump === 'a' && styles.bumpA, toast.bump === 'b' && styles.bumpB)}
          data-toast=""
          data-type={toast.type}
          data-leaving={toast.leaving ? '' : undefined}
        >
          <span className={styles.icon}>{ICONS[toast.type]}</span>
          <div className={styles.title}>{toast.message}</div>
          <button type="button" className={styles.close} aria-label="Dismiss message" onClick={() => leave(toast)}>
            <Icon name="X" size={14} />
          </button>
        </div>
      </div>
    </li>
  );
}

// The newest three and those on their way out.
function onView(all: Shown[]): Shown[] {
  let fresh = 0;
  return all.filter((t) => t.leaving || fresh++ < STACK_MAX);
}

function ToastViewport() {
  const all = useSyncExternalStore(subscribe, snapshot, snapshot);
  const lane = useSyncExternalStore(subscribeLanes, currentLane, noLane);
  const modal = useModalOpen();
  const [region, setRegion] = useState<HTMLElement | null>(null);
  const into = lane && !modal ? lane : null;
  const toasts = onView(all);
  const floating = !into && toasts.length > 0;
  useFloatingPlace(into ? null : region, floating);
  useSeeThrough(into ? null : region, floating);
  const stack = (
    <section
      ref={setRegion}
      key={into ? 'lane' : 'float'}
      className={into ? styles.laneRegion : styles.region}
      aria-label="Notifications"
      aria-live="polite"
      aria-relevant="additions text"
      data-toasts=""
    >
      {toasts.length > 0 && (
        <ol className={styles.list}>
          {toasts.map((t) => (
            <ToastItem key={t.key} toast={t} />
          ))}
        </ol>
      )}
    </section>
  );
  return into ? createPortal(stack, into) : stack;
}
