// The score of the graph after a fix, from the searches the fix changes.
//
// Both replaying rankings (rank_replay.ts, budget_trace.ts) work out which searches of the base
// derivation find other paths once a fix is made, and what those paths are. The rest is the
// same for both and lives here: only the keys fed by a changed search are sorted and capped
// again, and the score is recombined from the per-key values in the same order as a full
// derivation of the changed graph, so it is the same number to the last bit.
import { combine, group_term, raw_score, reach_sensitivities, sensitive_term, type Derivation } from "./derive";
import type { Engine, PathRec } from "./engine";
import { PATHS_PER_KEY } from "./rules";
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

export class Rescorer {
  readonly engine: Engine;
  // Ids kept under more than one key (two reach paths over the same edge), with those keys.
  private readonly sharedIds: ReadonlyMap<string, readonly number[]>;
  private readonly reachSensitivity: Float64Array;
  // Per search, the keys its base paths went to.
  private readonly baseKeys: readonly (readonly number[])[];
  private readonly simpleIds: boolean;
  // Position of each node among the sensitive nodes, or -1.
  private readonly reachOf: Int32Array;
  // Per-fix scratch, always cleared before outcome returns.
  private readonly changedSearch: Uint8Array;
  private readonly removedNode: Uint8Array;
  private readonly dirtyKey: Uint8Array;
  private readonly removedFromGroup: Int32Array;

  constructor(readonly d: Derivation) {
    const engine = d.engine;
    this.engine = engine;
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
    this.changedSearch = new Uint8Array(engine.searchCount);
    this.removedNode = new Uint8Array(engine.nodeCount);
    this.dirtyKey = new Uint8Array(engine.keyCount);
    this.removedFromGroup = new Int32Array(engine.groupNames.length);
  }

  // The fix's numbers when the searches `changed` (each once) find `found[i]` instead of their
  // base paths (the path of a public sensitive start included), and the nodes `removed` are gone.
  outcome(
    fix: Fix,
    maxConfidence: number,
    changed: readonly number[],
    found: readonly (readonly PathRec[])[],
    removed: ArrayLike<number>,
  ): FixOutcome {
    if (changed.length === 0 && removed.length === 0) {
      return { fix, gain: 0, delta: 0, pathsBroken: 0, maxConfidence, brokenIds: NONE_BROKEN };
    }
    const d = this.d;
    const engine = this.engine;
    for (const s of changed) this.changedSearch[s] = 1;
    for (let i = 0; i < removed.length; i++) this.removedNode[removed[i]!] = 1;
    // Keys a changed search fed before or feeds now.
    const dirtyKeys: number[] = [];
    const markKey = (key: number) => {
      if (this.dirtyKey[key] === 0) {
        this.dirtyKey[key] = 1;
        dirtyKeys.push(key);
      }
    };
    const newByKey = new Map<number, PathRec[]>();
    for (let i = 0; i < changed.length; i++) {
      for (const key of this.baseKeys[changed[i]!]!) markKey(key);
      for (const path of found[i]!) {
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
    for (let i = 0; i < removed.length; i++) {
      const g = engine.nodeGroup[removed[i]!]!;
      if (g >= 0) this.removedFromGroup[g] = this.removedFromGroup[g]! + 1;
    }
    // A term none of whose inputs changed is the base term, to the last bit.
    let groupChanged = false;
    let reachChanged = false;
    for (const key of dirtyKeys) {
      if (key < crossKeys) groupChanged = true;
      else reachChanged = true;
    }
    for (let i = 0; i < removed.length; i++) {
      const v = removed[i]!;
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
    const outcome: FixOutcome = {
      fix,
      gain: d.raw - rawAfter,
      delta: d.breakdown.score - Math.round(rawAfter),
      pathsBroken: broken.length,
      maxConfidence,
      brokenIds: broken.length === 0 ? NONE_BROKEN : () => broken.map((path) => engine.path_id(path)),
    };
    for (const key of dirtyKeys) this.dirtyKey[key] = 0;
    this.removedFromGroup.fill(0);
    for (const s of changed) this.changedSearch[s] = 0;
    for (let i = 0; i < removed.length; i++) this.removedNode[removed[i]!] = 0;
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
