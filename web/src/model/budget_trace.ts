// The ranking's way to evaluate a fix when the base derivation's search budget ran out.
//
// With a spent budget the step counts matter: every step a fix saves early on goes to the search
// that was cut short and to those after it, which then find paths the base never reached. A fix
// that only takes links away (removes nodes or links, or hides a node so far that none of its
// links counts any more) changes each search in one simple way: the search runs exactly as
// before, minus every look at a removed link and, where it went along one, minus everything it did
// beyond it. So the searches are run once more with a trace of every step (which link, and where
// the part of the search beyond it ends); a fix then needs no search at all:
// - the steps each search loses are the trace's steps at the removed links, and what lies beyond;
// - the shared budget is handed on search by search from the steps each keeps, so the search that
//   is now cut short, and where, is known;
// - each changed search keeps the paths of its trace that use no removed link and that it finds
//   within its steps (a path's step moves up by the steps removed before it).
// The score is then recombined from the changed searches (rescore.ts). Fixes that weaken a link
// without removing it, or let a search go on past a node that stops being public, are left to the
// replaying ranking (rank_replay.ts): evaluate() then answers null.
import type { Derivation } from "./derive";
import { PUBLIC_LEVEL, type Engine, type PathRec, type SearchRecord } from "./engine";
import type { FixMarks } from "./fix_marks";
import { DECAY, WEAKEST_PATH } from "./rules";
import type { FixOutcome, Rescorer } from "./rescore";
import type { Fix } from "./types";

// Every search in order with one shared allowance, as record_searches does, keeping each step.
// The searches of the base derivation keep their own path records, so that the ranking can tell a
// kept path by identity.
class TracingSearcher {
  // Room for every step the allowance lets the searches take.
  readonly stepEdge: Int32Array;
  // The last step of the part of the search that lies beyond this step's link (itself when the
  // search did not go along it).
  readonly stepEnd: Int32Array;
  stepCount = 0;
  private readonly onPath: Uint8Array;
  private readonly nodeStack: Int32Array;
  private readonly edgeStack: Int32Array;
  private budget = 0;
  private steps = 0;
  private stopped = false;
  private search = 0;
  private startGroup = -1;
  private paths: PathRec[] = [];

  constructor(
    private readonly engine: Engine,
    allowance: number,
  ) {
    this.stepEdge = new Int32Array(allowance);
    this.stepEnd = new Int32Array(allowance);
    this.onPath = new Uint8Array(engine.nodeCount);
    this.nodeStack = new Int32Array(engine.rules.maxEdges + 2);
    this.edgeStack = new Int32Array(engine.rules.maxEdges + 1);
  }

  run(search: number, budget: number): SearchRecord {
    const engine = this.engine;
    const start = engine.search_start(search);
    this.search = search;
    this.budget = budget;
    this.steps = 0;
    this.stopped = false;
    this.paths = [];
    this.nodeStack[0] = start;
    this.onPath[start] = 1;
    const cross = engine.is_cross(search);
    this.startGroup = cross ? engine.nodeGroup[start]! : -1;
    this.visit(start, 0, 1, cross);
    this.onPath[start] = 0;
    const record: SearchRecord = { steps: this.steps, complete: !this.stopped, paths: this.paths, expanded: [], traversed: [] };
    this.paths = [];
    return record;
  }

