// The browser suites' test runner: Vitest's own, which also keeps what a failed test leaves (see
// failures.ts) at the moment the test fails, while its pages and hosts are still open; a file's
// after-hooks close them right after.
import { TestRunner, type RunnerTestCase as Test } from 'vitest';
import { failureFolder, forgetEnded, keepEvidence } from './failures';

function names(test: Test): string[] {
  const out = [test.name];
  for (let s = test.suite; s && s !== test.file && s.name; s = s.suite) out.unshift(s.name);
  return out;
}

export default class KeepingRunner extends TestRunner {
  async onTaskFinished(test: Test): Promise<void> {
    if (test.result?.state === 'fail') await keepEvidence(failureFolder(test.file.filepath, names(test)));
  }

  onAfterRunTask(test: Test): void {
    super.onAfterRunTask(test);
    forgetEnded();
  }
}
