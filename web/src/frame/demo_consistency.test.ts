// The demo account of the service double agrees with itself, as `make run` shows it to a newcomer:
// every time it shows lies between the day the account was made and now (the next scheduled scan
// after now), the monthly report's score is the one the overview computes from the graph, and
// its counts are those the other pages list; and whatever two pages both show (a date, a figure,
// an address, a name) reads the same on both.
import { beforeAll, beforeEach, describe, expect, test } from "vitest";

import type { RouteReply } from "../contract/call";
import { routes } from "../contract/routes";
import { parse } from "../contract/zod_mini";
import { candidate_fixes, rank_fixes, score_breakdown, to_identity_model } from "../model";
import { ServiceDouble } from "../test/service_double";
import { fix_delta } from "../ui";

const double = ServiceDouble.for_suite();

type RouteId = keyof typeof routes;
type Reply<K extends RouteId> = RouteReply<(typeof routes)[K]>;

const DAY = 24 * 3600 * 1000;
// The backup codes a set holds, as auth.2fa.enable and auth.2fa.recovery-codes make them.
const CODES_PER_SET = 8;

let token = "";
async function read<K extends RouteId>(id: K, path: string): Promise<Reply<K>> {
  const reply = await double.call("GET", path, token);
  expect(reply.status, id).toBe(200);
  return parse((routes[id] as { response: Parameters<typeof parse>[0] }).response, reply.json) as Reply<K>;
}

const month = (ms: number) => new Date(ms).toISOString().slice(0, 7);
const inMonth = (time: string | null | undefined, now: number) => time != null && month(Date.parse(time)) === month(now);
const ms = (time: string) => Date.parse(time);