  // The search of engine.ts's Searcher without an overlay, step for step.
  private visit(v: number, depth: number, product: number, cross: boolean): void {
    const engine = this.engine;
    const start = engine.adjStart[v]!;
    const end = engine.adjStart[v + 1]!;
    if (depth >= engine.rules.maxEdges) {
      // Each entry is looked at and skipped for length; one step each, in list order.
      for (let k = start; k < end; k++) {
        if (this.budget <= 0) {
          this.stopped = true;
          return;
        }
        this.budget -= 1;
        this.steps += 1;
        this.stepEnd[this.stepCount] = this.stepCount;
        this.stepEdge[this.stepCount++] = engine.adjEdge[k]!;
      }
      return;
    }
    const decay = DECAY[depth + 1]!;
    for (let k = start; k < end; k++) {
      const e = engine.adjEdge[k]!;
      const w = engine.adjWeight[k]!;
      if (this.budget <= 0) {
        this.stopped = true;
        return;
      }
      this.budget -= 1;
      this.steps += 1;
      const at = this.stepCount++;
      this.stepEdge[at] = e;
      this.stepEnd[at] = at;
      const x = engine.adjOther[k]!;
      if (this.onPath[x] === 1) continue;
      const p = product * w;
      if (p * decay < WEAKEST_PATH) continue;
      this.nodeStack[depth + 1] = x;
      this.edgeStack[depth] = e;
      if (cross) {
        const gx = engine.nodeGroup[x]!;
        if (gx >= 0) {
          const g = this.startGroup;
          if (gx > g && engine.linkingOk[g * engine.groupNames.length + gx] === 0) {
            this.record("cross_group", depth + 1, p * decay, engine.cross_key(g, gx));
          }
          continue;
        }
      } else if (engine.publicity[x] === PUBLIC_LEVEL) {
        this.record("sensitive_reach", depth + 1, p * decay, engine.reach_key(this.search));
        continue;
      }
      this.onPath[x] = 1;
      this.visit(x, depth + 1, p, cross);
      this.onPath[x] = 0;
      this.stepEnd[at] = this.stepCount - 1;
      if (this.stopped) return;
    }
  }

  private record(kind: PathRec["kind"], edgeCount: number, strength: number, key: number): void {
    const nodes: number[] = new Array<number>(edgeCount + 1);
    const edges: number[] = new Array<number>(edgeCount);
    for (let i = 0; i <= edgeCount; i++) nodes[i] = this.nodeStack[i]!;
    for (let i = 0; i < edgeCount; i++) edges[i] = this.edgeStack[i]!;
    this.paths.push({ kind, search: this.search, tag: this.steps, key, strength, nodes, edges });
  }
}

// Sorts the first `count` steps; the lists of a few links, each in order already.
function sort_steps(steps: Int32Array, count: number): void {
  if (count > 64) {
    steps.subarray(0, count).sort();
    return;
  }
  for (let i = 1; i < count; i++) {
    const step = steps[i]!;
    let j = i - 1;
    while (j >= 0 && steps[j]! > step) {
      steps[j + 1] = steps[j]!;
      j -= 1;
    }
    steps[j + 1] = step;
  }
}

export class BudgetTrace {
  readonly engine: Engine;
  private readonly cut: number;
  private readonly baseTake: Int32Array;
  // The searches run with twice the budget, so that the steps a fix saves can be handed on.
  private readonly records: readonly SearchRecord[];
  // Where each search's steps begin among all steps; the last entry is their number.
  private readonly searchStep: Int32Array;
  private readonly stepSearch: Int32Array;
  private readonly stepEdge: Int32Array;
  private readonly stepEnd: Int32Array;
  // Per edge, the steps that looked at it, in order.
  private readonly edgeStepStart: Int32Array;
  private readonly edgeStep: Int32Array;
  // Per edge, the searches of the paths along it (once per path).
  private readonly edgePathStart: Int32Array;
  private readonly edgePathSearch: Int32Array;
  // Per search, the path of its start alone (a public sensitive node), or null.
  private readonly nodePaths: readonly (PathRec | null)[];

  private readonly reachOf: Int32Array;

  // Per-fix scratch, valid where its mark equals the fix's epoch.
  private readonly edgeMark: Int32Array;
  private readonly searchMark: Int32Array;
  private readonly consideredMark: Int32Array;
  private readonly lostSteps: Int32Array;
  private readonly firstCut: Int32Array;
  private readonly cutCount: Int32Array;
  private readonly zeroed: Int32Array;
  private readonly hits: Int32Array;
  private readonly affected: Int32Array;
  private readonly pathLost: Int32Array;
  // Per search: its steps with the doubled budget, whether it ended within them, and the step of
  // the first path that the base did not reach (0 for none).
  private readonly steps: Int32Array;
  private readonly whole: Uint8Array;
  private readonly nextTag: Int32Array;
  private readonly changed: number[] = [];
  private readonly found: (readonly PathRec[])[] = [];
  // The removed stretches of steps, search by search in step order.
  private readonly cutStart: Int32Array;
  private readonly cutEnd: Int32Array;

