// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DataTable, pagerText, type Column } from './Table';
import { CrashScreen } from './CrashScreen';
import { SaveBar } from './Settings';

afterEach(cleanup);

interface Sale {
  id: string;
  total: number;
}

const columns: Column<Sale>[] = [
  { key: 'id', header: 'Sale', sortable: true, render: (r) => r.id },
  { key: 'total', header: 'Total', align: 'right', width: '8rem', sortable: true, render: (r) => String(r.total) },
];

const rows = (n: number): Sale[] => Array.from({ length: n }, (_, i) => ({ id: `S${i + 1}`, total: i * 100 }));

describe('data table', () => {
  it.each([
    [1, 10, 11, 'sales', '1–10 of 11 sales', 'Page 1 of 2'],
    [2, 10, 11, undefined, '11–11 of 11', 'Page 2 of 2'],
    [1, 25, 12345, 'products', '1–25 of 12,345 products', 'Page 1 of 494'],
    [1, 10, 0, undefined, '0–0 of 0', 'Page 1 of 1'],
  ])('pager words for page %d of size %d with %d rows', (page, size, total, noun, range, pages) => {
    expect(pagerText(page, size, total, noun)).toMatchObject({ range, pages });
  });

  it('shows the pager only when the total runs past one page', () => {
    const onPageChange = vi.fn();
    const { rerender } = render(<DataTable columns={columns} data={rows(10)} rowKey={(r) => r.id} total={10} onPageChange={onPageChange} />);
    expect(screen.queryByText('Page 1 of 1')).toBeNull();
    rerender(<DataTable columns={columns} data={rows(10)} rowKey={(r) => r.id} total={11} noun="sales" onPageChange={onPageChange} />);
    expect(screen.getByText('1–10 of 11 sales')).toBeTruthy();
    expect(screen.getByText('Page 1 of 2')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Previous page' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Next page' }));
    expect(onPageChange).toHaveBeenCalledWith(2);
    rerender(<DataTable columns={columns} data={rows(1)} rowKey={(r) => r.id} page={2} total={11} onPageChange={onPageChange} />);
    expect((screen.getByRole('button', { name: 'Next page' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('marks the sorted column and sorts on a header press', () => {
    const onSort = vi.fn();
    render(<DataTable columns={columns} data={rows(2)} rowKey={(r) => r.id} sort={{ key: 'total', dir: 'desc' }} onSort={onSort} />);
    const headers = screen.getAllByRole('columnheader');
    expect(headers.map((h) => h.getAttribute('aria-sort'))).toEqual([null, 'descending']);
    fireEvent.click(within(headers[0]).getByRole('button', { name: 'Sale' }));
    expect(onSort).toHaveBeenCalledWith('id');
  });

  it('opens a row by click, or by Enter and Space on the row itself', () => {
    const onRowClick = vi.fn();
    render(
      <DataTable
        columns={[...columns, { key: 'act', header: '', width: 60, render: () => <button>Inner</button> }]}
        data={rows(2)}
        rowKey={(r) => r.id}
        onRowClick={onRowClick}
        selectedKey="S2"
      />,
    );
    const [, first, second] = screen.getAllByRole('row');
    fireEvent.click(first);
    fireEvent.keyDown(second, { key: 'Enter' });
    fireEvent.keyDown(second, { key: ' ' });
    fireEvent.keyDown(within(first).getByText('Inner'), { key: 'Enter' });
    expect(onRowClick.mock.calls.map((c) => c[1])).toEqual([0, 1, 1]);
    expect(second.getAttribute('aria-selected')).toBe('true');
    expect(first.getAttribute('aria-selected')).toBe('false');
  });

  it('shows placeholders while loading and a message when empty', () => {
    const { rerender } = render(<DataTable columns={columns} data={[]} rowKey={(r) => r.id} loading pageSize={3} />);
    expect(screen.getAllByRole('row', { hidden: true })).toHaveLength(1 + 3);
    rerender(<DataTable columns={columns} data={[]} rowKey={(r) => r.id} />);
    expect(screen.getByText('No records found.')).toBeTruthy();
  });
});

describe('crash screen', () => {
  it('offers a reload first, and a way out once it keeps crashing', async () => {
    const copy = vi.fn().mockResolvedValue(true);
    const onLeave = vi.fn();
    const { rerender } = render(<CrashScreen repeat={false} details="TypeError: x" onDashboard={false} onReload={() => {}} onLeave={onLeave} copy={copy} />);
    expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Reload vorna' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Copy details for support' }));
    await screen.findByRole('button', { name: 'Copied. Paste it in your message to support' });
    expect(copy).toHaveBeenCalledWith('TypeError: x');
    fireEvent.click(screen.getByRole('button', { name: 'Show details' }));
    expect(screen.getByText('TypeError: x')).toBeTruthy();

    rerender(<CrashScreen repeat details="d" onDashboard onReload={() => {}} onLeave={onLeave} support={<p>Call us</p>} copy={copy} />);
    expect(screen.getByRole('heading', { name: 'vorna keeps stopping here' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open Help and support' }));
    expect(onLeave).toHaveBeenCalled();
    expect(screen.getByText('Call us')).toBeTruthy();
    rerender(<CrashScreen repeat details="d" onDashboard={false} onReload={() => {}} onLeave={onLeave} copy={copy} />);
    expect(screen.getByRole('button', { name: 'Open the dashboard' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Reload anyway' })).toBeTruthy();
  });

  it('leaves the copy button as it was when the clipboard refuses', async () => {
    const copy = vi.fn().mockResolvedValue(false);
    render(<CrashScreen repeat={false} details="d" onDashboard={false} onReload={() => {}} onLeave={() => {}} copy={copy} />);
    fireEvent.click(screen.getByRole('button', { name: 'Copy details for support' }));
    await Promise.resolve();
    await Promise.resolve();
    expect(copy).toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Copy details for support' })).toBeTruthy();
  });
});

describe('save bar', () => {
  it('disables both buttons while saving, and Save while the form cannot be saved', () => {
    const { rerender } = render(<SaveBar show onSave={() => {}} onDiscard={() => {}} canSave={false} />);
    const region = screen.getByRole('region', { name: 'Unsaved changes' });
    expect(within(region).getByText('Changes not saved')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Save changes' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Discard' }) as HTMLButtonElement).disabled).toBe(false);
    rerender(<SaveBar show busy onSave={() => {}} onDiscard={() => {}} />);
    expect((screen.getByRole('button', { name: 'Saving...' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Discard' }) as HTMLButtonElement).disabled).toBe(true);
    rerender(<SaveBar show={false} onSave={() => {}} onDiscard={() => {}} />);
    expect(screen.queryByRole('region', { name: 'Unsaved changes' })).toBeNull();
  });
});
