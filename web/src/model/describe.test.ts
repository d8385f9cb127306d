import { describe, expect, test } from "vitest";

import { describe_path, graph_view, type ExposurePath } from "./index";
import { edge, model_of, node } from "./test_graphs";

const model = model_of(
  [node("a", { label: "github/me" }), node("m", { label: "me_42" }), node("b", { label: "Springfield" })],
  [edge("e1", "a", "m", "same_username"), edge("e2", "m", "b", "bio_mentions")],
);

function path(fields: Partial<ExposurePath>): ExposurePath {
  return { id: "p", kind: "cross_group", nodeIds: [], edgeIds: [], strength: 0.5, severity: "high", ...fields };
}

describe("describe_path", () => {
  test.each([
    ["a lone public node", path({ kind: "sensitive_reach", nodeIds: ["b"] }), "Springfield is publicly visible."],
    ["a cross-group path of one step", path({ nodeIds: ["a", "m"], edgeIds: ["e1"] }), "github/me can be connected to me_42 in 1 step."],
    ["a reach path", path({ kind: "sensitive_reach", nodeIds: ["a", "m", "b"], edgeIds: ["e1", "e2"] }), "Springfield can be reached from github/me in 2 steps."],
  ])("%s", (_name, p, summary) => {
    expect(describe_path(model, p).summary).toBe(summary);
  });

  test("steps name both ends and the relation, with fallbacks for what the graph no longer has", () => {
    const description = describe_path(model, path({ nodeIds: ["a", "m", "ghost"], edgeIds: ["e1", "lost"] }));
    expect(description.steps).toEqual([
      { fromId: "a", from: "github/me", relation: "same username", toId: "m", to: "me_42" },
      { fromId: "m", from: "me_42", relation: "connected to", toId: "ghost", to: "Unknown" },
    ]);
  });
});

describe("graph_view", () => {
  const graph = {
    nodes: [
      node("a"),
      node("m", { verification: "discovered" }),
      node("b"),
      node("c"),
      node("gone", { verification: "dismissed" }),
    ],
    edges: [edge("e1", "a", "m"), edge("e2", "m", "b"), edge("e3", "b", "c"), edge("e4", "c", "gone")],
  };

  test("nodes and edges take the tone of the most severe path through them", () => {
    const view = graph_view(
      graph,
      [
        path({ nodeIds: ["a", "m", "b"], edgeIds: ["e1", "e2"], severity: "medium" }),
        path({ nodeIds: ["m", "b"], edgeIds: ["e2"], severity: "high" }),
        path({ nodeIds: ["c"], severity: "low" }),
      ],
      new Set(["e3"]),
    );
    expect(view.nodes.map((n) => [n.id, n.tone, n.dashed])).toEqual([
      ["a", "attention", false],
      ["m", "exposed", true],
      ["b", "exposed", false],
      ["c", "neutral", false],
    ]);
    expect(view.edges.map((e) => [e.id, e.tone, e.dashed, e.broken])).toEqual([
      ["e1", "attention", true, false],
      ["e2", "exposed", true, false],
      ["e3", "neutral", false, true],
    ]);
  });
});
