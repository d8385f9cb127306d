import { describe, expect, test } from "vitest";

import { generated_graph } from "../model/test_generator";
import {
  graph_layout,
  group_transform,
  layer_transform,
  layout_key,
  node_name,
  short_label,
  view_box,
  type PaneTransform,
} from "./graph_layout";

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

// "translate(x,y) scale(k)" or "translate(xpx, ypx) scale(k)" as a pane transform.
const parsed = (text: string): PaneTransform => {
  const [x, y, k] = /^translate\(([-\d.e]+)(?:px)?, ?([-\d.e]+)(?:px)?\) scale\(([-\d.e]+)\)$/.exec(text)!.slice(1).map(Number);
  return { x: x!, y: y!, k: k! };
};
const apply = (t: PaneTransform, p: { x: number; y: number }) => ({ x: t.k * p.x + t.x, y: t.k * p.y + t.y });

describe("pan and zoom of the drawing", () => {
  // A view box wider than the pane (bands above and below) and one taller (bands left and right).
  test.each([
    ["a wide view box", "-60.0 -40.0 800.0 200.0", 600, 400],
    ["a tall view box", "-120.5 -300.0 240.0 600.0", 900, 300],
  ])("the group drawn with a pan and zoom lands where the pane transform puts it (%s)", (_name, viewBox, width, height) => {
    const [left, top, w, h] = viewBox.split(" ").map(Number) as [number, number, number, number];
    const s = Math.min(width / w, height / h);
    // Where the svg puts a point of the view box in the pane.
    const place = (u: { x: number; y: number }) => ({
      x: s * (u.x - left) + (width - s * w) / 2,
      y: s * (u.y - top) + (height - s * h) / 2,
    });
    for (const t of [
      { x: 0, y: 0, k: 1 },
      { x: 120, y: -45, k: 1 },
      { x: -300, y: 80, k: 2.5 },
      { x: 40, y: 10, k: 0.4 },
    ]) {
      const group = parsed(group_transform(t, viewBox, width, height));
      for (const u of [{ x: left, y: top }, { x: 0, y: 0 }, { x: left + w, y: top + h / 3 }]) {
        const drawn = place(apply(group, u));
        const wanted = apply(t, place(u));
        expect(drawn.x).toBeCloseTo(wanted.x, 6);
        expect(drawn.y).toBeCloseTo(wanted.y, 6);
      }
    }
    expect(group_transform({ x: 0, y: 0, k: 1 }, viewBox, width, height)).toBe("translate(0,0) scale(1)");
  });

  test("the layer's transform takes the drawing from where it was drawn to where the gesture puts it", () => {
    const drawn = { x: 35, y: -20, k: 1.5 };
    for (const t of [drawn, { x: 0, y: 0, k: 1 }, { x: -210, y: 95, k: 3 }]) {
      const layer = parsed(layer_transform(drawn, t));
      for (const p of [{ x: 0, y: 0 }, { x: 640, y: 480 }]) {
        const moved = apply(layer, apply(drawn, p));
        expect(moved.x).toBeCloseTo(apply(t, p).x, 9);
        expect(moved.y).toBeCloseTo(apply(t, p).y, 9);
      }
    }
  });
});
