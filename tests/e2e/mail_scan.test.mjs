// Checking a mailbox at once in the real program: `mail_scan` reads the headers of a real dovecot
// over TLS with the password from the real keyring, reports the findings to the service double,
// and records how far it read in "mail.json"; the interface's list then shows the check.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { mailConnect, mailServers } from "./lib/mail_servers.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { httpSession, PLAIN } from "./lib/service_double.mjs";

const ADDRESS = "scanned@mail.example";
const servers = mailServers();

test("mail_scan reports the findings and records the position", { timeout: 240000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: servers.service.url }) }, async (app) => {
    await app.interfaceReady();
    servers.dovecot.addUser(ADDRESS, "scan app password");
    await servers.dovecot.seed(ADDRESS, 40);
    const signedIn = await app.invoke("auth_login", { email: PLAIN.email, password: PLAIN.password });
    assert.equal(signedIn.ok, true, JSON.stringify(signedIn));
    const input = {
      provider: "imap", address: ADDRESS, method: "app_password",
      password: "scan app password", host: "127.0.0.1", port: servers.dovecot.port,
    };
    const connected = await mailConnect(app, input);
    assert.equal(connected.ok, true, JSON.stringify(connected));
    const id = connected.value.id;

    const scanned = await app.invoke("mail_scan", { mailboxId: id });
    assert.equal(scanned.ok, true, JSON.stringify(scanned));
    assert.deepEqual(Object.keys(scanned.value), ["messages", "findings", "alerts"]);
    assert.equal(scanned.value.messages, 40);
    assert.ok(scanned.value.findings > 0 && scanned.value.alerts > 0, JSON.stringify(scanned.value));

    // One upload, its findings as the service keeps them.
    const me = await httpSession(servers.service.url, PLAIN);
    const { requests } = await me.get("/__double/requests?route=connections.mailboxes.findings");
    assert.equal(requests.length, 1);
    assert.equal(requests[0].status, 200);
    assert.equal(requests[0].body.findings.length, scanned.value.findings);
    const domains = new Set(requests[0].body.findings.map((f) => f.domain));
    assert.ok(domains.has("peoplefinder-example.com"), [...domains].join(" "));
    const kept = await me.get("/v1/connections/findings");
    assert.equal(kept.findings.length, scanned.value.findings);

    const [record] = JSON.parse(readFileSync(join(app.profile.configDir, "mail.json"), "utf8"));
    assert.equal(record.lastUid, 40);
    assert.match(record.lastScanAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z$/);
    const local = await app.invoke("mail_local");
    assert.deepEqual(local.value, { mailboxes: [{ id, lastScan: record.lastScanAt, lastError: null }] });
    const log = app.profile.logFiles().map((f) => f.text).join("");
    assert.ok(log.includes('"mail.checked"'), "no mail.checked event");
    assert.ok(!log.includes("scan app password") && !log.includes(ADDRESS), "the log names the mailbox");
  }),
);
