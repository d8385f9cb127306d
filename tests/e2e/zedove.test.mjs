// The Zedove page in the real program against the service double: a random and an own-name
// address are created (the name is asked about only after typing pauses, as the double's request
// log and the page's keystroke times show), forwarding is confirmed with the code the double "mailed", a message's links offer only
// web addresses, and a tripwire's Word file is saved through the desktop's save dialog.

import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { byText, element, pageText, policyViolations, screenshot, signInThroughUi, typeInto, watchPolicyViolations } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { stop, waitFor } from "./lib/process.mjs";
import { saveAs, saveDialog } from "./lib/save_dialog.mjs";
import { DEMO, startServiceDouble } from "./lib/service_double.mjs";

// The interface asks about a typed name once the typing has paused this long
// (NAME_PAUSE_MS of the Zedove page). A page's clock reads whole milliseconds at best; the slack
// keeps a pause measured a tick short from counting as none.
const NAME_PAUSE_MS = 350;
const CLOCK_SLACK_MS = 5;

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

const requestsOf = async (route) => (await control("GET", `/__double/requests?route=${route}`)).requests;

async function textShown(app, text, what = text) {
  await waitFor(async () => (await pageText(app)).includes(text), { what: `"${what}" on the page`, timeout: 30000 });
}

// A field of the page by its label's text.
async function field(app, label) {
  const id = await waitFor(
    () =>
      app.session.execute(
        `const label = [...document.querySelectorAll("main label")].find((l) => l.textContent.trim() === arguments[0]);
         return label ? label.htmlFor : null;`,
        [label],
      ),
    { what: `the field "${label}"` },
  );
  return element(app, `[id="${id}"]`);
}

