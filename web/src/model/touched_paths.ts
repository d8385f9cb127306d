// What one fix does to the score, worked out from the base derivation's paths alone.
//
// When every search of the base derivation ran to its end, a fix that only removes or weakens
// links (and hides nodes so far that none of their links count any more) finds exactly the paths
// of the base that survive it: a path is found whatever order the search takes, as long as each of
// its links counts, each prefix stays strong enough and its inner nodes are of the right kind, and
// none of that gets any better. Such a fix needs no search at all: the paths over the links it
// changes are looked up, weakened or dropped, and only the keys they fed are combined again, in
// the same order and with the same numbers as a full derivation of the changed graph, so the
// score is the same to the last bit.
//
// A fix that lets a search go on past a node that stops being public, a base derivation whose
// budget ran out, or two paths under one id are left to the replaying ranking (rank_replay.ts):
// evaluate() then answers false.
//
// Everything per fix lives in typed arrays marked with the fix's epoch, so nothing is allocated
// or cleared between fixes (except for the rare fix that weakens a path without removing it).
import { raw_score, type Derivation } from "./derive";
import { PUBLIC_LEVEL, type Engine, type PathRec } from "./engine";
import { FixMarks } from "./fix_marks";
import { DECAY, PATHS_PER_KEY, WEAKEST_PATH } from "./rules";
import type { GraphAction } from "./types";

// Where evaluate() writes one fix's numbers.
export interface FixNumbers {
  gain: number;
  delta: number;
  pathsBroken: number;
  maxConfidence: number;
}

export class TouchedPaths {
  readonly engine: Engine;
  // False when no fix can be decided here (a spent budget, ids shared by two paths).
  readonly usable: boolean;
  private readonly marks: FixMarks;

  // Every path the base found, key by key in the order of each key's list (strongest first).
  private readonly keyStart: Int32Array;
  private readonly paths: readonly PathRec[];
  private readonly pathKey: Int32Array;
  private readonly pathStrength: Float64Array;
  private readonly pathEdgeStart: Int32Array;
  private readonly pathEdge: Int32Array;
  // Per edge, the paths over it; per node, the path of the node alone (a public sensitive node).
  private readonly edgePathStart: Int32Array;
  private readonly edgePath: Int32Array;
  private readonly nodePath: Int32Array;
  private readonly reachOf: Int32Array;
  private readonly reachSensitivity: Float64Array;

  // Per-fix scratch, valid where its mark equals the fix's epoch.
  private readonly edgeMark: Int32Array;
  private readonly edgeAfter: Float64Array;
  private readonly changedEdges: Int32Array;
  private changedEdgeCount = 0;
  private readonly pathMark: Int32Array;
  // The strength after the fix, or -1 for a path the fix breaks off.
  private readonly pathAfter: Float64Array;
  private readonly keyMark: Int32Array;
  private readonly keyWeakened: Int32Array;
  private readonly keyValue: Float64Array;
  private readonly dirtyKeys: Int32Array;
  private dirtyKeyCount = 0;
  private readonly groupMark: Int32Array;
  private readonly groupRemoved: Int32Array;

