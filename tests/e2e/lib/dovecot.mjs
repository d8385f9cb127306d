// A real dovecot for the suites (tests/support/dovecot.py: its own folder, free loopback ports, a
// throwaway CA), stopped with the suite; users and their passwords are files it reads on every
// sign-in. The program trusts the CA through SSL_CERT_FILE, set in its environment only.

import { execFileSync, spawn } from "node:child_process";
import { chownSync, existsSync, mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { run, stop, track } from "./process.mjs";

const SCRIPT = fileURLToPath(new URL("../../support/dovecot.py", import.meta.url));
const PYTHON = "/usr/bin/python3";

let sequence = 0;

// The user dovecot delivers as when the suites run as root.
function mailOwner() {
  const id = (flag) => Number(execFileSync("id", [flag, "dovecot"], { encoding: "utf8" }).trim());
  return { uid: id("-u"), gid: id("-g") };
}

export async function startDovecot() {
  // Short and under /tmp: dovecot's socket paths must stay short.
  const dir = mkdtempSync("/tmp/lumarth-e2e-dovecot-");
  const child = spawn(PYTHON, [SCRIPT, "serve", dir], { stdio: ["pipe", "pipe", "inherit"] });
  track(child);
  const lines = createInterface({ input: child.stdout });
  const [port, plainPort, caFile] = await new Promise((resolve, reject) => {
    lines.once("line", (line) => {
      const m = line.match(/^LISTENING (\d+) (\d+) (\S+)$/);
      if (m) resolve([Number(m[1]), Number(m[2]), m[3]]);
      else reject(new Error(`dovecot.py printed ${JSON.stringify(line)}`));
    });
    child.once("exit", (code) => reject(new Error(`dovecot.py exited with ${code}`)));
  });
  return {
    child,
    dir,
    port,
    plainPort,
    caFile,
    addUser(address, password) {
      writeFileSync(join(dir, "users", address), password);
    },
    // One message into the user's INBOX (a Maildir file, owned as dovecot delivers).
    addMessage(address, text) {
      const root = join(dir, "mail", address);
      const owner = process.getuid() === 0 ? mailOwner() : null;
      for (const sub of ["", "cur", "new", "tmp"]) {
        const path = join(root, sub);
        if (existsSync(path)) continue;
        mkdirSync(path, { recursive: true, mode: 0o700 });
        if (owner) chownSync(path, owner.uid, owner.gid);
      }
      const name = `${Date.now()}.e2e${++sequence}.lumarth:2,`;
      writeFileSync(join(root, "tmp", name), text);
      if (owner) chownSync(join(root, "tmp", name), owner.uid, owner.gid);
      renameSync(join(root, "tmp", name), join(root, "cur", name));
    },
    // `count` messages from the demo's senders into the user's INBOX.
    async seed(address, count) {
      await run(PYTHON, [SCRIPT, "seed", dir, address, String(count), "--demo"]);
    },
    async stop() {
      child.stdin.end();
      await stop(child, 10000);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The value the keyring holds under the program's key, read as any other Secret Service client
// would (Debian's python3-gi with libsecret's introspection data); null when there is none.
export async function keyringValue(key) {
  const script = [
    "import sys, gi",
    "gi.require_version('Secret', '1')",
    "from gi.repository import Secret",
    "schema = Secret.Schema.new('app.lumarth.desktop.Secret', Secret.SchemaFlags.NONE,",
    "    {'service': Secret.SchemaAttributeType.STRING, 'key': Secret.SchemaAttributeType.STRING})",
    "value = Secret.password_lookup_sync(schema, {'service': 'Lumarth', 'key': sys.argv[1]}, None)",
    "print('null' if value is None else 'value:' + value, end='')",
  ].join("\n");
  const stdout = await run(PYTHON, ["-c", script, key]);
  return stdout === "null" ? null : stdout.slice("value:".length);
}
