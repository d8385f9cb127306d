// The sign-in screen in the real program against the real service double: a user signs in with
// the two-step code and reaches the window's shell, and the program logs the new session; and the
// password-strength estimator, fetched when a new password is typed, loads and rates under the
// program's content security policy in WebKitGTK.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { test } from "node:test";

import { settings, withApp } from "./lib/program.mjs";
import { stop, track, waitFor } from "./lib/process.mjs";
import { Element } from "./lib/webdriver.mjs";

const SERVICE_DOUBLE = fileURLToPath(new URL("../../tools/service-double/run", import.meta.url));
const DEMO = { email: "demo@lumarth.test", password: "correct horse battery staple" };
const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

let service;
test.before(async () => {
  service = await startServiceDouble();
});
test.after(async () => {
  if (service) await stop(service.child);
});

// The local service on a free loopback port; ends with this process (its stdin is ours).
async function startServiceDouble() {
  const child = spawn(SERVICE_DOUBLE, ["--port", "0"], { stdio: ["pipe", "pipe", "inherit"] });
  track(child);
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    lines.once("line", (line) => {
      const m = line.match(/^LISTENING (\S+)$/);
      if (m) resolve(m[1]);
      else reject(new Error(`service double printed ${JSON.stringify(line)}`));
    });
    child.once("exit", (code) => reject(new Error(`service double exited with ${code}`)));
  });
  return { child, url };
}

// The first element matching `css` whose text is `text`, once the page shows it.
async function byText(app, css, text) {
  const found = await waitFor(
    () =>
      app.session.execute(
        `const [css, text] = arguments;
         return [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === text) ?? null;`,
        [css, text],
      ),
    { what: `${css} reading "${text}"` },
  );
  return new Element(app.session, found[ELEMENT_KEY]);
}

async function element(app, css) {
  await waitFor(() => app.session.execute("return document.querySelector(arguments[0]) !== null;", [css]), {
    what: `${css} on screen`,
  });
  return app.session.findElement(css);
}

// Real key presses into the field, as a user types.
function typeInto(field, text) {
  return field.session._call("POST", `/element/${field.id}/value`, { text });
}

async function pageText(app) {
  return app.session.execute("return document.body.innerText;");
}

test("a user signs in with the two-step code and reaches the window's shell", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await app.interfaceReady();
    await byText(app, "h1", "Sign in");
    await typeInto(await element(app, 'input[type="email"]'), DEMO.email);
    await typeInto(await element(app, 'input[autocomplete="current-password"]'), DEMO.password);
    await (await byText(app, 'button[type="submit"]', "Sign in")).click();

    await byText(app, "h1", "Two-step sign-in");
    const totp = await (await fetch(`${service.url}/__double/totp?email=${encodeURIComponent(DEMO.email)}`)).json();
    // Typed the way people read it off their phone: in two groups.
    await typeInto(await element(app, 'input[autocomplete="one-time-code"]'), `${totp.code.slice(0, 3)} ${totp.code.slice(3)}`);
    await (await byText(app, 'button[type="submit"]', "Sign in")).click();

    await element(app, 'nav[aria-label="Main"]');
    const status = await app.invoke("auth_status");
    assert.deepEqual(
      { ok: status.ok, signedIn: status.value?.signedIn, email: status.value?.email },
      { ok: true, signedIn: true, email: DEMO.email },
    );
    assert.equal(
      await app.session.execute('return localStorage.getItem("lumarth.lastEmail");'),
      DEMO.email,
    );

    const log = await waitFor(
      () => {
        const text = app.profile.logFiles().map((f) => f.text).join("");
        return text.includes('"auth.signed_in"') && text;
      },
      { what: "auth.signed_in in the log" },
    );
    const line = JSON.parse(log.split("\n").find((l) => l.includes('"auth.signed_in"')));
    assert.equal(line.level, "INFO");
    assert.ok(!log.includes(DEMO.password), "the password reached the log");
  }),
);

// Another name for the same server: the keyring keeps one session per server, and the suite's
// keyring still holds the first test's session for service.url.
test("the estimator is fetched on demand and rates a new password under the policy", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url.replace("127.0.0.1", "localhost"), interfaceSize: "100" }) }, async (app) => {
    await app.interfaceReady();
    await app.session.execute(`
      window.__violations = [];
      document.addEventListener("securitypolicyviolation", (e) =>
        window.__violations.push(e.violatedDirective + " " + e.blockedURI));`);
    await (await byText(app, "button", "Create an account")).click();
    await byText(app, "h1", "Create your account");
    await typeInto(await element(app, 'input[type="email"]'), "new.person@example.org");
    await typeInto(await element(app, 'input[autocomplete="new-password"]'), "copper violin margin tundra");

    await waitFor(async () => (await pageText(app)).includes("Very strong"), {
      what: "the strength meter to rate the password",
      timeout: 60000,
    });
    // Which files arrive is the browser suite's business (WebKit keeps no resource timing for the
    // program's own scheme); here it matters that they run under the policy.
    assert.deepEqual(await app.session.execute("return window.__violations;"), []);
  }),
);
