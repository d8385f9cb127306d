// The Inbox page in the real program, against a real dovecot and the service double. The demo user
// connects a mailbox of 60 seeded mails and one from a data broker; the page lists the INBOX a
// page at a time ("Load older mail"), the keys move through the list, and the broker's mail opens
// with what Lumarth noticed (the sender's finding, a link whose text names another site, a blocked
// tracker and remote picture, the Zedove address it was sent to), its formatted view in the
// sandboxed frame of the mail-view scheme, which the interface cannot reach into, on an opaque
// white backdrop even though the mail makes its own background transparent. A plain-text mail
// shows its text. Nothing raises a report of the window's policy.

import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";

import { startDovecot } from "./lib/dovecot.mjs";
import { byText, element, pageText, policyViolations, screenshot, signInThroughUi, watchPolicyViolations } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { stop, waitFor } from "./lib/process.mjs";
import { DEMO, startServiceDouble } from "./lib/service_double.mjs";

const ADDRESS = "reader@mail.example";
const SEEDED = 60;
const TOTAL = SEEDED + 1;
const BROKER_SUBJECT = "Your listing on People Finder is live";
// A Zedove address of the double's demo user (label "Espresso shop").
const ZEDOVE = "lm-shop7k2m@zedove.lumarth.test";

let service;
let dovecot;
test.before(async () => {
  service = await startServiceDouble();
  dovecot = await startDovecot();
  process.env.SSL_CERT_FILE = dovecot.caFile;
});
test.after(async () => {
  delete process.env.SSL_CERT_FILE;
  if (dovecot) await dovecot.stop();
  if (service) await stop(service.child);
});

// A mail from a broker the double lists (reborn.brokers), in HTML that sets its own background to
// transparent, with a link whose text names the broker but leads to a click tracker, a tracking
// pixel and a remote picture. None of the addresses exists: the view may load nothing anyway.
function brokerMessage() {
  const date = new Date().toUTCString().replace("GMT", "+0000");
  return [
    "From: People Finder <hello@peoplefinder-example.com>",
    `To: ${ADDRESS}`,
    `Cc: ${ZEDOVE}`,
    `Subject: ${BROKER_SUBJECT}`,
    `Date: ${date}`,
    "Message-ID: <broker-1@peoplefinder-example.com>",
    "MIME-Version: 1.0",
    'Content-Type: multipart/alternative; boundary="b1"',
    "",
    "--b1",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "Your profile is live: peoplefinder-example.com/profile",
    "--b1",
    "Content-Type: text/html; charset=utf-8",
    "",
    "<html><head><style>html, body { background: transparent; }</style></head><body>",
    "<h1>Your profile is live</h1>",
    '<p>See it at <a href="https://go.clicktrack-example.net/r/8841">peoplefinder-example.com/profile</a>.</p>',
    '<p><img src="https://images.peoplefinder-example.com/banner.jpg" width="600" alt="Banner"></p>',
    '<img src="https://images.peoplefinder-example.com/o.gif?u=1" width="1" height="1">',
    "</body></html>",
    "--b1--",
    "",
  ].join("\r\n");
}

const CONNECT = `
  const [input, done] = arguments;
  const progress = window.__lumarth_ipc.channel(() => {});
  window.__lumarth_ipc.invoke("mail_connect", { input, progress }).then(
    (value) => done(JSON.stringify({ ok: true, value })),
    (error) => done(JSON.stringify({ ok: false, error })));`;

const ROWS = "[role=listbox] [role=option]";
const rows = (app) => app.session.execute(`return document.querySelectorAll("${ROWS}").length;`);
const focusedRow = (app) =>
  app.session.execute(`return [...document.querySelectorAll("${ROWS}")].indexOf(document.activeElement);`);

async function textShown(app, text) {
  await waitFor(async () => (await pageText(app)).includes(text), { what: `"${text}" on the page`, timeout: 60000 });
}

// One real key press through the driver's input actions, to whatever has the focus.
function press(app, key) {
  return app.session._call("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }],
  });
}
const KEY = { down: "\uE015", end: "\uE010", home: "\uE011" };

// Opens the row whose text holds `text` and waits for its mail in the reading pane.
async function openRow(app, text, heading) {
  const found = await app.session.execute(
    `const row = [...document.querySelectorAll("${ROWS}")].find((r) => r.textContent.includes(arguments[0]));
     if (!row) return false;
     row.scrollIntoView({ block: "center" });
     return true;`,
    [text],
  );
  assert.ok(found, `a row with "${text}"`);
  await app.session.execute(
    `[...document.querySelectorAll("${ROWS}")].find((r) => r.textContent.includes(arguments[0])).click();`,
    [text],
  );
  await byText(app, "main article h2", heading);
}

