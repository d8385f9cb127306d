import { describe, expect, test } from "vitest";

import { generated_graph } from "../model/test_generator";
import { graph_layout, layout_key, node_name, short_label, view_box } from "./graph_layout";

const node = (id: string) => ({ id });
const edge = (id: string, from: string, to: string) => ({ id, from, to });

// A small graph with a hub, a chain and a triangle, listed in no particular order.
const NODES = ["c", "a", "e", "b", "d", "f", "g"].map(node);
const EDGES = [
  edge("e3", "a", "d"),
  edge("e1", "a", "b"),
  edge("e5", "e", "f"),
  edge("e2", "a", "c"),
  edge("e4", "d", "e"),
  edge("e6", "f", "g"),
  edge("e7", "g", "e"),
];

function shuffled<T>(items: readonly T[], seed: number): T[] {
  const out = [...items];
  let state = seed;
  for (let i = out.length - 1; i > 0; i--) {
    state = (state * 1103515245 + 12345) % 2147483648;
    const j = state % (i + 1);
    [out[i], out[j]] = [out[j]!, out[i]!];
  }
  return out;
}

const all_finite = (layout: ReturnType<typeof graph_layout>) =>
  [...layout.positions.values()].every((p) => Number.isFinite(p.x) && Number.isFinite(p.y));

describe("graph layout", () => {
  test("a lone node sits at the origin, and its view box keeps 60 units round the origin", () => {
    const layout = graph_layout([node("only")], []);
    const p = layout.positions.get("only")!;
    expect(Math.abs(p.x)).toBeLessThan(1e-9);
    expect(Math.abs(p.y)).toBeLessThan(1e-9);
    expect(layout.viewBox).toBe("-60.0 -60.0 120.0 120.0");
    // An empty graph draws the same empty square rather than a box made of infinities.
    expect(graph_layout([], []).viewBox).toBe("-60.0 -60.0 120.0 120.0");
  });

  test("the view box always holds the origin, even when every node lies to one side of it", () => {
    expect(view_box([{ x: 10, y: 20 }, { x: 50, y: 40 }])).toEqual({ left: -60, top: -60, width: 170, height: 160 });
    expect(view_box([{ x: -50, y: -30 }, { x: -10, y: -5 }])).toEqual({ left: -110, top: -90, width: 170, height: 150 });
  });

  test("the same graph in any order gets the same positions, to the last bit", () => {
    const first = graph_layout(NODES, EDGES);
    for (const seed of [1, 2, 3, 4]) {
      const again = graph_layout(shuffled(NODES, seed), shuffled(EDGES, seed + 10));
      expect([...again.positions].sort()).toEqual([...first.positions].sort());
      expect(again.viewBox).toBe(first.viewBox);
    }
    // And a larger generated graph, where the order of the springs changes the sums.
    const graph = generated_graph(150, 3, 4);
    const big = graph_layout(graph.nodes, graph.edges);
    const bigAgain = graph_layout(shuffled(graph.nodes, 9), shuffled(graph.edges, 11));
    expect(Object.fromEntries(bigAgain.positions)).toEqual(Object.fromEntries(big.positions));
  });

  test("links pull their ends together and every node keeps its distance", () => {
    const layout = graph_layout(NODES, EDGES);
    const at = (id: string) => layout.positions.get(id)!;
    const distance = (a: string, b: string) => Math.hypot(at(a).x - at(b).x, at(a).y - at(b).y);
    for (const e of EDGES) expect(distance(e.from, e.to), e.id).toBeLessThan(200);
    const ids = NODES.map((n) => n.id);
    for (const a of ids) for (const b of ids) if (a < b) expect(distance(a, b), `${a}-${b}`).toBeGreaterThan(40);
  });

  test.each([
    ["a link from a node to itself", [edge("loop", "a", "a")]],
    ["a self-loop among ordinary links", [...EDGES, edge("e0", "c", "c")]],
    ["the same link listed twice, in both directions", [...EDGES, edge("e8", "b", "a"), edge("e9", "a", "b")]],
    ["a link to a node that is not drawn", [...EDGES, edge("e10", "a", "gone")]],
  ])("%s leaves every position finite", (_name, edges) => {
    const layout = graph_layout(NODES, edges);
    expect(layout.positions.size).toBe(NODES.length);
    expect(all_finite(layout)).toBe(true);
    expect(layout.viewBox).not.toMatch(/NaN|Infinity/);
  });

  test("a self-loop moves nothing: the graph without it gets the same picture", () => {
    const without = graph_layout(NODES, EDGES);
    const withLoop = graph_layout(NODES, [...EDGES, edge("e0", "c", "c")]);
    expect(Object.fromEntries(withLoop.positions)).toEqual(Object.fromEntries(without.positions));
  });

  test("a node listed twice is laid out once", () => {
    expect(graph_layout([node("a"), node("a"), node("b")], [edge("e", "a", "b")]).positions.size).toBe(2);
  });

  test("only node ids and link ends decide the layout", () => {
    const base = layout_key(NODES, EDGES);
    expect(layout_key(shuffled(NODES, 3), shuffled(EDGES, 5))).toBe(base);
    // Renaming a link (a rescan gives it a new id) keeps the picture; moving one end does not.
    expect(layout_key(NODES, EDGES.map((e) => (e.id === "e1" ? { ...e, id: "e1b" } : e)))).toBe(base);
    expect(layout_key(NODES, EDGES.map((e) => (e.id === "e1" ? { ...e, to: "g" } : e)))).not.toBe(base);
    expect(layout_key([...NODES, node("h")], EDGES)).not.toBe(base);
  });
});

describe("node drawing", () => {
  test("labels longer than 22 characters end in an ellipsis after 21", () => {
    expect(short_label("x".repeat(22))).toBe("x".repeat(22));
    expect(short_label("news.ycombinator.com/user?id=mirak")).toBe("news.ycombinator.com/…");
    expect([...short_label("✉".repeat(30))]).toHaveLength(22);
  });

  test("a node's accessible name says its kind and whether it is unverified", () => {
    expect(node_name({ label: "PeopleLookup listing", kind: "broker_record", dashed: true })).toBe(
      "PeopleLookup listing, broker record, unverified",
    );
    expect(node_name({ label: "mirak", kind: "username", dashed: false })).toBe("mirak, username");
  });
});
