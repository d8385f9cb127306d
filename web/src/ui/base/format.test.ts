import { describe, expect, test, vi } from "vitest";

import { format_date_time, relative_time } from "./format";

const NOW = Date.parse("2025-03-10T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const MIN = 60_000;

test.each([
  ["30 seconds ago", ago(30_000), "just now"],
  ["30 seconds ahead", ago(-30_000), "just now"],
  ["5 minutes ago", ago(5 * MIN), "5 minutes ago"],
  ["59 minutes ago", ago(59 * MIN), "59 minutes ago"],
  ["90 minutes ago rounds to hours", ago(90 * MIN), "2 hours ago"],
  ["90 minutes ahead", ago(-90 * MIN), "in 2 hours"],
  ["a day ago", ago(24 * 60 * MIN), "yesterday"],
  ["6 days ago", ago(6 * 24 * 60 * MIN), "6 days ago"],
  ["10 days ago", ago(10 * 24 * 60 * MIN), "last week"],
  ["27 days ago", ago(27 * 24 * 60 * MIN), "4 weeks ago"],
  ["40 days ago falls back to the date", ago(40 * 24 * 60 * MIN), "Jan 29, 2025"],
  ["an offset time is the same instant", "2025-03-10T12:55:00+01:00", "5 minutes ago"],
  ["a text that is no time", "soon", ""],
])("%s", (_name, time, text) => {
  expect(relative_time(time, NOW)).toBe(text);
});

test("a date-time is a medium date with a short time", () => {
  expect(format_date_time("2025-03-10T12:00:00Z")).toMatch(/^Mar 10, 2025, \d{1,2}:\d{2}\s?[AP]M$/);
});

describe("days and counts", () => {
  // West of Greenwich a day written as midnight UTC is still the evening before in local time:
  // the formatter must not follow the machine's zone.
  test.each([
    ["a calendar date", "2024-03-01", "Mar 1, 2024"],
    ["midnight UTC", "2024-03-01T00:00:00Z", "Mar 1, 2024"],
    ["the last day of a year", "2023-12-31", "Dec 31, 2023"],
    ["no date", null, ""],
    ["not a date", "sometime", ""],
  ])("%s", async (_name, text, shown) => {
    const zone = process.env.TZ;
    process.env.TZ = "America/New_York";
    vi.resetModules();
    try {
      const { format_day } = await import("./format");
      expect(format_day(text)).toBe(shown);
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
      vi.resetModules();
    }
  });

  test.each([
    [0, "0 backup codes"],
    [1, "1 backup code"],
    [2, "2 backup codes"],
    [1200, "1,200 backup codes"],
  ])("%i", async (n, text) => {
    const { plural } = await import("./format");
    expect(plural(n, "backup code", "backup codes")).toBe(text);
  });
});
