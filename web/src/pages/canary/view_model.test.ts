import { describe, expect, test } from "vitest";

import type { Alias, AliasMessage, Tripwire } from "../../contract/records";
import { CommandError } from "../../ipc";
import {
  alias_line,
  can_create,
  canary_name_problem,
  code_ready,
  code_digits,
  create_body,
  create_error_text,
  type CreateState,
  letters_link,
  message_line,
  message_links,
  picture_code,
  tripwire_body,
  tripwire_line,
} from "./view_model";

const alias = (over: Partial<Alias> = {}): Alias => ({
  id: "5eed0008-0000-4000-8000-000000000001",
  address: "lm-shop7k2m@zedove.lumarth.test",
  kind: "random",
  label: "Espresso shop",
  serviceDomain: "shop.example",
  status: "active",
  createdAt: "2025-01-01T00:00:00Z",
  received: 6,
  unexpected: 1,
  lastReceivedAt: "2025-01-05T00:00:00Z",
  forward: false,
  ...over,
});

const failure = (code: string) => new CommandError({ code, retryable: false });

describe("own name rule", () => {
  test.each([
    { name: "Lm-shop", problem: "prefix" },
    { name: "a..b", problem: "dots" },
    { name: "-abc", problem: "edges" },
    { name: "abc_", problem: "edges" },
    { name: "ab", problem: "length" },
    { name: "a".repeat(33), problem: "length" },
    { name: "  Pizza.Place  ", problem: null },
    { name: "café", problem: "characters" },
    { name: "a b", problem: "characters" },
    { name: "my_shop-1.x", problem: null },
  ])("$name", ({ name, problem }) => {
    expect(canary_name_problem(name)).toBe(problem);
  });
});

describe("creating an address", () => {
  const base: CreateState = {
    kind: "named",
    label: "Pizza",
    name: "pizza.place",
    checked: { name: "pizza.place", available: true },
    activeCount: 3,
    limit: 10,
    named: { used: 1, limit: 3 },
  };
  test.each([
    { name: "named, checked and available", state: base, ok: true },
    { name: "all own names used", state: { ...base, named: { used: 3, limit: 3 } }, ok: false },
    { name: "random with all own names used", state: { ...base, kind: "random" as const, named: { used: 3, limit: 3 } }, ok: true },
    { name: "blank label", state: { ...base, label: "  " }, ok: false },
    { name: "at the address limit", state: { ...base, kind: "random" as const, activeCount: 10 }, ok: false },
    { name: "no limit", state: { ...base, activeCount: 500, limit: null }, ok: true },
    { name: "check answered for an older name", state: { ...base, name: "pizza.plac" }, ok: false },
    { name: "taken", state: { ...base, checked: { name: "pizza.place", available: false } }, ok: false },
    { name: "not checked yet", state: { ...base, checked: null }, ok: false },
  ])("$name", ({ state, ok }) => {
    expect(can_create(state)).toBe(ok);
  });

  test("the body carries the normal name only for an own name and forwarding only once confirmed", () => {
    const input = { label: " Pizza ", website: "  ", name: " Pizza.Place ", forward: true };
    expect(create_body({ ...input, kind: "named", forwardingVerified: true })).toEqual({
      label: " Pizza ",
      serviceDomain: null,
      name: "pizza.place",
      forward: true,
    });
    expect(create_body({ ...input, kind: "random", website: " pizza.example ", forwardingVerified: false })).toEqual({
      label: " Pizza ",
      serviceDomain: "pizza.example",
    });
  });

  test.each([
    { name: "own names used up", code: "LIMIT_REACHED", kind: "named" as const, typed: "pizza", text: "You’ve used all 3 own names. Delete one you no longer need, or make a random address." },
    { name: "address limit", code: "LIMIT_REACHED", kind: "random" as const, typed: "", text: "You have reached the most addresses one account can have. Disable one you no longer need." },
    { name: "conflict", code: "CONFLICT", kind: "named" as const, typed: "pizza", text: "That name was just taken or isn’t available. Try another name." },
    { name: "bad name", code: "VALIDATION_FAILED", kind: "named" as const, typed: "lm-x1", text: "Names can’t start with lm- (that is for random addresses)." },
    { name: "bad website", code: "VALIDATION_FAILED", kind: "named" as const, typed: "pizza", text: "Enter the website as a domain, for example shop.example.com." },
  ])("error: $name", ({ code, kind, typed, text }) => {
    expect(create_error_text(failure(code), kind, typed, { used: 3, limit: 3 })).toBe(text);
  });
});

describe("forwarding code", () => {
  test.each([
    { typed: "123 456", ready: true, sent: "123456" },
    { typed: "12 3456", ready: true, sent: "123456" },
    { typed: " 123456\t", ready: true, sent: "123456" },
    { typed: "12345", ready: false, sent: "12345" },
    { typed: "12345a", ready: false, sent: "12345a" },
    { typed: "1234567", ready: false, sent: "1234567" },
  ])("$typed", ({ typed, ready, sent }) => {
    expect(code_ready(typed)).toBe(ready);
    expect(code_digits(typed)).toBe(sent);
  });
});

