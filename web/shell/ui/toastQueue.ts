// Toasts are shown once: the same message of the same type, shown again while its toast is still up,
// updates that toast and makes it bump instead of stacking a copy.

export type ToastType = 'info' | 'success' | 'error' | 'loading';

export interface ToastRequest {
  id: string;
  message: string;
  type: ToastType;
  /** Milliseconds; Infinity stays until dismissed. */
  duration: number;
  /** Alternates between "a" and "b" on each repeat so the animation plays every time. */
  bump: 'a' | 'b' | null;
}

export interface ToastSink {
  show(request: ToastRequest, onGone: () => void): void;
  dismiss(id: string): void;
}

export function toastId(type: ToastType, message: string): string {
  return `${type}:${message}`;
}

/** Loading stays until dismissed, errors 10 s, the rest 60 ms a character between 4 and 8 s. */
export function toastDuration(type: ToastType, message: string): number {
  if (type === 'loading') return Infinity;
  if (type === 'error') return 10_000;
  return Math.max(4_000, Math.min(8_000, 60 * message.length));
}

export interface ToastQueue {
  show(message: string, type?: ToastType): string;
  dismiss(id: string): void;
  /** Identities of toasts on screen and not being dismissed. */
  visible(): string[];
  /** Called whenever a toast comes or goes; gives the way to stop listening. */
  onChange(listener: () => void): () => void;
}

export function createToastQueue(sink: ToastSink): ToastQueue {
  const onScreen = new Map<string, { bump: 'a' | 'b' | null }>();
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((listener) => listener());
  return {
    show(message, type = 'info') {
      const id = toastId(type, message);
      const seen = onScreen.get(id);
      let bump: 'a' | 'b' | null = null;
      if (seen) {
        bump = seen.bump === 'a' ? 'b' : 'a';
        seen.bump = bump;
      } else {
        onScreen.set(id, { bump: null });
      }
      const entry = onScreen.get(id)!;
      sink.show({ id, message, type, duration: toastDuration(type, message), bump }, () => {
        if (onScreen.get(id) === entry) onScreen.delete(id);
        changed();
      });
      changed();
      return id;
    },
    dismiss(id) {
      onScreen.delete(id);
      sink.dismiss(id);
      changed();
    },
    visible() {
      return Array.from(onScreen.keys());
    },
    onChange(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
