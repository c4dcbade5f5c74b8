// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryStorage } from '../../data/till';
import { Menu, MenuItem, MenuTriggerButton } from '../../shell/ui';
import { OpenSalesStore } from '../logic/openSales';
import { TillModel } from '../logic/till';
import { FocusFollower } from './FocusFollower';

// jsdom lays nothing out; the menu's placement measures its trigger.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Till({ model }: { model: TillModel }) {
  const searchRef = useRef<HTMLInputElement>(null);
  const completeRef = useRef<HTMLButtonElement>(null);
  const [anchors] = useState(() => new Map<string, HTMLElement>());
  const [open, setOpen] = useState(false);
  return (
    <>
      <Menu trigger={<MenuTriggerButton label="Account" />} open={open} onOpenChange={setOpen}>
        <MenuItem>Switch account</MenuItem>
      </Menu>
      <input aria-label="Search products" ref={searchRef} />
      <button ref={completeRef}>Complete sale</button>
      <FocusFollower model={model} searchRef={searchRef} completeRef={completeRef} anchors={anchors} />
    </>
  );
}

function setUp() {
  const model = new TillModel(new OpenSalesStore({ storeId: 's', operatorId: 'o', max: 3, storage: memoryStorage() }));
  render(<Till model={model} />);
  const frame = () => act(() => void vi.advanceTimersByTime(50));
  frame();
  return { model, frame };
}

describe('the till moving the focus where it asks', () => {
  it('leaves an open menu alone when a request comes as data arrives, and takes the focus once it is shut', () => {
    const { model, frame } = setUp();
    expect(document.activeElement).toBe(screen.getByLabelText('Search products'));

    fireEvent.keyDown(screen.getByRole('button', { name: 'Account' }), { key: 'Enter' });
    screen.getByRole('menuitem', { name: 'Switch account' });
    frame();
    expect(screen.getByRole('menu').contains(document.activeElement)).toBe(true);
    // The open sales read back late, a lookup ends: each asks for the search field.
    act(() => model.focusSearch());
    frame();
    expect(screen.getByRole('menu').contains(document.activeElement)).toBe(true);

    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    frame();
    expect(screen.queryByRole('menu')).toBeNull();
    act(() => model.focusSearch());
    frame();
    expect(document.activeElement).toBe(screen.getByLabelText('Search products'));
  });

  it('still takes the focus from anywhere else on the page', () => {
    const { model, frame } = setUp();
    screen.getByRole('button', { name: 'Account' }).focus();
    act(() => model.review(true, false));
    frame();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Complete sale' }));
  });
});
