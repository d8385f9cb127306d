// Random identity graphs for the model's property and differential tests.
import fc from "fast-check";

import {
  NodeKind as NodeKindValues,
  Publicity as PublicityValues,
  Relation as RelationValues,
  Verification as VerificationValues,
} from "../contract/values";

import type {
  GraphEdgeInput,
  GraphNodeInput,
  IdentityGraphInput,
  NodeKind,
  Publicity,
  Relation,
  SeparationInput,
  Verification,
} from "./types";

// The values the service may send, as the route contract lists them.
const NODE_KINDS: readonly NodeKind[] = NodeKindValues.options;
export const RELATIONS: readonly Relation[] = RelationValues.options;
const PUBLICITIES: readonly Publicity[] = PublicityValues.options;
const VERIFICATIONS: readonly Verification[] = VerificationValues.options;
const GROUPS = ["g1", "g2", "g3", "g4"] as const;

// Ids whose text order differs from the order they are listed in.
const NODE_POOL = ["n7", "n1", "z", "a", "n10", "n2", "B", "m", "q", "n3", "k", "x"];
const EDGE_POOL = Array.from({ length: 40 }, (_, i) => `e${(i * 7) % 40}`);

export interface GraphShape {
  readonly maxNodes: number;
  readonly maxEdges: number;
}

const confidence = fc.oneof(
  fc.constantFrom(1, 0.9, 0.8, 0.5, 0.3),
  fc.double({ min: 0, max: 1, noNaN: true }),
);
const sensitivity = fc.oneof(fc.constantFrom(0, 0.2, 0.6, 0.8, 1), fc.double({ min: 0, max: 1, noNaN: true }));

export function arb_graph({ maxNodes, maxEdges }: GraphShape = { maxNodes: 8, maxEdges: 16 }): fc.Arbitrary<IdentityGraphInput> {
  return fc
    .shuffledSubarray(NODE_POOL, { minLength: 1, maxLength: Math.min(maxNodes, NODE_POOL.length) })
    .chain((ids) => {
      const node = (id: string) =>
        fc.record({
          id: fc.constant(id),
          kind: fc.constantFrom(...NODE_KINDS),
          label: fc.constant(`Label ${id}`),
          sensitivity,
          publicity: fc.constantFrom(...PUBLICITIES, "public", "semi_public"),
          groupId: fc.constantFrom<string | null>(null, null, ...GROUPS),
          verification: fc.constantFrom(...VERIFICATIONS, "confirmed_by_user", "verified"),
          provider: fc.constant(null),
        }) as fc.Arbitrary<GraphNodeInput>;
      const end = fc.constantFrom(...ids);
      const edges = fc
        .uniqueArray(
          fc.record({
            id: fc.constantFrom(...EDGE_POOL),
            from: end,
            to: end,
            relation: fc.constantFrom(...RELATIONS),
            confidence,
          }),
          { maxLength: maxEdges, selector: (edge) => edge.id },
        )
        .map((list) => list as GraphEdgeInput[]);
      const separations = fc.array(
        fc.record({
          a: fc.constantFrom(...GROUPS),
          b: fc.constantFrom(...GROUPS),
          intent: fc.constantFrom("keep_separate" as const, "linking_ok" as const),
        }),
        { maxLength: 2 },
      ) as fc.Arbitrary<SeparationInput[]>;
      return fc.record({
        nodes: fc.tuple(...ids.map(node)),
        edges,
        groups: fc.constant(GROUPS.map((id) => ({ id, name: id.toUpperCase(), kind: "custom" }))),
        separations,
      });
    });
}

export const arb_lens = fc.constantFrom("casual" as const, "persistent" as const, "aggregator" as const);
