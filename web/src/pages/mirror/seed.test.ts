// What the service double answers to the Mirror page must pass the route contract: the demo's
// open, reported and dismissed look-alikes, a check that finds one of 24 and tells Watch, and the
// not-verified refusal for an account without verified accounts.
import { expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { ServiceDouble } from "../../test/service_double";

const double = ServiceDouble.for_suite();

const list = async (token: string) =>
  routes["mirror.candidates.list"].response.parse((await double.call("GET", "/v1/mirror/candidates", token)).json);

test("the demo's candidates, a check and a status change", async () => {
  const token = await double.sign_in("demo@lumarth.test");
  const before = await list(token);
  expect(before.candidates.map((c) => c.status)).toEqual(["open", "reported", "dismissed"]);
  const accounts = (await double.call("GET", "/v1/accounts", token)).json as { accounts: { id: string }[] };
  for (const c of before.candidates) expect(accounts.accounts.map((a) => a.id)).toContain(c.forAccount.id);

  const check = routes["mirror.check"].response.parse((await double.call("POST", "/v1/mirror/check", token)).json);
  expect(check).toEqual({ checked: 24, found: 1 });
  const after = await list(token);
  expect(after.candidates).toHaveLength(4);
  expect(Date.parse(after.lastCheckedAt!)).toBeGreaterThan(Date.parse(before.lastCheckedAt!));
  const events = routes["watch.events.list"].response.parse((await double.call("GET", "/v1/watch/events?limit=100", token)).json);
  expect(events.events[0]?.kind).toBe("impersonation_signal");

  const id = before.candidates[0]!.id;
  const updated = routes["mirror.candidates.update"].response.parse(
    (await double.call("PATCH", `/v1/mirror/candidates/${id}`, token, { status: "dismissed" })).json,
  );
  expect(updated.status).toBe("dismissed");
});

test("an account without verified accounts is told to verify one first", async () => {
  const token = await double.sign_in("plain@lumarth.test");
  expect(await list(token)).toEqual({ candidates: [], lastCheckedAt: null });
  expect((await double.call("POST", "/v1/mirror/check", token)).json).toMatchObject({ code: "SEED_NOT_VERIFIED" });
  const providers = routes["accounts.providers"].response.parse((await double.call("GET", "/v1/accounts/providers", token)).json);
  expect(providers.providers.length).toBeGreaterThan(0);
});
