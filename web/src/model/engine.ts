// The path search of one model under one lens.
//
// Everything here works on integer indices and typed arrays because the search is the hottest loop
// of the interface: it runs on every graph or lens change and, for the fix ranking, once more for
// every search that a fix touches. The searches are recorded one by one (steps taken, paths found
// with the step at which each was found, nodes whose links were looked at) so that the ranking can
// replay the unaffected ones instead of searching again; see rank.ts.
import {
  DECAY,
  LENS_RULES,
  PUBLICITY_ORDER,
  SENSITIVE_THRESHOLD,
  WEAKEST_PATH,
  compare_text,
  lens_weight,
  type LensRules,
} from "./rules";
import type { IdentityModel, Lens, PathKind, Publicity } from "./types";

export const PUBLIC_LEVEL = 2;

export function publicity_level(publicity: Publicity): number {
  return PUBLICITY_ORDER.indexOf(publicity);
}

// One path as the search found it. Node and edge indices run in search order (for a reach path
// from the sensitive node outwards); the id and the public record are built only when needed.
export interface PathRec {
  readonly kind: PathKind;
  readonly search: number;
  // Step of its search at which it was found; 0 for a sensitive node that is public by itself.
  readonly tag: number;
  readonly key: number;
  readonly strength: number;
  readonly nodes: readonly number[];
  readonly edges: readonly number[];
  text?: string;
  id?: string;
}

export interface SearchRecord {
  readonly steps: number;
  // False when the step allowance ran out during this search.
  readonly complete: boolean;
  // In the order found, so the paths a shorter budget would have found are a prefix.
  readonly paths: readonly PathRec[];
  readonly expanded: readonly number[];
  // Edges the search went along: into a node it searched from, or to the end of a path it found.
  // Entries it skipped are not here; weakening or removing those cannot change what it finds.
  readonly traversed: readonly number[];
}

// How a fix changes the graph as the search sees it. Weights only ever go down (or to 0) and
// nodes only ever become less public, so the adjacency after a fix is the one before with some
// entries dropped or weakened, in the same order.
export interface Overlay {
  readonly edgeFlag: Uint8Array;
  readonly edgeWeight: Float64Array;
  readonly nodeFlag: Uint8Array;
  readonly publicity: Int8Array;
}

export class Engine {
  readonly lens: Lens;
  readonly rules: LensRules;
  readonly nodeCount: number;
  readonly nodeIds: readonly string[];
  readonly nodeIndex: ReadonlyMap<string, number>;
  readonly active: Uint8Array;
  readonly publicity: Int8Array;
  readonly sensitivity: Float64Array;
  readonly nodeGroup: Int32Array;
  // Distinct group ids of the active nodes, in plain text order.
  readonly groupNames: readonly string[];
  readonly groupMembers: Int32Array;
  readonly linkingOk: Uint8Array;
  readonly edgeIds: readonly string[];
  readonly edgeIndex: ReadonlyMap<string, number>;
  readonly edgeFrom: Int32Array;
  readonly edgeTo: Int32Array;
  readonly edgeWeight: Float64Array;
  readonly adjStart: Int32Array;
  readonly adjOther: Int32Array;
  readonly adjEdge: Int32Array;
  readonly adjWeight: Float64Array;
  readonly crossStarts: readonly number[];
  readonly reachStarts: readonly number[];
  readonly searchCount: number;
  readonly keyCount: number;

