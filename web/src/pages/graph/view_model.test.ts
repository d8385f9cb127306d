import { describe, expect, test } from "vitest";

import type { GraphEdge, GraphNode } from "../../contract/records";
import { graph_view, type ExposurePath } from "../../model";
import {
  filter_view,
  group_choice,
  node_facts,
  profile_url,
  relationships,
  replay_index,
  replay_positions,
  type Snapshot,
} from "./view_model";

const T = "2026-03-01T10:00:00.000Z";

function node(id: string, fields: Partial<GraphNode> = {}): GraphNode {
  return {
    id,
    kind: "account",
    label: id,
    sensitivity: 0,
    publicity: "public",
    groupId: null,
    verification: "confirmed_by_user",
    provider: null,
    url: null,
    firstSeenAt: T,
    lastSeenAt: T,
    ...fields,
  };
}

const edge = (id: string, from: string, to: string, fields: Partial<GraphEdge> = {}): GraphEdge => ({
  id,
  from,
  to,
  relation: "links_to",
  confidence: 1,
  firstSeenAt: T,
  ...fields,
});

// a - b - c, with d found by a scan and hanging off b, and x dismissed.
const GRAPH = {
  nodes: [node("a"), node("b"), node("c"), node("d", { verification: "discovered" }), node("x", { verification: "dismissed" })],
  edges: [edge("ab", "a", "b"), edge("bc", "b", "c"), edge("bd", "b", "d"), edge("bx", "b", "x")],
};
const PATH: ExposurePath = { id: "cross_group:ab", kind: "cross_group", nodeIds: ["a", "b"], edgeIds: ["ab"], strength: 0.9, severity: "critical" };

describe("the graph's filter", () => {
  const view = graph_view(GRAPH, [PATH]);
  const ids = (v: ReturnType<typeof filter_view>) => [v.nodes.map((n) => n.id), v.edges.map((e) => e.id)];

  test.each([
    ["everything", "all", [["a", "b", "c", "d"], ["ab", "bc", "bd"]]],
    ["confirmed only drops possible matches and their links", "verified", [["a", "b", "c"], ["ab", "bc"]]],
    ["on exposure paths keeps the path's nodes and the links between them", "exposure", [["a", "b"], ["ab"]]],
  ] as const)("%s", (_name, filter, expected) => {
    expect(ids(filter_view(view, filter, [PATH]))).toEqual(expected);
  });

  test("with no paths, the exposure filter shows nothing", () => {
    expect(ids(filter_view(view, "exposure", []))).toEqual([[], []]);
  });
});

describe("the inspector", () => {
  test("facts: the kind and visibility in words, the status in the user's terms", () => {
    const facts = node_facts(node("n", { kind: "broker_record", publicity: "semi_public", verification: "discovered" }));
    expect(facts.slice(0, 3)).toEqual([
      { term: "Type", value: "broker record" },
      { term: "Status", value: "Possible match — not confirmed" },
      { term: "Visibility", value: "semi-public" },
    ]);
    expect(facts[3]?.value).toMatch(/^Mar 1, 2026, \d{1,2}:00 (AM|PM)$/);
  });

  test("relationships name the other end either way round, as a whole percentage, or Unknown", () => {
    const graph = {
      nodes: [node("me", { label: "mirak" }), node("gh", { label: "github.com/mira" })],
      edges: [
        edge("e1", "gh", "me", { relation: "same_username", confidence: 0.876 }),
        edge("e2", "me", "lost", { relation: "commit_email", confidence: 0.5 }),
        edge("e3", "gh", "lost"),
      ],
    };
    expect(relationships(graph, "me")).toEqual([
      { edgeId: "e1", relation: "same username", other: "github.com/mira", confidence: "88%" },
      { edgeId: "e2", relation: "in public commits", other: "Unknown", confidence: "50%" },
    ]);
  });

  test.each([
    ["https", "https://github.com/mira", "https://github.com/mira"],
    ["plain http", "http://mirak.dev", null],
    ["no address", null, null],
    ["another scheme", "javascript:alert(1)", null],
  ])("a profile address over %s is offered: %s", (_name, url, expected) => {
    expect(profile_url({ url })).toBe(expected);
  });

  test("the empty group choice sends null, as does a group that is gone", () => {
    const groups = [{ id: "g1", name: "Work", kind: "work" as const }];
    expect(group_choice("", groups)).toBeNull();
    expect(group_choice("g1", groups)).toBe("g1");
    expect(group_choice("g-deleted", groups)).toBeNull();
  });
});

describe("the exposure replay", () => {
  const snap = (id: string, day: number, persistent: number): Snapshot => ({
    id,
    createdAt: `2026-02-${String(day).padStart(2, "0")}T09:30:00.000Z`,
    score: persistent,
    lensScores: { casual: persistent - 20, persistent, aggregator: persistent - 5 },
  });
  // As the service lists them: newest first.
  const SNAPSHOTS = [snap("s3", 27, 61), snap("s2", 13, 58), snap("s1", 1, 40)];

  test("one snapshot gives nothing to replay", () => {
    expect(replay_positions([snap("s1", 1, 40)], "persistent")).toBeNull();
    expect(replay_positions([], "persistent")).toBeNull();
  });

  test("positions run oldest first, the newest is now, and each reads the lens's score", () => {
    const positions = replay_positions(SNAPSHOTS, "casual")!;
    expect(positions.map((p) => p.snapshotId)).toEqual(["s1", "s2", null]);
    expect(positions[0]!.text).toMatch(/^Feb 1, 2026, \d{1,2}:30 (AM|PM), linkability 20$/);
    expect(positions[2]!.text).toMatch(/, linkability 41$/);
  });

  test("the slider stands at the pick, and at now without one or when the pick is gone", () => {
    const positions = replay_positions(SNAPSHOTS, "persistent")!;
    expect(replay_index(positions, "s2")).toBe(1);
    expect(replay_index(positions, null)).toBe(2);
    expect(replay_index(positions, "s-deleted")).toBe(2);
    // Moving to the last position goes back to the current graph.
    expect(positions[replay_index(positions, null)]!.snapshotId).toBeNull();
  });
});
