// Replacing the settings and saving files, as the interface does them: the tray follows
// keepInTray on the panel, a new API server ends the session on this computer, save_text goes
// through the desktop's own save dialog (typed into and dismissed with the keyboard, as a user
// would), and the store start-at-login commands are not available in this kind of install.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { FakeDesktop, busNamesOf, readTrayItem } from "./lib/desktop.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { stop, waitFor } from "./lib/process.mjs";
import { dialogKeys, saveAs, saveDialog } from "./lib/save_dialog.mjs";
import { PLAIN, startServiceDouble } from "./lib/service_double.mjs";
import { windowsOf } from "./lib/x11.mjs";

let desktop;
let service;
test.before(async () => {
  desktop = await FakeDesktop.start();
  service = await startServiceDouble();
});
test.after(async () => {
  await desktop?.stop();
  if (service) await stop(service.child);
});

function ok(reply, what) {
  assert.ok(reply.ok, `${what} was refused: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

const fullSettings = (overrides) => ({
  ...settings(),
  interfaceSize: "auto",
  notifications: { watch: true, canary: true, mailSecurity: true },
  ...overrides,
});

async function trayStatus(app) {
  const names = await busNamesOf(app.pid);
  const record = await desktop.waitFor(
    (r) => r.event === "item" && names.includes(r.service),
    `the tray item of process ${app.pid}`,
  );
  return (await readTrayItem({ service: record.service, path: record.path })).status;
}

test("settings_update shows and hides the tray icon with keepInTray", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings({ keepInTray: false }) }, async (app) => {
    await app.interfaceReady();
    assert.equal(await trayStatus(app), "Passive");

    for (const keepInTray of [true, false, true]) {
      const wanted = fullSettings({ keepInTray });
      const saved = ok(await app.invoke("settings_update", { settings: wanted }), "settings_update");
      assert.deepEqual(saved, wanted);
      const status = keepInTray ? "Active" : "Passive";
      await waitFor(async () => (await trayStatus(app)) === status, {
        what: `the tray icon to become ${status}`,
      });
    }
    const file = JSON.parse(readFileSync(join(app.profile.configDir, "settings.json"), "utf8"));
    assert.equal(file.keepInTray, true);
  }),
);

test("a new API server signs this computer out", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url }) }, async (app) => {
    await app.interfaceReady();
    const signedIn = ok(await app.invoke("auth_login", PLAIN), "auth_login");
    assert.equal(signedIn.signedIn, true);

    // The same server again keeps the session.
    const again = fullSettings({ apiBaseUrl: `${service.url}/` });
    ok(await app.invoke("settings_update", { settings: again }), "same origin");
    assert.equal(ok(await app.invoke("auth_status"), "auth_status").signedIn, true);

    // The same double under another name is another server to the program.
    const elsewhere = service.url.replace("127.0.0.1", "localhost");
    const saved = ok(
      await app.invoke("settings_update", { settings: fullSettings({ apiBaseUrl: elsewhere }) }),
      "new origin",
    );
    assert.equal(saved.apiBaseUrl, elsewhere);
    assert.equal(ok(await app.invoke("auth_status"), "auth_status").signedIn, false);
    const denied = await app.invoke("api_request", { route: "auth.sessions.list" });
    assert.deepEqual(denied, { ok: false, error: { code: "UNAUTHENTICATED", retryable: false } });
  }),
);

test("save_text writes what the user names in the save dialog, and cancelling answers null", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    const folder = join(app.profile.root, "saved");
    mkdirSync(folder, { recursive: true });
    const target = join(folder, "codes.txt");
    const contents = "1111-2222\n3333-4444\nünïcode ✓\n";

    const saving = app.invoke("save_text", { kind: "backup-codes", contents, date: "2025-01-31" });
    const dialog = await saveDialog(app);
    // The name field has the focus with the suggested name selected: replace it with a full path.
    await saveAs(dialog, target);
    assert.equal(ok(await saving, "save_text"), target);
    assert.equal(readFileSync(target, "utf8"), contents);
    assert.equal(statSync(target).mode & 0o777, 0o600);

    const cancelled = app.invoke("save_text", { kind: "data-export", contents: "{}", date: "2025-01-31" });
    await dialogKeys(await saveDialog(app), "key", "Escape");
    assert.equal(ok(await cancelled, "cancelled save_text"), null);
    assert.ok(!existsSync(join(folder, "lumarth-data-2025-01-31.json")));
    await waitFor(
      async () =>
        !(await windowsOf(app.pid)).some((w) => w.mapped && !w.overrideRedirect && w.name !== "Lumarth"),
      { what: "the dialog to close" },
    );

    // One save, one event: it names the kind and nothing of the path or the contents.
    const saved = await waitFor(
      () => {
        const lines = app.profile.logFiles().flatMap((f) => f.text.split("\n")).filter(Boolean);
        const events = lines.map((l) => JSON.parse(l)).filter((e) => e.fields?.event === "file.saved");
        return events.length > 0 && events;
      },
      { what: "the file.saved event in the log" },
    );
    assert.deepEqual(
      saved.map((e) => e.fields),
      [{ event: "file.saved", kind: "BackupCodes" }],
    );
    const log = app.profile.logFiles().map((f) => f.text).join("");
    assert.ok(!log.includes(folder) && !log.includes("3333-4444"), "the log holds the path or contents");
  }),
);

test("store start-at-login commands are unavailable outside a store install", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    const unavailable = { ok: false, error: { code: "STARTUP_UNAVAILABLE", retryable: false } };
    assert.deepEqual(await app.invoke("store_startup_get"), unavailable);
    assert.deepEqual(await app.invoke("store_startup_set", { on: true }), unavailable);
    const refused = await app.invoke("store_startup_set", { on: "yes" });
    assert.equal(refused.ok, false);
    assert.equal(typeof refused.error, "string");
  }),
);
