import { describe, expect, test } from "vitest";

import type { DataItem } from "../../contract/records";
import { CommandError } from "../../ipc";
import {
  add_body,
  add_error,
  branch_suggestions,
  can_add,
  data_tree_branches,
  edit_body,
  edit_error,
  first_branch,
} from "./view_model";

let n = 0;
function item(kind: DataItem["kind"], value: string, group: string): DataItem {
  n += 1;
  return {
    id: `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`,
    kind,
    value,
    group,
    note: null,
    coverage: "letters",
    createdAt: "2026-03-01T10:00:00Z",
  };
}

describe("branches", () => {
  test("items of one group stay under one branch even when other groups' items lie between them", () => {
    const items = [
      item("service", "shop.example", "Personal"),
      item("email", "me@work.example", "Work"),
      item("email", "me@home.example", "Personal"),
      item("username", "mkpixel", "Gaming"),
      item("service", "github.com", "Work"),
      item("custom", "Locker 12", "Personal"),
    ];
    const branches = data_tree_branches(items);
    expect(branches.map((b) => [b.group, b.count])).toEqual([
      ["Personal", 3],
      ["Work", 2],
      ["Gaming", 1],
    ]);
    // Inside a branch the kinds keep the tree's order (addresses before services before other),
    // not the order the items came in; kinds without items are left out.
    expect(branches[0]!.kinds.map((k) => [k.heading, k.items.map((i) => i.value)])).toEqual([
      ["Email addresses", ["me@home.example"]],
      ["Services and websites you use", ["shop.example"]],
      ["Other", ["Locker 12"]],
    ]);
  });

  test("branch names differ by case and blanks: they are different branches", () => {
    const branches = data_tree_branches([item("custom", "a", "Work"), item("custom", "b", "work")]);
    expect(branches.map((b) => b.group)).toEqual(["Work", "work"]);
  });

  test("the branch field starts on the first branch, else Personal; suggestions never repeat", () => {
    const items = [item("custom", "a", "Gaming"), item("custom", "b", "Side project"), item("custom", "c", "Gaming")];
    expect(first_branch(items)).toBe("Gaming");
    expect(first_branch([])).toBe("Personal");
    expect(branch_suggestions(items)).toEqual(["Personal", "Work", "Gaming", "Shopping", "Family", "Side project"]);
  });
});

describe("adding and editing", () => {
  test.each([
    { name: "a blank branch is Personal when adding", branch: "   ", group: "Personal" },
    { name: "an empty branch too", branch: "", group: "Personal" },
    { name: "a branch is sent as typed", branch: " Work ", group: " Work " },
  ])("$name", ({ branch, group }) => {
    expect(add_body("service", " shop.example ", branch)).toEqual({ kind: "service", value: " shop.example ", group });
  });

  test("an edit sends a blank branch as it is, and the note trimmed or null", () => {
    expect(edit_body("shop.example", "  ", "  ")).toEqual({ value: "shop.example", group: "  ", note: null });
    expect(edit_body("shop.example", "Home", "  card on file ")).toEqual({ value: "shop.example", group: "Home", note: "card on file" });
  });

  test.each([
    { name: "a value", value: "x", items: 3, limit: 50, enabled: true },
    { name: "a blank value", value: "   ", items: 3, limit: 50, enabled: false },
    { name: "a full tree", value: "x", items: 50, limit: 50, enabled: false },
    { name: "one place left", value: "x", items: 49, limit: 50, enabled: true },
  ])("Add with $name", ({ value, items, limit, enabled }) => {
    expect(can_add(value, items, limit)).toBe(enabled);
  });
});

describe("refusals", () => {
  const refused = (code: string, issues?: { path: string; code: string }[]) =>
    new CommandError({ code, retryable: false, ...(issues ? { issues } : {}) });

  test.each([
    { name: "a repeat", error: refused("CONFLICT"), kind: "email", text: "That is already in your data tree." },
    { name: "a full tree", error: refused("LIMIT_REACHED"), kind: "email", text: "Your data tree is full. Remove something you no longer need." },
    {
      name: "a bad address",
      error: refused("VALIDATION_FAILED", [{ path: "value", code: "invalid" }]),
      kind: "email",
      text: "That doesn’t look like a valid email address.",
    },
    {
      name: "a bad Discord id",
      error: refused("VALIDATION_FAILED", [{ path: "value", code: "invalid" }]),
      kind: "discord",
      text: "That doesn’t look like a valid discord id or name.",
    },
    {
      name: "a 41-character branch with an address",
      error: refused("VALIDATION_FAILED", [{ path: "group", code: "too_long" }]),
      kind: "email",
      text: "A branch name needs 1 to 40 characters.",
    },
    {
      name: "a long note",
      error: refused("VALIDATION_FAILED", [{ path: "note", code: "too_long" }]),
      kind: "email",
      text: "A note can have at most 300 characters.",
    },
    {
      name: "a refusal that names no member",
      error: refused("VALIDATION_FAILED"),
      kind: "email",
      text: "Some details aren’t valid. Check them and try again.",
    },
    { name: "no connection", error: refused("NETWORK_UNAVAILABLE"), kind: "email", text: "Lumarth can’t connect right now. Check your internet connection and try again." },
  ] as const)("adding: $name", ({ error, kind, text }) => {
    expect(add_error(error, kind)).toBe(text);
  });

  test("editing: a repeat and a bad branch have their sentences; a full tree is not an edit's concern", () => {
    expect(edit_error(refused("CONFLICT"), "service")).toBe("That is already in your data tree.");
    expect(edit_error(refused("VALIDATION_FAILED", [{ path: "group", code: "too_short" }]), "service")).toBe(
      "A branch name needs 1 to 40 characters.",
    );
    expect(edit_error(refused("NOT_FOUND"), "service")).toBe("That item no longer exists.");
  });
});
