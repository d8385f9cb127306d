// Connecting a mailbox in the real program: the interface's call with its progress channel
// reaches a real dovecot over TLS (the test CA trusted through SSL_CERT_FILE), the service double
// sees the registration, the real keyring holds the password under "mail:<id>", and "mail.json"
// holds the record. A second connection of the same mailbox replaces its record and starts its
// scan afresh.

import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { keyringValue } from "./lib/dovecot.mjs";
import { mailConnect, mailServers } from "./lib/mail_servers.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { httpSession, PLAIN } from "./lib/service_double.mjs";

const ADDRESS = "reader@mail.example";
const servers = mailServers();
let connectedId;

function readMailJson(app) {
  return JSON.parse(readFileSync(join(app.profile.configDir, "mail.json"), "utf8"));
}

test("a mailbox connects: registered, its secret in the keyring, its record on disk", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: servers.service.url }) }, async (app) => {
    await app.interfaceReady();
    servers.dovecot.addUser(ADDRESS, "first app password");
    const signedIn = await app.invoke("auth_login", { email: PLAIN.email, password: PLAIN.password });
    assert.equal(signedIn.ok, true, JSON.stringify(signedIn));

    const input = {
      provider: "imap",
      address: "  Reader@Mail.Example ",
      method: "app_password",
      password: "first app password",
      host: "127.0.0.1",
      port: servers.dovecot.port,
    };
    const connected = await mailConnect(app, input);
    assert.equal(connected.ok, true, JSON.stringify(connected));
    assert.deepEqual(connected.stages, ["connecting", "signing_in", "opening_inbox"]);
    const mailbox = connected.value;
    assert.equal(mailbox.address, ADDRESS);
    assert.match(mailbox.id, /^[0-9a-f-]{36}$/);
    connectedId = mailbox.id;

    // The service lists it for the account.
    const me = await httpSession(servers.service.url, PLAIN);
    const listed = await me.get("/v1/connections");
    assert.deepEqual(
      listed.mailboxes.map((m) => [m.id, m.address, m.provider, m.authMethod]),
      [[mailbox.id, ADDRESS, "imap", "app_password"]],
    );

    // The password is in the keyring under the mailbox's key, nowhere in the files.
    assert.equal(await keyringValue(`mail:${mailbox.id}`), "first app password");
    const account = await me.get("/v1/me");
    assert.deepEqual(readMailJson(app), [
      {
        id: mailbox.id,
        owner: account.id,
        address: ADDRESS,
        provider: "imap",
        method: "app_password",
        host: "127.0.0.1",
        port: servers.dovecot.port,
        uidValidity: null,
        lastUid: null,
        lastScanAt: null,
        lastError: null,
      },
    ]);
    const files = readFileSync(join(app.profile.configDir, "mail.json"), "utf8") +
      app.profile.logFiles().map((f) => f.text).join("");
    assert.ok(!files.includes("first app password"), "the password reached a file");

    // The interface's own list shows it, not yet checked.
    const local = await app.invoke("mail_local");
    assert.deepEqual(local.value, { mailboxes: [{ id: mailbox.id, lastScan: null, lastError: null }] });
  }),
);

test("connecting the same mailbox again replaces its record and starts its scan afresh", { timeout: 180000 }, (t) => {
  assert.ok(connectedId, "the first test connected the mailbox");
  // This profile already holds the mailbox, as a later check left it.
  const prepare = async (profile) => {
    const me = await httpSession(servers.service.url, PLAIN);
    const account = await me.get("/v1/me");
    profile.writeSettings(settings({ apiBaseUrl: servers.service.url }));
    const record = {
      id: connectedId, owner: account.id, address: ADDRESS, provider: "imap",
      method: "app_password", host: "127.0.0.1", port: servers.dovecot.port, uidValidity: 7,
      lastUid: 120, lastScanAt: "2026-01-02T03:04:05.000Z",
      lastError: "The mail server didn\u2019t answer. Lumarth tries again later.",
    };
    writeFileSyncJson(join(profile.configDir, "mail.json"), [record]);
  };
  return withApp(t, { prepare }, async (app) => {
    await app.interfaceReady();
    servers.dovecot.addUser(ADDRESS, "second app password");
    const connected = await mailConnect(app, {
      provider: "imap", address: ADDRESS, method: "app_password",
      password: "second app password", host: "127.0.0.1", port: servers.dovecot.port,
    });
    assert.equal(connected.ok, true, JSON.stringify(connected));
    // The service knew the address (CONFLICT): its listed entry keeps the id.
    assert.equal(connected.value.id, connectedId);
    assert.equal(await keyringValue(`mail:${connectedId}`), "second app password");
    const [record] = readMailJson(app);
    assert.deepEqual(
      [record.id, record.uidValidity, record.lastUid, record.lastScanAt, record.lastError],
      [connectedId, null, null, null, null],
    );
  });
});

// Written as the program writes it: pretty, two spaces.
function writeFileSyncJson(file, value) {
  writeFileSync(file, JSON.stringify(value, null, 2));
}
