// The demo account of the service double agrees with itself, as `make run` shows it to a newcomer:
// every time it shows lies between the day the account was made and now (the next scheduled scan
// after now), the monthly report's score is the one the overview computes from the graph, and
// its counts are those the other pages list.
import { beforeEach, describe, expect, test } from "vitest";

import { routes } from "../contract/routes";
import { score_breakdown, to_identity_model } from "../model";
import { ServiceDouble } from "../test/service_double";

const double = ServiceDouble.for_suite();

type RouteId = keyof typeof routes;

let token = "";
async function read<T extends RouteId>(id: T, path: string) {
  const reply = await double.call("GET", path, token);
  expect(reply.status, id).toBe(200);
  return (routes[id] as { response: { parse: (value: unknown) => unknown } }).response.parse(reply.json) as never;
}

const month = (ms: number) => new Date(ms).toISOString().slice(0, 7);
const inMonth = (time: string | null | undefined, now: number) => time != null && month(Date.parse(time)) === month(now);

describe("the demo account's seed", () => {
  beforeEach(async () => {
    token = await double.sign_in("demo@lumarth.test");
  });

  test("every time it shows lies between the account's creation and now", async () => {
    const now = Date.now();
    const me: { createdAt: string } = await read("users.me", "/v1/me");
    const created = Date.parse(me.createdAt);
    expect(created).toBeLessThan(now);
    const past: [string, string | null | undefined][] = [];

    const twoStep: { enabledAt: string | null } = await read("auth.2fa.status", "/v1/auth/2fa");
    past.push(["two-step sign-in on since", twoStep.enabledAt]);
    const watch: { lastRunAt: string | null; nextRunAt: string | null } = await read("watch.settings.get", "/v1/watch/settings");
    past.push(["last scheduled scan", watch.lastRunAt]);
    expect(Date.parse(watch.nextRunAt!), "next scheduled scan").toBeGreaterThan(now);
    const events: { events: { discoveredAt: string }[] } = await read("watch.events.list", "/v1/watch/events?limit=100");
    for (const e of events.events) past.push(["watch event", e.discoveredAt]);
    const snapshots: { snapshots: { createdAt: string }[] } = await read("graph.snapshots", "/v1/graph/snapshots");
    for (const s of snapshots.snapshots) past.push(["scan", s.createdAt]);
    const accounts: { accounts: { verifiedAt: string }[] } = await read("accounts.list", "/v1/accounts");
    for (const a of accounts.accounts) past.push(["verified account", a.verifiedAt]);
    const aliases: { aliases: { createdAt: string }[] } = await read("canary.aliases.list", "/v1/aliases");
    for (const a of aliases.aliases) past.push(["Zedove address", a.createdAt]);
    const letters: { letters: { createdAt: string; sentAt: string | null }[] } = await read("letters.list", "/v1/letters");
    for (const l of letters.letters) past.push(["letter", l.createdAt], ["letter sent", l.sentAt]);
    const removals: { removals: { createdAt: string }[] } = await read("reborn.removals.list", "/v1/removals");
    for (const r of removals.removals) past.push(["removal", r.createdAt]);
    const peers: { peers: { createdAt: string }[] } = await read("relay.peers.list", "/v1/relay/peers");
    for (const p of peers.peers) past.push(["relay connection", p.createdAt]);
    const items: { items: { createdAt: string }[] } = await read("datatree.list", "/v1/data-tree");
    for (const i of items.items) past.push(["data tree item", i.createdAt]);
    const activity: { events: { createdAt: string }[] } = await read("auth.security-events", "/v1/auth/security-events");
    for (const e of activity.events) past.push(["security activity", e.createdAt]);

    for (const [what, time] of past) {
      if (time === null || time === undefined) continue;
      const ms = Date.parse(time);
      expect(ms, `${what} ${time} before the account was made (${me.createdAt})`).toBeGreaterThanOrEqual(created);
      expect(ms, `${what} ${time} after now`).toBeLessThanOrEqual(now);
    }
  });

  test("the monthly report agrees with the overview's score and with what the pages list", async () => {
    const now = Date.now();
    const report: {
      scoreAtStart: number | null;
      current: Record<string, number | null>;
      protectedNow: Record<string, number>;
      breaches: { domain: string }[];
    } = await read("reports.monthly", `/v1/reports/monthly?month=${month(now)}`);

    const graph = await read("graph.get", "/v1/graph");
    expect(report.current.score, "the overview's score").toBe(score_breakdown(to_identity_model(graph), "persistent").score);
    const snapshots: { snapshots: { createdAt: string; score: number }[] } = await read("graph.snapshots", "/v1/graph/snapshots");
    const monthStart = Date.parse(`${month(now)}-01T00:00:00Z`);
    const before = snapshots.snapshots.filter((s) => Date.parse(s.createdAt) < monthStart);
    expect(report.scoreAtStart, "the last scan's before the month").toBe(before[0]?.score ?? null);

    const aliases: { aliases: { status: string; unexpected: number }[] } = await read("canary.aliases.list", "/v1/aliases");
    const tripwires: { tripwires: { status: string }[] } = await read("tripwires.list", "/v1/tripwires");
    const items: { items: unknown[] } = await read("datatree.list", "/v1/data-tree");
    const accounts: { accounts: unknown[] } = await read("accounts.list", "/v1/accounts");
    const letters: { letters: { status: string; overdue: boolean }[] } = await read("letters.list", "/v1/letters");
    expect(report.protectedNow).toEqual({
      canaryAddresses: aliases.aliases.filter((a) => a.status === "active").length,
      tripwires: tripwires.tripwires.filter((t) => t.status === "active").length,
      dataItems: items.items.length,
      verifiedAccounts: accounts.accounts.length,
      lettersOpen: letters.letters.filter((l) => l.status === "sent").length,
      lettersOverdue: letters.letters.filter((l) => l.overdue).length,
    });

    const radar: { breaches: { domain: string; addedAt: string }[]; canaryLeaks: number } = await read("radar.view", "/v1/leak-radar");
    const newBreaches = radar.breaches.filter((b) => inMonth(b.addedAt, now));
    expect(report.breaches.map((b) => b.domain)).toEqual(newBreaches.map((b) => b.domain));
    expect(report.current.newBreaches).toBe(newBreaches.length);
    expect(radar.canaryLeaks, "leaked Zedove addresses").toBe(aliases.aliases.filter((a) => a.unexpected > 0).length);

    const events: { events: { discoveredAt: string; detail: string; kind: string }[] } = await read(
      "watch.events.list",
      "/v1/watch/events?limit=100",
    );
    expect(report.current.alerts).toBe(events.events.filter((e) => inMonth(e.discoveredAt, now)).length);
    const change = events.events.find((e) => e.kind === "score_change");
    if (change !== undefined) {
      const [latest, earlier] = snapshots.snapshots;
      expect(change.detail).toBe(`Your linkability score went from ${earlier!.score} to ${latest!.score}.`);
    }
  });
});
