// The browser extension as a browser runs it: tests/integration/bridge/fake_browser.py starts the
// program as its native-messaging host and speaks the extension's side of the protocol.
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";

import { track } from "./process.mjs";
import { binary } from "./program.mjs";

export const FAKE_BROWSER = fileURLToPath(new URL("../../integration/bridge/fake_browser.py", import.meta.url));
// The extension origin the program's manifests allow.
export const ORIGIN = "chrome-extension://hlmkeoabfgjcnpdaiokbmhefgclanpjd/";

// Runs the fake browser over `steps` with `env`; resolves with its outcome.
export function browse(steps, env) {
  const child = spawn("/usr/bin/python3", [FAKE_BROWSER, binary(), ORIGIN], {
    env: { ...env, FAKE_BROWSER_REPLY_WAIT: "60" },
    stdio: ["pipe", "pipe", "inherit"],
  });
  track(child);
  child.stdin.end(JSON.stringify(steps));
  let text = "";
  child.stdout.on("data", (d) => (text += d));
  return new Promise((resolve, reject) => {
    child.once("exit", (code) =>
      code === 0 ? resolve(JSON.parse(text)) : reject(new Error(`fake browser: ${code} ${text}`)),
    );
  });
}