describe("the demo account's seed", () => {
  beforeEach(async () => {
    token = await double.sign_in("demo@lumarth.test");
  });

  test("every time it shows lies between the account's creation and now", async () => {
    const now = Date.now();
    const me = await read("users.me", "/v1/me");
    const created = Date.parse(me.createdAt);
    expect(created).toBeLessThan(now);
    const past: [string, string | null | undefined][] = [];

    const twoStep = await read("auth.2fa.status", "/v1/auth/2fa");
    past.push(["two-step sign-in on since", twoStep.enabledAt]);
    const watch = await read("watch.settings.get", "/v1/watch/settings");
    past.push(["last scheduled scan", watch.lastRunAt]);
    expect(Date.parse(watch.nextRunAt!), "next scheduled scan").toBeGreaterThan(now);
    const events = await read("watch.events.list", "/v1/watch/events?limit=100");
    for (const e of events.events) past.push(["watch event", e.discoveredAt]);
    const snapshots = await read("graph.snapshots", "/v1/graph/snapshots");
    for (const s of snapshots.snapshots) past.push(["scan", s.createdAt]);
    const accounts = await read("accounts.list", "/v1/accounts");
    for (const a of accounts.accounts) past.push(["verified account", a.verifiedAt]);
    const graph = await read("graph.get", "/v1/graph");
    for (const n of graph.nodes) past.push(["graph item found", n.firstSeenAt]);
    const actions = await read("actions.list", "/v1/actions");
    for (const a of actions.actions) past.push(["fix started", a.createdAt], ["fix changed", a.updatedAt]);
    const aliases = await read("canary.aliases.list", "/v1/aliases");
    for (const a of aliases.aliases) {
      past.push(["Zedove address", a.createdAt], ["Zedove address's last mail", a.lastReceivedAt]);
      const mail = await read("canary.aliases.events", `/v1/aliases/${a.id}/events`);
      for (const e of mail.events) past.push(["Zedove address's mail", e.occurredAt]);
    }
    const messages = await read("canary.messages.list", "/v1/aliases/messages");
    for (const m of messages.messages) past.push(["Zedove inbox message", m.receivedAt]);
    const tripwires = await read("tripwires.list", "/v1/tripwires");
    for (const t of tripwires.tripwires) past.push(["tripwire", t.createdAt], ["tripwire opened", t.lastTriggeredAt]);
    const letters = await read("letters.list", "/v1/letters");
    for (const l of letters.letters) past.push(["letter", l.createdAt], ["letter sent", l.sentAt], ["letter answered", l.answeredAt]);
    const removals = await read("reborn.removals.list", "/v1/removals");
    for (const r of removals.removals) {
      past.push(["removal", r.createdAt], ["removal submitted", r.submittedAt], ["removed", r.removedAt], ["removal checked", r.lastCheckedAt]);
    }
    const connections = await read("connections.list", "/v1/connections");
    for (const b of connections.browsers) past.push(["browser connected", b.verifiedAt]);
    for (const m of connections.mailboxes) past.push(["mailbox connected", m.verifiedAt], ["mailbox checked", m.lastScanAt]);
    const peers = await read("relay.peers.list", "/v1/relay/peers");
    for (const p of peers.peers) past.push(["relay connection", p.createdAt]);
    const items = await read("datatree.list", "/v1/data-tree");
    for (const i of items.items) past.push(["data tree item", i.createdAt]);
    const activity = await read("auth.security-events", "/v1/auth/security-events");
    for (const e of activity.events) past.push(["security activity", e.createdAt]);

    for (const [what, time] of past) {
      if (time === null || time === undefined) continue;
      const at = Date.parse(time);
      expect(at, `${what} ${time} before the account was made (${me.createdAt})`).toBeGreaterThanOrEqual(created);
      expect(at, `${what} ${time} after now`).toBeLessThanOrEqual(now);
    }
  });

  test("the monthly report agrees with the overview's score and with what the pages list", async () => {
    const now = Date.now();
    const report = await read("reports.monthly", `/v1/reports/monthly?month=${month(now)}`);

    const graph = await read("graph.get", "/v1/graph");
    expect(report.current.score, "the overview's score").toBe(score_breakdown(to_identity_model(graph), "persistent").score);
    const snapshots = await read("graph.snapshots", "/v1/graph/snapshots");
    const monthStart = Date.parse(`${month(now)}-01T00:00:00Z`);
    const before = snapshots.snapshots.filter((s) => Date.parse(s.createdAt) < monthStart);
    expect(report.scoreAtStart, "the last scan's before the month").toBe(before[0]?.score ?? null);

    const aliases = await read("canary.aliases.list", "/v1/aliases");
    const tripwires = await read("tripwires.list", "/v1/tripwires");
    const items = await read("datatree.list", "/v1/data-tree");
    const accounts = await read("accounts.list", "/v1/accounts");
    const letters = await read("letters.list", "/v1/letters");
    expect(report.protectedNow).toEqual({
      canaryAddresses: aliases.aliases.filter((a) => a.status === "active").length,
      tripwires: tripwires.tripwires.filter((t) => t.status === "active").length,
      dataItems: items.items.length,
      verifiedAccounts: accounts.accounts.length,
      lettersOpen: letters.letters.filter((l) => l.status === "sent").length,
      lettersOverdue: letters.letters.filter((l) => l.overdue).length,
    });

    const radar = await read("radar.view", "/v1/leak-radar");
    const newBreaches = radar.breaches.filter((b) => inMonth(b.addedAt, now));
    expect(report.breaches.map((b) => b.domain)).toEqual(newBreaches.map((b) => b.domain));
    expect(report.current.newBreaches).toBe(newBreaches.length);
    expect(radar.canaryLeaks, "leaked Zedove addresses").toBe(aliases.aliases.filter((a) => a.unexpected > 0).length);

    const events = await read("watch.events.list", "/v1/watch/events?limit=100");
    expect(report.current.alerts).toBe(events.events.filter((e) => inMonth(e.discoveredAt, now)).length);
    const change = events.events.find((e) => e.kind === "score_change");
    if (change !== undefined) {
      const [latest, earlier] = snapshots.snapshots;
      expect(change.detail).toBe(`Your linkability score went from ${earlier!.score} to ${latest!.score}.`);
    }
  });
});

// Everything the demo's pages read, once: the checks below compare what two pages show.
async function demo_reads() {
  const aliases = await read("canary.aliases.list", "/v1/aliases");
  const aliasMail = new Map<string, Reply<"canary.aliases.events">["events"]>();
  for (const alias of aliases.aliases) {
    aliasMail.set(alias.id, (await read("canary.aliases.events", `/v1/aliases/${alias.id}/events`)).events);
  }
  return {
    now: Date.now(),
    me: await read("users.me", "/v1/me"),
    twoStep: await read("auth.2fa.status", "/v1/auth/2fa"),
    activity: (await read("auth.security-events", "/v1/auth/security-events")).events,
    connections: await read("connections.list", "/v1/connections"),
    findings: (await read("connections.findings.list", "/v1/connections/findings")).findings,
    graph: await read("graph.get", "/v1/graph"),
    actions: (await read("actions.list", "/v1/actions")).actions,
    accounts: (await read("accounts.list", "/v1/accounts")).accounts,
    aliases: aliases.aliases,
    aliasMail,
    tree: (await read("datatree.list", "/v1/data-tree")).items,
    letters: (await read("letters.list", "/v1/letters")).letters,
    radar: await read("radar.view", "/v1/leak-radar"),
    removals: (await read("reborn.removals.list", "/v1/removals")).removals,
    brokers: (await read("reborn.brokers", "/v1/brokers")).brokers,
    watch: (await read("watch.events.list", "/v1/watch/events?limit=100")).events,
  };
}
type Demo = Awaited<ReturnType<typeof demo_reads>>;

