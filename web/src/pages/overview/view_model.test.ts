import { describe, expect, test } from "vitest";

import type { Action, Scan } from "../../contract/records";
import type { ExposurePath, ScoreBreakdown } from "../../model";
import { overview_view, recent_activity, score_after_fix, score_verdict } from "./view_model";

const NOW = new Date(2026, 2, 10, 15, 30).getTime();
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const iso = (ms: number) => new Date(ms).toISOString();

const groups = [
  { id: "g1", name: "Personal", kind: "personal" as const },
  { id: "g2", name: "Work", kind: "work" as const },
];
const nodes = [
  { id: "n1", kind: "real_name" as const },
  { id: "n2", kind: "location" as const },
  { id: "n3", kind: "real_name" as const },
];

function path(id: string, pair: [string, string]): ExposurePath {
  return { id, kind: "cross_group", nodeIds: [], edgeIds: [], strength: 0.5, severity: "high", groupPair: pair };
}

function breakdown(fields: Partial<ScoreBreakdown>): ScoreBreakdown {
  return {
    modelVersion: "lm-1",
    lens: "persistent",
    score: 0,
    raw: 0,
    groupTerm: 0,
    sensitiveTerm: 0,
    pairs: [],
    sensitive: [],
    paths: [],
    ...fields,
  };
}

function scan(fields: Partial<Scan>): Scan {
  return { id: "s1", status: "completed", trigger: "manual", startedAt: null, finishedAt: null, score: null, errorCode: null, ...fields };
}

describe("verdict", () => {
  test.each([
    [60, "Highly linkable", "exposed"],
    [59, "Moderately linkable", "attention"],
    [30, "Moderately linkable", "attention"],
    [29, "Well separated", "protected"],
  ])("a score of %i reads %s", (score, headline, tone) => {
    expect(score_verdict(breakdown({ score }), { nodes: [], groups })).toMatchObject({ headline, tone });
  });

  test.each([
    [
      "the strongest pair, counted in paths",
      breakdown({
        pairs: [{ a: "g1", b: "g2", value: 0.4 }, { a: "g1", b: "g9", value: 0.4 }],
        paths: [path("p1", ["g1", "g2"]), path("p2", ["g1", "g2"]), path("p3", ["g1", "g9"])],
      }),
      "2 exposure paths connect your Personal and Work identities.",
    ],
    [
      "one path and a group the graph no longer names",
      breakdown({ pairs: [{ a: "g1", b: "g9", value: 0.2 }, { a: "g1", b: "g2", value: 0.1 }], paths: [path("p3", ["g1", "g9"])] }),
      "1 exposure path connects your Personal and another identities.",
    ],
    [
      "the best pair at 0 says nothing of pairs",
      breakdown({ pairs: [{ a: "g1", b: "g2", value: 0 }] }),
      "No public signals currently connect your identities.",
    ],
    [
      "reachable sensitive kinds, each once",
      breakdown({
        sensitive: [
          { nodeId: "n1", sensitivity: 1, reach: 0.5 },
          { nodeId: "n2", sensitivity: 1, reach: 0 },
          { nodeId: "n3", sensitivity: 1, reach: 0.2 },
        ],
      }),
      "Your real name can be reached from public profiles.",
    ],
    [
      "both sentences",
      breakdown({
        pairs: [{ a: "g1", b: "g2", value: 0.3 }],
        paths: [path("p1", ["g1", "g2"])],
        sensitive: [
          { nodeId: "n2", sensitivity: 1, reach: 0.5 },
          { nodeId: "n1", sensitivity: 1, reach: 0.5 },
        ],
      }),
      "1 exposure path connects your Personal and Work identities. Your location and real name can be reached from public profiles.",
    ],
  ])("detail: %s", (_name, b, detail) => {
    expect(score_verdict(b, { nodes: nodes as never, groups }).detail).toBe(detail);
  });
});

describe("which view", () => {
  const verified = { nodes: [{ kind: "account", verification: "verified" }] } as never;
  const discovered = { nodes: [{ kind: "account", verification: "discovered" }] } as never;
  const account = [{ id: "a" }] as never;
  test.each([
    ["a failed graph", { graphFailed: true, graph: undefined, accounts: undefined }, "error"],
    ["accounts still loading", { graphFailed: false, graph: verified, accounts: undefined }, "loading"],
    ["accounts but no verified account in the graph yet", { graphFailed: false, graph: discovered, accounts: account }, "first_scan"],
    ["nothing at all", { graphFailed: false, graph: discovered, accounts: [] }, "setup"],
    ["a verified account in the graph", { graphFailed: false, graph: verified, accounts: [] }, "full"],
  ])("%s", (_name, state, view) => {
    expect(overview_view(state)).toBe(view);
  });
});

describe("recent activity", () => {
  const graph = {
    nodes: [
      { id: "n1", label: "gitlab.com/me", verification: "discovered", firstSeenAt: iso(NOW - 2 * DAY) },
      { id: "n2", label: "old find", verification: "discovered", firstSeenAt: iso(NOW - 15 * DAY) },
      { id: "n3", label: "confirmed", verification: "confirmed_by_user", firstSeenAt: iso(NOW - DAY) },
      { id: "n4", label: "edge of the window", verification: "discovered", firstSeenAt: iso(NOW - 14 * DAY) },
    ],
  } as never;
  const actions = [
    { id: "a1", title: "Hide the email", status: "completed", estimatedDelta: 5, updatedAt: iso(NOW - HOUR) },
    { id: "a2", title: "Not yet", status: "in_progress", estimatedDelta: 3, updatedAt: iso(NOW - HOUR) },
  ] as Action[];

  test("lists finds, the finished scan and completed fixes of the last two weeks, newest first", () => {
    const entries = recent_activity(graph, scan({ finishedAt: iso(NOW - 3 * HOUR), score: 64 }), actions, NOW);
    expect(entries.map((e) => [e.title, e.tone, e.meta])).toEqual([
      ["Fix completed: Hide the email", "verified", "\u22125"],
      ["Scan completed", "protected", "Linkability 64"],
      ["Found: gitlab.com/me", "exposed", undefined],
      ["Found: edge of the window", "exposed", undefined],
    ]);
  });

  test("a completed fix that moved the score by less than a point reads as the fixes page shows it", () => {
    const small = [{ id: "a3", title: "Hide a handle", status: "completed", estimatedDelta: 0, updatedAt: iso(NOW - HOUR) }] as Action[];
    expect(recent_activity({ nodes: [] }, undefined, small, NOW).map((e) => e.meta)).toEqual(["\u2212<1"]);
  });

  test("a failed scan is an entry of its own; a running one is none", () => {
    expect(recent_activity({ nodes: [] }, scan({ status: "failed", finishedAt: iso(NOW - HOUR) }), [], NOW)).toEqual([
      { id: "scan:s1", at: NOW - HOUR, title: "Scan could not finish", tone: "attention" },
    ]);
    expect(recent_activity({ nodes: [] }, scan({ status: "running" }), [], NOW)).toEqual([]);
  });
});

describe("recommended fix", () => {
  test("a fix that removes more than the score leaves 0", () => {
    expect(score_after_fix(12, 20)).toBe(0);
    expect(score_after_fix(70, 20)).toBe(50);
  });
});

