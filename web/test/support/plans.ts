// The planners' half of the queue, in memory: each command is planned on a context over documents
// kept in a Map, and its effects are applied to them as the queue applies them to the visible
// documents. For planner suites that need no database; whatever a command's hooks write beside
// its effects (stock movements, shift tables) needs the command host and the real queue.
import { applyEffect } from '../../data/engine/apply';
import type { CommandRegistry, CommandType, PlanContext } from '../../data/engine/commands';
import { PlanError } from '../../data/engine/errors';
import { normalizeOperator, type Doc, type DocEntry, type Effect, type Operator } from '../../data/engine/types';
import { storeCommands } from '../../data/planners';
import { deviceRef } from '../../data/queue/refs';
import { newCommandId, ObjectIdGenerator, type Clock, type RandomSource } from '../../data/schema/ids';

export interface PlannedCommand {
  seq: number;
  status: 'pending';
  type: CommandType;
  payload: Doc;
  effects: Effect[];
}

// Documents go in and out as the database would keep them: as JSON text.
const stored = (doc: Doc): Doc => JSON.parse(JSON.stringify(doc));
const keyOf = (collection: string, id: string) => JSON.stringify([collection, id]);

export class MemoryPlans {
  readonly commands: PlannedCommand[] = [];
  operator: Operator | null = null;
  discountsKnown = false;
  private readonly docs = new Map<string, { collection: string; id: string; data: Doc }>();
  private readonly ids: ObjectIdGenerator;
  private readonly registry: CommandRegistry;

  constructor(
    private readonly options: { clock: Clock; random: RandomSource; deviceId?: string; commands?: CommandRegistry },
  ) {
    this.ids = new ObjectIdGenerator(options.random, options.clock);
    this.registry = options.commands ?? storeCommands;
  }

  getDoc(collection: string, id: string): Doc | null {
    const entry = this.docs.get(keyOf(collection, id));
    return entry ? stored(entry.data) : null;
  }

  put(collection: string, id: string, doc: Doc | null): void {
    if (doc === null) this.docs.delete(keyOf(collection, id));
    else this.docs.set(keyOf(collection, id), { collection, id, data: stored(doc) });
  }

  // Every document, ordered by collection and id.
  allDocs(): Array<{ collection: string; id: string; data: Doc }> {
    return [...this.docs.values()]
      .map((d) => ({ ...d, data: stored(d.data) }))
      .sort((a, b) => (a.collection === b.collection ? (a.id < b.id ? -1 : 1) : a.collection < b.collection ? -1 : 1));
  }

  effectsOf(seq: number): Effect[] {
    return this.commands.find((c) => c.seq === seq)?.effects ?? [];
  }

  effectCount(seq: number): number {
    return this.effectsOf(seq).length;
  }

  context(seq: number): PlanContext {
    const now = new Date(this.options.clock.now()).toISOString();
    return {
      getDoc: async (collection, id) => this.getDoc(collection, id),
      findDocs: async (collection, predicate) => {
        const out: DocEntry[] = [];
        for (const d of this.allDocs()) if (d.collection === collection && predicate(d.data)) out.push({ id: d.id, data: d.data });
        return out;
      },
      newId: () => this.ids.next(),
      now,
      occurredAt: now,
      seq,
      operator: normalizeOperator(this.operator),
      deviceRef: deviceRef(this.options.deviceId ?? 'ab-12cd'),
      discountsKnown: this.discountsKnown,
    };
  }

  // Plans one command and applies its effects; a refused command leaves everything as it was.
  async enqueue(type: CommandType, payload: Doc): Promise<PlannedCommand> {
    const spec = this.registry.spec(type);
    if (!spec) throw new PlanError('unknown_type', `Unknown command type: ${type}`);
    if (spec.beforePlan || spec.afterPlan || spec.afterApply) throw new Error(`${type} writes more than documents: plan it through the queue.`);
    const seq = this.commands.length + 1;
    const plan = await spec.plan({ ...payload }, this.context(seq));
    newCommandId(this.options.random, this.options.clock.now());
    const after = new Map<string, { collection: string; id: string; data: Doc | null }>();
    for (const effect of plan.effects) {
      const key = keyOf(effect.collection, effect.id);
      const before = after.has(key) ? after.get(key)!.data : this.getDoc(effect.collection, effect.id);
      after.set(key, { collection: effect.collection, id: effect.id, data: applyEffect(before, effect) });
    }
    for (const d of after.values()) this.put(d.collection, d.id, d.data);
    const command: PlannedCommand = { seq, status: 'pending', type, payload: plan.payload, effects: plan.effects };
    this.commands.push(command);
    return command;
  }
}
