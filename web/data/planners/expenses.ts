// The expense command: expenses are kept by the cloud alone, so the planner checks and queues the
// command without writing any local document.
import type { Doc } from '../engine/types';
import { PlanError } from '../engine/errors';
import type { CommandDomain, PlanContext, PlanResult } from '../engine/commands';
import { hasText as isText } from '../lib/values';
import { isWhole } from './invoices';

function expenseCreate(payload: Doc, ctx: PlanContext): PlanResult {
  // A naira amount sent by mistake would be booked a hundred times too small.
  if ('amount' in payload) throw new PlanError('bad_amount', 'Send amount_kobo (whole minor units), not amount.');
  if (!isWhole(payload.amount_kobo) || payload.amount_kobo <= 0) {
    throw new PlanError('bad_amount', 'The amount must be more than zero.');
  }
  if (!isText(payload.description)) throw new PlanError('no_description', 'Describe the expense.');
  return {
    payload: {
      ...payload,
      expense_id: isText(payload.expense_id) ? payload.expense_id : ctx.newId(),
      expense_type: payload.expense_type === 'verified' ? 'verified' : 'manual',
    },
    effects: [],
  };
}

declare module '../engine/commands' {
  interface CommandNames {
    'expense.create': true;
  }
}

export const expensesDomain: CommandDomain = {
  name: 'expenses',
  commands: {
    'expense.create': { plan: expenseCreate },
  },
};
