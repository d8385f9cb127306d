// The pages that act on exposure, in the real program against the service double: a German
// access letter with two identifiers from the data tree reaches the desktop's mail program (a
// recording handler for mailto addresses) with the preview's subject, and the preview's whole text
// on the clipboard; the radar's password check shows the count of a loopback stand-in of the
// breach corpus, which receives nothing but five-character hash prefixes, and the field is empty
// afterwards; a removal marked as come back counts up and reaches Watch; and the sections'
// headings on Dadu Ruvezu, Zidade and Zedove stand apart from the labels, lists and texts under
// them, as the texts and the button of Zedove's forwarding panel do from each other.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { byText, element, signInThroughUi, typeInto } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { run, stop, waitFor } from "./lib/process.mjs";
import { startRangeDouble } from "./lib/range_double.mjs";
import { DEMO, startServiceDouble } from "./lib/service_double.mjs";
import { Element } from "./lib/webdriver.mjs";

let service;
test.before(async () => {
  service = await startServiceDouble();
});
test.after(async () => {
  if (service) await stop(service.child);
});

// The tests take turns between two names of the same double.
let names = 0;
const serverName = () => (names++ % 2 === 0 ? service.url : service.url.replace("127.0.0.1", "localhost"));

async function openPage(app, url, hash, heading) {
  await app.interfaceReady();
  // A server name an earlier test signed in to keeps its session in the suite's keyring.
  const first = await waitFor(
    () => app.session.execute(`return [...document.querySelectorAll("h1")].map((h) => h.textContent.trim()).find((t) => t === "Sign in" || t === "Overview") ?? null;`),
    { what: "the sign-in screen or the overview", timeout: 30000 },
  );
  if (first === "Sign in") await signInThroughUi(app, url, DEMO);
  await byText(app, "h1", "Overview", { timeout: 30000 });
  await app.session.execute("location.hash = arguments[0];", [hash]);
  await byText(app, "h1", heading);
  await waitFor(() => app.session.execute("return document.querySelector('main .lm-skeleton') === null;"), {
    what: `${heading} to finish loading`,
    timeout: 30000,
  });
}

async function screenshot(app, name) {
  const dir = process.env.LUMARTH_E2E_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), Buffer.from(await app.session.screenshot(), "base64"));
}

const scrollTo = (app, css) =>
  app.session.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center', behavior: 'instant' });", [css]);