  constructor(
    private readonly d: Derivation,
    marks: FixMarks = new FixMarks(d.engine),
  ) {
    const engine = d.engine;
    this.engine = engine;
    this.marks = marks;
    const n = engine.nodeCount;
    const m = engine.model.edges.length;
    const K = engine.keyCount;

    this.keyStart = new Int32Array(K + 1);
    for (let key = 0; key < K; key++) this.keyStart[key + 1] = this.keyStart[key]! + d.keyPaths[key]!.length;
    const P = this.keyStart[K]!;
    this.paths = d.keyPaths.flat();
    this.pathKey = new Int32Array(P);
    this.pathStrength = new Float64Array(P);
    this.pathEdgeStart = new Int32Array(P + 1);
    this.nodePath = new Int32Array(n).fill(-1);
    const ids = new Set<string>();
    let distinct = true;
    for (let key = 0; key < K; key++) {
      for (let g = this.keyStart[key]!; g < this.keyStart[key + 1]!; g++) {
        const rec = this.paths[g]!;
        this.pathKey[g] = key;
        this.pathStrength[g] = rec.strength;
        this.pathEdgeStart[g + 1] = this.pathEdgeStart[g]! + rec.edges.length;
        if (rec.edges.length === 0) this.nodePath[rec.nodes[0]!] = g;
        const id = engine.path_id(rec);
        if (ids.has(id)) distinct = false;
        ids.add(id);
      }
    }
    this.usable = distinct && !d.exhausted;
    this.pathEdge = new Int32Array(this.pathEdgeStart[P]!);
    const perEdge = new Int32Array(m + 1);
    for (let g = 0; g < P; g++) {
      const edges = this.paths[g]!.edges;
      for (let i = 0; i < edges.length; i++) {
        this.pathEdge[this.pathEdgeStart[g]! + i] = edges[i]!;
        perEdge[edges[i]! + 1] = perEdge[edges[i]! + 1]! + 1;
      }
    }
    for (let e = 0; e < m; e++) perEdge[e + 1] = perEdge[e + 1]! + perEdge[e]!;
    this.edgePathStart = perEdge.slice();
    this.edgePath = new Int32Array(perEdge[m]!);
    for (let g = 0; g < P; g++) {
      // A path goes along an edge once (its nodes are distinct).
      for (let k = this.pathEdgeStart[g]!; k < this.pathEdgeStart[g + 1]!; k++) this.edgePath[perEdge[this.pathEdge[k]!]!++] = g;
    }
    this.reachOf = new Int32Array(n).fill(-1);
    engine.reachStarts.forEach((v, r) => (this.reachOf[v] = r));
    this.reachSensitivity = Float64Array.from(engine.reachStarts, (v) => engine.sensitivity[v]!);

    this.edgeMark = new Int32Array(m);
    this.edgeAfter = new Float64Array(m);
    this.changedEdges = new Int32Array(m);
    this.pathMark = new Int32Array(P);
    this.pathAfter = new Float64Array(P);
    this.keyMark = new Int32Array(K);
    this.keyWeakened = new Int32Array(K);
    this.keyValue = new Float64Array(K);
    this.dirtyKeys = new Int32Array(K);
    this.groupMark = new Int32Array(engine.groupNames.length);
    this.groupRemoved = new Int32Array(engine.groupNames.length);
  }

  // Writes the fix's numbers into `out` and answers true, or answers false when the fix is not one
  // this can decide (out is then untouched). `broken`, when given, receives the base paths the fix
  // breaks. Throws ModelInputError for an action the model does not know.
  evaluate(actions: readonly GraphAction[], out: FixNumbers, broken?: PathRec[]): boolean {
    if (!this.usable) return false;
    const marks = this.marks;
    marks.read(actions);
    if (!this.mark_edges()) return false;
    const epoch = marks.epoch;
    const engine = this.engine;
    const d = this.d;

    this.dirtyKeyCount = 0;
    for (let i = 0; i < this.changedEdgeCount; i++) {
      const e = this.changedEdges[i]!;
      for (let k = this.edgePathStart[e]!; k < this.edgePathStart[e + 1]!; k++) this.touch(this.edgePath[k]!);
    }
    let groupGone = false;
    let reachGone = false;
    for (let i = 0; i < marks.removedNodeCount; i++) {
      const v = marks.removedNodes[i]!;
      if (this.nodePath[v]! >= 0) this.drop(this.nodePath[v]!);
      if (this.reachOf[v]! >= 0) reachGone = true;
      const g = engine.nodeGroup[v]!;
      if (g < 0) continue;
      if (this.groupMark[g] !== epoch) {
        this.groupMark[g] = epoch;
        this.groupRemoved[g] = 0;
      }
      this.groupRemoved[g] = this.groupRemoved[g]! + 1;
      if (this.groupRemoved[g] === engine.groupMembers[g]) groupGone = true;
    }
    for (let i = 0; i < marks.askedNodeCount; i++) {
      const v = marks.askedNodes[i]!;
      if (marks.publicity_changed(v) && engine.publicity[v] === PUBLIC_LEVEL && this.nodePath[v]! >= 0) this.drop(this.nodePath[v]!);
    }

    let pathsBroken = 0;
    let groupDirty = groupGone;
    let reachDirty = reachGone;
    const crossKeys = engine.groupNames.length * engine.groupNames.length;
    for (let i = 0; i < this.dirtyKeyCount; i++) {
      const key = this.dirtyKeys[i]!;
      pathsBroken += this.keyWeakened[key] === epoch ? this.recombine_reordered(key, broken) : this.recombine(key, broken);
      if (key < crossKeys) groupDirty = true;
      else reachDirty = true;
    }

    const groupTerm = groupDirty ? this.group_term() : d.breakdown.groupTerm;
    const sensitiveTerm = reachDirty ? this.sensitive_term() : d.breakdown.sensitiveTerm;
    const rawAfter = groupDirty || reachDirty ? raw_score(groupTerm, sensitiveTerm) : d.raw;
    out.gain = d.raw - rawAfter;
    out.delta = d.breakdown.score - Math.round(rawAfter);
    out.pathsBroken = pathsBroken;
    out.maxConfidence = marks.max_changed_confidence();
    return true;
  }

