// The window as a user and a window manager see it, what the program tells the interface about
// itself, and what it writes to its log while starting.

import assert from "node:assert/strict";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { FakeDesktop, busNamesOf } from "./lib/desktop.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { run, waitFor } from "./lib/process.mjs";
import { SCREEN, motifHints, windowsOf } from "./lib/x11.mjs";

let desktop;
test.before(async () => {
  desktop = await FakeDesktop.start();
});
test.after(async () => {
  await desktop?.stop();
});

const WINDOW_ICON = fileURLToPath(new URL("../../packaging/icons/32x32.png", import.meta.url));

// A PNG as _NET_WM_ICON holds a picture: width, height, then one ARGB number a pixel, row by row.
// Decoded by GdkPixbuf through Debian's Python, not by the program.
async function netWmIconOf(png) {
  const script = [
    "import json, sys, gi",
    'gi.require_version("GdkPixbuf", "2.0")',
    "from gi.repository import GdkPixbuf",
    "p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])",
    "d, s, n = p.get_pixels(), p.get_rowstride(), p.get_n_channels()",
    "out = [p.get_width(), p.get_height()]",
    "for y in range(p.get_height()):",
    "    for x in range(p.get_width()):",
    "        r, g, b, a = d[y * s + x * n : y * s + x * n + 4]",
    "        out.append((a << 24) | (r << 16) | (g << 8) | b)",
    "print(json.dumps(out))",
  ].join("\n");
  return JSON.parse(await run("/usr/bin/python3", ["-c", script, png]));
}

function pngSize(base64) {
  const png = Buffer.from(base64, "base64");
  assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

// Launched by WebKitWebDriver itself, the way any WebDriver user starts the program.
test("the window is shown centred at 1360x860 without a system title bar", { timeout: 120000 }, (t) =>
  withApp(t, { via: "driver" }, async (app) => {
    await app.interfaceReady();
    const window = await app.waitWindow((w) => w.mapped, "the window to be shown");

    assert.deepEqual(
      { width: window.width, height: window.height, x: window.x, y: window.y },
      {
        width: 1360,
        height: 860,
        x: (SCREEN.width - 1360) / 2,
        y: (SCREEN.height - 860) / 2,
      },
    );
    // Motif hints are how an X11 window asks for no frame: the decorations flag set, and none.
    const hints = await motifHints(window.id);
    assert.ok(hints, "the window sets no _MOTIF_WM_HINTS, so a window manager would frame it");
    assert.equal(hints[0] & 2, 2, "the decorations field of _MOTIF_WM_HINTS is not in use");
    assert.equal(hints[2], 0, "the window asks for decorations");

    const normalHints = await run("xprop", ["-id", String(window.id), "WM_NORMAL_HINTS"]);
    assert.match(normalHints, /program specified minimum size: 1100 by 720/);

    // The program's icon, as the window manager and the task bar read it.
    const icon = await run("xprop", ["-id", String(window.id), "-notype", "32c", "_NET_WM_ICON"]);
    const pixels = icon.match(/=\s*([\s\S]*)$/)?.[1].split(",").map((v) => Number(v.trim()));
    assert.ok(pixels, `the window has no icon: ${icon}`);
    assert.deepEqual(pixels, await netWmIconOf(WINDOW_ICON), "the window's icon is not the program's");

    // Only one window of the program is on screen, and the page fills all of it.
    const shown = (await windowsOf(app.pid)).filter((w) => w.mapped && !w.overrideRedirect);
    assert.equal(shown.length, 1, `shown windows: ${JSON.stringify(shown)}`);
    const page = await app.session.execute(
      "return [window.innerWidth, window.innerHeight, window.outerWidth, window.outerHeight];",
    );
    assert.deepEqual(page, [1360, 860, 1360, 860]);
    assert.deepEqual(pngSize(await app.session.screenshot()), { width: 1360, height: 860 });
  }),
);

// A user's click on the interface's own title bar, through the window on the display, all the
// way to the end of the program. The interface size is fixed at 100 %: the driver places its
// pointer without the page's zoom, so at any other size it would miss the button.
test("a click on the title bar's close button ends the program", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings({ keepInTray: false, interfaceSize: "100" }) }, async (app) => {
    await app.interfaceReady();
    await app.waitWindow((w) => w.mapped, "the window to be shown");
    const close = await app.session.findElement('button[aria-label="Close"]');
    // The driver's answer to the click may be lost with the program; its status is what counts.
    // The driver's answer to the click may be lost with the program, in more than one way; only
    // the answers that say the click never happened count against it.
    const missed = ["element not interactable", "element click intercepted", "no such element", "stale element reference"];
    const clicked = close.click().then(
      () => null,
      (e) => (missed.includes(e.error) ? e : null),
    );
    const ended = app.exited().then(
      (status) => ({ status }),
      (e) => ({ error: e }),
    );
    const first = await Promise.race([clicked.then((e) => e && { missed: e }), ended]);
    assert.ok(!first?.missed, `the click did not reach the button: ${first?.missed}`);
    const { status, error } = await ended;
    assert.ifError(error);
    assert.deepEqual(status, { code: 0, signal: null });

  }),
);

