import type { Operator } from '../engine/types';

// The command records and planner types are the engine's; kept here for the callers that import
// them from the queue.
export type { CommandRecord, CommandStatus, PlanContext, PlanResult, Planner } from '../engine/commands';

export interface EnqueueOptions {
  // ISO time (or Unix milliseconds) the command counts as made; default the engine clock.
  occurredAt?: string | number;
  // null means no operator; absent means the engine's current operator.
  operator?: Operator | null;
}
