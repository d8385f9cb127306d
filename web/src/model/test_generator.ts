// Deterministic generated identity graphs shaped like real ones (many accounts and handles, a few
// sensitive details, a handful of groups), for the ranking tests and the benchmark.
import { RELATIONS } from "./test_arbitraries";
import type { GraphEdgeInput, GraphNodeInput, IdentityGraphInput, NodeKind, Relation } from "./types";

function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const KIND_SHARES: readonly [NodeKind, number][] = [
  ["account", 30],
  ["username", 15],
  ["email", 10],
  ["profile_link", 10],
  ["public_reference", 8],
  ["content", 8],
  ["avatar", 5],
  ["broker_record", 4],
  ["real_name", 3],
  ["location", 3],
  ["phone", 2],
  ["alias", 2],
];
const SENSITIVE_KINDS = new Set<NodeKind>(["real_name", "location", "phone", "broker_record"]);
const GROUPS = ["g-creator", "g-gaming", "g-personal", "g-work"];

// n nodes and about n x degree / 2 edges. Edges mostly join nearby nodes, so the graph has the
// clusters and longer chains that real identity graphs have.
export function generated_graph(n: number, degree: number, seed: number): IdentityGraphInput {
  const random = mulberry32(seed);
  const pick = <T>(items: readonly T[]): T => items[Math.floor(random() * items.length)]!;
  const totalShare = KIND_SHARES.reduce((sum, [, share]) => sum + share, 0);
  const kindOf = (): NodeKind => {
    let roll = random() * totalShare;
    for (const [kind, share] of KIND_SHARES) {
      roll -= share;
      if (roll < 0) return kind;
    }
    return "account";
  };
  const nodes: GraphNodeInput[] = [];
  for (let i = 0; i < n; i++) {
    const kind = kindOf();
    const roll = random();
    nodes.push({
      id: `n${((i * 7919) % n).toString(36)}-${i}`,
      kind,
      label: `${kind} ${i}`,
      sensitivity: SENSITIVE_KINDS.has(kind) || (kind === "email" && random() < 0.3) ? 0.6 + random() * 0.4 : random() * 0.4,
      publicity: roll < 0.6 ? "public" : roll < 0.9 ? "semi_public" : "private",
      groupId: random() < (kind === "account" ? 0.4 : 0.04) ? pick(GROUPS) : null,
      verification:
        kind === "account" && random() < 0.3
          ? "verified"
          : pick(["confirmed_by_user", "confirmed_by_user", "discovered", "discovered", "confirmed_by_user", "dismissed"] as const),
      provider: kind === "account" ? pick(["github", "reddit", "steam", "x"]) : null,
    });
  }
  const edges: GraphEdgeInput[] = [];
  const count = Math.round((n * degree) / 2);
  const span = Math.max(4, Math.round(Math.sqrt(n)));
  for (let i = 0; i < count; i++) {
    const a = Math.floor(random() * n);
    const near = random() < 0.85;
    let b = near ? (a + 1 + Math.floor(random() * span)) % n : Math.floor(random() * n);
    if (b === a) b = (a + 1) % n;
    const relation: Relation = pick(RELATIONS);
    edges.push({
      id: `e${i.toString(36)}`,
      from: nodes[a]!.id,
      to: nodes[b]!.id,
      relation,
      confidence: Math.round((0.3 + random() * 0.7) * 100) / 100,
    });
  }
  return {
    nodes,
    edges,
    groups: GROUPS.map((id) => ({ id, name: id.slice(2), kind: "custom" })),
    separations: [{ a: "g-creator", b: "g-gaming", intent: "linking_ok" }],
  };
}