test("app_info describes the program, whatever the arguments hold", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    // The tray icon exists exactly when an indicator library could build one, and then it
    // registers with the panel.
    const names = await busNamesOf(app.pid);
    const item = await desktop
      .waitFor((r) => r.event === "item" && names.includes(r.service), "a tray item", 20000)
      .catch(() => null);
    const expected = `{"os":"linux","package":"linux","tray":${item !== null},"version":"0.3.5"}`;

    for (const args of [{}, { os: "windows", tray: !item, version: "9" }]) {
      const reply = await app.invoke("app_info", args);
      assert.ok(reply.ok, `app_info refused: ${JSON.stringify(reply.error)}`);
      // Compared as text: the key order is part of the answer.
      assert.equal(JSON.stringify(reply.value), expected, `with ${JSON.stringify(args)}`);
    }

  }),
);

// Every text crosses the bridge as it was, whatever its size and characters: a long argument
// travels beside its call, a short one inside it, and the answer comes back as the page sent it.
// The event plugin's listen answers its handler, so it echoes what it got.
test("a text of any size and any characters goes to the program and back unchanged", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    const result = await app.session.executeAsync(
      `const done = arguments[0];
       const sample = "plain \\"quoted\\" back\\\\slash\\n\\t\\u0000\\u001f caf\\u00e9 \\u00a0\\u2014 \\u6771\\u4eac \\ud83d\\ude42 ";
       const sized = (n) => { const whole = Math.floor(n / sample.length); return sample.repeat(whole) + "!".repeat(n - whole * sample.length); };
       const cases = { short: sized(100), "just short of long": sized(65535), "just long": sized(65536), "2 MiB": sized(2 << 20) };
       (async () => {
         const out = {};
         for (const [name, text] of Object.entries(cases)) {
           const [back, both] = await Promise.all([
             window.__lumarth_ipc.invoke("plugin:event|listen", { event: "x", handler: text }),
             window.__lumarth_ipc.invoke("plugin:event|listen", { event: text, handler: text.slice(1) }),
           ]);
           out[name] = back === text && both === text.slice(1) ? "same" : "changed: " + String(back).length;
         }
         done(out);
       })().catch((e) => done({ error: String(e) }));`,
      [],
      60000,
    );
    assert.deepEqual(result, { short: "same", "just short of long": "same", "just long": "same", "2 MiB": "same" });
  }),
);

// A lone UTF-16 surrogate has no UTF-8 form, so a text holding one cannot reach the program as
// it is. Short or long, inside the call or beside it, it is refused the same way; never does a
// command get the part before the surrogate.
test("a text with a lone surrogate is refused at every size, never cut short", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    const result = await app.session.executeAsync(
      `const done = arguments[0];
       const sized = (head, n) => head + "b".repeat(n - head.length);
       const heads = { "a high surrogate": "A\\ud800B", "a low surrogate": "A\\udc00B", "a pair turned round": "A\\udc00\\ud800B" };
       const sizes = { short: 100, "just short of long": 65535, "just long": 65536, "1 MiB": 1 << 20 };
       (async () => {
         const out = {};
         for (const [what, head] of Object.entries(heads)) {
           for (const [size, n] of Object.entries(sizes)) {
             const text = sized(head, n);
             out[what + ", " + size] = await window.__lumarth_ipc
               .invoke("plugin:event|listen", { event: "x", handler: text })
               .then((back) => "answered " + (back === text ? "whole" : String(back).length + " characters"), (e) => String(e));
           }
         }
         out["the end of a long text"] = await window.__lumarth_ipc
           .invoke("plugin:event|listen", { event: "x", handler: "b".repeat(70000) + "\\ud83d" })
           .then((back) => "answered " + String(back).length + " characters", (e) => String(e));
         done(out);
       })().catch((e) => done({ error: String(e) }));`,
      [],
      60000,
    );
    for (const [what, answer] of Object.entries(result)) {
      assert.equal(answer, "malformed message", what);
    }
    assert.equal((await app.invoke("app_info")).ok, true);
  }),
);

