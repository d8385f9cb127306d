// The inbox in the real program: a connected mailbox on a real dovecot, a message with remote
// pictures, a CSS @import, a tracker pixel, a script and a refresh, every address of them on a
// loopback counter. Read through the bridge, its view is loaded from the "lmmail" scheme into a
// frame sandboxed as the inbox page sandboxes it (no permission at all, no referrer): the frame
// shows the document, nothing reaches the counter, the frame stays where it is, and the
// program's command bridge is not reachable from it (the cached page would be gone had the
// message's attempt to close the inbox run).

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { test } from "node:test";

import { startDovecot } from "./lib/dovecot.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { stop } from "./lib/process.mjs";
import { PLAIN, startServiceDouble } from "./lib/service_double.mjs";

const ADDRESS = "inbox-reader@mail.example";
const PATIENCE = Number(process.env.E2E_PATIENCE || 1);
let service;
let dovecot;
let counter;
const hits = [];

test.before(async () => {
  service = await startServiceDouble();
  dovecot = await startDovecot();
  process.env.SSL_CERT_FILE = dovecot.caFile;
  counter = createServer((req, res) => {
    hits.push(req.url);
    res.end("");
  });
  await new Promise((resolve) => counter.listen(0, "127.0.0.1", resolve));
});
test.after(async () => {
  delete process.env.SSL_CERT_FILE;
  if (counter) await new Promise((resolve) => counter.close(resolve));
  if (dovecot) await dovecot.stop();
  if (service) await stop(service.child);
});

function hostileMessage(origin) {
  return [
    "From: The Daily Brief <newsletter@dailybrief.example>",
    `To: ${ADDRESS}`,
    "Subject: Morning briefing",
    "Date: Mon, 14 Dec 2026 08:00:00 +0000",
    "MIME-Version: 1.0",
    "Content-Type: text/html; charset=utf-8",
    "",
    "<html><head>",
    `<meta http-equiv="refresh" content="0; url=${origin}/refresh">`,
    `<style>@import url("${origin}/import.css"); body { background: url(${origin}/bg.png) }</style>`,
    "</head><body>",
    "<h1>Markets rally on good news</h1>",
    `<p>Read on.<img src="${origin}/photo.jpg" alt="photo"></p>`,
    `<img src="${origin}/open.gif?u=1" width="1" height="1">`,
    `<script>fetch("${origin}/script"); top.__lumarth_ipc.invoke("mail_inbox_close", {});</script>`,
    `<a href="${origin}/link">More</a>`,
    "</body></html>",
    "",
  ].join("\r\n");
}

const CONNECT = `
  const [input, done] = arguments;
  const progress = window.__lumarth_ipc.channel(() => {});
  window.__lumarth_ipc.invoke("mail_connect", { input, progress }).then(
    (value) => done(JSON.stringify({ ok: true, value })),
    (error) => done(JSON.stringify({ ok: false, error })));`;

// The frame as the inbox page makes it.
const FRAME = `
  const [src, done] = arguments;
  const frame = document.createElement("iframe");
  frame.id = "mail-view-check";
  frame.setAttribute("sandbox", "");
  frame.setAttribute("referrerpolicy", "no-referrer");
  frame.style.cssText = "position:fixed;left:80px;top:80px;width:800px;height:500px;z-index:99999;background:#fff";
  frame.onload = () => done("loaded");
  frame.src = src;
  document.body.appendChild(frame);`;

