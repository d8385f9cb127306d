import fc from "fast-check";
import { describe, expect, test } from "vitest";

import { derive } from "./derive";
import {
  LENSES,
  candidate_fixes,
  to_identity_model,
  type Fix,
  type GraphAction,
  type IdentityGraphInput,
  type IdentityModel,
  type Lens,
} from "./index";
import { broken_path_ids, rank_fixes, rank_fixes_async, rank_fixes_exhaustive } from "./rank";
import { simulate_with_budget } from "./simulate";
import { generated_graph } from "./test_generator";
import { arb_graph, arb_lens } from "./test_arbitraries";

// Fixes beyond the candidates: several actions at once, semi-public nodes (which let searches go
// on past a node that used to stop them), weaker confidences and ids the graph does not have.
function arb_fixes(graph: IdentityGraphInput): fc.Arbitrary<Fix[]> {
  const nodeIds = [...graph.nodes.map((n) => n.id), "missing-node"];
  const edgeIds = [...graph.edges.map((e) => e.id), "missing-edge"];
  const action: fc.Arbitrary<GraphAction> = fc.oneof(
    fc.record({ type: fc.constant("remove_node" as const), nodeId: fc.constantFrom(...nodeIds) }),
    fc.record({ type: fc.constant("remove_edge" as const), edgeId: fc.constantFrom(...edgeIds) }),
    fc.record({
      type: fc.constant("set_publicity" as const),
      nodeId: fc.constantFrom(...nodeIds),
      publicity: fc.constantFrom("public" as const, "semi_public" as const, "private" as const),
    }),
    fc.record({
      type: fc.constant("set_confidence" as const),
      edgeId: fc.constantFrom(...edgeIds),
      confidence: fc.double({ min: -0.5, max: 1.5, noNaN: true }),
    }),
  );
  return fc.array(
    fc.record({
      actions: fc.array(action, { minLength: 0, maxLength: 3 }),
      effort: fc.constantFrom("easy" as const, "moderate" as const, "involved" as const),
      target: fc.option(fc.constantFrom(...nodeIds), { nil: undefined }),
    }),
    { maxLength: 8 },
  ).map((list) =>
    list.map(
      (entry, i): Fix => ({
        id: `extra:${i}`,
        kind: "edit_bio",
        title: `Extra ${i}`,
        actions: entry.actions,
        effort: entry.effort,
        ...(entry.target === undefined ? {} : { targetNodeId: entry.target }),
      }),
    ),
  );
}

const graph_and_fixes = (shape: { maxNodes: number; maxEdges: number }) =>
  arb_graph(shape).chain((graph) => fc.tuple(fc.constant(graph), arb_fixes(graph)));

