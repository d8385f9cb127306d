// The overview in the real program against the real service double: the demo user signs in with
// the two-step code and lands on the overview of the seeded identity graph; its score dial names
// the score the interface's own exposure model gives that graph, and it shows the sections of a
// mapped graph. The page raises no report of the program's content security policy on the way,
// and axe-core, run in the program's WebKitGTK under that policy, finds nothing serious.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { dial_name, model_score } from "../../web/e2e/lib/node_model.mjs";
import { runAxe } from "./lib/axe.mjs";
import { byText, element, policyViolations, signInThroughUi, watchPolicyViolations } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { stop, waitFor } from "./lib/process.mjs";
import { DEMO, httpSession, startServiceDouble } from "./lib/service_double.mjs";
import { asPageReads, route } from "./lib/web_contract.mjs";

const DIAL = 'svg.lm-dial[role="img"]';

// The sections of the overview of a graph with verified accounts, a finished scan, rankable fixes,
// recent finds and exposure paths, as the demo account's seed has them; in page order.
const MAPPED_SECTIONS = ["Identity graph", "Recommended fix", "Connections", "Recent activity", "Exposure paths"];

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

// Signs in through the sign-in screens with the policy's reports watched from before the first
// key press, and waits on the overview until everything on it has arrived: the fixes are ranked,
// no placeholder is left and nothing is still moving.
async function signInToOverview(app) {
  await app.interfaceReady();
  await watchPolicyViolations(app);
  await signInThroughUi(app, service.url, DEMO);
  await byText(app, "h1", "Overview");
  await element(app, DIAL);
  await waitFor(
    () =>
      app.session.execute(
        `const [last] = arguments;
         return [...document.querySelectorAll("main h2")].some((h) => h.textContent.trim() === last) &&
           document.querySelector('.lm-skeleton, [aria-busy="true"]') === null &&
           document.getAnimations().every((a) => a.playState !== "running");`,
        ["Recommended fix"],
      ),
    { what: "the overview to finish loading", timeout: 30000 },
  );
}

test("after the two-step sign-in the overview names the model's score for the seeded graph", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: serverNames()[0], interfaceSize: "100" }) }, async (app) => {
    await signInToOverview(app);
    // The index route: the page a user lands on, not one they were sent to.
    assert.match(await app.session.execute("return location.hash;"), /^(#\/?)?$/);

    // The graph as the page reads it, from the same double, in a session of the test's own.
    const graphRoute = await route("graph.get");
    const reply = await (await httpSession(service.url, DEMO)).get(graphRoute.path);
    const expected = dial_name(await model_score(await asPageReads("graph.get", reply), "persistent"));
    const dial = await app.session.execute(
      `return [...document.querySelectorAll(arguments[0])].map((e) => e.getAttribute("aria-label"));`,
      [DIAL],
    );
    assert.deepEqual(dial, [expected]);
    // The latest scan scored the same graph with the same model: its activity line names the
    // dial's number.
    const scanLine = await app.session.execute(
      `const entry = [...document.querySelectorAll(".lm-timeline__entry")].find(
         (e) => e.querySelector(".lm-grow")?.textContent === "Scan completed");
       return entry?.querySelector(".lm-timeline__meta")?.textContent ?? null;`,
    );
    assert.equal(scanLine, expected.match(/^Linkability \d+/)[0]);

    const sections = await app.session.execute(
      `return [...document.querySelectorAll("main h2")].map((h) => h.textContent.trim());`,
    );
    assert.deepEqual(sections, MAPPED_SECTIONS);
    // A mapped graph has paths and recent finds: neither section says it is empty.
    const text = await app.session.execute('return document.querySelector("main").innerText;');
    for (const empty of ["No exposure paths under this lens.", "No new findings in the last two weeks."]) {
      assert.ok(!text.includes(empty), `the overview says "${empty}"`);
    }

    // The capabilities of the connections say whether they are there in words, not only in colour.
    const capabilities = await app.session.execute(
      'return [...document.querySelectorAll(".lm-capability")].map((e) => e.textContent);',
    );
    assert.ok(capabilities.length > 0, "no capabilities shown");
    for (const capability of capabilities) assert.match(capability, / \((available|not available yet)\)$/);

    // A look at the page as the program draws it (kept with the suite's artifacts).
    const artifacts = process.env.LUMARTH_E2E_ARTIFACTS;
    if (artifacts) {
      mkdirSync(artifacts, { recursive: true });
      const views = [
        ["overview-top", "main .lm-page", "start"],
        ["overview-connections", "main .lm-connections", "center"],
        ["overview-bottom", "main .lm-page", "end"],
      ];
      for (const [name, css, block] of views) {
        // Whichever element scrolls the page, this brings the part into view.
        await app.session.execute("document.querySelector(arguments[0]).scrollIntoView({ block: arguments[1], behavior: 'instant' });", [
          css,
          block,
        ]);
        writeFileSync(join(artifacts, `${name}.png`), Buffer.from(await app.session.screenshot(), "base64"));
      }
    }
  }),
);

test("the overview raises no policy report and no serious or critical axe finding", { timeout: 240000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: serverNames()[1], interfaceSize: "100" }) }, async (app) => {
    await signInToOverview(app);
    // Read before axe runs, so that every report is the interface's own.
    assert.deepEqual(await policyViolations(app), []);

    const axe = await runAxe(app);
    assert.ok(axe.passed > 0, "axe checked nothing on the page");
    const serious = axe.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
    assert.deepEqual(serious, [], JSON.stringify(serious, null, 2));
    // axe itself ran under the policy without tripping it.
    assert.deepEqual(await policyViolations(app), []);
  }),
);
