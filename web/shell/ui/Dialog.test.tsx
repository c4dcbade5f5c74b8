// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Dialog } from './Dialog';
import { LoadErrorBlock } from './Blocks';
import { TextField } from './Field';
import { pushLayer } from './modalStack';

afterEach(cleanup);

// jsdom lays nothing out; the tooltip on the close button measures itself when focus reaches it.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

function press(key: string, init: KeyboardEventInit = {}) {
  fireEvent.keyDown(document.activeElement ?? document.body, { key, ...init });
}

function OneDialog({ onClose }: { onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Open</button>
      <Dialog
        open={open}
        title="Edit product"
        onClose={() => {
          onClose?.();
          setOpen(false);
        }}
        footer={<button>Save</button>}
      >
        <TextField aria-label="Name" />
        <button disabled>Hidden from Tab</button>
        <TextField aria-label="Price" />
      </Dialog>
    </>
  );
}

describe('dialog and modal stack', () => {
  it('focuses the body, cycles Tab both ways, closes on Escape and gives focus back', () => {
    render(<OneDialog />);
    const opener = screen.getByText('Open');
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole('dialog', { name: 'Edit product' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    const name = screen.getByLabelText('Name');
    expect(document.activeElement).toBe(name);

    press('Tab');
    expect(document.activeElement).toBe(screen.getByLabelText('Price'));
    press('Tab');
    expect(document.activeElement).toBe(screen.getByText('Save'));
    press('Tab');
    // wraps to the close button in the header, the first control of the panel
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
    press('Tab', { shiftKey: true });
    expect(document.activeElement).toBe(screen.getByText('Save'));

    press('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('is labelled "Dialog" without a title', () => {
    render(
      <Dialog open onClose={() => {}}>
        <p>Body</p>
      </Dialog>,
    );
    expect(screen.getByRole('dialog', { name: 'Dialog' })).toBeTruthy();
  });

  it('closes on a backdrop click until a field is typed into; Escape and Close still work', () => {
    const onClose = vi.fn();
    const { rerender } = render(<OneDialog onClose={onClose} />);
    fireEvent.click(screen.getByText('Open'));
    const backdrop = document.querySelector('[data-dialog-backdrop]')!;
    // a press that starts inside the panel and ends on the backdrop is not a backdrop click
    fireEvent.mouseDown(screen.getByRole('dialog'));
    fireEvent.mouseUp(backdrop);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(backdrop);
    fireEvent.mouseUp(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);

    rerender(<OneDialog onClose={onClose} />);
    fireEvent.click(screen.getByText('Open'));
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'Rice' } });
    const again = document.querySelector('[data-dialog-backdrop]')!;
    fireEvent.mouseDown(again);
    fireEvent.mouseUp(again);
    expect(onClose).toHaveBeenCalledTimes(1);
    press('Escape');
    expect(onClose).toHaveBeenCalledTimes(2);

    // dirtiness is reset on each opening
    fireEvent.click(screen.getByText('Open'));
    const third = document.querySelector('[data-dialog-backdrop]')!;
    fireEvent.mouseDown(third);
    fireEvent.mouseUp(third);
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('keeps the dialog on a backdrop click when told to', () => {
    const onClose = vi.fn();
    render(
      <Dialog open onClose={onClose} dismissOnBackdrop={false} title="Stay">
        x
      </Dialog>,
    );
    const backdrop = document.querySelector('[data-dialog-backdrop]')!;
    fireEvent.mouseDown(backdrop);
    fireEvent.mouseUp(backdrop);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('lets only the upper of two dialogs hear Escape, and leaves own-keys areas alone', () => {
    const closed: string[] = [];
    function Two() {
      const [lower, setLower] = useState(true);
      const [upper, setUpper] = useState(true);
      return (
        <>
          <Dialog open={lower} title="Lower" onClose={() => (closed.push('lower'), setLower(false))}>
            <TextField aria-label="Lower field" />
          </Dialog>
          <Dialog open={upper} title="Upper" onClose={() => (closed.push('upper'), setUpper(false))}>
            <div data-own-keys="">
              <TextField aria-label="Keypad" />
            </div>
          </Dialog>
        </>
      );
    }
    const outside = vi.fn();
    window.addEventListener('keydown', outside);
    render(<Two />);
    screen.getByLabelText('Keypad').focus();
    press('Escape');
    expect(closed).toEqual([]);
    expect(outside).toHaveBeenCalledTimes(1);
    act(() => (document.activeElement as HTMLElement).blur());
    press('Escape');
    expect(closed).toEqual(['upper']);
    expect(outside).toHaveBeenCalledTimes(1);
    press('Escape');
    expect(closed).toEqual(['upper', 'lower']);
    window.removeEventListener('keydown', outside);
  });

  it('gives Escape to a layer opened over the top dialog before the dialog, and to a dialog opened over the layer before both', () => {
    const closed: string[] = [];
    const { rerender } = render(<Dialog open title="Lower" onClose={() => closed.push('lower')} />);
    const off = pushLayer(() => closed.push('keypad'));
    press('Escape');
    expect(closed).toEqual(['keypad']);
    rerender(
      <>
        <Dialog open title="Lower" onClose={() => closed.push('lower')} />
        <Dialog open title="Upper" onClose={() => closed.push('upper')} />
      </>,
    );
    press('Escape');
    expect(closed).toEqual(['keypad', 'upper']);
    off();
    rerender(<Dialog open title="Lower" onClose={() => closed.push('lower')} />);
    press('Escape');
    expect(closed).toEqual(['keypad', 'upper', 'lower']);
  });
});

describe('load-error block', () => {
  it('shows "Trying again…" for at least 600 ms even when the retry answers at once, and survives a failing retry', async () => {
    vi.useFakeTimers();
    const retry = vi.fn().mockRejectedValue(new Error('still down'));
    render(<LoadErrorBlock noun="your products" retry={retry} />);
    expect(screen.getByRole('alert').textContent).toContain('Could not load your products');
    expect(screen.getByText('Your data is safe. This is only the screen failing to read it. Try again.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(retry).toHaveBeenCalledTimes(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(590);
    });
    expect(screen.getByRole('button').textContent).toContain('Trying again…');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
    });
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
    vi.useRealTimers();
  });
});
