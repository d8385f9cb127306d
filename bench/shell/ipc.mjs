// Calls over the bridge against their floor, in one run (part "ipc" of measure.mjs): the program's
// page calling through window.__lumarth_ipc, the floor's page (bench/shell/ipc_floor.c) posting to
// bare WebKit script-message-with-reply handlers that read the big text into the UI process and
// answer. The floor stays up between batches, as the program does, and the two alternate batch by
// batch. Two harnesses, which must agree:
//
//   "shell": the loop this benchmark has always run (warm-up, then samples), each sample now a
//     batch of calls timed together: the page's clock has a coarse tick (WebKit rounds
//     performance.now()), which on its own turned a 1.7× cost into 1.2× when single calls of a few
//     milliseconds were timed one by one;
//   "page": an independent loop, as an interface would make the calls: every call carries a text
//     of its own (made before the clock starts, so no two calls send the same string object), and
//     the clock runs over many calls back to back, for 0.5, 1, 2 and 7.5 MiB (the largest call the
//     bridge takes is 8 MiB with its framing).
// Both time in the page from the call to its settled promise; they leave out nothing the page waits
// for, and include nothing else.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { launch, settings } from "../../tests/e2e/lib/program.mjs";
import { stop, track, waitExit } from "../../tests/e2e/lib/process.mjs";

const SHELL_SAMPLES = 20;
const SHELL_BATCH = 5;
export const PAGE_SIZES = [0.5, 1, 2, 7.5];
const PAGE_CALLS = 16;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// `upload(text)` and `echo(text)` are defined by the side's own calls below; `report` takes the
// result. Run again and again in one page, so its declarations stay inside a function; the
// program's WebDriver script keeps its own arguments in `args` before it.
const LOOPS = (calls) => `(function () {
  ${calls}
  const MiB = 1024 * 1024;
  const shell = async () => {
    const text = "x".repeat(MiB);
    async function time(once) {
      for (let i = 0; i < 5; i++) await once(text);  // warm-up
      const xs = [];
      for (let i = 0; i < ${SHELL_SAMPLES}; i++) {
        const t0 = performance.now();
        for (let j = 0; j < ${SHELL_BATCH}; j++) await once(text);
        xs.push((performance.now() - t0) / ${SHELL_BATCH});
      }
      return xs;
    }
    return { upload: await time(upload), echo: await time(echo) };
  };
  let round = 0;
  const page = async () => {
    const out = {};
    for (const size of ${JSON.stringify(PAGE_SIZES)}) {
      round += 1;
      // Each call its own text: a different letter at its end.
      const base = "y".repeat(Math.round(size * MiB) - 8);
      const texts = [];
      for (let i = 0; i < ${PAGE_CALLS} + 2; i++) texts.push(base + String(round * 1000 + i).padStart(8, "0"));
      await upload(texts[0]);
      await upload(texts[1]);
      const t0 = performance.now();
      for (let i = 2; i < texts.length; i++) await upload(texts[i]);
      out[size] = (performance.now() - t0) / ${PAGE_CALLS};
    }
    return out;
  };
  (async () => (WHICH === "shell" ? await shell() : await page()))().then(report, (e) => report({ error: String(e) }));
})();`;

const PROGRAM_CALLS = `
  const report = args[args.length - 1];
  const WHICH = args[0];
  const ipc = window.__lumarth_ipc;
  const upload = (pad) => ipc.invoke("plugin:event|unlisten", { event: "none", eventId: 0, pad });
  const echo = async (text) => {
    const back = await ipc.invoke("plugin:event|listen", { event: "none", handler: text });
    if (back.length !== text.length) throw new Error("short echo");
  };`;

const FLOOR_CALLS = `
  const handlers = window.webkit.messageHandlers;
  const report = (r) => handlers.done.postMessage(r);
  const WHICH = window.__benchWhich;
  const upload = (pad) => handlers.upload.postMessage({ event: "none", eventId: 0, pad });
  const echo = async (text) => {
    const back = await handlers.echo.postMessage({ event: "none", handler: text });
    if (back.length !== text.length) throw new Error("short echo");
  };`;

// The floor, started once and kept up: each line written to it ("shell" or "page") runs that loop
// in its page, which answers with one line.
async function startFloor(scriptFile) {
  const child = spawn(process.env.IPC_FLOOR_BIN, [scriptFile], { stdio: ["pipe", "pipe", "inherit"] });
  track(child);
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async () => {
    const line = await lines.next();
    if (line.done) throw new Error("ipc floor: no answer");
    return line.value;
  };
  if ((await next()) !== "ready") throw new Error("ipc floor: not ready");
  return {
    child,
    async run(which) {
      child.stdin.write(`${which}\n`);
      const result = JSON.parse(await next());
      if (!result || result.error) throw new Error(`ipc floor: ${result?.error}`);
      return result;
    },
  };
}

