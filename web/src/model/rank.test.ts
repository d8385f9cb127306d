import fc from "fast-check";
import { describe, expect, test } from "vitest";

import { derive } from "./derive";
import { candidate_fixes, to_identity_model, type Fix, type GraphAction, type IdentityGraphInput, type Lens } from "./index";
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

  test.each([
    ["a mid-sized graph", 120, 4, 250_000],
    ["a mid-sized graph whose budget runs out", 120, 6, 300],
  ])("gives the same list on %s", (_name, nodes, degree, budget) => {
    for (const seed of [1, 2, 3]) {
      const model = to_identity_model(generated_graph(nodes, degree, seed));
      const fixes = candidate_fixes(model);
      expect(derive(model, "persistent", budget).exhausted).toBe(budget < 250_000);
      expect(rank_fixes(model, fixes, "persistent", budget)).toEqual(
        rank_fixes_exhaustive(model, fixes, "persistent", budget),
      );
    }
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
