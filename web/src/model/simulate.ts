// What a set of actions would do to the score and the paths.
import { apply_graph_actions } from "./actions";
import { derivation } from "./derive";
import { SEARCH_BUDGET, STRENGTH_EPSILON } from "./rules";
import type {
  ExposurePath,
  GraphAction,
  IdentityModel,
  Lens,
  PairDelta,
  ScoreBreakdown,
  Simulation,
  WeakenedPath,
} from "./types";

export function score_breakdown(model: IdentityModel, lens: Lens): ScoreBreakdown {
  return derivation(model, lens).breakdown;
}

export function find_exposure_paths(model: IdentityModel, lens: Lens): readonly ExposurePath[] {
  return derivation(model, lens).breakdown.paths;
}

export function simulate_fixes(model: IdentityModel, actions: readonly GraphAction[], lens: Lens): Simulation {
  return simulate_with_budget(model, actions, lens, SEARCH_BUDGET);
}

export function simulate_with_budget(
  model: IdentityModel,
  actions: readonly GraphAction[],
  lens: Lens,
  budget: number,
): Simulation {
  const before = derivation(model, lens, budget).breakdown;
  if (actions.length === 0) {
    return {
      before,
      after: before,
      delta: 0,
      graphAfter: model,
      changedEdgeIds: [],
      changedNodeIds: [],
      brokenPaths: [],
      weakenedPaths: [],
      pairDeltas: before.pairs.map((pair) => ({ a: pair.a, b: pair.b, before: pair.value, after: pair.value })),
    };
  }
  const graphAfter = apply_graph_actions(model, actions);
  const after = derivation(graphAfter, lens, budget).breakdown;

  const nodesAfter = new Map(graphAfter.nodes.map((node) => [node.id, node]));
  const changedNodes = new Set(
    model.nodes.filter((node) => nodesAfter.get(node.id)?.publicity !== node.publicity).map((node) => node.id),
  );
  const edgesAfter = new Map(graphAfter.edges.map((edge) => [edge.id, edge]));
  const changedEdgeIds = model.edges
    .filter((edge) => {
      const later = edgesAfter.get(edge.id);
      return (
        later === undefined ||
        later.confidence !== edge.confidence ||
        changedNodes.has(edge.from) ||
        changedNodes.has(edge.to)
      );
    })
    .map((edge) => edge.id);

  const pathsAfter = new Map(after.paths.map((path) => [path.id, path]));
  const brokenPaths: ExposurePath[] = [];
  const weakenedPaths: WeakenedPath[] = [];
  for (const path of before.paths) {
    const later = pathsAfter.get(path.id);
    if (later === undefined) brokenPaths.push(path);
    else if (path.strength - later.strength > STRENGTH_EPSILON) {
      weakenedPaths.push({ path, before: path.strength, after: later.strength });
    }
  }
  const pairsAfter = new Map(after.pairs.map((pair) => [`${pair.a}\u0000${pair.b}`, pair.value]));
  const pairDeltas: PairDelta[] = before.pairs.map((pair) => ({
    a: pair.a,
    b: pair.b,
    before: pair.value,
    after: pairsAfter.get(`${pair.a}\u0000${pair.b}`) ?? 0,
  }));
  return {
    before,
    after,
    delta: before.score - after.score,
    graphAfter,
    changedEdgeIds,
    changedNodeIds: [...changedNodes],
    brokenPaths,
    weakenedPaths,
    pairDeltas,
  };
}