  constructor(
    readonly model: IdentityModel,
    lens: Lens,
  ) {
    this.lens = lens;
    const rules = LENS_RULES[lens];
    this.rules = rules;
    const nodes = model.nodes;
    const n = nodes.length;
    this.nodeCount = n;
    this.nodeIds = nodes.map((node) => node.id);
    this.nodeIndex = new Map(this.nodeIds.map((id, i) => [id, i]));
    this.active = new Uint8Array(n);
    this.publicity = new Int8Array(n);
    this.sensitivity = new Float64Array(n);
    const groupOf: (string | null)[] = new Array<string | null>(n);
    const groupSet = new Set<string>();
    for (let i = 0; i < n; i++) {
      const node = nodes[i]!;
      const active = node.verification !== "dismissed";
      this.active[i] = active ? 1 : 0;
      this.publicity[i] = publicity_level(node.publicity);
      this.sensitivity[i] = node.sensitivity;
      const group = active && node.groupId !== null && node.groupId !== undefined ? node.groupId : null;
      groupOf[i] = group;
      if (group !== null) groupSet.add(group);
    }
    const groupNames = [...groupSet].sort(compare_text);
    this.groupNames = groupNames;
    const groupIndex = new Map(groupNames.map((name, i) => [name, i]));
    const G = groupNames.length;
    this.nodeGroup = new Int32Array(n).fill(-1);
    this.groupMembers = new Int32Array(G);
    for (let i = 0; i < n; i++) {
      const group = groupOf[i];
      if (group === null || group === undefined) continue;
      const g = groupIndex.get(group)!;
      this.nodeGroup[i] = g;
      this.groupMembers[g] = this.groupMembers[g]! + 1;
    }
    this.linkingOk = new Uint8Array(G * G);
    for (const separation of model.separations) {
      if (separation.intent !== "linking_ok") continue;
      const a = groupIndex.get(separation.a);
      const b = groupIndex.get(separation.b);
      if (a === undefined || b === undefined) continue;
      this.linkingOk[a * G + b] = 1;
      this.linkingOk[b * G + a] = 1;
    }

    const order = nodes.map((_, i) => i).sort((a, b) => compare_text(this.nodeIds[a]!, this.nodeIds[b]!));
    const rank = new Int32Array(n);
    order.forEach((node, r) => (rank[node] = r));

    const edges = model.edges;
    const m = edges.length;
    this.edgeIds = edges.map((edge) => edge.id);
    this.edgeIndex = new Map(this.edgeIds.map((id, i) => [id, i]));
    const edgeRank = new Int32Array(m);
    edges
      .map((_, i) => i)
      .sort((a, b) => compare_text(this.edgeIds[a]!, this.edgeIds[b]!))
      .forEach((edge, r) => (edgeRank[edge] = r));
    this.edgeFrom = new Int32Array(m);
    this.edgeTo = new Int32Array(m);
    this.edgeWeight = new Float64Array(m);
    const degree = new Int32Array(n + 1);
    for (let e = 0; e < m; e++) {
      const edge = edges[e]!;
      const from = this.nodeIndex.get(edge.from) ?? -1;
      const to = this.nodeIndex.get(edge.to) ?? -1;
      this.edgeFrom[e] = from;
      this.edgeTo[e] = to;
      const weight = this.base_weight(e, this.publicity);
      this.edgeWeight[e] = weight;
      if (weight > 0) {
        degree[from] = degree[from]! + 1;
        degree[to] = degree[to]! + 1;
      }
    }
    this.adjStart = new Int32Array(n + 1);
    for (let i = 0; i < n; i++) this.adjStart[i + 1] = this.adjStart[i]! + degree[i]!;
    const total = this.adjStart[n]!;
    const fill = this.adjStart.slice(0, n);
    const entryOther = new Int32Array(total);
    const entryEdge = new Int32Array(total);
    for (let e = 0; e < m; e++) {
      if (!(this.edgeWeight[e]! > 0)) continue;
      const from = this.edgeFrom[e]!;
      const to = this.edgeTo[e]!;
      let slot = fill[from]!++;
      entryOther[slot] = to;
      entryEdge[slot] = e;
      slot = fill[to]!++;
      entryOther[slot] = from;
      entryEdge[slot] = e;
    }
    // Each list in the order of the other node's id, then the edge's id.
    this.adjOther = new Int32Array(total);
    this.adjEdge = new Int32Array(total);
    this.adjWeight = new Float64Array(total);
    const slots: number[] = [];
    for (let i = 0; i < n; i++) {
      const start = this.adjStart[i]!;
      const end = this.adjStart[i + 1]!;
      slots.length = 0;
      for (let k = start; k < end; k++) slots.push(k);
      slots.sort(
        (a, b) =>
          rank[entryOther[a]!]! - rank[entryOther[b]!]! || edgeRank[entryEdge[a]!]! - edgeRank[entryEdge[b]!]!,
      );
      for (let k = 0; k < slots.length; k++) {
        const slot = slots[k]!;
        this.adjOther[start + k] = entryOther[slot]!;
        this.adjEdge[start + k] = entryEdge[slot]!;
        this.adjWeight[start + k] = this.edgeWeight[entryEdge[slot]!]!;
      }
    }

    this.crossStarts = order.filter((i) => this.nodeGroup[i]! >= 0);
    this.reachStarts = order.filter((i) => this.active[i] === 1 && this.sensitivity[i]! >= SENSITIVE_THRESHOLD);
    this.searchCount = this.crossStarts.length + this.reachStarts.length;
    this.keyCount = G * G + this.reachStarts.length;
  }

