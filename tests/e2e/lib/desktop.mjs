// The fake panel (StatusNotifierWatcher) and notification daemon of fake_desktop.py, seen from
// the tests: the records they print, and the tray item's menu read and clicked over D-Bus.

import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

import { run, stop, track, untrack, waitFor } from "./process.mjs";

// Debian's interpreter: the one with python3-gi, whatever else PATH offers.
const PYTHON = "/usr/bin/python3";
const SCRIPT = fileURLToPath(new URL("./fake_desktop.py", import.meta.url));

export class FakeDesktop {
  static async start() {
    const child = spawn("setpriv", ["--pdeathsig", "TERM", "--", PYTHON, SCRIPT, "serve"], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    track(child);
    const desktop = new FakeDesktop(child);
    await desktop.waitFor((r) => r.event === "ready" || r.event === "error", "the fake desktop");
    if (desktop.records.some((r) => r.event === "error")) {
      throw new Error(`fake desktop: ${JSON.stringify(desktop.records)}`);
    }
    return desktop;
  }

  constructor(child) {
    this.child = child;
    this.records = [];
    createInterface({ input: child.stdout }).on("line", (line) => {
      try {
        this.records.push(JSON.parse(line));
      } catch {
        this.records.push({ event: "garbage", line });
      }
    });
  }

  waitFor(predicate, what, timeout = 20000) {
    return waitFor(
      () => {
        if (this.child.exitCode !== null) {
          throw Object.assign(new Error("the fake desktop has exited"), { fatal: true });
        }
        return this.records.find(predicate);
      },
      { timeout, what },
    );
  }

  notifications() {
    return this.records.filter((r) => r.event === "notify");
  }

  // The tray item that the process with bus name `service` registered.
  trayItem(service, timeout) {
    return this.waitFor(
      (r) => r.event === "item" && (service === undefined || r.service === service),
      "a tray item to register",
      timeout,
    );
  }

  async stop() {
    untrack(this.child);
    this.child.stdin.end();
    await stop(this.child, 3000);
  }
}

export async function readTrayItem({ service, path }) {
  return JSON.parse(await run(PYTHON, [SCRIPT, "item", service, path]));
}

export async function clickTrayEntry({ service, path }, label) {
  await run(PYTHON, [SCRIPT, "click", service, path, label]);
}

// The unique bus name of a process, so that its tray item can be told from another's.
export async function busNamesOf(pid) {
  const out = await run("gdbus", [
    "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.DBus",
    "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames",
  ]);
  const names = [...out.matchAll(/'(:[0-9.]+)'/g)].map((m) => m[1]);
  const owned = [];
  for (const name of names) {
    const reply = await run("gdbus", [
      "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.DBus",
      "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name,
    ]).catch(() => "");
    if (Number(reply.match(/uint32 (\d+)/)?.[1]) === pid) owned.push(name);
  }
  return owned;
}

export async function nameHasOwner(name) {
  const out = await run("gdbus", [
    "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.DBus",
    "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name,
  ]);
  return out.includes("true");
}
