// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { showToast, ToastLane, ToastProvider } from './Toast';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

const onScreen = () =>
  [...document.querySelectorAll('[data-toast]')].map((t) => `${t.textContent}${t.hasAttribute('data-leaving') ? ' (leaving)' : ''}`);

describe('toast stack', () => {
  // Success toasts of short messages stay 4 s; the stack shows the newest three.
  it.each([
    ['floating', false],
    ['in a lane', true],
  ])('lets a toast waiting behind the three on view time out without ever showing it (%s)', (_, lane) => {
    vi.useFakeTimers();
    render(<ToastProvider>{lane && <ToastLane />}</ToastProvider>);
    act(() => void showToast('Rice added to sale', 'success'));
    act(() => void vi.advanceTimersByTime(500));
    for (const name of ['Beans', 'Soap', 'Milk']) act(() => void showToast(`${name} added to sale`, 'success'));
    expect(onScreen()).toEqual(['Milk added to sale', 'Soap added to sale', 'Beans added to sale']);

    // The hidden oldest times out first: it goes without a way out that would put it on screen.
    act(() => void vi.advanceTimersByTime(3_600));
    expect(onScreen()).toEqual(['Milk added to sale', 'Soap added to sale', 'Beans added to sale']);

    // Those on view fade out as before, then leave the page.
    act(() => void vi.advanceTimersByTime(500));
    expect(onScreen()).toEqual(['Milk added to sale (leaving)', 'Soap added to sale (leaving)', 'Beans added to sale (leaving)']);
    act(() => void vi.advanceTimersByTime(300));
    expect(onScreen()).toEqual([]);
  });
});