describe("picture code", () => {
  test("an https address goes into the source with its quotes and brackets escaped", () => {
    expect(picture_code('https://t.example/v1/t/a?x=1&y="2"<b>')).toBe(
      '<img src="https://t.example/v1/t/a?x=1&amp;y=&quot;2&quot;&lt;b&gt;" width="1" height="1" alt="" style="border:0">',
    );
  });
  test.each(["http://t.example/v1/t/a", "javascript:alert(1)", "not a url", ""])("%s gives none", (url) => {
    expect(picture_code(url)).toBeNull();
  });
});

describe("message links", () => {
  test("only http and https with a host, labelled by host and a path cut after 40 characters", () => {
    const long = `/${"a".repeat(50)}`;
    expect(
      message_links([
        "javascript:alert(1)",
        "mailto:someone@example.com",
        "https://shop.example/",
        `https://shop.example${long}?q=1`,
        "http://old.example:8080/x",
        "file:///etc/passwd",
        "data:text/html,hi",
      ]),
    ).toEqual([
      { href: "https://shop.example/", label: "shop.example" },
      { href: `https://shop.example${long}?q=1`, label: `shop.example${long.slice(0, 40)}…` },
      { href: "http://old.example:8080/x", label: "old.example:8080/x" },
    ]);
  });

  const message: AliasMessage = {
    id: "5eed0009-0000-4000-8000-000000000001",
    aliasId: alias().id,
    senderDomain: "deals.example",
    senderVerified: false,
    subject: "Hi",
    preview: "",
    receivedAt: "2025-01-05T00:00:00Z",
    expiresAt: "2025-01-12T00:00:00Z",
  };
  test.each([
    { name: "unverified sender", m: message, a: alias(), line: "To Espresso shop, from deals.example (sender not verified), 2 days ago" },
    { name: "verified", m: { ...message, senderVerified: true }, a: alias({ label: "" }), line: "To lm-shop7k2m@zedove.lumarth.test, from deals.example, 2 days ago" },
    { name: "no sender, no address", m: { ...message, senderDomain: null }, a: undefined, line: "To a Zedove address, from an unknown sender, 2 days ago" },
  ])("line: $name", ({ m, a, line }) => {
    expect(message_line(m, a, "2 days ago")).toBe(line);
  });
});

describe("addresses", () => {
  test.each([
    { name: "leaked", a: alias(), line: "Given to shop.example. 6 messages received, 1 from someone else, last 2 days ago." },
    { name: "one message, any sender", a: alias({ serviceDomain: null, received: 1, unexpected: 0 }), line: "For any sender. 1 message received, last 2 days ago." },
    { name: "nothing yet", a: alias({ received: 0, unexpected: 0, lastReceivedAt: null }), line: "Given to shop.example." },
  ])("line: $name", ({ a, line }) => {
    expect(alias_line(a, "2 days ago")).toBe(line);
  });

  test("the letters link keeps a label with # and & whole", () => {
    const link = letters_link(alias({ serviceDomain: null, label: "Shop #1 & Co" }), {
      senderDomain: "deals.example",
      occurredAt: "2025-01-05T10:00:00Z",
    });
    const params = new URLSearchParams(link.slice(link.indexOf("?") + 1));
    expect(link.startsWith("/letters?")).toBe(true);
    expect(Object.fromEntries(params)).toEqual({
      kind: "leak_source",
      company: "Shop #1 & Co",
      reference: "lm-shop7k2m@zedove.lumarth.test",
      leakedTo: "deals.example",
      leakedOn: "2025-01-05",
    });
    const none = new URLSearchParams(letters_link(alias(), null).split("?")[1]);
    expect(none.get("leakedTo")).toBe("");
    expect(none.has("leakedOn")).toBe(false);
  });
});

describe("tripwires", () => {
  const wire: Tripwire = {
    id: "5eed000b-0000-4000-8000-000000000001",
    kind: "link",
    label: "x",
    url: "https://api.lumarth.test/v1/t/abc",
    destination: null,
    status: "active",
    createdAt: "2025-01-01T00:00:00Z",
    lastTriggeredAt: null,
    triggerCount: 0,
  };
  test("lines", () => {
    const relative = (time: string) => `at ${time}`;
    expect(tripwire_line(wire, relative)).toBe("Never opened.");
    expect(tripwire_line({ ...wire, triggerCount: 1 }, relative)).toBe("Opened 1 time, last at 2025-01-01T00:00:00Z.");
    expect(tripwire_line({ ...wire, triggerCount: 3, lastTriggeredAt: "2025-01-02T00:00:00Z" }, relative)).toBe(
      "Opened 3 times, last at 2025-01-02T00:00:00Z.",
    );
  });
  test("a destination is sent only for a link and only when typed", () => {
    expect(tripwire_body("link", " L ", " https://x.example/ ")).toEqual({ kind: "link", label: " L ", destination: "https://x.example/" });
    expect(tripwire_body("link", "L", "  ")).toEqual({ kind: "link", label: "L", destination: null });
    expect(tripwire_body("document", "L", "https://x.example/")).toEqual({ kind: "document", label: "L", destination: null });
  });
});
