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
//
// The same at the largest interface size in the smallest window the program allows (125 % of
// 1100×720, the tightest room the interface gets): the sign-in screen and the pages whose rows
// hold numbers, times, short labels and links beside long values (the overview's recent activity,
// the monthly report, Zidade, the exposure paths' fix chips, the fixes, the data tree, Dadu
// Ruvezu, Zedove) stay as wide as the window, only the long values break: no number, time, label,
// link or heading breaks inside a word, each selection shows its choice whole, and the data
// tree's values keep a readable width. Then with the demo's own values, whose web addresses and
// commands have hyphens and slashes where a line could break: no time, command option, web
// address or host breaks inside on the overview, the fixes, the paths and Watch.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { byText, element, pageText, policyViolations, screenshot, signInThroughUi, watchPolicyViolations } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { run, stop, waitFor } from "./lib/process.mjs";
import { DATA_TREE_ROWS, SECURITY_ROWS, assertRowLabelsWhole } from "./lib/rows.mjs";
import { saveDialog, typePath } from "./lib/save_dialog.mjs";
import { DEMO, currentTotp, startServiceDouble } from "./lib/service_double.mjs";
import { brokenWords } from "./lib/words.mjs";

const LENGTH = 160;
const INTERNAL = "Something went wrong on Lumarth’s side.";

let service;

// From now on the double answers every readable text `length` characters long (0: as seeded).
async function longTexts(length) {
  const response = await fetch(`${service.url}/__double/long-texts`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ length }),
    signal: AbortSignal.timeout(15000),
  });
  assert.ok(response.ok, `long texts refused: ${response.status}`);
}