  constructor(
    readonly d: Derivation,
    private readonly marks: FixMarks,
    private readonly rescorer: Rescorer,
  ) {
    const engine = d.engine;
    this.engine = engine;
    const S = engine.searchCount;
    this.cut = d.records.findIndex((record) => !record.complete);
    this.baseTake = Int32Array.from(d.records, (record) => record.steps);
    let remaining = 2 * d.budget;
    const tracer = new TracingSearcher(engine, remaining);
    const records: SearchRecord[] = [];
    this.searchStep = new Int32Array(S + 1);
    for (let s = 0; s < S; s++) {
      const record = tracer.run(s, remaining);
      remaining -= record.steps;
      this.searchStep[s + 1] = this.searchStep[s]! + record.steps;
      // The same search of the base derivation: the same paths, found in the same order.
      const base = d.records[s]!.paths;
      const paths = base.length === 0 ? record.paths : record.paths.map((path, i) => (i < base.length ? base[i]! : path));
      records.push({ ...record, paths });
    }
    this.records = records;
    this.steps = Int32Array.from(records, (record) => record.steps);
    this.whole = Uint8Array.from(records, (record) => (record.complete ? 1 : 0));
    this.nextTag = Int32Array.from(records, (record, s) => record.paths[d.records[s]!.paths.length]?.tag ?? 0);
    const total = this.searchStep[S]!;
    this.stepEdge = tracer.stepEdge.subarray(0, total);
    this.stepEnd = tracer.stepEnd.subarray(0, total);
    this.stepSearch = new Int32Array(total);
    for (let s = 0; s < S; s++) this.stepSearch.fill(s, this.searchStep[s]!, this.searchStep[s + 1]!);
    const m = engine.model.edges.length;
    const perEdge = new Int32Array(m + 1);
    for (let i = 0; i < total; i++) perEdge[this.stepEdge[i]! + 1] = perEdge[this.stepEdge[i]! + 1]! + 1;
    for (let e = 0; e < m; e++) perEdge[e + 1] = perEdge[e + 1]! + perEdge[e]!;
    this.edgeStepStart = perEdge.slice();
    this.edgeStep = new Int32Array(total);
    for (let i = 0; i < total; i++) this.edgeStep[perEdge[this.stepEdge[i]!]!++] = i;
    const perEdgePath = new Int32Array(m + 1);
    for (const record of records) for (const path of record.paths) for (const e of path.edges) perEdgePath[e + 1] = perEdgePath[e + 1]! + 1;
    for (let e = 0; e < m; e++) perEdgePath[e + 1] = perEdgePath[e + 1]! + perEdgePath[e]!;
    this.edgePathStart = perEdgePath.slice();
    this.edgePathSearch = new Int32Array(perEdgePath[m]!);
    records.forEach((record, search) => {
      for (const path of record.paths) for (const e of path.edges) this.edgePathSearch[perEdgePath[e]!++] = search;
    });
    this.reachOf = new Int32Array(engine.nodeCount).fill(-1);
    engine.reachStarts.forEach((v, r) => (this.reachOf[v] = r));
    this.nodePaths = Array.from({ length: S }, (_, s) => {
      if (engine.is_cross(s)) return null;
      const start = engine.search_start(s);
      return d.keyPaths[engine.reach_key(s)]!.find((path) => path.edges.length === 0 && path.nodes[0] === start) ?? null;
    });

    this.edgeMark = new Int32Array(m);
    this.searchMark = new Int32Array(S);
    this.consideredMark = new Int32Array(S);
    this.lostSteps = new Int32Array(S);
    this.firstCut = new Int32Array(S);
    this.cutCount = new Int32Array(S);
    this.zeroed = new Int32Array(m);
    this.hits = new Int32Array(total);
    this.affected = new Int32Array(S);
    this.pathLost = new Int32Array(S);
    this.cutStart = new Int32Array(total);
    this.cutEnd = new Int32Array(total);
  }

