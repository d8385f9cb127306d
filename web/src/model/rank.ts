// Ranking of fixes by how much each one alone lowers the score.
//
// Simulating a fix means deriving the whole graph again, and the ranking simulates every
// candidate: done plainly that is (fixes x derivation) and freezes the page on large graphs. The
// ranking here gets the same numbers, to the last bit, from the one derivation of the graph as it
// is:
// - most fixes only remove or weaken links, so they change nothing but the paths over those links:
//   touched_paths.ts looks those up in the base derivation and combines only the keys they fed;
// - when the base derivation's search budget ran out, the steps each search takes matter too:
//   budget_trace.ts works out, from a trace of every step, which steps a fix takes away and where
//   the budget now runs out, again without searching;
// - the others (a link that is weakened but still counts, a node that stops being public while its
//   links still count) replay the base derivation's searches (rank_replay.ts), running again only
//   those the fix touches.
// The numbers of all fixes go into typed arrays; objects are made only for the fixes that make the
// list. rank_fixes_exhaustive (below) is the plain definition, kept as the reference for tests and
// the benchmark.
import { model_index } from "./actions";
import { BudgetTrace } from "./budget_trace";
import { derivation, type Derivation } from "./derive";
import { PUBLIC_LEVEL, type PathRec } from "./engine";
import { FixMarks } from "./fix_marks";
import { ReplayRanker } from "./rank_replay";
import { Rescorer, type FixOutcome } from "./rescore";
import { SEARCH_BUDGET, compare_text } from "./rules";
import { simulate_with_budget } from "./simulate";
import { TouchedPaths, type FixNumbers } from "./touched_paths";
import type { Effort, Fix, IdentityModel, Lens, RankedFix } from "./types";

const EFFORT_WEIGHT: Readonly<Record<Effort, number>> = { easy: 1, moderate: 0.85, involved: 0.7 };

// Per ranked fix, the ids of the exposure paths it breaks on its own: the ranking evaluated every
// fix already, so a page that shows which fixes break a path reads them here instead of
// simulating again.
const brokenByFix = new WeakMap<RankedFix, () => readonly string[]>();

// The ids of the paths a fix of rank_fixes' list breaks (each id once), or undefined for a fix
// that did not come from a ranking.
export function broken_path_ids(fix: RankedFix): readonly string[] | undefined {
  return brokenByFix.get(fix)?.();
}

function once(ids: () => readonly string[]): () => readonly string[] {
  let found: readonly string[] | undefined;
  return () => (found ??= [...new Set(ids())]);
}

// The numbers of every fix of one ranking, by the fix's place in the list.
class Outcomes implements FixNumbers {
  readonly gains: Float64Array;
  readonly deltas: Float64Array;
  readonly broken: Int32Array;
  readonly confidences: Float64Array;
  // What evaluate() writes for one fix before it is stored.
  gain = 0;
  delta = 0;
  pathsBroken = 0;
  maxConfidence = 0;

  constructor(count: number) {
    this.gains = new Float64Array(count);
    this.deltas = new Float64Array(count);
    this.broken = new Int32Array(count);
    this.confidences = new Float64Array(count);
  }

  store(i: number, numbers: FixNumbers): void {
    this.gains[i] = numbers.gain;
    this.deltas[i] = numbers.delta;
    this.broken[i] = numbers.pathsBroken;
    this.confidences[i] = numbers.maxConfidence;
  }
}

function explanation(pathsBroken: number, maxConfidence: number, targetPublic: boolean): string[] {
  const lines: string[] = [];
  const n = pathsBroken;
  lines.push(n > 0 ? `Breaks ${n} exposure ${n === 1 ? "path" : "paths"}` : "Weakens existing exposure paths");
  if (maxConfidence > 0) lines.push(`${Math.round(maxConfidence * 100)}% confidence`);
  if (targetPublic) lines.push("public");
  return lines;
}

