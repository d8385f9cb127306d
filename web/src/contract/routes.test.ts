import { describe, expect, test, vi } from "vitest";

import table from "../../../contract/routes.json";
import { install_bridge } from "../test/bridge_double";
import { call_route_ui } from "./call";
import { WatchEvent } from "./records";
import {
  all_routes,
  build_routes,
  check_route_lists,
  load_contract,
  type RouteDefinition,
  type RouteShapeSource,
  routes,
  split_route_lists,
} from "./routes";
import { shapes } from "./shapes";
import { tripwire_destination_problem } from "./values";
import { z } from "./zod";

const row = (id: string, method: string, path: string, successStatus = 200) => ({
  id,
  method,
  path,
  auth: "access",
  uiCallable: true,
  successStatus,
  rateLimit: "default.authenticated",
  capability: null,
  integration: null,
});
const staffRow = (id: string, method: string, path: string, successStatus = 200) => ({
  ...row(id, method, path, successStatus),
  auth: "admin",
  uiCallable: false,
  capability: "content.edit",
});
const relayRow = (id: string, method: string, path: string, successStatus = 200) => ({
  ...row(id, method, path, successStatus),
  auth: "integration",
  uiCallable: false,
  integration: "relay",
});
const byId = { params: z.object({ id: z.uuid() }) };

describe("load-time rules", () => {
  test.each([
    {
      name: "a path parameter without a params schema",
      lists: [[row("graph.nodes.update", "PATCH", "/v1/graph/nodes/:id")]],
      shapes: {},
      message: "Route graph.nodes.update has path parameters but no params schema",
    },
    {
      name: "a 204 route with a reply schema",
      lists: [[row("dns.delete", "DELETE", "/v1/dns", 204)]],
      shapes: { "dns.delete": { response: z.object({}) } },
      message: "Route dns.delete returns 204 and must not declare a response schema",
    },
    {
      name: "a 204 route with a reply schema still to be built",
      lists: [[row("dns.delete", "DELETE", "/v1/dns", 204)]],
      shapes: { "dns.delete": { response: () => z.object({}) } },
      message: "Route dns.delete returns 204 and must not declare a response schema",
    },
    {
      name: "the same id twice in one list",
      lists: [[row("dns.get", "GET", "/v1/dns"), row("dns.get", "GET", "/v1/dns/other")]],
      shapes: {},
      message: "Duplicate route id dns.get",
    },
    {
      name: "the same method and path twice in one list",
      lists: [
        [
          row("canary.aliases.update", "PATCH", "/v1/aliases/:id"),
          row("canary.aliases.rename", "PATCH", "/v1/aliases/:id"),
        ],
      ],
      shapes: { "canary.aliases.update": byId, "canary.aliases.rename": byId },
      message: "Duplicate route PATCH /v1/aliases/:id",
    },
  ])("$name stops the bundle", ({ lists, shapes, message }) => {
    const built = lists.map((list) => build_routes(list, shapes));
    expect(() => check_route_lists(built)).toThrow(new Error(message));
  });

  test("the same route in two different lists is allowed", () => {
    const built = [
      build_routes([row("site.settings", "GET", "/v1/site")], {}),
      build_routes([row("admin.site", "GET", "/v1/site")], {}),
    ];
    expect(() => check_route_lists(built)).not.toThrow();
  });

  test("schemas for a route the table does not have are refused", () => {
    expect(() => build_routes([row("dns.get", "GET", "/v1/dns")], { "dns.gone": {} })).toThrow(
      "Route dns.gone has schemas but is not in the route table",
    );
  });

  test.each([
    ["a missing method", { ...row("a.b", "GET", "/v1/a"), method: undefined }],
    ["an unknown status", row("a.b", "GET", "/v1/a", 418)],
    ["a relative path", row("a.b", "GET", "v1/a")],
    ["no rate-limit bucket", { ...row("a.b", "GET", "/v1/a"), rateLimit: undefined }],
    ["an unknown rate-limit bucket", { ...row("a.b", "GET", "/v1/a"), rateLimit: "fast" }],
    ["no capability member", { ...row("a.b", "GET", "/v1/a"), capability: undefined }],
    ["an unknown capability", { ...staffRow("admin.a", "GET", "/admin/v1/a"), capability: "all" }],
    ["a capability on a user route", { ...row("a.b", "GET", "/v1/a"), capability: "audit.read" }],
    ["a staff session outside /admin/", { ...staffRow("a.b", "GET", "/v1/a"), capability: null }],
    [
      "an integration route naming none",
      { ...relayRow("r.a", "GET", "/internal/relay/a"), integration: null },
    ],
    ["an integration on a user route", { ...row("a.b", "GET", "/v1/a"), integration: "relay" }],
    [
      "an unknown integration",
      { ...relayRow("r.a", "GET", "/internal/relay/a"), integration: "dns" },
    ],
    [
      "an integration route under /admin/",
      relayRow("admin.relay", "GET", "/admin/v1/relay"),
    ],
    [
      "a staff route the interface may call",
      { ...staffRow("admin.a", "GET", "/admin/v1/a"), uiCallable: true },
    ],
    [
      "a relay route the interface may call",
      { ...relayRow("r.a", "GET", "/internal/relay/a"), uiCallable: true },
    ],
  ])("a table row with %s is refused", (_name, bad) => {
    expect(() => build_routes([bad], {})).toThrow("Route table row 0 is malformed");
  });
});