  // The fix's numbers, or null when it does more than take links away. The fix's actions must
  // have been read into the marks (marks.read) just before.
  evaluate(fix: Fix): FixOutcome | null {
    const zeroedCount = this.zeroed_edges();
    if (zeroedCount < 0) return null;
    const marks = this.marks;
    const epoch = marks.epoch;
    const engine = this.engine;

    // The steps the fix takes away, in step order: each look at a removed link and, where the
    // search went along it, all it did beyond (looks inside a stretch already gone count once).
    let hitCount = 0;
    for (let i = 0; i < zeroedCount; i++) {
      const e = this.zeroed[i]!;
      for (let k = this.edgeStepStart[e]!; k < this.edgeStepStart[e + 1]!; k++) this.hits[hitCount++] = this.edgeStep[k]!;
    }
    const hits = this.hits;
    if (zeroedCount > 1) sort_steps(hits, hitCount);
    let affectedCount = 0;
    let cuts = 0;
    let covered = -1;
    for (let h = 0; h < hitCount; h++) {
      const step = hits[h]!;
      if (step <= covered) continue;
      covered = this.stepEnd[step]!;
      const s = this.stepSearch[step]!;
      if (this.searchMark[s] !== epoch) {
        this.searchMark[s] = epoch;
        this.lostSteps[s] = 0;
        this.firstCut[s] = cuts;
        this.cutCount[s] = 0;
        this.affected[affectedCount++] = s;
      }
      this.cutStart[cuts] = step;
      this.cutEnd[cuts] = covered;
      cuts += 1;
      this.cutCount[s] = this.cutCount[s]! + 1;
      this.lostSteps[s] = this.lostSteps[s]! + covered - step + 1;
    }

    this.changed.length = 0;
    this.found.length = 0;
    // Searches before the one the budget cut short still run to their end, with fewer steps; the
    // steps they save go to that one and to those after it.
    const cut = this.cut;
    let remaining = this.baseTake[cut]!;
    let a = 0;
    for (let i = 0; i < zeroedCount; i++) {
      const e = this.zeroed[i]!;
      for (let k = this.edgePathStart[e]!; k < this.edgePathStart[e + 1]!; k++) this.pathLost[this.edgePathSearch[k]!] = epoch;
    }
    for (; a < affectedCount && this.affected[a]! < cut; a++) {
      const s = this.affected[a]!;
      remaining += this.lostSteps[s]!;
      // It runs to its end as before: only the paths along a removed link go.
      if (this.pathLost[s] === epoch) this.consider(s, this.records[s]!.steps - this.lostSteps[s]!, true);
    }
    const S = engine.searchCount;
    let s = cut;
    for (; s < S && (remaining > 0 || s === cut); s++) {
      const touched = this.searchMark[s] === epoch;
      const steps = this.steps[s]!;
      const left = touched ? steps - this.lostSteps[s]! : steps;
      const whole = this.whole[s] === 1;
      // A search that the doubled budget did not see to its end: its steps past the record are
      // unknown.
      if (!whole && remaining > left) return null;
      const take = remaining < left ? remaining : left;
      remaining -= take;
      const complete = whole && take === left;
      // An untouched search finds other paths only when its steps now reach a path they did not
      // reach before (the record's paths run in the order found).
      if (!touched && this.nodePaths[s] === null) {
        const next = this.nextTag[s]!;
        if (take <= this.baseTake[s]! || next === 0 || (!complete && next > take)) continue;
      }
      this.consider(s, take, complete);
    }
    // The searches past the new cut take no steps, as before, but a sensitive start the fix
    // removes or hides loses its own path.
    for (; a < affectedCount; a++) if (this.affected[a]! >= s) this.consider(this.affected[a]!, 0, false);
    for (let i = 0; i < marks.removedNodeCount + marks.askedNodeCount; i++) {
      const v = i < marks.removedNodeCount ? marks.removedNodes[i]! : marks.askedNodes[i - marks.removedNodeCount]!;
      const r = this.reachOf[v]!;
      if (r < 0) continue;
      const t = engine.crossStarts.length + r;
      const left = this.searchMark[t] === epoch ? this.records[t]!.steps - this.lostSteps[t]! : this.records[t]!.steps;
      this.consider(t, t < s ? left : 0, t < s);
    }
    return this.rescorer.outcome(
      fix,
      marks.max_changed_confidence(),
      this.changed,
      this.found,
      marks.removedNodes.subarray(0, marks.removedNodeCount),
    );
  }

  // Notes search s as changed when it finds other paths than the base with `take` steps.
  private consider(s: number, take: number, complete: boolean): void {
    const epoch = this.marks.epoch;
    if (this.consideredMark[s] === epoch) return;
    this.consideredMark[s] = epoch;
    const paths = this.paths_after(s, take, complete);
    if (paths !== null) {
      this.changed.push(s);
      this.found.push(paths);
    }
  }

