import { describe, expect, test } from "vitest";

import type { InboxListItem, InboxMessage, InboxPage } from "./calls";
import {
  format_size,
  frame_source,
  from_claims_text,
  key_target,
  list_date,
  meta_line,
  next_before_uid,
  notes,
  recipients,
  row_hidden_text,
  sender,
} from "./view_model";

const item = (uid: number, over: Partial<InboxListItem> = {}): InboxListItem => ({
  uid,
  from: { name: null, address: "a@example.com" },
  to: null,
  subject: "s",
  date: null,
  size: 0,
  hasAttachments: false,
  listUnsubscribe: false,
  seen: true,
  ...over,
});
const page = (uids: number[], hasMore: boolean): InboxPage => ({ messages: uids.map((u) => item(u)), hasMore, total: 500 });

const message = (over: Partial<InboxMessage> = {}): InboxMessage => ({
  mailboxId: "m",
  uid: 1,
  from: { name: "Bank", address: "alerts@Bank-Secure.Example" },
  fromClaims: null,
  to: [],
  cc: [],
  replyTo: null,
  subject: "",
  date: null,
  text: "",
  textTruncated: false,
  html: false,
  frameUrl: null,
  links: [],
  attachments: [],
  inlineImages: 0,
  remoteImagesBlocked: 0,
  trackersBlocked: 0,
  unsubscribe: false,
  finding: null,
  canary: null,
  ...over,
});

describe("paging", () => {
  test("the next page starts below the smallest uid of the last page, not of the whole list", () => {
    expect(next_before_uid([page([900, 880, 870], true), page([40, 12, 30], true)])).toBe(12);
    expect(next_before_uid([page([5, 3], false)])).toBeNull();
    expect(next_before_uid([page([], true)])).toBeNull();
    expect(next_before_uid([])).toBeNull();
  });
});

describe("keyboard", () => {
  test.each([
    { name: "down on the last row stays", key: "ArrowDown", index: 4, count: 5, to: 4 },
    { name: "down", key: "ArrowDown", index: 1, count: 5, to: 2 },
    { name: "up on the first row stays", key: "ArrowUp", index: 0, count: 5, to: 0 },
    { name: "home", key: "Home", index: 3, count: 5, to: 0 },
    { name: "end", key: "End", index: 0, count: 5, to: 4 },
    { name: "end on an empty list does nothing", key: "End", index: 0, count: 0, to: null },
    { name: "other keys", key: "a", index: 0, count: 5, to: null },
  ])("$name", ({ key, index, count, to }) => {
    expect(key_target(key, index, count)).toBe(to);
  });
});

describe("rows", () => {
  const now = new Date(2026, 5, 15, 18, 0);
  test("dates", () => {
    expect(list_date(null, now)).toBe("");
    expect(list_date("yesterday-ish", now)).toBe("");
    expect(list_date(new Date(2026, 5, 15, 9, 5).toISOString(), now)).toBe("9:05 AM");
    expect(list_date(new Date(2026, 0, 3, 9, 5).toISOString(), now)).toBe("Jan 3");
    expect(list_date(new Date(2025, 11, 31, 9, 5).toISOString(), now)).toBe("Dec 31, 2025");
  });
  test("sender and hidden text", () => {
    expect(sender({ name: "Ann", address: "ann@x.example" })).toBe("Ann");
    expect(sender({ name: null, address: "ann@x.example" })).toBe("ann@x.example");
    expect(sender({ name: null, address: "" })).toBe("Unknown sender");
    expect(row_hidden_text(item(1, { seen: false, hasAttachments: true, listUnsubscribe: true }))).toBe(
      ", Unread, Has attachments, Newsletter",
    );
    expect(row_hidden_text(item(1, { listUnsubscribe: true }))).toBe(", Newsletter");
    expect(row_hidden_text(item(1))).toBe("");
  });
});

describe("sizes", () => {
  test.each([
    [0, "0 bytes"],
    [1, "1 byte"],
    [1023, "1023 bytes"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [5_400_000, "5.1 MB"],
  ])("%d bytes", (bytes, text) => {
    expect(format_size(bytes)).toBe(text);
  });
});

describe("message view", () => {
  test("the sender's claim names the address's domain in lower case, or says it has none", () => {
    expect(from_claims_text("Bank", "alerts@Bank-Secure.Example")).toBe(
      "The name says Bank, but it was sent from bank-secure.example",
    );
    expect(from_claims_text("Bank", "undisclosed")).toBe("The name says Bank, but the address isn’t from there");
  });

  test("recipients and the meta line", () => {
    expect(recipients([])).toBe("no visible recipient");
    const to = [
      { name: "Ann", address: "ann@x.example" },
      { name: null, address: "bo@x.example" },
      { name: null, address: "cy@x.example" },
    ];
    expect(recipients(to)).toBe("Ann <ann@x.example> and 2 more");
    expect(meta_line({ to: [], cc: [], date: null })).toBe("To no visible recipient");
    const date = new Date(2026, 2, 4, 14, 30).toISOString();
    expect(meta_line({ to: to.slice(1, 2), cc: to.slice(0, 1), date })).toBe(
      "To bo@x.example, copy to Ann <ann@x.example> · Mar 4, 2026, 2:30 PM",
    );
  });

  test("notes in order, with singular counts", () => {
    const link = { text: "t", href: "https://x.example/", host: "x.example", misleading: true };
    expect(
      notes(
        message({
          canary: { address: "lm-a@z.example", label: "Shop" },
          links: [link],
          finding: { kind: "newsletter", domain: "news.example" },
          trackersBlocked: 1,
          remoteImagesBlocked: 2,
          unsubscribe: true,
          inlineImages: 1,
        }),
      ),
    ).toEqual([
      { text: "Sent to your Zedove address for Shop", tone: "verified" },
      { text: "1 link goes somewhere other than its text says", tone: "exposed" },
      { text: "1 tracker blocked", tone: "protected" },
      { text: "2 remote images blocked", tone: "protected" },
      { text: "Newsletter · Unsubscribe link", tone: "neutral" },
      { text: "1 attached picture not shown", tone: "neutral" },
    ]);
    expect(
      notes(message({ links: [link, link], finding: { kind: "broker", domain: "people.example" }, unsubscribe: true })),
    ).toEqual([
      { text: "2 links go somewhere other than their text says", tone: "exposed" },
      { text: "From a data broker (people.example)", tone: "attention" },
      { text: "Unsubscribe link", tone: "neutral" },
    ]);
  });

  test.each([
    ["lmmail://localhost/0123456789abcdef0123456789abcdef", true],
    ["lmmail://localhost/0123456789ABCDEF0123456789abcdef", false],
    ["lmmail://localhost/0123456789abcdef0123456789abcde", false],
    ["lmmail://evil/0123456789abcdef0123456789abcdef", false],
    ["https://example.com/0123456789abcdef0123456789abcdef", false],
    ["lmmail://localhost/0123456789abcdef0123456789abcdef?x", false],
  ])("frame source %s", (url, shown) => {
    expect(frame_source(url)).toBe(shown ? url : null);
  });
});