// The rules as the contract applies them to its own three lists.
describe("the three route lists", () => {
  test.each([
    {
      name: "two staff routes with the same method and path",
      rows: [
        staffRow("admin.content.update", "PATCH", "/admin/v1/content/:id"),
        staffRow("admin.content.edit", "PATCH", "/admin/v1/content/:id"),
      ],
      shapes: { "admin.content.update": byId, "admin.content.edit": byId },
      message: "Duplicate route PATCH /admin/v1/content/:id",
    },
    {
      name: "two relay routes with the same method and path",
      rows: [
        relayRow("internal.relay.peers", "GET", "/internal/relay/peers"),
        relayRow("internal.relay.clients", "GET", "/internal/relay/peers"),
      ],
      message: "Duplicate route GET /internal/relay/peers",
    },
    {
      name: "a staff route with a path parameter and no params schema",
      rows: [staffRow("admin.customers.get", "GET", "/admin/v1/customers/:id")],
      message: "Route admin.customers.get has path parameters but no params schema",
    },
    {
      name: "a 204 relay route with a reply schema",
      rows: [relayRow("internal.relay.heartbeat", "POST", "/internal/relay/heartbeat", 204)],
      shapes: { "internal.relay.heartbeat": { response: z.object({}) } },
      message: "Route internal.relay.heartbeat returns 204 and must not declare a response schema",
    },
    {
      name: "one id in two lists",
      rows: [
        row("content.list", "GET", "/v1/content"),
        staffRow("content.list", "GET", "/admin/v1/content"),
      ],
      message: "Duplicate route id content.list",
    },
  ])("$name stops the bundle", ({ rows, shapes, message }) => {
    expect(() => load_contract(rows, shapes ?? {})).toThrow(new Error(message));
  });

  test("each list is mounted on its own: one method and path may occur once in each", () => {
    const contract = load_contract(
      [
        row("site.settings", "GET", "/v1/site"),
        relayRow("internal.relay.site", "GET", "/v1/site"),
        staffRow("admin.site", "GET", "/admin/v1/site"),
      ],
      {},
    );
    const lists = split_route_lists([...contract.values()]);
    expect(lists.map((list) => list.map((r) => r.id))).toEqual([
      ["site.settings"],
      ["internal.relay.site"],
      ["admin.site"],
    ]);
  });
});