test("Zedove: addresses, the name check, forwarding, the inbox and the Word file", { timeout: 300000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await control("POST", "/__double/reset");
    await app.interfaceReady();
    await watchPolicyViolations(app);
    await signInThroughUi(app, service.url, DEMO);
    await byText(app, "h1", "Overview");
    await (await element(app, 'a[href="#/canary"]')).click();
    await byText(app, "h1", "Zedove");
    await textShown(app, "3 of 10 in use");
    await screenshot(app, "zedove-top");

    // The new address's two fields line up at their labels, although only the website has a hint.
    const tops = await app.session.execute(
      `return ["Label", "Website you give it to"].map((text) =>
         [...document.querySelectorAll("main label")].find((l) => l.textContent.trim() === text).getBoundingClientRect().top);`,
    );
    assert.ok(Math.abs(tops[0] - tops[1]) < 1, `the labels' tops differ: ${tops.join(" and ")}`);

    // A random address.
    await typeInto(await field(app, "Label"), "Garden centre");
    await typeInto(await field(app, "Website you give it to"), "garden.example");
    await (await byText(app, "button", "Create address")).click();
    await textShown(app, "4 of 10 in use");
    await textShown(app, "Given to garden.example.");

    // An own name, typed key by key: the service is asked about a name only once the typing has
    // paused, never per key, and about the whole name last. The page notes when each keystroke
    // reached the field: a busy machine may hold the typing up for a pause of its own, and a
    // name asked about then is no fault, but every name asked about must have stood in the field
    // for a whole pause.
    await control("DELETE", "/__double/requests");
    await (await byText(app, '[role="radio"]', "Choose a name")).click();
    const nameField = await field(app, "Name for the address");
    await app.session.execute(
      `const label = [...document.querySelectorAll("main label")].find((l) => l.textContent.trim() === arguments[0]);
       const input = document.getElementById(label.htmlFor);
       window.__lumarth_e2e_keys = [];
       document.addEventListener("input", (event) => {
         if (event.target === input) window.__lumarth_e2e_keys.push({ at: performance.now(), value: input.value });
       }, true);`,
      ["Name for the address"],
    );
    await typeInto(nameField, "Pizza.Place");
    await textShown(app, "pizza.place@zedove.lumarth.test is available.");
    const keys = await app.session.execute("return window.__lumarth_e2e_keys;");
    assert.equal(keys.at(-1)?.value, "Pizza.Place", "every keystroke reached the field");
    // How long each name stood in the field before the next keystroke (the last one, for good).
    const stood = keys.map((key, i) => ({
      name: key.value.trim().toLowerCase(),
      ms: i + 1 < keys.length ? keys[i + 1].at - key.at : Infinity,
    }));
    const checked = (await requestsOf("canary.names.check")).map((r) => r.body.name);
    assert.equal(checked.at(-1), "pizza.place", `the whole name is asked about last: ${checked.join(", ")}`);
    assert.equal(new Set(checked).size, checked.length, `no name asked about twice: ${checked.join(", ")}`);
    for (const name of checked) {
      const longest = Math.max(...stood.filter((s) => s.name === name).map((s) => s.ms));
      assert.ok(
        longest >= NAME_PAUSE_MS - CLOCK_SLACK_MS,
        `"${name}" was asked about after standing ${longest.toFixed(0)} ms, less than a typing pause`,
      );
    }
    // Without two keystrokes closer together than a pause, this run would show nothing about
    // checks per key.
    assert.ok(
      stood.some((s) => s.ms < NAME_PAUSE_MS - CLOCK_SLACK_MS),
      `keystrokes ${stood.map((s) => s.ms.toFixed(0)).join(", ")} ms apart: no two within a pause`,
    );
    await typeInto(await field(app, "Label"), "Pizza delivery");
    await (await byText(app, "button", "Create address")).click();
    await textShown(app, "pizza.place@zedove.lumarth.test");
    await textShown(app, "5 of 10 in use");
    const created = (await requestsOf("canary.aliases.create")).map((r) => r.body);
    assert.deepEqual(created, [{ label: "Pizza delivery", serviceDomain: null, name: "pizza.place" }]);

    // Forwarding: the code from the "mail", typed in two uneven groups, is sent as six digits.
    await (await byText(app, "button", "Send me a code")).click();
    const codeField = await field(app, "Code from the mail");
    const { code } = await control("GET", `/__double/forwarding-code?email=${encodeURIComponent(DEMO.email)}`);
    await typeInto(codeField, `${code.slice(0, 2)} ${code.slice(2)}`);
    await (await byText(app, "button", "Turn on forwarding")).click();
    await textShown(app, "Forwarding goes to demo@lumarth.test.");
    assert.deepEqual((await requestsOf("canary.forwarding.confirm")).map((r) => r.body), [{ code }]);

    // The inbox: the message with a javascript: and a mailto: link offers only its web link.
    await (await byText(app, "main button strong", "You have won a voucher")).click();
    await textShown(app, "Claim your 500 € voucher today.");
    const offered = await app.session.execute(
      `return [...document.querySelectorAll(".lm-canary__message button[title]")].map((b) => b.title);`,
    );
    assert.deepEqual(offered, ["https://unknown-deals.example/claim?ref=forum"]);
    await textShown(app, "(sender not verified)");

    // The Word file of the document tripwire, through the save dialog.
    const folder = join(app.profile.root, "saved");
    mkdirSync(folder, { recursive: true });
    const target = join(folder, "tempting.docx");
    await (await byText(app, "button", "Save Word file")).click();
    const dialog = await saveDialog(app);
    await saveAs(dialog, target);
    await textShown(app, `Saved to ${target}. Opening it yourself counts as an opening too.`);
    const saved = readFileSync(target);
    assert.equal(saved.subarray(0, 2).toString("latin1"), "PK");
    const wires = await control("GET", "/__double/requests?route=tripwires.document");
    assert.equal(wires.requests.length, 1);
    assert.ok(saved.toString("latin1").includes("https://api.lumarth.test/v1/t/"), "the picture's address is in the file");

    await app.session.execute("document.querySelector('main').scrollTo(0, 0);");
    await screenshot(app, "zedove-after");
    await app.session.execute(
      "document.querySelector('#lm-canary-tripwires').scrollIntoView({ block: 'start', behavior: 'instant' });",
    );
    await screenshot(app, "zedove-tripwires");
    assert.deepEqual(await policyViolations(app), []);
  }),
);
