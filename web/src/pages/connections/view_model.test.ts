import { describe, expect, test, vi } from "vitest";

import type { BrowserConnection, MailFinding } from "../../contract/records";
import { CommandError } from "../../ipc";
import type { DeletionEntry } from "./deletion_directory";
import {
  countdown,
  deletion_action,
  deletion_lookup,
  mailbox_action,
  mailbox_error,
  pair_request,
  remove_mailbox,
  row_summary,
  service_rows,
  show_no_browsers,
  shown_request,
  status_action,
} from "./view_model";

const NOW = Date.parse("2026-06-01T12:00:00Z");
const YEAR_MS = 365 * 24 * 3600 * 1000;
const iso = (ms: number) => new Date(ms).toISOString();

let n = 0;
function finding(over: Partial<MailFinding>): MailFinding {
  n += 1;
  return {
    id: `f${n}`,
    connectionId: "m1",
    kind: "account",
    domain: "example.com",
    category: null,
    firstSeenAt: "2020-01-01T00:00:00Z",
    lastSeenAt: "2026-05-01T00:00:00Z",
    count: 1,
    status: "open",
    ...over,
  };
}

const entry = (name: string, difficulty: DeletionEntry["difficulty"] = "easy"): DeletionEntry => ({
  name,
  url: `https://${name}.example/delete`,
  difficulty,
  domains: [],
});

describe("deletion_lookup", () => {
  const dir = new Map([
    ["example.co.uk", entry("Three labels")],
    ["co.uk", entry("Two labels")],
    ["shop.com", entry("Shop")],
  ]);
  const cases = [
    { name: "four labels find the three-label key first", domain: "mail.example.co.uk", want: "Three labels" },
    { name: "upper case and a trailing dot", domain: "News.SHOP.com.", want: "Shop" },
    { name: "falls back to the last two labels", domain: "a.b.other.co.uk", want: "Two labels" },
    { name: "a one-label domain has none", domain: "com", want: null },
    { name: "unknown domain", domain: "nowhere.example", want: null },
  ];
  test.each(cases)("$name", ({ domain, want }) => {
    expect(deletion_lookup(domain, dir)?.name ?? null).toBe(want);
  });
});

describe("service_rows", () => {
  const dir = new Map([["github.com", entry("GitHub")]]);

  test("orders open rows first, then by first kind, then newest first, comparing times as instants", () => {
    const findings = [
      finding({ domain: "done.example", kind: "security_alert", status: "done" }),
      finding({ domain: "news.example", kind: "newsletter" }),
      // As text "…00Z" sorts after "…00.500Z"; as instants it is half a second earlier.
      finding({ domain: "older.example", lastSeenAt: "2026-05-01T10:00:00Z" }),
      finding({ domain: "newer.example", lastSeenAt: "2026-05-01T10:00:00.500Z" }),
      finding({ domain: "broker.example", kind: "broker" }),
      finding({ domain: "github.com", kind: "security_alert", category: "new_sign_in", lastSeenAt: "2026-04-01T00:00:00Z" }),
    ];
    expect(service_rows(findings, "all", dir, NOW).map((r) => r.domain)).toEqual([
      "github.com",
      "broker.example",
      "newer.example",
      "older.example",
      "news.example",
      "done.example",
    ]);
  });

  test("groups a domain: kinds in fixed order, summed counts, the latest instant, distinct categories", () => {
    const findings = [
      finding({ domain: "github.com", kind: "account", count: 3, lastSeenAt: "2026-05-20T08:00:00.000Z", status: "done" }),
      finding({ domain: "github.com", kind: "security_alert", category: "password_reset", count: 2, lastSeenAt: "2026-05-20T08:00:00.9Z" }),
      finding({ domain: "github.com", kind: "security_alert", category: "password_reset", count: 1, lastSeenAt: "2026-05-20T09:00:00+02:00" }),
      finding({ domain: "github.com", kind: "security_alert", category: "new_sign_in", count: 1, lastSeenAt: "2026-05-19T00:00:00Z" }),
    ];
    const [row] = service_rows(findings, "all", dir, NOW);
    expect(row).toMatchObject({
      domain: "github.com",
      kinds: ["security_alert", "account"],
      count: 7,
      lastSeenAt: "2026-05-20T08:00:00.9Z",
      open: true,
      securityCategories: ["password_reset", "new_sign_in"],
    });
    expect(row!.deletion?.name).toBe("GitHub");
  });

  test("a summary names every security category in words, never by its code", () => {
    const categories = ["password_reset", "new_sign_in", "security_notice", "breach_notice"] as const;
    const findings = categories.map((category) =>
      finding({ domain: "shop.example", kind: "security_alert", category }),
    );
    const [row] = service_rows(findings, "all", dir, NOW);
    const summary = row_summary(row!, NOW);
    expect(summary).toContain(". Security: password reset, new sign-in, security notice, breach notice.");
    expect(summary).not.toMatch(/_/);
  });

  test("exactly two years of 365 days ago is unused; one millisecond less is not; a kind filter narrows the group", () => {
    const findings = [
      finding({ domain: "old.example", lastSeenAt: iso(NOW - 2 * YEAR_MS) }),
      finding({ domain: "recent.example", lastSeenAt: iso(NOW - 2 * YEAR_MS + 1) }),
      // Old as an account, but its newsletter came yesterday: only the account view calls it unused.
      finding({ domain: "mixed.example", kind: "account", lastSeenAt: iso(NOW - 3 * YEAR_MS) }),
      finding({ domain: "mixed.example", kind: "newsletter", lastSeenAt: iso(NOW - 24 * 3600 * 1000) }),
    ];
    expect(service_rows(findings, "unused", dir, NOW).map((r) => r.domain)).toEqual(["old.example"]);
    const accounts = service_rows(findings, "account", dir, NOW);
    expect(accounts.find((r) => r.domain === "mixed.example")).toMatchObject({ unused: true, kinds: ["account"], count: 1 });
    expect(service_rows(findings, "broker", dir, NOW)).toEqual([]);
  });
});

