// How a test makes the stand-in misbehave. Every rule names the requests it applies to (method and
// path below the API base; a path ending in "*" is a prefix, a RegExp is tested against the path)
// and how many of them (default one; Infinity for all).
import type { Doc } from './state';

export interface Match {
  method?: string;
  path?: string | RegExp;
}

export interface FailSpec extends Match {
  times?: number;
  // Let this many matching requests through untouched first (a connection that drops halfway).
  after?: number;
  // Status and body of the failing answer (default 503 {"detail": "Service unavailable."}).
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
  // Close the connection without any answer instead.
  drop?: boolean;
}

export interface StallSpec extends Match {
  times?: number;
  // Let this many matching requests through untouched first (a download held part way).
  after?: number;
  // Let the request go on by itself after this long; without it only release() does.
  ms?: number;
}

export interface StallHandle {
  // Resolves when the first stalled request arrives.
  readonly arrived: Promise<void>;
  // Requests held right now.
  readonly waiting: number;
  // Lets every held request go on and ends the rule.
  release(): void;
}

export type VerdictStatus = 'applied' | 'adjusted' | 'needs_attention' | 'rejected' | 'retry' | 'missing';

export interface VerdictSpec {
  status: VerdictStatus;
  result?: Doc;
  adjustments?: Doc[];
  error?: string;
}

type Kind = 'fail' | 'stall' | 'lose' | 'duplicate' | 'replay';

interface Rule {
  kind: Kind;
  match: Match;
  remaining: number;
  // Matching requests still to let through before the rule applies.
  skip: number;
  fail?: FailSpec;
  stall?: StallState;
}

interface StallState {
  ms?: number;
  released: boolean;
  waiters: Set<() => void>;
  arrived: () => void;
}

interface VerdictRule {
  commandId?: string;
  type?: string;
  remaining: number;
  spec: VerdictSpec;
}

export function matches(match: Match, method: string, path: string): boolean {
  if (match.method && match.method.toUpperCase() !== method) return false;
  const p = match.path;
  if (p === undefined) return true;
  if (p instanceof RegExp) return p.test(path);
  const want = p.length > 1 ? p.replace(/\/+(\*?)$/, '$1') : p;
  return want.endsWith('*') ? path.startsWith(want.slice(0, -1)) : path === want;
}

export class Script {
  private rules: Rule[] = [];
  private verdicts: VerdictRule[] = [];

  // The next matching requests fail with a status, or lose their connection.
  fail(spec: FailSpec = {}): void {
    this.add('fail', spec, spec.times, { fail: spec });
  }

  drop(match: Match = {}, times = 1): void {
    this.fail({ ...match, times, drop: true });
  }

  // Lets `after` matching requests through, then closes the connection on the next `times` ones:
  // a line that fails halfway through a long upload.
  dropAfter(after: number, match: Match = {}, times = 1): void {
    this.fail({ ...match, times, after, drop: true });
  }

  // Holds the next matching requests before they are handled.
  stall(spec: StallSpec = {}): StallHandle {
    let arrived!: () => void;
    const arrivedPromise = new Promise<void>((r) => (arrived = r));
    const state: StallState = { ms: spec.ms, released: false, waiters: new Set(), arrived };
    const rule = this.add('stall', spec, spec.times, { stall: state, skip: spec.after ?? 0 });
    return {
      arrived: arrivedPromise,
      get waiting() {
        return state.waiters.size;
      },
      release: () => {
        state.released = true;
        rule.remaining = 0;
        for (const w of [...state.waiters]) w();
      },
    };
  }

  // Lets `after` snapshot pages through and holds every later one until released, so a first
  // download stands part way where it can be watched, however fast or slow the machine.
  holdSnapshotPages(after: number): StallHandle {
    return this.stall({ method: 'GET', path: '/sync/v2/snapshot', after, times: Infinity });
  }

  // Handles the next matching requests in full, then closes the connection instead of answering:
  // the client cannot tell whether its request took effect and will send it again.
  loseAnswer(match: Match = {}, times = 1): void {
    this.add('lose', match, times);
  }

  // Handles the next matching requests twice, as if the network had delivered them twice, and
  // sends the second answer.
  duplicate(match: Match = {}, times = 1): void {
    this.add('duplicate', match, times);
  }

  // Answers the next matching requests with the last answer given to the same method and path,
  // without handling them (a stale repeat of an earlier answer).
  replay(match: Match = {}, times = 1): void {
    this.add('replay', match, times);
  }

  // Decides the verdict of a pushed command, by command id or by type. "missing" leaves the
  // command out of the push answer; "retry" and "missing" apply nothing and are not remembered,
  // so the next push of the command is decided afresh. Applied and adjusted commands are applied
  // when the cloud's own checks let them; the scripted status is answered either way.
  verdict(target: string | { commandId?: string; type?: string }, spec: VerdictSpec, times = 1): void {
    const t = typeof target === 'string' ? { commandId: target } : target;
    this.verdicts.push({ ...t, spec, remaining: times });
  }

  // Forgets every rule and lets any held request go on.
  clear(): void {
    for (const r of this.rules) if (r.stall) r.stall.released = true;
    for (const r of this.rules) for (const w of r.stall ? [...r.stall.waiters] : []) w();
    this.rules = [];
    this.verdicts = [];
  }

  // ---- used by the server ----

  take(kind: Kind, method: string, path: string): Rule | undefined {
    const rule = this.rules.find((r) => r.kind === kind && r.remaining > 0 && matches(r.match, method, path));
    if (!rule) return undefined;
    if (rule.skip > 0) {
      rule.skip -= 1;
      return undefined;
    }
    rule.remaining -= 1;
    return rule;
  }

  async waitStall(rule: Rule): Promise<void> {
    const st = rule.stall;
    if (!st || st.released) return;
    await new Promise<void>((resolve) => {
      let timer: NodeJS.Timeout | undefined;
      const done = () => {
        if (timer) clearTimeout(timer);
        st.waiters.delete(done);
        resolve();
      };
      st.waiters.add(done);
      if (st.ms !== undefined) timer = setTimeout(done, st.ms);
      st.arrived();
    });
  }

  takeVerdict(commandId: string, type: string): VerdictSpec | undefined {
    const rule =
      this.verdicts.find((v) => v.remaining > 0 && v.commandId === commandId) ??
      this.verdicts.find((v) => v.remaining > 0 && v.commandId === undefined && v.type === type);
    if (!rule) return undefined;
    rule.remaining -= 1;
    return rule.spec;
  }

  private add(kind: Kind, match: Match, times: number | undefined, extra: Partial<Rule> = {}): Rule {
    const skip = extra.fail?.after ?? 0;
    const rule: Rule = { kind, match: { method: match.method, path: match.path }, remaining: times ?? 1, skip, ...extra };
    this.rules.push(rule);
    return rule;
  }
}
