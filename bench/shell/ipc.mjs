// Calls over the bridge against their floor, in one run (part "ipc" of measure.mjs): the program's
// page calling through window.__lumarth_ipc, the floor's page (bench/shell/ipc_floor.c) posting to
// bare WebKit script-message-with-reply handlers that read the big text into the UI process and
// answer. Both stay up for the whole part, and they take turns batch by batch: one batch of a few
// calls in the program, then the same batch in the floor (the order turned each round), so that the
// machine's load, which swings by half on a shared machine within seconds, falls on both alike.
// Two harnesses, which must agree:
//
//   "shell": the loop this benchmark has always run, one text of 1 MiB sent again and again,
//     up with a small reply and echoed back; each sample a batch of calls timed together (the
//     page's clock has a coarse tick, which on its own turned a 1.7× cost into 1.2× when single
//     calls of a few milliseconds were timed one by one);
//   "page": an independent loop, as an interface makes its calls: every call carries a text of its
//     own, made before the clock starts (so no two calls send the same string object), at 0.5, 1,
//     2 and 7.5 MiB (the largest call the bridge takes is 8 MiB).
// Both time in the page from the call to its settled promise; they leave out nothing the page waits
// for, and include nothing else. Figures: the median per call over all batches of a side, and the
// median of the ratios of each batch pair. Beside the time the page waits, each batch also counts
// the processor time the side's processes spent on it (all threads of the UI, web and network
// processes, from the scheduler's own count): on a shared machine the wait grows with whatever
// else runs, the work much less.

import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { launch, processTree, settings } from "../../tests/e2e/lib/program.mjs";
import { stop, track, waitExit } from "../../tests/e2e/lib/process.mjs";

export const PAGE_SIZES = [0.5, 1, 2, 7.5];
const KINDS = [
  ["shell upload", "shell harness: 1 MiB up, small reply"],
  ["shell echo", "shell harness: 1 MiB up, 1 MiB back"],
  ...PAGE_SIZES.map((size) => [`page ${size}`, `page harness: ${size} MiB up, small reply`]),
];
const BATCH = 4; // calls per batch, after one call not timed
const ROUNDS_PER_RUN = 4;

// Nanoseconds every thread of these processes has run, from the scheduler's own count.
function cpuNs(pids) {
  let total = 0;
  for (const pid of pids) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      try {
        total += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ")[0]);
      } catch {
        // ended meanwhile
      }
    }
  }
  return total;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// One batch of a kind, in either page: `upload(text)` and `echo(text)` come from the side's own
// calls below, `report` takes the time per call. Runs again and again in one page, so its
// declarations stay inside a function; the program's WebDriver script keeps its own arguments in
// `args` before it.
const BATCH_LOOP = (calls) => `(function () {
  ${calls}
  const MiB = 1024 * 1024;
  window.__benchShellText ??= "x".repeat(MiB);
  window.__benchRound = (window.__benchRound ?? 0) + 1;
  const [what, size] = KIND.split(" ");
  let texts;
  let once;
  if (what === "shell") {
    texts = new Array(${BATCH} + 1).fill(window.__benchShellText);
    once = size === "upload" ? upload : echo;
  } else {
    // Each call its own text: different digits at its end.
    const base = "y".repeat(Math.round(Number(size) * MiB) - 8);
    texts = [];
    for (let i = 0; i <= ${BATCH}; i++) texts.push(base + String(window.__benchRound * 100 + i).padStart(8, "0"));
    once = upload;
  }
  (async () => {
    await once(texts[0]);
    const t0 = performance.now();
    for (let i = 1; i < texts.length; i++) await once(texts[i]);
    return (performance.now() - t0) / ${BATCH};
  })().then(report, (e) => report({ error: String(e) }));
})();`;

const PROGRAM_CALLS = `
  const report = args[args.length - 1];
  const KIND = args[0];
  const ipc = window.__lumarth_ipc;
  const upload = (pad) => ipc.invoke("plugin:event|unlisten", { event: "none", eventId: 0, pad });
  const echo = async (text) => {
    const back = await ipc.invoke("plugin:event|listen", { event: "none", handler: text });
    if (back.length !== text.length) throw new Error("short echo");
  };`;

const FLOOR_CALLS = `
  const handlers = window.webkit.messageHandlers;
  const report = (r) => handlers.done.postMessage(r);
  const KIND = window.__benchWhich;
  const upload = (pad) => handlers.upload.postMessage({ event: "none", eventId: 0, pad });
  const echo = async (text) => {
    const back = await handlers.echo.postMessage({ event: "none", handler: text });
    if (back.length !== text.length) throw new Error("short echo");
  };`;

// The floor, started once and kept up: each line written to it (the kind) runs one batch in its
// page, which answers with one line.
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
    async run(kind) {
      child.stdin.write(`${kind}\n`);
      const result = JSON.parse(await next());
      if (typeof result !== "number") throw new Error(`ipc floor: ${result?.error}`);
      return result;
    },
  };
}

