// What the service double answers to the frame's own calls (status pills and alert notifier)
// must pass the route contract, for the demo account's seed and for an empty account alike.
import { describe, expect, test } from "vitest";

import { routes } from "../contract/routes";
import { ServiceDouble } from "../test/service_double";

const double = ServiceDouble.for_suite();

const FRAME_READS = [
  ["watch.settings.get", "/v1/watch/settings"],
  ["watch.events.list", "/v1/watch/events?limit=100"],
  ["relay.peers.list", "/v1/relay/peers"],
  ["scans.latest", "/v1/scans/latest"],
] as const;

describe("the double's answers to the frame", () => {
  test.each(["demo@lumarth.test", "plain@lumarth.test"])("%s: every reply passes its schema", async (email) => {
    const token = await double.sign_in(email);
    for (const [id, path] of FRAME_READS) {
      const reply = await double.call("GET", path, token);
      expect(reply.status, id).toBe(200);
      expect(() => routes[id].response.parse(reply.json), id).not.toThrow();
    }
  });

  test("the demo's alerts come newest first, an event without a letter reads as null, and limit is obeyed", async () => {
    const token = await double.sign_in("demo@lumarth.test");
    const all = routes["watch.events.list"].response.parse(
      (await double.call("GET", "/v1/watch/events?limit=100", token)).json,
    );
    const times = all.events.map((e) => Date.parse(e.discoveredAt));
    expect(times).toEqual([...times].sort((a, b) => b - a));
    expect(all.events.some((e) => e.letter === null)).toBe(true);
    expect(all.unread).toBe(all.events.filter((e) => !e.read).length);

    const one = routes["watch.events.list"].response.parse(
      (await double.call("GET", "/v1/watch/events?limit=1", token)).json,
    );
    expect(one.events).toEqual(all.events.slice(0, 1));
  });

  test.each(["0", "201", "ten", "1.5"])("limit=%s is refused as invalid", async (limit) => {
    const token = await double.sign_in("plain@lumarth.test");
    const reply = await double.call("GET", `/v1/watch/events?limit=${limit}`, token);
    expect(reply.status).toBe(400);
    expect(reply.json).toMatchObject({ code: "VALIDATION_FAILED", issues: [{ path: "limit", code: "invalid" }] });
  });

  test("without a session nothing is answered", async () => {
    for (const [id, path] of FRAME_READS) {
      expect((await double.call("GET", path)).status, id).toBe(401);
    }
  });
});
