// What the service double answers to the settings page and the data export, read over HTTP as the
// program reads it: every reply passes the route contract, and the two-step routes work with an
// authenticator that knows only the set-up's URI.
import { describe, expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { ServiceDouble } from "../../test/service_double";
import { hotp_now, secret_of_uri } from "./test_totp";

const double = ServiceDouble.for_suite();

const PASSWORD = "correct horse battery staple";
type RouteId = keyof typeof routes;

async function read(token: string, id: RouteId, path: string) {
  const reply = await double.call("GET", path, token);
  expect(reply.status, id).toBe(200);
  const schema = (routes[id] as { response?: { parse: (value: unknown) => unknown } }).response!;
  return schema.parse(reply.json);
}

// The export's reads that have no parameters, by route id.
const PLAIN_READS: [RouteId, string][] = [
  ["users.me", "/v1/me"],
  ["auth.sessions.list", "/v1/auth/sessions"],
  ["auth.security-events", "/v1/auth/security-events"],
  ["auth.2fa.status", "/v1/auth/2fa"],
  ["accounts.list", "/v1/accounts"],
  ["graph.get", "/v1/graph"],
  ["actions.list", "/v1/actions"],
  ["watch.settings.get", "/v1/watch/settings"],
  ["watch.events.list", "/v1/watch/events?limit=200"],
  ["lock.active", "/v1/lock/incidents/active"],
  ["reborn.removals.list", "/v1/removals"],
  ["mirror.candidates.list", "/v1/mirror/candidates"],
  ["canary.aliases.list", "/v1/aliases"],
  ["canary.messages.list", "/v1/aliases/messages"],
  ["relay.peers.list", "/v1/relay/peers"],
  ["routes.profiles.list", "/v1/route-profiles"],
  ["connections.list", "/v1/connections"],
  ["connections.findings.list", "/v1/connections/findings"],
];

describe("the settings page's and the export's reads", () => {
  test.each(["demo@lumarth.test", "plain@lumarth.test"])("%s: every reply passes its schema", async (email) => {
    const token = await double.sign_in(email);
    for (const [id, path] of PLAIN_READS) await read(token, id, path);
    const aliases = (await read(token, "canary.aliases.list", "/v1/aliases")) as { aliases: { id: string }[] };
    for (const alias of aliases.aliases) await read(token, "canary.aliases.events", `/v1/aliases/${alias.id}/events`);
    const messages = (await read(token, "canary.messages.list", "/v1/aliases/messages")) as { messages: { id: string }[] };
    for (const message of messages.messages) await read(token, "canary.messages.get", `/v1/aliases/messages/${message.id}`);
  }, 30_000);

  test("the demo's sessions, activity and Zedove data give each screen something to show", async () => {
    const token = await double.sign_in("demo@lumarth.test");
    const sessions = routes["auth.sessions.list"].response.parse((await double.call("GET", "/v1/auth/sessions", token)).json);
    expect(sessions.sessions.filter((s) => s.current)).toHaveLength(1);
    expect(sessions.sessions.filter((s) => !s.current && s.approximateNetwork !== null).length).toBeGreaterThanOrEqual(2);

    const activity = routes["auth.security-events"].response.parse(
      (await double.call("GET", "/v1/auth/security-events", token)).json,
    );
    const times = activity.events.map((e) => Date.parse(e.createdAt));
    expect(times).toEqual([...times].sort((a, b) => b - a));
    expect(activity.events.filter((e) => e.severity === "high" || e.severity === "critical")).toHaveLength(1);
    expect(activity.events.some((e) => e.kind === "auth.passkey_added")).toBe(true);

    const aliases = routes["canary.aliases.list"].response.parse((await double.call("GET", "/v1/aliases", token)).json);
    expect(aliases.aliases.length).toBeGreaterThan(0);
    expect(aliases.aliases.some((a) => a.unexpected > 0)).toBe(true);

    // Other sessions end one by one or all at once; the current one stays.
    const other = sessions.sessions.find((s) => !s.current)!;
    expect((await double.call("DELETE", `/v1/auth/sessions/${other.id}`, token)).status).toBe(204);
    expect((await double.call("POST", "/v1/auth/sessions/revoke-others", token)).status).toBe(204);
    const left = routes["auth.sessions.list"].response.parse((await double.call("GET", "/v1/auth/sessions", token)).json);
    expect(left.sessions.map((s) => s.current)).toEqual([true]);
  }, 30_000);
});

describe("two-step sign-in at the double", () => {
  test("off, then on again with a code made from the set-up's URI alone; its backup codes sign in", async () => {
    const token = await double.sign_in("demo@lumarth.test");
    const current = (await double.call("GET", "/__double/totp?email=demo%40lumarth.test")).json as { code: string };
    const disabled = await double.call("POST", "/v1/auth/2fa/disable", token, { password: PASSWORD, code: current.code });
    expect(disabled.status).toBe(204);
    const off = routes["auth.2fa.status"].response.parse((await double.call("GET", "/v1/auth/2fa", token)).json);
    expect(off).toEqual({ enabled: false, enabledAt: null, recoveryCodesLeft: 0 });

    expect((await double.call("POST", "/v1/auth/2fa/setup", token, { password: "wrong password" })).json).toMatchObject({
      code: "INVALID_CREDENTIALS",
    });
    expect((await double.call("POST", "/v1/auth/2fa/enable", token, { code: "123456" })).json).toMatchObject({
      code: "NOT_FOUND",
    });
    const setup = routes["auth.2fa.setup"].response.parse(
      (await double.call("POST", "/v1/auth/2fa/setup", token, { password: PASSWORD })).json,
    );
    expect(setup.otpauthUri).toMatch(/^otpauth:\/\/totp\/Lumarth%3Ademo%40lumarth\.test\?/);
    expect(secret_of_uri(setup.otpauthUri)).toBe(setup.secret);
    const other = String((Number(hotp_now(setup.secret)) + 500_000) % 1_000_000).padStart(6, "0");
    const wrong = await double.call("POST", "/v1/auth/2fa/enable", token, { code: other });
    expect(wrong.json).toMatchObject({ code: "TWO_FACTOR_INVALID" });

    const enabled = await double.call("POST", "/v1/auth/2fa/enable", token, { code: hotp_now(secret_of_uri(setup.otpauthUri)) });
    expect(enabled.status).toBe(200);
    const codes = routes["auth.2fa.enable"].response.parse(enabled.json).recoveryCodes;
    expect(codes).toHaveLength(8);
    expect(new Set(codes).size).toBe(8);
    const on = routes["auth.2fa.status"].response.parse((await double.call("GET", "/v1/auth/2fa", token)).json);
    expect(on).toMatchObject({ enabled: true, recoveryCodesLeft: 8 });

    // The control API now makes codes for the new key, and a backup code signs in once.
    const fresh = (await double.call("GET", "/__double/totp?email=demo%40lumarth.test")).json as { code: string; secret: string };
    expect(fresh.secret).toBe(setup.secret);
    const login = await double.call("POST", "/v1/auth/login", undefined, { email: "demo@lumarth.test", password: PASSWORD, client: "desktop" });
    const challenge = (login.json as { challenge: string }).challenge;
    const second = await double.call("POST", "/v1/auth/login/2fa", undefined, { challenge, code: codes[0], client: "desktop" });
    expect(second.status).toBe(200);

    const activity = routes["auth.security-events"].response.parse(
      (await double.call("GET", "/v1/auth/security-events", token)).json,
    );
    expect(activity.events.slice(0, 2).map((e) => e.kind)).toEqual(["auth.2fa_enabled", "auth.2fa_disabled"]);
  }, 30_000);

  test("new backup codes replace the old ones", async () => {
    const token = await double.sign_in("demo@lumarth.test");
    const made = await double.call("POST", "/v1/auth/2fa/recovery-codes", token, { password: PASSWORD, code: "ALPHA-11111" });
    const codes = routes["auth.2fa.recovery-codes"].response.parse(made.json).recoveryCodes;
    expect(codes).not.toContain("BRAVO-22222");
    const old = await double.call("POST", "/v1/auth/2fa/recovery-codes", token, { password: PASSWORD, code: "BRAVO-22222" });
    expect(old.json).toMatchObject({ code: "TWO_FACTOR_INVALID" });
  }, 30_000);
});

describe("deleting the account at the double", () => {
  test("needs the password and, with two-step sign-in on, a code; then every session ends", async () => {
    const token = await double.sign_in("demo@lumarth.test");
    expect((await double.call("POST", "/v1/me/delete", token, { password: "wrong" })).json).toMatchObject({
      code: "INVALID_CREDENTIALS",
    });
    expect((await double.call("POST", "/v1/me/delete", token, { password: PASSWORD })).json).toMatchObject({
      code: "TWO_FACTOR_INVALID",
    });
    expect((await double.call("POST", "/v1/me/delete", token, { password: PASSWORD, code: "DELTA-33333" })).status).toBe(204);
    expect((await double.call("GET", "/v1/me", token)).status).toBe(401);
    const again = await double.call("POST", "/v1/auth/login", undefined, { email: "demo@lumarth.test", password: PASSWORD, client: "desktop" });
    expect(again.json).toMatchObject({ code: "INVALID_CREDENTIALS" });
  }, 30_000);

  test("an account without two-step sign-in needs only its password", async () => {
    const token = await double.sign_in("plain@lumarth.test");
    expect((await double.call("POST", "/v1/me/delete", token, { password: PASSWORD })).status).toBe(204);
  }, 30_000);
});
