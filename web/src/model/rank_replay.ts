// The ranking's general way to evaluate a fix: replay the base derivation's searches.
//
// - The base derivation records every search: its steps, the paths it found with the step at which
//   each was found, and the nodes whose links it looked at.
// - A fix only removes or weakens links (and makes nodes less public). A search that never looked
//   at the links of a node the fix touches runs exactly as before, so it is replayed from its
//   record; only the touched searches run again, on an overlay of the fix's changes.
// - The shared step budget is replayed too: each search takes what is left after the ones before
//   it, and a record cut to fewer steps keeps exactly the paths found within them. When the budget
//   ran out in the base derivation the records are extended past it so that a fix that frees
//   steps can still be replayed.
// - The score after the fix is recombined from the changed searches' paths (rescore.ts).
// The ranking uses it for the fixes that neither touched_paths.ts nor budget_trace.ts can decide
// without searching.
import { action_effects, max_changed_confidence, model_index, type ActionEffects } from "./actions";
import type { Derivation } from "./derive";
import {
  Searcher,
  paths_within,
  publicity_level,
  record_searches,
  type Engine,
  type Overlay,
  type PathRec,
  type SearchRecord,
} from "./engine";
import { lens_weight } from "./rules";
import { Rescorer, type FixOutcome } from "./rescore";
import type { Fix } from "./types";

export type { FixOutcome } from "./rescore";

// What a fix touches, as indices: edges whose weight changes (flagged in the overlay), nodes whose
// links or standing change, removed nodes, edges the lens saw that the fix changes or that meet
// a changed node, and nodes whose own search may start differently.
interface Touched {
  readonly edges: number[];
  readonly nodes: number[];
  readonly removed: number[];
  readonly seen: number[];
  readonly starts: number[];
}

// Everything the fast ranking keeps between fixes for one model and lens.
export class ReplayRanker {
  readonly engine: Engine;
  readonly records: readonly SearchRecord[];
  readonly baseTake: Int32Array;
  readonly totalSteps: number;
  readonly expandedBy: readonly (readonly number[])[];
  // Per edge, the base searches that went along it; per node, the searches that start there.
  readonly traversedBy: readonly (readonly number[])[];
  readonly startsAt: readonly (readonly number[])[];
  readonly overlay: Overlay;
  readonly searcher: Searcher;
  // Per-fix scratch, always cleared before evaluate returns.
  private readonly affected: Uint8Array;
  private readonly removedNode: Uint8Array;

  constructor(
    readonly d: Derivation,
    private readonly rescorer: Rescorer,
  ) {
    const engine = d.engine;
    this.engine = engine;
    let records = d.records;
    if (d.exhausted) {
      const cut = records.findIndex((record) => !record.complete);
      records = record_searches(engine, 2 * d.budget, cut, records);
    }
    this.records = records;
    this.baseTake = Int32Array.from(d.records, (record) => record.steps);
    this.totalSteps = d.records.reduce((sum, record) => sum + record.steps, 0);
    const expandedBy: number[][] = Array.from({ length: engine.nodeCount }, () => []);
    records.forEach((record, s) => {
      for (const v of record.expanded) expandedBy[v]!.push(s);
    });
    this.expandedBy = expandedBy;
    const traversedBy: number[][] = Array.from({ length: engine.model.edges.length }, () => []);
    d.records.forEach((record, s) => {
      for (const e of record.traversed) traversedBy[e]!.push(s);
    });
    this.traversedBy = traversedBy;
    const startsAt: number[][] = Array.from({ length: engine.nodeCount }, () => []);
    for (let s = 0; s < engine.searchCount; s++) startsAt[engine.search_start(s)]!.push(s);
    this.startsAt = startsAt;
    this.overlay = {
      edgeFlag: new Uint8Array(engine.model.edges.length),
      edgeWeight: new Float64Array(engine.model.edges.length),
      nodeFlag: new Uint8Array(engine.nodeCount),
      publicity: engine.publicity.slice(),
    };
    this.searcher = new Searcher(engine, this.overlay);
    this.affected = new Uint8Array(engine.searchCount);
    this.removedNode = new Uint8Array(engine.nodeCount);
  }

  evaluate(fix: Fix): FixOutcome {
    const model = this.engine.model;
    const effects = action_effects(model, fix.actions);
    const maxConfidence = max_changed_confidence(model, effects);
    const touched = this.apply_overlay(effects);
    try {
      return this.outcome(fix, maxConfidence, touched);
    } finally {
      this.clear_overlay(touched);
    }
  }

  private apply_overlay(effects: ActionEffects): Touched {
    const engine = this.engine;
    const overlay = this.overlay;
    const index = model_index(engine.model);
    const removed: number[] = [];
    for (const id of effects.removedNodes) {
      const v = engine.nodeIndex.get(id)!;
      this.removedNode[v] = 1;
      removed.push(v);
    }
    const changedPublicity: number[] = [];
    for (const [id, publicity] of effects.publicity) {
      const v = engine.nodeIndex.get(id)!;
      overlay.publicity[v] = publicity_level(publicity);
      changedPublicity.push(v);
    }
    const candidates = new Set<string>(effects.removedEdges);
    for (const id of effects.confidence.keys()) candidates.add(id);
    for (const v of changedPublicity) {
      for (const edge of index.edgesAt.get(engine.nodeIds[v]!) ?? []) candidates.add(edge.id);
    }
    const edges: number[] = [];
    const nodes: number[] = [];
    const seen: number[] = [];
    const flagNode = (v: number) => {
      if (v >= 0 && overlay.nodeFlag[v] === 0) {
        overlay.nodeFlag[v] = 1;
        nodes.push(v);
      }
    };
    for (const v of removed) flagNode(v);
    for (const v of changedPublicity) flagNode(v);
    for (const id of candidates) {
      const e = engine.edgeIndex.get(id)!;
      const before = engine.edgeWeight[e]!;
      // A link the lens does not see stays unseen: weights only go down.
      if (!(before > 0)) continue;
      seen.push(e);
      // Both ends count as touched even when the weight stays: a search that stopped at a node
      // because it was public goes on past it once it is not.
      flagNode(engine.edgeFrom[e]!);
      flagNode(engine.edgeTo[e]!);
      const after = this.weight_after(e, effects);
      if (after === before) continue;
      overlay.edgeFlag[e] = 1;
      overlay.edgeWeight[e] = after;
      edges.push(e);
    }
    return { edges, nodes, removed, seen, starts: [...removed, ...changedPublicity] };
  }

