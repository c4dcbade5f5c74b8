// @vitest-environment jsdom
// The return dialog for a sale whose product has variants it did not have when it was sold: the
// cashier says where the goods go back into stock, and that is what reaches the return.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ReturnDialog } from './ReturnDialog';

const calls = vi.hoisted(() => ({ returns: [] as unknown[], product: {} as Record<string, unknown> }));

vi.mock('../../../../data/cloud', () => ({
  salesApi: { return: async (_id: string, body: unknown) => (calls.returns.push(body), { refund_value: 1000 }) },
  inventoryApi: { get: async () => calls.product },
}));
vi.mock('../../shift/env', () => ({
  useTillEnv: () => ({ mode: 'offline', engine: null, ready: true, online: true, storeId: 's', operator: null, can: () => true, syncNow: () => undefined }),
}));
vi.mock('./useApprovers', () => ({ useApprovers: () => ({ approvers: [], approve: async () => ({ ok: false, message: '' }), secretWord: 'password' }) }));

afterEach(cleanup);

// Two wraps sold when the product had no variants, under the product's own code.
const sale = {
  id: 'sale1',
  status: 'completed',
  total: 1000,
  payment: { method: 'cash' },
  items: [{ item_id: 'wrap', name: 'Wrap', sku: 'WRAP', quantity: 2, subtotal: 1000 }],
};
const wrap = (s: number, m: number) => ({
  id: 'wrap',
  name: 'Wrap',
  variant_combinations: [
    { sku: 'WRAP-S', combination: { Size: 'S' }, quantity_in_stock: s },
    { sku: 'WRAP-M', combination: { Size: 'M' }, quantity_in_stock: m },
  ],
});

function open() {
  render(
    <QueryClientProvider client={new QueryClient()}>
      <ReturnDialog sale={sale} onClose={() => undefined} />
    </QueryClientProvider>,
  );
}

async function confirm() {
  fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
  fireEvent.click(await screen.findByRole('button', { name: 'Yes, take it back' }));
  await waitFor(() => expect(calls.returns).toHaveLength(1));
}

describe('taking back a line whose variant the product no longer has', () => {
  it('asks which variant takes the goods while one holds stock, and sends the one picked', async () => {
    calls.returns = [];
    calls.product = wrap(3, 0);
    open();
    const pick = (await screen.findByLabelText('Back into stock as')) as HTMLSelectElement;
    expect(screen.getByText('Choose which variant of Wrap the goods go back to.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Continue' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(pick, { target: { value: 'WRAP-M' } });
    expect(screen.getByText('Give the customer back ₦1,000')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(await screen.findByText('2 × Wrap (back into stock as M)')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Yes, take it back' }));
    await waitFor(() => expect(calls.returns).toHaveLength(1));
    expect(calls.returns[0]).toMatchObject({ items: [{ item_id: 'wrap', sku: 'WRAP', quantity: 2, variant_sku: 'WRAP-M' }] });
  });

  it('puts the goods on the product as a whole while no variant holds stock, unless a variant is picked', async () => {
    calls.returns = [];
    calls.product = wrap(0, 0);
    open();
    const pick = (await screen.findByLabelText('Back into stock as')) as HTMLSelectElement;
    expect(pick.value).toBe('');
    expect(screen.getByRole('option', { name: 'Wrap as a whole' })).toBeTruthy();
    await confirm();
    expect(calls.returns[0]).toMatchObject({ items: [{ item_id: 'wrap', sku: 'WRAP', quantity: 2 }] });
    expect(calls.returns[0]).not.toHaveProperty('items.0.variant_sku');
  });

  it('asks nothing when the product still has the variant sold', async () => {
    calls.returns = [];
    calls.product = { id: 'wrap', name: 'Wrap', SKU: 'WRAP' };
    open();
    await screen.findByText('Give the customer back ₦1,000');
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByLabelText('Back into stock as')).toBeNull();
  });
});
