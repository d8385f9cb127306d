// The window's layout in the real program (WebKitGTK zooms the document by the interface size
// in its own way, which a browser suite cannot show): the sign-in screen and the signed-in shell
// fill the window at every interface size, in the default 1360×860 window and at the size of the
// whole screen (where a maximised window ends up); the rail keeps its bottom entries and toggle
// in view; the document itself never scrolls, so the mouse wheel moves only the page and the
// title bar stays put; and the rail toggle's tooltip, met with the real pointer and keyboard,
// names what it will do.
//
// And what the window shows over time: started where no keyring answers, the window goes from
// its spinner to the keyring's sentence and stays there (every state it passes through is
// recorded from the document's first moment); and when the pairing prompt comes up while the user
// types in a field and is then answered, the focus goes back to that field, so the next keys go
// on where they left off.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { test } from "node:test";

import { browse } from "./lib/fake_browser.mjs";
import { byText, element, screenshot, typeInto } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { run, stop, track, waitFor } from "./lib/process.mjs";
import { currentTotp, DEMO, startServiceDouble } from "./lib/service_double.mjs";
import { SCREEN } from "./lib/x11.mjs";

const DEFAULT = { width: 1360, height: 860 };
const SIZES = ["auto", "90", "100", "110", "125"];

let service;
test.before(async () => {
  service = await startServiceDouble();
});
test.after(async () => {
  if (service) await stop(service.child);
});

// The window's new size as the web view sees it. The suite's display has no window manager, so
// the window is sized the way a window manager maximising it would size it.
async function resize(app, { width, height }) {
  const win = await app.mainWindow();
  await run("xdotool", ["windowsize", String(win.id), String(width), String(height)]);
  await waitFor(
    () =>
      app.session.execute(
        `const [w, h] = arguments;
         return innerWidth === w && innerHeight === h;`,
        [width, height],
      ),
    { what: `the view to be ${width}×${height}` },
  );
  await settled(app);
}

// Two animation frames and the end of every transition: the interface size follows a resize on
// the next frame and the rail's width moves for a moment; after these the layout stands still.
async function settled(app) {
  await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     requestAnimationFrame(() => requestAnimationFrame(() => Promise.all(
       document.getAnimations().filter((a) => a instanceof CSSTransition)
         .map((a) => a.finished.catch(() => undefined))).then(() => done(true))));`,
  );
}

// The interface reloaded, as it picks up an account status changed behind its back.
async function reload(app) {
  await app.session.execute("window.__e2e_old_document = true; setTimeout(() => location.reload(), 0);");
  await waitFor(() => app.session.execute("return window.__e2e_old_document !== true;"), {
    what: "the interface to reload",
  });
  await app.interfaceReady();
}

// The sign-in screen, signed out. The suite's keyring keeps the session of an earlier launch
// against the same double, so a launch may start signed in.
async function openSignIn(app) {
  await app.interfaceReady();
  if ((await app.invoke("auth_status")).value?.signedIn === true) {
    assert.equal((await app.invoke("auth_logout")).ok, true);
    await reload(app);
  }
  await byText(app, "h1", "Sign in");
}

// The shell, signed in as the demo user: the account commands sign in (the sign-in screens
// themselves are the signin suite's) and the interface is reloaded to pick up the new status.
async function openShell(app) {
  await app.interfaceReady();
  if ((await app.invoke("auth_status")).value?.signedIn !== true) {
    const first = await app.invoke("auth_login", { email: DEMO.email, password: DEMO.password });
    assert.equal(first.value?.twoFactorRequired, true, JSON.stringify(first));
    const code = await currentTotp(service.url, DEMO.email);
    const second = await app.invoke("auth_login_2fa", { code });
    assert.equal(second.value?.signedIn, true, JSON.stringify(second));
    await reload(app);
  }
  await element(app, 'nav[aria-label="Main"]');
}

// What the window shows at its edges and whether anything reaches past it. Points are in window
// pixels (what elementFromPoint takes in every engine); lengths of elements are compared only with
// lengths of other elements, since WebKitGTK reports them in zoomed units and Chromium does not.
const LAYOUT = `
  const frame = document.querySelector(".lm-window");
  const edges = {
    "top left": [1, 1], "top right": [innerWidth - 2, 1],
    "bottom left": [1, innerHeight - 2], "bottom middle": [innerWidth / 2, innerHeight - 2],
    "bottom right": [innerWidth - 2, innerHeight - 2],
  };
  const uncovered = Object.entries(edges)
    .filter(([, [x, y]]) => { const e = document.elementFromPoint(x, y); return e === null || !frame.contains(e); })
    .map(([name]) => name);

  const page = document.scrollingElement;
  page.scrollTop = 1e6;
  page.scrollLeft = 1e6;
  const documentScroll = [page.scrollLeft, page.scrollTop];
  page.scrollTop = 0;
  page.scrollLeft = 0;

  // Rail entries cut off by the window or scrolled out of their part of the rail.
  const rail = document.querySelector(".lm-rail");
  let railHidden = null;
  if (rail !== null) {
    const view = frame.getBoundingClientRect();
    const hidden = (e) => {
      const r = e.getBoundingClientRect();
      return [e.parentElement.closest(".lm-rail__groups, .lm-rail"), frame].some((box) => {
        const b = box === frame ? view : box.getBoundingClientRect();
        return r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5;
      });
    };
    const label = (e) => e.getAttribute("aria-label") ?? e.textContent.trim();
    railHidden = {
      bottom: [...rail.querySelectorAll(".lm-rail__bottom :is(a, button)")].filter(hidden).map(label),
      all: [...rail.querySelectorAll("a, button")].filter(hidden).map(label),
    };
  }
  return { uncovered, documentScroll, railHidden, scale: getComputedStyle(document.documentElement).getPropertyValue("--lm-ui-scale").trim() };`;

function layout(app) {
  return app.session.execute(LAYOUT);
}

// The windows each size is checked in. `railFits`: the rail has room for every entry without
// scrolling; only 125 in the default window is short of it and keeps just its bottom entries in
// view. `autoScale`: the scale the automatic size picks for that window.
const VIEWS = [
  { name: "1360×860", ...DEFAULT, autoScale: "1.06", railFits: (size) => size !== "125" },
  { name: "full screen", ...SCREEN, autoScale: "1.35", railFits: () => true },
];

// Asserts what `layout` saw; `railFits` only for the shell.
function assertFilled(seen, what, { railFits } = {}) {
  assert.deepEqual(seen.uncovered, [], `${what}: the bare document shows at these edges of the window`);
  assert.deepEqual(seen.documentScroll, [0, 0], `${what}: the document itself scrolls`);
  if (railFits !== undefined) {
    assert.deepEqual(seen.railHidden.bottom, [], `${what}: the rail's bottom entries are out of view`);
    if (railFits) assert.deepEqual(seen.railHidden.all, [], `${what}: rail entries are out of view`);
  }
}

