// The user's own pages in the real program against the service double: two-step sign-in turned off
// and on again through the QR code the page draws (read back from a screenshot by zbarimg), the
// data export saved through the desktop's save dialog with every part, the interface size and
// motion applied the moment they are chosen, the monthly report's month typed key by key into
// WebKitGTK's month field (the heading and the report follow every month the field holds), and
// the monthly report printed through WebKit's print operation into a PDF (the test build prints to
// a file instead of opening the dialog) with every section whole. Each page is also kept as a
// screenshot at the window's default size.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { totpAt } from "../../tools/service-double/src/totp.js";
import { byText, element, policyViolations, signInThroughUi, typeInto, watchPolicyViolations } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { stop, waitFor } from "./lib/process.mjs";
import { DATA_TREE_ROWS, SECURITY_ROWS, assertRowLabelsWhole, textLines } from "./lib/rows.mjs";
import { saveAs, saveDialog } from "./lib/save_dialog.mjs";
import { DEMO, currentTotp, httpSession, startServiceDouble } from "./lib/service_double.mjs";
import { asPageReads } from "./lib/web_contract.mjs";

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

let service;
test.before(async () => {
  service = await startServiceDouble();
});
test.after(async () => {
  if (service) await stop(service.child);
});

// Every test starts from the double's seed; the program's stored session from an earlier test is
// then no longer accepted and the test signs in afresh.
async function resetDouble() {
  const reply = await fetch(`${service.url}/__double/reset`, { method: "POST" });
  assert.equal(reply.status, 200);
}

const artifacts = () => {
  const dir = process.env.LUMARTH_E2E_ARTIFACTS;
  if (dir) mkdirSync(dir, { recursive: true });
  return dir;
};

async function keep(app, name) {
  const dir = artifacts();
  if (!dir) return;
  // After the next two frames: on a busy machine the first shot after a change can be unpainted.
  await app.session.executeAsync(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));",
  );
  writeFileSync(join(dir, `${name}.png`), Buffer.from(await app.session.screenshot(), "base64"));
}

async function signIn(app) {
  await app.interfaceReady();
  await watchPolicyViolations(app);
  await signInThroughUi(app, service.url, DEMO);
  await byText(app, "h1", "Overview", { timeout: 30000 });
}

async function go(app, hash, heading) {
  await app.session.execute("location.hash = arguments[0];", [hash]);
  await byText(app, "h1", heading);
}

// Waits until nothing on the page is loading any more.
async function settled(app) {
  await waitFor(
    () =>
      app.session.execute(
        `return document.querySelector('.lm-skeleton, [aria-busy="true"]') === null &&
           document.getAnimations().every((a) => a.playState !== "running");`,
      ),
    { what: "the page to finish loading", timeout: 30000 },
  );
}

async function button(app, text, within = "main") {
  return byText(app, `${within} button`, text);
}

// Real key presses to an element (WebDriver's own clicks miss their target while the interface is
// zoomed to another size than 100 %, so controls are worked from the keyboard there).
const KEY = { left: "\uE012", right: "\uE014", enter: "\uE007" };

// The field whose label reads `label`.
async function field(app, label) {
  const found = await waitFor(
    () =>
      app.session.execute(
        `const label = [...document.querySelectorAll("main label")].find((l) => l.textContent.trim() === arguments[0]);
         return label ? document.getElementById(label.htmlFor) : null;`,
        [label],
      ),
    { what: `the field "${label}"` },
  );
  return { session: app.session, id: found[ELEMENT_KEY] };
}

