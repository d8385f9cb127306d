// What stands under today's log file name is up to whoever can write to the log folder. The
// program's start must not wait on it and must never write through it: with a FIFO or a link in
// that place the program starts as usual and runs without a log.

import assert from "node:assert/strict";
import { lstatSync, mkdirSync, readFileSync, readdirSync, readlinkSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { settings, withApp } from "./lib/program.mjs";
import { run } from "./lib/process.mjs";

// Today's and tomorrow's file names (UTC), so that a start just before midnight meets the same.
function logNames() {
  const day = (offset) => new Date(Date.now() + offset * 86400000).toISOString().slice(0, 10);
  return [`lumarth.log.${day(0)}`, `lumarth.log.${day(1)}`];
}

function ok(reply, what) {
  assert.ok(reply.ok, `${what} was refused: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

// The interface is up and answers, and the program logs a line of the interface's own on top of
// those of its start: none of them may reach what stands under today's name.
async function startedAndLogged(app) {
  await app.interfaceReady();
  const info = ok(await app.invoke("app_info", {}), "app_info");
  assert.equal(info.os, "linux");
  ok(await app.invoke("log_event", { level: "info", event: "ui.log_probe", fields: {} }), "log_event");
}

test("a FIFO under today's log name neither holds up the start nor receives lines", { timeout: 120000 }, async (t) => {
  let fifos;
  await withApp(
    t,
    {
      settings: settings(),
      prepare: async (profile) => {
        mkdirSync(profile.logDir, { recursive: true });
        fifos = logNames().map((name) => join(profile.logDir, name));
        for (const fifo of fifos) await run("mkfifo", [fifo]);
      },
    },
    async (app) => {
      await startedAndLogged(app);
      for (const fifo of fifos) assert.ok(lstatSync(fifo).isFIFO(), `${fifo} is no longer a FIFO`);
      // Nothing else was started in their place. (Reading the folder, not the files: opening a
      // FIFO to read it would wait for a writer.)
      assert.deepEqual(readdirSync(app.profile.logDir).sort(), logNames().sort());
    },
  );
});

test("a link under today's log name is not followed", { timeout: 120000 }, async (t) => {
  let links;
  let target;
  let dangling;
  const original = "a file of the user's, not a log\n";
  await withApp(
    t,
    {
      settings: settings(),
      prepare: (profile) => {
        mkdirSync(profile.logDir, { recursive: true });
        target = join(profile.root, "precious.txt");
        dangling = join(profile.root, "made-through-the-link.txt");
        writeFileSync(target, original);
        const [today, tomorrow] = logNames().map((name) => join(profile.logDir, name));
        symlinkSync(target, today);
        symlinkSync(dangling, tomorrow);
        links = [
          [today, target],
          [tomorrow, dangling],
        ];
      },
    },
    async (app) => {
      await startedAndLogged(app);
      assert.equal(readFileSync(target, "utf8"), original);
      assert.throws(() => lstatSync(dangling), { code: "ENOENT" });
      for (const [link, to] of links) {
        assert.ok(lstatSync(link).isSymbolicLink(), `${link} was replaced`);
        assert.equal(readlinkSync(link), to);
      }
    },
  );
});
