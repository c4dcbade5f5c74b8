import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import styles from './Dialog.module.css';
import { IconButton } from './Button';
import { cx } from './cx';
import { focusInto, pushModal } from './modalStack';

export interface DialogProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  /** Buttons at the right of the footer. */
  footer?: ReactNode;
  /** Content at the left of the footer. */
  footerStart?: ReactNode;
  /** Panel width in pixels. */
  width?: number;
  /** Set by the caller to decide itself; otherwise any input inside makes the dialog dirty. */
  dirty?: boolean;
  /** False keeps the dialog open on a backdrop click. */
  dismissOnBackdrop?: boolean;
  /** Content held between the header and the scrolling body. */
  pinned?: ReactNode;
  /** The body's content melts away at the bottom while more is below. */
  fade?: boolean;
  maxHeight?: number;
  /** Hides the header's close button (the caller gives another way out). */
  hideClose?: boolean;
  className?: string;
}

/** A modal dialog on the page-wide stack: Escape closes the top one, Tab stays inside, focus comes back. */
export function Dialog(props: DialogProps) {
  if (!props.open || typeof document === 'undefined') return null;
  return createPortal(<DialogPanel {...props} />, document.body);
}

function DialogPanel({
  onClose,
  title,
  description,
  children,
  footer,
  footerStart,
  width = 480,
  dirty,
  dismissOnBackdrop,
  pinned,
  fade,
  maxHeight,
  hideClose,
  className,
}: DialogProps) {
  const panelRef = useRef<HTMLDivElement | null>(null);
  const bodyRef = useRef<HTMLDivElement | null>(null);
  const pressedOnBackdrop = useRef(false);
  const [touched, setTouched] = useState(false);
  const [scrolled, setScrolled] = useState(false);
  const [moreBelow, setMoreBelow] = useState(false);
  const titleId = useId();
  const descriptionId = useId();
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    const pop = pushModal({ element: () => panelRef.current, close: () => closeRef.current() });
    if (panelRef.current) focusInto(panelRef.current);
    return pop;
  }, []);

  const measure = useCallback(() => {
    const body = bodyRef.current;
    if (!body) return;
    setScrolled(body.scrollTop > 0);
    setMoreBelow(body.scrollHeight - body.scrollTop - body.clientHeight > 8);
  }, []);

  useEffect(() => {
    measure();
    const body = bodyRef.current;
    if (!body || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(body);
    if (body.firstElementChild) observer.observe(body.firstElementChild);
    return () => observer.disconnect();
  }, [measure]);

  const isDirty = dirty ?? touched;
  const backdropCloses = dismissOnBackdrop !== false && !isDirty;
  const hasHeader = title !== undefined || description !== undefined || !hideClose;
  const panelStyle: CSSProperties = { width };
  if (maxHeight !== undefined) panelStyle.maxHeight = `min(${maxHeight}px, calc(100vh - 3rem))`;

  return (
    <div
      className={styles.backdrop}
      data-dialog-backdrop=""
      onMouseDown={(e) => {
        pressedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onMouseUp={(e) => {
        const both = pressedOnBackdrop.current && e.target === e.currentTarget;
        pressedOnBackdrop.current = false;
        if (both && backdropCloses) onClose();
      }}
    >
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={title !== undefined ? titleId : undefined}
        aria-label={title === undefined ? 'Dialog' : undefined}
        aria-describedby={description !== undefined ? descriptionId : undefined}
        tabIndex={-1}
        className={cx(styles.panel, className)}
        style={panelStyle}
        onInput={() => setTouched(true)}
        onChange={() => setTouched(true)}
      >
        {hasHeader && (
          <div className={styles.header} data-line={scrolled && !fade && !pinned ? 'true' : undefined}>
            <div className={styles.headText}>
              {title !== undefined && (
                <h2 id={titleId} className={styles.title}>
                  {title}
                </h2>
              )}
              {description !== undefined && (
                <p id={descriptionId} className={styles.description}>
                  {description}
                </p>
              )}
            </div>
            {!hideClose && (
              <IconButton
                className={styles.close}
                icon="X"
                label="Close"
                tip="Close (Esc)"
                aria-keyshortcuts="Escape"
                round
                onClick={onClose}
                data-keep-clear=""
              />
            )}
          </div>
        )}
        {pinned !== undefined && <div className={styles.pinned}>{pinned}</div>}
        <div
          ref={bodyRef}
          className={cx(styles.body, !hasHeader && styles.bodyNoHeader, fade && moreBelow && styles.fadeBottom)}
          data-modal-body=""
          onScroll={measure}
        >
          {children}
        </div>
        {(footer !== undefined || footerStart !== undefined) && (
          <div className={styles.footer} data-keep-clear="">
            {footerStart !== undefined && <div className={styles.footerStart}>{footerStart}</div>}
            {footer !== undefined && <div className={styles.footerEnd}>{footer}</div>}
          </div>
        )}
      </div>
    </div>
  );
}

/** A scrolling body for dialogs that lay out their own panel; the modal stack focuses its first control. */
export function ModalBody({ children, className, style }: { children: ReactNode; className?: string; style?: CSSProperties }) {
  return (
    <div className={cx(styles.body, className)} style={style} data-modal-body="">
      {children}
    </div>
  );
}
