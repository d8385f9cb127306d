import { describe, expect, test } from "vitest";

import { timeline_days } from "./timeline";

const NOW = new Date(2026, 2, 10, 15, 30).getTime();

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
