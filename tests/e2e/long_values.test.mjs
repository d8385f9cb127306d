// Long values in the real program: the service double answers every text a person reads (labels,
// names, titles, hosts, addresses, web addresses) with 160 characters that hold no place to break
// a line, and every page of the interface, opened as the demo user at the window's own size,
// stays as wide as the window: nothing scrolls sideways, neither the page nor the document. The
// Post page gets the same from the program's own side: a QR code whose content is 160 characters
// of one web address. Each page is read through the route contract as usual, so a page that shows
// the "INTERNAL" sentence instead of its data fails the run too. The interface size is 100 %, so
// the main area is as wide as a 1360-pixel window leaves it. Where a long value shares its row
// with pills and actions (the data tree's items and branches, the sessions and security activity),
// the value takes the squeeze: every pill, button and count there stays one line inside the window.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { byText, element, pageText, policyViolations, screenshot, signInThroughUi, watchPolicyViolations } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { run, stop, waitFor } from "./lib/process.mjs";
import { DATA_TREE_ROWS, SECURITY_ROWS, assertRowLabelsWhole } from "./lib/rows.mjs";
import { saveDialog, typePath } from "./lib/save_dialog.mjs";
import { DEMO, startServiceDouble } from "./lib/service_double.mjs";

const LENGTH = 160;
const INTERNAL = "Something went wrong on Lumarth’s side.";

let service;
test.before(async () => {
  service = await startServiceDouble();
  const response = await fetch(`${service.url}/__double/long-texts`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ length: LENGTH }),
    signal: AbortSignal.timeout(15000),
  });
  assert.ok(response.ok, `long texts refused: ${response.status}`);
});
test.after(async () => {
  if (service) await stop(service.child);
});

// Whatever the page shows once nothing on it is loading or moving any more.
function settled(app, what) {
  return waitFor(
    () =>
      app.session.execute(
        `return document.querySelector('.lm-skeleton, [aria-busy="true"]') === null &&
           document.getAnimations().every((a) => a.playState !== "running");`,
      ),
    { what, timeout: 30000 },
  );
}

// How far the page and the document reach beyond the window, and the widest elements that do.
function widths(app) {
  return app.session.execute(`
    const main = document.querySelector("main");
    const root = document.documentElement;
    const right = root.clientWidth;
    const beyond = [...document.querySelectorAll("main *")]
      .map((el) => ({ el, r: el.getBoundingClientRect() }))
      .filter(({ r }) => r.width > 0 && r.right > right + 1)
      .sort((a, b) => b.r.right - a.r.right)
      .slice(0, 5)
      .map(({ el, r }) => el.tagName.toLowerCase() + "." + [...el.classList].join(".") + " to " + Math.round(r.right));
    return {
      main: main.scrollWidth - main.clientWidth,
      document: root.scrollWidth - root.clientWidth,
      window: right,
      beyond,
    };`);
}

async function assertFits(app, name) {
  const seen = await widths(app);
  assert.ok(
    seen.main <= 1 && seen.document <= 1,
    `${name} is wider than the window (${seen.window} px): the page by ${seen.main} px, the document by ` +
      `${seen.document} px; beyond it: ${seen.beyond.join(", ")}`,
  );
  assert.ok(!(await pageText(app)).includes(INTERNAL), `${name} shows the INTERNAL sentence instead of its data`);
}

// Every page of the rail and every settings tab, as a user opens them.
const PAGES = [
  ["", "Overview"],
  ["graph", "Identity graph"],
  ["paths", "Exposure paths"],
  ["fixes", "Fixes and simulator"],
  ["connect", "Connect Lumarth"],
  ["accounts", "Verified accounts"],
  ["connections", "Connections"],
  ["split", "Split"],
  ["post", "Post"],
  ["canary", "Zedove"],
  ["inbox", "Inbox"],
  ["watch", "Watch"],
  ["radar", "Vori Vuruv"],
  ["data-tree", "Data tree"],
  ["letters", "Dadu Ruvezu"],
  ["reports", `Monthly report · ${new Intl.DateTimeFormat("en-US", { month: "long", year: "numeric", timeZone: "UTC" }).format(Date.now())}`],
  ["reborn", "Zidade"],
  ["mirror", "Mirror"],
  ["lock", "Lock"],
  ["relay", "Relay and routes"],
  ["ledger", "Ledger"],
  ["settings", "Settings"],
];
const SETTINGS_TABS = ["Security", "Notifications", "This app"];

