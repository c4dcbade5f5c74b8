import type { ComponentPropsWithRef, ReactNode } from 'react';
import styles from './Button.module.css';
import { cx } from './cx';
import { renderIcon, type IconLike } from './icons';
import { Spinner } from './Spinner';
import { Tooltip } from './Tooltip';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'link' | 'success';
export type ButtonTone = 'neutral' | 'destructive';
export type ButtonSize = 'xs' | 's' | 'm' | 'l' | 'xl' | 'compact';

export interface ButtonProps extends ComponentPropsWithRef<'button'> {
  variant?: ButtonVariant;
  tone?: ButtonTone;
  size?: ButtonSize;
  full?: boolean;
  /** Icon before the text (16 px, 14 in size xs). */
  icon?: IconLike;
  /** Icon after the text. */
  iconEnd?: IconLike;
  /** Shows a small spinner in place of the icon and disables the button. */
  busy?: boolean;
}

export function buttonClass({
  variant = 'primary',
  tone = 'neutral',
  size = 'm',
  full,
  className,
}: Pick<ButtonProps, 'variant' | 'tone' | 'size' | 'full' | 'className'>): string {
  return cx(styles.button, styles[variant], styles[size], tone === 'destructive' && styles.destructive, full && styles.full, className);
}

// A busy button says so at once in its label and turns its spinner only once the work has taken a
// while: most saves end sooner, and a turning spinner has the window redraw it every frame, which
// on a computer without a graphics card holds up the very answer it waits for (the first one it
// draws took the till a few hundred milliseconds).
const BUSY_SPINNER_DELAY = 300;

export function Button({
  variant = 'primary',
  tone = 'neutral',
  size = 'm',
  full,
  icon,
  iconEnd,
  busy,
  className,
  children,
  disabled,
  type = 'button',
  ...rest
}: ButtonProps) {
  const iconSize = size === 'xs' ? 14 : 16;
  const spinnerColor = variant === 'primary' || variant === 'success' ? 'currentColor' : undefined;
  return (
    <button
      type={type}
      className={buttonClass({ variant, tone, size, full, className })}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      // A filled button is what the screen is for; the toast stack steps aside from it.
      data-keep-clear={variant === 'primary' || variant === 'success' ? '' : undefined}
      {...rest}
    >
      {busy ? (
        <span className={styles.icon}>
          <Spinner size={iconSize} color={spinnerColor} delay={BUSY_SPINNER_DELAY} />
        </span>
      ) : icon ? (
        <span className={styles.icon}>{renderIcon(icon, iconSize)}</span>
      ) : null}
      {children !== undefined && children !== null && children !== false && <span className={styles.label}>{children}</span>}
      {iconEnd && <span className={styles.icon}>{renderIcon(iconEnd, iconSize)}</span>}
    </button>
  );
}

export interface IconButtonProps extends Omit<ComponentPropsWithRef<'button'>, 'children'> {
  /** The button's accessible name, also its tooltip unless `tip` says otherwise. */
  label: string;
  icon: IconLike;
  size?: 's' | 'm' | 'l';
  round?: boolean;
  outlined?: boolean;
  /** Tooltip text; `false` for none. Defaults to the label. */
  tip?: string | false;
  /** Key shown in the tooltip, e.g. "Esc". */
  shortcut?: string;
  tipSide?: 'top' | 'bottom' | 'left' | 'right';
}

export function IconButton({
  label,
  icon,
  size = 'm',
  round,
  outlined,
  tip,
  shortcut,
  tipSide,
  className,
  type = 'button',
  ...rest
}: IconButtonProps) {
  const button = (
    <button
      type={type}
      aria-label={label}
      className={cx(styles.iconButton, size === 'l' && styles.iconL, round && styles.round, outlined && styles.outlined, className)}
      {...rest}
    >
      {renderIcon(icon, 18)}
    </button>
  );
  if (tip === false) return button;
  return (
    <Tooltip label={tip ?? label} shortcut={shortcut} side={tipSide}>
      {button}
    </Tooltip>
  );
}

export interface StepButtonProps extends ComponentPropsWithRef<'button'> {
  kind?: 'primary' | 'fill' | 'plain';
  size?: 'm' | 'l';
  full?: boolean;
  busy?: boolean;
  icon?: IconLike;
  children?: ReactNode;
}

/** The big buttons of whole-window screens (start, set-up, sign-in, lock, crash). */
export function StepButton({ kind = 'primary', size = 'm', full, busy, icon, className, children, disabled, type = 'button', ...rest }: StepButtonProps) {
  const kindClass = kind === 'primary' ? styles.stepPrimary : kind === 'fill' ? styles.stepFill : styles.stepPlain;
  return (
    <button
      type={type}
      className={cx(styles.step, kindClass, size === 'l' && styles.stepL, full && styles.full, className)}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      {...rest}
    >
      {busy ? <Spinner size={16} color={kind === 'primary' ? '#fff' : undefined} delay={BUSY_SPINNER_DELAY} /> : renderIcon(icon, 18)}
      {children}
    </button>
  );
}
