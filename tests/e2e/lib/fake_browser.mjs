// The browser extension as a browser runs it: tests/integration/bridge/fake_browser.py starts the
// program as its native-messaging host and speaks the extension's side of the protocol.
import { spawn } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync } from "node:fs";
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

// How many of process `pid`'s descriptors are the bridge's socket at `path` or connections it
// accepted (the kernel names an accepted connection after its listener's path). Files, pipes and
// the web view's own sockets, which come and go meanwhile, are not counted.
export function bridgeConnections(pid, path) {
  const ours = new Set();
  for (const line of readFileSync("/proc/net/unix", "utf8").split("\n").slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields[7] === path) ours.add(`socket:[${fields[6]}]`);
  }
  return readdirSync(`/proc/${pid}/fd`).filter((fd) => {
    try {
      return ours.has(readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      return false;  // closed while being read
    }
  }).length;
}
