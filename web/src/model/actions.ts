// Graph actions: what a fix would change in the graph.
import { PUBLICITY_ORDER } from "./rules";
import {
  ModelInputError,
  type GraphAction,
  type IdentityModel,
  type ModelEdge,
  type ModelNode,
  type Publicity,
} from "./types";

// The net result of a list of actions on one model, without copying the model.
export interface ActionEffects {
  readonly removedNodes: ReadonlySet<string>;
  readonly removedEdges: ReadonlySet<string>;
  // Only nodes whose publicity really changes.
  readonly publicity: ReadonlyMap<string, Publicity>;
  // Only edges whose confidence really changes.
  readonly confidence: ReadonlyMap<string, number>;
}

function less_public(current: Publicity, requested: Publicity): Publicity {
  const a = PUBLICITY_ORDER.indexOf(current);
  const b = PUBLICITY_ORDER.indexOf(requested);
  return a <= b ? current : requested;
}

export function check_action(action: GraphAction): void {
  switch (action.type) {
    case "remove_node":
    case "remove_edge":
      return;
    case "set_publicity":
      if (!PUBLICITY_ORDER.includes(action.publicity)) {
        throw new ModelInputError(`Unknown publicity ${String(action.publicity)}`);
      }
      return;
    case "set_confidence":
      if (typeof action.confidence !== "number" || !Number.isFinite(action.confidence)) {
        throw new ModelInputError(`Confidence must be a finite number, not ${String(action.confidence)}`);
      }
      return;
    default:
      throw new ModelInputError(`Unknown graph action ${String((action as { type?: unknown }).type)}`);
  }
}

// Lookups of nodes and edges by id and of the edges at each node, built once per model.
interface ModelIndex {
  readonly nodes: ReadonlyMap<string, ModelNode>;
  readonly edges: ReadonlyMap<string, ModelEdge>;
  readonly edgesAt: ReadonlyMap<string, readonly ModelEdge[]>;
}

const indexes = new WeakMap<IdentityModel, ModelIndex>();

export function model_index(model: IdentityModel): ModelIndex {
  let index = indexes.get(model);
  if (index !== undefined) return index;
  const edgesAt = new Map<string, ModelEdge[]>();
  const add = (id: string, edge: ModelEdge) => {
    const list = edgesAt.get(id);
    if (list === undefined) edgesAt.set(id, [edge]);
    else if (list[list.length - 1] !== edge) list.push(edge);
  };
  for (const edge of model.edges) {
    add(edge.from, edge);
    add(edge.to, edge);
  }
  index = {
    nodes: new Map(model.nodes.map((node) => [node.id, node])),
    edges: new Map(model.edges.map((edge) => [edge.id, edge])),
    edgesAt,
  };
  indexes.set(model, index);
  return index;
}

export function action_effects(model: IdentityModel, actions: readonly GraphAction[]): ActionEffects {
  const index = model_index(model);
  const removedNodes = new Set<string>();
  const removedEdges = new Set<string>();
  const publicity = new Map<string, Publicity>();
  const confidence = new Map<string, number>();
  for (const action of actions) {
    check_action(action);
    switch (action.type) {
      case "remove_node": {
        if (!index.nodes.has(action.nodeId) || removedNodes.has(action.nodeId)) break;
        removedNodes.add(action.nodeId);
        for (const edge of index.edgesAt.get(action.nodeId) ?? []) removedEdges.add(edge.id);
        break;
      }
      case "remove_edge":
        if (index.edges.has(action.edgeId)) removedEdges.add(action.edgeId);
        break;
      case "set_publicity": {
        const node = index.nodes.get(action.nodeId);
        if (node === undefined || removedNodes.has(action.nodeId)) break;
        const current = publicity.get(action.nodeId) ?? node.publicity;
        publicity.set(action.nodeId, less_public(current, action.publicity));
        break;
      }
      case "set_confidence": {
        const edge = index.edges.get(action.edgeId);
        if (edge === undefined || removedEdges.has(action.edgeId)) break;
        const current = confidence.get(action.edgeId) ?? edge.confidence;
        confidence.set(action.edgeId, Math.max(0, Math.min(current, action.confidence)));
        break;
      }
    }
  }
  for (const [id, value] of publicity) {
    if (removedNodes.has(id) || index.nodes.get(id)!.publicity === value) publicity.delete(id);
  }
  for (const [id, value] of confidence) {
    if (removedEdges.has(id) || index.edges.get(id)!.confidence === value) confidence.delete(id);
  }
  return { removedNodes, removedEdges, publicity, confidence };
}

export function apply_effects(model: IdentityModel, effects: ActionEffects): IdentityModel {
  const nodes = model.nodes
    .filter((node) => !effects.removedNodes.has(node.id))
    .map((node) => {
      const publicity = effects.publicity.get(node.id);
      return publicity === undefined ? node : { ...node, publicity };
    });
  const edges = model.edges
    .filter((edge) => !effects.removedEdges.has(edge.id))
    .map((edge) => {
      const confidence = effects.confidence.get(edge.id);
      return confidence === undefined ? edge : { ...edge, confidence };
    });
  return { nodes, edges, groups: model.groups, separations: model.separations };
}

export function apply_graph_actions(model: IdentityModel, actions: readonly GraphAction[]): IdentityModel {
  return apply_effects(model, action_effects(model, actions));
}

// The largest confidence, before the actions, among the edges they change: removed edges, edges
// whose confidence drops and edges at a node that is removed or changes publicity.
export function max_changed_confidence(model: IdentityModel, effects: ActionEffects): number {
  const index = model_index(model);
  let max = 0;
  const consider = (edge: ModelEdge | undefined) => {
    if (edge !== undefined && edge.confidence > max) max = edge.confidence;
  };
  for (const id of effects.removedEdges) consider(index.edges.get(id));
  for (const id of effects.confidence.keys()) consider(index.edges.get(id));
  for (const id of effects.publicity.keys()) for (const edge of index.edgesAt.get(id) ?? []) consider(edge);
  for (const id of effects.removedNodes) for (const edge of index.edgesAt.get(id) ?? []) consider(edge);
  return max;
}
