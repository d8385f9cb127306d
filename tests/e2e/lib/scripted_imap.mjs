// The scripted IMAP server of tests/support/scripted_imap.py for the suites: a mailbox of a size
// (or a misbehaviour) a real dovecot cannot give quickly, over TLS with a throwaway CA in a folder
// of its own, stopped with the suite.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { stop, track } from "./process.mjs";

const SCRIPT = fileURLToPath(new URL("../../support/scripted_imap.py", import.meta.url));
const PYTHON = "/usr/bin/python3";

// `options`: messages (count), misbehave (see the script).
export async function startScriptedImap({ messages = 200000, misbehave = "none" } = {}) {
  const dir = mkdtempSync("/tmp/lumarth-e2e-imap-");
  const args = [SCRIPT, "serve", dir, "--messages", String(messages), "--misbehave", misbehave];
  const child = spawn(PYTHON, args, { stdio: ["pipe", "pipe", "inherit"] });
  track(child);
  const lines = createInterface({ input: child.stdout });
  const [port, caFile] = await new Promise((resolve, reject) => {
    lines.once("line", (line) => {
      const m = line.match(/^LISTENING (\d+) (\S+)$/);
      if (m) resolve([Number(m[1]), m[2]]);
      else reject(new Error(`scripted_imap.py printed ${JSON.stringify(line)}`));
    });
    child.once("exit", (code) => reject(new Error(`scripted_imap.py exited with ${code}`)));
  });
  return {
    child,
    port,
    caFile,
    password: "scripted app password",
    // From the next command on, the server misbehaves so ("none" to stop).
    misbehave(mode) {
      writeFileSync(join(dir, "misbehave"), mode);
    },
    async stop() {
      child.stdin.end();
      await stop(child, 10000);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
