import { describe, expect, test } from "vitest";

import { ALERTS_CAPPED, EXPORT_FORMAT, type Read, UNAVAILABLE, build_export, export_text, limiter } from "./data_export";

const PART_ORDER = [
  "account",
  "sessions",
  "securityActivity",
  "twoStepSignIn",
  "accounts",
  "identityGroups",
  "identityGraph",
  "scanHistory",
  "fixes",
  "watchSettings",
  "watchAlerts",
  "lock",
  "removals",
  "lookAlikes",
  "canaryAddresses",
  "canaryInbox",
  "relayConnections",
  "routeProfiles",
  "connections",
  "mailFindings",
];

const tick = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// A service whose replies name the route they answer; some come late, some fail.
function service(options: { delay?: (route: string) => number; fail?: (route: string, id?: string) => boolean } = {}) {
  let active = 0;
  let most = 0;
  const seen: string[] = [];
  const read: Read = async (route, request) => {
    active += 1;
    most = Math.max(most, active);
    const id = request?.params?.id;
    seen.push(id === undefined ? route : `${route} ${id}`);
    try {
      await tick(options.delay?.(route) ?? 1);
      if (options.fail?.(route, id)) throw new Error(`${route} failed`);
      switch (route) {
        case "canary.aliases.list":
          return { aliases: [{ id: "a1", address: "one@zedove.test" }, { id: "a2", address: "two@zedove.test" }], domain: "zedove.test" };
        case "canary.aliases.events":
          return { events: [{ id: `e-${id}` }] };
        case "canary.messages.list":
          return { messages: [{ id: "m1" }, { id: "m2" }, { id: "m3" }] };
        case "canary.messages.get":
          return { id, text: `text of ${id}` };
        case "watch.events.list":
          return { events: [{ id: "w1" }], unread: 1, query: request?.query };
        default:
          return { route };
      }
    } finally {
      active -= 1;
    }
  };
  return { read, seen, most: () => most };
}

describe("the data export", () => {
  test("the parts are in their fixed order whatever order the reads finish in", async () => {
    // The first parts answer last.
    const order = ["users.me", "auth.sessions.list", "auth.security-events"];
    const { read } = service({ delay: (route) => (order.includes(route) ? 40 - order.indexOf(route) * 10 : 1) });
    const exported = await build_export({ read, appVersion: "0.3.5", now: () => new Date("2026-03-05T08:00:00Z") });
    expect(Object.keys(exported)).toEqual(["format", "exportedAt", "appVersion", "data"]);
    expect(exported).toMatchObject({ format: EXPORT_FORMAT, exportedAt: "2026-03-05T08:00:00.000Z", appVersion: "0.3.5" });
    expect(Object.keys(exported.data)).toEqual(PART_ORDER);
    expect(exported.data.account).toEqual({ route: "users.me" });
    expect(exported.data.mailFindings).toEqual({ route: "connections.findings.list" });
  });

  test("at most four reads run at once, inner reads included, and every read is made", async () => {
    const { read, seen, most } = service({ delay: () => 5 });
    await build_export({ read, appVersion: "0.3.5" });
    expect(most()).toBe(4);
    // 20 parts, 2 alias event reads and 3 messages.
    expect(seen).toHaveLength(25);
  });

  test("a part that fails is marked unavailable and the others are still there", async () => {
    const { read } = service({ fail: (route) => route === "graph.get" || route === "canary.messages.list" });
    const exported = await build_export({ read, appVersion: "0.3.5" });
    expect(exported.data.identityGraph).toEqual(UNAVAILABLE);
    expect(exported.data.canaryInbox).toEqual(UNAVAILABLE);
    expect(exported.data.fixes).toEqual({ route: "actions.list" });
    expect(Object.keys(exported.data)).toEqual(PART_ORDER);
  });

  test("one unreadable message or address is marked on its own; the rest of its part stays", async () => {
    const { read } = service({ fail: (_route, id) => id === "m2" || id === "a1" });
    const exported = await build_export({ read, appVersion: "0.3.5" });
    expect(exported.data.canaryInbox).toEqual({
      messages: [{ id: "m1", text: "text of m1" }, { id: "m2", ...UNAVAILABLE }, { id: "m3", text: "text of m3" }],
    });
    expect(exported.data.canaryAddresses).toMatchObject({
      aliases: [{ address: "one@zedove.test" }, { address: "two@zedove.test" }],
      events: [
        { alias: "one@zedove.test", ...UNAVAILABLE },
        { alias: "two@zedove.test", events: [{ id: "e-a2" }] },
      ],
    });
  });

  test("watch alerts are asked for 200 at a time and say when the list was capped", async () => {
    const { read } = service();
    const short = await build_export({ read, appVersion: "0.3.5" });
    expect(short.data.watchAlerts).toEqual({ events: [{ id: "w1" }], unread: 1, query: { limit: "200" } });

    const full: Read = async (route, request) =>
      route === "watch.events.list" ? { events: Array.from({ length: 200 }, (_, i) => ({ id: i })), unread: 0 } : read(route, request);
    const capped = await build_export({ read: full, appVersion: "0.3.5" });
    expect(capped.data.watchAlerts).toMatchObject({ capped: ALERTS_CAPPED });
    expect((capped.data.watchAlerts as { events: unknown[] }).events).toHaveLength(200);
  });

  test("the file is indented by two spaces and ends with a line break", async () => {
    const text = export_text({ format: EXPORT_FORMAT, exportedAt: "t", appVersion: "v", data: { account: { id: 1 } } });
    expect(text).toBe('{\n  "format": "lumarth-export-1",\n  "exportedAt": "t",\n  "appVersion": "v",\n  "data": {\n    "account": {\n      "id": 1\n    }\n  }\n}\n');
  });
});

describe("the read limiter", () => {
  test("a failed read frees its slot for the next", async () => {
    const limit = limiter(1);
    const first = limit(async () => {
      throw new Error("no");
    });
    const second = limit(async () => "yes");
    await expect(first).rejects.toThrow("no");
    await expect(second).resolves.toBe("yes");
  });
});