// The desktop's mail program: a handler that writes down every address it is asked to open.
function installMailHandler(profile) {
  const record = join(profile.root, "opened.txt");
  const handler = join(profile.root, "mail-handler");
  writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(handler, 0o755);
  const apps = join(profile.data, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "lumarth-test-mail.desktop"),
    ["[Desktop Entry]", "Type=Application", "Name=Test mail", `Exec=${handler} %u`, "MimeType=x-scheme-handler/mailto;", "NoDisplay=true", ""].join("\n"),
  );
  writeFileSync(join(profile.config, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/mailto=lumarth-test-mail.desktop\n");
  return record;
}

test("a German access letter with two data-tree identifiers reaches the mail program as previewed", { timeout: 240000 }, async (t) => {
  let record;
  const url = serverName();
  await withApp(
    t,
    { settings: settings({ apiBaseUrl: url, interfaceSize: "100" }), prepare: (profile) => (record = installMailHandler(profile)) },
    async (app) => {
      await openPage(app, url, "#/letters", "Dadu Ruvezu");
      await (await byText(app, 'button[role="radio"]', "Deutsch")).click();
      const field = async (label) =>
        element(app, `#${await app.session.execute(
          "return [...document.querySelectorAll('.lm-field label')].find((l) => l.textContent === arguments[0]).htmlFor;",
          [label],
        )}`);
      await typeInto(await field("Company"), "Pizza Example GmbH");
      await typeInto(await field("Their privacy email or web form"), "datenschutz@pizza.example");
      await typeInto(await field("Your name"), "Mira Kade");
      for (const value of ["mira.k@mail.example", "mkpixel"]) {
        await (await byText(app, "button", `+ ${value}`)).click();
      }
      const preview = await app.session.execute('return document.querySelector("pre[aria-label=Preview]").textContent;');
      assert.match(preview, /^Auskunftsersuchen nach Art\. 15 DSGVO\n\nSehr geehrte Damen und Herren,\n/);
      assert.match(preview, /Angaben:\n- mira\.k@mail\.example\n- mkpixel\n/);
      await screenshot(app, "letters-form");

      await (await byText(app, "button", "Save to my letters")).click();
      const card = '[data-letter]:has(.lm-badge)';
      await waitFor(
        () =>
          app.session.execute(
            `return [...document.querySelectorAll("${card}")].some((c) => c.querySelector("strong").textContent === "Pizza Example GmbH" && c.textContent.includes("Not sent yet"));`,
          ),
        { what: "the saved draft in Your letters" },
      );
      const sendButton = await app.session.execute(
        `const c = [...document.querySelectorAll("${card}")].find((c) => c.querySelector("strong").textContent === "Pizza Example GmbH" && c.textContent.includes("Not sent yet"));
         return [...c.querySelectorAll("button")].find((b) => b.textContent === "Send from my mail");`,
      );
      await new Element(app.session, Object.values(sendButton)[0]).click();

      const opened = await waitFor(() => existsSync(record) && readFileSync(record, "utf8").trim(), {
        what: "the mail program to be asked to open the letter",
      });
      const mailto = new URL(opened.split("\n")[0]);
      assert.equal(mailto.protocol, "mailto:");
      assert.equal(mailto.pathname, "datenschutz@pizza.example");
      const [subject] = preview.split("\n\n", 1);
      assert.equal(mailto.searchParams.get("subject"), subject);
      // The German letter encodes to more than fits one address: the mail opens with the subject,
      // and the whole letter is on the clipboard.
      const body = mailto.searchParams.get("body");
      if (body !== null) {
        assert.equal(`${subject}\n\n${body}`, preview);
      } else {
        const status = await byText(app, '[role="status"]', "Your mail program opened. The letter is on your clipboard: paste it into the mail, send it, then mark it as sent.");
        assert.ok(status);
        const clip = await run("xclip", ["-o", "-selection", "clipboard"]);
        assert.equal(clip, preview);
      }
      await scrollTo(app, card);
      await screenshot(app, "letters-list");
    },
  );
});

test("the radar's password check shows the corpus's count and sends only a five-character prefix", { timeout: 240000 }, async (t) => {
  const password = "Tr0ub4dor&3-lumarth-e2e";
  // One range with the test password's suffix counted 12,345 times.
  const range = await startRangeDouble(password, { count: 12345 });
  const url = serverName();
  try {
    await withApp(
      t,
      {
        settings: settings({ apiBaseUrl: url, interfaceSize: "100" }),
        prepare: (profile) => {
          profile.env.LUMARTH_TEST_PWNED_BASE_URL = range.url;
        },
      },
      async (app) => {
        await openPage(app, url, "#/radar", "Vori Vuruv");
        await byText(app, "h2", "Breaches at services you use");
        await screenshot(app, "radar-top");
        const input = await element(app, 'input[autocomplete="off"][type="password"]');
        await typeInto(input, password);
        await (await byText(app, 'button[type="submit"]', "Check")).click();
        await byText(app, '[role="status"]', "Found 12,345 times in known breaches. Don’t use it anywhere; change it wherever you do.", { timeout: 30000 });
        assert.equal(await app.session.execute('return document.querySelector("input[type=password]").value;'), "");
        await scrollTo(app, ".lm-radar__check");
        await screenshot(app, "radar-password");

        const requests = readFileSync(range.log, "utf8").trim().split("\n").map((line) => JSON.parse(line));
        assert.deepEqual(requests.map((r) => [r.method, r.path, r.body]), [["GET", `/range/${range.prefix}`, ""]]);
        for (const r of requests) {
          assert.match(r.path, /^\/range\/[0-9A-F]{5}$/);
          assert.ok(!JSON.stringify(r).includes(password), "the password left the program");
          assert.ok(!JSON.stringify(r).toUpperCase().includes(createHash("sha1").update(password).digest("hex").toUpperCase().slice(5)));
        }
        // Nothing of the password in the log either.
        for (const file of app.profile.logFiles()) assert.ok(!file.text.includes(password), `${file.name} holds the password`);
      },
    );
  } finally {
    await stop(range.child);
  }
});

test("a removal marked as come back counts up and reaches Watch", { timeout: 240000 }, async (t) => {
  const url = serverName();
  await withApp(t, { settings: settings({ apiBaseUrl: url, interfaceSize: "100" }) }, async (app) => {
    await openPage(app, url, "#/reborn", "Zidade");
    await byText(app, "h2", "People-search sites");
    await screenshot(app, "reborn-top");
    const card = async () =>
      app.session.execute(
        `const c = [...document.querySelectorAll("[data-removal]")].find((c) => c.querySelector("strong").textContent === "Mira Kade, Leipzig");
         return c ? { text: c.innerText, button: [...c.querySelectorAll("button")].find((b) => b.textContent === "It came back") ?? null } : null;`,
      );
    const before = await card();
    assert.ok(before?.button, "the removed listing offers “It came back”");
    assert.ok(!before.text.includes("came back 1 time"));
    await new Element(app.session, Object.values(before.button)[0]).click();
    const after = await waitFor(async () => {
      const c = await card();
      return c && c.text.includes("PeopleFinder Example, came back 1 time") && c.text.includes("Came back") && c;
    }, { what: "the card to count the reappearance" });
    assert.ok(after.text.includes("It is back. Send the removal request again and mark it as submitted."));
    const events = await app.invoke("api_request", { route: "watch.events.list", params: null, query: { limit: "100" }, body: null });
    assert.ok(events.ok, JSON.stringify(events));
    const event = events.value.events.find((e) => e.kind === "reappearance");
    assert.ok(event, "Watch has no reappearance event");
    assert.equal(event.read, false);
    assert.match(event.detail, /Mira Kade, Leipzig/);
    await scrollTo(app, "[data-removal]");
    await screenshot(app, "reborn-cards");
  });
});

// The room between each element matching `css` and whatever follows it in the same box: the
// space between a heading and the label under it, or a text and its button.
function gapsAfter(app, css) {
  return app.session.execute(
    `return [...document.querySelectorAll(arguments[0])].map((el) => {
       const next = el.nextElementSibling;
       return next ? { text: el.textContent.trim(), gap: next.getBoundingClientRect().top - el.getBoundingClientRect().bottom } : null;
     }).filter((g) => g !== null);`,
    [css],
  );
}

test("the sections' headings and the forwarding panel's texts stand apart from what follows them", { timeout: 240000 }, async (t) => {
  const url = serverName();
  await withApp(t, { settings: settings({ apiBaseUrl: url, interfaceSize: "100" }) }, async (app) => {
    // Every section's heading, and the forwarding panel's title, text and button one under the
    // other.
    const pages = [
      ["#/letters", "Dadu Ruvezu", "main .lm-section > h2"],
      ["#/reborn", "Zidade", "main .lm-section > h2"],
      ["#/canary", "Zedove", "main .lm-section > h2"],
      ["#/canary", "Zedove", "main section[aria-labelledby='lm-canary-forwarding'] > :not(:last-child)"],
    ];
    let signedIn = false;
    const tight = [];
    for (const [hash, heading, css] of pages) {
      if (!signedIn) {
        await openPage(app, url, hash, heading);
        signedIn = true;
      } else {
        await app.session.execute("location.hash = arguments[0];", [hash]);
        await byText(app, "h1", heading);
      }
      await element(app, css);
      const gaps = await gapsAfter(app, css);
      assert.ok(gaps.length > 0, `${heading}: nothing follows ${css}`);
      tight.push(...gaps.filter((g) => g.gap < 8).map((g) => `${heading}: ${g.text} (${g.gap})`));
      await screenshot(app, `spacing-${hash.slice(2)}`);
    }
    assert.deepEqual(tight, [], "what follows these sits on them");
  });
});
