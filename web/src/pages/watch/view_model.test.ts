import { describe, expect, test } from "vitest";

import type { WatchEvent, WatchSettings } from "../../contract/records";
import { interval_options, letter_link, schedule, show_mark_all, shown_interval } from "./view_model";

const settings = (over: Partial<WatchSettings> = {}): WatchSettings => ({
  enabled: true,
  intervalHours: 24,
  minIntervalHours: 1,
  nextRunAt: "2025-03-03T09:00:00.000Z",
  lastRunAt: "2025-03-02T09:00:00.000Z",
  boosted: false,
  ...over,
});

describe("how often", () => {
  const rows = [
    { name: "every usual interval", min: 1, interval: 24, labels: ["Hourly", "Every 6 h", "Daily", "Every 48 h", "Weekly"], shown: "24" },
    { name: "minimum 6 hides hourly and lifts 1 h to 6 h", min: 6, interval: 1, labels: ["Every 6 h", "Daily", "Every 48 h", "Weekly"], shown: "6" },
    { name: "minimum above every choice leaves only the minimum", min: 200, interval: 24, labels: ["Every 200 h"], shown: "200" },
    { name: "an interval the list lacks is a choice of its own", min: 1, interval: 12, labels: ["Hourly", "Every 6 h", "Every 12 h", "Daily", "Every 48 h", "Weekly"], shown: "12" },
    { name: "an interval above a minimum that is no usual choice", min: 3, interval: 3, labels: ["Every 3 h", "Every 6 h", "Daily", "Every 48 h", "Weekly"], shown: "3" },
  ];
  test.each(rows)("$name", ({ min, interval, labels, shown }) => {
    const s = settings({ minIntervalHours: min, intervalHours: interval });
    const options = interval_options(s);
    expect(options.map((o) => o.label)).toEqual(labels);
    expect(String(shown_interval(s))).toBe(shown);
    // What the control shows is always one of its choices.
    expect(options.some((o) => o.value === shown)).toBe(true);
  });
});

describe("schedule line", () => {
  test("on with a next run, off, and the service's limit in hours", () => {
    expect(schedule(settings())).toEqual({
      nextRunAt: "2025-03-03T09:00:00.000Z",
      lastRunAt: "2025-03-02T09:00:00.000Z",
      limit: " Scheduled scans run at most every hour.",
    });
    const off = schedule(settings({ enabled: false, lastRunAt: null, minIntervalHours: 6 }));
    expect(off).toEqual({ nextRunAt: null, lastRunAt: null, limit: " Scheduled scans run at most every 6 hours." });
    // On but with nothing planned reads as off.
    expect(schedule(settings({ nextRunAt: null })).nextRunAt).toBeNull();
  });
});

describe("leak-source letter link", () => {
  const event = (over: Partial<WatchEvent> = {}): Pick<WatchEvent, "letter" | "discoveredAt"> => ({
    letter: { company: "Pizza & Co", reference: "me+pizza@zedove.test", leakedTo: "spam.example" },
    discoveredAt: "2025-03-02T08:15:00.000Z",
    ...over,
  });

  test("carries the letter's fields, encoded, and the date of the find", () => {
    const link = letter_link(event())!;
    const [path, query] = link.split("?");
    expect(path).toBe("/letters");
    expect(Object.fromEntries(new URLSearchParams(query))).toEqual({
      kind: "leak_source",
      company: "Pizza & Co",
      reference: "me+pizza@zedove.test",
      leakedTo: "spam.example",
      leakedOn: "2025-03-02",
    });
  });

  test("the date is the UTC date even when the time carries an offset", () => {
    const link = letter_link(event({ discoveredAt: "2025-03-02T01:30:00+02:00" }))!;
    expect(new URLSearchParams(link.split("?")[1]).get("leakedOn")).toBe("2025-03-01");
  });

  test("no letter, no link", () => {
    expect(letter_link(event({ letter: null }))).toBeNull();
  });
});

test("mark all as read only while something is unread", () => {
  expect([show_mark_all(undefined), show_mark_all(0), show_mark_all(2)]).toEqual([false, false, true]);
});
