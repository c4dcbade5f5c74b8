import * as Radix from '@radix-ui/react-scroll-area';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type UIEvent } from 'react';
import { flushSync } from 'react-dom';
import styles from './ScrollArea.module.css';
import { cx } from './cx';

export interface ScrollAreaProps {
  children?: ReactNode;
  maxHeight?: number | string;
  /** Take the remaining height of a flex column. */
  fill?: boolean;
  /** Content melts away over 2rem at an edge that has more beyond it, into the area's background
   * (`--fade-to` on it or above it; the surface's white unless set). */
  fade?: boolean;
  horizontal?: boolean;
  style?: CSSProperties;
  viewportStyle?: CSSProperties;
  onScroll?: (event: UIEvent<HTMLDivElement>) => void;
  className?: string;
  'aria-label'?: string;
}

// The viewport scrolls the way its one bar goes from the first frame. Left to itself, it starts
// out clipped and becomes a scroll box only once its bar has mounted, an effect later: a whole
// receipt laid out and painted a second time, a frame after the first, in a window that paints on
// the processor.
const scrollsFromTheStart: Record<'x' | 'y', CSSProperties> = {
  x: { overflowX: 'scroll', overflowY: 'hidden' },
  y: { overflowX: 'hidden', overflowY: 'scroll' },
};

/** A scroll area with a thin overlay bar that shows while pointed at or scrolling. */
export function ScrollArea({ children, maxHeight, fill, fade, horizontal, style, viewportStyle, onScroll, className, ...aria }: ScrollAreaProps) {
  const viewport = useRef<HTMLDivElement | null>(null);
  const [edges, setEdges] = useState({ start: false, end: false });

  const measure = useCallback(() => {
    const el = viewport.current;
    if (!el || !fade) return;
    const start = horizontal ? el.scrollLeft > 1 : el.scrollTop > 1;
    const end = horizontal ? el.scrollWidth - el.scrollLeft - el.clientWidth > 1 : el.scrollHeight - el.scrollTop - el.clientHeight > 1;
    setEdges((old) => (old.start === start && old.end === end ? old : { start, end }));
  }, [fade, horizontal]);

  // Measured when the browser reports the area's size, which it does once it has laid the page out
  // and before it paints: the fade comes with the first paint, and nothing makes the browser lay out
  // the page early, as reading a size while the page is still being changed would (a whole receipt
  // in a window that paints in software). The state is set at once, so that paint already has it.
  useLayoutEffect(() => {
    const el = viewport.current;
    if (!el || !fade) return;
    if (typeof ResizeObserver === 'undefined') {
      measure();
      return;
    }
    const observer = new ResizeObserver(() => flushSync(measure));
    observer.observe(el);
    if (el.firstElementChild) observer.observe(el.firstElementChild);
    return () => observer.disconnect();
  }, [measure, fade]);

  // A mostly vertical wheel turn moves a horizontal strip sideways.
  useEffect(() => {
    const el = viewport.current;
    if (!el || !horizontal) return;
    const onWheel = (e: WheelEvent) => {
      if (Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
      if (el.scrollWidth <= el.clientWidth) return;
      e.preventDefault();
      el.scrollLeft += e.deltaY;
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [horizontal]);

  const fading = fade && (edges.start || edges.end);

  // The fade is drawn over the content at the edge, not as a mask of it: a mask has the window paint
  // the whole area again into a layer of its own, which in a window painted on the processor held
  // back the frame showing a finished sale's receipt by about 8 ms.
  return (
    <Radix.Root type="hover" scrollHideDelay={150} className={cx(styles.root, fill && styles.fill, className)} style={{ maxHeight, ...style }}>
      <Radix.Viewport
        ref={viewport}
        className={styles.viewport}
        style={{ maxHeight, ...scrollsFromTheStart[horizontal ? 'x' : 'y'], ...viewportStyle }}
        data-fade={fading ? [edges.start && 'start', edges.end && 'end'].filter(Boolean).join(' ') : undefined}
        onScroll={(e) => {
          measure();
          onScroll?.(e);
        }}
        {...aria}
      >
        {children}
      </Radix.Viewport>
      {fade && edges.start && <span aria-hidden className={cx(styles.fade, horizontal ? styles.fadeLeft : styles.fadeTop)} />}
      {fade && edges.end && <span aria-hidden className={cx(styles.fade, horizontal ? styles.fadeRight : styles.fadeBottom)} />}
      <Radix.Scrollbar orientation={horizontal ? 'horizontal' : 'vertical'} className={styles.bar}>
        <Radix.Thumb className={styles.thumb} />
      </Radix.Scrollbar>
    </Radix.Root>
  );
}