test("two-step sign-in is turned off, then on again through the QR code with a code from its key", { timeout: 240000 }, async (t) => {
  await resetDouble();
  return withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await signIn(app);
    await go(app, "#/settings?tab=security", "Settings");
    await byText(app, "main .lm-badge", "On");
    await settled(app);
    await keep(app, "settings-security");
    await assertRowLabelsWhole(app, SECURITY_ROWS, "/settings, Security");

    await (await button(app, "Turn off")).click();
    await typeInto(await field(app, "Your password"), DEMO.password);
    await typeInto(await field(app, "Code from your authenticator app, or a backup code"), await currentTotp(service.url, DEMO.email));
    await (await byText(app, "main button.lm-button--danger", "Turn off")).click();
    await byText(app, "main .lm-badge", "Off");
    await byText(app, "main .lm-settings__row-title", "Two-step sign-in turned off");

    await (await button(app, "Turn on two-step sign-in")).click();
    await typeInto(await field(app, "Your password"), DEMO.password);
    await (await button(app, "Continue")).click();
    const qr = await element(app, 'main svg[role="img"][aria-label="QR code for your authenticator app"]');
    await keep(app, "settings-two-step-scan");

    // The code as the program draws it, read by a real decoder.
    const png = await app.session._call("GET", `/element/${qr.id}/screenshot`);
    const dir = artifacts() ?? process.env.LUMARTH_SESSION_DIR;
    const file = join(dir, "two-step-qr.png");
    writeFileSync(file, Buffer.from(png, "base64"));
    const uri = execFileSync("zbarimg", ["--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", file], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    }).trim();
    const url = new URL(uri);
    assert.equal(url.protocol, "otpauth:");
    assert.equal(url.host, "totp");
    assert.equal(decodeURIComponent(url.pathname), "/Lumarth:demo@lumarth.test");
    const secret = url.searchParams.get("secret");
    // The key shown for typing by hand is the key in the code.
    const shown = await app.session.execute('return document.querySelector("main .lm-settings__secret").textContent;');
    assert.equal(shown.replace(/ /g, ""), secret);

    const code = totpAt(secret, Math.floor(Date.now() / 1000));
    await typeInto(await field(app, "Code from the app"), `${code.slice(0, 3)} ${code.slice(3)}`);
    await (await button(app, "Turn on")).click();
    await byText(app, "main h3", "Save your backup codes");
    const codes = await app.session.execute(
      'return [...document.querySelectorAll("main ol[aria-label=\\"Backup codes\\"] li")].map((li) => li.textContent);',
    );
    assert.equal(codes.length, 8);
    await keep(app, "settings-backup-codes");
    await (await button(app, "I saved them")).click();
    await byText(app, "main p", "8 backup codes left.");

    // The service now asks for codes of the new key: the double's authenticator and a backup code
    // both sign in.
    const totp = await (await fetch(`${service.url}/__double/totp?email=${encodeURIComponent(DEMO.email)}`)).json();
    assert.equal(totp.secret, secret);
    const login = await (
      await fetch(`${service.url}/v1/auth/login`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ email: DEMO.email, password: DEMO.password, client: "desktop" }),
      })
    ).json();
    const second = await fetch(`${service.url}/v1/auth/login/2fa`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ challenge: login.challenge, code: codes[0], client: "desktop" }),
    });
    assert.equal(second.status, 200);
    assert.deepEqual(await policyViolations(app), []);
  });
});

// The export's parts, in the file's order, with the route each part holds the reply of.
const PARTS = [
  ["account", "users.me", "/v1/me"],
  ["sessions", "auth.sessions.list", "/v1/auth/sessions"],
  ["securityActivity", "auth.security-events", "/v1/auth/security-events"],
  ["twoStepSignIn", "auth.2fa.status", "/v1/auth/2fa"],
  ["accounts", "accounts.list", "/v1/accounts"],
  ["identityGroups", "groups.list", "/v1/identity-groups"],
  ["identityGraph", "graph.get", "/v1/graph"],
  ["scanHistory", "graph.snapshots", "/v1/graph/snapshots"],
  ["fixes", "actions.list", "/v1/actions"],
  ["watchSettings", "watch.settings.get", "/v1/watch/settings"],
  ["watchAlerts", "watch.events.list", "/v1/watch/events?limit=200"],
  ["lock", "lock.active", "/v1/lock/incidents/active"],
  ["removals", "reborn.removals.list", "/v1/removals"],
  ["lookAlikes", "mirror.candidates.list", "/v1/mirror/candidates"],
  ["canaryAddresses", "canary.aliases.list", "/v1/aliases"],
  ["canaryInbox", "canary.messages.list", "/v1/aliases/messages"],
  ["relayConnections", "relay.peers.list", "/v1/relay/peers"],
  ["routeProfiles", "routes.profiles.list", "/v1/route-profiles"],
  ["connections", "connections.list", "/v1/connections"],
  ["mailFindings", "connections.findings.list", "/v1/connections/findings"],
];
// Parts whose records the program's reads change on the way (sessions are used, a scan may
// finish): for these the file only has to hold the reply's own members.
const LIVE = new Set(["sessions", "identityGraph", "scanHistory"]);