export async function ipcAgainstFloor(builds, runs, closeApp) {
  const scripts = mkdtempSync(join(tmpdir(), "lumarth-ipc-floor-"));
  const scriptFile = join(scripts, "batch.js");
  writeFileSync(scriptFile, BATCH_LOOP(FLOOR_CALLS));
  const programBatch = `const args = arguments;\n${BATCH_LOOP(PROGRAM_CALLS)}`;
  const all = {};
  const previous = process.env.LUMARTH_BIN;
  let floor;
  let app;
  try {
    floor = await startFloor(scriptFile);
    // One build at a time (a second instance would hand over to the first and leave), each
    // taking turns with the same floor, which stays up throughout.
    for (const [name, binary] of Object.entries(builds)) {
      process.env.LUMARTH_BIN = binary;
      app = await launch({ label: `bench-ipc-${name}`, settings: settings() });
      process.env.LUMARTH_BIN = previous;
      await app.interfaceReady();
      await app.session.setScriptTimeout(600000);
      const programPids = processTree(app.pid);
      const floorPids = processTree(floor.child.pid);
      // One batch: the page's time per call, and the processor time per call (the batch's call not
      // timed in the page counted as well, so divided by one more).
      const timed = async (pids, once) => {
        const before = cpuNs(pids);
        const ms = await once();
        return { ms, cpu: (cpuNs(pids) - before) / 1e6 / (BATCH + 1) };
      };
      const sides = {
        program: (kind) =>
          timed(programPids, async () => {
            const r = await app.session.executeAsync(programBatch, [kind], 620000);
            if (typeof r !== "number") throw new Error(`${name}: ${r?.error}`);
            return r;
          }),
        floor: (kind) => timed(floorPids, () => floor.run(kind)),
      };
      // One batch of each kind on each side first, not counted.
      for (const [kind] of KINDS) for (const side of Object.values(sides)) await side(kind);
      const results = Object.fromEntries(
        KINDS.map(([kind]) => [kind, { program: [], floor: [], programCpu: [], floorCpu: [] }]),
      );
      const rounds = runs * ROUNDS_PER_RUN;
      for (let round = 0; round < rounds; round++) {
        for (const [kind] of KINDS) {
          const order = (round + KINDS.findIndex(([k]) => k === kind)) % 2 ? ["floor", "program"] : ["program", "floor"];
          for (const side of order) {
            const { ms, cpu } = await sides[side](kind);
            results[kind][side].push(ms);
            results[kind][`${side}Cpu`].push(cpu);
          }
        }
        if ((round + 1) % ROUNDS_PER_RUN === 0) {
          const r = results["page 1"];
          process.stderr.write(
            `ipc round ${round + 1}/${rounds} ${name}: page 1 MiB ${r.program.at(-1).toFixed(2)} vs ${r.floor.at(-1).toFixed(2)} ms\n`,
          );
        }
      }
      all[name] = results;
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
    `Calls up the bridge against their floor (bare WebKit script-message-with-reply handlers): ${runs * ROUNDS_PER_RUN} ` +
      `batches of ${BATCH} calls a side, the sides taking turns batch by batch; ms per call, median [p25–p75]; ratio of ` +
      "the medians, and the median of each batch pair's ratio",
    `(machine load average before / after: ${load.before} / ${load.after})`,
    `  ${"".padEnd(40)} ${"".padEnd(8)} ${"program".padEnd(22)} ${"floor".padEnd(22)} ratio`,
  ];
  for (const [name, results] of Object.entries(all)) {
    for (const [kind, label] of KINDS) {
      const { program, floor } = results[kind];
      const paired = median(program.map((x, i) => x / floor[i]));
      lines.push(
        `  ${label.padEnd(40)} ${name.padEnd(8)} ${cell(program).padEnd(22)} ${cell(floor).padEnd(22)} ` +
          `${(median(program) / median(floor)).toFixed(2)}× (pairs ${paired.toFixed(2)}×)`,
      );
    }
  }
  lines.push("  processor time per call, all threads of each side's processes, ms, median [p25–p75]");
  for (const [name, results] of Object.entries(all)) {
    for (const [kind, label] of KINDS) {
      const { programCpu, floorCpu } = results[kind];
      const paired = median(programCpu.map((x, i) => x / floorCpu[i]));
      lines.push(
        `  ${label.padEnd(40)} ${name.padEnd(8)} ${cell(programCpu).padEnd(22)} ${cell(floorCpu).padEnd(22)} ` +
          `${(median(programCpu) / median(floorCpu)).toFixed(2)}× (pairs ${paired.toFixed(2)}×)`,
      );
    }
  }
  return lines.join("\n");
}
