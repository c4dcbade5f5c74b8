// Glue the store providers use around the service: who is at the till, and what their role allows.
import type { Operator } from '../engine/types';
import { guardServices, type GuardableServices, type GuardOptions } from '../roles/guard';
import { can, type Role } from '../roles/roles';
import type { CatalogueService } from './service';

// Every command queued from now on carries this operator. False when the engine cannot take one.
export function setEngineOperator(engine: unknown, operator: Operator | null | undefined): boolean {
  const set = (engine as { setOperator?: unknown } | null)?.setOperator;
  if (typeof set !== 'function') return false;
  set.call(engine, operator ? { id: operator.id, name: operator.name, role: operator.role } : null);
  return true;
}

// The service as a signed-in person of this role may use it: writes their role lacks are refused
// before anything is queued. A manager's approval expires by the engine's clock, so the screen that
// grants it should stamp it with the same clock; a caller may name another.
export function guardForRole<S extends CatalogueService>(service: S, role: Role | null | undefined, options: GuardOptions = {}) {
  const now = options.now ?? (() => service.engine.clock.now());
  return guardServices(service as S & GuardableServices, (permission) => can(role, permission), { now });
}
