import { describe, expect, test } from "vitest";

import type { MonthlyReport } from "../../contract/records";
import {
  accept_month,
  compared_rows,
  month_comparison,
  month_field,
  month_title,
  report_month,
  score_line,
} from "./view_model";

const COUNTS: MonthlyReport["current"] = {
  score: 40,
  scans: 0,
  alerts: 0,
  exposedAlerts: 0,
  canaryMail: 0,
  canaryLeaks: 0,
  tripwireOpenings: 0,
  newBreaches: 0,
  removalsSubmitted: 0,
  removalsConfirmed: 0,
  removalsReappeared: 0,
  lettersSent: 0,
  lettersAnswered: 0,
};

describe("the month", () => {
  test.each([
    ["the first instant of a month in UTC", Date.UTC(2026, 2, 1, 0, 0, 0), "2026-03"],
    // Late on the last evening of February in New York it is already March in UTC.
    ["a month whose first hours are the day before west of Greenwich", Date.parse("2026-03-01T02:00:00Z"), "2026-03"],
    ["the last instant of a year", Date.UTC(2025, 11, 31, 23, 59, 59), "2025-12"],
  ])("%s", (_name, ms, month) => {
    expect(report_month(ms)).toBe(month);
  });

  test.each([
    { name: "a month of this century, in UTC", month: "2026-03", title: "March 2026" },
    { name: "the last month of a year", month: "2025-12", title: "December 2025" },
    // A month field typed key by key passes through these years; Date.UTC reads 0–99 as 1900–1999.
    { name: "a year under 100 stays that year", month: "0007-02", title: "February 0007" },
    { name: "year 99 is not 1999", month: "0099-12", title: "December 0099" },
    { name: "a three-digit year", month: "0203-12", title: "December 0203" },
  ])("titles: $name", ({ month, title }) => {
    expect(month_title(month)).toBe(title);
  });

  test.each([
    ["a whole month", "2026-02", "2026-02"],
    ["the current month", "2026-03", "2026-03"],
    ["an incomplete value", "2026-0", null],
    ["a year alone", "2026", null],
    ["nothing", "", null],
    ["month 13", "2026-13", null],
    ["month 00", "2026-00", null],
    ["a month after the current one", "2026-04", null],
    ["a year after the current one", "2027-01", null],
    ["a month with a day", "2026-02-01", null],
  ])("%s", (_name, typed, taken) => {
    expect(accept_month(typed, "2026-03")).toBe(taken);
  });
});

describe("month field", () => {
  test.each([
    { name: "an earlier month is shown as typed", typed: "2026-01", field: "2026-01", month: "2026-01" },
    { name: "the current month", typed: "2026-03", field: "2026-03", month: "2026-03" },
    { name: "a future month is put back to the current one", typed: "2026-04", field: "2026-03", month: "2026-03" },
    { name: "a future year too", typed: "2031-01", field: "2026-03", month: "2026-03" },
    { name: "an incomplete value stays while it is typed", typed: "2026-0", field: "2026-0", month: null },
    { name: "a year under 100 on its way to a four-digit one is shown as it stands", typed: "0020-12", field: "0020-12", month: "0020-12" },
    { name: "a year of five digits is after the current one", typed: "20311-12", field: "2026-03", month: "2026-03" },
    { name: "even one that starts with a 1", typed: "10000-01", field: "2026-03", month: "2026-03" },
  ])("$name", ({ typed, field, month }) => {
    expect(month_field(typed, "2026-03")).toEqual({ field, month });
  });
});

describe("month comparison", () => {
  test.each([
    { name: "fewer serious alerts is better", current: 3, previous: 5, more: false, text: "-2 vs last month", tone: "better" },
    { name: "fewer scans is worse", current: 3, previous: 5, more: true, text: "-2 vs last month", tone: "worse" },
    { name: "more removals confirmed is better", current: 4, previous: 1, more: true, text: "+3 vs last month", tone: "better" },
    { name: "more leaks is worse", current: 2, previous: 0, more: false, text: "+2 vs last month", tone: "worse" },
    { name: "more Zedove mail is neither", current: 9, previous: 4, more: null, text: "+5 vs last month", tone: null },
    { name: "the same count", current: 7, previous: 7, more: false, text: "same as last month", tone: null },
  ] as const)("$name", ({ current, previous, more, text, tone }) => {
    expect(month_comparison(current, previous, more)).toEqual({ text, tone });
  });

  test("the counts come in their fixed order with their labels", () => {
    const rows = compared_rows({ current: { ...COUNTS, exposedAlerts: 3 }, previous: { ...COUNTS, exposedAlerts: 5 } });
    expect(rows.map((r) => r.label)).toEqual([
      "Alerts",
      "Serious alerts",
      "New breaches at your services",
      "Zedove leaks",
      "Zedove mail received",
      "Links and files opened",
      "Removals filed",
      "Removals confirmed",
      "Listed again",
      "Letters sent",
      "Letters answered",
      "Scans",
    ]);
    expect(rows[1]).toMatchObject({ value: 3, comparison: { text: "-2 vs last month", tone: "better" } });
  });

  test("a count the reply lacks reads 0", () => {
    const current = { ...COUNTS } as Partial<MonthlyReport["current"]>;
    delete current.scans;
    const rows = compared_rows({ current: current as MonthlyReport["current"], previous: { ...COUNTS, scans: 2 } });
    expect(rows.find((r) => r.key === "scans")).toMatchObject({ value: 0, comparison: { text: "-2 vs last month", tone: "worse" } });
  });
});

describe("the score", () => {
  test.each([
    { name: "a fall is better, with a true minus", score: 38, start: 44, line: { score: "38", change: { text: "\u22126 this month", better: true } } },
    { name: "a rise is worse", score: 50, start: 44, line: { score: "50", change: { text: "+6 this month", better: false } } },
    { name: "no change says nothing", score: 44, start: 44, line: { score: "44", change: null } },
    { name: "no score at the start says nothing", score: 44, start: null, line: { score: "44", change: null } },
    { name: "no score now shows a dash and no change", score: null, start: 44, line: { score: "—", change: null } },
    { name: "a score of 0 is a score", score: 0, start: 3, line: { score: "0", change: { text: "\u22123 this month", better: true } } },
  ])("$name", ({ score, start, line }) => {
    expect(score_line({ current: { ...COUNTS, score }, scoreAtStart: start })).toEqual(line);
  });
});
