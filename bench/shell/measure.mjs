// The measuring half of bench/shell/run.sh; runs inside the private session that run.sh sets up
// (see there for what is measured and how to read it).
//
// Environment: LUMARTH_BIN (the program, a test build), FLOOR_BIN, IPC_FLOOR_BIN, MAPWATCH_BIN,
// BENCH_RUNS, BENCH_PARTS (comma-separated: startup, ipc, paint; all by default).

import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";

import { FakeDesktop } from "../../tests/e2e/lib/desktop.mjs";
import { Profile, commandName, launch, processTree, settings } from "../../tests/e2e/lib/program.mjs";
import { stop, track, waitExit } from "../../tests/e2e/lib/process.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const IDLE_MS = 5000; // after the window is shown, before memory is read
const SHOWN_TIMEOUT_S = 60;

// Resident and proportional set sizes in KiB of `pid` and everything it started.
function memory(pid) {
  const total = { rss: 0, pss: 0 };
  const parts = {};
  for (const p of processTree(pid)) {
    let text;
    try {
      text = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
    } catch {
      continue;
    }
    const kib = (field) => Number(text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
    const name = commandName(p) ?? String(p);
    const part = (parts[name] ??= { rss: 0, pss: 0, count: 0 });
    part.rss += kib("Rss");
    part.pss += kib("Pss");
    part.count += 1;
    total.rss += kib("Rss");
    total.pss += kib("Pss");
  }
  return { ...total, parts };
}

// "R", "S", ... for a process that still runs; null once it is gone or only a zombie.
function runningState(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const state = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0];
    return state === "Z" || state === "X" ? null : state;
  } catch {
    return null;
  }
}

// Waits until every process of `tree` has ended. WebKit's web and network processes outlive the
// program by a moment and go on writing (the shader cache, among others), so whatever they write
// into may only be removed after this. Those still there after the grace period are killed.
async function waitForTree(tree, grace = 10000) {
  const deadline = Date.now() + grace;
  let left = tree.filter(runningState);
  while (left.length > 0 && Date.now() < deadline) {
    await sleep(50);
    left = left.filter(runningState);
  }
  for (const pid of left) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // gone meanwhile
    }
  }
  while (left.length > 0) {
    await sleep(50);
    left = left.filter(runningState);
  }
}

// Closes a launched program and waits for every process it started.
async function closeApp(app) {
  if (!app) return;
  const tree = processTree(app.pid);
  try {
    await app.close();
  } finally {
    await waitForTree(tree);
  }
}

