// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ScrollArea } from './ScrollArea';

// The page's sizes as a browser would give them: a viewport 100 high over content 300 high, and a
// count of every read, which in a browser lays the page out.
let reads = 0;
const sizes = { scrollHeight: 300, clientHeight: 100, scrollTop: 0, scrollWidth: 100, clientWidth: 100, scrollLeft: 0 };
const saved = new Map<string, PropertyDescriptor | undefined>();

// The browser reports sizes to its observers after laying the page out and before painting; here
// the test says when.
let reportSizes: (() => void) | null = null;
class FakeObserver {
  constructor(private readonly callback: ResizeObserverCallback) {}
  observe() {
    reportSizes = () => this.callback([], this as unknown as ResizeObserver);
  }
  unobserve() {}
  disconnect() {
    reportSizes = null;
  }
}

beforeEach(() => {
  reads = 0;
  for (const [key, value] of Object.entries(sizes)) {
    saved.set(key, Object.getOwnPropertyDescriptor(HTMLElement.prototype, key) ?? Object.getOwnPropertyDescriptor(Element.prototype, key));
    Object.defineProperty(HTMLElement.prototype, key, {
      configurable: true,
      get() {
        reads += 1;
        return value;
      },
    });
  }
});

afterEach(() => {
  cleanup();
  for (const [key, d] of saved) {
    if (d) Object.defineProperty(HTMLElement.prototype, key, d);
    else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[key];
  }
  vi.unstubAllGlobals();
  reportSizes = null;
});

// The edges that fade, as the area marks them beside the fades it draws over them.
const fadeOf = () => screen.getByLabelText('Receipt').getAttribute('data-fade');

function Receipt() {
  return (
    <ScrollArea fade aria-label="Receipt">
      <p>Line</p>
    </ScrollArea>
  );
}

describe('a scroll area that fades at an edge with more beyond it', () => {
  it('reads no size while it is put on the page, and has its fade as soon as the browser reports the sizes', () => {
    vi.stubGlobal('ResizeObserver', FakeObserver);
    render(<Receipt />);
    expect(reads).toBe(0);
    expect(fadeOf()).toBeNull();
    // Set before the report returns, so the paint that follows it already has the fade.
    reportSizes!();
    expect(reads).toBeGreaterThan(0);
    expect(fadeOf()).toBe('end');
  });

  it('measures itself as it is put on the page where nothing reports sizes', () => {
    vi.stubGlobal('ResizeObserver', undefined);
    render(<Receipt />);
    expect(fadeOf()).toBe('end');
  });

  // A scroll box that starts out clipped and is made one a commit later lays its content out and
  // paints it twice, the second time a frame after the first.
  it('scrolls from the moment it is put on the page, not from a later commit', async () => {
    vi.stubGlobal('ResizeObserver', FakeObserver);
    const changes: string[] = [];
    const watch = new MutationObserver((records) => {
      for (const r of records) if ((r.target as HTMLElement).getAttribute('aria-label') === 'Receipt') changes.push(r.oldValue ?? '');
    });
    watch.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['style'], attributeOldValue: true });
    render(<Receipt />);
    await Promise.resolve();
    watch.disconnect();
    const viewport = screen.getByLabelText('Receipt');
    expect(viewport.style.overflowY).toBe('scroll');
    expect(changes.filter((old) => !old.includes('overflow-y: scroll'))).toEqual([]);
  });
});
