import * as RadixTooltip from '@radix-ui/react-tooltip';
import { createContext, useCallback, useContext, useRef, useState, type ReactElement, type ReactNode } from 'react';
import styles from './Tooltip.module.css';

const InProvider = createContext(false);

/** Tooltips open after 300 ms; one that opens within 400 ms of another closing opens at once. */
export function TooltipProvider({ children }: { children: ReactNode }) {
  return (
    <RadixTooltip.Provider delayDuration={300} skipDelayDuration={400}>
      <InProvider.Provider value={true}>{children}</InProvider.Provider>
    </RadixTooltip.Provider>
  );
}

export interface TooltipProps {
  /** Empty means no tooltip. */
  label?: ReactNode;
  /** A key shown after the label as a small chip. */
  shortcut?: string;
  side?: 'top' | 'bottom' | 'left' | 'right';
  align?: 'start' | 'center' | 'end';
  disabled?: boolean;
  /** Open only when the trigger's own text is cut off. */
  whenCut?: boolean;
  /** Milliseconds of hovering before it opens, instead of the page's usual delay. */
  delay?: number;
  /** One element that can hold a ref (a button, a span). */
  children: ReactElement;
}

function isCut(el: Element | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  return el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1;
}

export function Tooltip({ label, shortcut, side = 'top', align = 'center', disabled, whenCut, delay, children }: TooltipProps) {
  const inProvider = useContext(InProvider);
  const triggerRef = useRef<HTMLElement | null>(null);
  const [open, setOpen] = useState(false);
  const onOpenChange = useCallback(
    (next: boolean) => {
      if (next && whenCut && !isCut(triggerRef.current)) return;
      setOpen(next);
    },
    [whenCut],
  );

  if (label === undefined || label === null || label === '' || disabled) return children;

  const tip = (
    <RadixTooltip.Root open={open} onOpenChange={onOpenChange} delayDuration={delay}>
      <RadixTooltip.Trigger asChild ref={triggerRef as React.Ref<HTMLButtonElement>}>
        {children}
      </RadixTooltip.Trigger>
      <RadixTooltip.Portal>
        <RadixTooltip.Content side={side} align={align} sideOffset={8} collisionPadding={12} className={styles.content}>
          <span>{label}</span>
          {shortcut && <kbd className={styles.key}>{shortcut}</kbd>}
          <RadixTooltip.Arrow className={styles.arrow} width={10} height={5} />
        </RadixTooltip.Content>
      </RadixTooltip.Portal>
    </RadixTooltip.Root>
  );
  if (inProvider) return tip;
  return (
    <RadixTooltip.Provider delayDuration={300} skipDelayDuration={400}>
      {tip}
    </RadixTooltip.Provider>
  );
}
