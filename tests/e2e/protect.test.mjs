// The "Protect and watch" pages in the real program against the real service double: starting Lock
// turns the title bar to the boosted Watch and Watch shows the boost; Mirror's "Check now" shows
// what the double found; "Create connection" on Relay goes through the desktop's save dialog,
// writes a private ".conf" file and the title bar counts the new connection. Each page is kept as
// a screenshot with the suite's artifacts.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { byText, element, signInThroughUi } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { stop, waitFor } from "./lib/process.mjs";
import { saveAs, saveDialog } from "./lib/save_dialog.mjs";
import { DEMO, startServiceDouble } from "./lib/service_double.mjs";

let service;
test.before(async () => {
  service = await startServiceDouble();
});
test.after(async () => {
  if (service) await stop(service.child);
});

// The suite's keyring keeps one session per server, so each test signs in to a server name of its
// own: the same double, under another name.
const serverNames = () => [service.url, service.url.replace("127.0.0.1", "localhost")];

async function signIn(app, url) {
  await app.interfaceReady();
  await signInThroughUi(app, url, DEMO);
  await byText(app, "h1", "Overview");
}

async function open(app, path, heading) {
  await app.session.execute("location.hash = arguments[0];", [`#${path}`]);
  await byText(app, "main h1", heading);
  // Everything on the page has arrived once no placeholder is left.
  await waitFor(() => app.session.execute("return document.querySelector('main .lm-skeleton') === null;"), {
    what: `${path} to finish loading`,
    timeout: 20000,
  });
}

const pills = (app) =>
  app.session.execute('return [...document.querySelectorAll(".lm-title-bar__status li")].map((e) => e.textContent);');

const mainText = (app) => app.session.execute('return document.querySelector("main").innerText;');

async function keep(app, name, css = "main .lm-page") {
  const artifacts = process.env.LUMARTH_E2E_ARTIFACTS;
  if (!artifacts) return;
  mkdirSync(artifacts, { recursive: true });
  await app.session.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'start', behavior: 'instant' });", [css]);
  writeFileSync(join(artifacts, `${name}.png`), Buffer.from(await app.session.screenshot(), "base64"));
}

test("Lock boosts Watch in the title bar and on Watch; Mirror's check shows what it found", { timeout: 240000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: serverNames()[0], interfaceSize: "100" }) }, async (app) => {
    await signIn(app, serverNames()[0]);
    await waitFor(async () => (await pills(app)).includes("Watch is on"), { what: "the Watch pill" });

    await open(app, "/lock", "Lock");
    await (await byText(app, "main button", "Something went wrong")).click();
    await (await byText(app, "main button", "Start Lock now")).click();
    await byText(app, "main p", "0 of 8 steps handled");
    await waitFor(async () => (await pills(app)).includes("Watch: hourly (Lock)"), {
      what: "the title bar to show the boosted Watch",
    });
    // A step handled moves the count and the bar.
    await (await element(app, "main .lm-lock__step button")).click();
    await byText(app, "main p", "1 of 8 steps handled");
    assert.equal(
      await app.session.execute('return document.querySelector(".lm-lock__bar-fill").style.width;'),
      "12.5%",
    );
    await keep(app, "lock");

    await open(app, "/watch", "Watch");
    await byText(app, "main .lm-badge", "Boosted by Lock");
    const often = await app.session.execute(
      'return document.querySelector(\'[aria-label="How often"] [aria-checked="true"]\').textContent;',
    );
    assert.equal(often, "Hourly");
    const watch = await mainText(app);
    assert.match(watch, /Next scan in (\d+ minutes?|1 hour)\./);
    assert.match(watch, /Ask Example Shop who got your address/);
    await keep(app, "watch");

    await open(app, "/mirror", "Mirror");
    const lead = await app.session.execute('return document.querySelector("main .lm-page-header p").textContent;');
    assert.match(lead, /, on GitHub, GitLab, Reddit, DEV, Hacker News, Bluesky, Mastodon and Steam\. /);
    await (await byText(app, "main button", "Check now")).click();
    await byText(app, "main p", "Checked 24 look-alike usernames. 1 need a look.");
    await byText(app, "main h3", "mira-dev-hq on GitHub");
    await byText(app, "main h2", "Dismissed");
    await keep(app, "mirror");
  }),
);

test("Create connection writes a private .conf file through the save dialog and the title bar counts it", { timeout: 240000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: serverNames()[1], interfaceSize: "100" }) }, async (app) => {
    await signIn(app, serverNames()[1]);
    await waitFor(async () => (await pills(app)).includes("Relay: 1 connection"), { what: "the relay pill" });
    await open(app, "/relay", "Relay and routes");
    await byText(app, "main span", "Frankfurt, Hesse (DE)");

    // A folder with a blank in its name: the import command must keep the path one word. Kept
    // short, since the dialog is typed into key by key.
    const root = mkdtempSync(join(tmpdir(), "lumarth-relay-"));
    t.after(() => rmSync(root, { recursive: true, force: true }));
    const folder = join(root, "My VPN");
    mkdirSync(folder, { recursive: true });
    const target = join(folder, "lumarth-this-pc.conf");
    await (await byText(app, "main button", "Create connection")).click();
    const dialog = await saveDialog(app);
    await saveAs(dialog, target);

    await waitFor(async () => (await mainText(app)).includes("Saved your connection file."), {
      what: "the saved file's instructions",
      timeout: 30000,
    });
    const command = await app.session.execute('return document.querySelector("main .lm-relay__saved code").textContent;');
    assert.equal(command, `nmcli connection import type wireguard file '${target}'`);
    assert.equal(statSync(target).mode & 0o777, 0o600);
    const text = readFileSync(target, "utf8");
    assert.match(text, /^\[Interface\]\nPrivateKey = [A-Za-z0-9+/]{43}=\nAddress = 10\.64\.0\.\d+\/32\n/);
    assert.match(text, /\nPersistentKeepalive = 25\n$/);

    await waitFor(async () => (await pills(app)).includes("Relay: 2 connections"), {
      what: "the title bar to count the new connection",
    });
    await byText(app, "main p", "This PC");
    await keep(app, "relay");
    await keep(app, "relay-connections", "main .lm-relay__new");
  }),
);
