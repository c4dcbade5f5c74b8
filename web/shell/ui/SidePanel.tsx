// A panel that slides in from the right over a dimmed page, for one record beside its list. It sits
// on the page-wide modal stack: Escape closes the top one, focus goes in and comes back.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { IconButton } from './Button';
import { cx } from './cx';
import { focusInto, isTopModal, pushModal } from './modalStack';
import styles from './SidePanel.module.css';

const LEAVE_MS = 180;

export interface SidePanelProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  /** Buttons in the header, before the close button. */
  tools?: ReactNode;
  footer?: ReactNode;
  /** Keys pressed anywhere while this panel is on top, except while typing in a field. */
  onKeyDown?: (event: KeyboardEvent) => void;
  children?: ReactNode;
}

function typingIn(target: EventTarget | null): boolean {
  const el = target instanceof HTMLElement ? target : null;
  if (!el) return false;
  if (el.isContentEditable) return true;
  if (el.closest('input, textarea, select, [role="listbox"], [role="combobox"], [contenteditable]')) return true;
  return false;
}

export function SidePanel(props: SidePanelProps) {
  const [mounted, setMounted] = useState(props.open);
  useEffect(() => {
    if (props.open) {
      setMounted(true);
      return;
    }
    const t = setTimeout(() => setMounted(false), LEAVE_MS);
    return () => clearTimeout(t);
  }, [props.open]);
  if ((!mounted && !props.open) || typeof document === 'undefined') return null;
  return createPortal(<Panel {...props} />, document.body);
}

function Panel({ open, onClose, title, tools, footer, onKeyDown, children }: SidePanelProps) {
  const ref = useRef<HTMLElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const keys = useRef(onKeyDown);
  keys.current = onKeyDown;

  useEffect(() => {
    if (!open) return;
    const pop = pushModal({ element: () => ref.current, close: () => close.current() });
    if (ref.current) focusInto(ref.current);
    const onKey = (e: KeyboardEvent) => {
      if (!isTopModal(ref.current) || e.defaultPrevented) return;
      if (document.querySelector('[data-radix-popper-content-wrapper]')) return;
      if (typingIn(e.target)) return;
      keys.current?.(e);
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      pop();
    };
  }, [open]);

  return (
    <div className={cx(styles.root, !open && styles.leaving)}>
      <div className={styles.backdrop} onClick={onClose} aria-hidden="true" />
      <aside ref={ref} className={styles.panel} aria-label={typeof title === 'string' ? title : undefined} tabIndex={-1} data-modal-panel="">
        <header className={styles.head}>
          <h2 className={styles.title}>{title}</h2>
          <div className={styles.tools}>
            {tools}
            <IconButton size="s" icon="X" label="Close (Esc)" onClick={onClose} />
          </div>
        </header>
        <div className={styles.body} data-modal-body="">
          {children}
        </div>
        {footer && <footer className={styles.foot}>{footer}</footer>}
      </aside>
    </div>
  );
}
