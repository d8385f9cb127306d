// The browser bridge in the real program: a fake browser (tests/integration/bridge/fake_browser.py)
// starts the program as its native-messaging host on pipes, exactly as a Chromium-family browser
// does, and the host relays to the running program's socket in the session's private runtime
// folder. Pairing requests reach the interface as events and are answered with bridge_answer, as
// the pairing prompt will; the manifests land in the nine browsers' folders; a silent socket makes
// the host start the program hidden, once.

import assert from "node:assert/strict";
import { existsSync, readFileSync, realpathSync, writeFileSync, chmodSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { test } from "node:test";

import { bridgeConnections, browse } from "./lib/fake_browser.mjs";
import { APP_ID, binary, Profile, settings, withApp } from "./lib/program.mjs";
import { nameHasOwner } from "./lib/desktop.mjs";
import { stop, waitFor } from "./lib/process.mjs";
import { PLAIN, startServiceDouble } from "./lib/service_double.mjs";
import { asPageReads } from "./lib/web_contract.mjs";

const FOLDERS = [
  "google-chrome",
  "google-chrome-beta",
  "google-chrome-unstable",
  "chromium",
  "microsoft-edge",
  "microsoft-edge-beta",
  "microsoft-edge-dev",
  "BraveSoftware/Brave-Browser",
  "vivaldi",
];

const hello = (browser = "chrome") => ({ type: "hello", browser, extensionVersion: "1.4.2" });
const pair = (browser = "chrome") => ({ type: "pair", browser, extensionVersion: "1.4.2" });

function socketPath() {
  return join(process.env.XDG_RUNTIME_DIR, "lumarth-bridge.sock");
}

// Opens and drops `count` connections to the socket, one after another.
// A busy program may fall behind in accepting: once its queue of waiting connections is full, a
// connect fails with EAGAIN, and a client tries again a moment later, as the host does.
async function dropConnections(count) {
  for (let i = 0; i < count; i++) {
    for (;;) {
      const outcome = await new Promise((resolve, reject) => {
        const s = connect(socketPath());
        s.once("connect", () => {
          s.destroy();
          resolve("connected");
        });
        s.once("error", (error) => (error.code === "EAGAIN" ? resolve("busy") : reject(error)));
      });
      if (outcome === "connected") break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
}

let service;
test.before(async () => {
  service = await startServiceDouble();
});
test.after(async () => {
  if (service) await stop(service.child);
});

test("the extension reaches the running program and pairing is answered in the interface", { timeout: 300000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url }) }, async (app) => {
    await app.interfaceReady();

    // The manifests, written at start into the nine browsers' folders of this profile.
    const expected =
      JSON.stringify(
        {
          allowed_origins: [
            "chrome-extension://hlmkeoabfgjcnpdaiokbmhefgclanpjd/",
            "chrome-extension://nejdpamofhkbcglieopmdanbjfkhcgle/",
          ],
          description: "Lumarth",
          name: "app.lumarth.bridge",
          path: realpathSync(binary()),
          type: "stdio",
        },
        null,
        2,
      ) + "\n";
    await waitFor(async () => (await app.invoke("bridge_status")).value?.registered === true, {
      what: "the manifests to be registered",
    });
    for (const folder of FOLDERS) {
      const file = join(app.profile.config, folder, "NativeMessagingHosts", "app.lumarth.bridge.json");
      assert.equal(readFileSync(file, "utf8"), expected, file);
    }
    assert.ok(!existsSync(join(app.profile.config, "opera")));

    // Signed out, then signed in through the program's own command.
    let run = await browse([{ send: hello("vivaldi") }], app.profile.env);
    assert.deepEqual(run.replies, [{ app: "lumarth", signedIn: false, version: "0.3.5" }]);
    assert.equal(run.exit, 0);
    const signedIn = await app.invoke("auth_login", { email: PLAIN.email, password: PLAIN.password });
    assert.equal(signedIn.ok, true, JSON.stringify(signedIn.error));
    run = await browse([{ send: hello("vivaldi") }], app.profile.env);
    assert.deepEqual(run.replies, [{ app: "lumarth", signedIn: true, version: "0.3.5" }]);

    // The page listens to the bridge's three events as the pairing prompt will.
    const events = await app.recordEvents(["bridge://pair-request", "bridge://pair-closed", "bridge://paired"]);

    for (const accept of [true, false]) {
      const before = (await events()).length;
      const pairing = browse(
        accept ? [{ send: pair("edge") }, { send: { type: "paired", browser: "edge" } }] : [{ send: pair("edge") }],
        app.profile.env,
      );
      const request = await waitFor(async () => (await events()).slice(before).find((e) => e.event === "bridge://pair-request"), {
        timeout: 60000,
        what: "the pairing request to reach the page",
      });
      assert.match(request.payload.requestId, /^[0-9a-f]{16}$/);
      assert.deepEqual({ ...request.payload, requestId: "" }, { requestId: "", browser: "edge", extensionVersion: "1.4.2" });
      const status = await app.invoke("bridge_status");
      assert.deepEqual(status.value.pending, request.payload);

      const answered = await app.invoke("bridge_answer", { requestId: request.payload.requestId, accept });
      assert.deepEqual(answered, { ok: true, value: null });
      run = await pairing;
      if (accept) {
        assert.equal(run.replies.length, 2);
        assert.match(run.replies[0].code, /^[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}$/);
        assert.deepEqual(run.replies[1], { ok: true });
      } else {
        assert.deepEqual(run.replies, [{ declined: true }]);
      }
      const seen = await waitFor(async () => {
        const list = (await events()).slice(before);
        return list.some((e) => e.event === "bridge://pair-closed") && list;
      }, { what: "the request to close" });
      assert.deepEqual(
        seen.map((e) => e.event),
        accept
          ? ["bridge://pair-request", "bridge://pair-closed", "bridge://paired"]
          : ["bridge://pair-request", "bridge://pair-closed"],
      );
      assert.deepEqual(seen[1].payload, { requestId: request.payload.requestId });
      if (accept) assert.deepEqual(seen[2].payload, { browser: "edge" });
    }

    // The double's pairing reply is what the interface's own contract reads.
    const login = await (
      await fetch(`${service.url}/v1/auth/login`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ email: PLAIN.email, password: PLAIN.password, client: "desktop" }),
      })
    ).json();
    const reply = await fetch(`${service.url}/v1/connections/browser/pairing`, {
      method: "POST",
      headers: { authorization: `Bearer ${login.accessToken}` },
    });
    assert.equal(reply.status, 201);
    await asPageReads("connections.browser.pairing", await reply.json());

    // Ten thousand connections opened and dropped leave the program as it was.
    const pid = app.pid;
    const before = bridgeConnections(pid, socketPath());
    assert.ok(before >= 1, "the listening socket is among the counted descriptors");
    await dropConnections(10000);
    run = await browse([{ send: { type: "paired", browser: "chrome" } }], app.profile.env);
    assert.deepEqual(run.replies, [{ ok: true }]);
    await waitFor(() => bridgeConnections(pid, socketPath()) <= before, { what: "the dropped connections to be closed" });

    await app.invoke("auth_logout");
  }),
);

