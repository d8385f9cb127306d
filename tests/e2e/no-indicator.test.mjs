// A desktop without any indicator library: the program says so in its log, tells the interface
// there is no tray, never leaves the window hidden, and closing the window ends it whatever
// keepInTray says. The libraries are hidden from the program alone, in a mount namespace.

import assert from "node:assert/strict";
import { test } from "node:test";

import { FakeDesktop, busNamesOf } from "./lib/desktop.mjs";
import { cannotHideLibraries, settings, withApp } from "./lib/program.mjs";
import { waitFor } from "./lib/process.mjs";

const skip = await cannotHideLibraries();

let desktop;
test.before(async () => {
  if (!skip) desktop = await FakeDesktop.start();
});
test.after(async () => {
  await desktop?.stop();
});

test("without an indicator library keepInTray and --minimized cannot hide the window", { timeout: 120000, skip: skip ?? false }, (t) =>
  withApp(
    t,
    { settings: settings({ keepInTray: true }), args: ["--minimized"], withoutIndicator: true },
    async (app) => {
      await app.interfaceReady();
      await app.waitWindow((w) => w.mapped, "the window to be shown");
      assert.equal((await app.invoke("app_info")).value.tray, false);

      const lines = await waitFor(
        () => {
          const text = app.profile.logFiles().map((f) => f.text).join("");
          return text.includes("app.started") && text.split("\n").filter(Boolean).map((l) => JSON.parse(l));
        },
        { what: "app.started in the log" },
      );
      const warning = lines.find((l) => l.fields?.event === "app.tray_unavailable");
      assert.deepEqual(
        warning && { level: warning.level, target: warning.target, fields: warning.fields },
        { level: "WARN", target: "lumarth", fields: { event: "app.tray_unavailable", reason: "no AppIndicator library" } },
        JSON.stringify(lines),
      );
      // Written by start-up, before it ends with app.started.
      const events = lines.map((l) => l.fields?.event);
      assert.ok(events.indexOf("app.tray_unavailable") < events.indexOf("app.started"), JSON.stringify(events));

      // No icon reached the panel.
      const names = await busNamesOf(app.pid);
      assert.deepEqual(desktop.records.filter((r) => r.event === "item" && names.includes(r.service)), []);

      // Nowhere to hide to: closing ends the program.
      await app.requestClose();
      assert.deepEqual(await app.exited(), { code: 0, signal: null });
    },
  ),
);
