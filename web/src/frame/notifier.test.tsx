import { QueryClientProvider } from "@tanstack/react-query";
import { render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import type { WatchEvent } from "../contract/records";
import { api_routes, install_bridge } from "../test/bridge_double";
import { AlertNotifier, plan_alerts } from "./notifier";
import { create_query_client } from "./query";

let serial = 0;
function event(discoveredAt: string, kind: WatchEvent["kind"] = "new_account", read = false): WatchEvent {
  serial += 1;
  return {
    id: `00000000-0000-4000-8000-${String(serial).padStart(12, "0")}`,
    kind,
    severity: "attention",
    title: `alert ${serial}`,
    detail: "",
    estimatedImpact: null,
    discoveredAt,
    read,
    letter: null,
  };
}
const ALL_ON = { watch: true, canary: true, mailSecurity: true };
const T = (minute: number) => `2025-03-01T10:${String(minute).padStart(2, "0")}:00.000Z`;

describe("which alerts become notifications", () => {
  test("the first run stores the newest time and announces nothing", () => {
    const plan = plan_alerts([event(T(1)), event(T(5)), event(T(3))], null, ALL_ON);
    expect(plan).toEqual({ store: T(5), notifications: [] });
  });

  test("a first run without any alert stores nothing", () => {
    expect(plan_alerts([], null, ALL_ON)).toEqual({ store: null, notifications: [] });
  });

  test("more than three new alerts give one summary", () => {
    const events = [event(T(1)), event(T(2)), event(T(3)), event(T(4)), event(T(0))];
    expect(plan_alerts(events, T(0), ALL_ON)).toEqual({
      store: T(4),
      notifications: [{ title: "Lumarth", body: "4 new alerts. Open Lumarth to see them." }],
    });
  });

  test("three new alerts give three, newest first, titled by kind", () => {
    const events = [
      event(T(1), "alias_exposure"),
      event(T(3), "breach_alert"),
      event(T(2), "mail_security_alert"),
      event(T(4), "score_change", true),
    ];
    const plan = plan_alerts(events, T(0), ALL_ON);
    expect(plan.notifications.map((n) => n.title)).toEqual([
      "Lumarth Vori Vuruv",
      "Lumarth mail check",
      "Lumarth Zedove",
    ]);
    expect(plan.notifications[0]?.body).toBe(events[1]?.title);
    expect(plan.store).toBe(T(4));
  });

  test.each([
    ["canary", "alias_exposure"],
    ["mailSecurity", "mail_security_alert"],
    ["watch", "breach_alert"],
    ["watch", "impersonation_signal"],
  ] as const)("with %s switched off, %s stays silent", (setting, kind) => {
    const plan = plan_alerts([event(T(2), kind)], T(1), { ...ALL_ON, [setting]: false });
    expect(plan).toEqual({ store: T(2), notifications: [] });
  });

  test("times are compared as instants, not as text", () => {
    // 11:30+01:00 is 10:30Z: the same moment as the stored time, so nothing is new, although
    // the text sorts after it; 10:30:00.5Z is later although it sorts before "10:30:00Z".
    const sameMoment = plan_alerts([event("2025-03-01T11:30:00+01:00")], "2025-03-01T10:30:00Z", ALL_ON);
    expect(sameMoment).toEqual({ store: null, notifications: [] });
    const later = plan_alerts([event("2025-03-01T10:30:00.5Z")], "2025-03-01T10:30:00Z", ALL_ON);
    expect(later.notifications).toHaveLength(1);
    expect(later.store).toBe("2025-03-01T10:30:00.5Z");
  });

  test("a stored value that is no time counts as nothing stored", () => {
    expect(plan_alerts([event(T(2))], "yesterday", ALL_ON)).toEqual({ store: T(2), notifications: [] });
  });
});

describe("the notifier on screen", () => {
  const shown: { title: string; body: string | undefined }[] = [];
  class FakeNotification {
    static permission: NotificationPermission = "granted";
    static requestPermission = vi.fn(async () => "granted" as NotificationPermission);
    constructor(title: string, options?: NotificationOptions) {
      shown.push({ title, body: options?.body });
    }
  }
  beforeEach(() => {
    shown.length = 0;
    vi.stubGlobal("Notification", FakeNotification);
  });
  afterEach(() => vi.unstubAllGlobals());

  function mount(events: WatchEvent[]) {
    const bridge = install_bridge({
      settings_get: () => ({
        apiBaseUrl: "https://api.lumarth.app",
        motion: "system",
        interfaceSize: "auto",
        keepInTray: false,
        notifications: ALL_ON,
      }),
      api_request: api_routes({ "watch.events.list": () => ({ events, unread: events.length }) }),
    });
    render(
      <QueryClientProvider client={create_query_client()}>
        <AlertNotifier />
      </QueryClientProvider>,
    );
    return bridge;
  }

  test("after installation it remembers the newest alert and shows nothing", async () => {
    const bridge = mount([event(T(1)), event(T(2))]);
    await waitFor(() => expect(window.localStorage.getItem("lm.alerts.seenUntil")).toBe(T(2)));
    expect(shown).toEqual([]);
    const request = bridge.calls.find((c) => c.cmd === "api_request");
    expect(request?.args).toMatchObject({ route: "watch.events.list", query: { limit: "100" } });
  });

  test("four new alerts since the last run give one summary notification", async () => {
    window.localStorage.setItem("lm.alerts.seenUntil", T(0));
    mount([event(T(1)), event(T(2)), event(T(3)), event(T(4))]);
    await waitFor(() => expect(shown).toEqual([{ title: "Lumarth", body: "4 new alerts. Open Lumarth to see them." }]));
    expect(window.localStorage.getItem("lm.alerts.seenUntil")).toBe(T(4));
  });
});