test("the inbox: a dovecot INBOX paged, a broker's HTML mail read in the sandboxed frame with what Lumarth noticed", { timeout: 300000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await app.interfaceReady();
    await watchPolicyViolations(app);
    await signInThroughUi(app, service.url, DEMO);
    await byText(app, "h1", "Overview");

    dovecot.addUser(ADDRESS, "reader app password");
    await dovecot.seed(ADDRESS, SEEDED);
    dovecot.addMessage(ADDRESS, brokerMessage());
    const connected = JSON.parse(
      await app.session.executeAsync(
        CONNECT,
        [{ provider: "imap", address: ADDRESS, method: "app_password", password: "reader app password", host: "127.0.0.1", port: dovecot.port }],
        120000,
      ),
    );
    assert.equal(connected.ok, true, JSON.stringify(connected));

    // The list: the newest 50, then the older rest.
    await (await element(app, 'a[href="#/inbox"]')).click();
    await byText(app, "h1", "Inbox");
    await textShown(app, `${TOTAL} mails`);
    assert.equal(await rows(app), 50);
    await (await byText(app, "button", "Load older mail")).click();
    await waitFor(async () => (await rows(app)) === TOTAL, { what: "the older page", timeout: 60000 });
    assert.equal(await app.session.execute('return document.body.innerText.includes("Load older mail");'), false);

    // One row focusable at a time; the arrow keys, Home and End move it.
    await app.session.execute(`document.querySelector("${ROWS}").focus();`);
    await press(app, KEY.down);
    await waitFor(async () => (await focusedRow(app)) === 1, { what: "Arrow Down to the second row" });
    await press(app, KEY.end);
    await waitFor(async () => (await focusedRow(app)) === TOTAL - 1, { what: "End to the last row" });
    await press(app, KEY.down);
    assert.equal(await focusedRow(app), TOTAL - 1, "Arrow Down on the last row stays");
    await press(app, KEY.home);
    await waitFor(async () => (await focusedRow(app)) === 0, { what: "Home to the first row" });
    assert.equal(
      await app.session.execute(`return [...document.querySelectorAll("${ROWS}")].filter((r) => r.tabIndex === 0).length;`),
      1,
    );

    // The broker's mail: what Lumarth noticed, its links, its formatted view.
    await openRow(app, BROKER_SUBJECT, BROKER_SUBJECT);
    for (const note of [
      "Sent to your Zedove address for Espresso shop",
      "1 link goes somewhere other than its text says",
      "From a data broker (peoplefinder-example.com)",
      "1 tracker blocked",
      "1 remote image blocked",
    ]) {
      await textShown(app, note);
    }
    const noticed = await app.session.execute(
      'return [...document.querySelectorAll("main article section[aria-label=\'What Lumarth noticed\'] > *")].map((b) => b.textContent.trim());',
    );
    assert.deepEqual(noticed, [
      "Sent to your Zedove address for Espresso shop",
      "1 link goes somewhere other than its text says",
      "From a data broker (peoplefinder-example.com)",
      "1 tracker blocked",
      "1 remote image blocked",
    ]);
    const link = await byText(app, "main article button", "peoplefinder-example.com/profilehttps://go.clicktrack-example.net/r/8841Goes to go.clicktrack-example.net");
    assert.ok(link);

    const frame = await app.session.execute(
      `const f = document.querySelector("main article iframe");
       const box = f.getBoundingClientRect();
       return { sandbox: f.getAttribute("sandbox"), src: f.getAttribute("src"), referrer: f.getAttribute("referrerpolicy"),
                title: f.getAttribute("title"), height: box.height,
                backdrop: getComputedStyle(f.parentElement).backgroundColor, scheme: getComputedStyle(f).colorScheme,
                reachable: (() => { try { return f.contentDocument !== null; } catch { return false; } })() };`,
    );
    assert.equal(frame.sandbox, "");
    assert.match(frame.src, /^lmmail:\/\/localhost\/[0-9a-f]{32}$/);
    assert.equal(frame.referrer, "no-referrer");
    assert.equal(frame.title, `Mail: ${BROKER_SUBJECT}`);
    // Under the interface's dark scheme the web view would paint a transparent mail's canvas dark.
    assert.equal(frame.backdrop, "rgb(255, 255, 255)", "the frame sits on an opaque white backdrop");
    assert.equal(frame.scheme, "light", "the frame's canvas is painted light");
    assert.ok(frame.height > 200, `frame height ${frame.height}`);
    assert.equal(frame.reachable, false, "the interface cannot reach into the mail");
    await app.session.switchToFrame(await app.session.findElement("main article iframe"));
    try {
      await waitFor(async () => {
        try {
          return (await (await app.session.findElement("h1")).text()) === "Your profile is live";
        } catch {
          return false;
        }
      }, { what: "the mail's heading in the frame", timeout: 30000 });
    } finally {
      await app.session.switchToTopFrame();
    }
    await screenshot(app, "inbox-message");

    // Plain text of the same mail, then a plain-text mail of the seeded ones.
    await (await byText(app, "main article button", "Plain text")).click();
    await waitFor(
      () => app.session.execute('return document.querySelector("main article pre")?.textContent.includes("Your profile is live: peoplefinder-example.com/profile") === true;'),
      { what: "the mail's plain text" },
    );
    await openRow(app, "Your order has shipped", "Your order has shipped");
    await waitFor(
      () => app.session.execute('return /this is message \\d+\\./.test(document.querySelector("main article pre")?.textContent ?? "");'),
      { what: "the seeded mail's text" },
    );
    assert.equal(await app.session.execute('return document.querySelector("main article iframe");'), null);
    await app.session.execute('document.querySelector("main article").scrollIntoView({ block: "start" });');
    await screenshot(app, "inbox-plain");
    assert.deepEqual(await policyViolations(app), []);
  }),
);
