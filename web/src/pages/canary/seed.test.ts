// The service double's Zedove and tripwire answers, read over HTTP as the program reads them, must
// pass the route contract's schemas and hold what the page shows in `make run`.
import { describe, expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { ServiceDouble } from "../../test/service_double";
import { picture_code } from "./view_model";

const double = ServiceDouble.for_suite();

const parse = <K extends keyof typeof routes>(id: K, json: unknown) =>
  (routes[id] as unknown as { response: { parse: (v: unknown) => unknown } }).response.parse(json);

describe("Zedove seed of the service double", () => {
  test("the demo's addresses, messages and tripwires pass their schemas and cover every state", async () => {
    const token = await double.sign_in("demo@lumarth.test");
    const list = routes["canary.aliases.list"].response.parse((await double.call("GET", "/v1/aliases", token)).json);
    expect(list.limit).toBe(10);
    expect(list.named).toEqual({ used: 1, limit: 3 });
    expect(list.forwarding).toEqual({ available: true, verified: false, to: "demo@lumarth.test" });
    expect(list.aliases.map((a) => [a.kind, a.status, a.unexpected > 0])).toEqual(
      expect.arrayContaining([
        ["random", "active", false],
        ["named", "active", false],
        ["random", "active", true],
        ["random", "disabled", false],
      ]),
    );
    for (const alias of list.aliases) {
      const events = await double.call("GET", `/v1/aliases/${alias.id}/events`, token);
      parse("canary.aliases.events", events.json);
    }

    const messages = routes["canary.messages.list"].response.parse(
      (await double.call("GET", "/v1/aliases/messages", token)).json,
    ).messages;
    expect(messages).toHaveLength(3);
    expect(messages.some((m) => m.senderDomain !== null && !m.senderVerified)).toBe(true);
    const full = await Promise.all(
      messages.map(async (m) =>
        routes["canary.messages.get"].response.parse((await double.call("GET", `/v1/aliases/messages/${m.id}`, token)).json),
      ),
    );
    expect(full.flatMap((m) => m.links).some((l) => l.startsWith("javascript:"))).toBe(true);

    const wires = routes["tripwires.list"].response.parse((await double.call("GET", "/v1/tripwires", token)).json);
    expect(wires.tripwires.map((t) => t.kind).sort()).toEqual(["document", "image", "link"]);
    expect(wires.tripwires.filter((t) => t.triggerCount > 0).length).toBeGreaterThanOrEqual(2);
    for (const wire of wires.tripwires) {
      parse("tripwires.hits", (await double.call("GET", `/v1/tripwires/${wire.id}/hits`, token)).json);
      expect(picture_code(wire.url)).not.toBeNull();
    }
    const document = wires.tripwires.find((t) => t.kind === "document")!;
    const file = routes["tripwires.document"].response.parse(
      (await double.call("GET", `/v1/tripwires/${document.id}/document`, token)).json,
    );
    const bytes = Buffer.from(file.contentBase64, "base64");
    expect(file.fileName).toBe("Passwords 2026.docx");
    expect(bytes.subarray(0, 4)).toEqual(Buffer.from([0x50, 0x4b, 0x03, 0x04]));
    expect(bytes.toString("latin1")).toContain(document.url);
  });

  test("each address's card reads as its senders list, and the seven-day inbox holds exactly the last week's mail", async () => {
    const token = await double.sign_in("demo@lumarth.test");
    const now = Date.now();
    const { aliases } = routes["canary.aliases.list"].response.parse((await double.call("GET", "/v1/aliases", token)).json);
    const { messages } = routes["canary.messages.list"].response.parse(
      (await double.call("GET", "/v1/aliases/messages", token)).json,
    );
    const week = 7 * 24 * 3600 * 1000;
    const lastWeek: string[] = [];
    for (const alias of aliases) {
      const { events } = routes["canary.aliases.events"].response.parse(
        (await double.call("GET", `/v1/aliases/${alias.id}/events`, token)).json,
      );
      const mail = events.filter((e) => e.kind !== "disabled");
      const newest = mail.map((e) => Date.parse(e.occurredAt)).sort((a, b) => b - a)[0];
      // "<received> messages received, <unexpected> from someone else, last <relative>"
      expect([alias.received, alias.unexpected, alias.lastReceivedAt === null ? null : Date.parse(alias.lastReceivedAt)], alias.label).toEqual([
        mail.length,
        mail.filter((e) => e.kind === "unexpected_sender").length,
        newest ?? null,
      ]);
      // Mail from anyone but the site it was given to is what the senders table marks "Not the service".
      for (const e of mail) {
        expect(e.kind === "unexpected_sender", `${alias.label}: ${e.senderDomain}`).toBe(
          alias.serviceDomain !== null && e.senderDomain !== alias.serviceDomain,
        );
      }
      for (const e of mail) if (now - Date.parse(e.occurredAt) < week) lastWeek.push(`${alias.id} ${e.senderDomain} ${e.occurredAt}`);
    }
    expect(messages.map((m) => `${m.aliasId} ${m.senderDomain} ${m.receivedAt}`).sort()).toEqual(lastWeek.sort());
  });

  test("name checks, own-name limit, forwarding through the mailed code", async () => {
    const token = await double.sign_in("demo@lumarth.test");
    const check = async (name: string) =>
      routes["canary.names.check"].response.parse((await double.call("POST", "/v1/aliases/names/check", token, { name })).json);
    expect(await check("postmaster")).toEqual({ available: false, reason: "reserved" });
    expect(await check("amazon")).toEqual({ available: false, reason: "taken" });
    expect(await check("lm-shop")).toEqual({ available: false, reason: "invalid" });
    expect(await check("Pizza.Place")).toEqual({ available: true, reason: null });

    for (const name of ["pizza.place", "books"]) {
      const created = await double.call("POST", "/v1/aliases", token, { label: name, serviceDomain: null, name });
      expect(created.status).toBe(201);
      expect(parse("canary.aliases.create", created.json)).toMatchObject({ kind: "named" });
    }
    const fourth = await double.call("POST", "/v1/aliases", token, { label: "x", serviceDomain: null, name: "another" });
    expect(fourth.json).toMatchObject({ code: "LIMIT_REACHED" });
    const random = await double.call("POST", "/v1/aliases", token, { label: "x", serviceDomain: "shop.example" });
    expect(random.status).toBe(201);

    expect((await double.call("POST", "/v1/aliases/forwarding/confirm", token, { code: "123456" })).json).toMatchObject({
      code: "CHALLENGE_INVALID",
    });
    parse("canary.forwarding.start", (await double.call("POST", "/v1/aliases/forwarding", token)).json);
    const { code } = (await double.call("GET", "/__double/forwarding-code?email=demo@lumarth.test")).json as { code: string };
    expect(code).toMatch(/^\d{6}$/);
    const confirmed = await double.call("POST", "/v1/aliases/forwarding/confirm", token, { code });
    expect(parse("canary.forwarding.confirm", confirmed.json)).toEqual({
      available: true,
      verified: true,
      to: "demo@lumarth.test",
    });
  });

  test("another account starts empty", async () => {
    const token = await double.sign_in("plain@lumarth.test");
    const list = routes["canary.aliases.list"].response.parse((await double.call("GET", "/v1/aliases", token)).json);
    expect(list.aliases).toEqual([]);
    const wires = routes["tripwires.list"].response.parse((await double.call("GET", "/v1/tripwires", token)).json);
    expect(wires.tripwires).toEqual([]);
    const bad = await double.call("POST", "/v1/tripwires", token, {
      kind: "link",
      label: "x",
      destination: "https://api.lumarth.test/v1/t/abc",
    });
    expect(bad.json).toMatchObject({ code: "VALIDATION_FAILED" });
  });
});