  // The lens weight of an edge for the given publicity levels; 0 for an edge whose ends are not
  // two different active nodes.
  base_weight(e: number, publicity: Int8Array): number {
    const from = this.edgeFrom[e]!;
    const to = this.edgeTo[e]!;
    if (from < 0 || to < 0 || from === to) return 0;
    if (this.active[from] !== 1 || this.active[to] !== 1) return 0;
    const edge = this.model.edges[e]!;
    const fromLevel = publicity[from]!;
    const toLevel = publicity[to]!;
    if (fromLevel < 0 || toLevel < 0) return 0;
    return lens_weight(
      this.rules,
      edge.relation,
      edge.confidence,
      PUBLICITY_ORDER[fromLevel]!,
      PUBLICITY_ORDER[toLevel]!,
    );
  }

  search_start(search: number): number {
    const cross = this.crossStarts.length;
    return search < cross ? this.crossStarts[search]! : this.reachStarts[search - cross]!;
  }

  is_cross(search: number): boolean {
    return search < this.crossStarts.length;
  }

  cross_key(a: number, b: number): number {
    return a * this.groupNames.length + b;
  }

  reach_key(search: number): number {
    const G = this.groupNames.length;
    return G * G + (search - this.crossStarts.length);
  }

  // The path's edges as text: "cross_group:" or "sensitive_reach:" and the edge ids (a reach path's
  // from the public end) joined with ".", or "sensitive_reach:node:" and the node for a sensitive
  // node that is public by itself. Paths of equal strength are listed in this text's order.
  edge_text(rec: PathRec): string {
    if (rec.text !== undefined) return rec.text;
    let text: string;
    if (rec.edges.length === 0) {
      text = "sensitive_reach:node:" + this.nodeIds[rec.nodes[0]!]!;
    } else if (rec.kind === "cross_group") {
      text = "cross_group:" + rec.edges.map((e) => this.edgeIds[e]!).join(".");
    } else {
      const parts: string[] = [];
      for (let k = rec.edges.length - 1; k >= 0; k--) parts.push(this.edgeIds[rec.edges[k]!]!);
      text = "sensitive_reach:" + parts.join(".");
    }
    rec.text = text;
    return text;
  }

  // The path's id, unique among the paths of one derivation. The edge text alone is not: one link
  // between two public sensitive nodes exposes each from the other over the same single edge, so a
  // reach path over edges also names the sensitive node it reaches ("sensitive_reach:e2.e1>s").
  path_id(rec: PathRec): string {
    if (rec.id !== undefined) return rec.id;
    const text = this.edge_text(rec);
    const id = rec.kind === "sensitive_reach" && rec.edges.length > 0 ? text + ">" + this.nodeIds[rec.nodes[0]!]! : text;
    rec.id = id;
    return id;
  }

  // Strongest first, then by edge text. Two reach paths over one edge between two public sensitive
  // nodes share that text; the key (the sensitive node, in id order) and then the nodes keep even
  // those in one fixed order.
  readonly compare_paths = (a: PathRec, b: PathRec): number => {
    if (a.strength !== b.strength) return a.strength > b.strength ? -1 : 1;
    const byText = compare_text(this.edge_text(a), this.edge_text(b));
    if (byText !== 0) return byText;
    if (a.key !== b.key) return a.key - b.key;
    return compare_text(
      a.nodes.map((i) => this.nodeIds[i]).join("\u0000"),
      b.nodes.map((i) => this.nodeIds[i]).join("\u0000"),
    );
  };

