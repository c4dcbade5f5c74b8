// The payloads of the commands still waiting to be sent, for the answers that rewrite an id or a
// code wherever this device still uses it.
import type { DbTx, Doc } from '../engine/types';
import { parseJsonOr } from '../lib/values';

// A text JSON writes as it stands: it then appears word for word in any payload that holds it.
const VERBATIM = /^[^"\\\u0000-\u001f\ud800-\udfff]+$/;

// Only the payloads that can hold `text` as one of their values, in queue order. SQLite picks them
// out so a long queue does not cross to this side for every answer that renames one record; a
// text JSON would escape is looked for in every payload here instead.
export async function pendingPayloadsHolding(tx: DbTx, text: string): Promise<Array<{ seq: number; payload: Doc }>> {
  const rows = VERBATIM.test(text)
    ? await tx.all<{ seq: number; payload: string }>(
        "SELECT seq, payload FROM commands WHERE status = 'pending' AND instr(payload, ?) > 0 ORDER BY seq",
        [text],
      )
    : await tx.all<{ seq: number; payload: string }>("SELECT seq, payload FROM commands WHERE status = 'pending' ORDER BY seq");
  return rows.map((r) => ({ seq: Number(r.seq), payload: parseJsonOr<Doc>(r.payload, {}) }));
}
