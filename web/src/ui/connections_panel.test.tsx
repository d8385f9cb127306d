import { describe, expect, test } from "vitest";

import { connections_summary } from "./connections_panel";

describe("connections summary", () => {
  test("connections count browsers, mailboxes, services with open findings and their security mails", () => {
    const finding = (domain: string, kind: string, status = "open") => ({ domain, kind, status }) as never;
    const summary = connections_summary(
      { browsers: [{}] as never, mailboxes: [] },
      [finding("a.example", "account"), finding("a.example", "security_alert"), finding("b.example", "newsletter"), finding("c.example", "security_alert", "done")],
      [{ verifyWith: ["bio", "browser"] }, { verifyWith: ["bio"] }, { verifyWith: ["browser"] }] as never,
    );
    expect(summary).toEqual({ browsers: 1, platforms: 2, mailboxes: 0, services: 2, securityEmails: 1 });
    expect(connections_summary({ browsers: [], mailboxes: [] }, undefined, undefined).platforms).toBeNull();
  });
});
