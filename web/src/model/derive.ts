// The derivation of one model under one lens: the searches, the paths kept per key and the score.
import { Engine, record_searches, type PathRec, type SearchRecord } from "./engine";
import {
  GROUP_TERM_WEIGHT,
  PATHS_PER_KEY,
  SEARCH_BUDGET,
  SENSITIVE_TERM_WEIGHT,
  severity_of,
} from "./rules";
import {
  MODEL_VERSION,
  type ExposurePath,
  type IdentityModel,
  type Lens,
  type ScoreBreakdown,
} from "./types";

export interface Derivation {
  readonly engine: Engine;
  readonly budget: number;
  readonly records: readonly SearchRecord[];
  // True when some search was cut short by the budget.
  readonly exhausted: boolean;
  // Every path found, per key, strongest first.
  readonly keyPaths: readonly (readonly PathRec[])[];
  // The first PATHS_PER_KEY of each key.
  readonly kept: readonly (readonly PathRec[])[];
  // Pairs of groups that may be linked, as group indices, in plain text order of the groups.
  readonly pairA: Int32Array;
  readonly pairB: Int32Array;
  readonly pairValues: Float64Array;
  // Per reach search (in the order of the sensitive nodes' ids).
  readonly reachValues: Float64Array;
  readonly raw: number;
  readonly breakdown: ScoreBreakdown;
}

// 1 - the product of (1 - s) over the three strongest paths; the lists are kept strongest first.
export function combine(paths: readonly PathRec[]): number {
  let product = 1;
  const count = Math.min(3, paths.length);
  for (let i = 0; i < count; i++) product *= 1 - paths[i]!.strength;
  return 1 - product;
}

export function group_term(values: ArrayLike<number>): number {
  if (values.length === 0) return 0;
  const sorted = Array.from(values).sort((a, b) => b - a);
  let sum = 0;
  const count = Math.min(3, sorted.length);
  for (let i = 0; i < count; i++) sum += sorted[i]!;
  return sum / count;
}

export function sensitive_term(sensitivities: ArrayLike<number>, reaches: ArrayLike<number>): number {
  let product = 1;
  for (let i = 0; i < reaches.length; i++) product *= 1 - Math.min(1, sensitivities[i]!) * reaches[i]!;
  return 1 - product;
}

export function raw_score(groupTerm: number, sensitiveTerm: number): number {
  return 100 * Math.min(1, GROUP_TERM_WEIGHT * groupTerm + SENSITIVE_TERM_WEIGHT * sensitiveTerm);
}

export function pairs_of(engine: Engine): { pairA: Int32Array; pairB: Int32Array } {
  const G = engine.groupNames.length;
  const a: number[] = [];
  const b: number[] = [];
  for (let i = 0; i < G; i++) {
    for (let j = i + 1; j < G; j++) {
      if (engine.linkingOk[i * G + j] === 1) continue;
      a.push(i);
      b.push(j);
    }
  }
  return { pairA: Int32Array.from(a), pairB: Int32Array.from(b) };
}

export function reach_sensitivities(engine: Engine): Float64Array {
  return Float64Array.from(engine.reachStarts, (node) => engine.sensitivity[node]!);
}

export function sort_and_cap(engine: Engine, keyPaths: PathRec[][]): PathRec[][] {
  return keyPaths.map((list) => {
    list.sort(engine.compare_paths);
    return list.length > PATHS_PER_KEY ? list.slice(0, PATHS_PER_KEY) : list;
  });
}

function path_view(engine: Engine, rec: PathRec): ExposurePath {
  const id = engine.path_id(rec);
  const strength = rec.strength;
  const severity = severity_of(strength);
  if (rec.kind === "cross_group") {
    const G = engine.groupNames.length;
    const a = engine.groupNames[Math.floor(rec.key / G)]!;
    const b = engine.groupNames[rec.key % G]!;
    return {
      id,
      kind: "cross_group",
      nodeIds: rec.nodes.map((i) => engine.nodeIds[i]!),
      edgeIds: rec.edges.map((e) => engine.edgeIds[e]!),
      strength,
      severity,
      groupPair: [a, b],
    };
  }
  return {
    id,
    kind: "sensitive_reach",
    nodeIds: rec.nodes.map((i) => engine.nodeIds[i]!).reverse(),
    edgeIds: rec.edges.map((e) => engine.edgeIds[e]!).reverse(),
    strength,
    severity,
    sensitiveNodeId: engine.nodeIds[rec.nodes[0]!]!,
  };
}

export function derive(model: IdentityModel, lens: Lens, budget: number = SEARCH_BUDGET): Derivation {
  const engine = new Engine(model, lens);
  const records = record_searches(engine, budget);
  const keyPaths: PathRec[][] = Array.from({ length: engine.keyCount }, () => []);
  let exhausted = false;
  for (let s = 0; s < engine.searchCount; s++) {
    const record = records[s]!;
    if (!record.complete) exhausted = true;
    const nodePath = engine.node_path(s, engine.publicity);
    if (nodePath !== null) keyPaths[nodePath.key]!.push(nodePath);
    for (const path of record.paths) keyPaths[path.key]!.push(path);
  }
  const kept = sort_and_cap(engine, keyPaths);

  const { pairA, pairB } = pairs_of(engine);
  const pairValues = new Float64Array(pairA.length);
  for (let p = 0; p < pairA.length; p++) pairValues[p] = combine(kept[engine.cross_key(pairA[p]!, pairB[p]!)]!);
  const reachValues = new Float64Array(engine.reachStarts.length);
  const cross = engine.crossStarts.length;
  for (let r = 0; r < reachValues.length; r++) reachValues[r] = combine(kept[engine.reach_key(cross + r)]!);
  const groupTerm = group_term(pairValues);
  const sensitiveTerm = sensitive_term(reach_sensitivities(engine), reachValues);
  const raw = raw_score(groupTerm, sensitiveTerm);

  const allKept = kept.flat().sort(engine.compare_paths);
  const breakdown: ScoreBreakdown = {
    modelVersion: MODEL_VERSION,
    lens,
    score: Math.round(raw),
    raw,
    groupTerm,
    sensitiveTerm,
    pairs: Array.from(pairA, (a, p) => ({
      a: engine.groupNames[a]!,
      b: engine.groupNames[pairB[p]!]!,
      value: pairValues[p]!,
    })),
    sensitive: engine.reachStarts.map((node, r) => ({
      nodeId: engine.nodeIds[node]!,
      sensitivity: engine.sensitivity[node]!,
      reach: reachValues[r]!,
    })),
    paths: allKept.map((rec) => path_view(engine, rec)),
  };
  return {
    engine,
    budget,
    records,
    exhausted,
    keyPaths,
    kept,
    pairA,
    pairB,
    pairValues,
    reachValues,
    raw,
    breakdown,
  };
}

const derivations = new WeakMap<IdentityModel, Map<string, Derivation>>();

// Memoised per model object, lens and budget (the budget differs only in tests).
export function derivation(model: IdentityModel, lens: Lens, budget: number = SEARCH_BUDGET): Derivation {
  let perModel = derivations.get(model);
  if (perModel === undefined) {
    perModel = new Map();
    derivations.set(model, perModel);
  }
  const key = budget === SEARCH_BUDGET ? lens : `${lens}:${budget}`;
  let found = perModel.get(key);
  if (found === undefined) {
    found = derive(model, lens, budget);
    perModel.set(key, found);
  }
  return found;
}
