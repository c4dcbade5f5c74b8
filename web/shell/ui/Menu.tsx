import * as Radix from '@radix-ui/react-dropdown-menu';
import { isValidElement, type ReactElement, type ReactNode } from 'react';
import styles from './Menu.module.css';
import { IconButton } from './Button';
import { cx } from './cx';
import { Icon, renderIcon, type IconLike } from './icons';
import { Tooltip } from './Tooltip';

export interface MenuProps {
  /** The element that opens the menu: a `MenuTriggerButton`, a `ToolButton`, a `Button`. */
  trigger: ReactElement;
  /** Tooltip on the trigger; defaults to the trigger's accessible name when it is a menu trigger button. */
  tip?: string;
  align?: 'start' | 'center' | 'end';
  /** Below the trigger, or beside it (a menu at the foot of the sidebar opens into the page). */
  side?: 'bottom' | 'right';
  /** Gap to the trigger in pixels. */
  offset?: number;
  /** A fixed width (CSS length) instead of the content's own. */
  width?: string;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  children: ReactNode;
  'aria-label'?: string;
}

function triggerName(trigger: ReactElement): string | undefined {
  if (!isValidElement(trigger)) return undefined;
  const props = trigger.props as { label?: unknown; 'aria-label'?: unknown };
  if (trigger.type === MenuTriggerButton && typeof props.label === 'string') return props.label;
  return undefined;
}

/** A drop-down menu below (or beside) its trigger. */
export function Menu({ trigger, tip, align = 'end', side = 'bottom', offset = 6, width, open, onOpenChange, children, ...aria }: MenuProps) {
  const tooltip = tip ?? triggerName(trigger);
  return (
    <Radix.Root open={open} onOpenChange={onOpenChange} modal={false}>
      <Tooltip label={tooltip}>
        <Radix.Trigger asChild>{trigger}</Radix.Trigger>
      </Tooltip>
      <Radix.Portal>
        <Radix.Content
          className={styles.content}
          side={side}
          align={align}
          sideOffset={offset}
          style={width ? { width, maxWidth: width } : undefined}
          collisionPadding={12}
          loop
          {...aria}
        >
          {children}
        </Radix.Content>
      </Radix.Portal>
    </Radix.Root>
  );
}

export interface MenuTriggerButtonProps {
  label: string;
  icon?: IconLike;
  size?: 's' | 'm' | 'l';
  outlined?: boolean;
  disabled?: boolean;
}

/** A square icon button that opens a menu (its label is the tooltip). */
export function MenuTriggerButton({ label, icon = 'MoreHorizontal', size, outlined, disabled, ...rest }: MenuTriggerButtonProps) {
  return <IconButton label={label} icon={icon} size={size} outlined={outlined} disabled={disabled} tip={false} {...rest} />;
}

export interface MenuItemProps {
  onSelect?: () => void;
  icon?: IconLike;
  /** Small text at the right, in tabular digits. */
  hint?: ReactNode;
  destructive?: boolean;
  disabled?: boolean;
  children: ReactNode;
}

export function MenuItem({ onSelect, icon, hint, destructive, disabled, children }: MenuItemProps) {
  return (
    <Radix.Item className={cx(styles.item, destructive && styles.destructive)} disabled={disabled} onSelect={() => onSelect?.()}>
      {icon && <span className={styles.itemIcon}>{renderIcon(icon, 16)}</span>}
      <span className={styles.itemText}>{children}</span>
      {hint !== undefined && <span className={styles.hint}>{hint}</span>}
    </Radix.Item>
  );
}

export interface MenuSubProps {
  label: ReactNode;
  /** The current choice, shown at the right. */
  value?: ReactNode;
  icon?: IconLike;
  disabled?: boolean;
  children: ReactNode;
}

const SUB_PADDING = { top: 12, bottom: 12, left: 12, right: 100_000 };

/** A row that opens its own menu on hover or with the arrow key; the menu opens to its left. */
export function MenuSub({ label, value, icon, disabled, children }: MenuSubProps) {
  return (
    <Radix.Sub>
      <Radix.SubTrigger className={styles.item} disabled={disabled}>
        {icon && <span className={styles.itemIcon}>{renderIcon(icon, 16)}</span>}
        <span className={styles.itemText}>{label}</span>
        {value !== undefined && <span className={styles.value}>{value}</span>}
        <span className={styles.chevron}>
          <Icon name="ChevronRight" size={16} />
        </span>
      </Radix.SubTrigger>
      <Radix.Portal>
        {/* The library always puts a submenu on the right in a left-to-right page; a huge right margin makes it
            flip to the left, where menus at the page's right edge have room. */}
        <Radix.SubContent className={styles.content} sideOffset={4} alignOffset={-6} collisionPadding={SUB_PADDING} loop>
          {children}
        </Radix.SubContent>
      </Radix.Portal>
    </Radix.Sub>
  );
}

export interface MenuRadioGroupProps {
  value: string;
  onValueChange: (value: string) => void;
  children: ReactNode;
}

export function MenuRadioGroup({ value, onValueChange, children }: MenuRadioGroupProps) {
  return (
    <Radix.RadioGroup value={value} onValueChange={onValueChange}>
      {children}
    </Radix.RadioGroup>
  );
}

export interface MenuRadioItemProps {
  value: string;
  hint?: ReactNode;
  disabled?: boolean;
  children: ReactNode;
}

/** One choice of a radio group; choosing it closes the menu. */
export function MenuRadioItem({ value, hint, disabled, children }: MenuRadioItemProps) {
  return (
    <Radix.RadioItem className={styles.item} value={value} disabled={disabled}>
      <span className={styles.itemText}>{children}</span>
      {hint !== undefined && <span className={styles.hint}>{hint}</span>}
      <span className={styles.check}>
        <Radix.ItemIndicator>
          <Icon name="Check" size={16} />
        </Radix.ItemIndicator>
      </span>
    </Radix.RadioItem>
  );
}

export interface MenuCheckItemProps {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  disabled?: boolean;
  children: ReactNode;
}

/** Toggles and leaves the menu open. */
export function MenuCheckItem({ checked, onCheckedChange, disabled, children }: MenuCheckItemProps) {
  return (
    <Radix.CheckboxItem
      className={styles.item}
      checked={checked}
      onCheckedChange={(c) => onCheckedChange(c === true)}
      disabled={disabled}
      onSelect={(e) => e.preventDefault()}
    >
      <span className={styles.itemText}>{children}</span>
      <span className={styles.check}>
        <Radix.ItemIndicator>
          <Icon name="Check" size={16} />
        </Radix.ItemIndicator>
      </span>
    </Radix.CheckboxItem>
  );
}

export function MenuLabel({ children }: { children: ReactNode }) {
  return <Radix.Label className={styles.label}>{children}</Radix.Label>;
}

export function MenuSeparator() {
  return <Radix.Separator className={styles.separator} />;
}
