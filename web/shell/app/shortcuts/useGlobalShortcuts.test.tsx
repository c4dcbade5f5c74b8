// @vitest-environment jsdom
import { cleanup, fireEvent, render } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useGlobalShortcuts } from './useGlobalShortcuts';

afterEach(() => {
  cleanup();
  window.location.hash = '';
});

function Frame({ dialog, onSidebar }: { dialog: boolean; onSidebar: () => void }) {
  useGlobalShortcuts({ toggleSidebar: onSidebar, openShortcuts: () => undefined });
  const at = useLocation().pathname;
  return (
    <>
      <p data-testid="at">{at}</p>
      {dialog && <div role="dialog">Refund</div>}
    </>
  );
}

const ctrl = (key: string, code: string) => fireEvent.keyDown(window, { key, code, ctrlKey: true });

describe('global shortcuts', () => {
  it.each([
    ['no dialog', false, '/pos'],
    ['a dialog open', true, '/sales'],
  ])('Ctrl+N with %s', (_, dialog, expected) => {
    window.location.hash = '#/sales';
    const onSidebar = vi.fn();
    const { getByTestId } = render(
      <MemoryRouter initialEntries={['/sales']}>
        <Frame dialog={dialog} onSidebar={onSidebar} />
      </MemoryRouter>,
    );
    ctrl('n', 'KeyN');
    expect(getByTestId('at').textContent).toBe(expected);
    // The sidebar key works over a dialog too; plain typing does nothing anywhere.
    ctrl('\\', 'Backslash');
    fireEvent.keyDown(window, { key: '5', code: 'Digit5' });
    expect(onSidebar).toHaveBeenCalledTimes(1);
    expect(getByTestId('at').textContent).toBe(expected);
  });
});