// Another interface size, as the settings page would save it; the interface reads it on reload.
async function useSize(app, size) {
  const current = await app.invoke("settings_get");
  const saved = await app.invoke("settings_update", { settings: { ...current.value, interfaceSize: size } });
  assert.equal(saved.value?.interfaceSize, size, JSON.stringify(saved));
  await reload(app);
}

test("the sign-in screen fills the window at every interface size, in the default window and at full screen", { timeout: 300000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url }) }, async (app) => {
    await openSignIn(app);
    for (const size of SIZES) {
      await useSize(app, size);
      await byText(app, "h1", "Sign in");
      for (const view of VIEWS) {
        await resize(app, view);
        const seen = await layout(app);
        assertFilled(seen, `interface size ${size}, ${view.name}`);
        if (size === "auto") assert.equal(seen.scale, view.autoScale, `the automatic scale, ${view.name}`);
      }
    }
  }),
);

test("the shell fills the window at every interface size, in the default window and at full screen, rail expanded and folded", { timeout: 300000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url }) }, async (app) => {
    const toggleRail = async () => {
      await app.session.execute('document.querySelector(".lm-rail__toggle").click();');
      await settled(app);
    };
    await openShell(app);
    for (const size of SIZES) {
      await useSize(app, size);
      await element(app, 'nav[aria-label="Main"]');
      for (const view of VIEWS) {
        await resize(app, view);
        const what = `interface size ${size}, ${view.name}`;
        const railFits = view.railFits(size);
        const seen = await layout(app);
        assertFilled(seen, what, { railFits });
        if (size === "auto") assert.equal(seen.scale, view.autoScale, `the automatic scale, ${view.name}`);
        await toggleRail();
        assertFilled(await layout(app), `${what}, rail toggled`, { railFits });
        await toggleRail();
      }
    }
  }),
);

// The real pointer's position over the window: `where` in window pixels, from the top left.
async function pointAt(app, [x, y]) {
  const win = await app.mainWindow();
  await run("xdotool", ["mousemove", String(win.x + Math.round(x)), String(win.y + Math.round(y))]);
}

