import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Link } from 'react-router-dom';
import styles from './Blocks.module.css';
import { Button, buttonClass, type ButtonProps } from './Button';
import { cx } from './cx';
import { renderIcon, type IconLike } from './icons';
import { Spinner } from './Spinner';
import { theme } from './theme';
import { humanize } from './format';
import { resolveTone, statusTone, toneColors, type StatusTone, type ToneAlias } from './tones';

export interface CardSectionProps {
  title?: ReactNode;
  /** Small muted text or actions at the right of the header. */
  aside?: ReactNode;
  children?: ReactNode;
  /** No padding around the content (tables, lists). */
  flush?: boolean;
  className?: string;
  id?: string;
}

/** A bordered panel with a header row, used by detail pages to group their content. */
export function CardSection({ title, aside, children, flush, className, id }: CardSectionProps) {
  return (
    <section className={cx(styles.card, className)} id={id}>
      {(title !== undefined || aside !== undefined) && (
        <header className={styles.cardHead}>
          {title !== undefined && <h3 className={styles.cardTitle}>{title}</h3>}
          {aside !== undefined && <div className={styles.cardAside}>{aside}</div>}
        </header>
      )}
      <div className={cx(styles.cardBody, flush && styles.cardFlush)}>{children}</div>
    </section>
  );
}

export interface EmptyBlockProps {
  icon?: IconLike;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  className?: string;
}

/** A centred column: icon, title, a short description and an action. */
export function EmptyBlock({ icon, title, description, action, className }: EmptyBlockProps) {
  return (
    <div className={cx(styles.empty, className)}>
      {icon && <span className={styles.emptyIcon}>{renderIcon(icon, 32)}</span>}
      <p className={styles.emptyTitle}>{title}</p>
      {description && <p className={styles.emptyText}>{description}</p>}
      {action && <div className={styles.emptyAction}>{action}</div>}
    </div>
  );
}

const RETRY_AT_LEAST_MS = 600;

export interface LoadErrorBlockProps {
  /** What failed to load, as it reads after "Could not load": "your products". */
  noun: string;
  retry: () => unknown;
  className?: string;
}

/** Shown when a screen fails to read its data: the data is safe, and "Try again" runs the read again. */
export function LoadErrorBlock({ noun, retry, className }: LoadErrorBlockProps) {
  const [busy, setBusy] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const onRetry = async () => {
    setBusy(true);
    const attempt = (async () => retry())().catch(() => undefined);
    const floor = new Promise((resolve) => setTimeout(resolve, RETRY_AT_LEAST_MS));
    await Promise.all([attempt, floor]);
    if (live.current) setBusy(false);
  };
  return (
    <div role="alert" className={className}>
      <EmptyBlock
        icon="CircleAlert"
        title={`Could not load ${noun}`}
        description="Your data is safe. This is only the screen failing to read it. Try again."
        action={
          <Button variant="secondary" size="s" onClick={onRetry} disabled={busy}>
            {busy ? (
              <>
                <Spinner size={16} /> Trying again…
              </>
            ) : (
              'Try again'
            )}
          </Button>
        }
      />
    </div>
  );
}

export interface PageActionButtonProps extends Omit<ButtonProps, 'variant' | 'size'> {
  /** The secondary look. */
  outline?: boolean;
}

/** A button for a page header. */
export function PageActionButton({ outline, className, ...rest }: PageActionButtonProps) {
  return <Button variant={outline ? 'secondary' : 'primary'} size="s" className={cx(styles.actionButton, className)} {...rest} />;
}

export interface PageActionLinkProps {
  to: string;
  icon?: IconLike;
  outline?: boolean;
  replace?: boolean;
  children: ReactNode;
  className?: string;
  'aria-label'?: string;
}

/** The page-header button look on a link to a route. */
export function PageActionLink({ to, icon, outline, replace, children, className, ...rest }: PageActionLinkProps) {
  return (
    <Link
      to={to}
      replace={replace}
      className={cx(buttonClass({ variant: outline ? 'secondary' : 'primary', size: 's' }), styles.actionButton, className)}
      {...rest}
    >
      {icon && renderIcon(icon, 16)}
      <span>{children}</span>
    </Link>
  );
}

/** The header shortcut to the till. */
export function NewSaleLink({ outline }: { outline?: boolean }) {
  return (
    <PageActionLink to="/pos" icon="ShoppingBag" outline={outline}>
      New sale
    </PageActionLink>
  );
}

/** A row of header actions. */
export function PageActions({ children }: { children: ReactNode }) {
  return <div className={styles.actions}>{children}</div>;
}

export interface StatusBadgeProps {
  /** A status word ("partly_returned"); the tone and, unless given, the text come from it. */
  status?: string | null;
  tone?: StatusTone;
  children?: ReactNode;
  className?: string;
}

/** A status word in its colour tone: green, blue, yellow, red, grey or dark. */
export function StatusBadge({ status, tone, children, className }: StatusBadgeProps) {
  const colors = theme.status[tone ?? statusTone(status)];
  return (
    <span className={cx(styles.badge, className)} style={{ background: colors.bg, color: colors.text }}>
      <span className={styles.dot} style={{ background: colors.dot }} aria-hidden />
      {children ?? humanize(status)}
    </span>
  );
}

const noticeIcons: Record<string, IconLike> = {
  info: 'Info',
  success: 'CheckCircle2',
  warning: 'AlertTriangle',
  error: 'CircleAlert',
};

export interface NoticeProps {
  tone?: ToneAlias;
  title?: ReactNode;
  children?: ReactNode;
  icon?: IconLike | false;
  action?: ReactNode;
  className?: string;
  role?: 'status' | 'alert';
}

/** A rounded box in a tone (info, success, warning, error and their aliases). */
export function Notice({ tone = 'info', title, children, icon, action, className, role }: NoticeProps) {
  const colors = toneColors(tone);
  const shownIcon = icon === false ? null : (icon ?? noticeIcons[resolveTone(tone)]);
  return (
    <div className={cx(styles.notice, className)} style={{ background: colors.bg, borderColor: colors.border, color: colors.text }} role={role}>
      {shownIcon && <span className={styles.noticeIcon}>{renderIcon(shownIcon, 16)}</span>}
      <div className={styles.noticeBody}>
        {title && <p className={styles.noticeTitle}>{title}</p>}
        {children}
      </div>
      {action}
    </div>
  );
}

