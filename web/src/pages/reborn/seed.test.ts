// The service double's removals, read over HTTP as the program reads them: every reply passes the
// route contract, and a listing that came back counts up and tells Watch.
import { expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { ServiceDouble } from "../../test/service_double";
import { is_due } from "./view_model";

const double = ServiceDouble.for_suite();

const DAY = 24 * 3600 * 1000;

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

test("the demo's re-checks follow the sites' table: a removed listing is checked its re-check days after it went, and every check that has come is due", async () => {
  const token = await double.sign_in("demo@lumarth.test");
  const { brokers } = routes["reborn.brokers"].response.parse((await double.call("GET", "/v1/brokers", token)).json);
  const { removals, stats } = routes["reborn.removals.list"].response.parse((await double.call("GET", "/v1/removals", token)).json);
  const shownAt = Date.now();
  const removed = removals.filter((r) => r.status === "confirmed_removed" && r.broker !== null);
  expect(removed.length).toBeGreaterThanOrEqual(2);
  for (const removal of removed) {
    const days = brokers.find((b) => b.id === removal.broker!.id)!.recheckDays;
    expect((Date.parse(removal.nextCheckAt!) - Date.parse(removal.removedAt!)) / DAY, removal.label).toBe(days);
  }
  // "To check again" counts the cards marked "Check again now", and a removed listing whose
  // re-check is behind it is one of them.
  const due = removals.filter((r) => is_due(r, shownAt));
  expect(stats.dueForRecheck).toBe(due.length);
  expect(due.map((r) => r.status)).toEqual(["confirmed_removed"]);
  expect(removals.filter((r) => r.nextCheckAt !== null && Date.parse(r.nextCheckAt) < shownAt)).toEqual(due);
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
