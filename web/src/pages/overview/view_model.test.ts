import { describe, expect, test } from "vitest";

import type { Action, Scan } from "../../contract/records";
import type { ExposurePath, ScoreBreakdown } from "../../model";
import { blade_tips, blades, opening, scale_angle } from "./dial_geometry";
import {
  connections_summary,
  estimated_change,
  overview_view,
  recent_activity,
  scan_control_state,
  scan_relative_time,
  score_after_fix,
  score_verdict,
  timeline_days,
} from "./view_model";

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

  test("a failed scan is an entry of its own; a running one is none", () => {
    expect(recent_activity({ nodes: [] }, scan({ status: "failed", finishedAt: iso(NOW - HOUR) }), [], NOW)).toEqual([
      { id: "scan:s1", at: NOW - HOUR, title: "Scan could not finish", tone: "attention" },
    ]);
    expect(recent_activity({ nodes: [] }, scan({ status: "running" }), [], NOW)).toEqual([]);
  });
});

describe("timeline days", () => {
  test("headings are Today, Yesterday, then the short date; times are local clock times", () => {
    const at = (days: number, hour: number, minute: number) => {
      const date = new Date(NOW);
      date.setDate(date.getDate() - days);
      date.setHours(hour, minute, 0, 0);
      return date.getTime();
    };
    const days = timeline_days(
      [
        { id: "a", at: at(0, 9, 5), title: "A", tone: "neutral" },
        { id: "b", at: at(1, 23, 59), title: "B", tone: "neutral" },
        { id: "c", at: at(0, 14, 0), title: "C", tone: "neutral" },
        { id: "d", at: at(6, 0, 1), title: "D", tone: "neutral" },
      ],
      NOW,
    );
    expect(days.map((day) => [day.heading, day.entries.map((e) => `${e.title} ${e.time}`)])).toEqual([
      ["Today", ["C 2:00 PM", "A 9:05 AM"]],
      ["Yesterday", ["B 11:59 PM"]],
      ["Wed, Mar 4", ["D 12:01 AM"]],
    ]);
  });
});

describe("scan control", () => {
  test.each([
    [59 * MINUTE, "59 minutes ago"],
    [60 * MINUTE, "1 hour ago"],
    [47 * HOUR + 59 * MINUTE, "47 hours ago"],
    [48 * HOUR, "2 days ago"],
    [30_000, "this minute"],
  ])("a scan %i ms ago finished %s", (ago, text) => {
    expect(scan_relative_time(NOW - ago, NOW)).toBe(text);
  });

  test.each([
    ["never scanned", null, false, { label: "Scan now", busy: false, note: "No scan yet", failed: false }],
    ["starting the first", null, true, { label: "Scan now", busy: true, note: "No scan yet" }],
    ["running", scan({ status: "running" }), false, { label: "Scan again", busy: true, note: "Checking your verified profiles…" }],
    ["done", scan({ finishedAt: iso(NOW - 2 * HOUR) }), false, { label: "Scan again", busy: false, note: "Last scan 2 hours ago", finishedAt: NOW - 2 * HOUR }],
    ["failed", scan({ status: "failed", finishedAt: iso(NOW - 5 * MINUTE) }), false, { note: "Last scan 5 minutes ago", failed: true }],
  ] as const)("%s", (_name, latest, starting, expected) => {
    expect(scan_control_state(latest, starting, NOW)).toMatchObject(expected);
  });
});

describe("numbers", () => {
  test("connections count browsers, mailboxes, services with open findings and their security mails", () => {
    const finding = (domain: string, kind: string, status = "open") => ({ domain, kind, status }) as never;
    const summary = connections_summary(
      { browsers: [{}] as never, mailboxes: [] },
      [finding("a.example", "account"), finding("a.example", "security_alert"), finding("b.example", "newsletter"), finding("c.example", "security_alert", "done")],
      [{ verifyWith: ["bio", "browser"] }, { verifyWith: ["bio"] }, { verifyWith: ["browser"] }] as never,
    );
    expect(summary).toEqual({ browsers: 1, platforms: 2, mailboxes: 0, services: 2, securityEmails: 1 });
    expect(connections_summary({ browsers: [], mailboxes: [] }, undefined, undefined).platforms).toBeNull();
  });

  test.each([
    [62.4, 55.6, "\u22126", "down"],
    [40, 40.2, "0", "flat"],
    [10, 12.5, "+3", "up"],
  ])("estimated change from %d to %d reads %s", (before, after, text, direction) => {
    expect(estimated_change(before, after)).toMatchObject({ text, direction });
  });

  test("a fix that removes more than the score leaves 0", () => {
    expect(score_after_fix(12, 20)).toBe(0);
    expect(score_after_fix(70, 20)).toBe(50);
  });
});

describe("dial geometry", () => {
  test.each([
    [0, 0.07],
    [100, 0.7],
    [150, 0.7],
  ])("the opening at score %i is %d", (score, expected) => {
    expect(opening(score)).toBeCloseTo(expected, 12);
  });

  test("blade tips sit on the opening, rim points on the unit circle along the line from the previous tip", () => {
    const tips = blade_tips(45);
    for (const tip of tips) expect(Math.hypot(tip.x, tip.y)).toBeCloseTo(opening(45), 12);
    blades(45).forEach((blade, k) => {
      expect(Math.hypot(blade.rim.x, blade.rim.y)).toBeCloseTo(1, 12);
      const previous = tips[(k + 5) % 6]!;
      const cross = (blade.tip.x - previous.x) * (blade.rim.y - blade.tip.y) - (blade.tip.y - previous.y) * (blade.rim.x - blade.tip.x);
      expect(cross).toBeCloseTo(0, 12);
    });
  });

  test("the scale runs from 135 to 405 degrees", () => {
    expect(scale_angle(0)).toBeCloseTo((135 * Math.PI) / 180, 12);
    expect(scale_angle(100)).toBeCloseTo((405 * Math.PI) / 180, 12);
  });
});