describe("the contract as built", () => {
  test("holds every route of the shared table, frozen, with params wherever the path has them", () => {
    expect(all_routes.size).toBe(155);
    for (const route of all_routes.values()) {
      expect(Object.isFrozen(route)).toBe(true);
      if (route.path.includes("/:")) expect(route.params, route.id).toBeDefined();
    }
    expect(routes["watch.events.list"].errors).toEqual([]);
    expect(routes["auth.2fa.enable"].errors).toContain("TWO_FACTOR_INVALID");
  });

  test("gathers the user and public, relay integration and staff routes into their lists", () => {
    const [user, relay, staff] = split_route_lists([...all_routes.values()]);
    expect([user.length, relay.length, staff.length]).toEqual([123, 2, 30]);
    expect(relay.map((r) => r.id)).toEqual(["internal.relay.heartbeat", "internal.relay.peers"]);
    for (const route of relay) {
      expect([route.auth, route.integration]).toEqual(["integration", "relay"]);
    }
    for (const route of staff) {
      expect(route.id.startsWith("admin."), route.id).toBe(true);
      expect(route.uiCallable, route.id).toBe(false);
    }
    // Signing in to the console needs no permission; everything else names the one it needs.
    const free = staff.filter((r) => r.capability === null).map((r) => r.id);
    expect(free).toEqual([
      "admin.auth.login",
      "admin.auth.verify",
      "admin.auth.logout",
      "admin.me",
    ]);
    expect(all_routes.get("admin.customers.action")?.capability).toBe("customers.manage");
    expect(all_routes.get("internal.dns.auth")).toMatchObject({
      auth: "none",
      rateLimit: "dns.auth",
      capability: null,
      integration: null,
      uiCallable: false,
    });
    expect(user).toContain(all_routes.get("internal.dns.auth"));
    expect(routes["canary.names.check"].rateLimit).toBe("canary.name");
    expect(routes["auth.login"].rateLimit).toBe("auth.login");
  });

  test("the program's table keeps the routes it sends, with the interface's permissions", () => {
    // What cmake/routes.cmake keeps for the program: everything outside /admin/ and /internal/.
    const native = [...all_routes.values()].filter((r) => !/^\/(admin|internal)\//.test(r.path));
    expect(native).toHaveLength(122);
    expect(native.filter((r) => r.uiCallable)).toHaveLength(108);
    const auths = new Set(native.map((r) => r.auth));
    expect([...auths].sort()).toEqual(["access", "browser", "none", "refresh"]);
  });

  test("a watch event without a letter reads as letter null; unknown fields are dropped", () => {
    const event = WatchEvent().parse({
      id: "0b3c6f0e-8d1a-4f7e-9a2b-3c4d5e6f7a8b",
      kind: "breach_alert",
      severity: "exposed",
      title: "t",
      detail: "d",
      estimatedImpact: null,
      discoveredAt: "2025-03-01T10:00:00Z",
      read: false,
      extra: "dropped",
    });
    expect(event.letter).toBeNull();
    expect(event).not.toHaveProperty("extra");
  });

  test.each([
    ["https://shop.example.com/account?x=1", null],
    ["http://example.org/", null],
    ["https://192.168.1.10/", "Use a normal web address, without an IP address, a port or a login"],
    ["https://[::1]/", "Use a normal web address, without an IP address, a port or a login"],
    ["https://printer.localhost/", "Use a normal web address, without an IP address, a port or a login"],
    ["https://example.com:8443/", "Use a normal web address, without an IP address, a port or a login"],
    ["https://me:pw@example.com/", "Use a normal web address, without an IP address, a port or a login"],
    ["https://intranet/", "Use a normal web address, without an IP address, a port or a login"],
    ["ftp://example.com/", "Use a normal web address, without an IP address, a port or a login"],
    ["https://api.lumarth.app/v1/t/abc", "A canary link cannot point at another canary link"],
  ])("tripwire destination %s", (url, problem) => {
    expect(tripwire_destination_problem(url)).toBe(problem);
  });
});

// Each schema is built the first time its route reads it, so a fault there would show only on a
// route's first call, never at load.
describe("schemas built on first use", () => {
  test("loading builds none of them; the first read builds one, which every later read returns", () => {
    const build = vi.fn(() => z.object({ id: z.uuid() }));
    const [route] = build_routes([row("graph.nodes.update", "PATCH", "/v1/graph/nodes/:id")], {
      "graph.nodes.update": { params: build, response: build },
    });
    // The rules see the declared params without building them.
    expect(() => check_route_lists([[route!]])).not.toThrow();
    expect(build).not.toHaveBeenCalled();
    const first = route!.params;
    expect(route!.params).toBe(first);
    expect(build).toHaveBeenCalledTimes(1);
    expect(Object.isFrozen(route)).toBe(true);
  });

  test("a schema that fails to build fails the read, and the next read tries again", () => {
    let fail = true;
    const [route] = build_routes([row("dns.get", "GET", "/v1/dns")], {
      "dns.get": {
        response: () => {
          if (fail) throw new Error("broken schema");
          return z.object({});
        },
      },
    });
    expect(() => route!.response).toThrow("broken schema");
    fail = false;
    expect(route!.response).toBeDefined();
  });

  const time = "2025-03-01T10:00:00Z";
  const id = "0b3c6f0e-8d1a-4f7e-9a2b-3c4d5e6f7a8b";
  const node = {
    id,
    kind: "account",
    label: "octo",
    sensitivity: 0.4,
    publicity: "public",
    groupId: null,
    verification: "verified",
    provider: "github",
    url: null,
    firstSeenAt: time,
    lastSeenAt: time,
  };
  const scan = { id, status: "completed", trigger: "manual", startedAt: time, finishedAt: time, score: 41, errorCode: null };
  const graph = { nodes: [node], edges: [], groups: [], separations: [], lastScan: scan };
  const account = {
    id,
    provider: "github",
    handle: "octo",
    profileUrl: "https://github.com/octo",
    groupId: null,
    verifiedAt: time,
    verificationMethod: "bio_code",
  };
  const watch = { enabled: true, intervalHours: 24, minIntervalHours: 1, nextRunAt: null, lastRunAt: time, boosted: false };
  const session = { accessToken: "a", accessTokenExpiresAt: time, sessionId: id };
  // A route of a fresh contract, whose schemas nothing has read yet.
  const fresh = (route: string) => load_contract(table as unknown[], shapes as Record<string, RouteShapeSource>).get(route)!;

  test.each([
    { route: "graph.get", good: graph, bad: { ...graph, nodes: [{ ...node, sensitivity: 2 }] } },
    { route: "graph.get", good: graph, bad: { ...graph, lastScan: { ...scan, status: "paused" } } },
    { route: "accounts.list", good: { accounts: [account] }, bad: { accounts: [{ ...account, provider: "myspace" }] } },
    { route: "scans.latest", good: { scan }, bad: { scan: { ...scan, id: "not-a-uuid" } } },
    { route: "scans.start", good: scan, bad: { ...scan, score: 4.5 } },
    { route: "watch.settings.get", good: watch, bad: { ...watch, boosted: "no" } },
    { route: "relay.peers.list", good: { peers: [], limit: 5 }, bad: { peers: [] } },
    // A union, which the schema library checks itself.
    { route: "auth.login", good: session, bad: { twoFactorRequired: false, challenge: "c", expiresAt: time } },
  ])("$route refuses a bad reply on its first call and takes a good one", async ({ route, good, bad }) => {
    install_bridge({ api_request: () => bad });
    await expect(call_route_ui(fresh(route) as RouteDefinition)).rejects.toBeInstanceOf(z.ZodError);
    install_bridge({ api_request: () => ({ ...good, unknown: 1 }) });
    await expect(call_route_ui(fresh(route) as RouteDefinition)).resolves.toEqual(good);
  });
});

describe("call_route_ui", () => {
  test("sends the route id with absent parts as null and returns the parsed reply", async () => {
    const bridge = install_bridge({ api_request: () => ({ scan: null, ignored: 1 }) });
    await expect(call_route_ui(routes["scans.latest"])).resolves.toEqual({ scan: null });
    expect(bridge.calls).toEqual([
      { cmd: "api_request", args: { route: "scans.latest", params: null, query: null, body: null } },
    ]);
  });

  test("passes params, query and body through as given", async () => {
    const bridge = install_bridge({ api_request: () => ({ events: [], unread: 0 }) });
    await call_route_ui(routes["watch.events.list"], { query: { limit: "100" } });
    await call_route_ui(routes["accounts.remove"], {
      params: { id: "0b3c6f0e-8d1a-4f7e-9a2b-3c4d5e6f7a8b" },
    });
    expect(bridge.calls.map((c) => [c.args.params, c.args.query])).toEqual([
      [null, { limit: "100" }],
      [{ id: "0b3c6f0e-8d1a-4f7e-9a2b-3c4d5e6f7a8b" }, null],
    ]);
  });

  test("a reply of the wrong shape fails the call", async () => {
    install_bridge({ api_request: () => ({ scan: { id: "not-a-uuid" } }) });
    await expect(call_route_ui(routes["scans.latest"])).rejects.toBeInstanceOf(z.ZodError);
  });

  test("a route that answers 204 resolves to nothing, whatever came back", async () => {
    install_bridge({ api_request: () => null });
    await expect(call_route_ui(routes["dns.delete"])).resolves.toBeUndefined();
  });
});
