// A mailbox of 200 000 messages in the real program, on the scripted IMAP server: its search
// answers pass a mebibyte (1.4 MB of UIDs), and still the mailbox connects, its check reads the
// newest 5000 headers and records the newest UID, and its inbox lists the newest page with the
// INBOX's full count, all within a bounded rise of the program's memory.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { mailConnect } from "./lib/mail_servers.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { stop } from "./lib/process.mjs";
import { startScriptedImap } from "./lib/scripted_imap.mjs";
import { PLAIN, startServiceDouble } from "./lib/service_double.mjs";

const ADDRESS = "big@scripted.test";
let service;
let imap;

test.before(async () => {
  service = await startServiceDouble();
  imap = await startScriptedImap({ messages: 200000 });
  process.env.SSL_CERT_FILE = imap.caFile;
});
test.after(async () => {
  delete process.env.SSL_CERT_FILE;
  if (imap) await imap.stop();
  if (service) await stop(service.child);
});

// What the program (not its web processes) holds now, and the most it ever held.
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kib = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB$`, "m"))[1]);
  return { rss: kib("VmRSS") * 1024, peak: kib("VmHWM") * 1024 };
}

test("a mailbox whose search answers pass a mebibyte connects, is checked and listed", { timeout: 400000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url }) }, async (app) => {
    await app.interfaceReady();
    const signedIn = await app.invoke("auth_login", { email: PLAIN.email, password: PLAIN.password });
    assert.equal(signedIn.ok, true, JSON.stringify(signedIn));
    const connected = await mailConnect(app, {
      provider: "imap", address: ADDRESS, method: "app_password",
      password: imap.password, host: "127.0.0.1", port: imap.port,
    });
    assert.equal(connected.ok, true, JSON.stringify(connected));
    assert.deepEqual(connected.stages, ["connecting", "signing_in", "opening_inbox"]);
    const id = connected.value.id;
    const idle = memory(app.pid);

    const scanned = await app.session.invoke("mail_scan", { mailboxId: id }, 300000);
    assert.equal(scanned.ok, true, JSON.stringify(scanned));
    assert.equal(scanned.value.messages, 5000);
    assert.ok(scanned.value.findings > 0, JSON.stringify(scanned.value));
    const [record] = JSON.parse(readFileSync(join(app.profile.configDir, "mail.json"), "utf8"));
    assert.equal(record.lastUid, 300000);
    assert.equal(record.lastError, null);
    const checked = memory(app.pid);

    const listed = await app.session.invoke("mail_inbox_list", { mailboxId: id, beforeUid: null, limit: 50 }, 300000);
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.equal(listed.value.total, 200000);
    assert.equal(listed.value.hasMore, true);
    const uids = listed.value.messages.map((m) => m.uid);
    assert.deepEqual(uids, Array.from({ length: 50 }, (_, i) => 300000 - i));
    assert.equal(listed.value.messages[0].hasAttachments, true);  // every fifth is multipart/mixed
    assert.equal(listed.value.messages[1].hasAttachments, false);
    const oldest = await app.invoke("mail_inbox_list", { mailboxId: id, beforeUid: 100011, limit: 50 });
    assert.equal(oldest.ok, true, JSON.stringify(oldest));
    assert.deepEqual(oldest.value.messages.map((m) => m.uid), Array.from({ length: 10 }, (_, i) => 100010 - i));
    assert.equal(oldest.value.hasMore, false);
    const after = memory(app.pid);

    const mib = (bytes) => Math.round(bytes / 104857.6) / 10;
    t.diagnostic(`memory: idle ${mib(idle.rss)} MiB (peak ${mib(idle.peak)}); after the check ` +
      `${mib(checked.rss)} (peak ${mib(checked.peak)}); after the list ${mib(after.rss)} ` +
      `(peak ${mib(after.peak)}); peak rise ${mib(after.peak - idle.peak)} MiB`);
    assert.ok(after.peak - idle.peak < 64 << 20,
      `the program's peak memory rose by ${mib(after.peak - idle.peak)} MiB`);
  }),
);
