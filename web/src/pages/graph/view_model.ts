// What the identity graph page shows, worked out without React: the filtered view, the inspector's
// facts and links, and the positions of the exposure replay.
import type { GraphEdge, GraphNode, IdentityGraph, IdentityGroup } from "../../contract/records";
import { format_date_time } from "../../ui/base/format";
import { RELATION_LABEL, type ExposurePath, type GraphView, type Lens, type Relation } from "../../model";
import { texts, VERIFICATION_TEXT } from "./texts";

export type GraphFilter = "all" | "verified" | "exposure";

export const FILTER_OPTIONS: readonly { value: GraphFilter; label: string }[] = [
  { value: "all", label: texts.showAll },
  { value: "verified", label: texts.showVerified },
  { value: "exposure", label: texts.showExposure },
];

// `verified` drops what is only a possible match (drawn dashed), `exposure` keeps what lies on a
// path; links stay only between the nodes kept.
// A graph with nothing to draw: no item, or only items the user marked as not theirs.
export function nothing_found(graph: Pick<IdentityGraph, "nodes">): boolean {
  return graph.nodes.every((node) => node.verification === "dismissed");
}

export function filter_view(view: GraphView, filter: GraphFilter, paths: readonly ExposurePath[]): GraphView {
  if (filter === "all") return view;
  let keep: (node: GraphView["nodes"][number]) => boolean;
  if (filter === "verified") {
    keep = (node) => !node.dashed;
  } else {
    const onPath = new Set(paths.flatMap((path) => path.nodeIds));
    keep = (node) => onPath.has(node.id);
  }
  const nodes = view.nodes.filter(keep);
  const kept = new Set(nodes.map((node) => node.id));
  return { nodes, edges: view.edges.filter((edge) => kept.has(edge.from) && kept.has(edge.to)) };
}

export interface Fact {
  readonly term: string;
  readonly value: string;
}

export function node_facts(node: GraphNode): Fact[] {
  return [
    { term: texts.type, value: node.kind.replace("_", " ") },
    { term: texts.status, value: VERIFICATION_TEXT[node.verification] },
    { term: texts.visibility, value: node.publicity.replace("_", "-") },
    { term: texts.firstSeen, value: format_date_time(node.firstSeenAt) },
  ];
}

export interface Relationship {
  readonly edgeId: string;
  readonly relation: string;
  readonly other: string;
  readonly confidence: string;
}

export function relationships(
  graph: { readonly nodes: readonly GraphNode[]; readonly edges: readonly GraphEdge[] },
  nodeId: string,
): Relationship[] {
  const labels = new Map(graph.nodes.map((node) => [node.id, node.label]));
  return graph.edges
    .filter((edge) => edge.from === nodeId || edge.to === nodeId)
    .map((edge) => {
      const otherId = edge.from === nodeId ? edge.to : edge.from;
      return {
        edgeId: edge.id,
        relation: RELATION_LABEL[edge.relation as Relation] ?? edge.relation,
        other: labels.get(otherId) ?? texts.unknown,
        confidence: texts.percent(Math.round(Math.min(1, Math.max(0, edge.confidence)) * 100)),
      };
    });
}

// Only secure addresses are handed to the system browser.
export function profile_url(node: Pick<GraphNode, "url">): string | null {
  return node.url !== null && node.url.startsWith("https://") ? node.url : null;
}

// The inspector's group choice: "" stands for no group.
export function group_choice(value: string, groups: readonly IdentityGroup[]): string | null {
  return value !== "" && groups.some((group) => group.id === value) ? value : null;
}

export interface Snapshot {
  readonly id: string;
  readonly createdAt: string;
  readonly score: number;
  readonly lensScores: Readonly<Record<Lens, number>>;
}

export interface ReplayPosition {
  // The snapshot a position picks; the newest position picks none (the graph as it is now).
  readonly snapshotId: string | null;
  readonly text: string;
}

// The snapshots oldest first (the service lists them newest first), each read as the time it was
// taken and its score under the page's lens. Fewer than two give nothing to replay.
export function replay_positions(snapshots: readonly Snapshot[], lens: Lens): ReplayPosition[] | null {
  if (snapshots.length < 2) return null;
  const oldestFirst = [...snapshots].sort((a, b) => Date.parse(a.createdAt) - Date.parse(b.createdAt));
  return oldestFirst.map((snapshot, i) => ({
    snapshotId: i === oldestFirst.length - 1 ? null : snapshot.id,
    text: texts.replayPosition(format_date_time(snapshot.createdAt), snapshot.lensScores[lens] ?? snapshot.score),
  }));
}

// The position a pick stands at; no pick (or a snapshot no longer listed) is the newest.
export function replay_index(positions: readonly ReplayPosition[], picked: string | null): number {
  const index = picked === null ? -1 : positions.findIndex((position) => position.snapshotId === picked);
  return index >= 0 ? index : positions.length - 1;
}