  // The path of a sensitive node that is public by itself, when it is.
  node_path(search: number, publicity: Int8Array): PathRec | null {
    if (this.is_cross(search)) return null;
    const start = this.search_start(search);
    if (publicity[start] !== PUBLIC_LEVEL) return null;
    return {
      kind: "sensitive_reach",
      search,
      tag: 0,
      key: this.reach_key(search),
      strength: 1,
      nodes: [start],
      edges: [],
    };
  }
}

const NO_OVERLAY_FLAGS = new WeakMap<Engine, Uint8Array>();

function base_flags(engine: Engine): Uint8Array {
  let flags = NO_OVERLAY_FLAGS.get(engine);
  if (flags === undefined) {
    flags = new Uint8Array(engine.model.edges.length);
    NO_OVERLAY_FLAGS.set(engine, flags);
  }
  return flags;
}

// One depth-first search. The budget is checked before each adjacency entry and then spent; once
// it is gone the search unwinds at once.
export class Searcher {
  private readonly onPath: Uint8Array;
  private readonly nodeStack: Int32Array;
  private readonly edgeStack: Int32Array;
  private readonly stamp: Int32Array;
  private stampValue = 0;
  private readonly edgeFlag: Uint8Array;
  private readonly edgeWeight: Float64Array;
  private readonly nodeFlag: Uint8Array | null;
  private readonly publicity: Int8Array;

  private budget = 0;
  private steps = 0;
  private stopped = false;
  private search = 0;
  private startGroup = -1;
  private paths: PathRec[] = [];
  private expanded: number[] | null = null;
  private traversed: number[] | null = null;
  private readonly edgeStamp: Int32Array;

  constructor(
    private readonly engine: Engine,
    overlay: Overlay | null,
  ) {
    const n = engine.nodeCount;
    const maxEdges = engine.rules.maxEdges;
    this.onPath = new Uint8Array(n);
    this.nodeStack = new Int32Array(maxEdges + 2);
    this.edgeStack = new Int32Array(maxEdges + 1);
    this.stamp = new Int32Array(n);
    this.edgeStamp = new Int32Array(engine.model.edges.length);
    if (overlay === null) {
      this.edgeFlag = base_flags(engine);
      this.edgeWeight = engine.edgeWeight;
      this.nodeFlag = null;
      this.publicity = engine.publicity;
    } else {
      this.edgeFlag = overlay.edgeFlag;
      this.edgeWeight = overlay.edgeWeight;
      this.nodeFlag = overlay.nodeFlag;
      this.publicity = overlay.publicity;
    }
  }

  // Runs search `search` with `budget` steps. `recordVisits` collects the nodes whose links were
  // looked at and the edges gone along (needed only for the recorded base searches).
  run(search: number, budget: number, recordVisits: boolean): SearchRecord {
    const engine = this.engine;
    const start = engine.search_start(search);
    this.search = search;
    this.budget = budget;
    this.steps = 0;
    this.stopped = false;
    this.paths = [];
    this.expanded = recordVisits ? [] : null;
    this.traversed = recordVisits ? [] : null;
    this.stampValue += 1;
    this.nodeStack[0] = start;
    this.onPath[start] = 1;
    if (engine.is_cross(search)) {
      this.startGroup = engine.nodeGroup[start]!;
      this.visit(start, 0, 1, true);
    } else {
      this.startGroup = -1;
      this.visit(start, 0, 1, false);
    }
    this.onPath[start] = 0;
    const record: SearchRecord = {
      steps: this.steps,
      complete: !this.stopped,
      paths: this.paths,
      expanded: this.expanded ?? [],
      traversed: this.traversed ?? [],
    };
    this.paths = [];
    this.expanded = null;
    this.traversed = null;
    return record;
  }