  // The new weight of every edge the lens saw that the fix changes, or false when the fix makes
  // a public node less public while some of its links still count: a search that stopped there
  // would go on past it, to paths the base never found.
  private mark_edges(): boolean {
    const marks = this.marks;
    const engine = this.engine;
    this.changedEdgeCount = 0;
    for (let i = 0; i < marks.removedEdgeCount; i++) this.mark_edge(marks.removedEdges[i]!);
    for (let i = 0; i < marks.askedEdgeCount; i++) {
      const e = marks.askedEdges[i]!;
      if (marks.confidence_changed(e)) this.mark_edge(e);
    }
    for (let i = 0; i < marks.askedNodeCount; i++) {
      const v = marks.askedNodes[i]!;
      if (!marks.publicity_changed(v)) continue;
      const wasPublic = engine.publicity[v] === PUBLIC_LEVEL;
      for (let k = marks.incidentStart[v]!; k < marks.incidentStart[v + 1]!; k++) {
        const e = marks.incident[k]!;
        this.mark_edge(e);
        if (wasPublic && this.edgeAfter[e]! > 0) return false;
      }
    }
    return true;
  }

  private mark_edge(e: number): void {
    const epoch = this.marks.epoch;
    if (this.edgeMark[e] === epoch) return;
    this.edgeMark[e] = epoch;
    const before = this.engine.edgeWeight[e]!;
    // A link the lens does not see stays unseen: weights only go down.
    const after = before > 0 ? this.marks.weight_after(e) : 0;
    this.edgeAfter[e] = after;
    if (after !== before) this.changedEdges[this.changedEdgeCount++] = e;
  }

  private weight(e: number): number {
    return this.edgeMark[e] === this.marks.epoch ? this.edgeAfter[e]! : this.engine.edgeWeight[e]!;
  }

  // The path again with the weights after the fix, as the search would take it: each link must
  // count and each prefix stay strong enough.
  private touch(g: number): void {
    const epoch = this.marks.epoch;
    if (this.pathMark[g] === epoch) return;
    this.pathMark[g] = epoch;
    let product = 1;
    let after = 0;
    const start = this.pathEdgeStart[g]!;
    const end = this.pathEdgeStart[g + 1]!;
    for (let k = start; k < end; k++) {
      const w = this.weight(this.pathEdge[k]!);
      product *= w;
      if (!(w > 0) || product * DECAY[k - start + 1]! < WEAKEST_PATH) {
        after = -1;
        break;
      }
    }
    if (after === 0) after = product * DECAY[end - start]!;
    this.pathAfter[g] = after;
    const key = this.pathKey[g]!;
    this.dirty(key);
    if (after >= 0 && after !== this.pathStrength[g]) this.keyWeakened[key] = epoch;
  }

  private drop(g: number): void {
    this.pathMark[g] = this.marks.epoch;
    this.pathAfter[g] = -1;
    this.dirty(this.pathKey[g]!);
  }

  private dirty(key: number): void {
    if (this.keyMark[key] === this.marks.epoch) return;
    this.keyMark[key] = this.marks.epoch;
    this.dirtyKeys[this.dirtyKeyCount++] = key;
  }

  private alive(g: number): boolean {
    return this.pathMark[g] !== this.marks.epoch || this.pathAfter[g]! >= 0;
  }

