// A refusal by a planner or an engine rule. The message is shown to the user as it is; callers that need
// to react to a particular refusal match the code.
export class PlanError extends Error {
  readonly code: string;
  readonly planError = true;
  // What the caller needs to put the refused change right, for refusals that carry it.
  readonly detail?: unknown;

  constructor(code: string, message: string, detail?: unknown) {
    super(message);
    this.name = 'PlanError';
    this.code = code;
    if (detail !== undefined) this.detail = detail;
  }
}

// True for a PlanError, also one that lost its class on the way (a structured clone keeps only fields).
export function isPlanError(e: unknown): e is PlanError {
  return (
    e instanceof PlanError ||
    (typeof e === 'object' && e !== null && (e as { name?: unknown }).name === 'PlanError' &&
      typeof (e as { code?: unknown }).code === 'string')
  );
}