test("Export my data saves every part through the save dialog", { timeout: 240000 }, async (t) => {
  await resetDouble();
  return withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await signIn(app);
    await go(app, "#/settings?tab=account", "Settings");
    await byText(app, "main .lm-settings__email", DEMO.email);
    await settled(app);
    await keep(app, "settings-account");

    const folder = join(app.profile.root, "exports");
    mkdirSync(folder, { recursive: true });
    const target = join(folder, "my-lumarth-data.json");
    await (await button(app, "Export my data")).click();
    const dialog = await saveDialog(app);
    await saveAs(dialog, target);
    await byText(app, "main [role=status]", "Saved.", { timeout: 30000 });

    const text = readFileSync(target, "utf8");
    assert.ok(text.endsWith("}\n"), "the file ends with a line break");
    assert.ok(text.startsWith('{\n  "format": "lumarth-export-1",\n'), "two-space indent");
    const file = JSON.parse(text);
    assert.deepEqual(Object.keys(file), ["format", "exportedAt", "appVersion", "data"]);
    const info = await app.invoke("app_info");
    assert.equal(file.appVersion, info.value.version);
    assert.deepEqual(Object.keys(file.data), PARTS.map(([key]) => key));
    assert.ok(!JSON.stringify(file.data.canaryInbox).includes("unavailable"), "every message was read");

    // Each part holds what the service answers to its route, as the page reads it, or says it
    // could not be read when the service has no answer for it.
    const http = await httpSession(service.url, DEMO);
    for (const [key, id, path] of PARTS) {
      const direct = await http.get(path).then(
        async (reply) => ({ reply: await asPageReads(id, reply) }),
        (error) => ({ error }),
      );
      if (direct.error) {
        assert.deepEqual(file.data[key], { unavailable: "Could not be read. Try the export again." }, `${key}: ${direct.error.message}`);
        continue;
      }
      const part = file.data[key];
      if (key === "canaryAddresses") {
        assert.deepEqual(part.aliases, direct.reply.aliases);
        assert.deepEqual(part.events.map((e) => e.alias), direct.reply.aliases.map((a) => a.address));
        assert.ok(part.events.every((e) => Array.isArray(e.events)), "every address's events were read");
      } else if (key === "canaryInbox") {
        assert.deepEqual(part.messages.map((m) => m.id), direct.reply.messages.map((m) => m.id));
        assert.ok(part.messages.every((m) => typeof m.text === "string"), "every message was read in full");
      } else if (LIVE.has(key)) {
        assert.deepEqual(Object.keys(part), Object.keys(direct.reply), key);
      } else {
        assert.deepEqual(part, direct.reply, key);
      }
    }
    assert.ok(file.data.account.email === DEMO.email);
  });
});

