// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { TabBar, TabPanel } from './Tabs';

afterEach(cleanup);

function Harness() {
  const tabs = [
    { id: 'needs', label: 'Needs you', mark: 3 },
    { id: 'waiting', label: 'Waiting to send' },
    { id: 'seen', label: 'Seen' },
  ];
  const [value, setValue] = useState('needs');
  return (
    <>
      <TabBar label="What this computer sends" tabs={tabs} value={value} onChange={setValue} />
      <TabPanel id={value}>Panel {value}</TabPanel>
    </>
  );
}

describe('tab bar', () => {
  it('moves with the arrow keys, wrapping round, and with Home and End; only the chosen tab is in the keyboard order', () => {
    render(<Harness />);
    const chosen = () => screen.getAllByRole('tab').find((t) => t.getAttribute('aria-selected') === 'true')!.id;
    expect(screen.getAllByRole('tab').map((t) => t.tabIndex)).toEqual([0, -1, -1]);
    const list = screen.getByRole('tablist', { name: 'What this computer sends' });
    fireEvent.keyDown(list, { key: 'ArrowLeft' });
    expect(chosen()).toBe('tab-seen');
    expect(document.activeElement?.id).toBe('tab-seen');
    fireEvent.keyDown(list, { key: 'ArrowRight' });
    expect(chosen()).toBe('tab-needs');
    fireEvent.keyDown(list, { key: 'End' });
    expect(chosen()).toBe('tab-seen');
    fireEvent.keyDown(list, { key: 'Home' });
    expect(chosen()).toBe('tab-needs');
    fireEvent.click(screen.getByRole('tab', { name: 'Waiting to send' }));
    expect(screen.getByRole('tabpanel', { name: 'Waiting to send' }).textContent).toBe('Panel waiting');
  });
});
