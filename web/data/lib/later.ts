// Code that is fetched the first time it is needed (or earlier, in a quiet moment) rather than with
// the start-up script, and kept once it has arrived. A failed fetch is tried again by the next
// call, so a moment without the file does not take the feature away for the rest of the run.
export interface LaterCode<M> {
  load(): Promise<M>;
  // The module once it has arrived, for callers that must not wait a turn when it already has.
  loaded(): M | null;
  // Runs `use` with the module: at once when it has arrived, else on arrival unless the answered
  // function is called first. A fetch that fails goes to `failed`.
  whenLoaded(use: (m: M) => void, failed?: (e: unknown) => void): () => void;
}

export function laterCode<M>(fetch: () => Promise<M>): LaterCode<M> {
  let pending: Promise<M> | null = null;
  let arrived: M | null = null;
  const load = () =>
    (pending ??= fetch().then(
      (m) => (arrived = m),
      (e: unknown) => {
        pending = null;
        throw e;
      },
    ));
  return {
    load,
    loaded: () => arrived,
    whenLoaded(use, failed) {
      if (arrived) {
        use(arrived);
        return () => {};
      }
      let live = true;
      load().then(
        (m) => live && use(m),
        (e: unknown) => live && failed?.(e),
      );
      return () => {
        live = false;
      };
    },
  };
}

// A value built the first time it is asked for. Intl formatters are the usual case: building one
// loads locale data, a pause the page should not take while a module is read (and so on the way to
// a screen) when the formatter may never be used.
export function onFirstUse<T>(make: () => T): () => T {
  let made: { value: T } | null = null;
  return () => (made ??= { value: make() }).value;
}
