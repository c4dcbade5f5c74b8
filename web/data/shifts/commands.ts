// The shift commands as the engine knows them. They have no document effects: each handler
// writes the shift tables itself, inside the enqueue transaction.
import type { CommandDomain, CommandSpec, CommandType } from '../engine/commands';
import type { DbTx } from '../engine/types';
import { currentShiftRead, parseShiftSettings, shiftHandlers, type ShiftHandler } from './store';

declare module '../engine/commands' {
  interface CommandNames {
    'shift.open': true;
    'shift.cash_movement': true;
    'shift.close': true;
    'shift.left_open': true;
  }
}

// Where the shift tables keep the settings every shift rule reads.
export const SHIFT_SETTINGS_KEY = 'shift_settings';

function handled(handler: ShiftHandler, table: 'shifts' | 'cash_movements'): CommandSpec {
  return {
    plan: (payload) => ({ payload, effects: [] }),
    reads: (_payload, deviceId) => ({ statements: [currentShiftRead(deviceId)] }),
    afterPlan: async (w, stored) => {
      const out = await handler(w.tx, stored, {
        deviceId: w.deviceId,
        commandId: w.commandId,
        operator: w.operator,
        at: w.at,
        atMs: w.atMs,
        settings: parseShiftSettings(w.meta(SHIFT_SETTINGS_KEY)),
        newId: () => w.newId(),
      });
      w.touch(table);
      return out;
    },
  };
}

const commands: { [T in CommandType]?: CommandSpec } = {};
for (const [type, handler] of Object.entries(shiftHandlers)) {
  commands[type as CommandType] = handled(handler, type === 'shift.cash_movement' ? 'cash_movements' : 'shifts');
}

export const shiftsDomain: CommandDomain = {
  name: 'shifts',
  commands,
  meta: [SHIFT_SETTINGS_KEY],
  // A sale that did not happen leaves no mark on the drawer.
  async forget(tx: DbTx, commandIds: readonly string[]) {
    await tx.run('DELETE FROM shift_entries WHERE command_id IN (SELECT value FROM json_each(?))', [JSON.stringify(commandIds)]);
  },
};
