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
// - Only the keys fed by a changed search are sorted and capped again; the score is recombined
//   from the per-key values in the same order, so it is the same number to the last bit.
// The ranking uses it for the fixes that touched_paths.ts cannot decide from the base paths alone.
import { action_effects, max_changed_confidence, model_index, type ActionEffects } from "./actions";
import { combine, group_term, raw_score, reach_sensitivities, sensitive_term, type Derivation } from "./derive";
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
import { PATHS_PER_KEY, lens_weight } from "./rules";
import type { Fix } from "./types";

// What one fix does, as the ranking needs it.
export interface FixOutcome {
  readonly fix: Fix;
  readonly gain: number;
  readonly delta: number;
  readonly pathsBroken: number;
  readonly maxConfidence: number;
  // The ids of the paths it breaks, worked out only when someone asks (broken_path_ids).
  readonly brokenIds: () => readonly string[];
}

const NONE_BROKEN = (): readonly string[] => [];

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
  // Ids kept under more than one key (two reach paths over the same edge), with those keys.
  readonly sharedIds: ReadonlyMap<string, readonly number[]>;
  readonly reachSensitivity: Float64Array;
  // Per search, the keys its base paths went to.
  readonly baseKeys: readonly (readonly number[])[];
  readonly simpleIds: boolean;
  // Position of each node among the sensitive nodes, or -1.
  readonly reachOf: Int32Array;
  readonly overlay: Overlay;
  readonly searcher: Searcher;
  // Per-fix scratch, always cleared before evaluate returns.
  private readonly affected: Uint8Array;
  private readonly changedSearch: Uint8Array;
  private readonly removedNode: Uint8Array;
  private readonly dirtyKey: Uint8Array;
  private readonly removedFromGroup: Int32Array;

  constructor(readonly d: Derivation) {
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
    const keysOfId = new Map<string, number[]>();
    d.kept.forEach((list, key) => {
      for (const path of list) {
        const id = engine.path_id(path);
        const keys = keysOfId.get(id);
        if (keys === undefined) keysOfId.set(id, [key]);
        else keys.push(key);
      }
    });
    this.sharedIds = new Map([...keysOfId].filter(([, keys]) => keys.length > 1));
    this.reachSensitivity = reach_sensitivities(engine);
    this.baseKeys = d.records.map((record, s) => {
      const keys = new Set(record.paths.map((path) => path.key));
      const nodePath = engine.node_path(s, engine.publicity);
      if (nodePath !== null) keys.add(nodePath.key);
      return [...keys];
    });
    this.reachOf = new Int32Array(engine.nodeCount).fill(-1);
    engine.reachStarts.forEach((node, r) => (this.reachOf[node] = r));
    this.simpleIds = engine.edgeIds.every((id) => !id.includes(".") && !id.startsWith("node:"));
    this.overlay = {
      edgeFlag: new Uint8Array(engine.model.edges.length),
      edgeWeight: new Float64Array(engine.model.edges.length),
      nodeFlag: new Uint8Array(engine.nodeCount),
      publicity: engine.publicity.slice(),
    };
    this.searcher = new Searcher(engine, this.overlay);
    this.affected = new Uint8Array(engine.searchCount);
    this.changedSearch = new Uint8Array(engine.searchCount);
    this.removedNode = new Uint8Array(engine.nodeCount);
    this.dirtyKey = new Uint8Array(engine.keyCount);
    this.removedFromGroup = new Int32Array(engine.groupNames.length);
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
      this.changedSearch[s] = 1;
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
        for (const s of changed) this.changedSearch[s] = 0;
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

    let outcome: FixOutcome;
    const engine = this.engine;
    if (changed.length === 0 && touched.removed.length === 0) {
      outcome = { fix, gain: 0, delta: 0, pathsBroken: 0, maxConfidence, brokenIds: NONE_BROKEN };
    } else {
      // Keys a changed search fed before or feeds now.
      const dirtyKeys: number[] = [];
      const markKey = (key: number) => {
        if (this.dirtyKey[key] === 0) {
          this.dirtyKey[key] = 1;
          dirtyKeys.push(key);
        }
      };
      const newByKey = new Map<number, PathRec[]>();
      for (const s of changed) {
        for (const key of this.baseKeys[s]!) markKey(key);
        for (const path of contributions.get(s)!) {
          markKey(path.key);
          const list = newByKey.get(path.key);
          if (list === undefined) newByKey.set(path.key, [path]);
          else list.push(path);
        }
      }
      const keptAfter = new Map<number, readonly PathRec[]>();
      for (const key of dirtyKeys) keptAfter.set(key, this.kept_after(key, newByKey.get(key)));
      const crossKeys = engine.groupNames.length * engine.groupNames.length;

      // Groups left without an active node drop out of the pairs.
      for (const v of touched.removed) {
        const g = engine.nodeGroup[v]!;
        if (g >= 0) this.removedFromGroup[g] = this.removedFromGroup[g]! + 1;
      }
      // A term none of whose inputs changed is the base term, to the last bit.
      let groupChanged = false;
      let reachChanged = false;
      for (const key of dirtyKeys) {
        if (key < crossKeys) groupChanged = true;
        else reachChanged = true;
      }
      for (const v of touched.removed) {
        const g = engine.nodeGroup[v]!;
        if (g >= 0 && this.removedFromGroup[g] === engine.groupMembers[g]) groupChanged = true;
        if (this.reachOf[v]! >= 0) reachChanged = true;
      }
      let groupTerm = d.breakdown.groupTerm;
      if (groupChanged) {
        const values: number[] = [];
        for (let p = 0; p < d.pairA.length; p++) {
          const a = d.pairA[p]!;
          const b = d.pairB[p]!;
          if (this.removedFromGroup[a] === engine.groupMembers[a]) continue;
          if (this.removedFromGroup[b] === engine.groupMembers[b]) continue;
          const key = engine.cross_key(a, b);
          values.push(this.dirtyKey[key] === 1 ? combine(keptAfter.get(key)!) : d.pairValues[p]!);
        }
        groupTerm = group_term(values);
      }
      let sensitiveTerm = d.breakdown.sensitiveTerm;
      if (reachChanged) {
        const sensitivities: number[] = [];
        const reaches: number[] = [];
        const cross = engine.crossStarts.length;
        for (let r = 0; r < engine.reachStarts.length; r++) {
          if (this.removedNode[engine.reachStarts[r]!] === 1) continue;
          const key = engine.reach_key(cross + r);
          sensitivities.push(this.reachSensitivity[r]!);
          reaches.push(this.dirtyKey[key] === 1 ? combine(keptAfter.get(key)!) : d.reachValues[r]!);
        }
        sensitiveTerm = sensitive_term(sensitivities, reaches);
      }
      const rawAfter = raw_score(groupTerm, sensitiveTerm);
      const broken: PathRec[] = [];
      this.count_broken(dirtyKeys, keptAfter, broken);
      outcome = {
        fix,
        gain: d.raw - rawAfter,
        delta: d.breakdown.score - Math.round(rawAfter),
        pathsBroken: broken.length,
        maxConfidence,
        brokenIds: broken.length === 0 ? NONE_BROKEN : () => broken.map((path) => engine.path_id(path)),
      };
      for (const key of dirtyKeys) this.dirtyKey[key] = 0;
      this.removedFromGroup.fill(0);
    }
    for (const s of changed) this.changedSearch[s] = 0;
    return outcome;
  }

  // Kept paths of the dirty keys whose id no longer appears among the kept paths, added to `broken`.
  private count_broken(
    dirtyKeys: readonly number[],
    keptAfter: ReadonlyMap<number, readonly PathRec[]>,
    broken: PathRec[],
  ): void {
    const engine = this.engine;
    for (const key of dirtyKeys) {
      const after = keptAfter.get(key)!;
      const survivors = new Set(after);
      for (const path of this.d.kept[key]!) {
        if (survivors.has(path) || this.same_path_in(after, path)) continue;
        const keys = this.sharedIds.get(engine.path_id(path));
        if (
          keys !== undefined &&
          keys.some((other) => other !== key && (this.dirtyKey[other] === 0 || this.same_path_in(keptAfter.get(other)!, path)))
        ) {
          continue;
        }
        broken.push(path);
      }
    }
  }

  // Whether a list holds a path with the same id. With edge ids that cannot run into each other
  // once joined (no ".", no "node:" prefix) the same id means the same edges, which is cheaper to
  // compare than building the ids of freshly found paths.
  private same_path_in(list: readonly PathRec[], path: PathRec): boolean {
    if (!this.simpleIds) {
      const id = this.engine.path_id(path);
      return list.some((other) => this.engine.path_id(other) === id);
    }
    const edges = path.edges;
    for (const other of list) {
      if (other.kind !== path.kind || other.edges.length !== edges.length) continue;
      if (edges.length === 0) {
        if (other.nodes[0] === path.nodes[0]) return true;
        continue;
      }
      let same = true;
      for (let i = 0; i < edges.length && same; i++) same = other.edges[i] === edges[i];
      if (same) return true;
    }
    return false;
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

  // The first PATHS_PER_KEY paths of a key once the changed searches give their new paths: the
  // base list without their old ones, merged with their new ones.
  private kept_after(key: number, fresh: PathRec[] | undefined): readonly PathRec[] {
    const compare = this.engine.compare_paths;
    const incoming = fresh === undefined ? [] : fresh.sort(compare);
    const base = this.d.keyPaths[key]!;
    const kept: PathRec[] = [];
    let i = 0;
    let j = 0;
    while (kept.length < PATHS_PER_KEY) {
      while (i < base.length && this.changedSearch[base[i]!.search] === 1) i += 1;
      const left = i < base.length ? base[i]! : undefined;
      const right = j < incoming.length ? incoming[j]! : undefined;
      if (left === undefined && right === undefined) break;
      if (right === undefined || (left !== undefined && compare(left, right) <= 0)) {
        kept.push(left!);
        i += 1;
      } else {
        kept.push(right);
        j += 1;
      }
    }
    return kept;
  }
}