describe("fast ranking against the plain ranking", () => {
  test("gives the same list on random graphs and fixes", () => {
    fc.assert(
      fc.property(graph_and_fixes({ maxNodes: 12, maxEdges: 30 }), arb_lens, ([graph, extra], lens) => {
        const model = to_identity_model(graph);
        const fixes = [...candidate_fixes(model), ...extra];
        expect(rank_fixes(model, fixes, lens)).toEqual(rank_fixes_exhaustive(model, fixes, lens));
      }),
      { numRuns: 200 },
    );
  }, 60_000);

  // Small budgets run out part-way through the derivation, so each fix changes which searches
  // still get steps: the replay of the budget is what is under test here.
  test("gives the same list when the search budget runs out", () => {
    fc.assert(
      fc.property(
        graph_and_fixes({ maxNodes: 12, maxEdges: 30 }),
        arb_lens,
        fc.integer({ min: 0, max: 80 }),
        ([graph, extra], lens, budget) => {
          const model = to_identity_model(graph);
          const fixes = [...candidate_fixes(model), ...extra];
          expect(rank_fixes(model, fixes, lens, budget)).toEqual(rank_fixes_exhaustive(model, fixes, lens, budget));
        },
      ),
      { numRuns: 200 },
    );
  }, 60_000);

  // The same list, and for every fix on it the same broken paths (each list sorted).
  const same_ranking = (model: IdentityModel, fixes: readonly Fix[], lens: Lens, budget: number) => {
    const fast = rank_fixes(model, fixes, lens, budget);
    const plain = rank_fixes_exhaustive(model, fixes, lens, budget);
    expect(fast).toEqual(plain);
    plain.forEach((fix, i) => {
      expect([...broken_path_ids(fast[i]!)!].sort(), fix.id).toEqual([...broken_path_ids(fix)!].sort());
    });
  };

  test.each([
    ["a mid-sized graph", 120, 4, 250_000],
    ["a mid-sized graph whose budget runs out", 120, 6, 300],
  ])("gives the same list on %s under every lens", (_name, nodes, degree, budget) => {
    for (const seed of [1, 2, 3]) {
      const model = to_identity_model(generated_graph(nodes, degree, seed));
      const fixes = candidate_fixes(model);
      expect(derive(model, "persistent", budget).exhausted).toBe(budget < 250_000);
      for (const lens of LENSES) same_ranking(model, fixes, lens, budget);
    }
  }, 60_000);

  // A budget that runs out part-way through a graph shaped like the real ones: nearly every fix
  // saves steps before the cut, which the searches after it then spend, and a removed or hidden
  // sensitive start loses its own path even where no steps are left for it.
  test("gives the same list when the steps a fix saves move the end of the budget", () => {
    fc.assert(
      fc.property(
        fc.integer({ min: 24, max: 70 }),
        fc.integer({ min: 3, max: 7 }),
        fc.integer({ min: 1, max: 10_000 }),
        fc.double({ min: 0.05, max: 0.95, noNaN: true }),
        arb_lens,
        (nodes, degree, seed, share, lens) => {
          const model = to_identity_model(generated_graph(nodes, degree, seed));
          const total = derive(model, lens).records.reduce((sum, record) => sum + record.steps, 0);
          const budget = Math.floor(total * share);
          same_ranking(model, candidate_fixes(model), lens, budget);
        },
      ),
      { numRuns: 60 },
    );
  }, 120_000);

  // More than 50 paths join one pair of groups here, so a fix that breaks a kept path lets one
  // from behind the cut move up, and one that only weakens a kept path can push it behind the
  // cut. Besides the candidates: fixes that weaken links of the strongest paths, a little or
  // below the weakest path kept, and that make public nodes on them semi-public (a search then
  // goes on past them).
  test("gives the same list when a pair holds more than 50 paths", () => {
    const lens = "persistent";
    const model = to_identity_model(generated_graph(200, 12, 1));
    const d = derive(model, lens);
    expect(d.keyPaths.some((list) => list.length > 50)).toBe(true);
    const confidence = new Map(model.edges.map((edge) => [edge.id, edge.confidence]));
    const publicity = new Map(model.nodes.map((node) => [node.id, node.publicity]));
    const extra: Fix[] = [];
    const add = (actions: GraphAction[]) =>
      extra.push({ id: `extra:${extra.length}`, kind: "edit_bio", title: "Extra", actions, effort: "easy" });
    d.breakdown.paths.slice(0, 120).forEach((path, i) => {
      const edgeId = path.edgeIds[i % Math.max(1, path.edgeIds.length)];
      if (edgeId !== undefined) {
        const factor = i % 3 === 0 ? 0.2 : 0.85;
        add([{ type: "set_confidence", edgeId, confidence: confidence.get(edgeId)! * factor }]);
      }
      const inner = path.nodeIds.find((id) => publicity.get(id) === "public");
      if (i % 4 === 0 && inner !== undefined) add([{ type: "set_publicity", nodeId: inner, publicity: "semi_public" }]);
      if (i % 5 === 0 && path.edgeIds.length > 1) {
        add([
          { type: "set_confidence", edgeId: path.edgeIds[0]!, confidence: 0.5 },
          { type: "remove_edge", edgeId: path.edgeIds[1]! },
        ]);
      }
    });
    same_ranking(model, [...candidate_fixes(model), ...extra], lens, 250_000);
  }, 60_000);
});

describe("the paths each ranked fix breaks", () => {
  // What a page that lists the fixes breaking each path reads instead of simulating every fix.
  const simulated_ids = (model: ReturnType<typeof to_identity_model>, fix: Fix, lens: Lens, budget: number) =>
    [...new Set(simulate_with_budget(model, fix.actions, lens, budget).brokenPaths.map((path) => path.id))].sort();

  test("are the paths a simulation of the fix alone breaks, with and without a spent budget", () => {
    fc.assert(
      fc.property(
        graph_and_fixes({ maxNodes: 12, maxEdges: 30 }),
        arb_lens,
        fc.constantFrom(250_000, 40),
        ([graph, extra], lens, budget) => {
          const model = to_identity_model(graph);
          const fixes = [...candidate_fixes(model), ...extra];
          for (const ranked of [rank_fixes(model, fixes, lens, budget), rank_fixes_exhaustive(model, fixes, lens, budget)]) {
            for (const fix of ranked) {
              const ids = broken_path_ids(fix);
              expect(ids?.length, fix.id).toBe(new Set(ids).size);
              expect([...ids!].sort(), fix.id).toEqual(simulated_ids(model, fix, lens, budget));
            }
          }
        },
      ),
      { numRuns: 150 },
    );
  }, 60_000);

  test("are unknown for a fix that no ranking produced", () => {
    const model = to_identity_model(generated_graph(40, 3, 5));
    const [first] = rank_fixes(model, candidate_fixes(model), "persistent");
    expect(first).toBeDefined();
    expect(broken_path_ids({ ...first! })).toBeUndefined();
  });
});

describe("ranking without blocking the page", () => {
  test("the sliced ranking yields between slices, gives the same list and memoises it", async () => {
    const model = to_identity_model(generated_graph(80, 4, 7));
    const fixes = candidate_fixes(model);
    let turns = 0;
    const counter = setInterval(() => (turns += 1), 0);
    const ranked = await rank_fixes_async(model, fixes, "aggregator", { sliceMs: 0 });
    clearInterval(counter);
    expect(turns).toBeGreaterThan(0);
    expect(ranked).toEqual(rank_fixes_exhaustive(model, fixes, "aggregator"));
    expect(rank_fixes(model, fixes, "aggregator")).toBe(ranked);
  });

  test("a cancelled ranking stops with an abort error", async () => {
    const model = to_identity_model(generated_graph(80, 4, 8));
    const controller = new AbortController();
    controller.abort();
    await expect(rank_fixes_async(model, candidate_fixes(model), "casual", { signal: controller.signal })).rejects.toThrow(
      "The ranking was cancelled",
    );
  });
});
