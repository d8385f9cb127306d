// The demo mailbox of `make run` (scripts/demo-mail.sh, a real dovecot) against the service
// double's demo seed, in the real program: the mailbox the seed lists as read on another PC
// connects on this PC under the address the seed names and stays the seed's mailbox, and its first
// check finds again what "Found in your mail" already listed: the same services, kinds and
// categories, nothing else, and every count and state as it was.

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { mailConnect } from "./lib/mail_servers.mjs";
import { byText, element, screenshot, signInThroughUi } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { stop, track, waitFor } from "./lib/process.mjs";
import { DEMO, httpSession, startServiceDouble } from "./lib/service_double.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "../..");
// The first check reads the last 24 months of mail (a year of 365 days, twice).
const FIRST_CHECK_MS = 2 * 365 * 24 * 3600 * 1000;

let service;
let owner;
let dir;
let port;
test.before(async () => {
  service = await startServiceDouble();
  // demo-mail.sh keeps its dovecot running while its owner process runs.
  owner = spawn("sleep", ["infinity"], { stdio: "ignore" });
  track(owner);
  // Short and under /tmp: dovecot's socket paths must stay short. Its unprivileged processes
  // pass through the folder to reach their sockets and the mail.
  dir = mkdtempSync("/tmp/lumarth-e2e-demo-");
  chmodSync(dir, 0o755);
  const { stdout, stderr } = await promisify(execFile)("bash", [join(ROOT, "scripts/demo-mail.sh"), dir, String(owner.pid)], {
    cwd: ROOT,
    timeout: 120000,
  });
  process.env.SSL_CERT_FILE = /^export SSL_CERT_FILE=(\S+)$/m.exec(stdout)[1];
  port = Number(/port (\d+),/.exec(stderr)[1]);
});
test.after(async () => {
  delete process.env.SSL_CERT_FILE;
  if (owner) await stop(owner);
  // The dovecot ends within a second of its owner; its folder goes once it has.
  if (dir) await waitFor(async () => (rmSync(dir, { recursive: true, force: true }), true), { what: "the demo mailbox's folder" });
  if (service) await stop(service.child);
});

const key = (f) => `${f.domain} ${f.kind} ${f.category}`;

test("the demo mailbox connected on this PC and checked finds what Found in your mail lists", { timeout: 300000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await app.interfaceReady();
    await signInThroughUi(app, service.url, DEMO);
    await byText(app, "h1", "Overview");
    const me = await httpSession(service.url, DEMO);
    const [seeded] = (await me.get("/v1/connections")).mailboxes;
    const before = (await me.get("/v1/connections/findings")).findings;

    const connected = await mailConnect(app, {
      provider: "imap", address: seeded.address, method: "app_password",
      password: "demo app password", host: "127.0.0.1", port,
    });
    assert.equal(connected.ok, true, JSON.stringify(connected));
    assert.equal(connected.value.id, seeded.id, "the seed's mailbox, not a second one");
    const scanned = await app.session.invoke("mail_scan", { mailboxId: seeded.id }, 180000);
    assert.equal(scanned.ok, true, JSON.stringify(scanned));

    // What the check reported: only what the seed lists, and all of it that the last 24 months hold.
    const { requests } = await me.get("/__double/requests?route=connections.mailboxes.findings");
    const reported = requests.flatMap((r) => r.body.findings);
    const now = Date.now();
    assert.deepEqual(
      [...new Set(reported.map(key))].sort(),
      before.filter((f) => now - Date.parse(f.lastSeenAt) < FIRST_CHECK_MS).map(key).sort(),
    );
    const after = (await me.get("/v1/connections/findings")).findings;
    assert.deepEqual(
      after.map((f) => [f.id, key(f), f.count, f.status]),
      before.map((f) => [f.id, key(f), f.count, f.status]),
    );
    for (const [i, f] of after.entries()) {
      assert.ok(Math.abs(Date.parse(f.lastSeenAt) - Date.parse(before[i].lastSeenAt)) < 10 * 60000, `${key(f)} last seen`);
    }

    await app.session.execute("location.hash = arguments[0];", ["#/connections"]);
    await byText(app, "h1", "Connections");
    await element(app, ".lm-finder-row");
    await screenshot(app, "demo-mailbox-checked");
  }),
);