// Known fault, kept visible: the asset scheme sets its extra response headers without a
// Content-Type, which drops the type of every served file; under nosniff WebKit then refuses the
// style sheets, and the interface shows unstyled. Passes once the type travels with the headers.
test("every style sheet and picture of the interface loads", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    const loaded = await app.session.execute(`
      const rules = (sheet) => { try { return sheet ? sheet.cssRules.length : -1; } catch (e) { return String(e); } };
      return {
        sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => [l.href, rules(l.sheet)]),
        images: [...document.images].map((i) => [i.currentSrc, i.complete && i.naturalWidth > 0]),
      };`);
    assert.ok(loaded.sheets.length > 0, "the interface links no style sheet");
    for (const [href, count] of loaded.sheets) {
      assert.ok(typeof count === "number" && count > 0, `${href} did not load (${count})`);
    }
    for (const [src, ok] of loaded.images) assert.ok(ok, `${src} did not load`);
  }),
);

test("start-up's part of the day's log ends with app.started; the log never holds a token", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    const today = new Date().toISOString().slice(0, 10);

    // The log is written from a queue; wait for the start-up line rather than racing it.
    const files = await waitFor(
      () => {
        const found = app.profile.logFiles();
        return found.some((f) => f.text.includes("app.started")) && found;
      },
      { what: "app.started in the log" },
    );
    assert.deepEqual(files.map((f) => f.name), [`lumarth.log.${today}`]);
    // Start-up ends its part of the log with app.started; whatever follows comes from commands
    // the interface has called since, never from start-up.
    // The bridge's socket and the browser manifests are set up in the background from start-up
    // on; their lines may land on either side of app.started.
    const background = ["bridge.listening", "bridge.registered", "bridge.register_failed"];
    const lines = files[0].text
      .split("\n")
      .filter(Boolean)
      .map((l) => JSON.parse(l))
      .filter((l) => !background.includes(l.fields?.event));
    const events = lines.map((l) => l.fields?.event);
    const started = events.indexOf("app.started");
    assert.ok(started >= 0, `log: ${files[0].text}`);
    assert.deepEqual(
      { target: lines[started].target, level: lines[started].level, fields: lines[started].fields },
      { target: "lumarth", level: "INFO", fields: { event: "app.started", version: "0.3.5" } },
    );
    const startup = ["app.config_dir_unprotected", "app.tray_unavailable", "app.started"];
    assert.ok(events.slice(0, started).every((e) => startup.includes(e)), `log: ${files[0].text}`);
    assert.ok(!events.slice(started + 1).some((e) => startup.includes(e)), `log: ${files[0].text}`);

    // The bridge's token never reaches the page (bridge.test.mjs), so it is looked for by its
    // shape: 64 hex digits. Commands of every kind, refused ones included, carry one too, and
    // must not put it into the log either. The marker event goes last: once it is in the file,
    // everything before it is too.
    const token = "5e".repeat(32);
    for (const [cmd, args] of [
      ["app_info", {}],
      ["plugin:window|is_maximized", {}],
      ["plugin:window|set_size", { size: { width: 10, height: 10 } }],
      ["plugin:event|emit", { event: token, payload: token }],
      ["no_such_command", { token }],
      ["log_event", { level: "info", event: "ui.probe", fields: { token, accessToken: token } }],
      ["log_event", { level: "info", event: "ui.marker", fields: {} }],
    ]) {
      await app.invoke(cmd, args);
    }
    await waitFor(() => app.profile.logFiles().some((f) => f.text.includes('"ui.marker"')), {
      what: "the marker event in the log",
    });
    for (const file of app.profile.logFiles()) {
      assert.doesNotMatch(file.text, /[0-9a-f]{64}/, `${file.name} holds a token`);
    }
  }),
);