  private weight_after(e: number, effects: ActionEffects): number {
    const engine = this.engine;
    const edge = engine.model.edges[e]!;
    if (effects.removedEdges.has(edge.id)) return 0;
    const from = engine.edgeFrom[e]!;
    const to = engine.edgeTo[e]!;
    if (this.removedNode[from] === 1 || this.removedNode[to] === 1) return 0;
    const fromNode = engine.model.nodes[from]!;
    const toNode = engine.model.nodes[to]!;
    return lens_weight(
      engine.rules,
      edge.relation,
      effects.confidence.get(edge.id) ?? edge.confidence,
      effects.publicity.get(fromNode.id) ?? fromNode.publicity,
      effects.publicity.get(toNode.id) ?? toNode.publicity,
    );
  }

  private clear_overlay(touched: Touched): void {
    const overlay = this.overlay;
    for (const e of touched.edges) overlay.edgeFlag[e] = 0;
    for (const v of touched.nodes) {
      overlay.nodeFlag[v] = 0;
      overlay.publicity[v] = this.engine.publicity[v]!;
    }
    for (const v of touched.removed) this.removedNode[v] = 0;
  }

  private outcome(fix: Fix, maxConfidence: number, touched: Touched): FixOutcome {
    const d = this.d;
    const changed: number[] = [];
    const contributions = new Map<number, readonly PathRec[]>();
    const markChanged = (s: number, paths: readonly PathRec[]) => {
      changed.push(s);
      contributions.set(s, paths);
    };
    let done = false;
    if (!d.exhausted) {
      // Every search ran to its end, so only what each went along matters: a search that never
      // went along an edge the fix changes finds the same paths (its skipped entries stay skipped,
      // weights only go down).
      const affected = this.mark_affected(touched.seen.map((e) => this.traversedBy[e]!), touched.starts);
      done = this.run_touched(affected, markChanged);
      this.clear_affected(affected);
      if (!done) {
        changed.length = 0;
        contributions.clear();
      }
    }
    if (!done) {
      // The step counts matter now, so any search that looked at a touched node's links runs
      // again.
      const affected = this.mark_affected(touched.nodes.map((v) => this.expandedBy[v]!), []);
      this.replay(markChanged);
      this.clear_affected(affected);
    }

    return this.rescorer.outcome(
      fix,
      maxConfidence,
      changed,
      changed.map((s) => contributions.get(s)!),
      touched.removed,
    );
  }

  private mark_affected(lists: readonly (readonly number[])[], starts: readonly number[]): number[] {
    const affected: number[] = [];
    const mark = (s: number) => {
      if (this.affected[s] === 0) {
        this.affected[s] = 1;
        affected.push(s);
      }
    };
    for (const list of lists) for (const s of list) mark(s);
    for (const v of starts) for (const s of this.startsAt[v]!) mark(s);
    return affected;
  }

  private clear_affected(affected: readonly number[]): void {
    for (const s of affected) this.affected[s] = 0;
  }

  // While the budget was not used up, every search ran to its end and those the fix does not touch
  // run the same again. Running only the touched ones is exact as long as they all end within
  // the steps the others leave over; false (and nothing decided) when one does not.
  private run_touched(affectedList: readonly number[], markChanged: (s: number, paths: readonly PathRec[]) => void): boolean {
    const engine = this.engine;
    let remaining = this.d.budget - this.totalSteps;
    for (const s of affectedList) remaining += this.baseTake[s]!;
    for (const s of affectedList) {
      if (this.removedNode[engine.search_start(s)] === 1) {
        markChanged(s, []);
        continue;
      }
      const run = this.searcher.run(s, remaining, false);
      if (!run.complete) return false;
      remaining -= run.steps;
      const nodePath = engine.node_path(s, this.overlay.publicity);
      markChanged(s, nodePath === null ? run.paths : [nodePath, ...run.paths]);
    }
    return true;
  }

  // Every search in order with the shared budget: the recorded ones that the fix does not touch
  // take their steps from the record, the others run again on the overlay.
  private replay(markChanged: (s: number, paths: readonly PathRec[]) => void): void {
    const engine = this.engine;
    let remaining = this.d.budget;
    for (let s = 0; s < engine.searchCount; s++) {
      const start = engine.search_start(s);
      if (this.removedNode[start] === 1) {
        markChanged(s, []);
        continue;
      }
      const record = this.records[s]!;
      if (this.affected[s] === 0 && (record.complete || remaining <= record.steps)) {
        const take = Math.min(record.steps, remaining);
        remaining -= take;
        if (take === this.baseTake[s]) continue;
        const nodePath = engine.node_path(s, engine.publicity);
        const within = paths_within(record, take);
        markChanged(s, nodePath === null ? within : [nodePath, ...within]);
        continue;
      }
      const run = this.searcher.run(s, remaining, false);
      remaining -= run.steps;
      const nodePath = engine.node_path(s, this.overlay.publicity);
      markChanged(s, nodePath === null ? run.paths : [nodePath, ...run.paths]);
    }
  }
}
