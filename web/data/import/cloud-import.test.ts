import { describe, expect, it } from 'vitest';
import { CLOUD_IMPORT_DONE, CLOUD_IMPORT_FAILED, CLOUD_IMPORT_RUNNING, runCloudImport, type CloudImportSteps } from './products';

// A job that answers each status read from a list, counting the time waited.
function steps(answers: unknown[], send: unknown = { job_id: 'job-1' }) {
  let waited = 0;
  const progress: string[] = [];
  const later: { ms: number; fn: () => void }[] = [];
  let syncs = 0;
  const s: CloudImportSteps = {
    send: async () => send,
    status: async (id) => {
      expect(id).toBe('job-1');
      const next = answers.length > 1 ? answers.shift() : answers[0];
      if (next instanceof Error) throw next;
      return next;
    },
    wait: async (ms) => {
      waited += ms;
    },
    onProgress: (p, t) => progress.push(`${p} of ${t}`),
    requestSync: () => {
      syncs++;
    },
    later: (fn, ms) => later.push({ fn, ms }),
  };
  return { s, progress, later, waited: () => waited, syncs: () => syncs };
}

describe('following the cloud import', () => {
  it('polls every 2 s, shows progress, skips a failed read and ends with the job result', async () => {
    const t = steps([
      { status: 'processing', processed: 0, total: 0 },
      { status: 'processing', processed: 500, total: 2000 },
      new Error('Network Error'),
      { status: 'completed', result: { created: 1990, updated: 0, skipped: 0, failed: 10, issues: [{ line: 4, name: 'X', reason: 'no price', cells: ['X'] }] } },
    ]);
    const out = await runCloudImport(t.s);
    expect(out).toMatchObject({ message: CLOUD_IMPORT_DONE, completed: true, result: { created: 1990, failed: 10 } });
    expect(out.result!.issues[0]).toEqual({ line: 4, name: 'X', reason: 'no price', cells: ['X'] });
    expect(t.progress).toEqual(['500 of 2000']);
    expect(t.waited()).toBe(8000);
    expect(t.syncs()).toBe(1);
    expect(t.later).toEqual([]);
  });

  it.each([
    [{ status: 'failed', error_message: 'Row 3 has no name' }, 'Row 3 has no name'],
    [{ status: 'failed' }, CLOUD_IMPORT_FAILED],
  ])('fails with the job error %#', async (job, message) => {
    await expect(runCloudImport(steps([job]).s)).rejects.toThrow(message);
  });

  it('gives up waiting after 180 s and asks for a sync every 15 s, 20 times', async () => {
    const t = steps([{ status: 'processing', processed: 1, total: 3 }]);
    const out = await runCloudImport(t.s);
    expect(out).toEqual({ message: CLOUD_IMPORT_RUNNING, result: null, completed: false });
    expect(t.waited()).toBe(180_000);
    expect(t.syncs()).toBe(1);
    for (let i = 0; i < 30 && t.later.length > 0; i++) {
      const next = t.later.shift()!;
      expect(next.ms).toBe(15_000);
      next.fn();
    }
    expect(t.syncs()).toBe(21);
    expect(t.later).toEqual([]);
  });

  it('takes an answer without a job as it stands', async () => {
    expect(await runCloudImport(steps([], { message: 'Imported 3 products.', result: { created: 3 } }).s)).toMatchObject({
      message: 'Imported 3 products.',
      result: { created: 3, updated: 0, issues: [] },
    });
    expect((await runCloudImport(steps([], {}).s)).message).toBe(CLOUD_IMPORT_DONE);
  });
});
