// What the service double answers to the Lock and Watch pages must pass the route contract, and
// Lock must boost Watch as the pages show it: start, one incident at a time, steps, finish.
import { expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { ServiceDouble } from "../../test/service_double";

const double = ServiceDouble.for_suite();

const watch = async (token: string) =>
  routes["watch.settings.get"].response.parse((await double.call("GET", "/v1/watch/settings", token)).json);

test("start boosts Watch to hourly and scans; a second start conflicts; finish ends the boost", async () => {
  const token = await double.sign_in("demo@lumarth.test");
  expect((await double.call("GET", "/v1/lock/incidents/active", token)).json).toEqual({ incident: null });
  expect((await watch(token)).boosted).toBe(false);

  const started = await double.call("POST", "/v1/lock/incidents", token);
  expect(started.status).toBe(201);
  const incident = routes["lock.start"].response.parse(started.json);
  expect(incident.steps).toHaveLength(8);
  expect(incident.steps.every((s) => s.status === "pending")).toBe(true);
  expect(Date.parse(incident.monitoringBoostUntil!) - Date.parse(incident.startedAt)).toBe(7 * 24 * 3600 * 1000);
  expect(await watch(token)).toMatchObject({ boosted: true, enabled: true, intervalHours: 1 });
  const scan = routes["scans.latest"].response.parse((await double.call("GET", "/v1/scans/latest", token)).json).scan;
  expect(scan?.trigger).toBe("lock");

  expect((await double.call("POST", "/v1/lock/incidents", token)).json).toMatchObject({ code: "CONFLICT" });

  const stepped = routes["lock.steps.update"].response.parse(
    (await double.call("PATCH", `/v1/lock/incidents/${incident.id}/steps/account_security`, token, { status: "skipped" })).json,
  );
  expect(stepped.steps[1]).toMatchObject({ key: "account_security", status: "skipped" });

  const finished = routes["lock.finish"].response.parse(
    (await double.call("POST", `/v1/lock/incidents/${incident.id}/finish`, token, { outcome: "completed" })).json,
  );
  expect(finished.status).toBe("completed");
  // Back to the demo's own weekly schedule.
  expect(await watch(token)).toMatchObject({ boosted: false, intervalHours: 168 });
  expect((await double.call("GET", "/v1/lock/incidents/active", token)).json).toEqual({ incident: null });
});

test("watch settings: the service's smallest interval holds, 12 h is allowed, run and read answer", async () => {
  const token = await double.sign_in("plain@lumarth.test");
  const control = await double.call("POST", "/__double/watch", undefined, { email: "plain@lumarth.test", minIntervalHours: 6 });
  expect(control.status).toBe(200);
  const low = await double.call("PATCH", "/v1/watch/settings", token, { intervalHours: 1 });
  expect(low.json).toMatchObject({ code: "VALIDATION_FAILED", issues: [{ path: "intervalHours" }] });
  const twelve = routes["watch.settings.update"].response.parse(
    (await double.call("PATCH", "/v1/watch/settings", token, { enabled: true, intervalHours: 12 })).json,
  );
  expect(twelve).toMatchObject({ enabled: true, intervalHours: 12, minIntervalHours: 6 });
  // The plain account has nothing verified: a run is refused as the scan would be.
  expect((await double.call("POST", "/v1/watch/run", token)).json).toMatchObject({ code: "SEED_NOT_VERIFIED" });
  expect((await double.call("POST", "/v1/watch/events/read", token, {})).status).toBe(204);
});

test("a demo run starts a scan and marking all as read empties the unread count", async () => {
  const token = await double.sign_in("demo@lumarth.test");
  const run = await double.call("POST", "/v1/watch/run", token);
  expect(run.status).toBe(202);
  expect(() => routes["watch.run"].response.parse(run.json)).not.toThrow();
  expect((await double.call("POST", "/v1/watch/events/read", token, {})).status).toBe(204);
  const events = routes["watch.events.list"].response.parse((await double.call("GET", "/v1/watch/events?limit=100", token)).json);
  expect(events.unread).toBe(0);
});