test("the interface size and motion apply the moment they are chosen, and are saved", { timeout: 240000 }, async (t) => {
  await resetDouble();
  return withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await signIn(app);
    await go(app, "#/settings?tab=app", "Settings");
    await settled(app);
    await keep(app, "settings-app");

    const scale = () => app.session.execute('return document.documentElement.style.getPropertyValue("--lm-ui-scale");');
    assert.equal(await scale(), "1");
    await (await byText(app, 'main [role="radio"]', "110\u00a0%")).click();
    await waitFor(async () => (await scale()) === "1.1", { what: "the interface to grow to 110 %" });
    // Two steps left of 110 % is 90 %.
    await typeInto(await byText(app, 'main [role="radio"]', "110\u00a0%"), KEY.left);
    await typeInto(await byText(app, 'main [role="radio"]', "100\u00a0%"), KEY.left);
    await waitFor(async () => (await scale()) === "0.9", { what: "the interface to shrink to 90 %" });

    assert.equal(await app.session.execute('return document.documentElement.getAttribute("data-motion");'), "system");
    await typeInto(await byText(app, 'main [role="radio"]', "Follow Linux"), KEY.right);
    await waitFor(
      async () => (await app.session.execute('return document.documentElement.getAttribute("data-motion");')) === "reduced",
      { what: "motion to turn reduced" },
    );
    // Reduced motion shortens the interface's own durations at once.
    assert.equal(
      await app.session.execute('return getComputedStyle(document.documentElement).getPropertyValue("--lm-dur-4").trim();'),
      "0s",
    );

    const saved = JSON.parse(readFileSync(join(app.profile.configDir, "settings.json"), "utf8"));
    assert.equal(saved.interfaceSize, "90");
    assert.equal(saved.motion, "reduced");
    // Nothing was reloaded on the way: the session and the page are the same.
    assert.match(await app.session.execute("return location.hash;"), /tab=app/);
  });
});

// Presses one key (with Shift held for `shift`) as the keyboard does, to whatever has the focus.
function press(app, key) {
  return app.session._call("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }],
  });
}

const reportTitle = (month) =>
  `Monthly report · ${new Intl.DateTimeFormat("en-US", { month: "long", timeZone: "UTC" }).format(Date.UTC(2000, Number(month.slice(5)) - 1, 1))} ${month.slice(0, 4)}`;

test("a month typed key by key into the report's field is the month the heading names and the report shows", { timeout: 240000 }, async (t) => {
  await resetDouble();
  return withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await signIn(app);
    const current = new Date().toISOString().slice(0, 7);
    await go(app, "#/reports", reportTitle(current));
    await settled(app);
    await (await element(app, "main .lm-report__month")).click();

    // A July five years on, typed as people type a date, into WebKitGTK's own month field: it
    // passes through years such as 0002 and 0020 on the way, and a month that has no report yet.
    const typed = `${Number(current.slice(0, 4)) + 5}-07`;
    const seen = [];
    for (const key of typed) {
      await press(app, key);
      const now = await app.session.execute(
        'return { field: document.querySelector("main .lm-report__month").value, heading: document.querySelector("main h1").textContent };',
      );
      seen.push(now);
      if (/^\d{4}-\d{2}$/.test(now.field)) {
        assert.equal(now.heading, reportTitle(now.field), `after "${key}" of "${typed}" the field holds ${now.field}`);
      }
    }
    t.diagnostic(`the field held ${seen.map((s) => s.field).join(", ")}`);
    assert.ok(seen.some((s) => /^00\d\d-/.test(s.field)), "the field passed through a year under 100");

    // The report shown is the one for the month the field holds now. Where the keys land depends on
    // how fast they come (WebKit's field starts a new year after a pause), and the field may end on
    // a month the page read before (the current one, when the year went past it), which the page
    // shows again without asking anew: the service was asked for that month, and the heading names it.
    await settled(app);
    const field = await app.session.execute('return document.querySelector("main .lm-report__month").value;');
    const { requests } = await (await fetch(`${service.url}/__double/requests?route=reports.monthly`)).json();
    const asked = requests.map((r) => r.query.month);
    assert.ok(asked.includes(field), `the report of ${field} was never asked for: ${asked.join(", ")}`);
    assert.equal(await app.session.execute('return document.querySelector("main h1").textContent;'), reportTitle(field));
    await keep(app, "reports-typed-month");
    assert.deepEqual(await policyViolations(app), []);
  });
});

