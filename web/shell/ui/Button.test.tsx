// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Button, StepButton } from './Button';
import styles from './Spinner.module.css';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const spinnerOf = (button: HTMLElement) => button.querySelector(`.${styles.spinner}`);

describe('a busy button', () => {
  it.each([
    ['Button', (busy: boolean) => <Button busy={busy}>{busy ? 'Saving...' : 'Complete sale'}</Button>],
    ['StepButton', (busy: boolean) => <StepButton busy={busy}>{busy ? 'Saving...' : 'Complete sale'}</StepButton>],
  ])('%s says so at once and turns its spinner only after 300 ms, afresh each time', (_name, draw) => {
    const { rerender } = render(draw(false));
    rerender(draw(true));
    const button = screen.getByRole('button');
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(button.textContent).toContain('Saving...');
    // In place, so the label does not move when it shows, but unseen and still.
    expect(spinnerOf(button)?.classList.contains(styles.waiting)).toBe(true);
    act(() => void vi.advanceTimersByTime(299));
    expect(spinnerOf(button)?.classList.contains(styles.waiting)).toBe(true);
    act(() => void vi.advanceTimersByTime(1));
    expect(spinnerOf(button)?.classList.contains(styles.waiting)).toBe(false);

    // Work that ends sooner shows no spinner at all, the next time too.
    rerender(draw(false));
    expect(spinnerOf(button)).toBeNull();
    rerender(draw(true));
    act(() => void vi.advanceTimersByTime(200));
    expect(spinnerOf(button)?.classList.contains(styles.waiting)).toBe(true);
    rerender(draw(false));
    act(() => void vi.advanceTimersByTime(500));
    expect(spinnerOf(button)).toBeNull();
  });
});