// The centre of an element in window pixels (its lengths scaled by the document's zoom).
function centreOf(app, css) {
  return app.session.execute(
    `const zoom = innerWidth / document.documentElement.getBoundingClientRect().width;
     const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return [(r.left + r.width / 2) * zoom, (r.top + r.height / 2) * zoom];`,
    [css],
  );
}

test("with the rail folded the mouse wheel scrolls only the page, never the title bar away", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "auto" }) }, async (app) => {
    await openShell(app);
    await resize(app, DEFAULT);
    await byText(app, "main h2", "Recommended fix", { timeout: 30000 });
    if (await app.session.execute('return document.querySelector(".lm-rail--expanded") !== null;')) {
      await app.session.execute('document.querySelector(".lm-rail__toggle").click();');
    }
    await element(app, ".lm-rail--folded");
    await settled(app);

    const positions = () =>
      app.session.execute(`
        return {
          titleBar: document.querySelector(".lm-title-bar").getBoundingClientRect().top,
          document: document.scrollingElement.scrollTop,
          page: document.querySelector(".lm-main").scrollTop,
        };`);
    const wheel = async (where, clicks) => {
      await pointAt(app, where);
      await run("xdotool", ["click", "--repeat", String(clicks), "--delay", "30", "5"]);
      await settled(app);
    };

    const { width, height } = DEFAULT;
    // Over the page, past its end, then over the title bar and the folded rail.
    await wheel([width - 200, height / 2], 60);
    await wheel([width / 2, 20], 10);
    await wheel([28, height - 120], 10);
    const after = await positions();
    assert.ok(after.page > 0, `the page did not scroll: ${JSON.stringify(after)}`);
    assert.deepEqual({ titleBar: after.titleBar, document: after.document }, { titleBar: 0, document: 0 });
  }),
);

test("the rail toggle's tooltip says what it will do, with the real pointer and keyboard", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "auto" }) }, async (app) => {
    await openShell(app);
    await resize(app, DEFAULT);
    if (await app.session.execute('return document.querySelector(".lm-rail--folded") !== null;')) {
      await app.session.execute('document.querySelector(".lm-rail__toggle").click();');
    }
    await element(app, ".lm-rail--expanded");
    await settled(app);

    // The tooltip the web view shows is the title of the innermost element under the pointer.
    const tooltip = () =>
      app.session.execute(`
        const hovered = [...document.querySelectorAll(":hover")].reverse().find((e) => e.title);
        return hovered ? { title: hovered.title, name: hovered.getAttribute("aria-label") ?? hovered.textContent.trim() } : null;`);
    // On the toggle's icon, which stays where it is when the rail folds.
    const icon = await centreOf(app, ".lm-rail__toggle svg");
    await pointAt(app, [icon[0] - 4, icon[1]]);
    await pointAt(app, icon);
    await waitFor(async () => (await tooltip())?.title === "Collapse sidebar (Ctrl+B)", {
      what: "the pointer over the expanded rail's toggle",
    });

    await run("xdotool", ["click", "1"]);
    await element(app, ".lm-rail--folded");
    await settled(app);
    // The pointer has not left the toggle; a hand on the mouse moves it a little.
    await pointAt(app, [icon[0] + 1, icon[1]]);
    await waitFor(async () => (await tooltip())?.title === "Expand sidebar (Ctrl+B)", {
      what: "the folded rail's tooltip",
    });
    assert.deepEqual(await tooltip(), { title: "Expand sidebar (Ctrl+B)", name: "Expand sidebar" });

    await run("xdotool", ["key", "ctrl+b"]);
    await element(app, ".lm-rail--expanded");
    await settled(app);
    await pointAt(app, icon);
    await waitFor(async () => (await tooltip())?.title === "Collapse sidebar (Ctrl+B)", {
      what: "the expanded rail's tooltip again",
    });
  }),
);

