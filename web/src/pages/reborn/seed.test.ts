// The service double's removals, read over HTTP as the program reads them: every reply passes the
// route contract, and a listing that came back counts up and tells Watch.
import { expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { ServiceDouble } from "../../test/service_double";

const double = ServiceDouble.for_suite();

test.each(["demo@lumarth.test", "plain@lumarth.test"])("%s: brokers and removals pass their schemas", async (email) => {
  const token = await double.sign_in(email);
  const brokers = routes["reborn.brokers"].response.parse((await double.call("GET", "/v1/brokers", token)).json);
  expect(brokers.brokers.length).toBeGreaterThan(0);
  const list = routes["reborn.removals.list"].response.parse((await double.call("GET", "/v1/removals", token)).json);
  if (email.startsWith("demo")) {
    expect(new Set(list.removals.map((r) => r.status))).toEqual(new Set(["queued", "submitted", "confirmed_removed", "reappeared"]));
    expect(list.stats.dueForRecheck).toBe(1);
  } else {
    expect(list).toEqual({ removals: [], stats: { active: 0, removed: 0, reappeared: 0, dueForRecheck: 0 } });
  }
});

test("a removal added, submitted, removed and come back: the count goes up and Watch has the event", async () => {
  const token = await double.sign_in("plain@lumarth.test");
  const created = await double.call("POST", "/v1/removals", token, { brokerId: "peoplefinder", label: "My listing" });
  expect(created.status).toBe(201);
  const removal = routes["reborn.removals.create"].response.parse(created.json);
  const step = async (status: string) =>
    routes["reborn.removals.update"].response.parse((await double.call("PATCH", `/v1/removals/${removal.id}`, token, { status })).json);
  expect((await step("submitted")).submittedAt).not.toBeNull();
  const removed = await step("confirmed_removed");
  expect(Date.parse(removed.nextCheckAt!) - Date.parse(removed.removedAt!)).toBe(30 * 24 * 3600 * 1000);
  const back = await step("reappeared");
  expect(back.recurrenceCount).toBe(1);
  const events = routes["watch.events.list"].response.parse((await double.call("GET", "/v1/watch/events?limit=100", token)).json);
  expect(events.events.map((e) => [e.kind, e.read])).toEqual([["reappearance", false]]);
  expect(events.unread).toBe(1);

  expect((await double.call("POST", "/v1/removals", token, { brokerId: "nobody", label: "x" })).status).toBe(404);
  expect((await double.call("POST", "/v1/removals", token, { brokerId: null, label: "  " })).status).toBe(400);
});
