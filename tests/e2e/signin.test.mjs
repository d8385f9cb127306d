// The sign-in screen in the real program against the real service double: a user signs in with
// the two-step code and reaches the window's shell, and the program logs the new session; and the
// password-strength estimator, fetched when a new password is typed, loads and rates under the
// program's content security policy in WebKitGTK; with reduced motion no film is loaded.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  byText,
  element,
  pageText,
  policyViolations,
  screenshot,
  signInThroughUi,
  typeInto,
  watchPolicyViolations,
} from "./lib/page.mjs";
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

test("a user signs in with the two-step code and reaches the window's shell", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await app.interfaceReady();
    await byText(app, "h1", "Sign in");
    await screenshot(app, "sign-in");
    await signInThroughUi(app, service.url, DEMO);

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
    await watchPolicyViolations(app);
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
    assert.deepEqual(await policyViolations(app), []);
  }),
);

// The film waits for the program's settings; with motion "reduced" it never comes. (A server
// the suite's keyring holds no session for, so the window opens on the sign-in screen.)
test("with reduced motion the sign-in screen shows the poster and loads no film", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings({ interfaceSize: "100", motion: "reduced" }) }, async (app) => {
    await app.interfaceReady();
    await byText(app, "h1", "Sign in");
    await element(app, 'img[src="/login-film-poster.webp"]');
    const film = await app.session.execute(`
      return {
        motion: document.documentElement.getAttribute("data-motion"),
        videos: document.querySelectorAll("video").length,
        step: document.querySelector('[aria-current="step"]')?.textContent.trim() ?? null,
      };`);
    assert.deepEqual(film, { motion: "reduced", videos: 0, step: "3Preview the fix" });
  }),
);
