// Stock movements as the engine records them: every effect that changes a product's stock, of any
// command, leaves a movement stamped with the command that caused it.
import type { CommandDomain, CommandWrite } from '../engine/commands';
import type { DbTx, Doc, Effect } from '../engine/types';
import { insertStockMovements, stockMovementsFor, type MovementContext } from './movements';

async function movementContext(w: CommandWrite): Promise<MovementContext> {
  const saleId = w.payload.sale_id;
  // A return's movements name the receipt of the sale as it was before the return.
  const returnedSale = w.type === 'sale.return' && typeof saleId === 'string' ? await w.docBefore('sales', saleId) : null;
  return { type: w.type, payload: w.payload, receiptRef: w.receiptRef, returnedSale };
}

export const stockDomain: CommandDomain = {
  name: 'stock',
  async onEffect(w: CommandWrite, effect: Effect, before: Doc | null, after: Doc | null) {
    if (effect.collection !== 'inventory_items') return;
    const movements = stockMovementsFor(await movementContext(w), effect, before, after);
    await insertStockMovements(w.tx, movements, { commandId: w.commandId, operator: w.operator, at: w.at, atMs: w.atMs });
  },
  async forget(tx: DbTx, commandIds: readonly string[]) {
    await tx.run('DELETE FROM stock_movements WHERE command_id IN (SELECT value FROM json_each(?))', [JSON.stringify(commandIds)]);
  },
};
