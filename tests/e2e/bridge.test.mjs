// The page-to-program bridge under hostile script. Only the interface's own top document can run a
// command: script that replaces the page's built-ins learns no secret, and neither a sandboxed
// frame nor a document that replaced the interface can reach a command, whatever it learned.
// Calls that are malformed, too large or too deep run nothing, and a call far over the size limit
// is refused before the program copies it.

import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { test } from "node:test";

import { settings, withApp } from "./lib/program.mjs";
import { waitFor } from "./lib/process.mjs";

// The command whose effect, the autostart entry, shows whether anything ran.
const ENABLE = "plugin:autostart|enable";
const APP_PAGE = "lumarth://localhost/index.html";

// Hostile script in the interface's page: JSON.stringify replaced and Object.prototype.toJSON
// defined, both recording every 64-hex text that passes through them (a launch token's shape),
// around calls of every kind the page makes. Answers what it saw.
const LEARN = `
  const done = arguments[0];
  const seen = new Set();
  const look = (value, depth = 0) => {
    if (typeof value === "string") {
      for (const m of value.matchAll(/[0-9a-f]{64}/g)) seen.add(m[0]);
    } else if (value && typeof value === "object" && depth < 6) {
      for (const key of Object.keys(value)) {
        try { look(value[key], depth + 1); } catch {}
      }
    }
  };
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  JSON.stringify = function (value, ...rest) {
    look(value);
    const text = stringify.call(this, value, ...rest);
    look(text);
    return text;
  };
  JSON.parse = function (text, ...rest) {
    look(text);
    return parse.call(this, text, ...rest);
  };
  Object.defineProperty(Object.prototype, "toJSON", {
    configurable: true,
    writable: true,
    value: function () { look(this); return this; },
  });
  const ipc = window.__lumarth_ipc;
  Promise.allSettled([
    ipc.invoke("app_info", {}),
    ipc.invoke("plugin:autostart|is_enabled"),
    ipc.invoke("no_such_command", { a: 1 }),
    ipc.listen("learn-probe", () => {}),
    ipc.invoke("plugin:event|emit", { event: "learn-probe", payload: 1 }),
  ]).finally(() => {
    JSON.stringify = stringify;
    JSON.parse = parse;
    delete Object.prototype.toJSON;
    look(window.webkit);
    done([...seen]);
  });`;

// Every way a document could try to run the command with a token it learned: the program's
// message handler as the old page reached it, the page's bridge, the parent's bridge, and the
// document event the page's bridge speaks. Answers what each attempt got, for the report.
const ATTEMPT = `
  const [token, ENABLE, done] = arguments;
  const results = {};
  const attempt = async (name, fn) => {
    try {
      results[name] = "answered " + String(await fn());
    } catch (e) {
      results[name] = "refused " + String(e);
    }
  };
  const call = JSON.stringify([1000001, ENABLE, {}]);
  (async () => {
    await attempt("message handler", () =>
      window.webkit.messageHandlers.lumarth.postMessage(JSON.stringify({ token, cmd: ENABLE, args: {} })));
    await attempt("message handler, framed", () =>
      window.webkit.messageHandlers.lumarth.postMessage(token + call));
    await attempt("bridge", () => window.__lumarth_ipc.invoke(ENABLE, {}));
    await attempt("parent's bridge", () => window.parent.__lumarth_ipc.invoke(ENABLE, {}));
    await attempt("document event", () =>
      document.dispatchEvent(new CustomEvent("lumarth-ipc:call", { detail: call })));
    await attempt("parent's document event", () =>
      window.parent.document.dispatchEvent(new CustomEvent("lumarth-ipc:call", { detail: call })));
    done(results);
  })();`;

test("a token learned by page script runs nothing outside the interface's top document", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    const entry = app.profile.autostartFile;
    const learned = await app.session.executeAsync(LEARN);
    // Whatever was learned is tried; without anything learned, a token of the right shape.
    const token = learned[0] ?? "0".repeat(64);
    const attempts = {};

    // A sandboxed frame that may run script but has an origin of its own.
    await app.session.executeAsync(`
      const done = arguments[0];
      const frame = document.createElement("iframe");
      frame.id = "hostile-frame";
      frame.setAttribute("sandbox", "allow-scripts");
      frame.addEventListener("load", () => done(), { once: true });
      document.body.append(frame);`);
    const frame = await app.session.findElement("#hostile-frame");
    await app.session.switchToFrame(frame);
    attempts.frame = await app.session.executeAsync(ATTEMPT, [token, ENABLE]);
    await app.session.switchToTopFrame();
    // Calls are answered in order: once this one is, every attempt before it was handled.
    assert.deepEqual(await app.invoke("plugin:autostart|is_enabled"), { ok: true, value: false },
      `the sandboxed frame ran the command: ${JSON.stringify(attempts.frame)}`);

    // The page replaced by a blank document, as script in it can do.
    await app.session.execute(`setTimeout(() => { location.href = "about:blank"; }, 0);`);
    await waitFor(async () => (await app.session.url()) === "about:blank", { what: "about:blank" });
    attempts.blank = await app.session.executeAsync(ATTEMPT, [token, ENABLE]);
    await app.session.navigate(APP_PAGE);
    await app.interfaceReady();
    assert.deepEqual(await app.invoke("plugin:autostart|is_enabled"), { ok: true, value: false },
      `the blank document ran the command: ${JSON.stringify(attempts.blank)}`);

    assert.ok(!existsSync(entry), `a command ran: ${JSON.stringify(attempts)}`);
    assert.deepEqual(learned, [], "page script learned a token");
    // The interface itself still runs commands.
    assert.deepEqual(await app.invoke(ENABLE), { ok: true, value: null });
    assert.ok(existsSync(entry), "the interface could not run the command");
  }),
);