const times = (list: readonly { createdAt: string }[]) => list.map((e) => ms(e.createdAt)).sort((a, b) => a - b);
const activityOf = (demo: Demo, kind: string) => times(demo.activity.filter((e) => e.kind === kind));
const nodesOf = (demo: Demo, kind: string) => demo.graph.nodes.filter((n) => n.kind === kind && n.verification !== "dismissed");
const treeValues = (demo: Demo, kind: string) => demo.tree.filter((i) => i.kind === kind).map((i) => i.value);

// [what two pages both show, the check]
const CHECKS: { name: string; check: (demo: Demo) => void }[] = [
  {
    name: "Settings → Security: the activity dates the account's creation as users.me does, and two-step sign-in as its card does",
    check: (demo) => {
      expect(activityOf(demo, "auth.account_created")).toEqual([ms(demo.me.createdAt)]);
      expect(activityOf(demo, "auth.2fa_enabled")).toEqual([ms(demo.twoStep.enabledAt!)]);
    },
  },
  {
    name: "Settings → Security and Connections: the activity's browser and mailbox are those Connections lists, connected when it says",
    check: (demo) => {
      expect(activityOf(demo, "connection.browser_paired")).toEqual(times(demo.connections.browsers.map((b) => ({ createdAt: b.verifiedAt }))));
      expect(activityOf(demo, "connection.mailbox_added")).toEqual(times(demo.connections.mailboxes.map((m) => ({ createdAt: m.verifiedAt }))));
    },
  },
  {
    name: "Settings → Security: the backup codes left are the last set made less the codes used since",
    check: (demo) => {
      const made = Math.max(...activityOf(demo, "auth.2fa_enabled"), ...activityOf(demo, "auth.recovery_codes_replaced"));
      const used = activityOf(demo, "auth.recovery_code_used").filter((at) => at > made).length;
      expect(demo.twoStep.recoveryCodesLeft).toBe(CODES_PER_SET - used);
    },
  },
  {
    name: "Overview and fixes: a fix's estimate is what the fixes page shows beside it, and a done one reads the same in the recent activity",
    check: (demo) => {
      const identity = to_identity_model(demo.graph);
      const ranked = new Map(rank_fixes(identity, candidate_fixes(identity), "persistent").map((fix) => [fix.id, fix]));
      const listed = demo.actions.filter((a) => ranked.has(a.fixId));
      expect(listed.filter((a) => a.status === "completed").length, "done fixes the fixes page still lists").toBeGreaterThan(0);
      for (const action of listed) {
        const fix = ranked.get(action.fixId)!;
        expect([action.title, action.estimatedDelta], action.fixId).toEqual([fix.title, fix.delta]);
        // The overview writes a done fix's estimate as "−<estimatedDelta>".
        if (action.status === "completed") expect(fix_delta(fix.delta), action.title).toBe(`\u2212${action.estimatedDelta}`);
      }
    },
  },
  {
    name: "Data tree and Zedove: a Zedove address in the tree is one Zedove lists, noted with the site it was given to",
    check: (demo) => {
      const zedove = demo.tree.filter((i) => i.coverage === "canary");
      expect(zedove.length).toBeGreaterThan(0);
      for (const item of zedove) {
        const alias = demo.aliases.find((a) => a.address === item.value);
        expect(alias, item.value).toBeDefined();
        expect(item.note, item.value).toBe(alias!.serviceDomain === null ? null : `Given to ${alias!.serviceDomain}`);
        expect(ms(item.createdAt), item.value).toBeGreaterThanOrEqual(ms(alias!.createdAt));
      }
    },
  },
  {
    name: "Dadu Ruvezu and Zedove: a leak letter asks the site of a leaked address about its mail from someone else, as “Ask them where it went” fills it in",
    check: (demo) => {
      const leakLetters = demo.letters.filter((l) => l.kind === "leak_source");
      expect(leakLetters.length).toBeGreaterThan(0);
      for (const letter of leakLetters) {
        const alias = demo.aliases.find((a) => a.address === letter.reference);
        expect(alias, `${letter.company}: the address that leaked`).toBeDefined();
        expect(alias!.unexpected, alias!.address).toBeGreaterThan(0);
        // The newest mail from someone else before the letter was written, as the page took it.
        const leak = demo.aliasMail
          .get(alias!.id)!
          .filter((e) => e.kind === "unexpected_sender" && ms(e.occurredAt) < ms(letter.createdAt))
          .sort((a, b) => ms(b.occurredAt) - ms(a.occurredAt))[0];
        expect(leak, `${alias!.address}: mail from someone else before the letter`).toBeDefined();
        expect([letter.company, letter.leakedTo, letter.leakedOn]).toEqual([
          alias!.serviceDomain ?? alias!.label,
          leak!.senderDomain,
          leak!.occurredAt.slice(0, 10),
        ]);
      }
    },
  },
  {
    name: "Dadu Ruvezu, data tree and graph: a letter's name is a name the graph holds, its identifiers are values of the data tree",
    check: (demo) => {
      const names = nodesOf(demo, "real_name").map((n) => n.label);
      const values = new Set(demo.tree.map((i) => i.value));
      for (const letter of demo.letters) {
        expect(names, letter.company).toContain(letter.name);
        for (const identifier of letter.identifiers) expect(values.has(identifier), `${letter.company}: ${identifier}`).toBe(true);
      }
    },
  },
  {
    name: "One main address: the connected mailbox is the data tree's main email and the graph's, and every address the graph shows is in the tree or Zedove's",
    check: (demo) => {
      const emails = treeValues(demo, "email");
      const graphEmails = nodesOf(demo, "email").map((n) => n.label);
      for (const mailbox of demo.connections.mailboxes) {
        expect(emails, "data tree").toContain(mailbox.address);
        expect(graphEmails, "graph").toContain(mailbox.address);
      }
      for (const address of graphEmails) expect(emails, "data tree").toContain(address);
      const zedove = demo.aliases.map((a) => a.address);
      for (const alias of nodesOf(demo, "alias")) expect(zedove, "Zedove").toContain(alias.label);
    },
  },
  {
    name: "Graph and data tree: a phone number the graph found is written as the tree holds it",
    check: (demo) => {
      const phones = treeValues(demo, "phone");
      for (const phone of nodesOf(demo, "phone")) expect(phones).toContain(phone.label);
    },
  },
  {
    name: "Vori Vuruv and Connections: the breach notices in the mail are the breach notices “Found in your mail” lists",
    check: (demo) => {
      const notices = new Map<string, { count: number; lastSeenAt: number }>();
      for (const f of demo.findings) {
        if (f.category !== "breach_notice" || f.status === "dismissed") continue;
        const known = notices.get(f.domain) ?? { count: 0, lastSeenAt: 0 };
        notices.set(f.domain, { count: known.count + f.count, lastSeenAt: Math.max(known.lastSeenAt, ms(f.lastSeenAt)) });
      }
      expect(notices.size).toBeGreaterThan(0);
      expect(new Map(demo.radar.notices.map((n) => [n.domain, { count: n.count, lastSeenAt: ms(n.lastSeenAt) }]))).toEqual(notices);
    },
  },
  {
    name: "Vori Vuruv: a breach says Lumarth knows the service from the mail, the data tree, a Zedove address or an account exactly when that page lists it",
    check: (demo) => {
      const mail = new Set(demo.findings.filter((f) => f.status !== "dismissed").map((f) => f.domain));
      const tree = new Set(demo.tree.filter((i) => i.kind === "service" || i.kind === "domain").map((i) => i.value.toLowerCase()));
      const zedove = new Set(demo.aliases.flatMap((a) => (a.serviceDomain === null ? [] : [a.serviceDomain])));
      const accounts = new Set(demo.accounts.map((a) => new URL(a.profileUrl).hostname.replace(/^www\./, "")));
      expect(demo.radar.breaches.length).toBeGreaterThan(0);
      for (const breach of demo.radar.breaches) {
        const expected = [
          ...(mail.has(breach.domain) ? ["mailbox"] : []),
          ...(tree.has(breach.domain) ? ["data_tree"] : []),
          ...(zedove.has(breach.domain) ? ["canary"] : []),
          ...(accounts.has(breach.domain) ? ["verified_account"] : []),
        ];
        expect(breach.matchedBy, breach.domain).toEqual(expected);
      }
      expect(demo.radar.servicesChecked).toBe(new Set([...mail, ...tree, ...zedove, ...accounts]).size);
    },
  },
  {
    name: "Watch and Vori Vuruv: the new-breach alert asks about the Zedove address given to the breached service, after the catalogue learnt of it",
    check: (demo) => {
      const alerts = demo.watch.filter((e) => e.kind === "breach_alert" && e.letter !== null);
      expect(alerts.length).toBeGreaterThan(0);
      for (const alert of alerts) {
        const breach = demo.radar.breaches.find((b) => b.title === alert.letter!.company);
        expect(breach, alert.letter!.company).toBeDefined();
        expect(ms(alert.discoveredAt)).toBeGreaterThanOrEqual(ms(breach!.addedAt!));
        const alias = demo.aliases.find((a) => a.address === alert.letter!.reference);
        expect(alias?.serviceDomain, alert.letter!.reference).toBe(breach!.domain);
      }
    },
  },
  {
    name: "Watch and overview: a new-account alert names an account the overview lists as found, at the time it was found",
    check: (demo) => {
      const alerts = demo.watch.filter((e) => e.kind === "new_account");
      expect(alerts.length).toBeGreaterThan(0);
      const found = nodesOf(demo, "account").filter((n) => n.verification === "discovered");
      for (const alert of alerts) {
        const named = found.filter((n) => alert.detail.includes(n.label));
        expect(named.map((n) => ms(n.firstSeenAt)), alert.detail).toEqual([ms(alert.discoveredAt)]);
      }
    },
  },
  {
    name: "Zidade and Watch: a listing that came back was found again at its broker's re-check, and Watch told of it then",
    check: (demo) => {
      const back = demo.removals.filter((r) => r.status === "reappeared");
      expect(back.length).toBeGreaterThan(0);
      for (const removal of back) {
        const broker = demo.brokers.find((b) => b.id === removal.broker?.id)!;
        expect(ms(removal.lastCheckedAt!) - ms(removal.removedAt!), removal.label).toBe(broker.recheckDays * DAY);
        const told = demo.watch.filter((e) => e.kind === "reappearance" && e.detail.includes(removal.label));
        expect(told.map((e) => ms(e.discoveredAt)), removal.label).toEqual([ms(removal.lastCheckedAt!)]);
      }
    },
  },
  {
    name: "Graph, Zidade and Connections: a broker listing on the graph is at a broker Zidade knows and has not removed; mail from a broker is from one it knows",
    check: (demo) => {
      const brokerOf = (host: string) => demo.brokers.find((b) => host === b.domain || host.endsWith(`.${b.domain}`));
      const listings = nodesOf(demo, "broker_record");
      expect(listings.length).toBeGreaterThan(0);
      for (const listing of listings) {
        const broker = brokerOf(new URL(listing.url!).hostname);
        expect(broker, listing.label).toBeDefined();
        expect(listing.label, broker!.name).toContain(broker!.name);
        const removed = demo.removals.filter((r) => r.broker?.id === broker!.id && r.status === "confirmed_removed");
        expect(removed.map((r) => r.label), listing.label).toEqual([]);
      }
      for (const finding of demo.findings.filter((f) => f.kind === "broker")) expect(brokerOf(finding.domain), finding.domain).toBeDefined();
    },
  },
  {
    name: "Verified accounts and graph: an account's item was found when the account was verified or later",
    check: (demo) => {
      for (const account of demo.accounts) {
        const node = demo.graph.nodes.find((n) => n.url === account.profileUrl);
        expect(node, account.profileUrl).toBeDefined();
        expect(ms(node!.firstSeenAt), account.profileUrl).toBeGreaterThanOrEqual(ms(account.verifiedAt));
      }
    },
  },
];

describe("what two pages both show", () => {
  let demo: Demo;
  beforeAll(async () => {
    expect((await double.call("POST", "/__double/reset")).status).toBe(200);
    token = await double.sign_in("demo@lumarth.test");
    demo = await demo_reads();
  });

  test.each(CHECKS)("$name", ({ check }) => check(demo));
});
