// The shell's own plug-in commands as the interface calls them: the permitted ones do their work
// on the desktop, everything else is refused by name before it can touch anything.

import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { FakeDesktop } from "./lib/desktop.mjs";
import { binary, settings, withApp } from "./lib/program.mjs";
import { waitFor } from "./lib/process.mjs";

let desktop;
test.before(async () => {
  desktop = await FakeDesktop.start();
});
test.after(async () => {
  await desktop?.stop();
});

function ok(reply, what) {
  assert.ok(reply.ok, `${what} was refused: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

// Reads a desktop entry's Exec value back into its arguments (quoting as the format defines it).
function execArguments(value) {
  const unescaped = value.replace(/\\(.)/g, "$1"); // the string-value escape level
  const args = [];
  const re = /"((?:[^"\\]|\\.)*)"|(\S+)/g;
  for (const m of unescaped.matchAll(re)) {
    args.push(m[1] !== undefined ? m[1].replace(/\\(["`$\\])/g, "$1") : m[2]);
  }
  return args;
}

test("permitted plug-in commands work on the desktop", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();

    assert.equal(ok(await app.invoke("plugin:window|is_maximized"), "is_maximized"), false);

    // Start at login: an XDG autostart entry that starts the program hidden, and its removal.
    const file = app.profile.autostartFile;
    assert.equal(ok(await app.invoke("plugin:autostart|is_enabled"), "is_enabled"), false);
    ok(await app.invoke("plugin:autostart|enable"), "enable");
    assert.ok(existsSync(file), `no entry at ${file}`);
    const entry = readFileSync(file, "utf8");
    assert.match(entry, /^\[Desktop Entry\]$/m);
    assert.match(entry, /^Type=Application$/m);
    const exec = entry.match(/^Exec=(.*)$/m)?.[1];
    assert.ok(exec, `no Exec line in:\n${entry}`);
    assert.ok(exec.endsWith(" --minimized"), `Exec=${exec}`);
    assert.deepEqual(execArguments(exec), [realpathSync(binary()), "--minimized"]);
    assert.equal(ok(await app.invoke("plugin:autostart|is_enabled"), "is_enabled"), true);
    ok(await app.invoke("plugin:autostart|disable"), "disable");
    assert.ok(!existsSync(file), "the entry is still there after disable");
    assert.equal(ok(await app.invoke("plugin:autostart|is_enabled"), "is_enabled"), false);

    // A desktop notification reaches the session's notification daemon.
    const before = desktop.notifications().length;
    ok(
      await app.invoke("plugin:notification|notify", {
        options: { title: "Exposure found", body: "2 new places ✓" },
      }),
      "notify",
    );
    await desktop.waitFor(() => desktop.notifications().length > before, "the notification");
    const shown = desktop.notifications().at(-1);
    assert.deepEqual(
      { app_name: shown.app_name, summary: shown.summary, body: shown.body },
      { app_name: "Lumarth", summary: "Exposure found", body: "2 new places ✓" },
    );

    // An event emitted by the page comes back to the page's listener with its payload intact.
    const payload = { text: "ünïcode ✓ \u2028", list: [1, 2.5, null, true], nested: { a: "b" } };
    const received = await app.session.executeAsync(
      `const [payload, done] = arguments;
       window.__lumarth_ipc
         .listen("probe-event", (event) => done(JSON.stringify(event)))
         .then(() => window.__lumarth_ipc.invoke("plugin:event|emit", { event: "probe-event", payload }))
         .catch((e) => done(JSON.stringify({ error: String(e) })));`,
      [payload],
    );
    assert.deepEqual(JSON.parse(received), { event: "probe-event", payload });
  }),
);

test("plug-in commands outside the permitted list are refused and do nothing", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    const before = await app.waitWindow((w) => w.mapped, "the window to be shown");

    const refused = [
      ["plugin:window|set_size", { value: { Logical: { width: 400, height: 300 } } }],
      ["plugin:window|set_position", { value: { Logical: { x: 0, y: 0 } } }],
      ["plugin:window|hide", {}],
      ["plugin:window|set_decorations", { value: true }],
      ["plugin:opener|open_path", { path: "/etc" }],
      ["plugin:fs|read_text_file", { path: "/etc/passwd" }],
      ["plugin:shell|execute", { program: "sh", args: ["-c", "true"] }],
      // The permitted names match exactly: no case folding, no trimming.
      ["plugin:Autostart|enable", {}],
      ["plugin:autostart|enable ", {}],
      ["plugin:autostart|enable|x", {}],
    ];
    for (const [cmd, args] of refused) {
      const reply = await app.invoke(cmd, args);
      assert.deepEqual(reply, { ok: false, error: `${cmd} not allowed` }, cmd);
    }

    const after = await app.mainWindow();
    assert.deepEqual(
      { mapped: after.mapped, x: after.x, y: after.y, width: after.width, height: after.height },
      { mapped: true, x: before.x, y: before.y, width: before.width, height: before.height },
    );
    assert.ok(!existsSync(app.profile.autostartFile), "a refused command wrote the autostart entry");
  }),
);

// The user's default browser, mail program and dialler, as a desktop would register them: one
// fake handler that writes down every address it is asked to open.
function installRecordingHandler(profile) {
  const record = join(profile.root, "opened.txt");
  const handler = join(profile.root, "open-handler");
  writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(handler, 0o755);
  const types = [
    "x-scheme-handler/https",
    "x-scheme-handler/http",
    "x-scheme-handler/mailto",
    "x-scheme-handler/tel",
    "x-scheme-handler/sms",
    "x-scheme-handler/javascript",
    "text/plain",
    "inode/directory",
  ];
  const apps = join(profile.data, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "lumarth-test-handler.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Test handler",
      `Exec=${handler} %u`,
      `MimeType=${types.join(";")};`,
      "NoDisplay=true",
      "",
    ].join("\n"),
  );
  writeFileSync(
    join(profile.config, "mimeapps.list"),
    ["[Default Applications]", ...types.map((t) => `${t}=lumarth-test-handler.desktop`), ""].join("\n"),
  );
  return record;
}

test("the opener opens web and mail addresses and refuses every other kind", { timeout: 120000 }, async (t) => {
  let record;
  await withApp(
    t,
    { settings: settings(), prepare: (profile) => (record = installRecordingHandler(profile)) },
    async (app) => {
      await app.interfaceReady();
      const refused = [
        "tel:1",
        "sms:+15550100",
        "file:///etc/passwd",
        "/etc/passwd",
        "javascript:alert(1)",
        "https://lumarth.app/a b",
        "https://lumarth.app/\nx",
        "",
      ];
      for (const url of refused) {
        const reply = await app.invoke("plugin:opener|open_url", { url });
        assert.equal(reply.ok, false, `${JSON.stringify(url)} was opened`);
      }
      const opened = [
        "https://lumarth.app/help?topic=tray#top",
        "http://127.0.0.1:9/x",
        "mailto:support@lumarth.app?subject=Hello",
      ];
      for (const url of opened) {
        ok(await app.invoke("plugin:opener|open_url", { url }), url);
      }
      // The refused ones were answered before the permitted ones were asked for; once those
      // have arrived, a refused one that slipped through would have arrived too.
      const lines = await waitFor(
        () => {
          const text = existsSync(record) ? readFileSync(record, "utf8") : "";
          const got = text.split("\n").filter(Boolean);
          return opened.every((u) => got.includes(u)) && got;
        },
        { what: "the handler to receive the permitted addresses" },
      );
      assert.deepEqual([...lines].sort(), [...opened].sort());
    },
  );
});