  // A key whose paths were only dropped: its list keeps its order, so its kept paths after the fix
  // are the first PATHS_PER_KEY survivors and the kept paths it loses are exactly the dropped ones.
  private recombine(key: number, broken: PathRec[] | undefined): number {
    const start = this.keyStart[key]!;
    const end = this.keyStart[key + 1]!;
    const keptEnd = Math.min(end, start + PATHS_PER_KEY);
    let product = 1;
    let taken = 0;
    let lost = 0;
    for (let g = start; g < end && (taken < 3 || g < keptEnd); g++) {
      if (this.alive(g)) {
        if (taken < 3) {
          product *= 1 - this.pathStrength[g]!;
          taken += 1;
        }
      } else if (g < keptEnd) {
        lost += 1;
        broken?.push(this.paths[g]!);
      }
    }
    this.keyValue[key] = 1 - product;
    return lost;
  }

  // A key with a path that is weaker after the fix: the survivors are sorted again, and a weakened
  // kept path that falls behind the first PATHS_PER_KEY is lost as well.
  private recombine_reordered(key: number, broken: PathRec[] | undefined): number {
    const engine = this.engine;
    const start = this.keyStart[key]!;
    const end = this.keyStart[key + 1]!;
    const keptEnd = Math.min(end, start + PATHS_PER_KEY);
    const survivors: { rec: PathRec; g: number }[] = [];
    let lost = 0;
    for (let g = start; g < end; g++) {
      const rec = this.paths[g]!;
      if (!this.alive(g)) {
        if (g < keptEnd) {
          lost += 1;
          broken?.push(rec);
        }
        continue;
      }
      const strength = this.pathMark[g] === this.marks.epoch ? this.pathAfter[g]! : rec.strength;
      survivors.push({ rec: strength === rec.strength ? rec : { ...rec, strength }, g });
    }
    survivors.sort((a, b) => engine.compare_paths(a.rec, b.rec));
    let product = 1;
    for (let i = 0; i < Math.min(3, survivors.length); i++) product *= 1 - survivors[i]!.rec.strength;
    this.keyValue[key] = 1 - product;
    for (let i = PATHS_PER_KEY; i < survivors.length; i++) {
      const g = survivors[i]!.g;
      if (g < keptEnd) {
        lost += 1;
        broken?.push(this.paths[g]!);
      }
    }
    return lost;
  }

  private vanished(group: number): boolean {
    return this.groupMark[group] === this.marks.epoch && this.groupRemoved[group] === this.engine.groupMembers[group];
  }

  // As group_term (derive.ts) over the pairs whose groups both keep a node: the sum of the three
  // largest values, largest first, over their number.
  private group_term(): number {
    const d = this.d;
    const engine = this.engine;
    let first = -1;
    let second = -1;
    let third = -1;
    let count = 0;
    for (let p = 0; p < d.pairA.length; p++) {
      const a = d.pairA[p]!;
      const b = d.pairB[p]!;
      if (this.vanished(a) || this.vanished(b)) continue;
      const key = engine.cross_key(a, b);
      const value = this.keyMark[key] === this.marks.epoch ? this.keyValue[key]! : d.pairValues[p]!;
      count += 1;
      if (value > first) {
        third = second;
        second = first;
        first = value;
      } else if (value > second) {
        third = second;
        second = value;
      } else if (value > third) {
        third = value;
      }
    }
    if (count === 0) return 0;
    let sum = 0;
    sum += first;
    if (count > 1) sum += second;
    if (count > 2) sum += third;
    return sum / Math.min(3, count);
  }

  // As sensitive_term (derive.ts) over the sensitive nodes the fix keeps, in id order.
  private sensitive_term(): number {
    const d = this.d;
    const engine = this.engine;
    const marks = this.marks;
    const cross = engine.crossStarts.length;
    let product = 1;
    for (let r = 0; r < engine.reachStarts.length; r++) {
      if (marks.nodeRemoved[engine.reachStarts[r]!] === marks.epoch) continue;
      const key = engine.reach_key(cross + r);
      const reach = this.keyMark[key] === marks.epoch ? this.keyValue[key]! : d.reachValues[r]!;
      product *= 1 - Math.min(1, this.reachSensitivity[r]!) * reach;
    }
    return 1 - product;
  }
}