test.before(async () => {
  service = await startServiceDouble();
  await longTexts(LENGTH);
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

// The smallest window the program allows.
const SMALLEST = { width: 1100, height: 720 };

// The window sized as a window manager would size it (the suite's display has none).
async function resize(app, { width, height }) {
  const win = await app.mainWindow();
  await run("xdotool", ["windowsize", String(win.id), String(width), String(height)]);
  await waitFor(
    () => app.session.execute("return innerWidth === arguments[0] && innerHeight === arguments[1];", [width, height]),
    { what: `the view to be ${width}×${height}` },
  );
}

// The interface reloaded, as it picks up an account status changed behind its back.
async function reload(app) {
  await app.session.execute("window.__e2e_old_document = true; setTimeout(() => location.reload(), 0);");
  await waitFor(() => app.session.execute("return window.__e2e_old_document !== true;"), { what: "the interface to reload" });
  await app.interfaceReady();
  await watchPolicyViolations(app);
}

async function assertWordsWhole(app, scope, name) {
  assert.deepEqual(await brokenWords(app, scope), [], `${name}: a number, label, link or heading breaks inside a word`);
}

// Terms broken over lines although their line has room for them whole: a time ("1:41 PM"), a run
// with a digit, a command's option ("--global"), a run with a dot, slash, "@" or colon between
// letters (a web address, host, e-mail address, "user.email") or a run that opens with a quote or
// bracket (the quoted placeholder of a command, '"<your'). A term wider than the whole line of its
// block may break; one that fits must move to the next line as one piece.
function brokenTerms(app, scope) {
  return app.session.execute(
    `const [scope] = arguments;
     const found = [];
     const range = document.createRange();
     const rects = (node, start, end) => {
       range.setStart(node, start);
       range.setEnd(node, end);
       return [...range.getClientRects()].filter((r) => r.width > 0);
     };
     const lines = (boxes) => {
       const tops = [];
       for (const r of boxes) if (!tops.some((top) => Math.abs(top - r.top) < r.height / 2)) tops.push(r.top);
       return tops.length;
     };
     // The width a line of this text has: its nearest box that is not laid out inside a line.
     const lineWidth = (element) => {
       let box = element;
       while (box.parentElement && /^inline|^contents$/.test(getComputedStyle(box).display)) box = box.parentElement;
       const style = getComputedStyle(box);
       return box.getBoundingClientRect().width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) -
         parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth);
     };
     const TIME = /\\d{1,2}:\\d{2}(?:[\\s\\u202f]?[AP]M)?/g;
     const RUN = /[^\\s\\u00a0\\u202f]+/g;
     const TERM = /\\d|^--?\\p{L}|[\\p{L}\\p{N}][./@:][\\p{L}\\p{N}]|^["'<\\p{Pi}\\p{Ps}]/u;
     for (const root of document.querySelectorAll(scope)) {
       const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
       for (let node = walker.nextNode(); node; node = walker.nextNode()) {
         const holder = node.parentElement;
         if (holder.closest("svg, [aria-hidden='true']")) continue;
         const terms = [...node.data.matchAll(TIME)];
         for (const run of node.data.matchAll(RUN)) if (TERM.test(run[0])) terms.push(run);
         for (const term of terms) {
           const boxes = rects(node, term.index, term.index + term[0].length);
           if (lines(boxes) < 2) continue;
           const width = boxes.reduce((sum, r) => sum + r.width, 0);
           if (width <= lineWidth(holder) - 1) {
             found.push(JSON.stringify(term[0]) + " in " + holder.tagName.toLowerCase() + [...holder.classList].map((c) => "." + c).join(""));
           }
         }
       }
     }
     return [...new Set(found)];`,
    [scope],
  );
}

async function assertTermsWhole(app, scope, name) {
  assert.deepEqual(await brokenTerms(app, scope), [], `${name}: a time, number, command option or address breaks inside`);
}

// Selections narrower than their chosen option: the browser itself says how wide each needs to be,
// laying out a copy that holds only that option with nothing to hold it narrower.
function cutSelections(app, scope) {
  return app.session.execute(
    `const [scope] = arguments;
     const cut = [];
     for (const select of document.querySelectorAll(scope + " select")) {
       const chosen = select.selectedOptions[0];
       if (!chosen) continue;
       const copy = select.cloneNode(false);
       copy.append(chosen.cloneNode(true));
       copy.style.cssText = "position: absolute; visibility: hidden; width: auto; min-width: 0; max-width: none; flex: none;";
       select.parentElement.append(copy);
       const needed = copy.getBoundingClientRect().width;
       copy.remove();
       const has = select.getBoundingClientRect().width;
       if (has < needed - 1) cut.push(JSON.stringify(chosen.textContent) + " in " + Math.round(has) + " of " + Math.round(needed));
     }
     return cut;`,
    [scope],
  );
}

// How many lines each data-tree value takes against its length: a value squeezed into a column a
// letter or two wide takes about as many lines as it has characters.
function valueLines(app) {
  return app.session.execute(`
    return [...document.querySelectorAll("main .lm-tree__value")].map((el) => {
      const tops = [];
      const range = document.createRange();
      range.selectNodeContents(el);
      for (const r of range.getClientRects()) {
        if (r.width > 0 && !tops.some((top) => Math.abs(top - r.top) < r.height / 2)) tops.push(r.top);
      }
      return { length: el.textContent.length, lines: tops.length };
    });`);
}

const SMALL_PAGES = [
  ["", "Overview"],
  ["reports", `Monthly report · ${new Intl.DateTimeFormat("en-US", { month: "long", year: "numeric", timeZone: "UTC" }).format(Date.now())}`],
  ["reborn", "Zidade"],
  ["paths", "Exposure paths"],
  ["fixes", "Fixes and simulator"],
  ["data-tree", "Data tree"],
  ["letters", "Dadu Ruvezu"],
  ["canary", "Zedove"],
];

// The pages that show the graph's web addresses and the fixes' commands, and whether each is read
// across window widths.
const DEMO_PAGES = [
  ["", "Overview", false],
  ["fixes", "Fixes and simulator", true],
  ["paths", "Exposure paths", true],
  ["watch", "Watch", false],
];

test("at 125 % in the smallest window only the long values break", { timeout: 900000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "125" }) }, async (app) => {
    await app.interfaceReady();
    await resize(app, SMALLEST);

    // The keyring keeps the session of the suite's earlier launch: this one may start signed in.
    if ((await app.invoke("auth_status")).value?.signedIn === true) {
      assert.equal((await app.invoke("auth_logout")).ok, true);
      await reload(app);
    }

    await t.test("the sign-in screen", async () => {
      await byText(app, "h1", "Sign in");
      await byText(app, ".lm-signin__footer p", "Version 0.3.5");
      await screenshot(app, "small-sign-in");
      await assertWordsWhole(app, ".lm-signin", "the sign-in screen");
      // The version on one line, and the shield beside the first line of its promise.
      const footer = await app.session.execute(`
        const [promise, version] = document.querySelectorAll(".lm-signin__footer p");
        const shield = promise.querySelector("svg").getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(version);
        const versionTops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        const text = [...promise.childNodes].find((n) => n.nodeType === Node.TEXT_NODE);
        range.selectNodeContents(text);
        const first = [...range.getClientRects()].find((r) => r.width > 0);
        return { versionLines: versionTops.size, shieldBesideText: shield.bottom > first.top && shield.top < first.bottom };`);
      assert.deepEqual(footer, { versionLines: 1, shieldBesideText: true });
    });

    // Signed in through the account commands: the driver's clicks miss their target at 125 %.
    const first = await app.invoke("auth_login", { email: DEMO.email, password: DEMO.password });
    assert.equal(first.value?.twoFactorRequired, true, JSON.stringify(first));
    const second = await app.invoke("auth_login_2fa", { code: await currentTotp(service.url, DEMO.email) });
    assert.equal(second.value?.signedIn, true, JSON.stringify(second));
    await reload(app);
    await element(app, 'nav[aria-label="Main"]');

    for (const [path, heading] of SMALL_PAGES) {
      await t.test(`/${path}`, async () => {
        await app.session.execute("location.hash = arguments[0];", [`#/${path}`]);
        await byText(app, "main h1", heading);
        await settled(app, `the ${heading} page to finish loading`);
        await screenshot(app, `small-${path || "overview"}`);
        await assertFits(app, `/${path} at 125 % in the smallest window`);
        await assertWordsWhole(app, "main", `/${path} at 125 % in the smallest window`);
        await assertTermsWhole(app, "main", `/${path} at 125 % in the smallest window`);
        assert.deepEqual(await cutSelections(app, "main"), [], `/${path} at 125 % in the smallest window: a selection cuts its choice`);
        if (path === "") {
          const times = await app.session.execute('return document.querySelectorAll("main .lm-timeline time").length;');
          assert.ok(times > 0, "the demo's overview lists recent activity");
          await app.session.execute('document.querySelector("main .lm-timeline").scrollIntoView();');
          await screenshot(app, "small-overview-activity");
        }
        if (path === "data-tree") {
          await assertRowLabelsWhole(app, DATA_TREE_ROWS, "/data-tree at 125 % in the smallest window");
          const values = await valueLines(app);
          assert.ok(values.length > 0, "the demo's data tree has values");
          const cramped = values.filter((v) => v.lines > Math.ceil(v.length / 10));
          assert.deepEqual(cramped, [], "a data-tree value is squeezed below ten characters a line");
        }
        if (path === "paths") {
          const chips = await app.session.execute('return document.querySelectorAll("main .lm-paths__chip .lm-engraved").length;');
          assert.ok(chips > 0, "the demo's paths offer fix chips");
        }
      });
    }

    // The demo's own values: web addresses and hosts with hyphens and slashes, the fixes' commands.
    // Where a line happens to end depends on the width, so the pages whose rows are full of them
    // are read in windows from the smallest up to the default's width.
    await t.test("the demo's own values", async () => {
      await longTexts(0);
      try {
        for (const [path, heading, sweep] of DEMO_PAGES) {
          await app.session.execute("location.hash = arguments[0];", [`#/${path}`]);
          await reload(app);
          await byText(app, "main h1", heading);
          await settled(app, `the ${heading} page to finish loading`);
          await screenshot(app, `small-demo-${path || "overview"}`);
          if (path === "") {
            await app.session.execute('document.querySelector("main .lm-timeline").scrollIntoView();');
            await screenshot(app, "small-demo-overview-activity");
          }
          if (path === "fixes") {
            const fixes = await app.session.execute('return document.querySelector("main .lm-fixes__list").textContent;');
            assert.ok(
              fixes.includes("git config --global") && fixes.includes("gitlab.com/mira-dev"),
              "the demo's fixes hold a command and a web address",
            );
            await app.session.execute(
              '[...document.querySelectorAll("main .lm-fixes__how")].find((p) => p.textContent.includes("git config")).scrollIntoView({ block: "center" });',
            );
            await screenshot(app, "small-demo-fixes-command");
          }
          const broken = [];
          for (let width = SMALLEST.width; width <= (sweep ? 1360 : SMALLEST.width); width += 40) {
            await resize(app, { width, height: SMALLEST.height });
            await settled(app, `the ${heading} page to settle at ${width} px`);
            await assertFits(app, `/${path} at 125 % in a window ${width} px wide with the demo's values`);
            broken.push(...(await brokenTerms(app, "main")).map((term) => `${term} at ${width} px`));
          }
          if (sweep) await resize(app, SMALLEST);
          assert.deepEqual(broken, [], `/${path} at 125 % with the demo's values: a time, number, command option or address breaks inside`);
        }
      } finally {
        await longTexts(LENGTH);
      }
    });

    assert.deepEqual(await policyViolations(app), []);
  }),
);
