// Which steps each removal offers, when it is due for a check, and how its lines read.
import { describe, expect, test } from "vitest";

import { is_due, jurisdictions, status_line, steps, where_line } from "./view_model";

const NOW = Date.parse("2025-03-10T12:00:00Z");

describe("steps", () => {
  test.each([
    { name: "to do", status: "queued", due: false, want: ["submitted"] },
    { name: "submitted", status: "submitted", due: false, want: ["confirmed_removed", "reappeared", "failed"] },
    { name: "removed, not due", status: "confirmed_removed", due: false, want: ["reappeared"] },
    { name: "removed and due: gone or came back", status: "confirmed_removed", due: true, want: ["confirmed_removed", "reappeared"] },
    { name: "came back", status: "reappeared", due: false, want: ["submitted"] },
    { name: "refused", status: "failed", due: false, want: ["submitted"] },
  ] as const)("$name", ({ status, due, want }) => {
    expect(steps(status, due)).toEqual(want);
  });
});

test("due when the next check is not after the moment the card was shown", () => {
  expect(is_due({ nextCheckAt: "2025-03-10T12:00:00Z" }, NOW)).toBe(true);
  expect(is_due({ nextCheckAt: "2025-03-10T12:00:01Z" }, NOW)).toBe(false);
  expect(is_due({ nextCheckAt: null }, NOW)).toBe(false);
});

test("where: the broker or another site, and how often it came back", () => {
  expect(where_line({ broker: null, recurrenceCount: 0 })).toBe("Other site");
  expect(where_line({ broker: { name: "PeopleFinder" } as never, recurrenceCount: 1 })).toBe("PeopleFinder, came back 1 time");
  expect(where_line({ broker: null, recurrenceCount: 2 })).toBe("Other site, came back 2 times");
});

test("status lines fall back to the creation day and to soon or later", () => {
  const base = { submittedAt: null, removedAt: null, createdAt: "2025-03-01T10:00:00Z", nextCheckAt: null };
  expect(status_line({ ...base, status: "submitted" }, NOW)).toBe("Submitted Mar 1, 2025. Check soon whether it is gone.");
  expect(status_line({ ...base, status: "confirmed_removed", nextCheckAt: "2025-03-12T12:00:00Z" }, NOW)).toBe(
    "Removed Mar 1, 2025. Lumarth reminds you to check again in 2 days, because brokers often relist people.",
  );
});

test.each([
  {
    name: "removed, its check in two days",
    status: "confirmed_removed",
    nextCheckAt: "2025-03-12T12:00:00Z",
    want: "Removed Mar 1, 2025. Lumarth reminds you to check again in 2 days, because brokers often relist people.",
  },
  {
    name: "removed, its check due two days ago",
    status: "confirmed_removed",
    nextCheckAt: "2025-03-08T12:00:00Z",
    want: "Removed Mar 1, 2025. Lumarth reminds you to check again now, because brokers often relist people.",
  },
  {
    name: "removed, its check due this moment",
    status: "confirmed_removed",
    nextCheckAt: "2025-03-10T12:00:00Z",
    want: "Removed Mar 1, 2025. Lumarth reminds you to check again now, because brokers often relist people.",
  },
  { name: "submitted, its check in a week", status: "submitted", nextCheckAt: "2025-03-17T12:00:00Z", want: "Submitted Mar 1, 2025. Check next week whether it is gone." },
  { name: "submitted, its check overdue", status: "submitted", nextCheckAt: "2025-03-05T12:00:00Z", want: "Submitted Mar 1, 2025. Check now whether it is gone." },
] as const)("a check that has come due is asked for now, never a time past: $name", ({ status, nextCheckAt, want }) => {
  const removal = { status, submittedAt: null, removedAt: null, createdAt: "2025-03-01T10:00:00Z", nextCheckAt };
  expect(status_line(removal, NOW)).toBe(want);
});

test("the first GLOBAL reads Worldwide", () => {
  expect(jurisdictions({ jurisdictions: ["US", "GLOBAL", "GLOBAL"] })).toBe("US, Worldwide, GLOBAL");
});
