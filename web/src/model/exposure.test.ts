import { describe, expect, test } from "vitest";

import { derive } from "./derive";
import { broken_path_ids, rank_fixes_exhaustive } from "./rank";
import {
  ModelInputError,
  apply_graph_actions,
  candidate_fixes,
  find_exposure_paths,
  rank_fixes,
  score_breakdown,
  simulate_fixes,
  to_identity_model,
  type Lens,
} from "./index";
import { edge, model_of, node } from "./test_graphs";

// Two groups joined through one ungrouped node by two full-confidence links between public nodes.
const bridged = model_of(
  [node("a", { groupId: "g1" }), node("m"), node("b", { groupId: "g2" })],
  [edge("e1", "a", "m"), edge("e2", "m", "b")],
);

describe("exposure paths", () => {
  test("a graph without groups and without sensitive nodes scores 0 and has no paths", () => {
    const model = model_of([node("a"), node("b"), node("c")], [edge("e1", "a", "b"), edge("e2", "b", "c")]);
    const breakdown = score_breakdown(model, "persistent");
    expect(breakdown).toMatchObject({ score: 0, raw: 0, groupTerm: 0, sensitiveTerm: 0, pairs: [], paths: [] });
  });

  test("a public sensitive node is exposed by itself", () => {
    const model = model_of([node("s", { sensitivity: 0.6, kind: "phone" })], []);
    const breakdown = score_breakdown(model, "persistent");
    expect(breakdown.paths).toEqual([
      {
        id: "sensitive_reach:node:s",
        kind: "sensitive_reach",
        nodeIds: ["s"],
        edgeIds: [],
        strength: 1,
        severity: "critical",
        sensitiveNodeId: "s",
      },
    ]);
    expect(breakdown.sensitiveTerm).toBeGreaterThanOrEqual(0.6);
  });

  test("two groups bridged by one ungrouped node give one critical path of strength 0.9", () => {
    const breakdown = score_breakdown(bridged, "persistent");
    expect(breakdown.paths).toEqual([
      {
        id: "cross_group:e1.e2",
        kind: "cross_group",
        nodeIds: ["a", "m", "b"],
        edgeIds: ["e1", "e2"],
        strength: 0.9,
        severity: "critical",
        groupPair: ["g1", "g2"],
      },
    ]);
    expect(breakdown.pairs).toEqual([{ a: "g1", b: "g2", value: 0.9 }]);
    expect(breakdown.score).toBe(50);
  });

  test("groups whose linking is fine give no path and no pair", () => {
    const model = model_of(bridged.nodes, bridged.edges, [{ a: "g2", b: "g1", intent: "linking_ok" }]);
    expect(score_breakdown(model, "persistent")).toMatchObject({ pairs: [], paths: [], score: 0 });
  });

  test("keep_separate changes nothing", () => {
    const model = model_of(bridged.nodes, bridged.edges, [{ a: "g1", b: "g2", intent: "keep_separate" }]);
    expect(score_breakdown(model, "persistent").raw).toBe(score_breakdown(bridged, "persistent").raw);
  });

  test("a path weaker than 0.15 is neither recorded nor searched past", () => {
    // similar_username at 0.28 confidence weighs 0.14.
    const model = model_of(
      [node("a", { groupId: "g1" }), node("m"), node("b", { groupId: "g2" })],
      [edge("e1", "a", "m", "similar_username", 0.28), edge("e2", "m", "b"), edge("e3", "a", "b", "similar_username", 0.28)],
    );
    const d = derive(model, "persistent");
    expect(d.breakdown.paths).toEqual([]);
    // a looks at its two links and goes no further.
    expect(d.records[0]!.steps).toBe(2);
  });

  test.each<[string, Lens, number]>([
    ["persistent", "persistent", 2],
    ["casual", "casual", 0],
  ])("the %s observer and long chains or avatars", (_name, lens, count) => {
    const model = model_of(
      [
        node("a", { groupId: "g1" }),
        node("m1"),
        node("m2"),
        node("b", { groupId: "g2" }),
        node("c", { groupId: "g3" }),
      ],
      [edge("e1", "a", "m1"), edge("e2", "m1", "m2"), edge("e3", "m2", "b"), edge("e4", "a", "c", "same_avatar")],
    );
    expect(find_exposure_paths(model, lens)).toHaveLength(count);
  });

  test.each<[string, Lens, number, "public" | "semi_public", number]>([
    ["casual sees confident links", "casual", 0.8, "public", 1],
    ["casual ignores doubtful links", "casual", 0.79, "public", 0],
    ["casual ignores semi-public ends", "casual", 1, "semi_public", 0],
    ["the aggregator sees semi-public ends", "aggregator", 0.4, "semi_public", 1],
  ])("lens thresholds: %s", (_name, lens, confidence, publicity, count) => {
    const model = model_of(
      [node("a", { groupId: "g1", publicity }), node("b", { groupId: "g2" })],
      [edge("e1", "a", "b", "links_to", confidence)],
    );
    expect(find_exposure_paths(model, lens)).toHaveLength(count);
  });

  test("a reach path runs from the public node to the sensitive one and stops at the first public node", () => {
    const model = model_of(
      [
        node("s", { sensitivity: 0.9, publicity: "semi_public", kind: "location" }),
        node("m", { publicity: "semi_public" }),
        node("p"),
        node("q"),
      ],
      [edge("e1", "s", "m"), edge("e2", "m", "p"), edge("e3", "p", "q")],
    );
    const paths = find_exposure_paths(model, "persistent");
    expect(paths).toEqual([
      {
        id: "sensitive_reach:e2.e1>s",
        kind: "sensitive_reach",
        nodeIds: ["p", "m", "s"],
        edgeIds: ["e2", "e1"],
        strength: 0.5 * 0.5 * 0.9,
        severity: "low",
        sensitiveNodeId: "s",
      },
    ]);
  });

  test("one link between two public sensitive nodes gives a reach path to each, each with its own id", () => {
    // A public node and a sensitive one that is public too (and the other way round): the link
    // exposes each from the other, over the same single edge.
    const model = model_of(
      [node("p", { sensitivity: 0.7, kind: "location" }), node("s", { sensitivity: 0.9, kind: "phone" })],
      [edge("e1", "p", "s")],
    );
    const paths = find_exposure_paths(model, "persistent");
    const overEdge = paths.filter((path) => path.edgeIds.length > 0);
    expect(overEdge.map((path) => [path.nodeIds, path.sensitiveNodeId])).toEqual([
      [["s", "p"], "p"],
      [["p", "s"], "s"],
    ]);
    const ids = paths.map((path) => path.id);
    expect(new Set(ids).size).toBe(paths.length);
    expect(ids).toContain("sensitive_reach:node:p");
    expect(ids).toContain("sensitive_reach:node:s");

    // Unlinking them breaks both paths over the link, and every consumer that goes by path id
    // counts both: the simulation, the ranking and the paths each ranked fix breaks.
    const unlink = { type: "remove_edge", edgeId: "e1" } as const;
    const simulation = simulate_fixes(model, [unlink], "persistent");
    expect(simulation.brokenPaths.map((path) => path.id).sort()).toEqual(overEdge.map((path) => path.id).sort());
    for (const rank of [rank_fixes, rank_fixes_exhaustive]) {
      const fix = rank(model, candidate_fixes(model), "persistent").find((f) => f.id === "edit_bio:e1")!;
      expect(fix.pathsBroken).toBe(2);
      expect([...broken_path_ids(fix)!].sort()).toEqual(overEdge.map((path) => path.id).sort());
    }
  });

  test("a cross-group search does not go past a node of its own group", () => {
    const model = model_of(
      [node("a", { groupId: "g1" }), node("a2", { groupId: "g1" }), node("b", { groupId: "g2" })],
      [edge("e1", "a", "a2"), edge("e2", "a2", "b")],
    );
    expect(find_exposure_paths(model, "persistent").map((p) => p.id)).toEqual(["cross_group:e2"]);
  });

  test("dismissed nodes take part in nothing", () => {
    const model = model_of(
      [
        node("a", { groupId: "g1" }),
        node("m", { verification: "dismissed" }),
        node("b", { groupId: "g2" }),
        node("c", { groupId: "g3", verification: "dismissed" }),
        node("s", { sensitivity: 1, verification: "dismissed" }),
      ],
      [edge("e1", "a", "m"), edge("e2", "m", "b"), edge("e3", "a", "c")],
    );
    expect(score_breakdown(model, "persistent")).toMatchObject({ pairs: [{ a: "g1", b: "g2", value: 0 }], sensitive: [], paths: [] });
  });

  test("each pair keeps its 50 strongest paths, then the lowest ids", () => {
    const members = Array.from({ length: 60 }, (_, i) => `a${String(i).padStart(2, "0")}`);
    const model = model_of(
      [...members.map((id) => node(id, { groupId: "g1" })), node("b", { groupId: "g2" })],
      members.map((id, i) => edge(`e${String(i).padStart(2, "0")}`, id, "b", "links_to", i < 5 ? 0.5 : 1)),
    );
    const paths = find_exposure_paths(model, "persistent");
    expect(paths).toHaveLength(50);
    expect(paths[0]!.id).toBe("cross_group:e05");
    expect(paths[49]!.id).toBe("cross_group:e54");
  });

  test("the budget is shared: once spent, later searches find nothing, but a public sensitive node still counts", () => {
    const model = model_of(
      [
        node("a1", { groupId: "g1" }),
        node("a2", { groupId: "g1" }),
        node("b", { groupId: "g2" }),
        node("z", { sensitivity: 0.8 }),
      ],
      [edge("e1", "a1", "b"), edge("e2", "a2", "b")],
    );
    const ids = (budget: number) => derive(model, "persistent", budget).breakdown.paths.map((p) => p.id);
    expect(ids(1)).toEqual(["cross_group:e1", "sensitive_reach:node:z"]);
    expect(ids(2)).toEqual(["cross_group:e1", "cross_group:e2", "sensitive_reach:node:z"]);
    expect(derive(model, "persistent", 1).exhausted).toBe(true);
    expect(derive(model, "persistent", 4).exhausted).toBe(false);
  });
});