export async function ipcAgainstFloor(builds, runs, closeApp) {
  const scripts = mkdtempSync(join(tmpdir(), "lumarth-ipc-floor-"));
  const scriptFile = join(scripts, "loop.js");
  writeFileSync(scriptFile, LOOPS(FLOOR_CALLS));
  const all = {};
  const previous = process.env.LUMARTH_BIN;
  let floor;
  let app;
  try {
    floor = await startFloor(scriptFile);
    // One build at a time (a second instance would hand over to the first and leave), each
    // alternating with the same floor, which stays up throughout.
    for (const [name, binary] of Object.entries(builds)) {
      process.env.LUMARTH_BIN = binary;
      app = await launch({ label: `bench-ipc-${name}`, settings: settings() });
      process.env.LUMARTH_BIN = previous;
      await app.interfaceReady();
      await app.session.setScriptTimeout(600000);
      const ours = { shell: { upload: [], echo: [] }, page: {} };
      const theirs = { shell: { upload: [], echo: [] }, page: {} };
      for (const size of PAGE_SIZES) {
        ours.page[size] = [];
        theirs.page[size] = [];
      }
      for (let run = 0; run < runs; run++) {
        for (const which of run % 2 ? ["page", "shell"] : ["shell", "page"]) {
          const sides = [
            ["program", () => app.session.executeAsync(`const args = arguments;\n${LOOPS(PROGRAM_CALLS)}`, [which], 620000)],
            ["floor", () => floor.run(which)],
          ];
          if (run % 2) sides.reverse();
          for (const [side, once] of sides) {
            const r = await once();
            if (r.error) throw new Error(`${name} ${side}: ${r.error}`);
            const into = side === "program" ? ours : theirs;
            if (which === "shell") {
              into.shell.upload.push(...r.upload);
              into.shell.echo.push(...r.echo);
            } else {
              for (const size of PAGE_SIZES) into.page[size].push(r[size]);
            }
          }
        }
        process.stderr.write(
          `ipc run ${run + 1}/${runs} ${name}: shell upload ${median(ours.shell.upload).toFixed(2)} vs ` +
            `${median(theirs.shell.upload).toFixed(2)} ms, page 1 MiB ${ours.page[1].at(-1).toFixed(2)} vs ` +
            `${theirs.page[1].at(-1).toFixed(2)} ms\n`,
        );
      }
      all[name] = { ours, theirs };
      await closeApp(app);
      app = null;
    }
  } finally {
    process.env.LUMARTH_BIN = previous;
    if (app) await closeApp(app);
    if (floor) {
      floor.child.stdin.end();
      await waitExit(floor.child, 10000).catch(() => stop(floor.child));
    }
    rmSync(scripts, { recursive: true, force: true });
  }
  return all;
}

export function reportIpc(all, runs, load) {
  const q = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
  const cell = (xs) => `${median(xs).toFixed(2)} [${q(xs, 0.25).toFixed(2)}–${q(xs, 0.75).toFixed(2)}]`;
  const lines = [
    `Calls up the bridge against their floor (bare WebKit script-message-with-reply handlers), ${runs} alternated ` +
      "rounds, ms per call, median [p25–p75]",
    `(machine load average before / after: ${load.before} / ${load.after})`,
    `  ${"".padEnd(44)} ${"".padEnd(8)} ${"program".padEnd(22)} ${"floor".padEnd(22)} ratio`,
  ];
  for (const [name, { ours, theirs }] of Object.entries(all)) {
    for (const [kind, label] of [
      ["upload", `shell harness: 1 MiB up, small reply`],
      ["echo", `shell harness: 1 MiB up, 1 MiB back`],
    ]) {
      lines.push(
        `  ${label.padEnd(44)} ${name.padEnd(8)} ${cell(ours.shell[kind]).padEnd(22)} ${cell(theirs.shell[kind]).padEnd(22)} ` +
          `${(median(ours.shell[kind]) / median(theirs.shell[kind])).toFixed(2)}×`,
      );
    }
    for (const size of PAGE_SIZES) {
      lines.push(
        `  ${`page harness: ${size} MiB up, small reply`.padEnd(44)} ${name.padEnd(8)} ${cell(ours.page[size]).padEnd(22)} ` +
          `${cell(theirs.page[size]).padEnd(22)} ${(median(ours.page[size]) / median(theirs.page[size])).toFixed(2)}×`,
      );
    }
  }
  return lines.join("\n");
}