// A session bus of its own with no secret service on it, nor any service to start: the desktop
// of a user without a keyring. Its socket is a temporary one (a profile's folder is too long a
// path for a socket's name). Stopped by the caller.
async function busWithoutKeyring(folder) {
  mkdirSync(folder, { recursive: true });
  const config = join(folder, "bus.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
      "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
    <busconfig>
      <type>session</type>
      <listen>unix:tmpdir=${tmpdir()}</listen>
      <auth>EXTERNAL</auth>
      <policy context="default">
        <allow send_destination="*" eavesdrop="true"/>
        <allow eavesdrop="true"/>
        <allow own="*"/>
      </policy>
    </busconfig>`,
  );
  const child = spawn("setpriv", ["--pdeathsig", "TERM", "--", "dbus-daemon", `--config-file=${config}`, "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  track(child);
  const address = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return { child, address };
}

// Runs in the page from the document's first moment and tells the program every state the window
// body passes through, which the program prints as "probe state <state>".
const BODY_STATES = `(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumarthProbe;
  if (!handler || window.top !== window) return;
  let last = null;
  const state = () => {
    const body = document.querySelector(".lm-body");
    if (body === null) return null;
    if (body.getAttribute("aria-busy") === "true") return "spinner";
    const alert = body.querySelector("[role=alert]");
    if (alert !== null) {
      const busy = body.querySelector("button[aria-busy=true]") !== null;
      return (busy ? "sentence, trying again: " : "sentence: ") + alert.textContent;
    }
    const heading = body.querySelector("h1");
    return heading === null ? "something else" : "screen: " + heading.textContent;
  };
  new MutationObserver(() => {
    const now = state();
    if (now !== null && now !== last) {
      last = now;
      handler.postMessage("state " + now);
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
})();`;

const KEYRING_SENTENCE =
  "Your system keyring isn’t available, so Lumarth can’t store your sign-in securely. Lumarth needs GNOME Keyring or KWallet (Secret Service), unlocked.";

test("started without a keyring, the window shows the keyring's sentence and keeps it, also while the user tries again", { timeout: 180000 }, async (t) => {
  let bus;
  try {
    await withApp(
      t,
      {
        settings: settings({ apiBaseUrl: service.url }),
        prepare: async (profile) => {
          bus = await busWithoutKeyring(join(profile.root, "bus"));
          const probe = join(profile.root, "body-states.js");
          writeFileSync(probe, BODY_STATES);
          profile.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
          profile.env.LUMARTH_BENCH_PROBE = probe;
        },
      },
      async (app) => {
        const states = () =>
          app.output
            .join("")
            .split("\n")
            .filter((line) => line.startsWith("probe state "))
            .map((line) => line.slice("probe state ".length));
        await app.interfaceReady();
        await byText(app, ".lm-body [role=alert]", KEYRING_SENTENCE);
        await screenshot(app, "start-without-keyring");
        // The user asks again; the keyring is still missing.
        const before = states().length;
        await byText(app, ".lm-body button", "Try again");
        await pointAt(app, await centreOf(app, ".lm-body button"));
        await run("xdotool", ["click", "1"]);
        await waitFor(
          () => {
            const seen = states();
            return seen.length > before + 1 && seen.at(-1).startsWith("sentence: ");
          },
          { what: "the window to show the keyring's second answer" },
        );
        assert.deepEqual(states(), [
          "spinner",
          `sentence: ${KEYRING_SENTENCE}`,
          `sentence, trying again: ${KEYRING_SENTENCE}`,
          `sentence: ${KEYRING_SENTENCE}`,
        ]);
      },
    );
  } finally {
    if (bus) await stop(bus.child);
  }
});

// Presses a key as the keyboard does, to whatever has the focus.
function press(app, key) {
  return app.session._call("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }],
  });
}

test("the pairing prompt, answered, gives the focus back to the field the user was typing in", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url }) }, async (app) => {
    await openShell(app);
    await app.session.execute("location.hash = arguments[0];", ["#/reborn"]);
    await byText(app, "main h1", "Zidade");
    const FIELD = 'main input[placeholder="Listing with my old address"]';
    // Typing into the field gives it the focus first, as a click would.
    await typeInto(await element(app, FIELD), "Listing with my ");

    const pairing = browse([{ send: { type: "pair", browser: "chrome", extensionVersion: "1.4.2" } }], app.profile.env);
    await byText(app, '[role="alertdialog"] h2', "Connect Chrome to Lumarth?", { timeout: 60000 });
    await waitFor(() => app.session.execute('return document.activeElement?.getAttribute("role") === "alertdialog";'), {
      what: "the prompt to take the focus",
    });
    await press(app, "\uE00C");
    assert.deepEqual((await pairing).replies, [{ declined: true }]);
    await waitFor(() => app.session.execute('return document.querySelector("[role=alertdialog]") === null;'), {
      what: "the prompt to close",
    });

    // The next keys go where the user left off.
    for (const key of "old address") await press(app, key);
    assert.equal(await app.session.execute("return document.activeElement === document.querySelector(arguments[0]);", [FIELD]), true);
    assert.equal(await app.session.execute("return document.querySelector(arguments[0]).value;", [FIELD]), "Listing with my old address");
  }),
);
