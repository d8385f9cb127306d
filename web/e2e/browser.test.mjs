// The built interface in headless Debian chromium, served under the program's content security
// policy, with the shell's bridge replaced by a recorded double (lib/recorded_bridge.mjs).
//
//   LUMARTH_WEB_DIST=build/web-dist LUMARTH_ARTEFACTS=build/artefacts node --test web/e2e/*.test.mjs
//
// Every screen checked here must render without a policy violation, without a console error and
// without a serious or critical accessibility finding; screenshots go to the artefacts folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { chromium } from "playwright-core";

import { dial_name, model_score, model_view } from "./lib/node_model.mjs";
import { bridge_script, program_replies, record_service } from "./lib/recorded_bridge.mjs";
import { serve } from "./lib/static_server.mjs";

const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

const DIST = process.env.LUMARTH_WEB_DIST;
const ARTEFACTS = process.env.LUMARTH_ARTEFACTS ?? "/tmp/lumarth-web-artefacts";
const CHROMIUM = process.env.LUMARTH_CHROMIUM ?? "/usr/bin/chromium";
const ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

// What the signed-in window reads (the frame and the overview), as the service double answers.
const RECORDED_ROUTES = {
  "scans.latest": "/v1/scans/latest",
  "watch.settings.get": "/v1/watch/settings",
  "watch.events.list": "/v1/watch/events?limit=100",
  "relay.peers.list": "/v1/relay/peers",
  "graph.get": "/v1/graph",
  "actions.list": "/v1/actions",
  "accounts.list": "/v1/accounts",
  "accounts.providers": "/v1/accounts/providers",
  "connections.list": "/v1/connections",
  "connections.findings.list": "/v1/connections/findings",
  // The monthly report of the month the run starts in (the page opens on the current UTC month).
  "reports.monthly": `/v1/reports/monthly?month=${new Date().toISOString().slice(0, 7)}`,
};

// Every other read of a page that needs no path parameter, so that each page shows the demo
// account's data when the suite visits them all.
const PAGE_READS = Object.fromEntries(
  JSON.parse(readFileSync(new URL("../../contract/routes.json", import.meta.url), "utf8"))
    .filter((r) => r.method === "GET" && r.uiCallable && !r.path.includes(":") && r.path.startsWith("/v1/"))
    .map((r) => [r.id, r.path]),
);

let browser;
let site;
let recorded;

before(async () => {
  assert.ok(DIST, "LUMARTH_WEB_DIST names the built interface (the build folder's web-dist)");
  mkdirSync(ARTEFACTS, { recursive: true });
  site = await serve(realpathSync(DIST));
  recorded = await record_service(RECORDED_ROUTES, PAGE_READS);
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
});

after(async () => {
  await browser?.close();
  await site?.close();
});

// A page of the interface with everything it reports collected: policy violations (as the page
// sees them and as the console reports them), console errors and uncaught exceptions.
async function open(hash, { signedIn, commands = {} }) {
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
  const page = await context.newPage();
  const report = { violations: [], consoleErrors: [], pageErrors: [] };
  page.on("console", (message) => {
    if (message.type() === "error") report.consoleErrors.push(message.text());
    if (/Content Security Policy/i.test(message.text())) report.violations.push(message.text());
  });
  page.on("pageerror", (error) => report.pageErrors.push(String(error)));
  await page.addInitScript(bridge_script({ commands: { ...program_replies({ signedIn }), ...commands }, routes: recorded }));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      console.error(`Content Security Policy: ${event.violatedDirective} refused ${event.blockedURI}`);
    });
  });
  await page.goto(`${site.url}/index.html${hash}`);
  return { page, report, close: () => context.close() };
}