// The printed report as text, once the print operation has finished writing the file.
async function printedPdf(file) {
  await waitFor(
    () => {
      if (!existsSync(file)) return false;
      const bytes = readFileSync(file);
      return bytes.length > 0 && bytes.subarray(-1024).toString("latin1").includes("%%EOF");
    },
    { what: "the printed PDF", timeout: 60000, interval: 100 },
  );
  // Written whole: its size no longer changes.
  let size = -1;
  await waitFor(
    () => {
      const now = statSync(file).size;
      const same = now === size;
      size = now;
      return same;
    },
    { what: "the PDF to be complete", interval: 200 },
  );
  // In reading order: WebKit places words without space glyphs between them, so the text is
  // compared with all white space taken out (squash).
  const text = execFileSync("pdftotext", ["-raw", file, "-"], { encoding: "utf8" });
  const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
  return { text, pages: Number(/^Pages:\s+(\d+)/m.exec(info)[1]), info };
}

const squash = (text) => text.replace(/\s+/g, "");

test("the monthly report prints into a PDF with every section whole and none of the controls", { timeout: 240000 }, async (t) => {
  let pdf;
  await resetDouble();
  return withApp(
    t,
    {
      settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }),
      prepare: (profile) => {
        pdf = join(profile.root, "report.pdf");
        profile.env.LUMARTH_PRINT_TO_FILE = pdf;
        profile.env.GTK_PRINT_BACKENDS = "file";
      },
    },
    async (app) => {
      await signIn(app);
      // Printed from a zoomed interface: the paper must not be zoomed with it.
      await go(app, "#/settings?tab=app", "Settings");
      await typeInto(await byText(app, 'main [role="radio"]', "100\u00a0%"), KEY.right);
      await typeInto(await byText(app, 'main [role="radio"]', "110\u00a0%"), KEY.right);
      await waitFor(
        async () => (await app.session.execute('return document.documentElement.style.getPropertyValue("--lm-ui-scale");')) === "1.25",
        { what: "the interface to grow to 125 %" },
      );
      await go(app, "#/reports", await app.session.execute("return 'Monthly report · ' + new Intl.DateTimeFormat('en-US', {month: 'long', year: 'numeric', timeZone: 'UTC'}).format(Date.now());"));
      await settled(app);
      await keep(app, "reports-at-125");

      const onScreen = await app.session.execute(
        `return {
           sections: [...document.querySelectorAll("main h2")].map((h) => h.textContent.trim()),
           counts: [...document.querySelectorAll("main .lm-report__counts li")].map((li) => [...li.children].map((c) => c.textContent.trim())),
           next: [...document.querySelectorAll("main .lm-report__next li")].map((li) => li.textContent.trim()),
           footer: document.querySelector("main .lm-report__footer").textContent.trim(),
           title: document.querySelector("main h1").textContent.trim(),
         };`,
      );
      assert.deepEqual(onScreen.sections, ["Your score", "This month", "New breaches at your services", "What to do next"]);
      assert.equal(onScreen.counts.length, 12);

      const started = performance.now();
      await typeInto(await button(app, "Print or save as PDF"), KEY.enter);
      const printed = await printedPdf(pdf);
      const seconds = (performance.now() - started) / 1000;
      t.diagnostic(`printed ${printed.pages} page(s) in ${seconds.toFixed(2)} s`);
      const dir = artifacts();
      if (dir) {
        writeFileSync(join(dir, "report-print.txt"), `${printed.info}\nseconds: ${seconds.toFixed(2)}\n\n${printed.text}`);
        copyFileSync(pdf, join(dir, "report-print.pdf"));
      }

      const text = squash(printed.text);
      assert.match(printed.info, /Page size:\s+595(\.\d+)? x 842/, "A4 paper");
      assert.ok(printed.pages >= 1);
      // The header and every section, in order.
      let at = 0;
      for (const heading of [onScreen.title, ...onScreen.sections]) {
        const found = text.indexOf(squash(heading), at);
        assert.ok(found >= 0, `"${heading}" is printed after what precedes it`);
        at = found;
      }
      // Every count with its label and comparison, every recommendation and the footer: nothing is
      // cut off at the window's height or at a sheet's edge.
      for (const [value, label, comparison] of onScreen.counts) {
        assert.ok(text.includes(squash(`${value} ${label} ${comparison}`)), `count "${label}" printed whole`);
      }
      for (const line of onScreen.next) assert.ok(text.includes(squash(line)), `recommendation "${line}"`);
      assert.ok(text.includes(squash(onScreen.footer)), "the footer");
      // The controls, the rail and the title bar stay off paper.
      for (const absent of ["Print or save as PDF", "Identity graph", "Collapse sidebar", "Watch is on"]) {
        assert.ok(!text.includes(squash(absent)), `"${absent}" is not printed`);
      }
      // A section is never split over two sheets: each one's heading and last line share a page.
      const pages = printed.text.split("\f").map(squash);
      const pageOf = (needle) => pages.findIndex((p) => p.includes(squash(needle)));
      assert.equal(pageOf("This month"), pageOf(`${onScreen.counts.at(-1)[0]} Scans`));
      assert.equal(pageOf("What to do next"), pageOf(onScreen.next.at(-1)));
      // The screen keeps its interface size after printing.
      assert.equal(await app.session.execute('return document.documentElement.style.getPropertyValue("--lm-ui-scale");'), "1.25");
    },
  );
});

