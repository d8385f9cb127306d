// The service double's connections, read over HTTP as the program reads them, must pass the route
// contract's schemas and hold what the page shows in `make run`; pairing and removal behave as the
// page relies on.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { ServiceDouble } from "../../test/service_double";
import { DELETION_DIRECTORY } from "./deletion_directory";
import { service_rows } from "./view_model";

let double: ServiceDouble;
beforeAll(async () => {
  double = await ServiceDouble.start();
}, 30_000);
afterAll(() => double.stop());
beforeEach(async () => {
  expect((await double.call("POST", "/__double/reset")).status).toBe(200);
});

const list = async (token: string) =>
  routes["connections.list"].response.parse((await double.call("GET", "/v1/connections", token)).json);
const findings = async (token: string) =>
  routes["connections.findings.list"].response.parse((await double.call("GET", "/v1/connections/findings", token)).json)
    .findings;

describe("connections seed of the service double", () => {
  test("the demo: a connected Chrome, a mailbox, and findings the finder can show in every way", async () => {
    const token = await double.sign_in("demo@lumarth.test");
    const { browsers, mailboxes } = await list(token);
    expect(browsers.map((b) => b.browser)).toEqual(["chrome"]);
    expect(mailboxes).toHaveLength(1);
    const all = await findings(token);
    expect(all.length).toBeGreaterThanOrEqual(12);
    expect(mailboxes[0]!.openFindings).toBe(all.filter((f) => f.status === "open").length);

    const rows = service_rows(all, "all", DELETION_DIRECTORY, Date.now());
    expect(rows.length).toBeGreaterThanOrEqual(8);
    expect(rows.filter((r) => r.deletion !== null).length).toBeGreaterThanOrEqual(5);
    expect(rows.some((r) => r.deletion === null)).toBe(true);
    expect(rows.some((r) => r.deletion?.difficulty === "impossible")).toBe(true);
    expect(rows.filter((r) => r.unused).map((r) => r.domain)).toHaveLength(1);
    expect(rows.some((r) => r.securityCategories.length > 1)).toBe(true);
    expect(rows.some((r) => !r.open)).toBe(true);
    expect(new Set(rows.flatMap((r) => r.kinds))).toEqual(new Set(["security_alert", "broker", "account", "newsletter"]));
    // "Checked yesterday" and "the latest <relative>": no mail was found after the last check.
    for (const finding of all) {
      const mailbox = mailboxes.find((m) => m.id === finding.connectionId)!;
      expect(Date.parse(finding.lastSeenAt), finding.domain).toBeLessThanOrEqual(Date.parse(mailbox.lastScanAt!));
    }

    const plain = await double.sign_in("plain@lumarth.test");
    expect(await list(plain)).toEqual({ browsers: [], mailboxes: [] });
    expect(await findings(plain)).toEqual([]);
  });

  test("a pairing code lives five minutes and the control call completes pairing once", async () => {
    const token = await double.sign_in("demo@lumarth.test");
    const reply = await double.call("POST", "/v1/connections/browser/pairing", token);
    expect(reply.status).toBe(201);
    const code = routes["connections.browser.pairing"].response.parse(reply.json);
    const left = Date.parse(code.expiresAt) - Date.now();
    expect(left).toBeGreaterThan(4 * 60_000);
    expect(left).toBeLessThanOrEqual(5 * 60_000);

    const paired = await double.call("POST", "/__double/browser/paired", undefined, { email: "demo@lumarth.test", browser: "vivaldi" });
    expect(paired.status).toBe(200);
    expect((await list(token)).browsers.map((b) => b.browser)).toEqual(["chrome", "vivaldi"]);
    // The code worked once.
    expect((await double.call("POST", "/__double/browser/paired", undefined, { email: "demo@lumarth.test" })).status).toBe(404);
  });

  test("findings change status; removing takes a browser, or a mailbox with its findings; unknown ids are NOT_FOUND", async () => {
    const token = await double.sign_in("demo@lumarth.test");
    const [first] = await findings(token);
    const updated = await double.call("PATCH", `/v1/connections/findings/${first!.id}`, token, { status: "done" });
    expect(routes["connections.findings.update"].response.parse(updated.json).status).toBe("done");
    expect((await double.call("PATCH", `/v1/connections/findings/${first!.id}`, token, { status: "gone" })).status).toBe(400);

    const { browsers, mailboxes } = await list(token);
    expect((await double.call("DELETE", `/v1/connections/${browsers[0]!.id}`, token)).status).toBe(204);
    expect((await double.call("DELETE", `/v1/connections/${mailboxes[0]!.id}`, token)).status).toBe(204);
    expect(await list(token)).toEqual({ browsers: [], mailboxes: [] });
    expect(await findings(token)).toEqual([]);
    expect((await double.call("DELETE", `/v1/connections/${mailboxes[0]!.id}`, token)).status).toBe(404);
  });
});
