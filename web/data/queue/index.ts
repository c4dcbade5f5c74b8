// Planner refusals are the engine's; kept here for the callers that import them from the queue.
export { PlanError, isPlanError } from '../engine/errors';
export * from './types';
export * from './refs';
export * from './enqueue';
export * from './pending';
