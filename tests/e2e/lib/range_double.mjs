// The breach corpus's range API on loopback (tests/support/range_double.mjs), laid out for one
// password: the range of its hash prefix holds `others` and then the password's own suffix with
// `count`. Stopped with the suite (process.mjs tracks it); `log` is the double's request log, one
// JSON line a request.

import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { track } from "./process.mjs";

const RANGE_DOUBLE = resolve(dirname(fileURLToPath(import.meta.url)), "../../support/range_double.mjs");

export async function startRangeDouble(password, { count = 12345, others = ["0018A45C4D1DEF81644B54AB7F969B88D65:1"] } = {}) {
  const root = mkdtempSync(join(tmpdir(), "lumarth-range-"));
  const hash = createHash("sha1").update(password).digest("hex").toUpperCase();
  mkdirSync(join(root, "files"));
  const body = [...others, `${hash.slice(5)}:${count}`].map((line) => `${line}\r\n`).join("");
  writeFileSync(join(root, "files", "range.txt"), body);
  writeFileSync(join(root, "replies.json"), JSON.stringify({ [`/range/${hash.slice(0, 5)}`]: { status: 200, file: "range.txt" } }));
  const child = spawn(process.execPath, [RANGE_DOUBLE, "--root", root], { stdio: ["pipe", "pipe", "inherit"] });
  track(child);
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (line) => {
      const m = line.match(/^LISTENING (\d+)$/);
      if (m) resolve(m[1]);
      else reject(new Error(`range double printed ${line}`));
    });
  });
  return { child, url: `http://127.0.0.1:${port}`, log: join(root, "requests.log"), prefix: hash.slice(0, 5), bytes: Buffer.byteLength(body) };
}
