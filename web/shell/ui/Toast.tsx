import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { Toaster, toast as sonner } from 'sonner';
import styles from './Toast.module.css';
import { Icon } from './icons';
import { Spinner } from './Spinner';
import { createToastQueue, type ToastType } from './toastQueue';
import { keepClearBoxes, placeToasts, TOAST_EDGE, TOAST_GAP, type ToastPlace } from './toastPlace';

const queue = createToastQueue({
  show(request, onGone) {
    const options = {
      id: request.id,
      duration: request.duration,
      className: request.bump === 'a' ? styles.bumpA : request.bump === 'b' ? styles.bumpB : undefined,
      onDismiss: onGone,
      onAutoClose: onGone,
    };
    const kind = request.type;
    if (kind === 'success') sonner.success(request.message, options);
    else if (kind === 'error') sonner.error(request.message, options);
    else if (kind === 'loading') sonner.loading(request.message, options);
    else sonner.info(request.message, options);
  },
  dismiss(id) {
    sonner.dismiss(id);
  },
});

/** Shows a toast outside React code; inside screens use `useToast`. Gives the toast's identity. */
export function showToast(message: string, type: ToastType = 'info'): string {
  return queue.show(message, type);
}

export function dismissToast(id: string): void {
  queue.dismiss(id);
}

export interface ToastApi {
  toast: (message: string, type?: ToastType) => string;
  success: (message: string) => string;
  error: (message: string) => string;
  info: (message: string) => string;
  dismiss: (id: string) => void;
}

const ToastContext = createContext<ToastApi | null>(null);

/** The toast region, top right. Put it once near the root; `useToast` works beneath it. */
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

// The toasts under the pointer, marked so they let the page show through (see the style sheet).
function useSeeThrough() {
  useEffect(() => {
    const mark = (x: number, y: number) => {
      const inside = (el: Element | null) => {
        const r = el?.getBoundingClientRect();
        return !!r && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
      };
      for (const toast of document.querySelectorAll<HTMLElement>('[data-sonner-toast]')) {
        // Its own close button stays plain to see while the pointer is on it.
        toast.toggleAttribute('data-see-through', inside(toast) && !inside(toast.querySelector('[data-close-button]')));
      }
    };
    const move = (e: PointerEvent) => mark(e.clientX, e.clientY);
    const leave = () => mark(-1, -1);
    window.addEventListener('pointermove', move, { passive: true });
    document.documentElement.addEventListener('pointerleave', leave);
    return () => {
      window.removeEventListener('pointermove', move);
      document.documentElement.removeEventListener('pointerleave', leave);
    };
  }, []);
}

const STACK_MAX = 3;
// Before a toast has been drawn its height is not known; one line of text with its padding.
const TOAST_GUESS = 52;

// Follows the page while toasts are up, so a dialog opening or the window narrowing moves the stack
// off whatever it would now cover.
function usePlace(): ToastPlace {
  const [place, setPlace] = useState<ToastPlace>({ top: TOAST_EDGE, right: TOAST_EDGE });
  useEffect(() => {
    const measure = () => {
      const count = Math.min(STACK_MAX, queue.visible().length);
      if (count === 0) return;
      const drawn = Array.from(document.querySelectorAll<HTMLElement>('[data-sonner-toast]'))
        .filter((t) => t.dataset.removed !== 'true')
        .slice(0, STACK_MAX)
        .map((t) => t.offsetHeight || TOAST_GUESS);
      while (drawn.length < count) drawn.push(TOAST_GUESS);
      const height = drawn.reduce((sum, h) => sum + h, 0) + TOAST_GAP * (drawn.length - 1);
      const width = Math.min(400, window.innerWidth - 32);
      const next = placeToasts(
        { width: window.innerWidth, height: window.innerHeight },
        { width, height },
        keepClearBoxes(document),
      );
      setPlace((was) => (was.top === next.top && was.right === next.right ? was : next));
    };
    // The page is only watched while toasts are up: an idle till should not wake five times a second.
    let timer: number | undefined;
    const follow = () => {
      const up = queue.visible().length > 0;
      if (up && timer === undefined) timer = window.setInterval(measure, 200);
      if (!up && timer !== undefined) {
        window.clearInterval(timer);
        timer = undefined;
      }
    };
    window.addEventListener('resize', measure);
    // At once, so a new toast is first drawn where it belongs; again once it has its real height.
    const stop = queue.onChange(() => {
      follow();
      measure();
      requestAnimationFrame(measure);
    });
    follow();
    return () => {
      if (timer !== undefined) window.clearInterval(timer);
      window.removeEventListener('resize', measure);
      stop();
    };
  }, []);
  return place;
}

function ToastViewport() {
  useSeeThrough();
  const place = usePlace();
  return (
    <Toaster
      className={styles.region}
      position="top-right"
      // Given, because the library otherwise asks the computed style for it on every render, which
      // forces a style pass whenever a toast comes or goes.
      dir="ltr"
      offset={{ top: place.top, right: place.right }}
      gap={TOAST_GAP}
      visibleToasts={STACK_MAX}
      expand
      closeButton
      customAriaLabel="Notifications"
      style={{ ['--width' as string]: 'min(25rem, calc(100vw - 2rem))' }}
      icons={{
        success: <Icon name="CheckCircle2" size={18} />,
        error: <Icon name="CircleAlert" size={18} />,
        info: <Icon name="Info" size={18} />,
        loading: <Spinner size={16} />,
      }}
      toastOptions={{
        closeButtonAriaLabel: 'Dismiss message',
        classNames: {
          toast: styles.toast,
          title: styles.title,
          icon: styles.icon,
          closeButton: styles.close,
          success: styles.success,
          error: styles.error,
          info: styles.info,
          loading: styles.loading,
        },
      }}
    />
  );
}
