// Planners of the customer commands: customers are stored as sent, with an empty order list.
import type { CommandDomain } from '../engine/commands';
import { simplePlanners } from './catalogue';

const customer = simplePlanners('customers', 'customer_id', (ctx) => ({
  orders: [],
  created_at: ctx.occurredAt,
  _local: true,
}));

declare module '../engine/commands' {
  interface CommandNames {
    'customer.create': true;
    'customer.update': true;
    'customer.delete': true;
  }
}

export const customersDomain: CommandDomain = {
  name: 'customers',
  commands: {
    'customer.create': { plan: customer.create, creates: { field: 'customer_id' }, reads: customer.reads },
    'customer.update': { plan: customer.update, reads: customer.reads },
    'customer.delete': { plan: customer.remove, reads: customer.reads },
  },
};