test("the ledger, the data tree and the report show at the window's size", { timeout: 240000 }, async (t) => {
  await resetDouble();
  return withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await signIn(app);
    await go(app, "#/ledger", "Ledger");
    await keep(app, "ledger");
    const rows = await app.session.execute('return document.querySelectorAll("main tbody tr").length;');
    assert.equal(rows, 27);
    const linuxRow = await app.session.execute(
      `return [...document.querySelectorAll("main tbody tr")].find((r) => r.querySelector("th").textContent === "Settings and mail progress").children[2].textContent;`,
    );
    assert.equal(linuxRow, "The Lumarth folders in your home folder (~/.config and ~/.local/share), readable only by you");

    await go(app, "#/reports", await app.session.execute("return 'Monthly report · ' + new Intl.DateTimeFormat('en-US', {month: 'long', year: 'numeric', timeZone: 'UTC'}).format(Date.now());"));
    await settled(app);
    await keep(app, "reports");
    await app.session.execute('document.querySelector("main .lm-report__footer").scrollIntoView({ block: "end", behavior: "instant" });');
    await keep(app, "reports-bottom");

    await go(app, "#/data-tree", "Data tree");
    await settled(app);
    await byText(app, "main .lm-badge", "13 of 50");
    await keep(app, "data-tree");
    // The values keep room beside their pills and actions: none of the demo's (30 characters at
    // most) takes more than two lines, at 100 % and at the largest interface size (the zoom the
    // size setting writes).
    for (const scale of ["1", "1.25"]) {
      await app.session.execute('document.documentElement.style.setProperty("--lm-ui-scale", arguments[0]);', [scale]);
      await keep(app, `data-tree-at-${scale}`);
      await assertRowLabelsWhole(app, DATA_TREE_ROWS, `/data-tree at ${scale}`);
      const cramped = (await textLines(app, "main .lm-tree__value")).filter((value) => value.lines > 2);
      assert.deepEqual(cramped, [], `/data-tree at ${scale}: a value is squeezed over more than two lines`);
    }
    await app.session.execute('document.documentElement.style.setProperty("--lm-ui-scale", "1");');
    await typeInto(await field(app, "Value"), "bank.example");
    await (await button(app, "Add")).click();
    await byText(app, "main .lm-badge", "14 of 50");
    await byText(app, "main .lm-tree__value", "bank.example");
    // A repeat is refused with its own sentence.
    await typeInto(await field(app, "Value"), "BANK.example");
    await (await button(app, "Add")).click();
    await byText(app, "main [role=alert]", "That is already in your data tree.");
    await keep(app, "data-tree-conflict");
    assert.deepEqual(await policyViolations(app), []);
  });
});
