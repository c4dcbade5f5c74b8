// A Vitest reporter beside the default one: at the end of a run it prints the ten slowest tests
// (so the next slow one is seen) and writes every test's time and outcome to
// build/test-artifacts/timings/<suite>.json, where scripts/run-tests reads the whole suite's.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Reporter, TestModule } from 'vitest/node';

const repoRoot = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../..');
export const timingsDir = path.join(repoRoot, 'build', 'test-artifacts', 'timings');

export interface Timing {
  file: string;
  name: string;
  ms: number;
  state: string;
  /** The first line of each error a failed test threw, so the end of a long log says why. */
  errors?: string[];
}

export function slowestLines(timings: Timing[], count = 10): string[] {
  return [...timings]
    .sort((a, b) => b.ms - a.ms)
    .slice(0, count)
    .map((t) => `${(t.ms / 1000).toFixed(1).padStart(7)} s  ${t.file} > ${t.name}`);
}

function firstLine(e: { message?: string; name?: string }): string {
  const text = (e.message ?? e.name ?? 'an error').trim();
  const line = text.split('\n')[0] ?? text;
  return line.length > 300 ? `${line.slice(0, 300)}…` : line;
}

/** When a file was handed to a worker and when it ended, in seconds from the start of the run. */
export interface FileSpan {
  file: string;
  start: number;
  end: number;
  tests: number;
}

export default class TimingsReporter implements Reporter {
  private readonly suite: string;
  private runStart = performance.now();
  private readonly started = new Map<string, number>();
  private readonly ended = new Map<string, number>();

  constructor(options: { suite?: string } = {}) {
    this.suite = options.suite ?? 'vitest';
  }

  onTestRunStart(): void {
    this.runStart = performance.now();
  }

  onTestModuleQueued(m: TestModule): void {
    this.started.set(m.moduleId, this.seconds());
  }

  onTestModuleEnd(m: TestModule): void {
    this.ended.set(m.moduleId, this.seconds());
  }

  private seconds(): number {
    return Math.round((performance.now() - this.runStart) / 100) / 10;
  }

  onTestRunEnd(modules: ReadonlyArray<TestModule>): void {
    const timings: Timing[] = [];
    const spans: FileSpan[] = [];
    for (const m of modules) {
      const start = this.started.get(m.moduleId);
      const end = this.ended.get(m.moduleId);
      if (start !== undefined && end !== undefined) spans.push({ file: m.relativeModuleId, start, end, tests: [...m.children.allTests()].length });
      for (const t of m.children.allTests()) {
        const result = t.result();
        timings.push({
          file: m.relativeModuleId,
          name: t.fullName,
          ms: Math.round(t.diagnostic()?.duration ?? 0),
          state: result.state,
          ...(result.state === 'failed' ? { errors: result.errors.map(firstLine) } : {}),
        });
      }
      // A file whose set-up or import threw has no failed test to carry the reason.
      const fileErrors = m.errors();
      if (fileErrors.length > 0) {
        timings.push({ file: m.relativeModuleId, name: '(the file itself)', ms: 0, state: 'failed', errors: fileErrors.map(firstLine) });
      }
    }
    if (timings.length === 0) return;
    mkdirSync(timingsDir, { recursive: true });
    writeFileSync(path.join(timingsDir, `${this.suite}.json`), JSON.stringify(timings, null, 1));
    // Which file ended the run, and how long the workers stood idle before it did.
    spans.sort((a, b) => a.start - b.start);
    writeFileSync(path.join(timingsDir, `${this.suite}-files.json`), JSON.stringify(spans, null, 1));
    process.stdout.write(`\nThe ten slowest tests of this run:\n${slowestLines(timings).join('\n')}\n\n`);
  }
}
