// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useCsvSave, type SaveFileText } from './csvSave';
import { ToastProvider, useToast } from './Toast';

vi.mock('./Toast', async (load) => {
  const real = await load<typeof import('./Toast')>();
  const calls: Array<[string, string]> = [];
  const api = {
    toast: (m: string, t = 'info') => (calls.push([t, m]), m),
    success: (m: string) => (calls.push(['success', m]), m),
    error: (m: string) => (calls.push(['error', m]), m),
    info: (m: string) => (calls.push(['info', m]), m),
    dismiss: () => {},
  };
  return { ...real, useToast: () => api, __calls: calls };
});

afterEach(cleanup);

async function run(saveFileText: SaveFileText | undefined, build: () => string) {
  const calls = ((await import('./Toast')) as unknown as { __calls: Array<[string, string]> }).__calls;
  calls.length = 0;
  let save!: ReturnType<typeof useCsvSave>;
  function Harness() {
    useToast();
    save = useCsvSave(saveFileText);
    return null;
  }
  render(
    <ToastProvider>
      <Harness />
    </ToastProvider>,
  );
  await act(() => save('sales.csv', build));
  return calls.slice();
}

describe('saving a CSV', () => {
  it('names the saved path, says nothing on cancel, and never reports a failed save as saved', async () => {
    const saved = vi.fn<SaveFileText>().mockResolvedValue('/home/ada/sales.csv');
    expect(await run(saved, () => 'a,b\r\n')).toEqual([['success', 'Saved to /home/ada/sales.csv']]);
    expect(saved).toHaveBeenCalledWith('sales.csv', 'a,b\r\n', 'csv');
    expect(await run(vi.fn<SaveFileText>().mockResolvedValue(null), () => 'x')).toEqual([]);
    expect(await run(vi.fn<SaveFileText>().mockRejectedValue(new Error('disk full')), () => 'x')).toEqual([
      ['error', 'Could not save the file. Nothing was saved.'],
    ]);
    expect(
      await run(saved, () => {
        throw new Error('builder failed');
      }),
    ).toEqual([['error', 'Could not save the file. Nothing was saved.']]);
  });
});
