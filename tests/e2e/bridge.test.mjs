// The page-to-program bridge under hostile script. Only the interface's own top document can run a
// command: script that replaces the page's built-ins learns no secret, and neither a sandboxed
// frame nor a document that replaced the interface can reach a command, whatever it learned.
// Calls that are malformed, too large or too deep run nothing, and a call far over the size limit
// is refused before the program copies it. Long texts belong to the call they were sent with, and
// a refused call is answered as itself.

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
  const call = JSON.stringify([1000001, 0, ENABLE, {}]);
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
// the helper speaks (the JSON text [id, texts, command, arguments]), each followed by the long
// texts it says it brings and then by an event that is no call at all, each answered on
// "lumarth-ipc:answer" with [id, ok, result or refusal] when its front names an id. Builders live
// in the page script, keyed by name, and give the call and its texts.
const refused = [
  ["not text", "no answer"],
  ["no id", "no answer"],
  ["an id that is not a number", "no answer"],
  ["an id of 16 digits", "no answer"],
  ["no count of texts", "malformed message"],
  ["a command that is not text", "malformed message"],
  ["a command that is not JSON", "malformed message"],
  ["no arguments", "malformed message"],
  ["arguments that are not JSON", "malformed message"],
  ["arguments with trailing text", "malformed message"],
  ["text after the call", "malformed message"],
  ["a duplicated key", "malformed message"],
  ["10 MB of arguments", "message too large"],
  ["nesting deeper than 512", "malformed message"],
  ["more texts than a call can bring", "malformed message"],
  ["fewer texts than it says", "malformed message"],
  ["a text of another length than its place says", "malformed message"],
  ["10 MB of texts", "message too large"],
];
// The same construction within the limits runs, so the refusals above are about what they vary.
const accepted = ["1 MB of arguments", "nesting of 400", "a text in its place"];

const RAW = `
  const [kind, id, ENABLE, done] = arguments;
  const nest = (n) => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };
  const cmd = JSON.stringify(ENABLE);
  const framed = (args, texts = 0) => "[" + id + "," + texts + "," + cmd + "," + args + "]";
  const place = (n, length) => ({ __lumarthText: n, __lumarthLength: length });
  const builders = {
    "not text": () => [[id, 0, ENABLE, {}]],
    "no id": () => ["[" + cmd + ",{}]"],
    "an id that is not a number": () => ['["' + id + '",0,' + cmd + ",{}]"],
    "an id of 16 digits": () => ["[1" + String(id).padStart(15, "0") + ",0," + cmd + ",{}]"],
    "no count of texts": () => ["[" + id + "," + cmd + ",{}]"],
    "a command that is not text": () => ["[" + id + ",0," + JSON.stringify([ENABLE]) + ",{}]"],
    "a command that is not JSON": () => ["[" + id + ",0," + ENABLE + ",{}]"],
    "no arguments": () => ["[" + id + ",0," + cmd + "]"],
    "arguments that are not JSON": () => [framed("{")],
    "arguments with trailing text": () => [framed("{} {}")],
    "text after the call": () => [framed("{}") + " {}"],
    "a duplicated key": () => [framed('{"a":1,"a":2}')],
    "10 MB of arguments": () => [framed(JSON.stringify({ pad: "x".repeat(10 * 1000 * 1000) }))],
    "nesting deeper than 512": () => [framed(JSON.stringify({ deep: nest(600) }))],
    "more texts than a call can bring": () => [framed("{}", 200), Array(200).fill("t")],
    "fewer texts than it says": () => [framed(JSON.stringify({ pad: place(0, 3) }), 2), ["abc"]],
    "a text of another length than its place says": () => [framed(JSON.stringify({ pad: place(0, 4) }), 1), ["abc"]],
    "10 MB of texts": () => [framed("{}", 2), ["x".repeat(5 * 1000 * 1000), "y".repeat(5 * 1000 * 1000)]],
    "1 MB of arguments": () => [framed(JSON.stringify({ pad: "x".repeat(1000 * 1000) }))],
    "nesting of 400": () => [framed(JSON.stringify({ deep: nest(400) }))],
    "a text in its place": () => [framed(JSON.stringify({ pad: place(0, 3) }), 1), ["abc"]],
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
  const [call, texts = []] = builders[kind]();
  document.dispatchEvent(new CustomEvent("lumarth-ipc:call", { detail: call }));
  for (const text of texts) document.dispatchEvent(new CustomEvent("lumarth-ipc:text", { detail: text }));
  document.dispatchEvent(new CustomEvent("lumarth-ipc:call", { detail: null }));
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

// A long text crosses beside its call, and only the call it was sent with takes it: texts that
// page script dispatches on the bridge's document event while no call waits for them belong to
// none, however long or many, and the next call is answered with its own arguments.
test("texts dispatched outside a call belong to none; each call gets its own", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    const result = await app.session.executeAsync(
      `const done = arguments[0];
       const ipc = window.__lumarth_ipc;
       const stray = (text) => document.dispatchEvent(new CustomEvent("lumarth-ipc:text", { detail: text }));
       const own = "own text ".repeat(10000);
       const echo = (text) =>
         ipc.invoke("plugin:event|listen", { event: "x", handler: text }).then(
           (back) => (back === text ? "its own" : "another: " + String(back).slice(0, 12)),
           (e) => "refused: " + String(e));
       (async () => {
         const out = {};
         stray("stray text ".repeat(10000));
         out["a long stray before a call with a long text"] = await echo(own);
         for (let i = 0; i < 200; i++) stray("s");
         out["200 strays before a call without one"] = await ipc.invoke("app_info").then(
           (info) => (info && info.version ? "its own" : "another: " + JSON.stringify(info)),
           (e) => "refused: " + String(e));
         for (let i = 0; i < 200; i++) stray("s".repeat(70000));
         out["200 long strays before a call with a long text"] = await echo(own);
         const [first, second] = await Promise.all([echo(own), (stray("between"), echo(own + "2"))]);
         out["a stray between two calls, the first"] = first;
         out["a stray between two calls, the second"] = second;
         done(out);
       })().catch((e) => done({ error: String(e) }));`,
      [],
      120000,
    );
    for (const [what, answer] of Object.entries(result)) {
      assert.equal(answer, "its own", what);
    }
  }),
);
