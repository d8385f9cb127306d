// Child processes, bounded waits and free ports. Every child started through here is killed when
// the test process ends, however it ends, so a failed assertion never leaves a program, driver or
// fake peer behind.

import { execFile } from "node:child_process";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";

const children = new Set();

export function track(child) {
  children.add(child);
  child.once("exit", () => children.delete(child));
  return child;
}

export function untrack(child) {
  children.delete(child);
}

function killAll() {
  for (const child of children) {
    try {
      child.kill("SIGKILL");
    } catch {
      // already gone
    }
  }
  children.clear();
}

process.once("exit", killAll);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.once(signal, () => {
    killAll();
    process.exit(128 + ({ SIGINT: 2, SIGTERM: 15, SIGHUP: 1 })[signal]);
  });
}

// Every time-out here is a safety net for a program that never gets there, not a measure of speed.
// On a machine busy with other work, E2E_PATIENCE (a factor, 1 by default) stretches them all.
const patience = Math.max(1, Number(process.env.E2E_PATIENCE) || 1);

// Polls `probe` until it returns a truthy value, which is returned.
export async function waitFor(probe, { timeout = 20000, interval = 50, what = "condition" } = {}) {
  timeout *= patience;
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      last = e;
      if (e?.fatal) throw e;
    }
    if (Date.now() > deadline) {
      const why = last ? ` (last error: ${last.message ?? last})` : "";
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${why}`);
    }
    await sleep(interval);
  }
}

// Resolves with {code, signal} when the child has ended; rejects after `timeout`.
export function waitExit(child, timeout = 20000) {
  timeout *= patience;
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.off("exit", onExit);
      reject(new Error(`process ${child.pid} still running after ${timeout} ms`));
    }, timeout);
    const onExit = (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal });
    };
    child.once("exit", onExit);
  });
}

// Ends a child: TERM, then KILL if it is still there after `grace` ms.
export async function stop(child, grace = 5000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  try {
    await waitExit(child, grace);
  } catch {
    child.kill("SIGKILL");
    await waitExit(child, 5000).catch(() => {});
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const execFileP = promisify(execFile);

// Runs a short command to completion; rejects on a non-zero status or after `timeout`.
export async function run(file, args, { timeout = 15000, env = process.env } = {}) {
  const { stdout } = await execFileP(file, args, { timeout, env, maxBuffer: 16 << 20 });
  return stdout;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
