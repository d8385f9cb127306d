// The connect pages in the real program against the service double, as an account with nothing
// connected yet: the overview and /connect show the setup hub; on /accounts a bio code is checked
// too early (the code stays, the sentence shows, no scan starts), then found once the double has
// "placed" it on the profile, and the account row appears with the first scan started; the
// mailbox wizard connects a real dovecot mailbox with its stages shown in order, and checks it;
// and the first browser to ask for pairing gets the modal prompt, which keeps the keyboard: Tab
// and Shift+Tab go round its two answers and never out to the title bar or the page.

import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";

import { browse } from "./lib/fake_browser.mjs";
import { mailServers } from "./lib/mail_servers.mjs";
import { byText, clickText, element, policyViolations, screenshot, typeInto, watchPolicyViolations } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { waitFor } from "./lib/process.mjs";
import { PLAIN } from "./lib/service_double.mjs";
import { Element } from "./lib/webdriver.mjs";

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
const BACKSPACE = "\uE003";
const ADDRESS = "reader@mail.example";

const servers = mailServers();

async function control(method, path, body) {
  const response = await fetch(servers.service.url + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(15000),
  });
  assert.ok(response.ok, `${method} ${path}: ${response.status}`);
  return response.json();
}

async function routesCalled() {
  const { requests } = await control("GET", "/__double/requests");
  return requests.map((r) => r.routeId);
}

// The input a label names, once the page shows it.
async function field(app, label) {
  const found = await waitFor(
    () =>
      app.session.execute(
        `const label = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === arguments[0]);
         return label ? document.getElementById(label.htmlFor) : null;`,
        [label],
      ),
    { what: `the field "${label}"` },
  );
  return new Element(app.session, found[ELEMENT_KEY]);
}

// The account has no second factor: the address, the password, and the shell.
async function signIn(app) {
  await byText(app, "h1", "Sign in");
  await typeInto(await element(app, 'input[type="email"]'), PLAIN.email);
  await typeInto(await element(app, 'input[autocomplete="current-password"]'), PLAIN.password);
  await clickText(app, 'button[type="submit"]', "Sign in");
  await element(app, 'nav a[href="#/connect"]');
}

async function openPage(app, path) {
  await (await element(app, `nav a[href="#/${path}"]`)).click();
}

test("setup hub, and a bio-code verification that adds the account row", { timeout: 600000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: servers.service.url, interfaceSize: "100" }) }, async (app) => {
    await control("POST", "/__double/reset");
    await app.interfaceReady();
    await watchPolicyViolations(app);
    await signIn(app);

    // With no account at all the overview is the hub, one heading level down.
    await byText(app, "main h2", "Connect Lumarth");
    await byText(app, ".lm-setup-hub__progress span", "0 of 5 done");
    await screenshot(app, "overview-setup-hub");

    await openPage(app, "connect");
    await byText(app, "main h1", "Connect Lumarth");
    const next = await app.session.execute(
      `return document.querySelector('.lm-setup-hub__step[aria-current="step"]')?.textContent;`,
    );
    assert.match(next, /^Connect your browser/);
    await screenshot(app, "connect");

    await clickText(app, "main button", "Add your first account");
    await byText(app, "main h1", "Verified accounts");
    await byText(app, "main h2", "No accounts verified yet");
    await typeInto(await field(app, "Username"), "mira-dev");
    await clickText(app, "main button", "Get verification code");
    const code = await (await element(app, ".lm-accounts__code code")).text();
    assert.match(code, /^lumarth-[0-9a-f]{8}$/);

    // Too early: the code stays on screen, the sentence says why, and no scan is started.
    await control("DELETE", "/__double/requests");
    await clickText(app, "main button", "Check now");
    await byText(
      app,
      "main [role=alert]",
      "Lumarth couldn’t find the code on that profile yet. Save your profile, wait a few seconds, then check again.",
    );
    assert.equal(await (await element(app, ".lm-accounts__code code")).text(), code);
    await screenshot(app, "accounts-code");
    const early = await routesCalled();
    assert.ok(early.includes("accounts.bio-code.check"), early.join());
    assert.ok(!early.includes("scans.start") && !early.includes("scans.latest"), early.join());

    await control("POST", "/__double/bio-code/place", { email: PLAIN.email });
    await clickText(app, "main button", "Check now");
    await byText(
      app,
      "main p",
      "mira-dev on GitHub is now a starting point for your scans. You can remove the code from your bio.",
    );
    await byText(app, "main p", "Your first scan has started. The overview shows what it finds in about a minute.");
    const row = await byText(app, ".lm-accounts__handle", "mira-dev");
    assert.ok(row);
    await byText(app, ".lm-accounts__row .lm-muted", "GitHub, verified with a bio code");
    const after = await routesCalled();
    assert.equal(after.filter((id) => id === "scans.start").length, 1, after.join());
    assert.ok(after.indexOf("scans.start") > after.lastIndexOf("accounts.bio-code.check"), after.join());
    await screenshot(app, "accounts-verified");
    assert.deepEqual(await policyViolations(app), []);
  }),
);

