import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import { RouterProvider, createMemoryRouter } from "react-router";
import { describe, expect, test } from "vitest";

import { create_query_client } from "./query";
import { api_routes, install_bridge, type Handler } from "../test/bridge_double";
import { connections_summary, findings_summary } from "../ui/connections_panel";
import { ConnectionsPanel } from "./connections_panel";

const T = "2026-03-01T10:00:00.000Z";

describe("connections summary", () => {
  test("counts browsers, mailboxes and the platforms verified in the browser; null while the providers are unknown", () => {
    const summary = connections_summary(
      { browsers: [{}] as never, mailboxes: [] },
      [{ verifyWith: ["bio", "browser"] }, { verifyWith: ["bio"] }, { verifyWith: ["browser"] }] as never,
    );
    expect(summary).toEqual({ browsers: 1, platforms: 2, mailboxes: 0 });
    expect(connections_summary({ browsers: [], mailboxes: [] }, undefined).platforms).toBeNull();
  });

  test("counts services with open findings once per domain, and their security mails", () => {
    const finding = (domain: string, kind: string, status = "open") => ({ domain, kind, status }) as never;
    expect(
      findings_summary([
        finding("a.example", "account"),
        finding("a.example", "security_alert"),
        finding("b.example", "newsletter"),
        finding("c.example", "security_alert", "done"),
      ]),
    ).toEqual({ services: 2, securityEmails: 1 });
  });
});

const MAILBOX = {
  id: "00000000-0000-4000-8000-000000000001",
  address: "me@example.org",
  provider: "imap",
  authMethod: "app_password",
  verifiedAt: T,
  lastScanAt: T,
  openFindings: 0,
};

function mount(findings: Handler, connections = { browsers: [] as unknown[], mailboxes: [] as unknown[] }) {
  install_bridge({
    api_request: api_routes({
      "connections.list": () => connections,
      "connections.findings.list": findings,
      "accounts.providers": () => ({ providers: [] }),
    }),
  });
  const router = createMemoryRouter([{ path: "/", element: <ConnectionsPanel /> }]);
  render(
    <QueryClientProvider client={create_query_client({ retryDelay: 0 })}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
}

const tile = (text: string | RegExp) => screen.getByRole("button", { name: text });

describe("connections panel", () => {
  test("each capability says in words whether it is available, not only by the tick's colour", async () => {
    mount(() => ({ findings: [] }), { browsers: [], mailboxes: [MAILBOX] });
    await screen.findByText("1 mailbox verified");
    const capabilities = (name: RegExp) =>
      [...tile(name).querySelectorAll(".lm-capability")].map((c) => c.textContent);
    expect(capabilities(/^0 browsers connected/)).toEqual([
      "Zedove addresses filled into sign-up forms (not available yet)",
      "One-click account verification on 0 platforms (not available yet)",
      "A warning before you link your identities, on supported platforms where you’re signed in (not available yet)",
      "Photo data removed before uploads (off until you switch it on in the extension) (not available yet)",
    ]);
    expect(capabilities(/^1 mailbox verified/)).toEqual([
      "Account finder: services that have emailed you, read from your inbox on this PC (available)",
      "Alerts for password resets and sign-ins you may not expect (available)",
      "Replies from data brokers update your Zidade removals (available)",
    ]);
    expect(await screen.findByText("0 services have your address")).toBeTruthy();
    expect(screen.getByText("No security emails to check.")).toBeTruthy();
  });

  test("while the findings load, the tile waits instead of counting 0", async () => {
    mount(() => new Promise(() => undefined));
    await screen.findByText("0 mailboxes verified");
    const waiting = tile("Looking up which services have your address…");
    expect(waiting.getAttribute("aria-busy")).toBe("true");
    expect(screen.queryByText(/services? ha(s|ve) your address$/)).toBeNull();
  });

  test("findings that fail say so with the failure's sentence instead of counting 0", async () => {
    mount(() => {
      throw { code: "SERVICE_UNAVAILABLE", retryable: false };
    });
    const failed = await screen.findByText("Lumarth’s server is temporarily unavailable. Try again in a moment.");
    expect(failed.closest("button")!.textContent).toBe(
      "Services that have your addressLumarth’s server is temporarily unavailable. Try again in a moment.",
    );
    expect(screen.queryByText(/services? ha(s|ve) your address$/)).toBeNull();
    expect(screen.queryByText("Connect a mailbox to find them.")).toBeNull();
  });

  test("open security mails show as a badge", async () => {
    const finding = (domain: string, kind: string) => ({
      id: crypto.randomUUID(),
      connectionId: MAILBOX.id,
      kind,
      domain,
      category: null,
      firstSeenAt: T,
      lastSeenAt: T,
      count: 1,
      status: "open",
    });
    mount(() => ({ findings: [finding("a.example", "security_alert"), finding("b.example", "account")] }), {
      browsers: [],
      mailboxes: [MAILBOX],
    });
    expect(await screen.findByText("2 services have your address")).toBeTruthy();
    expect(screen.getByText("1 security email to check")).toBeTruthy();
  });
});