test("a silent socket makes the host start the program hidden, once, and the relay then succeeds", { timeout: 180000 }, async () => {
  const profile = new Profile("started-by-host");
  profile.writeSettings(settings({ apiBaseUrl: service.url }));
  // Stands in for the AppImage the manifest names: records each start, then becomes the program.
  const launches = join(profile.root, "launches.txt");
  const appimage = join(profile.root, "Lumarth.AppImage");
  writeFileSync(
    appimage,
    `#!/bin/sh\necho "$$ $(date +%s.%N) $*" >> '${launches}'\nunset APPIMAGE\nexec '${binary()}' "$@"\n`,
  );
  chmodSync(appimage, 0o755);
  const env = { ...profile.env, APPIMAGE: appimage };
  let pid;
  try {
    const run = await browse([{ send: hello("brave") }, { send: hello("brave") }, { close: true }], env);
    assert.deepEqual(run.replies, [
      { app: "lumarth", signedIn: false, version: "0.3.5" },
      { app: "lumarth", signedIn: false, version: "0.3.5" },
    ]);
    assert.equal(run.exit, 0);
    const lines = readFileSync(launches, "utf8").trim().split("\n");
    assert.equal(lines.length, 1, lines.join("\n"));
    const [started, at, ...args] = lines[0].split(" ");
    pid = Number(started);
    assert.deepEqual(args, ["--minimized"]);
    assert.ok(Number(at) - run.sent_at[0] >= 0.75, `started ${Number(at) - run.sent_at[0]} s after the message`);
    // The started program is the one that answered: it holds the socket.
    assert.ok(existsSync(socketPath()));
  } finally {
    if (pid) {
      try {
        process.kill(pid, "SIGTERM");
      } catch {
        // gone
      }
      await waitFor(async () => !(await nameHasOwner(APP_ID)), { what: `${APP_ID} to leave the bus` });
    }
  }
});
