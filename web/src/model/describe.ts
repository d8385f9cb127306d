// Words and pictures of the model's results: path descriptions and the graph canvas view.
import type {
  ExposurePath,
  GraphEdgeInput,
  GraphNodeInput,
  IdentityModel,
  NodeKind,
  Relation,
  Severity,
} from "./types";

export const RELATION_LABEL: Readonly<Record<Relation, string>> = {
  links_to: "links to",
  same_email: "same email",
  commit_email: "in public commits",
  alias_of: "alias of",
  belongs_to: "belongs to",
  same_username: "same username",
  broker_lists: "listed by",
  same_avatar: "same avatar",
  bio_mentions: "mentioned in bio",
  content_reuse: "same content",
  similar_username: "similar username",
};

export interface PathStep {
  readonly fromId: string;
  readonly from: string;
  readonly relation: string;
  readonly toId: string;
  readonly to: string;
}

export interface PathDescription {
  readonly steps: readonly PathStep[];
  readonly summary: string;
}

const descriptionLookups = new WeakMap<
  IdentityModel,
  { labels: Map<string, string>; relations: Map<string, Relation> }
>();

function lookups(model: IdentityModel) {
  let found = descriptionLookups.get(model);
  if (found === undefined) {
    found = {
      labels: new Map(model.nodes.map((node) => [node.id, node.label])),
      relations: new Map(model.edges.map((edge) => [edge.id, edge.relation])),
    };
    descriptionLookups.set(model, found);
  }
  return found;
}

export function describe_path(model: IdentityModel, path: ExposurePath): PathDescription {
  const { labels, relations } = lookups(model);
  const label = (id: string | undefined) => (id === undefined ? "Unknown" : (labels.get(id) ?? "Unknown"));
  const steps: PathStep[] = path.edgeIds.map((edgeId, i) => {
    const relation = relations.get(edgeId);
    return {
      fromId: path.nodeIds[i] ?? "",
      from: label(path.nodeIds[i]),
      relation: relation === undefined ? "connected to" : (RELATION_LABEL[relation] ?? "connected to"),
      toId: path.nodeIds[i + 1] ?? "",
      to: label(path.nodeIds[i + 1]),
    };
  });
  const first = label(path.nodeIds[0]);
  const last = label(path.nodeIds[path.nodeIds.length - 1]);
  const n = path.edgeIds.length;
  const stepWord = n === 1 ? "step" : "steps";
  let summary: string;
  if (n === 0) summary = `${first} is publicly visible.`;
  else if (path.kind === "cross_group") summary = `${first} can be connected to ${last} in ${n} ${stepWord}.`;
  else summary = `${last} can be reached from ${first} in ${n} ${stepWord}.`;
  return { steps, summary };
}

export type ViewTone = "exposed" | "attention" | "neutral";

export interface ViewNode {
  readonly id: string;
  readonly label: string;
  readonly kind: NodeKind;
  readonly tone: ViewTone;
  readonly dashed: boolean;
}

export interface ViewEdge {
  readonly id: string;
  readonly from: string;
  readonly to: string;
  readonly tone: ViewTone;
  readonly dashed: boolean;
  readonly broken: boolean;
}

export interface GraphView {
  readonly nodes: readonly ViewNode[];
  readonly edges: readonly ViewEdge[];
}

const SEVERITY_RANK: Readonly<Record<Severity, number>> = { low: 1, medium: 2, high: 3, critical: 4 };

function tone_of(rank: number | undefined): ViewTone {
  if (rank === undefined) return "neutral";
  if (rank >= 3) return "exposed";
  if (rank === 2) return "attention";
  return "neutral";
}

export function graph_view(
  graph: {
    readonly nodes: readonly Pick<GraphNodeInput, "id" | "label" | "kind" | "verification">[];
    readonly edges: readonly Pick<GraphEdgeInput, "id" | "from" | "to">[];
  },
  paths: readonly ExposurePath[],
  brokenEdgeIds: ReadonlySet<string> | readonly string[] = [],
): GraphView {
  const broken = brokenEdgeIds instanceof Set ? brokenEdgeIds : new Set(brokenEdgeIds as readonly string[]);
  const nodeRank = new Map<string, number>();
  const edgeRank = new Map<string, number>();
  const raise = (ranks: Map<string, number>, id: string, rank: number) => {
    if ((ranks.get(id) ?? 0) < rank) ranks.set(id, rank);
  };
  for (const path of paths) {
    const rank = SEVERITY_RANK[path.severity];
    for (const id of path.nodeIds) raise(nodeRank, id, rank);
    for (const id of path.edgeIds) raise(edgeRank, id, rank);
  }
  const shown = new Map<string, boolean>();
  const nodes: ViewNode[] = [];
  for (const node of graph.nodes) {
    if (node.verification === "dismissed") continue;
    const dashed = node.verification === "discovered";
    shown.set(node.id, dashed);
    nodes.push({ id: node.id, label: node.label, kind: node.kind, tone: tone_of(nodeRank.get(node.id)), dashed });
  }
  const edges: ViewEdge[] = [];
  for (const edge of graph.edges) {
    const fromDashed = shown.get(edge.from);
    const toDashed = shown.get(edge.to);
    if (fromDashed === undefined || toDashed === undefined) continue;
    edges.push({
      id: edge.id,
      from: edge.from,
      to: edge.to,
      tone: tone_of(edgeRank.get(edge.id)),
      dashed: fromDashed || toDashed,
      broken: broken.has(edge.id),
    });
  }
  return { nodes, edges };
}