  private visit(v: number, depth: number, product: number, cross: boolean): void {
    const engine = this.engine;
    if (this.expanded !== null && this.stamp[v] !== this.stampValue) {
      this.stamp[v] = this.stampValue;
      this.expanded.push(v);
    }
    const start = engine.adjStart[v]!;
    const end = engine.adjStart[v + 1]!;
    if (depth >= engine.rules.maxEdges) {
      // Every entry here would be looked at and skipped for length: only the cost remains.
      this.spend(this.entry_count(v, start, end));
      return;
    }
    const decay = DECAY[depth + 1]!;
    const adjOther = engine.adjOther;
    const adjEdge = engine.adjEdge;
    const adjWeight = engine.adjWeight;
    const edgeFlag = this.edgeFlag;
    const onPath = this.onPath;
    for (let k = start; k < end; k++) {
      const e = adjEdge[k]!;
      let w = adjWeight[k]!;
      if (edgeFlag[e] === 1) {
        w = this.edgeWeight[e]!;
        if (!(w > 0)) continue;
      }
      if (this.budget <= 0) {
        this.stopped = true;
        return;
      }
      this.budget -= 1;
      this.steps += 1;
      const x = adjOther[k]!;
      if (onPath[x] === 1) continue;
      const p = product * w;
      if (p * decay < WEAKEST_PATH) continue;
      this.nodeStack[depth + 1] = x;
      this.edgeStack[depth] = e;
      if (cross) {
        const gx = engine.nodeGroup[x]!;
        if (gx >= 0) {
          const g = this.startGroup;
          if (gx > g && engine.linkingOk[g * engine.groupNames.length + gx] === 0) {
            this.went_along(e);
            this.record("cross_group", depth + 1, p * decay, engine.cross_key(g, gx));
          }
          continue;
        }
      } else if (this.publicity[x] === PUBLIC_LEVEL) {
        this.went_along(e);
        this.record("sensitive_reach", depth + 1, p * decay, engine.reach_key(this.search));
        continue;
      }
      this.went_along(e);
      onPath[x] = 1;
      this.visit(x, depth + 1, p, cross);
      onPath[x] = 0;
      if (this.stopped) return;
    }
  }

  private went_along(e: number): void {
    if (this.traversed !== null && this.edgeStamp[e] !== this.stampValue) {
      this.edgeStamp[e] = this.stampValue;
      this.traversed.push(e);
    }
  }

  private entry_count(v: number, start: number, end: number): number {
    if (this.nodeFlag === null || this.nodeFlag[v] !== 1) return end - start;
    let count = 0;
    for (let k = start; k < end; k++) {
      const e = this.engine.adjEdge[k]!;
      if (this.edgeFlag[e] !== 1 || this.edgeWeight[e]! > 0) count += 1;
    }
    return count;
  }

  private spend(count: number): void {
    if (count > this.budget) {
      this.steps += this.budget;
      this.budget = 0;
      this.stopped = true;
      return;
    }
    this.budget -= count;
    this.steps += count;
  }

  private record(kind: PathKind, edgeCount: number, strength: number, key: number): void {
    const nodes: number[] = new Array<number>(edgeCount + 1);
    const edges: number[] = new Array<number>(edgeCount);
    for (let i = 0; i <= edgeCount; i++) nodes[i] = this.nodeStack[i]!;
    for (let i = 0; i < edgeCount; i++) edges[i] = this.edgeStack[i]!;
    this.paths.push({ kind, search: this.search, tag: this.steps, key, strength, nodes, edges });
  }
}

// The paths a search contributes when it may take `take` steps of its record.
export function paths_within(record: SearchRecord, take: number): readonly PathRec[] {
  const paths = record.paths;
  if (take >= record.steps) return paths;
  let count = 0;
  while (count < paths.length && paths[count]!.tag <= take) count += 1;
  return count === paths.length ? paths : paths.slice(0, count);
}

// Runs every search in order with one shared allowance of steps. A search that had no steps left
// is recorded as an incomplete search of 0 steps.
export function record_searches(
  engine: Engine,
  allowance: number,
  from = 0,
  earlier: readonly SearchRecord[] = [],
): SearchRecord[] {
  const records = earlier.slice(0, from);
  let remaining = allowance;
  for (const record of records) remaining -= record.steps;
  const searcher = new Searcher(engine, null);
  for (let i = from; i < engine.searchCount; i++) {
    const record = searcher.run(i, remaining, true);
    remaining -= record.steps;
    records.push(record);
  }
  return records;
}
