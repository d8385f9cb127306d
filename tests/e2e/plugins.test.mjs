// The shell's own plug-in commands as the interface calls them: the permitted ones do their work
// on the desktop, everything else is refused by name before it can touch anything.

import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, realpathSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { FakeDesktop } from "./lib/desktop.mjs";
import { binary, settings, withApp } from "./lib/program.mjs";
import { waitFor } from "./lib/process.mjs";
import { windowsOf } from "./lib/x11.mjs";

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

// Arguments of the wrong type or shape, each refused by name before the command does anything,
// as a program command's would be; none of them may take the program down.
const badlyTyped = [
  ["plugin:dialog|open", { options: { directory: "yes" } }, "options", "open"],
  ["plugin:dialog|open", { options: { multiple: 1 } }, "options", "open"],
  ["plugin:dialog|open", { options: { title: ["a"] } }, "options", "open"],
  ["plugin:dialog|open", { options: { filters: "images" } }, "options", "open"],
  ["plugin:dialog|open", { options: { filters: [{ name: 1, extensions: ["png"] }] } }, "options", "open"],
  ["plugin:dialog|open", { options: { filters: [{ name: "Pictures", extensions: "png" }] } }, "options", "open"],
  ["plugin:dialog|open", { options: "folder" }, "options", "open"],
  ["plugin:dialog|open", {}, "options", "open"],
  ["plugin:dialog|save", { options: { defaultPath: 7 } }, "options", "save"],
  ["plugin:notification|notify", { options: { title: { text: "x" } } }, "options", "notify"],
  ["plugin:opener|open_url", { url: 5 }, "url", "open_url"],
  ["plugin:opener|reveal_item_in_dir", { paths: "/tmp" }, "paths", "reveal_item_in_dir"],
  ["plugin:opener|reveal_item_in_dir", { paths: [1] }, "paths", "reveal_item_in_dir"],
  ["plugin:event|emit", { event: 5 }, "event", "emit"],
  ["plugin:event|listen", { handler: 1 }, "event", "listen"],
  ["plugin:event|unlisten", { event: "x", eventId: "1" }, "eventId", "unlisten"],
];

test("badly typed plug-in arguments are refused and the program keeps running", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    await app.waitWindow((w) => w.mapped, "the window to be shown");
    for (const [cmd, args, key, name] of badlyTyped) {
      const what = `${cmd} ${JSON.stringify(args)}`;
      const reply = await app.invoke(cmd, args);
      assert.equal(reply.ok, false, `${what} was answered ${JSON.stringify(reply)}`);
      assert.equal(typeof reply.error, "string", what);
      assert.ok(
        reply.error.startsWith(`invalid args \`${key}\` for command \`${name}\`: `),
        `${what}: ${reply.error}`,
      );
    }
    assert.ok(app.running(), "the program ended");
    assert.equal((await app.invoke("app_info")).ok, true);
    // Nothing opened: no dialog next to the window.
    const shown = (await windowsOf(app.pid)).filter((w) => w.mapped && !w.overrideRedirect);
    assert.equal(shown.length, 1, `shown windows: ${JSON.stringify(shown)}`);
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

// Revealing an item opens the folder that holds it, never the item: only existing items named by
// absolute paths, whatever a path that runs through a file or a relative one would resolve to.
// The session has no file manager service, so the desktop's folder handler is what opens.
test("reveal opens only the folder that holds an existing item, never a file", { timeout: 120000 }, async (t) => {
  let record;
  let folder;
  let file;
  await withApp(
    t,
    {
      settings: settings(),
      prepare: (profile) => {
        record = installRecordingHandler(profile);
        folder = join(profile.root, "saved");
        mkdirSync(join(folder, "inner"), { recursive: true });
        file = join(folder, "report.txt");
        writeFileSync(file, "a saved report\n");
        symlinkSync(file, join(profile.root, "link-to-report.txt"));
      },
    },
    async (app) => {
      await app.interfaceReady();
      const refused = [
        [`${file}/x`],
        [`${file}/.`],
        [`${file}\u0000.txt`],
        ["report.txt"],
        ["./saved"],
        [join(folder, "missing.txt")],
        [""],
        [],
        [file, "relative.txt"],
      ];
      for (const paths of refused) {
        const reply = await app.invoke("plugin:opener|reveal_item_in_dir", { paths });
        assert.equal(reply.ok, false, `${JSON.stringify(paths)} was revealed`);
      }
      const revealed = [
        [[file], folder],
        [[join(folder, "inner")], folder],
        [[join(folder, "inner", "..", "report.txt")], folder],
        [[join(app.profile.root, "link-to-report.txt")], folder],
      ];
      for (const [paths] of revealed) {
        ok(await app.invoke("plugin:opener|reveal_item_in_dir", { paths }), JSON.stringify(paths));
      }
      const expected = revealed.map(([, opened]) => opened);
      // The refused ones were answered before the others were asked for; once these have
      // arrived, a refused one that slipped through would have arrived too.
      const lines = await waitFor(
        () => {
          const text = existsSync(record) ? readFileSync(record, "utf8") : "";
          // The handler is given a path or a file URI, as the desktop chooses.
          const got = text
            .split("\n")
            .filter(Boolean)
            .map((l) => (l.startsWith("file:") ? fileURLToPath(l) : l));
          return got.length >= expected.length && got;
        },
        { what: "the folder handler to be started for each revealed item" },
      );
      assert.deepEqual(lines, expected);
    },
  );
});
