import { useCallback, useEffect, useRef, useState, type ComponentPropsWithRef, type ReactNode } from 'react';
import styles from './StepScreen.module.css';
import { IconButton } from './Button';
import { cx } from './cx';
import { Icon, renderIcon, type IconLike } from './icons';
import { Spinner } from './Spinner';
import { Notice, type NoticeProps } from './Blocks';

export interface StepScreenProps {
  /** Names the current view; the content fades in whenever it changes. */
  view: string;
  onBack?: () => void;
  stepLabel?: ReactNode;
  wide?: boolean;
  busy?: boolean;
  children?: ReactNode;
}

/** The whole-window screen of start, set-up, sign-in, lock and crash screens. */
export function StepScreen({ view, onBack, stepLabel, wide, busy, children }: StepScreenProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [more, setMore] = useState(false);
  const measure = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    setMore(el.scrollHeight - el.scrollTop - el.clientHeight > 8);
  }, []);
  useEffect(() => {
    measure();
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    if (el.firstElementChild) observer.observe(el.firstElementChild);
    return () => observer.disconnect();
  }, [measure, view]);
  return (
    <div ref={ref} className={styles.screen} onScroll={measure} aria-busy={busy || undefined} data-view={view}>
      <div className={styles.top}>
        <span className={styles.brand}>
          <img src="/images/vorna.svg" alt="" width={36} height={36} />
          vorna
        </span>
      </div>
      <div className={styles.outer}>
        <div className={cx(styles.columnWrap, wide && styles.wide)}>
          {onBack && (
            <span className={styles.back}>
              <IconButton icon="ArrowLeft" label="Back" round outlined onClick={onBack} />
            </span>
          )}
          {stepLabel && <p className={styles.stepLabel}>{stepLabel}</p>}
          <div key={view} className={styles.content}>
            {children}
          </div>
        </div>
      </div>
      <div className={styles.bottomFade} style={{ opacity: more ? 1 : 0 }} aria-hidden />
    </div>
  );
}

/** The step screen's heading; focusable by script (after a view change) without drawing a ring. */
export function StepTitle({ children, className, ...rest }: ComponentPropsWithRef<'h1'>) {
  return (
    <h1 tabIndex={-1} className={cx(styles.title, className)} {...rest}>
      {children}
    </h1>
  );
}

export function StepLead({ children, className, ...rest }: ComponentPropsWithRef<'p'>) {
  return (
    <p className={cx(styles.lead, className)} {...rest}>
      {children}
    </p>
  );
}

export function StepNote({ children, danger, className, ...rest }: ComponentPropsWithRef<'p'> & { danger?: boolean }) {
  return (
    <p className={cx(styles.note, danger && styles.danger, className)} role={danger ? 'alert' : undefined} {...rest}>
      {children}
    </p>
  );
}

export function StepStack({ gap = '1.125rem', children, className, style, ...rest }: ComponentPropsWithRef<'div'> & { gap?: string }) {
  return (
    <div className={cx(styles.stack, className)} style={{ gap, ...style }} {...rest}>
      {children}
    </div>
  );
}

export function StepForm({ gap = '1.125rem', children, className, style, ...rest }: ComponentPropsWithRef<'form'> & { gap?: string }) {
  return (
    <form className={cx(styles.stack, className)} style={{ gap, ...style }} noValidate {...rest}>
      {children}
    </form>
  );
}

/** A row under a line at the foot of the column, content at both ends. */
export function StepFooter({ start, end, children }: { start?: ReactNode; end?: ReactNode; children?: ReactNode }) {
  return (
    <div className={styles.footer}>
      {start ?? children}
      {end && <span>{end}</span>}
    </div>
  );
}

export function StepNotice(props: NoticeProps) {
  return <Notice {...props} />;
}

export interface ChoiceCardProps extends Omit<ComponentPropsWithRef<'button'>, 'title'> {
  title: ReactNode;
  body?: ReactNode;
  icon?: IconLike;
}

/** A bordered button with a title, a line of text and a chevron. */
export function ChoiceCard({ title, body, icon, className, type = 'button', ...rest }: ChoiceCardProps) {
  return (
    <button type={type} className={cx(styles.choice, className)} {...rest}>
      {icon && <span className={styles.choiceIcon}>{renderIcon(icon, 20)}</span>}
      <span className={styles.choiceText}>
        <span className={styles.choiceTitle}>{title}</span>
        {body && <span className={styles.choiceBody}>{body}</span>}
      </span>
      <span className={styles.chevron}>
        <Icon name="ChevronRight" size={18} />
      </span>
    </button>
  );
}

/** A list with circled numbers. */
export function NumberedList({ items }: { items: ReactNode[] }) {
  return (
    <ol className={styles.numbered}>
      {items.map((item, i) => (
        <li key={i}>{item}</li>
      ))}
    </ol>
  );
}

/** A step screen that shows its spinner and label only after 300 ms, so quick loads never flash. */
export function LoadingScreen({ label }: { label: string }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setShown(true), 300);
    return () => clearTimeout(t);
  }, []);
  return (
    <StepScreen view="loading" busy>
      <div role="status" aria-live="polite">
        {shown && (
          <div className={styles.loading}>
            <Spinner size={28} />
            <span>{label}</span>
          </div>
        )}
      </div>
    </StepScreen>
  );
}
