// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TextField } from './Field';
import { SidePanel } from './SidePanel';

afterEach(cleanup);

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

function press(key: string) {
  fireEvent.keyDown(document.activeElement ?? document.body, { key });
}

function Panels({ onKey }: { onKey: (key: string) => void }) {
  const [outer, setOuter] = useState(true);
  const [inner, setInner] = useState(false);
  return (
    <>
      <button>Behind</button>
      <SidePanel open={outer} onClose={() => setOuter(false)} title="Customer" onKeyDown={(e) => onKey(e.key)}>
        <TextField aria-label="Search sales" />
        <button onClick={() => setInner(true)}>More</button>
      </SidePanel>
      <SidePanel open={inner} onClose={() => setInner(false)} title="Sale">
        <p>Inner</p>
      </SidePanel>
    </>
  );
}

describe('side panel', () => {
  it('hands keys to its handler, but not keys typed into a field', () => {
    const onKey = vi.fn();
    render(<Panels onKey={onKey} />);
    expect(screen.getByRole('complementary', { name: 'Customer' }).contains(document.activeElement)).toBe(true);
    (screen.getByRole('button', { name: 'More' }) as HTMLElement).focus();
    press('ArrowDown');
    expect(onKey).toHaveBeenLastCalledWith('ArrowDown');
    onKey.mockClear();
    screen.getByLabelText('Search sales').focus();
    press('ArrowUp');
    press('j');
    expect(onKey).not.toHaveBeenCalled();
  });

  it('Escape closes only the top panel, even from inside a field', () => {
    vi.useFakeTimers();
    try {
      const onKey = vi.fn();
      render(<Panels onKey={onKey} />);
      fireEvent.click(screen.getByRole('button', { name: 'More' }));
      expect(screen.getByRole('complementary', { name: 'Sale' })).toBeTruthy();
      // The lower panel hears nothing while another is above it.
      press('ArrowDown');
      expect(onKey).not.toHaveBeenCalled();
      press('Escape');
      act(() => vi.advanceTimersByTime(200));
      expect(screen.queryByRole('complementary', { name: 'Sale' })).toBeNull();
      expect(screen.getByRole('complementary', { name: 'Customer' })).toBeTruthy();

      screen.getByLabelText('Search sales').focus();
      press('Escape');
      act(() => vi.advanceTimersByTime(200));
      expect(screen.queryByRole('complementary', { name: 'Customer' })).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