describe("score", () => {
  test("the group term averages the three strongest pairs over at most three", () => {
    const model = model_of(
      [node("a", { groupId: "g1" }), node("b", { groupId: "g2" }), node("c", { groupId: "g3" })],
      [edge("e1", "a", "b", "links_to", 0.5)],
    );
    const breakdown = score_breakdown(model, "persistent");
    expect(breakdown.pairs.map((p) => p.value)).toEqual([0.5, 0, 0]);
    expect(breakdown.groupTerm).toBeCloseTo(0.5 / 3, 12);
    expect(breakdown.score).toBe(9);
  });

  test("a pair combines its three strongest paths", () => {
    const model = model_of(
      [
        node("a1", { groupId: "g1" }),
        node("a2", { groupId: "g1" }),
        node("a3", { groupId: "g1" }),
        node("a4", { groupId: "g1" }),
        node("b", { groupId: "g2" }),
      ],
      [
        edge("e1", "a1", "b", "links_to", 0.9),
        edge("e2", "a2", "b", "links_to", 0.8),
        edge("e3", "a3", "b", "links_to", 0.5),
        edge("e4", "a4", "b", "links_to", 0.3),
      ],
    );
    expect(score_breakdown(model, "persistent").pairs[0]!.value).toBeCloseTo(1 - 0.1 * 0.2 * 0.5, 12);
  });

  test("sensitive reach is weighted by sensitivity and the raw score is capped at 100", () => {
    const model = model_of(
      [
        node("s1", { sensitivity: 1 }),
        node("s2", { sensitivity: 0.7 }),
        node("a", { groupId: "g1" }),
        node("b", { groupId: "g2" }),
      ],
      [edge("e1", "a", "b")],
    );
    const breakdown = score_breakdown(model, "persistent");
    expect(breakdown.sensitive).toEqual([
      { nodeId: "s1", sensitivity: 1, reach: 1 },
      { nodeId: "s2", sensitivity: 0.7, reach: 1 },
    ]);
    expect(breakdown.sensitiveTerm).toBe(1);
    expect(breakdown).toMatchObject({ raw: 100, score: 100, modelVersion: "lm-1", lens: "persistent" });
  });

  test("results are memoised per model and lens", () => {
    expect(score_breakdown(bridged, "casual")).toBe(score_breakdown(bridged, "casual"));
    expect(score_breakdown(bridged, "casual")).not.toBe(score_breakdown(bridged, "persistent"));
  });
});