// One start of `argv` under the map watcher: time to the first shown window, then memory at idle.
async function startAndMeasure(argv, env) {
  const child = spawn(process.env.MAPWATCH_BIN, [String(SHOWN_TIMEOUT_S), ...argv], {
    env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  track(child);
  const lines = createInterface({ input: child.stdout });
  let pid;
  let shownMs;
  try {
    for await (const line of lines) {
      const [key, value] = line.split(" ");
      if (key === "pid") pid = Number(value);
      if (key === "shown_ms") {
        shownMs = Number(value);
        break;
      }
    }
    if (shownMs === undefined) {
      throw new Error(`${argv[0]} showed no window (status ${(await waitExit(child)).code})`);
    }
    await sleep(IDLE_MS);
    return { shownMs, ...memory(pid) };
  } finally {
    const tree = pid ? processTree(pid) : [];
    if (pid) {
      try {
        process.kill(pid, "SIGTERM");
      } catch {
        // already gone
      }
    }
    await stop(child, 10000);
    // The next start is measured alone.
    await waitForTree(tree);
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const range = (xs) => [Math.min(...xs), Math.max(...xs)];

async function startupAndMemory() {
  const results = { lumarth: [], floor: [] };
  const subjects = {
    // A fresh profile each time: the program's first start on this account, like the floor's.
    lumarth: () => {
      const profile = new Profile("bench");
      profile.writeSettings(settings());
      return { argv: [process.env.LUMARTH_BIN], env: profile.env };
    },
    floor: () => {
      const profile = new Profile("floor");
      return { argv: [process.env.FLOOR_BIN], env: profile.env };
    },
  };
  // One start of each to warm the disk cache, not counted; then alternate so that drift in the
  // machine's load touches both alike.
  for (let run = -1; run < RUNS; run++) {
    for (const name of ["floor", "lumarth"]) {
      const { argv, env } = subjects[name]();
      const r = await startAndMeasure(argv, env);
      if (run >= 0) results[name].push(r);
      process.stderr.write(
        `${run < 0 ? "warm-up" : `run ${run + 1}/${RUNS}`} ${name}: shown ${r.shownMs.toFixed(0)} ms, ` +
          `RSS ${(r.rss / 1024).toFixed(1)} MiB, PSS ${(r.pss / 1024).toFixed(1)} MiB\n`,
      );
    }
  }
  return results;
}

// In-page round trips through the bridge, timed with performance.now().
const ROUND_TRIPS = `
  const [done] = arguments;
  const ipc = window.__lumarth_ipc;
  const MiB = "x".repeat(1024 * 1024);
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
    return { n: s.length, mean: s.reduce((a, b) => a + b, 0) / s.length, p50: at(0.5), p95: at(0.95) };
  };
  // The page's clock ticks in whole milliseconds, so fast calls are timed in batches: each
  // sample is one batch's time divided by its size.
  async function time(samples, once, batch = 1) {
    for (let i = 0; i < 20; i++) await once();  // warm-up
    const xs = [];
    for (let i = 0; i < samples; i++) {
      const t0 = performance.now();
      for (let j = 0; j < batch; j++) await once();
      xs.push((performance.now() - t0) / batch);
    }
    return { ...stats(xs), batch };
  }
  (async () => {
    let waiting = null;
    await ipc.listen("bench", (event) => { const w = waiting; waiting = null; w(event.payload); });
    const out = {};
    out.small = await time(200, () => ipc.invoke("app_info", {}), 25);
    out.upload = await time(100, () => ipc.invoke("plugin:event|unlisten", { event: "none", eventId: 0, pad: MiB }));
    out.echo = await time(100, async () => {
      const back = await ipc.invoke("plugin:event|listen", { event: "none", handler: MiB });
      if (back.length !== MiB.length) throw new Error("short echo");
    });
    out.event = await time(100, () => new Promise((resolve, reject) => {
      waiting = (payload) => (payload.length === MiB.length ? resolve() : reject(new Error("short event")));
      ipc.invoke("plugin:event|emit", { event: "bench", payload: MiB }).catch(reject);
    }));
    return out;
  })().then(done, (e) => done({ error: String(e) }));`;

// The IPC figures against their floor (bench/shell/ipc_floor.c: bare script-message-with-reply
// handlers in a page of their own), in the same run: the same timing loop runs in the program's
// page and in the floor's, one batch each per round, alternating, and the ratio is taken of the
// medians of all calls.
const IPC_SAMPLES = 20;
const IPC_LOOP = (calls) => `
  const MiB = "x".repeat(1024 * 1024);
  ${calls}
  async function time(samples, once) {
    for (let i = 0; i < 5; i++) await once();  // warm-up
    const xs = [];
    for (let i = 0; i < samples; i++) {
      const t0 = performance.now();
      await once();
      xs.push(performance.now() - t0);
    }
    return xs;
  }
  (async () => ({ upload: await time(${IPC_SAMPLES}, upload), echo: await time(${IPC_SAMPLES}, echo) }))()
    .then(report, (e) => report({ error: String(e) }));`;

const PROGRAM_CALLS = `
  const report = arguments[arguments.length - 1];
  const ipc = window.__lumarth_ipc;
  const upload = () => ipc.invoke("plugin:event|unlisten", { event: "none", eventId: 0, pad: MiB });
  const echo = async () => {
    const back = await ipc.invoke("plugin:event|listen", { event: "none", handler: MiB });
    if (back.length !== MiB.length) throw new Error("short echo");
  };`;

const FLOOR_CALLS = `
  const handlers = window.webkit.messageHandlers;
  const report = (r) => handlers.done.postMessage(r);
  const upload = () => handlers.upload.postMessage({ event: "none", eventId: 0, pad: MiB });
  const echo = async () => {
    const back = await handlers.echo.postMessage({ event: "none", handler: MiB });
    if (back.length !== MiB.length) throw new Error("short echo");
  };`;

function floorBatch(scriptFile) {
  const run = spawnSync(process.env.IPC_FLOOR_BIN, [scriptFile], { encoding: "utf8", timeout: 120000 });
  const result = JSON.parse(run.stdout.trim().split("\n").pop() || "null");
  if (!result || result.error) throw new Error(`ipc floor: ${run.status} ${result?.error ?? run.stderr}`);
  return result;
}

async function ipcAgainstFloor() {
  const scripts = mkdtempSync(join(tmpdir(), "lumarth-ipc-floor-"));
  const scriptFile = join(scripts, "loop.js");
  writeFileSync(scriptFile, IPC_LOOP(FLOOR_CALLS));
  const app = await launch({ label: "bench-ipc-floor", settings: settings() });
  const all = { lumarth: { upload: [], echo: [] }, floor: { upload: [], echo: [] } };
  try {
    await app.interfaceReady();
    await app.session.setScriptTimeout(600000);
    for (let run = 0; run < RUNS; run++) {
      const ours = await app.session.executeAsync(IPC_LOOP(PROGRAM_CALLS), [], 620000);
      if (ours.error) throw new Error(ours.error);
      const floor = floorBatch(scriptFile);
      for (const kind of ["upload", "echo"]) {
        all.lumarth[kind].push(...ours[kind]);
        all.floor[kind].push(...floor[kind]);
      }
      process.stderr.write(
        `run ${run + 1}/${RUNS} ipc: upload ${median(ours.upload).toFixed(2)} vs ${median(floor.upload).toFixed(2)} ms, ` +
          `echo ${median(ours.echo).toFixed(2)} vs ${median(floor.echo).toFixed(2)} ms\n`,
      );
    }
  } finally {
    await closeApp(app);
    rmSync(scripts, { recursive: true, force: true });
  }
  return all;
}

async function roundTrips() {
  const app = await launch({ label: "bench-ipc", settings: settings() });
  try {
    await app.interfaceReady();
    await app.session.setScriptTimeout(600000);
    const result = await app.session.executeAsync(ROUND_TRIPS, [], 620000);
    if (result.error) throw new Error(result.error);
    return result;
  } finally {
    await closeApp(app);
  }
}

// Window shown → the sign-in screen's first paint. The window is mapped by the program (seen by
// mapwatch --watch on the wall clock); the sign-in screen marks its first painted frame in the
// page ("lumarth:sign-in-painted", also on the wall clock through performance.timeOrigin).
// Automation is on so that the mark can be read; the first contentful paint is reported beside
// it (negative when the page painted before its window was shown).
//
// Each start has a fresh profile, so the first frames also pay for what a user's first start
// pays once: compiling the GL shaders (Mesa's shader cache) and GStreamer's plug-in registry.
// With `warm`, those two caches are kept from one start to the next, as for a returning user.
async function firstPaints(warm) {
  const caches = warm ? mkdtempSync(join(tmpdir(), "lumarth-bench-caches-")) : undefined;
  if (caches) {
    process.env.MESA_SHADER_CACHE_DIR = join(caches, "mesa");
    process.env.GST_REGISTRY = join(caches, "gstreamer-registry.bin");
  }
  try {
    return await paintRuns(warm ? "warm" : "first");
  } finally {
    delete process.env.MESA_SHADER_CACHE_DIR;
    delete process.env.GST_REGISTRY;
    if (caches) rmSync(caches, { recursive: true, force: true });
  }
}

async function paintRuns(label) {
  const samples = [];
  for (let run = -1; run < RUNS; run++) {
    const watcher = spawn(process.env.MAPWATCH_BIN, ["--watch", String(SHOWN_TIMEOUT_S)], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    track(watcher);
    const lines = createInterface({ input: watcher.stdout })[Symbol.asyncIterator]();
    const next = async () => (await lines.next()).value ?? "";
    let app;
    try {
      if ((await next()) !== "ready") throw new Error("mapwatch --watch did not start");
      const shown = next();
      app = await launch({ label: "bench-paint", settings: settings() });
      const shownAt = Number((await shown).split(" ")[1]);
      if (!Number.isFinite(shownAt)) throw new Error("no window was shown");
      let page;
      for (let tries = 0; tries < 600 && !page?.painted; tries++) {
        page = await app.session.execute(`
          const mark = performance.getEntriesByName("lumarth:sign-in-painted")[0];
          const fcp = performance.getEntriesByName("first-contentful-paint")[0];
          return { origin: performance.timeOrigin, painted: mark?.startTime, fcp: fcp?.startTime };`);
        if (!page.painted) await sleep(50);
      }
      if (!page?.painted) throw new Error("the sign-in screen set no paint mark");
      const r = { painted: page.origin + page.painted - shownAt, fcp: page.origin + page.fcp - shownAt };
      if (run >= 0) samples.push(r);
      process.stderr.write(
        `${run < 0 ? "warm-up" : `run ${run + 1}/${RUNS}`} paint (${label} start): sign-in ${r.painted.toFixed(0)} ms, ` +
          `first contentful paint ${r.fcp.toFixed(0)} ms after the window was shown\n`,
      );
    } finally {
      // The caches of a warm run are removed after the last run: nothing may write to them then.
      await closeApp(app);
      await stop(watcher, 5000);
    }
  }
  return samples;
}

const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

function reportIpcFloor(all) {
  const lines = [`IPC against its floor (bare WebKit script-message-with-reply handlers, same page loop), ${RUNS} alternating batches of ${IPC_SAMPLES} calls each, median [p25–p75] ms per call`];
  const q = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
  const cell = (xs) => `${median(xs).toFixed(2)} [${q(xs, 0.25).toFixed(2)}–${q(xs, 0.75).toFixed(2)}]`;
  lines.push(`  ${"".padEnd(36)} ${"lumarth".padEnd(22)} ${"floor".padEnd(22)} ratio`);
  for (const [kind, label] of [["upload", "1 MiB argument up, small reply"], ["echo", "1 MiB argument up, 1 MiB echo"]]) {
    const ours = all.lumarth[kind];
    const floor = all.floor[kind];
    lines.push(`  ${label.padEnd(36)} ${cell(ours).padEnd(22)} ${cell(floor).padEnd(22)} ${(median(ours) / median(floor)).toFixed(2)}×`);
  }
  return lines.join("\n");
}

function report(startup, ipc, paints, load) {
  const mib = (kib) => kib / 1024;
  const row = (label, unit, pick, digits) => {
    const l = startup.lumarth.map(pick);
    const f = startup.floor.map(pick);
    const fmt = (xs) =>
      `${median(xs).toFixed(digits)} ${unit} [${range(xs).map((x) => x.toFixed(digits)).join("–")}]`;
    return `  ${label.padEnd(30)} ${fmt(l).padEnd(26)} ${fmt(f).padEnd(26)} ${(median(l) / median(f)).toFixed(2)}×`;
  };
  const lines = [];
  lines.push(`Shell benchmark: ${RUNS} starts each, median [min–max]; memory read ${IDLE_MS / 1000} s after the window is shown`);
  lines.push(`(machine load average before / after: ${load.before} / ${load.after}; start-up times grow with it)`);
  lines.push(`  ${"".padEnd(30)} ${"lumarth".padEnd(26)} ${"floor (empty WebKitGTK page)".padEnd(26)} ratio`);
  lines.push(row("start → window shown", "ms", (r) => r.shownMs, 0));
  lines.push(row("resident (RSS), all processes", "MiB", (r) => mib(r.rss), 1));
  lines.push(row("proportional (PSS), all procs", "MiB", (r) => mib(r.pss), 1));
  for (const name of ["lumarth", "floor"]) {
    const last = startup[name].at(-1);
    const parts = Object.entries(last.parts)
      .map(([comm, p]) => `${comm}${p.count > 1 ? `×${p.count}` : ""} ${mib(p.pss).toFixed(1)}`)
      .join(", ");
    lines.push(`    ${name} PSS by process (MiB, last run): ${parts}`);
  }
  const paintRow = (label, xs) =>
    `  ${label.padEnd(56)} ${median(xs).toFixed(0)} ms [${range(xs).map((x) => x.toFixed(0)).join("–")}]`;
  lines.push("");
  lines.push(`Window shown → first paint (lumarth, ${RUNS} starts each with automation), median [min–max]`);
  for (const [kind, label] of [["first", "first start"], ["warm", "shader and plug-in caches kept"]]) {
    lines.push(paintRow(`sign-in screen painted, ${label}`, paints[kind].map((p) => p.painted)));
    lines.push(paintRow(`  first contentful paint (< 0: before shown)`, paints[kind].map((p) => p.fcp)));
  }
  lines.push("");
  lines.push("IPC round trips in the page (lumarth, performance.now()), ms per call: mean / p50 / p95");
  const ipcRow = (label, s) =>
    `  ${label.padEnd(52)} ${s.mean.toFixed(3)} / ${s.p50.toFixed(3)} / ${s.p95.toFixed(3)}  ` +
    `(${s.n} samples${s.batch > 1 ? ` of ${s.batch} calls each` : ""})`;
  lines.push(ipcRow("small: app_info → small reply", ipc.small));
  lines.push(ipcRow("1 MiB request → small reply (event|unlisten)", ipc.upload));
  lines.push(ipcRow("1 MiB request → 1 MiB reply (event|listen echo)", ipc.echo));
  lines.push(ipcRow("1 MiB emitted → 1 MiB event at a listener", ipc.event));
  console.log(lines.join("\n"));
}

const parts = new Set((process.env.BENCH_PARTS ?? "startup,ipc,paint").split(","));
const desktop = await FakeDesktop.start();
try {
  const before = loadAverage();
  if (parts.has("ipc")) console.log(reportIpcFloor(await ipcAgainstFloor()));
  if (parts.has("startup") && parts.has("paint")) {
    const startup = await startupAndMemory();
    const ipc = await roundTrips();
    const paints = { first: await firstPaints(false), warm: await firstPaints(true) };
    report(startup, ipc, paints, { before, after: loadAverage() });
  }
} finally {
  await desktop.stop();
}
