import { describe, expect, test } from "vitest";

import type { Scan } from "../contract/records";
import { scan_control_state, scan_relative_time } from "./scan_control";

const NOW = new Date(2026, 2, 10, 15, 30).getTime();
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const iso = (ms: number) => new Date(ms).toISOString();

function scan(fields: Partial<Scan>): Scan {
  return { id: "s1", status: "completed", trigger: "manual", startedAt: null, finishedAt: null, score: null, errorCode: null, ...fields };
}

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