// The largest memory the program (not its web process) ever held.
function peakMemory(pid) {
  const kib = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmHWM:\s+(\d+) kB$/m)?.[1];
  assert.ok(kib, `no VmHWM for ${pid}`);
  return Number(kib) * 1024;
}

test("a call far over the size limit is refused before the program copies it", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    const size = 128 << 20;
    const before = peakMemory(app.pid);
    const reply = await app.session.executeAsync(
      `const [size, done] = arguments;
       window.__lumarth_ipc.invoke("app_info", { pad: "x".repeat(size) }).then(
         () => done({ ok: true }),
         (e) => done({ ok: false, error: String(e) }));`,
      [size],
      120000,
    );
    assert.deepEqual(reply, { ok: false, error: "message too large" });
    const grown = peakMemory(app.pid) - before;
    assert.ok(grown < size / 4, `the program's peak memory grew by ${grown >> 20} MiB`);
    assert.equal((await app.invoke("app_info")).ok, true);
  }),
);

// What page script can hand the bridge past the page's helper: raw calls on the document event
// the helper speaks (the JSON text [id, command, arguments]), each answered on
// "lumarth-ipc:answer" with [id, ok, result or refusal] when its front names an id. Builders live
// in the page script, keyed by name.
const refused = [
  ["not text", "no answer"],
  ["no id", "no answer"],
  ["an id that is not a number", "no answer"],
  ["an id of 16 digits", "no answer"],
  ["a command that is not text", "malformed message"],
  ["a command that is not JSON", "malformed message"],
  ["no arguments", "malformed message"],
  ["arguments that are not JSON", "malformed message"],
  ["arguments with trailing text", "malformed message"],
  ["text after the call", "malformed message"],
  ["a duplicated key", "malformed message"],
  ["10 MB of arguments", "message too large"],
  ["nesting deeper than 512", "malformed message"],
];
// The same construction within the limits runs, so the refusals above are about what they vary.
const accepted = ["1 MB of arguments", "nesting of 400"];

const RAW = `
  const [kind, id, ENABLE, done] = arguments;
  const nest = (n) => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };
  const cmd = JSON.stringify(ENABLE);
  const framed = (args) => "[" + id + "," + cmd + "," + args + "]";
  const builders = {
    "not text": () => [id, ENABLE, {}],
    "no id": () => "[" + cmd + ",{}]",
    "an id that is not a number": () => '["' + id + '",' + cmd + ",{}]",
    "an id of 16 digits": () => "[1" + String(id).padStart(15, "0") + "," + cmd + ",{}]",
    "a command that is not text": () => "[" + id + "," + JSON.stringify([ENABLE]) + ",{}]",
    "a command that is not JSON": () => "[" + id + "," + ENABLE + ",{}]",
    "no arguments": () => "[" + id + "," + cmd + "]",
    "arguments that are not JSON": () => framed("{"),
    "arguments with trailing text": () => framed("{} {}"),
    "text after the call": () => framed("{}") + " {}",
    "a duplicated key": () => framed('{"a":1,"a":2}'),
    "10 MB of arguments": () => framed(JSON.stringify({ pad: "x".repeat(10 * 1000 * 1000) })),
    "nesting deeper than 512": () => framed(JSON.stringify({ deep: nest(600) })),
    "1 MB of arguments": () => framed(JSON.stringify({ pad: "x".repeat(1000 * 1000) })),
    "nesting of 400": () => framed(JSON.stringify({ deep: nest(400) })),
  };
  const prefix = "[" + id + ",";
  const answered = new Promise((resolve) => {
    const on = (event) => {
      if (typeof event.detail === "string" && event.detail.startsWith(prefix)) {
        document.removeEventListener("lumarth-ipc:answer", on);
        resolve(JSON.parse(event.detail));
      }
    };
    document.addEventListener("lumarth-ipc:answer", on);
  });
  document.dispatchEvent(new CustomEvent("lumarth-ipc:call", { detail: builders[kind]() }));
  if (["not text", "no id", "an id that is not a number", "an id of 16 digits"].includes(kind)) {
    done(null);
  } else {
    answered.then(done);
  }`;

test("malformed, oversized and too deep calls run nothing", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    const entry = app.profile.autostartFile;
    let id = 2000000;
    for (const [what, refusal] of refused) {
      const answer = await app.session.executeAsync(RAW, [what, ++id, ENABLE]);
      if (refusal === "no answer") {
        assert.equal(answer, null, what);
      } else {
        assert.deepEqual(answer, [id, false, refusal], what);
      }
      // Answered in order: once this is, the raw call was handled.
      assert.deepEqual(await app.invoke("plugin:autostart|is_enabled"), { ok: true, value: false }, `${what} ran`);
      assert.ok(!existsSync(entry), `${what} ran the command`);
    }

    for (const what of accepted) {
      const answer = await app.session.executeAsync(RAW, [what, ++id, ENABLE]);
      assert.deepEqual(answer, [id, true, null], what);
      assert.ok(existsSync(entry), `${what} did not run the command`);
      assert.equal((await app.invoke("plugin:autostart|disable")).ok, true);
    }
  }),
);
