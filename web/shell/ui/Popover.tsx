import * as Radix from '@radix-ui/react-popover';
import type { ReactElement, ReactNode } from 'react';
import { DayPicker, type DayPickerProps } from 'react-day-picker';
import 'react-day-picker/style.css';
import styles from './Popover.module.css';
import { cx } from './cx';

export interface PopoverProps {
  /** The element that opens it on press (one element that takes a ref). */
  trigger?: ReactElement;
  /** An element it is placed against without opening on press (for pop-overs opened by code). */
  anchor?: ReactElement;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  side?: 'top' | 'bottom' | 'left' | 'right';
  align?: 'start' | 'center' | 'end';
  sideOffset?: number;
  collisionPadding?: number;
  /** Keep focus where it is when the pop-over opens (a keypad next to a field). */
  keepFocus?: boolean;
  /** Called for a press outside; `event.preventDefault()` keeps it open. */
  onPointerDownOutside?: (event: Event) => void;
  /** No padding inside. */
  flush?: boolean;
  width?: number | string;
  'aria-label'?: string;
  className?: string;
  children: ReactNode;
}

/** A panel anchored to an element; Escape or a press outside closes it. */
export function Popover({
  trigger,
  anchor,
  open,
  onOpenChange,
  side = 'bottom',
  align = 'start',
  sideOffset = 6,
  collisionPadding = 12,
  keepFocus,
  onPointerDownOutside,
  flush,
  width,
  className,
  children,
  ...aria
}: PopoverProps) {
  return (
    <Radix.Root open={open} onOpenChange={onOpenChange}>
      {trigger && <Radix.Trigger asChild>{trigger}</Radix.Trigger>}
      {anchor && <Radix.Anchor asChild>{anchor}</Radix.Anchor>}
      <Radix.Portal>
        <Radix.Content
          className={cx(styles.content, flush && styles.flush, className)}
          side={side}
          align={align}
          sideOffset={sideOffset}
          collisionPadding={collisionPadding}
          style={width !== undefined ? { width } : undefined}
          onOpenAutoFocus={keepFocus ? (e) => e.preventDefault() : undefined}
          onPointerDownOutside={onPointerDownOutside}
          {...aria}
        >
          {children}
        </Radix.Content>
      </Radix.Portal>
    </Radix.Root>
  );
}

/** A month calendar (single day, several days or a range) in the kit's look; weeks start on Monday. */
export function Calendar(props: DayPickerProps) {
  return <DayPicker weekStartsOn={1} showOutsideDays={false} {...props} className={cx(styles.calendar, props.className)} />;
}

export type { DateRange, Matcher } from 'react-day-picker';
