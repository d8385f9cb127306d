// The Inbox page in the real program. While the program's inbox commands are not built (they
// are refused, which the interface reads as INTERNAL), the page must say so with the sentence of that code and nothing else. Once
// they answer, a real dovecot's seeded INBOX is connected, paged ("Load older mail") and a mail
// is opened in the sandboxed frame of the mail-view scheme, which the interface cannot reach into
// and which raises no report of the window's policy.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { byText, element, pageText, policyViolations, signInThroughUi, watchPolicyViolations } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { run, stop, waitFor } from "./lib/process.mjs";
import { DEMO, startServiceDouble } from "./lib/service_double.mjs";

const INTERNAL = "Something went wrong on Lumarth’s side. Your data is safe — try again.";
const DOVECOT_LIB = fileURLToPath(new URL("./lib/dovecot.mjs", import.meta.url));
const DOVECOT_SCRIPT = fileURLToPath(new URL("../support/dovecot.py", import.meta.url));
const ADDRESS = "reader@mail.example";
const SEEDED = 60;

let service;
let dovecot = null;
test.before(async () => {
  service = await startServiceDouble();
});
test.after(async () => {
  if (dovecot) await dovecot.stop();
  if (service) await stop(service.child);
});

async function textShown(app, text) {
  await waitFor(async () => (await pageText(app)).includes(text), { what: `"${text}" on the page`, timeout: 60000 });
}

async function screenshot(app, name) {
  const artifacts = process.env.LUMARTH_E2E_ARTIFACTS;
  if (!artifacts) return;
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), Buffer.from(await app.session.screenshot(), "base64"));
}

const CONNECT = `
  const [input, done] = arguments;
  const progress = window.__lumarth_ipc.channel(() => {});
  window.__lumarth_ipc.invoke("mail_connect", { input, progress }).then(
    (value) => done(JSON.stringify({ ok: true, value })),
    (error) => done(JSON.stringify({ ok: false, error })));`;

const rows = (app) => app.session.execute('return document.querySelectorAll("[role=listbox] [role=option]").length;');

test("the inbox: the failure sentence while the commands are missing, else a dovecot INBOX paged and read", { timeout: 300000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await app.interfaceReady();
    await watchPolicyViolations(app);
    await signInThroughUi(app, service.url, DEMO);
    await byText(app, "h1", "Overview");

    // A refusal without a code (the command layer's own text) reads as INTERNAL to the interface.
    const probe = await app.invoke("mail_inbox_mailboxes", {});
    const code = probe.ok ? null : typeof probe.error?.code === "string" ? probe.error.code : "INTERNAL";
    if (code === "INTERNAL") {
      await (await element(app, 'a[href="#/inbox"]')).click();
      await byText(app, "h1", "Inbox");
      await textShown(app, INTERNAL);
      await screenshot(app, "inbox-unavailable");
      assert.deepEqual(await policyViolations(app), []);
      return;
    }

    // The inbox commands answer: connect a seeded mailbox of a real dovecot.
    assert.ok(existsSync(DOVECOT_LIB), "the dovecot helper of the mail suites");
    const { startDovecot } = await import(DOVECOT_LIB);
    dovecot = await startDovecot();
    dovecot.addUser(ADDRESS, "reader app password");
    await run("/usr/bin/python3", [DOVECOT_SCRIPT, "seed", dovecot.dir, ADDRESS, String(SEEDED), "--demo"], {
      timeout: 60000,
    });
    const connected = JSON.parse(
      await app.session.executeAsync(
        CONNECT,
        [{ provider: "imap", address: ADDRESS, method: "app_password", password: "reader app password", host: "127.0.0.1", port: dovecot.port }],
        120000,
      ),
    );
    assert.equal(connected.ok, true, JSON.stringify(connected));

    await (await element(app, 'a[href="#/inbox"]')).click();
    await byText(app, "h1", "Inbox");
    await textShown(app, `${SEEDED} mails`);
    assert.equal(await rows(app), 50);
    await (await byText(app, "button", "Load older mail")).click();
    await waitFor(async () => (await rows(app)) === SEEDED, { what: "the older page", timeout: 60000 });

    // Open the first mail that has a formatted view.
    let framed = false;
    for (let i = 0; i < 10 && !framed; i += 1) {
      await app.session.execute('document.querySelectorAll("[role=listbox] [role=option]")[arguments[0]].click();', [i]);
      await waitFor(
        () => app.session.execute('return document.querySelector("main article h2") !== null;'),
        { what: "the mail to open", timeout: 60000 },
      );
      framed = await app.session.execute('return document.querySelector("main iframe") !== null;');
    }
    assert.ok(framed, "one of the first ten mails has a formatted view");
    const frame = await app.session.execute(
      `const f = document.querySelector("main iframe");
       return { sandbox: f.getAttribute("sandbox"), src: f.getAttribute("src"), referrer: f.getAttribute("referrerpolicy"),
                reachable: (() => { try { return f.contentDocument !== null; } catch { return false; } })() };`,
    );
    assert.equal(frame.sandbox, "");
    assert.match(frame.src, /^lmmail:\/\/localhost\/[0-9a-f]{32}$/);
    assert.equal(frame.referrer, "no-referrer");
    assert.equal(frame.reachable, false, "the interface cannot reach into the mail");
    await new Promise((resolve) => setTimeout(resolve, 2000));
    await screenshot(app, "inbox-message");
    assert.deepEqual(await policyViolations(app), []);
  }),
);
