// Where the graph canvas draws each node: a force layout that gives the same graph the same
// picture every time. Nodes start on a spiral in id order, links pull as springs, nodes push each
// other apart and keep their distance, and the whole is centred on the origin; 260 steps run at
// once and every "random" number the simulation asks for is 0.5.
import { forceCenter, forceLink, forceSimulation, type SimulationLinkDatum, type SimulationNodeDatum } from "d3-force";

import type { NodeKind } from "../model";
import { force_collision, force_repulsion } from "./layout_forces";

export const LAYOUT_TICKS = 260;
const GOLDEN_ANGLE = 2.399963;
const SPIRAL_STEP = 24;
const SPRING_LENGTH = 78;
const SPRING_STRENGTH = 0.55;
const REPULSION = -300;
const COLLISION_RADIUS = 30;
const MARGIN = 60;

export interface LayoutNode {
  readonly id: string;
}

export interface LayoutEdge {
  readonly id: string;
  readonly from: string;
  readonly to: string;
}

export interface Point {
  readonly x: number;
  readonly y: number;
}

export interface ViewBox {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

export interface GraphLayout {
  readonly positions: ReadonlyMap<string, Point>;
  readonly box: ViewBox;
  // The box as the SVG attribute, one decimal each.
  readonly viewBox: string;
}

const by_text = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// What the layout depends on: the set of node ids and the set of links' end pairs. Anything else
// (labels, tones, which link is red) changes the drawing but never moves a node.
export function layout_key(nodes: readonly LayoutNode[], edges: readonly LayoutEdge[]): string {
  const ids = [...new Set(nodes.map((node) => node.id))].sort(by_text);
  const pairs = [...new Set(edges.map((edge) => `${edge.from}\u0000${edge.to}`))].sort(by_text);
  return `${ids.join("\u0001")}\u0002${pairs.join("\u0001")}`;
}

export function spiral_point(i: number): Point {
  const radius = SPIRAL_STEP * Math.sqrt(i + 1);
  return { x: radius * Math.cos(i * GOLDEN_ANGLE), y: radius * Math.sin(i * GOLDEN_ANGLE) };
}

export function view_box(points: Iterable<Point>): ViewBox {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of points) {
    if (p.x < minX) minX = p.x;
    if (p.y < minY) minY = p.y;
    if (p.x > maxX) maxX = p.x;
    if (p.y > maxY) maxY = p.y;
  }
  // The origin always lies inside, so a lone node or an empty graph still gets a margin round it.
  const left = Math.min(0, minX) - MARGIN;
  const top = Math.min(0, minY) - MARGIN;
  return { left, top, width: Math.max(maxX, 0) - left + MARGIN, height: Math.max(maxY, 0) - top + MARGIN };
}

const one_decimal = (value: number) => value.toFixed(1);

interface SimNode extends SimulationNodeDatum {
  readonly id: string;
  x: number;
  y: number;
}

export function graph_layout(nodes: readonly LayoutNode[], edges: readonly LayoutEdge[]): GraphLayout {
  const ids = [...new Set(nodes.map((node) => node.id))].sort(by_text);
  const sim: SimNode[] = ids.map((id, i) => ({ id, ...spiral_point(i) }));
  const byId = new Map(sim.map((node) => [node.id, node]));
  // Sorted by id so that the order the service lists links in cannot change the picture. A link
  // from a node to itself would divide 0 by 0 in the spring force (with no randomness to nudge the
  // ends apart) and pull nothing anyway, so it is left out.
  const springs: SimulationLinkDatum<SimNode>[] = [];
  for (const edge of [...edges].sort((a, b) => by_text(a.id, b.id))) {
    if (edge.from === edge.to) continue;
    const source = byId.get(edge.from);
    const target = byId.get(edge.to);
    if (source !== undefined && target !== undefined) springs.push({ source, target });
  }
  if (sim.length > 0) {
    forceSimulation<SimNode>(sim)
      .randomSource(() => 0.5)
      .force("springs", forceLink<SimNode, SimulationLinkDatum<SimNode>>(springs).distance(SPRING_LENGTH).strength(SPRING_STRENGTH))
      .force("repulsion", force_repulsion<SimNode>(REPULSION))
      .force("collision", force_collision<SimNode>(COLLISION_RADIUS))
      .force("centre", forceCenter<SimNode>(0, 0))
      .stop()
      .tick(LAYOUT_TICKS);
  }
  // Two nodes that ever met exactly would do the same (0 / 0, and from there every position in
  // the simulation turns NaN); a node that ends up anywhere but a real place keeps its start.
  const positions = new Map<string, Point>();
  sim.forEach((node, i) => {
    positions.set(node.id, Number.isFinite(node.x) && Number.isFinite(node.y) ? { x: node.x, y: node.y } : spiral_point(i));
  });
  const box = view_box(positions.values());
  return {
    positions,
    box,
    viewBox: [box.left, box.top, box.width, box.height].map(one_decimal).join(" "),
  };
}