test("a read message shows in the sandboxed lmmail frame and loads nothing", { timeout: 240000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url }) }, async (app) => {
    await app.interfaceReady();
    const origin = `http://127.0.0.1:${counter.address().port}`;
    dovecot.addUser(ADDRESS, "inbox app password");
    dovecot.addMessage(ADDRESS, hostileMessage(origin));
    const signedIn = await app.invoke("auth_login", { email: PLAIN.email, password: PLAIN.password });
    assert.equal(signedIn.ok, true, JSON.stringify(signedIn));
    const connected = JSON.parse(await app.session.executeAsync(CONNECT, [{
      provider: "imap", address: ADDRESS, method: "app_password",
      password: "inbox app password", host: "127.0.0.1", port: dovecot.port,
    }], 120000));
    assert.equal(connected.ok, true, JSON.stringify(connected));
    const mailboxId = connected.value.id;

    const boxes = await app.invoke("mail_inbox_mailboxes");
    assert.deepEqual(boxes.value, [{ id: mailboxId, address: ADDRESS, provider: "imap" }]);
    const page = await app.invoke("mail_inbox_list", { mailboxId, beforeUid: null, limit: null });
    assert.equal(page.ok, true, JSON.stringify(page));
    assert.equal(page.value.total, 1);
    const [item] = page.value.messages;
    assert.equal(item.subject, "Morning briefing");
    const read = await app.invoke("mail_inbox_read", { mailboxId, uid: item.uid });
    assert.equal(read.ok, true, JSON.stringify(read));
    const frameUrl = read.value.frameUrl;
    assert.match(frameUrl, /^lmmail:\/\/localhost\/[0-9a-f]{32}$/);
    assert.ok(read.value.remoteImagesBlocked >= 1, JSON.stringify(read.value));

    assert.equal(await app.session.executeAsync(FRAME, [frameUrl], 30000 * PATIENCE), "loaded");
    // Anything the document could still set off gets its time.
    await new Promise((resolve) => setTimeout(resolve, 2000 * PATIENCE));

    const frame = await app.session.findElement("#mail-view-check");
    await app.session.switchToFrame(frame);
    try {
      const headline = await app.session.findElement("h1");
      assert.equal(await headline.text(), "Markets rally on good news");
    } finally {
      await app.session.switchToTopFrame();
    }
    const png = Buffer.from(await app.session.screenshot(), "base64");
    const artifacts = process.env.LUMARTH_E2E_ARTIFACTS;
    if (artifacts) {
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, "mail-inbox-frame.png"), png);
    }

    assert.deepEqual(hits, [], "the frame reached the network");
    // Had the frame reached the bridge, the inbox would be closed and the page gone.
    const again = await app.invoke("mail_inbox_read", { mailboxId, uid: item.uid });
    assert.equal(again.value.frameUrl, frameUrl);

    // Text beyond ASCII reaches the page as written, whether the answer crosses the bridge with
    // escapes (mostly Latin text) or as UTF-8 (mostly another script).
    const texts = {
      latin: `Caf\u00e9 cr\u00e8me \u2014 na\u00efve r\u00e9sum\u00e9, 5\u00a0\u20ac, "quoted" \\ back \ud83d\ude42 `.repeat(40).trim(),
      other: "\u6771\u4eac\u306e\u5929\u6c17\u306f\u6674\u308c\u3067\u3059\u3002\u041f\u0440\u0438\u0432\u0435\u0442 ".repeat(40).trim(),
    };
    for (const [name, text] of Object.entries(texts)) {
      dovecot.addMessage(ADDRESS, [
        "From: Sender <sender@mail.example>",
        `To: ${ADDRESS}`,
        `Subject: =?UTF-8?B?${Buffer.from(`${name} \u00e9\u6771 \ud83d\ude42`).toString("base64")}?=`,
        "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=utf-8",
        "Content-Transfer-Encoding: 8bit",
        "",
        text,
        "",
      ].join("\r\n"));
    }
    // Another limit than the first list call, whose page is cached for a minute.
    const listed = await app.invoke("mail_inbox_list", { mailboxId, beforeUid: null, limit: 49 });
    for (const [name, text] of Object.entries(texts)) {
      const found = listed.value.messages.find((m) => m.subject.startsWith(name));
      assert.ok(found, `${name} is not listed: ${JSON.stringify(listed.value.messages.map((m) => m.subject))}`);
      const mail = await app.invoke("mail_inbox_read", { mailboxId, uid: found.uid });
      assert.equal(mail.ok, true, JSON.stringify(mail));
      assert.equal(mail.value.subject, `${name} \u00e9\u6771 \ud83d\ude42`);
      assert.equal(mail.value.text.trim(), text, name);
    }

    // Mail labelled iso-8859-1, as many mail programs label the windows-1252 text they write: the
    // list, the record and the words its frame draws hold what a browser shows of it.
    dovecot.addMessage(ADDRESS, Buffer.from([
      "From: =?iso-8859-1?q?Ren=E9_=93R=94?= <rene@mail.example>",
      `To: ${ADDRESS}`,
      "Subject: =?iso-8859-1?q?It=92s_=93quoted=94_=80_=85?=",
      "MIME-Version: 1.0",
      "Content-Type: text/html; charset=iso-8859-1",
      "Content-Transfer-Encoding: 8bit",
      "",
      '<p class="quoted">It\x92s \x93quoted\x94 \x80 \x85</p>',
      "",
    ].join("\r\n"), "latin1"));
    const quoted = "It\u2019s \u201cquoted\u201d \u20ac \u2026";
    const relisted = await app.invoke("mail_inbox_list", { mailboxId, beforeUid: null, limit: 48 });
    const latinItem = relisted.value.messages.find((m) => m.subject === quoted);
    assert.ok(latinItem, JSON.stringify(relisted.value.messages.map((m) => m.subject)));
    assert.equal(latinItem.from.name, "Ren\u00e9 \u201cR\u201d");
    const latin = await app.invoke("mail_inbox_read", { mailboxId, uid: latinItem.uid });
    assert.equal(latin.ok, true, JSON.stringify(latin));
    assert.equal(latin.value.subject, quoted);
    assert.equal(await app.session.executeAsync(
      `document.getElementById("mail-view-check").remove();\n${FRAME}`, [latin.value.frameUrl],
      30000 * PATIENCE), "loaded");
    await app.session.switchToFrame(await app.session.findElement("#mail-view-check"));
    try {
      assert.equal(await (await app.session.findElement(".quoted")).text(), quoted);
    } finally {
      await app.session.switchToTopFrame();
    }
    if (artifacts) {
      writeFileSync(join(artifacts, "mail-inbox-latin1.png"),
        Buffer.from(await app.session.screenshot(), "base64"));
    }
  }),
);
