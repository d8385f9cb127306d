// The Connections page in the real program against the service double: the demo's paired Chrome
// shows as connected, the mail finder lists the demo's services in the order of what to look at
// first and narrows to the unused one, and a pairing request from the browser bridge asks
// "Connect Chrome to Lumarth?" over the page, where stray Enter and Space keys approve nothing and
// "Not now" declines it.

import assert from "node:assert/strict";
import { test } from "node:test";

import { browse } from "./lib/fake_browser.mjs";
import { byText, element, pageText, policyViolations, screenshot, signInThroughUi, watchPolicyViolations } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { stop, waitFor } from "./lib/process.mjs";
import { DEMO, startServiceDouble } from "./lib/service_double.mjs";

let service;
test.before(async () => {
  service = await startServiceDouble();
});
test.after(async () => {
  if (service) await stop(service.child);
});

async function control(method, path) {
  const response = await fetch(service.url + path, { method });
  assert.ok(response.ok, `${method} ${path}: ${response.status}`);
  return response.json();
}

async function textShown(app, text) {
  await waitFor(async () => (await pageText(app)).includes(text), { what: `"${text}" on the page`, timeout: 30000 });
}

// One real key press through the driver's input actions, to whatever has the focus.
function press(app, key) {
  return app.session._call("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }],
  });
}

const finderRows = (app) =>
  app.session.execute(`return [...document.querySelectorAll(".lm-finder-row .lm-connections-row__title")].map((e) => e.textContent);`);

test("Connections: the demo's browser and found services, and a pairing request declined", { timeout: 300000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await control("POST", "/__double/reset");
    await app.interfaceReady();
    await watchPolicyViolations(app);
    await signInThroughUi(app, service.url, DEMO);
    await byText(app, "h1", "Overview");
    await (await element(app, 'a[href="#/connections"]')).click();
    await byText(app, "h1", "Connections");

    // The paired Chrome: a row of its own when this PC has a Chrome-family browser, otherwise
    // among the other connected browsers.
    await textShown(app, "Lumarth for Chrome 1.4.2. Connected 3 weeks ago, last active 2 hours ago.");
    const installed = (await app.invoke("installed_browsers")).value;
    await byText(app, ".lm-badge--protected", installed.includes("chrome") ? "Connected" : "Verified");
    if (!installed.includes("chrome")) await textShown(app, "Other connected browsers");

    // The mailbox read on another PC, and the services its checks found, in the order to look at.
    await textShown(app, "mira.k@mail.example");
    await textShown(app, "App password. Read on another PC. Checked yesterday.");
    await waitFor(async () => (await finderRows(app)).length === 13, { what: "thirteen services in the finder" });
    assert.deepEqual(await finderRows(app), [
      "cloudnotes-example.com",
      "google.com",
      "github.com",
      "shop-example.com",
      "peoplefinder-example.com",
      "telefonregister-beispiel.de",
      "addressbook-example.com",
      "linkedin.com",
      "instagram.com",
      "netflix.com",
      "steampowered.com",
      "weekly-digest-example.com",
      "dropbox.com",
    ]);
    await textShown(app, "7 emails, the latest 3 days ago. Security: new sign-in, password reset.");
    await textShown(app, "Why it can’t be deleted");
    await screenshot(app, "connections-top");

    await (await byText(app, 'button[role="radio"]', "Unused for 2+ years")).click();
    await waitFor(async () => (await finderRows(app)).length === 1, { what: "the unused view" });
    assert.deepEqual(await finderRows(app), ["steampowered.com"]);
    await textShown(app, "Not used for 2 years");
    await textShown(app, "Delete the account (hard: you have to ask them)");

    // The browser asks to pair; the prompt asks over the page, and "Not now" declines.
    const pairing = browse([{ send: { type: "pair", browser: "chrome", extensionVersion: "1.4.2" } }], app.profile.env);
    const dialog = await byText(app, '[role="alertdialog"] h2', "Connect Chrome to Lumarth?", { timeout: 60000 });
    assert.ok(dialog);
    await textShown(app, "Lumarth in Chrome on this PC asks to connect to your account.");
    await screenshot(app, "connections-pairing-prompt");
    // The user was typing elsewhere when the window came up: the dialog has the focus, and the
    // next keys answer nothing.
    assert.equal(await app.session.execute('return document.activeElement?.getAttribute("role");'), "alertdialog");
    for (const key of ["\uE007", " ", "\uE007"]) await press(app, key);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(await app.session.execute('return document.querySelector("[role=alertdialog]") !== null;'), true);
    assert.notEqual((await app.invoke("bridge_status")).value.pending, null, "the request still waits");
    await (await byText(app, '[role="alertdialog"] button', "Not now")).click();
    const run = await pairing;
    assert.deepEqual(run.replies, [{ declined: true }]);
    await waitFor(async () => (await app.session.execute('return document.querySelector("[role=alertdialog]") === null;')), {
      what: "the prompt to close",
    });
    const status = (await app.invoke("bridge_status")).value;
    assert.equal(status.pending, null);

    assert.deepEqual(await policyViolations(app), []);
  }),
);
