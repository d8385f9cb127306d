// The form's start values from other pages' links, the letter it saves, the limits it holds the
// user to, the suggestions from the data tree, and how a letter's status reads.
import { describe, expect, test } from "vitest";

import type { DataItem } from "../../contract/records";
import {
  add_identifier,
  can_save,
  identifier_lines,
  is_real_date,
  letter_body,
  letter_status,
  preview_text,
  start_form,
  suggestions,
} from "./view_model";

const q = (text: string) => new URLSearchParams(text);

describe("start_form", () => {
  test("a Watch link opens a leak letter with every field filled, the reference in the identifiers too", () => {
    const form = start_form(
      q("kind=leak_source&company=Example+Shop&reference=shop%40zedove.example&leakedTo=spam.example&leakedOn=2025-03-02"),
    );
    expect(form).toMatchObject({
      kind: "leak_source",
      language: "en",
      company: "Example Shop",
      reference: "shop@zedove.example",
      identifiersText: "shop@zedove.example",
      leakedTo: "spam.example",
      leakedOn: "2025-03-02",
    });
  });

  test.each([
    { name: "one-digit month", value: "2025-3-02" },
    { name: "one-digit day", value: "2025-03-2" },
    { name: "impossible month and day", value: "2025-13-45" },
    { name: "no leap day", value: "2025-02-29" },
    { name: "an instant", value: "2025-03-02T10:00:00Z" },
  ])("leakedOn is ignored: $name", ({ value }) => {
    expect(start_form(q(`kind=leak_source&leakedOn=${value}`)).leakedOn).toBeNull();
  });

  test("a leap day is a date", () => expect(is_real_date("2024-02-29")).toBe(true));

  test("an unknown kind starts as access", () => {
    expect(start_form(q("kind=sue_them")).kind).toBe("access");
    expect(start_form(q("")).kind).toBe("access");
  });
});

describe("the letter saved", () => {
  const form = {
    ...start_form(q("")),
    company: "  Shop  ",
    contact: " privacy@shop.example ",
    name: " Mira ",
    reference: "  ",
    leakedTo: "spam.example",
    leakedOn: "2025-03-02",
    identifiersText: " a@b.example \n\n  mkpixel\n",
  };

  test("fields trimmed, empty lines dropped, leak fields only for a leak letter, note null", () => {
    expect(letter_body(form)).toEqual({
      kind: "access",
      language: "en",
      company: "Shop",
      contact: "privacy@shop.example",
      name: "Mira",
      identifiers: ["a@b.example", "mkpixel"],
      reference: null,
      leakedTo: null,
      leakedOn: null,
      note: null,
    });
    expect(letter_body({ ...form, kind: "leak_source" })).toMatchObject({ leakedTo: "spam.example", leakedOn: "2025-03-02" });
    expect(letter_body({ ...form, kind: "leak_source", leakedTo: "  " }).leakedTo).toBeNull();
  });

  test("more than 20 lines, or lines over 200 characters, are cut to what the service keeps", () => {
    const many = Array.from({ length: 25 }, (_, n) => `line ${n}`).join("\n");
    expect(identifier_lines(many)).toEqual({ lines: Array.from({ length: 20 }, (_, n) => `line ${n}`), limited: true });
    const long = identifier_lines("x".repeat(250));
    expect(long.lines[0]).toHaveLength(200);
    expect(long.limited).toBe(true);
    expect(identifier_lines("a\nb").limited).toBe(false);
  });

  test.each([
    { name: "all there", change: {}, ok: true },
    { name: "company blank", change: { company: "  " }, ok: false },
    { name: "name blank", change: { name: " " }, ok: false },
    { name: "contact of two characters", change: { contact: " ab " }, ok: false },
    { name: "contact of three characters", change: { contact: "abc" }, ok: true },
  ])("save enabled: $name", ({ change, ok }) => {
    expect(can_save({ ...form, ...change })).toBe(ok);
  });

  test("the preview stands in for a missing company and name, and shows the subject first", () => {
    const text = preview_text({ ...start_form(q("")), company: "", name: "" });
    expect(text.startsWith("Data subject access request (Art. 15 GDPR)\n\nDear Company privacy team,\n\n")).toBe(true);
    expect(text.endsWith("Kind regards,\nYour name\n")).toBe(true);
  });
});

describe("suggestions from the data tree", () => {
  const item = (kind: string, value: string) => ({ kind, value }) as DataItem;
  test("only identifying kinds, not already listed, at most eight", () => {
    const items = [
      item("email", "a@b.example"),
      item("service", "github.com"),
      item("phone", "+49 1"),
      item("username", "mkpixel"),
      ...Array.from({ length: 10 }, (_, n) => item("custom", `c${n}`)),
    ];
    expect(suggestions(items, "mkpixel\n")).toEqual(["a@b.example", "+49 1", "c0", "c1", "c2", "c3", "c4", "c5"]);
    expect(suggestions(undefined, "")).toEqual([]);
  });

  test("a suggestion fills an empty list or goes on a new line", () => {
    expect(add_identifier("  ", "x")).toBe("x");
    expect(add_identifier("a", "x")).toBe("a\nx");
    expect(add_identifier("a\n", "x")).toBe("a\nx");
  });
});

describe("letter_status", () => {
  const rows = [
    { name: "overdue wins", letter: { status: "sent", overdue: true, dueAt: "2025-02-28T10:00:00Z" }, want: ["No answer, past the deadline", "exposed"] },
    { name: "draft", letter: { status: "draft", overdue: false, dueAt: null }, want: ["Not sent yet", "neutral"] },
    { name: "sent with a due date", letter: { status: "sent", overdue: false, dueAt: "2025-04-02T10:00:00Z" }, want: ["Waiting, answer due Apr 2, 2025", "attention"] },
    { name: "sent without a due date names no date", letter: { status: "sent", overdue: false, dueAt: null }, want: ["Waiting for an answer", "attention"] },
    { name: "answered", letter: { status: "answered", overdue: false, dueAt: null }, want: ["Answered", "verified"] },
    { name: "closed", letter: { status: "closed", overdue: false, dueAt: null }, want: ["Closed", "neutral"] },
  ] as const;
  test.each(rows)("$name", ({ letter, want }) => {
    const status = letter_status(letter);
    expect([status.label, status.tone]).toEqual(want);
  });
});