describe("graph actions and simulation", () => {
  const base = model_of(
    [node("a", { groupId: "g1" }), node("m", { publicity: "private" }), node("b", { groupId: "g2" }), node("x")],
    [edge("e1", "a", "m"), edge("e2", "m", "b"), edge("e3", "a", "b", "links_to", 0.6), edge("e4", "b", "x")],
  );

  test.each([
    ["making a private node public leaves it private", { type: "set_publicity", nodeId: "m", publicity: "public" }, "m", "private"],
    ["making a public node semi-public takes", { type: "set_publicity", nodeId: "a", publicity: "semi_public" }, "a", "semi_public"],
  ] as const)("%s", (_name, action, id, publicity) => {
    const after = apply_graph_actions(base, [action]);
    expect(after.nodes.find((n) => n.id === id)!.publicity).toBe(publicity);
    expect(base.nodes.find((n) => n.id === id)!.publicity).toBe(id === "m" ? "private" : "public");
  });

  test.each([
    ["raising a confidence does nothing", 0.9, 0.6],
    ["lowering it takes", 0.2, 0.2],
    ["a negative confidence stops at 0", -3, 0],
  ])("set_confidence: %s", (_name, requested, expected) => {
    const after = apply_graph_actions(base, [{ type: "set_confidence", edgeId: "e3", confidence: requested }]);
    expect(after.edges.find((e) => e.id === "e3")!.confidence).toBe(expected);
  });

  test("actions on missing ids change nothing; bad actions are refused", () => {
    const after = apply_graph_actions(base, [{ type: "remove_node", nodeId: "nope" }, { type: "remove_edge", edgeId: "nope" }]);
    expect(after).toEqual(base);
    expect(after).not.toBe(base);
    expect(() => apply_graph_actions(base, [{ type: "explode" } as never])).toThrow(ModelInputError);
    expect(() => apply_graph_actions(base, [{ type: "set_confidence", edgeId: "e1", confidence: Number.NaN }])).toThrow(
      ModelInputError,
    );
  });

  test("removing a node changes it and every edge touching it", () => {
    const simulation = simulate_fixes(base, [{ type: "remove_node", nodeId: "b" }], "persistent");
    expect(simulation.changedNodeIds).toEqual(["b"]);
    expect(simulation.changedEdgeIds).toEqual(["e2", "e3", "e4"]);
    expect(simulation.graphAfter.edges.map((e) => e.id)).toEqual(["e1"]);
    expect(simulation.brokenPaths.map((p) => p.id)).toEqual(["cross_group:e3"]);
    expect(simulation.pairDeltas).toEqual([{ a: "g1", b: "g2", before: 0.6, after: 0 }]);
    expect(simulation.delta).toBe(33);
  });

  test("a weaker link weakens the path through it", () => {
    const simulation = simulate_fixes(base, [{ type: "set_confidence", edgeId: "e3", confidence: 0.4 }], "persistent");
    expect(simulation.brokenPaths).toEqual([]);
    expect(simulation.weakenedPaths).toEqual([
      { path: expect.objectContaining({ id: "cross_group:e3" }), before: 0.6, after: 0.4 },
    ]);
    expect(simulation.changedEdgeIds).toEqual(["e3"]);
  });

  test("simulating nothing hands back the same breakdown", () => {
    const simulation = simulate_fixes(base, [], "persistent");
    expect(simulation.after).toBe(simulation.before);
    expect(simulation).toMatchObject({ delta: 0, changedEdgeIds: [], brokenPaths: [], graphAfter: base });
  });
});

describe("model input", () => {
  test.each([
    ["a node id twice", [node("a"), node("a")], [], "node a"],
    ["an edge id twice", [node("a"), node("b")], [edge("e", "a", "b"), edge("e", "b", "a")], "edge e"],
  ])("%s is refused with a clear error", (_name, nodes, edges, what) => {
    expect(() => to_identity_model({ nodes, edges, groups: [], separations: [] })).toThrow(
      new ModelInputError(`The graph lists ${what} twice`),
    );
  });

  test("edges to unknown nodes and self links are ignored", () => {
    const model = model_of(
      [node("a", { groupId: "g1" }), node("b", { groupId: "g2" })],
      [edge("e1", "a", "ghost"), edge("e2", "a", "a"), edge("e3", "a", "b")],
    );
    expect(find_exposure_paths(model, "persistent").map((p) => p.id)).toEqual(["cross_group:e3"]);
  });

  test("the provider is kept only when there is one", () => {
    const model = to_identity_model({
      nodes: [node("a", { provider: "github" }), node("b", { provider: null })],
      edges: [],
      groups: [],
      separations: [],
    });
    expect(model.nodes[0]!.provider).toBe("github");
    expect("provider" in model.nodes[1]!).toBe(false);
  });
});
