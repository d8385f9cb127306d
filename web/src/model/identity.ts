// The model input made from the service's identity graph.
import {
  ModelInputError,
  type IdentityGraphInput,
  type IdentityModel,
  type ModelEdge,
  type ModelNode,
} from "./types";

const models = new WeakMap<IdentityGraphInput, IdentityModel>();

// The same graph object always gives the same model object, so the derivations memoised on the
// model survive re-renders that hand the cached graph in again.
export function to_identity_model(graph: IdentityGraphInput): IdentityModel {
  const cached = models.get(graph);
  if (cached !== undefined) return cached;
  const nodes = graph.nodes.map((node): ModelNode => {
    const base = {
      id: node.id,
      kind: node.kind,
      label: node.label,
      sensitivity: node.sensitivity,
      publicity: node.publicity,
      groupId: node.groupId,
      verification: node.verification,
    };
    return node.provider === null || node.provider === undefined
      ? base
      : { ...base, provider: node.provider };
  });
  const edges = graph.edges.map(
    (edge): ModelEdge => ({
      id: edge.id,
      from: edge.from,
      to: edge.to,
      relation: edge.relation,
      confidence: edge.confidence,
    }),
  );
  const model: IdentityModel = {
    nodes,
    edges,
    groups: graph.groups.map((g) => ({ id: g.id, name: g.name, kind: g.kind })),
    separations: graph.separations.map((s) => ({ a: s.a, b: s.b, intent: s.intent })),
  };
  check_model(model);
  models.set(graph, model);
  return model;
}

// Paths, fixes and simulations are all addressed by ids; two items under one id would make every
// one of them ambiguous, so such a graph is refused as a whole rather than half derived.
export function check_model(model: IdentityModel): void {
  const nodeIds = new Set<string>();
  for (const node of model.nodes) {
    if (nodeIds.has(node.id)) throw new ModelInputError(`The graph lists node ${node.id} twice`);
    nodeIds.add(node.id);
  }
  const edgeIds = new Set<string>();
  for (const edge of model.edges) {
    if (edgeIds.has(edge.id)) throw new ModelInputError(`The graph lists edge ${edge.id} twice`);
    edgeIds.add(edge.id);
  }
}
