// A whole-window cover (the locks): drawn over everything, and everything under it made inert, so no
// key, shortcut, click or assistive tool reaches the screen beneath. Dialogs that open under it while
// it shows (a screen's own prompt) are made inert too and wait below it on the modal stack.
import { useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { pushModal } from './modalStack';

export interface WindowCoverProps {
  /** The cover's accessible name ("Vorna is locked"). */
  label: string;
  className?: string;
  children: ReactNode;
}

function hide(el: Element, held: Set<Element>): void {
  if (el.hasAttribute('inert')) return;
  el.setAttribute('inert', '');
  el.setAttribute('aria-hidden', 'true');
  held.add(el);
}

export function WindowCover({ label, className, children }: WindowCoverProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    const cover = ref.current;
    const host = cover?.parentElement;
    if (!cover || !host) return;
    const held = new Set<Element>();
    const others = (nodes: Iterable<Node>) => {
      for (const n of nodes) if (n instanceof Element && n !== host && !n.contains(cover) && n.tagName !== 'SCRIPT') hide(n, held);
    };
    others(Array.from(document.body.children));
    const watch = new MutationObserver((records) => {
      for (const r of records) others(Array.from(r.addedNodes));
    });
    watch.observe(document.body, { childList: true });
    const pop = pushModal({ element: () => ref.current, close: () => undefined, cover: true });
    return () => {
      watch.disconnect();
      pop();
      for (const el of held) {
        el.removeAttribute('inert');
        el.removeAttribute('aria-hidden');
      }
    };
  }, []);
  if (typeof document === 'undefined') return null;
  return createPortal(
    <div data-cover-host="">
      <div ref={ref} className={className} role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>,
    document.body,
  );
}
