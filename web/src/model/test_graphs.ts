// Small graph builders for the model's tests and benchmark.
import { to_identity_model } from "./identity";
import type { GraphEdgeInput, GraphNodeInput, IdentityModel, Relation, SeparationInput } from "./types";

export function node(id: string, fields: Partial<GraphNodeInput> = {}): GraphNodeInput {
  return {
    id,
    kind: "account",
    label: id.toUpperCase(),
    sensitivity: 0,
    publicity: "public",
    groupId: null,
    verification: "confirmed_by_user",
    provider: null,
    ...fields,
  };
}

export function edge(id: string, from: string, to: string, relation: Relation = "links_to", confidence = 1): GraphEdgeInput {
  return { id, from, to, relation, confidence };
}

export function model_of(
  nodes: readonly GraphNodeInput[],
  edges: readonly GraphEdgeInput[],
  separations: readonly SeparationInput[] = [],
): IdentityModel {
  const groupIds = [...new Set(nodes.map((n) => n.groupId).filter((g): g is string => g !== null))];
  return to_identity_model({
    nodes,
    edges,
    groups: groupIds.map((id) => ({ id, name: id.charAt(0).toUpperCase() + id.slice(1), kind: "custom" })),
    separations,
  });
}
