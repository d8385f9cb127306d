// The whole bridge with a real browser: Debian's Chromium (headless) loads the extension the
// program carries (the folder `extension_folder` names), the extension's service worker asks the
// program through native messaging, Chromium starts the program as the host through the manifest
// the program wrote into Chromium's folder, the host relays to the running program, and the
// pairing request is answered in the program's interface with bridge_answer.
//
// The manifest admits only the published extension's two origins; an unpacked copy gets an id
// derived from its folder, so the suite adds that one origin to Chromium's manifest after the
// program wrote it (a browser-side set-up step, like loading the extension unpacked).

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { settings, withApp } from "./lib/program.mjs";
import { stop, waitFor } from "./lib/process.mjs";
import { PLAIN, startServiceDouble } from "./lib/service_double.mjs";

const CHROMIUM = "/usr/bin/chromium";
const PLAYWRIGHT = new URL("../../web/node_modules/playwright-core/index.mjs", import.meta.url);

// Chromium's id of an extension loaded unpacked: the folder's path hashed, in the letters a to p.
function unpackedId(folder) {
  const hex = createHash("sha256").update(folder).digest("hex").slice(0, 32);
  return [...hex].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join("");
}

let service;
test.before(async () => {
  service = await startServiceDouble();
});
test.after(async () => {
  if (service) await stop(service.child);
});

test(
  "Chromium's extension pairs through the host and the interface's answer",
  { timeout: 300000, skip: existsSync(CHROMIUM) ? false : "Debian's chromium is not installed" },
  (t) =>
    withApp(t, { settings: settings({ apiBaseUrl: service.url }) }, async (app) => {
      await app.interfaceReady();
      const signedIn = await app.invoke("auth_login", { email: PLAIN.email, password: PLAIN.password });
      assert.equal(signedIn.ok, true, JSON.stringify(signedIn.error));
      await waitFor(async () => (await app.invoke("bridge_status")).value?.registered === true, {
        what: "the manifests to be registered",
      });

      const folder = (await app.invoke("extension_folder")).value;
      assert.ok(existsSync(join(folder, "manifest.json")), `no extension at ${folder}`);
      const extension = realpathSync(folder);
      const userData = join(app.profile.config, "chromium");
      const manifestFile = join(userData, "NativeMessagingHosts", "app.lumarth.bridge.json");
      const manifest = JSON.parse(readFileSync(manifestFile, "utf8"));
      manifest.allowed_origins.push(`chrome-extension://${unpackedId(extension)}/`);
      writeFileSync(manifestFile, JSON.stringify(manifest, null, 2) + "\n");

      const events = await app.recordEvents(["bridge://pair-request", "bridge://pair-closed", "bridge://paired"]);

      const { chromium } = await import(PLAYWRIGHT.href);
      const browser = await chromium.launchPersistentContext(userData, {
        executablePath: CHROMIUM,
        headless: true,
        ignoreDefaultArgs: ["--disable-extensions", "--headless"],
        args: [
          "--headless=new",
          "--no-sandbox",
          `--disable-extensions-except=${extension}`,
          `--load-extension=${extension}`,
        ],
        env: app.profile.env,
      });
      try {
        const worker =
          browser.serviceWorkers()[0] ?? (await browser.waitForEvent("serviceworker", { timeout: 30000 }));
        assert.equal(worker.url(), `chrome-extension://${unpackedId(extension)}/service_worker.js`);

        assert.deepEqual(await worker.evaluate(() => self.lumarth.hello()), {
          app: "lumarth",
          signedIn: true,
          version: "0.3.5",
        });

        const pairing = worker.evaluate(() => self.lumarth.pair());
        const request = await waitFor(
          async () => (await events()).find((e) => e.event === "bridge://pair-request"),
          { timeout: 60000, what: "the pairing request to reach the interface" },
        );
        assert.equal(request.payload.browser, "chromium");
        assert.equal(request.payload.extensionVersion, "0.3.5");
        const answered = await app.invoke("bridge_answer", { requestId: request.payload.requestId, accept: true });
        assert.deepEqual(answered, { ok: true, value: null });

        const reply = await pairing;
        assert.match(reply.code, /^[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}$/);
        assert.equal(reply.paired, true);
        const seen = await waitFor(
          async () => {
            const list = await events();
            return list.some((e) => e.event === "bridge://paired") && list;
          },
          { what: "the paired event" },
        );
        assert.deepEqual(
          seen.map((e) => e.event),
          ["bridge://pair-request", "bridge://pair-closed", "bridge://paired"],
        );
        const status = (await app.invoke("bridge_status")).value;
        assert.deepEqual(
          status.extensions.map((e) => [e.browser, e.extensionVersion]),
          [["chromium", "0.3.5"]],
        );
      } finally {
        await browser.close();
      }
      await app.invoke("auth_logout");
    }),
);