// The list: fixes that gain something or break a path, best first.
function finish(
  fixes: readonly Fix[],
  outcomes: Outcomes,
  is_public: (nodeId: string) => boolean,
  broken_ids: (i: number) => () => readonly string[],
): RankedFix[] {
  const ranked: RankedFix[] = [];
  for (let i = 0; i < fixes.length; i++) {
    const fix = fixes[i]!;
    const rank = outcomes.gains[i]! * (EFFORT_WEIGHT[fix.effort] ?? 0);
    const pathsBroken = outcomes.broken[i]!;
    if (!(rank > 0) && pathsBroken === 0) continue;
    const maxConfidence = outcomes.confidences[i]!;
    const target = fix.targetNodeId;
    const ranked_fix: RankedFix = {
      ...fix,
      delta: outcomes.deltas[i]!,
      rank,
      pathsBroken,
      maxConfidence,
      explanation: explanation(pathsBroken, maxConfidence, target !== undefined && is_public(target)),
    };
    brokenByFix.set(ranked_fix, once(broken_ids(i)));
    ranked.push(ranked_fix);
  }
  return ranked.sort(
    (a, b) =>
      b.rank - a.rank ||
      b.pathsBroken - a.pathsBroken ||
      b.maxConfidence - a.maxConfidence ||
      compare_text(a.id, b.id),
  );
}

// The plain definition: every fix simulated on a fresh derivation of the changed graph.
export function rank_fixes_exhaustive(
  model: IdentityModel,
  fixes: readonly Fix[],
  lens: Lens,
  budget: number = SEARCH_BUDGET,
): RankedFix[] {
  const confidenceOf = new Map(model.edges.map((edge) => [edge.id, edge.confidence]));
  const outcomes = new Outcomes(fixes.length);
  const brokenIds: (() => readonly string[])[] = [];
  fixes.forEach((fix, i) => {
    const simulation = simulate_with_budget(model, fix.actions, lens, budget);
    let maxConfidence = 0;
    for (const id of simulation.changedEdgeIds) {
      const confidence = confidenceOf.get(id)!;
      if (confidence > maxConfidence) maxConfidence = confidence;
    }
    outcomes.store(i, {
      gain: simulation.before.raw - simulation.after.raw,
      delta: simulation.delta,
      pathsBroken: simulation.brokenPaths.length,
      maxConfidence,
    });
    brokenIds[i] = () => simulation.brokenPaths.map((path) => path.id);
  });
  const nodes = model_index(model).nodes;
  return finish(fixes, outcomes, (id) => nodes.get(id)?.publicity === "public", (i) => brokenIds[i]!);
}

// Everything the ranking keeps between fixes for one model and lens.
class Ranker {
  private readonly marks: FixMarks;
  // Only while every search ran to its end.
  private readonly touched: TouchedPaths | null;
  private rescorer: Rescorer | undefined;
  private trace: BudgetTrace | undefined;
  private replayer: ReplayRanker | undefined;

  constructor(private readonly d: Derivation) {
    this.marks = new FixMarks(d.engine);
    this.touched = d.exhausted ? null : new TouchedPaths(d, this.marks);
  }

  // Each made the first time a fix needs it: most rankings never need the replay.
  private rescore(): Rescorer {
    return (this.rescorer ??= new Rescorer(this.d));
  }

  private budget_trace(): BudgetTrace {
    return (this.trace ??= new BudgetTrace(this.d, this.marks, this.rescore()));
  }

  private replay(): ReplayRanker {
    return (this.replayer ??= new ReplayRanker(this.d, this.rescore()));
  }

  private searched(fix: Fix): FixOutcome {
    if (this.d.exhausted) {
      this.marks.read(fix.actions);
      const outcome = this.budget_trace().evaluate(fix);
      if (outcome !== null) return outcome;
    }
    return this.replay().evaluate(fix);
  }

  // Stores fix i's numbers; answers the ids of the paths it breaks when they are known already.
  evaluate(fix: Fix, i: number, outcomes: Outcomes): FixOutcome["brokenIds"] | undefined {
    if (this.touched?.evaluate(fix.actions, outcomes) === true) {
      outcomes.store(i, outcomes);
      return undefined;
    }
    const outcome = this.searched(fix);
    outcomes.store(i, outcome);
    return outcome.brokenIds;
  }

  broken_ids(fix: Fix): readonly string[] {
    const broken: PathRec[] = [];
    const numbers: FixNumbers = { gain: 0, delta: 0, pathsBroken: 0, maxConfidence: 0 };
    if (this.touched?.evaluate(fix.actions, numbers, broken) === true) return broken.map((path) => this.d.engine.path_id(path));
    return this.searched(fix).brokenIds();
  }

