// The page-to-program bridge under hostile input: anything but a well-formed message carrying this
// launch's token, within the size and depth limits, is answered with a refusal and runs nothing.
// Messages are posted straight to the script message handler, past the page's shim, as injected
// script in the page could.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { test } from "node:test";

import { settings, withApp } from "./lib/program.mjs";

// Each case builds its message in the page from the launch's real token `T` (the page's policy
// forbids eval, so the builders live in the page script below, keyed by name). "enable" is the
// command whose effect, the autostart entry, shows whether anything ran.
const ENABLE = "plugin:autostart|enable";
const refused = [
  "no token",
  "a token of another launch",
  "the token with a byte more",
  "the token as a number",
  "an object instead of text",
  "text that is not JSON",
  "a JSON array",
  "a command that is not text",
  "a duplicated key",
  "10 MB of arguments",
  "nesting deeper than 512",
];
// The same construction within the limits runs, so the refusals above are about what they vary.
const accepted = ["1 MB of arguments", "nesting of 400"];

// Posts one message and answers the handler's reply (JSON text) or the rejection. The token is
// read where the shim serialises it.
const POST = `
  const [kind, ENABLE, done] = arguments;
  const nest = (n) => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };
  const stringify = JSON.stringify;
  const envelope = (T, args) => stringify({ token: T, cmd: ENABLE, args });
  const builders = {
    "no token": (T) => stringify({ cmd: ENABLE, args: {} }),
    "a token of another launch": (T) => envelope(T.replace(/.$/, (c) => (c === "0" ? "1" : "0")), {}),
    "the token with a byte more": (T) => envelope(T + "0", {}),
    "the token as a number": (T) => stringify({ token: 1, cmd: ENABLE, args: {} }),
    "an object instead of text": (T) => ({ token: T, cmd: ENABLE, args: {} }),
    "text that is not JSON": (T) => envelope(T, {}).slice(0, -1),
    "a JSON array": (T) => stringify([T, ENABLE, {}]),
    "a command that is not text": (T) => stringify({ token: T, cmd: [ENABLE], args: {} }),
    "a duplicated key": (T) =>
      '{"token":' + stringify(T) + ',"cmd":"plugin:autostart|is_enabled","cmd":"' + ENABLE + '"}',
    "10 MB of arguments": (T) => envelope(T, { pad: "x".repeat(10 * 1000 * 1000) }),
    "nesting deeper than 512": (T) => envelope(T, { deep: nest(600) }),
    "1 MB of arguments": (T) => envelope(T, { pad: "x".repeat(1000 * 1000) }),
    "nesting of 400": (T) => envelope(T, { deep: nest(400) }),
  };
  let T = null;
  JSON.stringify = function (value, ...rest) {
    if (value && typeof value === "object" && typeof value.token === "string") T = value.token;
    return stringify.call(this, value, ...rest);
  };
  window.__lumarth_ipc.invoke("app_info", {}).finally(() => {
    JSON.stringify = stringify;
    if (!T) {
      done({ built: false, error: "no token seen" });
      return;
    }
    window.webkit.messageHandlers.lumarth.postMessage(builders[kind](T)).then(
      (reply) => done({ built: true, reply: String(reply) }),
      (error) => done({ built: true, rejected: String(error) }));
  });`;

test("malformed, unauthenticated, oversized and too deep messages run nothing", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    const entry = app.profile.autostartFile;
    for (const what of refused) {
      const result = await app.session.executeAsync(POST, [what, ENABLE]);
      assert.ok(result.built, `${what}: ${result.error}`);
      if (result.reply !== undefined) {
        const reply = JSON.parse(result.reply);
        assert.equal(reply.ok, false, `${what} was answered ${result.reply}`);
      }
      assert.ok(!existsSync(entry), `${what} ran the command`);
    }
    // The program is still there and answers.
    assert.equal((await app.invoke("app_info")).ok, true);

    for (const what of accepted) {
      const result = await app.session.executeAsync(POST, [what, ENABLE]);
      assert.ok(result.built, `${what}: ${result.error}`);
      assert.deepEqual(JSON.parse(result.reply ?? "null"), { ok: true, value: null }, what);
      assert.ok(existsSync(entry), `${what} did not run the command`);
      assert.equal((await app.invoke("plugin:autostart|disable")).ok, true);
    }
  }),
);