// Serious and critical findings only: the others are advice, not barriers.
async function barriers(page) {
  await page.evaluate(AXE);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

function assertClean(report) {
  assert.deepEqual(report.violations, [], "policy violations");
  assert.deepEqual(report.pageErrors, [], "uncaught errors");
  assert.deepEqual(report.consoleErrors, [], "console errors");
}

const calls = (page) => page.evaluate(() => window.__lumarth_calls);

describe("the built interface in chromium", () => {
  test("the sign-in screen: no policy violation, no console error, no barrier", async () => {
    const from = site.requests.length;
    const { page, report, close } = await open("", { signedIn: false });
    try {
      await page.getByRole("heading", { name: "Sign in" }).waitFor();
      await page.getByText("Version 0.3.5").waitFor();
      assert.deepEqual(await barriers(page), []);
      await page.screenshot({ path: join(ARTEFACTS, "browser-sign-in.png") });
      assertClean(report);

      const seen = await calls(page);
      assert.equal(seen.filter((c) => c.cmd === "app_ready").length, 1, "app_ready once");
      // Rating passwords is not needed to sign in, so the estimator is not fetched; nor is anything
      // of a signed-in session: its shell, the route contract or any page.
      const fetched = site.requests.slice(from);
      assert.deepEqual(fetched.filter((p) => /\/assets\/(dist|decompress)-/.test(p)), []);
      assert.deepEqual(fetched.filter((p) => /\/assets\/(signed_in|page-)/.test(p)), []);
      assert.equal(fetched.filter((p) => /\/assets\/sign_in-[\w-]{8}\.js$/.test(p)).length, 1, "the sign-in screen's script");
    } finally {
      await close();
    }
  });

  test("rating a new password loads the estimator on demand, under the policy", async () => {
    const { page, report, close } = await open("", { signedIn: false });
    try {
      await page.getByRole("button", { name: "Create an account" }).click();
      await page.getByLabel("Email", { exact: true }).fill("new.person@example.org");
      await page.getByLabel("New password", { exact: true }).fill("copper violin margin tundra");
      await page.getByText("Very strong").waitFor();
      await page.getByLabel("Repeat password", { exact: true }).fill("copper violin margin tundra");
      assert.equal(await page.getByRole("button", { name: "Create account" }).isEnabled(), true);

      const chunks = site.requests.filter((p) => /\/assets\/(dist|decompress)-/.test(p));
      assert.deepEqual(
        [chunks.filter((p) => p.includes("/dist-")).length, chunks.filter((p) => p.includes("/decompress-")).length],
        [3, 1],
        `estimator chunks: ${chunks.join(", ")}`,
      );
      assert.deepEqual(await barriers(page), []);
      await page.screenshot({ path: join(ARTEFACTS, "browser-create-account.png") });
      assertClean(report);
    } finally {
      await close();
    }
  });

  test("signed in: the shell shows the service's state in the title bar", async () => {
    const { page, report, close } = await open("#/", { signedIn: true });
    try {
      const status = page.getByRole("list", { name: "Status" });
      await status.getByText("Watch is on").waitFor();
      await status.getByText("Relay: 1 connection").waitFor();
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      assert.deepEqual(await barriers(page), []);
      await page.screenshot({ path: join(ARTEFACTS, "browser-shell.png") });
      assertClean(report);
      const routes = (await calls(page)).filter((c) => c.cmd === "api_request").map((c) => c.args.route);
      assert.ok(routes.includes("watch.events.list"), `routes called: ${routes.join(", ")}`);
    } finally {
      await close();
    }
  });

  test("an unknown route shows the page error and logs its kind", async () => {
    const { page, report, close } = await open("#/no-such-page", { signedIn: true });
    try {
      await page.getByRole("heading", { name: "This page couldn’t be shown" }).waitFor();
      await page.getByRole("button", { name: "Go to overview" }).waitFor();
      assert.deepEqual(await barriers(page), []);
      await page.screenshot({ path: join(ARTEFACTS, "browser-unknown-route.png") });
      assertClean(report);
      const logged = (await calls(page)).filter((c) => c.cmd === "log_event").map((c) => c.args);
      assert.deepEqual(logged, [{ level: "error", event: "ui.page_failed", fields: { kind: "unknown" } }]);
    } finally {
      await close();
    }
  });
});

describe("each page's script in chromium", () => {
  // The script of a page is fetched when the page is first visited, never before, and only once;
  // every page draws under the policy with the style sheet that comes with its script.
  test("a signed-in start fetches the overview's script alone; each page's comes on its first visit", async () => {
    const from = site.requests.length;
    const { page, report, close } = await open("#/", { signedIn: true });
    const scripts = () =>
      site.requests
        .slice(from)
        .map((p) => p.match(/^\/assets\/(page-[a-z-]+)-[\w-]{8}\.js$/)?.[1])
        .filter(Boolean);
    try {
      await page.getByRole("heading", { level: 1, name: "Overview" }).waitFor();
      assert.deepEqual(scripts(), ["page-overview"]);
      const rail = page.getByRole("navigation", { name: "Main" });
      const targets = await rail.getByRole("link").evaluateAll((links) => links.map((a) => a.getAttribute("href")));
      assert.equal(targets.length, 22);
      const visit = async (target) => {
        await rail.locator(`a[href="${target}"]`).click();
        await page.waitForFunction((hash) => window.location.hash === hash, target);
        await page.locator("main h1").first().waitFor();
        assert.equal(await page.getByText("This page couldn’t be shown").count(), 0, target);
      };
      for (const target of targets) {
        const path = target.replace(/^#\/?/, "");
        await visit(target);
        const name = `page-${path || "overview"}`;
        assert.equal(scripts().filter((s) => s === name).length, 1, `${name} fetched once`);
        // The style sheets that came with the page's script are in force.
        assert.equal(await page.evaluate(() => [...document.styleSheets].every((sheet) => sheet.cssRules.length > 0)), true);
        await page.screenshot({ path: join(ARTEFACTS, `browser-page-${path || "overview"}.png`) });
      }
      // A second visit fetches nothing again.
      for (const target of targets) await visit(target);
      assert.equal(scripts().length, targets.length, "no script fetched twice");
      assertClean(report);
    } finally {
      await close();
    }
  });
});

describe("the overview in chromium, against the recorded seed", () => {
  const DAY = 24 * 3600 * 1000;
  // The lenses in the order the test visits them: the page opens on "Persistent", and coming back
  // to it reads the ranking the page already holds.
  const LENSES = [
    { lens: "persistent", label: "Persistent", click: false },
    { lens: "casual", label: "Casual search", click: true },
    { lens: "aggregator", label: "Data aggregator", click: true },
    { lens: "persistent", label: "Persistent", click: true },
  ];

  // Waits for the dial to carry `name`; if it does not, fails with the name it carries.
  async function dialNamed(page, name) {
    const dial = page.locator("svg.lm-dial[role=img]");
    try {
      await page.getByRole("img", { name, exact: true }).waitFor({ timeout: 10_000 });
    } catch {
      assert.equal(await dial.getAttribute("aria-label"), name, "the dial's accessible name");
    }
  }

  test("the dial names the model's score under each observer lens; the whole page shows", async () => {
    const graph = recorded["graph.get"];
    const { page, report, close } = await open("#/", { signedIn: true });
    try {
      const lenses = page.getByRole("radiogroup", { name: "Observer lens" });
      for (const { lens, label, click } of LENSES) {
        const expected = await model_view(graph, lens);
        if (click) await lenses.getByRole("radio", { name: label, exact: true }).click();
        assert.equal(
          await lenses.getByRole("radio", { name: label, exact: true }).getAttribute("aria-checked"),
          "true",
          `${label} is the chosen lens`,
        );
        await dialNamed(page, dial_name(await model_score(graph, lens)));

        // The fix the model ranks first under this lens, once the page has ranked them.
        const fix = page.getByRole("region", { name: "Recommended fix", exact: true });
        if (expected.fixes.length > 0) {
          await fix.getByText(expected.fixes[0].title, { exact: true }).waitFor();
        } else {
          await page.locator(".lm-skeleton").first().waitFor({ state: "detached" });
          assert.equal(await fix.count(), 0, `no fix to recommend under ${label}`);
        }

        const paths = page.getByRole("region", { name: "Exposure paths", exact: true });
        if (expected.paths.length > 0) {
          await paths.getByRole("link", { name: `See all ${expected.paths.length}`, exact: true }).waitFor();
        } else {
          await paths.getByText("No exposure paths under this lens.").waitFor();
        }
        assert.deepEqual(await barriers(page), [], `barriers under ${label}`);
      }

      const fixed = (await model_view(graph)).fixes.length > 0;
      const headings = ["Identity graph", "Connections", "Recent activity", "Exposure paths"];
      for (const name of fixed ? [...headings, "Recommended fix"] : headings) {
        await page.getByRole("heading", { name, level: 2, exact: true }).waitFor();
      }
      // The preview is the graph canvas, still: a group of one button per item, each opening the
      // graph page.
      const preview = page.getByRole("group", { name: "Identity graph preview", exact: true });
      assert.equal(await preview.getByRole("button").count(), graph.nodes.filter((n) => n.verification !== "dismissed").length);
      await page.getByRole("region", { name: "Connections", exact: true }).getByRole("button").first().waitFor();

      // Recent activity: the latest scan, the fixes completed and what was found in the last two
      // weeks; findings from before that are left out.
      const activity = page.getByRole("region", { name: "Recent activity", exact: true });
      const scan = recorded["scans.latest"].scan;
      assert.equal(scan.status, "completed", "the seed's latest scan is finished");
      // The scan scored the graph the dial shows, so the activity line and the dial agree.
      assert.equal(scan.score, await model_score(graph, "persistent"), "the latest scan's score");
      await activity
        .getByRole("listitem")
        .filter({ hasText: "Scan completed" })
        .filter({ hasText: `Linkability ${scan.score}` })
        .waitFor();
      for (const action of recorded["actions.list"].actions.filter((a) => a.status === "completed")) {
        await activity.getByText(`Fix completed: ${action.title}`, { exact: true }).waitFor();
      }
      const age = (time) => Date.now() - Date.parse(time);
      const found = graph.nodes.filter((node) => node.verification === "discovered");
      const recent = found.filter((node) => age(node.firstSeenAt) < 13 * DAY);
      const older = found.filter((node) => age(node.firstSeenAt) > 15 * DAY);
      assert.ok(recent.length > 0 && older.length > 0, "the seed has findings on both sides of two weeks");
      for (const node of recent) await activity.getByText(`Found: ${node.label}`, { exact: true }).waitFor();
      for (const node of older) assert.equal(await activity.getByText(`Found: ${node.label}`).count(), 0, node.label);

      // The window scrolls its main area, not the document: the screenshot is taken in a window
      // grown until it holds the whole page (the page's layout follows the window's size, so one
      // step may not be enough).
      const main = page.getByRole("main");
      for (let step = 0; step < 4; step += 1) {
        const below = await main.evaluate((element) => element.scrollHeight - element.clientHeight);
        if (below <= 0) break;
        await page.setViewportSize({ width: 1360, height: page.viewportSize().height + below });
      }
      await page.screenshot({ path: join(ARTEFACTS, "browser-overview.png") });
      assertClean(report);
    } finally {
      await close();
    }
  });
});

describe("the monthly report printed by chromium", () => {
  // The same page the program prints through WebKit's print operation (tests/e2e/account_pages),
  // here as chromium's PDF of it on A4: its page count and time are the figure to compare with.
  test("every section prints whole, without the controls, the rail or the title bar", async (t) => {
    const report = recorded["reports.monthly"];
    const { page, report: seen, close } = await open("#/reports", { signedIn: true });
    try {
      await page.locator("main .lm-report__footer").waitFor();
      const sections = await page.locator("main h2").allTextContents();
      assert.deepEqual(sections, ["Your score", "This month", "New breaches at your services", "What to do next"]);

      const started = performance.now();
      const pdf = await page.pdf({ format: "A4", printBackground: true });
      const seconds = (performance.now() - started) / 1000;
      const file = join(ARTEFACTS, "browser-report.pdf");
      writeFileSync(file, pdf);
      const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
      const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
      t.diagnostic(`chromium printed ${pages} page(s) in ${seconds.toFixed(2)} s`);

      const text = execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" }).replace(/\s+/g, " ");
      let at = 0;
      for (const heading of [await page.locator("main h1").textContent(), ...sections]) {
        const found = text.indexOf(heading, at);
        assert.ok(found >= 0, `"${heading}" is printed after what precedes it`);
        at = found;
      }
      for (const line of report.recommendations) assert.ok(text.includes(line), `recommendation "${line}"`);
      assert.ok(text.includes("Breach data: Have I Been Pwned (CC BY 4.0)."), "the footer");
      for (const absent of ["Print or save as PDF", "Identity graph", "Watch is on"]) {
        assert.ok(!text.includes(absent), `"${absent}" is not printed`);
      }
      assertClean(seen);
    } finally {
      await close();
    }
  });
});

// The inbox commands as the program answers them (their records are the program's own, so they
// are written out here as the mail-view tests of the program read them).
const INBOX_REPLIES = {
  mail_inbox_mailboxes: [
    { id: "8f6c1b1e-8a51-4b8e-9a52-2f3c1d0e9b11", address: "reader@mail.example", provider: "imap" },
    { id: "0b7d6c5a-4e3f-4a2b-8c1d-9e8f7a6b5c4d", address: "work@mail.example", provider: "gmx" },
  ],
  mail_inbox_list: {
    messages: [
      { uid: 42, from: { name: "Bank Support", address: "alerts@bank-secure.example" }, to: { name: null, address: "reader@mail.example" }, subject: "Confirm your account now", date: new Date(Date.now() - 3600_000).toISOString(), size: 18_000, hasAttachments: true, listUnsubscribe: false, seen: false },
      { uid: 41, from: { name: null, address: "news@weekly.example" }, to: null, subject: "This week in privacy", date: "2025-11-02T08:00:00Z", size: 52_000, hasAttachments: false, listUnsubscribe: true, seen: true },
      { uid: 39, from: { name: null, address: "" }, to: null, subject: "", date: null, size: 900, hasAttachments: false, listUnsubscribe: false, seen: true },
    ],
    hasMore: false,
    total: 3,
  },
  mail_inbox_read: {
    mailboxId: "8f6c1b1e-8a51-4b8e-9a52-2f3c1d0e9b11",
    uid: 42,
    from: { name: "Bank Support", address: "alerts@bank-secure.example" },
    fromClaims: "Bank",
    to: [{ name: "Reader", address: "reader@mail.example" }, { name: null, address: "other@mail.example" }],
    cc: [],
    replyTo: null,
    subject: "Confirm your account now",
    date: "2025-11-03T09:30:00Z",
    text: "Dear customer,\n\nconfirm your account within 24 hours.\n\nYour Bank",
    textTruncated: false,
    html: false,
    frameUrl: null,
    links: [
      { text: "www.bank.example", href: "https://bank-secure.example/login", host: "bank-secure.example", misleading: true },
      { text: "Write to us", href: "mailto:help@bank-secure.example", host: "", misleading: false },
    ],
    attachments: [{ name: "statement.pdf", size: 1_048_575, contentType: "application/pdf" }],
    inlineImages: 0,
    remoteImagesBlocked: 3,
    trackersBlocked: 1,
    unsubscribe: false,
    finding: { kind: "securityAlert", domain: "bank-secure.example" },
    canary: null,
  },
  mail_inbox_close: null,
  "plugin:opener|open_url": null,
};

describe("the inbox in chromium, with the program's recorded replies", () => {
  test("the list, a message with its notes, links and attachment; keys move the focus", async () => {
    const { page, report, close } = await open("#/inbox", { signedIn: true, commands: INBOX_REPLIES });
    try {
      await page.getByRole("heading", { name: "Inbox", level: 1 }).waitFor();
      await page.getByText("3 mails").waitFor();
      const list = page.getByRole("listbox", { name: "Inbox" });
      assert.equal(await list.getByRole("option").count(), 3);
      assert.equal(await list.getByRole("option").nth(2).getByText("Unknown sender").count(), 1);
      assert.equal(await list.getByRole("option").nth(2).getByText("(no subject)").count(), 1);

      await list.getByRole("option").first().focus();
      await page.keyboard.press("End");
      assert.equal(await list.getByRole("option").nth(2).evaluate((e) => e === document.activeElement), true);
      await page.keyboard.press("ArrowDown");
      assert.equal(await list.getByRole("option").nth(2).evaluate((e) => e === document.activeElement), true);
      await page.keyboard.press("Home");
      await page.keyboard.press("Enter");

      const reading = page.getByRole("region", { name: "Reading pane" });
      await reading.getByRole("heading", { name: "Confirm your account now" }).waitFor();
      await reading.getByText("The name says Bank, but it was sent from bank-secure.example").waitFor();
      await reading.getByText("To Reader <reader@mail.example> and 1 more", { exact: false }).waitFor();
      for (const note of ["1 link goes somewhere other than its text says", "Security mail from bank-secure.example", "1 tracker blocked", "3 remote images blocked"]) {
        await reading.getByText(note, { exact: true }).waitFor();
      }
      await reading.getByText("Goes to bank-secure.example").waitFor();
      await reading.getByText("1024 KB").waitFor();
      assert.equal(await reading.locator("iframe").count(), 0, "no frame without a view page");
      assert.equal(await list.getByRole("option").first().getAttribute("aria-selected"), "true");

      await reading.getByRole("button", { name: /mailto:help@bank-secure\.example/ }).click();
      await page.waitForFunction(() => window.__lumarth_calls.some((c) => c.cmd === "plugin:opener|open_url"));
      const seen = await calls(page);
      assert.deepEqual(
        seen.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => c.args),
        [{ url: "mailto:help@bank-secure.example" }],
        "a mailto link goes to the mail program",
      );
      const reads = seen.filter((c) => c.cmd === "mail_inbox_read").map((c) => c.args);
      assert.deepEqual(reads, [{ mailboxId: "8f6c1b1e-8a51-4b8e-9a52-2f3c1d0e9b11", uid: 42 }]);
      const lists = seen.filter((c) => c.cmd === "mail_inbox_list").map((c) => c.args);
      assert.deepEqual(lists, [{ mailboxId: "8f6c1b1e-8a51-4b8e-9a52-2f3c1d0e9b11", beforeUid: null, limit: 50 }]);

      assert.deepEqual(await barriers(page), []);
      await page.screenshot({ path: join(ARTEFACTS, "browser-inbox.png") });
      assertClean(report);

      // Leaving the page ends the session.
      await page.evaluate(() => (location.hash = "#/"));
      await page.waitForFunction(() => window.__lumarth_calls.some((c) => c.cmd === "mail_inbox_close"));
    } finally {
      await close();
    }
  });
});
