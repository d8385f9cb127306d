// When the window shows, hides and ends the program: app_ready, the tray icon with its two menu
// entries (read and clicked through a fake panel over D-Bus, as a desktop's panel does), the
// keepInTray setting, "--minimized", and a second launch on the same session.

import assert from "node:assert/strict";
import { test } from "node:test";

import { FakeDesktop, busNamesOf, clickTrayEntry, readTrayItem } from "./lib/desktop.mjs";
import { launchAgain, settings, withApp } from "./lib/program.mjs";
import { focusedWindow, windowsOf } from "./lib/x11.mjs";

let desktop;
test.before(async () => {
  desktop = await FakeDesktop.start();
});
test.after(async () => {
  await desktop?.stop();
});

async function trayOf(app) {
  const names = await busNamesOf(app.pid);
  const record = await desktop.waitFor(
    (r) => r.event === "item" && names.includes(r.service),
    `the tray item of process ${app.pid}`,
  );
  return { service: record.service, path: record.path };
}

const shown = (app) => app.waitWindow((w) => w.mapped, "the window to be shown");
const hidden = (app) => app.waitWindow((w) => !w.mapped, "the window to be hidden");

// Nothing of the program is on screen (a window never shown need not exist on the display yet),
// and that stays so across a round trip to the running program.
async function assertStaysHidden(app, why) {
  assert.equal((await app.invoke("app_info")).ok, true);
  const window = await app.mainWindow();
  assert.equal(window?.mapped ?? false, false, why);
}


test("with keepInTray the window hides to the tray and comes back; Quit Lumarth ends the program", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings({ keepInTray: true }) }, async (app) => {
    await app.interfaceReady();
    const window = await shown(app);
    const tray = await trayOf(app);
    const item = await readTrayItem(tray);
    assert.equal(item.status, "Active", "the tray icon is not shown");
    assert.deepEqual(
      item.menu.filter((e) => e.visible && e.type === "standard").map((e) => [e.label, e.enabled]),
      [
        ["Open Lumarth", true],
        ["Quit Lumarth", true],
      ],
    );

    // Closing from the interface's own title bar only hides; the program keeps running.
    assert.equal((await app.invoke("plugin:window|close")).ok, true);
    await hidden(app);
    assert.ok(app.running());
    await assertStaysHidden(app, "the closed window came back by itself");

    // app_ready is what shows the window.
    assert.equal((await app.invoke("app_ready")).ok, true);
    await shown(app);

    // The tray's first entry brings it back, focused.
    assert.equal((await app.invoke("plugin:window|close")).ok, true);
    await hidden(app);
    await clickTrayEntry(tray, "Open Lumarth");
    const back = await shown(app);
    assert.equal(back.id, window.id, "a new window instead of the old one");
    assert.equal(await focusedWindow(), window.id, "the window is not focused");

    // The second entry ends the program, with success.
    await clickTrayEntry(tray, "Quit Lumarth");
    assert.deepEqual(await app.exited(), { code: 0, signal: null });
  }),
);

// The web view's own close (window.close() in the page) goes the way of every other close.
test("with keepInTray a close asked for by page script does not end the program", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings({ keepInTray: true }) }, async (app) => {
    await app.interfaceReady();
    await shown(app);
    await trayOf(app);
    await app.session.execute("setTimeout(() => window.close(), 0);");
    // Whatever the close did, it has happened once the program answers the next command.
    const reply = await app.invoke("app_info").catch((e) => ({ ok: false, error: String(e) }));
    assert.equal(reply.ok, true, `the program ended: ${JSON.stringify(reply)}`);
    assert.ok(app.running());
  }),
);

test("without keepInTray the tray icon stays hidden and closing the window ends the program", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings({ keepInTray: false }) }, async (app) => {
    await app.interfaceReady();
    await shown(app);
    // The icon exists, so the interface is told there is a tray, but the panel does not show it.
    const item = await readTrayItem(await trayOf(app));
    assert.equal(item.status, "Passive");
    assert.equal((await app.invoke("app_info")).value.tray, true);

    await app.requestClose();
    assert.deepEqual(await app.exited(), { code: 0, signal: null });
  }),
);

test("a second launch ends at once and brings the running window forward", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings({ keepInTray: true }) }, async (app) => {
    await app.interfaceReady();
    const window = await shown(app);
    const tray = await trayOf(app);
    const itemsBefore = desktop.records.filter((r) => r.event === "item").length;

    for (const args of [[], ["--minimized"]]) {
      assert.equal((await app.invoke("plugin:window|close")).ok, true);
      await hidden(app);

      const second = await launchAgain(app, args);
      assert.deepEqual(
        { code: second.code, signal: second.signal },
        { code: 0, signal: null },
        `second launch ${JSON.stringify(args)}: ${second.output}`,
      );
      const back = await shown(app);
      assert.equal(back.id, window.id, `${JSON.stringify(args)}: not the running window`);
      assert.equal(await focusedWindow(), window.id, `${JSON.stringify(args)}: not focused`);
    }

    // Still one program with one window and one tray icon.
    assert.ok(app.running());
    const windows = (await windowsOf(app.pid)).filter((w) => w.mapped && !w.overrideRedirect);
    assert.equal(windows.length, 1);
    assert.equal(desktop.records.filter((r) => r.event === "item").length, itemsBefore);
    assert.equal((await readTrayItem(tray)).status, "Active");
  }),
);

// Whether the window is shown once the interface has called app_ready, by start.
const starts = [
  { keepInTray: true, args: ["--minimized"], shows: false },
  { keepInTray: true, args: [], shows: true },
  { keepInTray: false, args: ["--minimized"], shows: true },
  { keepInTray: true, args: ["--minimized=yes"], shows: true },
  { keepInTray: true, args: ["--MINIMIZED"], shows: true },
];

for (const start of starts) {
  const name = `keepInTray ${start.keepInTray}, arguments ${JSON.stringify(start.args)}: the window is ${start.shows ? "shown" : "left in the tray"}`;
  test(name, { timeout: 120000 }, (t) =>
    withApp(t, { settings: settings({ keepInTray: start.keepInTray }), args: start.args }, async (app) => {
      await app.interfaceReady();
      if (start.shows) {
        await shown(app);
        return;
      }
      await assertStaysHidden(app, "a minimized start showed the window");
      // Only the user brings it up, from the tray.
      await clickTrayEntry(await trayOf(app), "Open Lumarth");
      await shown(app);
    }),
  );
}