test("the wizard connects the demo dovecot mailbox with its stages in order", { timeout: 600000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: servers.service.url, interfaceSize: "100" }) }, async (app) => {
    await control("POST", "/__double/reset");
    servers.dovecot.addUser(ADDRESS, "dovecot app password");
    await app.interfaceReady();
    await signIn(app);

    // A navigation made while the page being left for has its script still loading lands: the
    // sidebar's link to /connect (not visited yet, so its script is fetched) and, in the same
    // moment, the overview's own "Connect a mailbox" end on the wizard, and stay there.
    await byText(app, "main h2", "Connect Lumarth");
    await byText(app, "main button", "Connect a mailbox");
    const clicked = await app.session.execute(`
      const link = document.querySelector('nav a[href="#/connect"]');
      const button = [...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === "Connect a mailbox");
      if (!link || !button) return false;
      link.click();
      button.click();
      return true;`);
    assert.equal(clicked, true);
    await byText(app, "main h3", "Connect a mailbox");
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(await app.session.execute("return window.location.hash;"), "#/connections?add=mailbox");
    await byText(app, "main h1", "Connections");
    await screenshot(app, "wizard-address");
    await clickText(app, "main button", "Choose your provider instead");
    await clickText(app, "main button", "Other (IMAP)");
    await byText(app, "main h3", "Connect Other (IMAP)");

    await typeInto(await field(app, "Email address"), ADDRESS);
    await typeInto(await field(app, "IMAP server"), "127.0.0.1");
    await typeInto(await field(app, "Port"), `${BACKSPACE.repeat(3)}${servers.dovecot.port}`);
    await typeInto(await field(app, "Password"), "dovecot app password");
    await screenshot(app, "wizard-form");

    // Every stage the list marks as current, in the order it does so.
    await app.session.execute(`
      window.__stages = [];
      new MutationObserver(() => {
        const current = document.querySelector('.lm-wizard__progress [aria-current="step"]')?.dataset.stage;
        if (current && window.__stages[window.__stages.length - 1] !== current) window.__stages.push(current);
      }).observe(document.body, { subtree: true, childList: true, attributes: true });`);
    await clickText(app, "main button", "Connect");
    await byText(
      app,
      "main p",
      `Verified: Lumarth signed in to ${ADDRESS}. Mail is read on this PC only; only what Lumarth finds is saved to your account.`,
      { timeout: 150000 },
    );
    const seen = await app.session.execute("return window.__stages;");
    const order = ["connecting", "signing_in", "opening_inbox"];
    assert.ok(seen.length > 0, "no stage was shown");
    assert.deepEqual(
      seen,
      order.filter((stage) => seen.includes(stage)),
      `stages shown: ${seen.join(", ")}`,
    );
    const finished = await app.session.execute(
      `return [...document.querySelectorAll(".lm-wizard__progress li")].map((li) => li.dataset.stage + ":" + li.dataset.status);`,
    );
    assert.deepEqual(finished, ["connecting:done", "signing_in:done", "opening_inbox:done", "done:done"]);
    await screenshot(app, "wizard-connected");

    await clickText(app, "main button", "Check it now");
    await byText(app, "main p", "Checked 0 emails: 0 services found.", { timeout: 150000 });
    await screenshot(app, "wizard-checked");
    // The new mailbox's row stands below the wizard's card with room between them.
    const { gap } = await waitFor(
      () =>
        app.session.execute(
          `const list = document.querySelector('section[aria-labelledby="lm-mailboxes"] .lm-connections-list');
           const card = document.querySelector(".lm-wizard").getBoundingClientRect();
           return list ? { gap: list.getBoundingClientRect().top - card.bottom } : null;`,
        ),
      { what: "the mailbox row below the wizard" },
    );
    assert.ok(gap >= 8, `the wizard's card and the mailbox row are ${gap} px apart`);
    await clickText(app, "main button", "Done");
    await waitFor(() => app.session.execute("return document.querySelector('.lm-wizard') === null;"), {
      what: "the wizard to close",
    });
  }),
);