describe("row actions", () => {
  const row = (over: object) => ({ ...service_rows([finding({ domain: "a b.example" })], "all", new Map(), NOW)[0]!, ...over });

  test("a service outside the directory gets a URL-encoded web search", () => {
    const action = deletion_action(row({ domain: "shop&x=1.example" }));
    expect(action.label).toBe("How to delete the account");
    expect(new URL(action.url).searchParams.get("q")).toBe("delete account shop&x=1.example");
    expect(action.url.startsWith("https://")).toBe(true);
  });

  test("directory entries: difficulty in lower case, the impossible ones explain why, the tooltip names the service", () => {
    expect(deletion_action(row({ deletion: entry("Steam", "hard") }))).toMatchObject({
      label: "Delete the account (hard: you have to ask them)",
      tooltip: "Steam: Hard: you have to ask them",
    });
    expect(deletion_action(row({ deletion: entry("Netflix", "impossible") })).label).toBe("Why it can’t be deleted");
  });

  test("open accounts are marked deleted, other open rows done, closed rows reopen", () => {
    expect(status_action(row({ open: true, kinds: ["security_alert", "account"] }))).toEqual({ label: "Mark as deleted", status: "done" });
    expect(status_action(row({ open: true, kinds: ["newsletter"] }))).toEqual({ label: "Done", status: "done" });
    expect(status_action(row({ open: false }))).toEqual({ label: "Reopen", status: "open" });
  });
});

describe("pairing", () => {
  test("the countdown shows 0:59 one second after 1:00 and never goes below 0:00", () => {
    const expires = "2026-06-01T12:05:00Z";
    const end = Date.parse(expires);
    expect(countdown(expires, end - 60_000)).toBe("1:00");
    expect(countdown(expires, end - 59_000)).toBe("0:59");
    expect(countdown(expires, end - 300_000)).toBe("5:00");
    expect(countdown(expires, end + 5_000)).toBe("0:00");
  });

  test("a request without a string extensionVersion is ignored", () => {
    expect(pair_request({ requestId: "r1", browser: "chrome" })).toBeNull();
    expect(pair_request({ requestId: "r1", browser: "chrome", extensionVersion: 3 })).toBeNull();
    expect(pair_request("r1")).toBeNull();
    expect(pair_request({ requestId: "r1", browser: "chrome", extensionVersion: "1.4.2", extra: 1 })).toEqual({
      requestId: "r1",
      browser: "chrome",
      extensionVersion: "1.4.2",
    });
  });

  test("a request answered here stays hidden while the bridge still reports it pending", () => {
    const req = { requestId: "r1", browser: "chrome", extensionVersion: "1.4.2" };
    expect(shown_request(null, req, new Set())).toEqual(req);
    expect(shown_request(null, req, new Set(["r1"]))).toBeNull();
    expect(shown_request(req, null, new Set(["r1"]))).toBeNull();
    const next = { ...req, requestId: "r2" };
    expect(shown_request(next, req, new Set(["r1"]))).toEqual(next);
  });

  test("no-browser notice only without installed browsers and without any connection", () => {
    const conn = { id: "c", browser: "vivaldi" } as BrowserConnection;
    expect(show_no_browsers([], [])).toBe(true);
    expect(show_no_browsers([], [conn])).toBe(false);
    expect(show_no_browsers(["chrome"], [])).toBe(false);
  });
});

describe("mailboxes", () => {
  test("removal asks the service first and keeps the stored password when the service refuses", async () => {
    const order: string[] = [];
    const forgetHere = vi.fn(async (id: string) => order.push(`forget ${id}`));
    const failing = vi.fn(async () => {
      order.push("service");
      throw new Error("SERVICE_UNAVAILABLE");
    });
    await expect(remove_mailbox("m1", { removeAtService: failing, forgetHere })).rejects.toThrow("SERVICE_UNAVAILABLE");
    expect(forgetHere).not.toHaveBeenCalled();

    const removeAtService = vi.fn(async (id: string) => order.push(`service ${id}`));
    await remove_mailbox("m1", { removeAtService, forgetHere });
    expect(order).toEqual(["service", "service m1", "forget m1"]);

    // Gone at the service already: forgotten here too.
    const gone = async () => {
      throw new CommandError({ code: "NOT_FOUND", retryable: false });
    };
    await remove_mailbox("m2", { removeAtService: gone, forgetHere });
    expect(forgetHere).toHaveBeenLastCalledWith("m2");
  });

  test("a failed check shows its sentence when the program kept no text of its own", () => {
    expect(mailbox_error({ id: "m1", lastScan: null, lastError: null }, "That item no longer exists.")).toBe(
      "That item no longer exists.",
    );
    expect(mailbox_error({ id: "m1", lastScan: null, lastError: "The check was too slow." }, "x")).toBe(
      "The check was too slow.",
    );
    expect(mailbox_error(null, null)).toBeNull();
    expect(mailbox_action(null)).toBe("use");
    expect(mailbox_action({ id: "m1", lastScan: null, lastError: "x" })).toBe("reconnect");
  });
});