  // The path of a public sensitive start, while the fix keeps the node and keeps it public.
  private start_path(s: number): PathRec | null {
    const path = this.nodePaths[s] ?? null;
    if (path === null) return null;
    const v = path.nodes[0]!;
    const marks = this.marks;
    if (marks.nodeRemoved[v] === marks.epoch || marks.publicity_after(v) !== PUBLIC_LEVEL) return null;
    return path;
  }

  // The paths search s finds after the fix when it may take `take` steps (all it has left when
  // `complete`), its start's own path first; null when they are those of the base. Most searches
  // a fix passes keep their paths, so the list is only made once it differs.
  private paths_after(s: number, take: number, complete: boolean): readonly PathRec[] | null {
    const epoch = this.marks.epoch;
    const record = this.records[s]!;
    const base = this.d.records[s]!.paths;
    const startPath = this.start_path(s);
    let paths: PathRec[] | null = null;
    if (startPath !== (this.nodePaths[s] ?? null)) {
      paths = [];
      if (startPath !== null) paths.push(startPath);
    }
    const first = this.searchStep[s]!;
    const cutting = this.searchMark[s] === epoch;
    let cut = cutting ? this.firstCut[s]! : 0;
    const cutsEnd = cutting ? cut + this.cutCount[s]! : 0;
    let lostBefore = 0;
    // How many of the base's paths are found again, in order.
    let kept = 0;
    const list = record.paths;
    for (let i = 0; i < list.length; i++) {
      const path = list[i]!;
      const tag = path.tag;
      if (cutting) {
        const step = first + tag - 1;
        while (cut < cutsEnd && this.cutEnd[cut]! < step) {
          lostBefore += this.cutEnd[cut]! - this.cutStart[cut]! + 1;
          cut += 1;
        }
        // Inside a removed stretch: the path goes along a removed link.
        if (cut < cutsEnd && this.cutStart[cut]! <= step) continue;
      }
      if (!complete && tag - lostBefore > take) break;
      if (paths === null) {
        if (kept < base.length && base[kept] === path) {
          kept += 1;
          continue;
        }
        paths = startPath === null ? [] : [startPath];
        for (let k = 0; k < kept; k++) paths.push(base[k]!);
      }
      paths.push(path);
    }
    if (paths === null && kept !== base.length) {
      paths = startPath === null ? [] : [startPath];
      for (let k = 0; k < kept; k++) paths.push(base[k]!);
    }
    return paths;
  }

  // The edges whose weight the fix takes to 0, in this.zeroed; -1 when it changes a weight
  // without taking it to 0, or makes a public node less public while one of its links still
  // counts (a search that stopped there would go on past it).
  private zeroed_edges(): number {
    const marks = this.marks;
    const engine = this.engine;
    const epoch = marks.epoch;
    let count = 0;
    // Answers false for a link whose weight drops but stays above 0.
    const consider = (e: number): boolean => {
      const before = engine.edgeWeight[e]!;
      // A link the lens does not see stays unseen: weights only go down.
      if (!(before > 0) || this.edgeMark[e] === epoch) return true;
      const after = this.marks.weight_after(e);
      if (after > 0) return after === before;
      this.edgeMark[e] = epoch;
      this.zeroed[count++] = e;
      return true;
    };
    for (let i = 0; i < marks.removedEdgeCount; i++) consider(marks.removedEdges[i]!);
    for (let i = 0; i < marks.askedEdgeCount; i++) {
      const e = marks.askedEdges[i]!;
      if (marks.confidence_changed(e) && !consider(e)) return -1;
    }
    for (let i = 0; i < marks.askedNodeCount; i++) {
      const v = marks.askedNodes[i]!;
      if (!marks.publicity_changed(v)) continue;
      const wasPublic = engine.publicity[v] === PUBLIC_LEVEL;
      for (let k = marks.incidentStart[v]!; k < marks.incidentStart[v + 1]!; k++) {
        const e = marks.incident[k]!;
        if (!consider(e)) return -1;
        if (wasPublic && engine.edgeWeight[e]! > 0 && this.edgeMark[e] !== epoch) return -1;
      }
    }
    return count;
  }
}