  is_public(nodeId: string): boolean {
    const engine = this.d.engine;
    const v = engine.nodeIndex.get(nodeId);
    return v !== undefined && engine.publicity[v] === PUBLIC_LEVEL;
  }
}

const rankers = new WeakMap<Derivation, Ranker>();

function ranker_for(model: IdentityModel, lens: Lens, budget: number): Ranker {
  const d = derivation(model, lens, budget);
  let ranker = rankers.get(d);
  if (ranker === undefined) {
    ranker = new Ranker(d);
    rankers.set(d, ranker);
  }
  return ranker;
}

// One unit of work per fix, so callers can spread the ranking over several frames.
export function* rank_steps(
  model: IdentityModel,
  fixes: readonly Fix[],
  lens: Lens,
  budget: number = SEARCH_BUDGET,
): Generator<void, RankedFix[], void> {
  const ranker = ranker_for(model, lens, budget);
  yield;
  const outcomes = new Outcomes(fixes.length);
  const known = new Map<number, () => readonly string[]>();
  for (let i = 0; i < fixes.length; i++) {
    const ids = ranker.evaluate(fixes[i]!, i, outcomes);
    if (ids !== undefined) known.set(i, ids);
    yield;
  }
  return finish(
    fixes,
    outcomes,
    (id) => ranker.is_public(id),
    (i) => known.get(i) ?? (() => ranker.broken_ids(fixes[i]!)),
  );
}

const rankings = new WeakMap<IdentityModel, Map<string, WeakMap<readonly Fix[], readonly RankedFix[]>>>();

function memo_for(model: IdentityModel, lens: Lens, budget: number): WeakMap<readonly Fix[], readonly RankedFix[]> {
  let perModel = rankings.get(model);
  if (perModel === undefined) {
    perModel = new Map();
    rankings.set(model, perModel);
  }
  const key = budget === SEARCH_BUDGET ? lens : `${lens}:${budget}`;
  let perLens = perModel.get(key);
  if (perLens === undefined) {
    perLens = new WeakMap();
    perModel.set(key, perLens);
  }
  return perLens;
}

export function rank_fixes(
  model: IdentityModel,
  fixes: readonly Fix[],
  lens: Lens,
  budget: number = SEARCH_BUDGET,
): readonly RankedFix[] {
  const memo = memo_for(model, lens, budget);
  const cached = memo.get(fixes);
  if (cached !== undefined) return cached;
  const steps = rank_steps(model, fixes, lens, budget);
  let next = steps.next();
  while (next.done !== true) next = steps.next();
  memo.set(fixes, next.value);
  return next.value;
}

// The cached ranking, if this model, fix list and lens were ranked already.
export function cached_ranking(
  model: IdentityModel,
  fixes: readonly Fix[],
  lens: Lens,
): readonly RankedFix[] | undefined {
  return memo_for(model, lens, SEARCH_BUDGET).get(fixes);
}

export interface RankOptions {
  readonly signal?: AbortSignal;
  // Longest stretch of work between two yields, in milliseconds.
  readonly sliceMs?: number;
  readonly budget?: number;
}

function abort_error(): Error {
  return new DOMException("The ranking was cancelled", "AbortError");
}

// Lets the page paint and answer input between slices of work.
function next_turn(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  if (scheduler?.yield !== undefined) return scheduler.yield();
  if (typeof MessageChannel !== "undefined") {
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });
  }
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// rank_fixes in slices of at most sliceMs (plus one fix), yielding to the page in between.
export async function rank_fixes_async(
  model: IdentityModel,
  fixes: readonly Fix[],
  lens: Lens,
  options: RankOptions = {},
): Promise<readonly RankedFix[]> {
  const budget = options.budget ?? SEARCH_BUDGET;
  const memo = memo_for(model, lens, budget);
  const cached = memo.get(fixes);
  if (cached !== undefined) return cached;
  const sliceMs = options.sliceMs ?? 8;
  const steps = rank_steps(model, fixes, lens, budget);
  let sliceStart = performance.now();
  for (;;) {
    if (options.signal?.aborted === true) throw abort_error();
    const next = steps.next();
    if (next.done === true) {
      memo.set(fixes, next.value);
      return next.value;
    }
    if (performance.now() - sliceStart >= sliceMs) {
      await next_turn();
      sliceStart = performance.now();
    }
  }
}