// How a node is drawn: the disc's radius and the glyph inside it by kind, and a label short
// enough to sit under the disc.
const RADIUS: Partial<Record<NodeKind, number>> = {
  account: 17,
  real_name: 14,
  username: 13,
  email: 13,
  location: 12,
};

export function node_radius(kind: string): number {
  return RADIUS[kind as NodeKind] ?? 11;
}

const GLYPH: Partial<Record<NodeKind, string>> = {
  account: "A",
  username: "@",
  email: "✉",
  location: "⌖",
  profile_link: "↗",
  real_name: "N",
  broker_record: "B",
  alias: "α",
  phone: "☎",
};

export function node_glyph(kind: string): string {
  return GLYPH[kind as NodeKind] ?? "•";
}

const LABEL_MAX = 22;

export function short_label(label: string): string {
  const chars = [...label];
  return chars.length > LABEL_MAX ? `${chars.slice(0, LABEL_MAX - 1).join("")}…` : label;
}

// Labels are 10.5 units high; their width is taken as at most 0.62 of that a character (wider than
// most text in the interface's font), plus the 1.5-unit outline on each side.
const LABEL_CHAR_WIDTH = 0.62 * 10.5;
const LABEL_OUTLINE = 1.5;
// Room kept between a label and the edge of the view box.
const LABEL_ROOM = 4;

// How far a node's label moves sideways from under the disc so that it stays inside the view box:
// a label as wide as the margin the box keeps around the outermost discs would otherwise run past
// the canvas's edge. Labels of nodes further in stay centred under their disc.
export function label_shift(x: number, label: string, box: ViewBox): number {
  const half = ([...label].length * LABEL_CHAR_WIDTH) / 2 + LABEL_OUTLINE;
  const min = box.left + LABEL_ROOM + half;
  const max = box.left + box.width - LABEL_ROOM - half;
  // A label wider than the box is centred in it.
  if (min > max) return box.left + box.width / 2 - x;
  if (x < min) return min - x;
  if (x > max) return max - x;
  return 0;
}

// "<label>, <kind>" with the kind's first underscore as a blank, and ", unverified" for a node
// drawn dashed.
export function node_name(node: { label: string; kind: string; dashed: boolean }): string {
  return `${node.label}, ${node.kind.replace("_", " ")}${node.dashed ? ", unverified" : ""}`;
}

// A pan and zoom as d3-zoom reports it: pane pixels p ↦ k·p + (x, y).
export interface PaneTransform {
  readonly x: number;
  readonly y: number;
  readonly k: number;
}

// The transform of the drawing's group, in the view box's units, that shows what `t` shows on a
// pane of width x height pixels: an svg of that size fits the view box in the middle (the default
// "xMidYMid meet"), so a point u of the view box sits at s·(u - origin) + offset.
export function group_transform(t: PaneTransform, viewBox: string, width: number, height: number): string {
  const [left = 0, top = 0, boxWidth = 1, boxHeight = 1] = viewBox.split(" ").map(Number);
  const s = Math.min(width / boxWidth, height / boxHeight);
  if (!(s > 0) || !Number.isFinite(s)) return `translate(0,0) scale(${t.k})`;
  const offsetX = (width - s * boxWidth) / 2;
  const offsetY = (height - s * boxHeight) / 2;
  const x = left * (1 - t.k) + ((t.k - 1) * offsetX + t.x) / s;
  const y = top * (1 - t.k) + ((t.k - 1) * offsetY + t.y) / s;
  return `translate(${x},${y}) scale(${t.k})`;
}

// The CSS transform that takes the drawing as last drawn (`drawn`) to where `t` puts it, in pane
// pixels about the pane's top left corner.
export function layer_transform(drawn: PaneTransform, t: PaneTransform): string {
  const k = t.k / drawn.k;
  return `translate(${t.x - k * drawn.x}px, ${t.y - k * drawn.y}px) scale(${k})`;
}
