// What the service double answers to the Relay and routes page must pass the route contract, and
// its peers must behave as the page relies on: a limit of five, an offline server refused, a
// revoke that frees a place.
import { describe, expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { ServiceDouble } from "../../test/service_double";

const double = ServiceDouble.for_suite();

const KEY = (n: number) => `${String.fromCharCode(65 + n).repeat(42)}A=`;

describe("relay seed", () => {
  test.each(["demo@lumarth.test", "plain@lumarth.test"])("%s: every read passes its schema", async (email) => {
    const token = await double.sign_in(email);
    const reads = [
      ["relay.servers", "/v1/relay/servers"],
      ["relay.peers.list", "/v1/relay/peers"],
      ["routes.profiles.list", "/v1/route-profiles"],
      ["dns.get", "/v1/dns"],
    ] as const;
    for (const [id, path] of reads) {
      const reply = await double.call("GET", path, token);
      expect(reply.status, id).toBe(200);
      expect(() => routes[id].response.parse(reply.json), id).not.toThrow();
    }
    const profiles = routes["routes.profiles.list"].response.parse((await double.call("GET", "/v1/route-profiles", token)).json);
    expect(profiles.profiles.map((p) => p.key)).toEqual(["standard", "public_wifi", "creator", "low_latency", "private_session", "max_privacy"]);
    const servers = routes["relay.servers"].response.parse((await double.call("GET", "/v1/relay/servers", token)).json);
    expect(servers.servers.map((s) => s.online)).toEqual([false, true]);
  });

  test("peers: created with keepalive 25 up to five, offline refused, key checked, revoke frees a place", async () => {
    const token = await double.sign_in("plain@lumarth.test");
    const servers = routes["relay.servers"].response.parse((await double.call("GET", "/v1/relay/servers", token)).json).servers;
    const online = servers.find((s) => s.online)!;
    const body = (n: number, over: object = {}) => ({ serverId: online.id, label: `PC ${n}`, clientPublicKey: KEY(n), profile: "standard", ...over });
    const ids: string[] = [];
    for (let n = 0; n < 5; n += 1) {
      const reply = await double.call("POST", "/v1/relay/peers", token, body(n));
      expect(reply.status).toBe(201);
      const created = routes["relay.peers.create"].response.parse(reply.json);
      expect(created.config.peer.persistentKeepalive).toBe(25);
      ids.push(created.peer.id);
    }
    expect((await double.call("POST", "/v1/relay/peers", token, body(6))).json).toMatchObject({ code: "LIMIT_REACHED" });
    expect((await double.call("DELETE", `/v1/relay/peers/${ids[0]}`, token)).status).toBe(204);
    expect((await double.call("POST", "/v1/relay/peers", token, body(6))).status).toBe(201);

    const bad = await double.call("POST", "/v1/relay/peers", token, body(7, { clientPublicKey: "not a key" }));
    expect(bad.json).toMatchObject({ code: "VALIDATION_FAILED", issues: [{ path: "clientPublicKey", code: "invalid_format" }] });
    const offline = servers.find((s) => !s.online)!;
    expect((await double.call("POST", "/v1/relay/peers", token, body(8, { serverId: offline.id }))).json).toMatchObject({
      code: "SERVICE_UNAVAILABLE",
    });
    expect((await double.call("POST", "/__double/relay/servers", undefined, { online: false })).status).toBe(200);
    const all = routes["relay.servers"].response.parse((await double.call("GET", "/v1/relay/servers", token)).json);
    expect(all.servers.every((s) => !s.online)).toBe(true);
  });

  test("profiles and DNS change and reset", async () => {
    const token = await double.sign_in("demo@lumarth.test");
    const settings = { dns: "plain", tunnel: "split", ipv6: "allow", killSwitch: true, keepalive: 25 };
    const changed = routes["routes.profiles.update"].response.parse(
      (await double.call("PUT", "/v1/route-profiles/standard", token, { settings })).json,
    );
    expect([changed.customized, changed.settings]).toEqual([true, settings]);
    const reset = routes["routes.profiles.update"].response.parse(
      (await double.call("PUT", "/v1/route-profiles/standard", token, { settings: null })).json,
    );
    expect(reset.customized).toBe(false);

    expect((await double.call("PATCH", "/v1/dns", token, { profile: "strict" })).json).toMatchObject({ code: "NOT_FOUND" });
    const made = routes["dns.create"].response.parse((await double.call("POST", "/v1/dns", token, { profile: "strict" })).json);
    expect(made).toMatchObject({ available: true, profile: "strict" });
    const again = routes["dns.create"].response.parse((await double.call("POST", "/v1/dns", token, { profile: "strict" })).json);
    expect(again.address).not.toBe(made.address);
    expect((await double.call("DELETE", "/v1/dns", token)).status).toBe(204);
    expect(routes["dns.get"].response.parse((await double.call("GET", "/v1/dns", token)).json).address).toBeNull();
  });
});