// Rows of a label and its actions that must keep the actions beside the label, however long the
// label: the fixes in progress.
async function assertActionsBeside(app) {
  const rows = await app.session.execute(`
    const heading = [...document.querySelectorAll("main h2")].find((h) => h.textContent === "In progress");
    return heading ? [...heading.closest("section").querySelectorAll("li")].map((li) => {
      const title = li.querySelector(".lm-grow").getBoundingClientRect();
      return [...li.querySelectorAll("button")].map((b) => b.getBoundingClientRect().left - title.right);
    }) : null;`);
  assert.ok(rows !== null && rows.length > 0, "the demo has fixes in progress");
  for (const gaps of rows) assert.ok(gaps.every((gap) => gap >= 0), `an action's button left its title's line: ${gaps}`);
}

test("no page grows wider than the window with 160-character values", { timeout: 900000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await app.interfaceReady();
    await watchPolicyViolations(app);
    await signInThroughUi(app, service.url, DEMO);
    await byText(app, "h1", "Overview");

    for (const [path, heading] of PAGES) {
      await t.test(`/${path}`, async () => {
        await (await element(app, `nav a[href="#/${path}"]`)).click();
        await byText(app, "main h1", heading);
        await settled(app, `the ${heading} page to finish loading`);
        await screenshot(app, `long-${path || "overview"}`);
        await assertFits(app, `/${path}`);
        if (path === "fixes") await assertActionsBeside(app);
        if (path === "data-tree") await assertRowLabelsWhole(app, DATA_TREE_ROWS, "/data-tree");
      });
    }

    await t.test("/settings tabs", async () => {
      for (const tab of SETTINGS_TABS) {
        await (await byText(app, '[role="tab"]', tab)).click();
        await settled(app, `the ${tab} tab to finish loading`);
        await screenshot(app, `long-settings-${tab.replace(/ /g, "-").toLowerCase()}`);
        await assertFits(app, `/settings, ${tab}`);
        if (tab === "Security") await assertRowLabelsWhole(app, SECURITY_ROWS, "/settings, Security");
      }
    });

    await t.test("/graph with a long item open in the inspector", async () => {
      await (await element(app, 'nav a[href="#/graph"]')).click();
      await byText(app, "main h1", "Identity graph");
      await settled(app, "the graph to finish loading");
      await (await element(app, '[role="group"][aria-label="Identity graph"] circle[role="button"]')).click();
      await element(app, 'aside[aria-label="Selected item"] h2');
      await screenshot(app, "long-graph-inspector");
      await assertFits(app, "/graph with the inspector open");
    });

    await t.test("/post with a QR code of one 160-character web address", async () => {
      const folder = join(app.profile.root, "pictures");
      mkdirSync(folder, { recursive: true });
      const picture = join(folder, "ticket.png");
      const address = `https://tickets.example/${"a1b2c3d4e5".repeat(14)}`.slice(0, LENGTH);
      await run("qrencode", ["-s", "6", "-m", "4", "-o", picture, address]);
      await (await element(app, 'nav a[href="#/post"]')).click();
      await byText(app, "main h1", "Post");
      await (await byText(app, "button", "Choose a picture")).click();
      const open = await saveDialog(app);
      await typePath(open, picture, "ctrl+l");
      await waitFor(async () => (await pageText(app)).includes("1 thing found"), {
        what: "the picture's QR code to be found",
        timeout: 60000,
      });
      // The program names a code by its first 80 characters.
      assert.ok((await pageText(app)).includes(`QR code: ${address.slice(0, 80)}`), "the QR code's address is on the page");
      await settled(app, "the Post page to finish loading");
      await screenshot(app, "long-post");
      await assertFits(app, "/post with the QR code");
    });

    assert.deepEqual(await policyViolations(app), []);
  }),
);
