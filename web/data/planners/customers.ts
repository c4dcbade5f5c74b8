// Planners of the customer commands: customers are stored as sent, with an empty order list.
import { registerPlanner } from '../queue/registry';
import type { Planner } from '../queue/types';
import { simplePlanners } from './catalogue';

const customer = simplePlanners('customers', 'customer_id', (ctx) => ({
  orders: [],
  created_at: ctx.occurredAt,
  _local: true,
}));

export const customerPlanners: Record<string, Planner> = {
  'customer.create': customer.create,
  'customer.update': customer.update,
  'customer.delete': customer.remove,
};

for (const [type, planner] of Object.entries(customerPlanners)) registerPlanner(type, planner);
