// The radar's figures, its three states of the breach list, each breach's line, the link to a
// letter, the source line and the password check's outcome.
import { describe, expect, test } from "vitest";

import { breach_line, breaches_state, canary_sentence, catalog_line, check_outcome, figures, letter_link } from "./view_model";

describe("the breach list", () => {
  test.each([
    { name: "no services and no breaches: Lumarth doesn't know the services yet", services: 0, breaches: 0, want: "unknown_services" },
    { name: "services but no breaches", services: 4, breaches: 0, want: "no_breach" },
    { name: "breaches", services: 4, breaches: 1, want: "list" },
  ])("$name", ({ services, breaches, want }) => {
    expect(breaches_state({ servicesChecked: services, breaches: Array(breaches).fill({}) })).toBe(want);
  });

  test("a breach line: UTC day, grouped count, the sources in words", () => {
    expect(breach_line({ breachDate: "2024-03-01", pwnCount: 1234567, matchedBy: ["data_tree", "mailbox"] })).toBe(
      "Breached Mar 1, 2024 · 1,234,567 accounts · You use it: in your data tree, mail from it in your mailbox",
    );
    expect(breach_line({ breachDate: null, pwnCount: 5, matchedBy: ["canary"] })).toBe(
      "Date unknown · 5 accounts · You use it: it has a Zedove address",
    );
  });

  test("the letter link carries the company as a query value, whatever it holds", () => {
    const link = letter_link("Shop & Co #1 / ä");
    expect(link.startsWith("/letters?")).toBe(true);
    const query = new URLSearchParams(link.slice("/letters?".length));
    expect([...query.entries()]).toEqual([
      ["kind", "access"],
      ["company", "Shop & Co #1 / ä"],
    ]);
  });
});

test("figures: the last three are exposed above 0", () => {
  const view = { servicesChecked: 3, breaches: [], notices: [{}], canaryLeaks: 2 } as never;
  expect(figures(view).map((f) => [f.value, f.exposed])).toEqual([
    [3, false],
    [0, false],
    [1, true],
    [2, true],
  ]);
});

test("canary sentence in the singular and plural", () => {
  expect(canary_sentence(1)).toBe("A Zedove address reached someone it was never given to.");
  expect(canary_sentence(3)).toBe("3 Zedove addresses reached someone it was never given to.");
});

test("the catalogue line before and after it is loaded", () => {
  expect(catalog_line({ catalogUpdatedAt: null, catalogSize: 0 })).toBe("not loaded yet");
  expect(catalog_line({ catalogUpdatedAt: "2025-03-01T12:00:00Z", catalogSize: 1024 })).toBe("1,024 breaches, updated Mar 1, 2025");
});

test("a password found 12,345 times, and one not found", () => {
  expect(check_outcome(12345)).toEqual({
    kind: "found",
    text: "Found 12,345 times in known breaches. Don’t use it anywhere; change it wherever you do.",
  });
  expect(check_outcome(0).kind).toBe("not_found");
});