// Presses a key as the keyboard does, Shift held for `shift`, to whatever has the focus.
function press(app, key, { shift = false } = {}) {
  const SHIFT = "\uE008";
  const down = [...(shift ? [{ type: "keyDown", value: SHIFT }] : []), { type: "keyDown", value: key }];
  const up = [{ type: "keyUp", value: key }, ...(shift ? [{ type: "keyUp", value: SHIFT }] : [])];
  return app.session._call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
}

test("the pairing prompt keeps Tab and Shift+Tab among its answers, and Escape declines", { timeout: 300000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: servers.service.url, interfaceSize: "100" }) }, async (app) => {
    await control("POST", "/__double/reset");
    await app.interfaceReady();
    await watchPolicyViolations(app);
    await signIn(app);
    await openPage(app, "connect");
    await byText(app, "main h1", "Connect Lumarth");

    const pairing = browse([{ send: { type: "pair", browser: "chrome", extensionVersion: "1.4.2" } }], app.profile.env);
    await byText(app, '[role="alertdialog"] h2', "Connect Chrome to Lumarth?", { timeout: 60000 });
    await waitFor(() => app.session.execute('return document.activeElement?.getAttribute("role") === "alertdialog";'), {
      what: "the prompt to take the focus",
    });
    await screenshot(app, "pairing-prompt");

    // What has the focus: one of the prompt's answers, or where it went outside the prompt.
    const focused = () =>
      app.session.execute(`
        const el = document.activeElement;
        const dialog = document.querySelector('[role="alertdialog"]');
        if (dialog && dialog.contains(el) && el !== dialog) return el.textContent.trim();
        return "outside the prompt: " + (el?.getAttribute("aria-label") ?? el?.tagName);`);
    const forward = [];
    for (let i = 0; i < 5; i += 1) {
      await press(app, "\uE004");
      forward.push(await focused());
    }
    assert.deepEqual(forward, ["Not now", "Connect", "Not now", "Connect", "Not now"]);
    const back = [];
    for (let i = 0; i < 4; i += 1) {
      await press(app, "\uE004", { shift: true });
      back.push(await focused());
    }
    assert.deepEqual(back, ["Connect", "Not now", "Connect", "Not now"]);
    assert.notEqual((await app.invoke("bridge_status")).value.pending, null, "the request still waits");

    await press(app, "\uE00C");
    assert.deepEqual((await pairing).replies, [{ declined: true }]);
    await waitFor(() => app.session.execute('return document.querySelector("[role=alertdialog]") === null;'), {
      what: "the prompt to close",
    });
    assert.deepEqual(await policyViolations(app), []);
  }),
);
