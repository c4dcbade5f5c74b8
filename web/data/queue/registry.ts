// One planner per command type. Modules that own command types register them at load; the queue
// only looks them up.
import type { Planner } from './types';

const planners = new Map<string, Planner>();

export function registerPlanner(type: string, planner: Planner): void {
  planners.set(type, planner);
}

export function plannerFor(type: string): Planner | undefined {
  return planners.get(type);
}

export function registeredTypes(): string[] {
  return [...planners.keys()];
}
