// The measuring half of bench/shell/run.sh; runs inside the private session that run.sh sets up
// (see there for what is measured and how to read it).
//
// Environment: LUMARTH_BIN (the program, a test build), FLOOR_BIN, IPC_FLOOR_BIN, MAPWATCH_BIN,
// BENCH_RUNS;
// BENCH_BEFORE (another build of the program, measured in the same alternation, so that a change
// is read against the same floor and the same machine load; several as "name=path,name=path"); BENCH_PARTS (a comma-separated
// choice of "startup", "ipc" and "paint"; default all three).

import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";

import { FakeDesktop } from "../../tests/e2e/lib/desktop.mjs";
import { Profile, commandName, launch, processTree, settings } from "../../tests/e2e/lib/program.mjs";
import { stop, track, waitExit } from "../../tests/e2e/lib/process.mjs";
import { DEMO, currentTotp, startServiceDouble } from "../../tests/e2e/lib/service_double.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const IDLE_MS = 5000; // after the window is shown, before memory is read
// A signed-in start reads the service and draws the overview after the window is shown; memory is
// read once that has settled.
const SIGNED_IN_IDLE_MS = 10000;
const PARTS = new Set((process.env.BENCH_PARTS ?? "startup,memory,ipc,paint").split(","));
const SHOWN_TIMEOUT_S = 60;

// The program's builds to measure: LUMARTH_BIN as "lumarth", and each of BENCH_BEFORE, a path
// ("before") or a comma-separated list of name=path.
function programBuilds() {
  const builds = { lumarth: process.env.LUMARTH_BIN };
  for (const item of (process.env.BENCH_BEFORE ?? "").split(",").filter(Boolean)) {
    const at = item.indexOf("=");
    builds[at > 0 ? item.slice(0, at) : "before"] = at > 0 ? item.slice(at + 1) : item;
  }
  return builds;
}

// Resident, proportional and private (USS) set sizes in KiB of `pid` and everything it started.
// PSS shares each page out among the processes that map it, so it moves with whatever else runs
// on the machine (other WebKit programs share WebKit's libraries); the private part does not.
function memory(pid) {
  const total = { rss: 0, pss: 0, uss: 0 };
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
    const part = (parts[name] ??= { rss: 0, pss: 0, uss: 0, count: 0 });
    const uss = kib("Private_Clean") + kib("Private_Dirty");
    part.rss += kib("Rss");
    part.pss += kib("Pss");
    part.uss += uss;
    part.count += 1;
    total.rss += kib("Rss");
    total.pss += kib("Pss");
    total.uss += uss;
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
async function startAndMeasure(argv, env, idleMs = IDLE_MS, before = null, after = null) {
  await before?.();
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
    await sleep(idleMs);
    const measured = { shownMs, ...memory(pid) };
    await after?.();
    return measured;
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

// Signs the double's demo account in once, with its two-step code, through the program's own
// commands: the refresh token then waits in the session's keyring under the double's address, so
// every later start with that address opens signed in, on the overview.
async function signInOnce(binary, serviceUrl) {
  const previous = process.env.LUMARTH_BIN;
  process.env.LUMARTH_BIN = binary;
  const app = await launch({ label: "bench-sign-in", settings: settings({ apiBaseUrl: serviceUrl }) });
  try {
    await app.interfaceReady();
    const first = await app.invoke("auth_login", { email: DEMO.email, password: DEMO.password });
    if (!first.ok) throw new Error(`auth_login: ${JSON.stringify(first.error)}`);
    if (first.value.twoFactorRequired) {
      const code = await currentTotp(serviceUrl, DEMO.email);
      const second = await app.invoke("auth_login_2fa", { code });
      if (!second.ok || !second.value.signedIn) throw new Error(`auth_login_2fa: ${JSON.stringify(second)}`);
    }
  } finally {
    await closeApp(app);
    process.env.LUMARTH_BIN = previous;
  }
}

// Starts of the floor and of each build of the program, signed out (the sign-in screen, a first
// start) and signed in (the overview), alternated so that drift in the machine's load touches all
// alike. Each start has a fresh profile.
async function startupAndMemory(serviceUrl) {
  const builds = programBuilds();
  const subjects = {
    floor: () => ({ argv: [process.env.FLOOR_BIN], env: new Profile("floor").env }),
  };
  for (const [name, binary] of Object.entries(builds)) {
    subjects[name] = () => {
      const profile = new Profile(`bench-${name}`);
      profile.writeSettings(settings());
      return { argv: [binary], env: profile.env };
    };
    subjects[`${name} signed in`] = () => {
      const profile = new Profile(`bench-${name}-signed-in`);
      profile.writeSettings(settings({ apiBaseUrl: serviceUrl }));
      return {
        argv: [binary],
        env: profile.env,
        idleMs: SIGNED_IN_IDLE_MS,
        // The start must have opened signed in: the overview read the graph.
        before: () => fetch(`${serviceUrl}/__double/requests`, { method: "DELETE" }),
        after: async () => {
          const log = await (await fetch(`${serviceUrl}/__double/requests?path=/v1/graph`)).json();
          if (log.requests.length === 0) throw new Error(`${name} signed in: the overview never read the graph`);
        },
      };
    };
  }
  const names = Object.keys(subjects);
  const results = Object.fromEntries(names.map((name) => [name, []]));
  // One start of each to warm the disk cache, not counted. The order turns by one from one round
  // to the next, so no subject always takes the same slot (the start right after the floor's, say).
  for (let run = -1; run < RUNS; run++) {
    const turn = Math.max(run, 0) % names.length;
    for (const name of [...names.slice(turn), ...names.slice(0, turn)]) {
      const { argv, env, idleMs, before, after } = subjects[name]();
      const r = await startAndMeasure(argv, env, idleMs, before, after);
      if (run >= 0) results[name].push(r);
      process.stderr.write(
        `${run < 0 ? "warm-up" : `run ${run + 1}/${RUNS}`} ${name}: shown ${r.shownMs.toFixed(0)} ms, ` +
          `RSS ${(r.rss / 1024).toFixed(1)} MiB, PSS ${(r.pss / 1024).toFixed(1)} MiB, USS ${(r.uss / 1024).toFixed(1)} MiB\n`,
      );
    }
  }
  return results;
}

// Memory at idle, the same rule for every subject. PSS shares each page out among every process
// on the machine that maps it, so a program's PSS drops by tens of MiB whenever another WebKit
// program (another test, another benchmark) happens to run beside it with the same library pages
// mapped, and rises again when that one ends: on a shared machine the floor's PSS alone jumps
// between two levels some 60–100 MiB apart from one start to the next, and even within one start.
// So each reading also counts, with `mapwatch --memory`, every page the subject's processes map
// once ("alone": their PSS had nothing else run), which does not move with the machine, and what
// of it other processes map too ("shared outside"). A start is read once it has settled: from
// MEMORY_LEAST after the window is shown, the "alone" figure is read every second until the last
// MEMORY_CALM of readings stay within 1 MiB (at most MEMORY_MOST).
const MEMORY_LEAST = 10000;
const MEMORY_CALM = 5000;
const MEMORY_MOST = 45000;
// A start whose pages other programs share by more than this beyond the least seen for the same
// subject in the run is reported apart, as read "beside another WebKit program" (or one more).
const BESIDE_MIB = 32;

function framesOf(pids) {
  const out = spawnSync(process.env.MAPWATCH_BIN, ["--memory", ...pids.map(String)], { encoding: "utf8" });
  if (out.status !== 0) throw new Error(`mapwatch --memory: ${out.stderr.trim() || `status ${out.status}`}`);
  const kib = (field) => Number(out.stdout.match(new RegExp(`^${field}_kib (\\d+)$`, "m"))?.[1] ?? NaN);
  return { alone: kib("alone"), anon: kib("anon"), outside: kib("outside") };
}

async function settledMemory(pid) {
  const start = Date.now();
  await sleep(MEMORY_LEAST);
  const readings = [];
  for (;;) {
    readings.push({ at: Date.now(), alone: framesOf(processTree(pid)).alone });
    const calm = readings.filter((r) => r.at >= readings.at(-1).at - MEMORY_CALM);
    const values = calm.map((r) => r.alone);
    const settled = calm[0].at <= readings.at(-1).at - MEMORY_CALM + 500 && Math.max(...values) - Math.min(...values) <= 1024;
    if (settled || Date.now() - start >= MEMORY_MOST) break;
    await sleep(1000);
  }
  const tree = processTree(pid);
  const { parts, ...rollup } = memory(pid);
  const frames = framesOf(tree);
  const byProcess = {};
  for (const p of tree) {
    const name = commandName(p) ?? String(p);
    const f = framesOf([p]);
    const part = (byProcess[name] ??= { alone: 0, anon: 0 });
    part.alone += f.alone;
    part.anon += f.anon;
  }
  return { ...rollup, ...frames, settledMs: Date.now() - start, byProcess };
}

async function memoryAgainstFloor(serviceUrl) {
  const builds = programBuilds();
  const subjects = { floor: () => ({ argv: [process.env.FLOOR_BIN], env: new Profile("floor").env }) };
  for (const [name, binary] of Object.entries(builds)) {
    subjects[name] = () => {
      const profile = new Profile(`memory-${name}`);
      profile.writeSettings(settings());
      return { argv: [binary], env: profile.env };
    };
    subjects[`${name} signed in`] = () => {
      const profile = new Profile(`memory-${name}-signed-in`);
      profile.writeSettings(settings({ apiBaseUrl: serviceUrl }));
      return {
        argv: [binary],
        env: profile.env,
        before: () => fetch(`${serviceUrl}/__double/requests`, { method: "DELETE" }),
        after: async () => {
          const log = await (await fetch(`${serviceUrl}/__double/requests?path=/v1/graph`)).json();
          if (log.requests.length === 0) throw new Error(`${name} signed in: the overview never read the graph`);
        },
      };
    };
  }
  const names = Object.keys(subjects);
  const results = Object.fromEntries(names.map((name) => [name, []]));
  for (let run = 0; run < RUNS; run++) {
    // The order turns round from one round to the next, so no subject always follows another.
    for (const name of run % 2 === 0 ? names : [...names].reverse()) {
      const { argv, env, before, after } = subjects[name]();
      await before?.();
      const child = spawn(process.env.MAPWATCH_BIN, [String(SHOWN_TIMEOUT_S), ...argv], {
        env,
        stdio: ["ignore", "pipe", "inherit"],
      });
      track(child);
      let pid;
      let shown = false;
      try {
        for await (const line of createInterface({ input: child.stdout })) {
          const [key, value] = line.split(" ");
          if (key === "pid") pid = Number(value);
          if (key === "shown_ms") {
            shown = true;
            break;
          }
        }
        if (!shown) throw new Error(`${name} showed no window (status ${(await waitExit(child)).code})`);
        const r = await settledMemory(pid);
        await after?.();
        results[name].push(r);
        const mib = (kib) => (kib / 1024).toFixed(1);
        process.stderr.write(
          `memory run ${run + 1}/${RUNS} ${name}: PSS ${mib(r.pss)}, alone ${mib(r.alone)} (anonymous ${mib(r.anon)}), ` +
            `shared outside ${mib(r.outside)} MiB; settled ${(r.settledMs / 1000).toFixed(0)} s after shown\n`,
        );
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
        await waitForTree(tree);
      }
    }
  }
  return results;
}

function reportMemory(results, load) {
  const mib = (kib) => kib / 1024;
  const floor = results.floor;
  const least = Object.fromEntries(
    Object.entries(results).map(([name, rs]) => [name, Math.min(...rs.map((r) => mib(r.outside)))]),
  );
  const fmt = (xs) => (xs.length === 0 ? "—" : `${median(xs).toFixed(1)} [${range(xs).map((x) => x.toFixed(1)).join("–")}]`);
  const lines = [];
  lines.push(
    `Memory at idle against the floor (empty WebKitGTK page): ${RUNS} starts each, alternated; read once settled ` +
      `(≥ ${MEMORY_LEAST / 1000} s after shown, then ${MEMORY_CALM / 1000} s within 1 MiB); MiB, median [min–max]`,
  );
  lines.push(`(machine load average before / after: ${load.before} / ${load.after})`);
  lines.push(`  ${"".padEnd(40)} ${"".padEnd(18)} ${"program".padEnd(22)} ${"floor".padEnd(22)} ratio`);
  const builds = Object.keys(results).filter((name) => name !== "floor");
  for (const [label, pick] of [
    ["PSS, all processes (as read)", (r) => mib(r.pss)],
    ["PSS alone (every page once)", (r) => mib(r.alone)],
    ["  of it anonymous", (r) => mib(r.anon)],
    ["private (USS), all processes", (r) => mib(r.uss)],
  ]) {
    for (const name of builds) {
      const l = results[name].map(pick);
      const f = floor.map(pick);
      const paired = median(l.map((x, i) => x / f[i]));
      lines.push(
        `  ${label.padEnd(40)} ${name.padEnd(18)} ${fmt(l).padEnd(22)} ${fmt(f).padEnd(22)} ${(median(l) / median(f)).toFixed(2)}× (paired ${paired.toFixed(2)}×)`,
      );
    }
  }
  lines.push(
    `  PSS by the machine's state: read with the least of its pages shared seen for that subject, or beside ` +
      `another WebKit program (> ${BESIDE_MIB} MiB more shared); starts in each state, PSS median [min–max]`,
  );
  for (const name of Object.keys(results)) {
    const beside = (r) => mib(r.outside) > least[name] + BESIDE_MIB;
    const alone = results[name].filter((r) => !beside(r)).map((r) => mib(r.pss));
    const shared = results[name].filter(beside).map((r) => mib(r.pss));
    lines.push(
      `    ${name.padEnd(18)} least shared: ${String(alone.length).padStart(2)} × ${fmt(alone).padEnd(22)} beside another: ${String(shared.length).padStart(2)} × ${fmt(shared)}`,
    );
  }
  for (const name of Object.keys(results)) {
    const processes = Object.keys(results[name][0].byProcess);
    const parts = processes
      .map((comm) => {
        const xs = results[name].map((r) => r.byProcess[comm]).filter(Boolean);
        return `${comm} ${median(xs.map((p) => mib(p.alone))).toFixed(1)}/${median(xs.map((p) => mib(p.anon))).toFixed(1)}`;
      })
      .join(", ");
    lines.push(`    ${name} by process, alone/anonymous (MiB, medians): ${parts}`);
  }
  return lines.join("\n");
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

// The floor, started once like the program and kept up between batches: each line written to it
// runs one batch in its page, which answers with one line of results.
async function startFloor(scriptFile) {
  const child = spawn(process.env.IPC_FLOOR_BIN, [scriptFile], { stdio: ["pipe", "pipe", "inherit"] });
  track(child);
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async () => {
    const line = await Promise.race([
      lines.next(),
      sleep(620000).then(() => ({ done: true })),
    ]);
    if (line.done) throw new Error("ipc floor: no answer");
    return line.value;
  };
  if ((await next()) !== "ready") throw new Error("ipc floor: not ready");
  return {
    child,
    async batch() {
      child.stdin.write("\n");
      const result = JSON.parse(await next());
      if (!result || result.error) throw new Error(`ipc floor: ${result?.error}`);
      return result;
    },
  };
}

async function ipcAgainstFloor() {
  const scripts = mkdtempSync(join(tmpdir(), "lumarth-ipc-floor-"));
  const scriptFile = join(scripts, "loop.js");
  // Run again and again in one page, so its declarations stay inside a function.
  writeFileSync(scriptFile, `(function () {${IPC_LOOP(FLOOR_CALLS)}\n})();`);
  const builds = programBuilds();
  const all = { floor: { upload: [], echo: [] } };
  const previous = process.env.LUMARTH_BIN;
  let floor;
  let app;
  try {
    floor = await startFloor(scriptFile);
    // One build at a time (a second instance would hand over to the first and leave), each
    // alternating with the same floor, which stays up throughout.
    for (const [name, binary] of Object.entries(builds)) {
      process.env.LUMARTH_BIN = binary;
      app = await launch({ label: `bench-ipc-floor-${name}`, settings: settings() });
      process.env.LUMARTH_BIN = previous;
      await app.interfaceReady();
      await app.session.setScriptTimeout(600000);
      all[name] = { upload: [], echo: [], floor: { upload: [], echo: [] } };
      for (let run = 0; run < RUNS; run++) {
        const ours = await app.session.executeAsync(IPC_LOOP(PROGRAM_CALLS), [], 620000);
        if (ours.error) throw new Error(`${name}: ${ours.error}`);
        const theirs = await floor.batch();
        for (const kind of ["upload", "echo"]) {
          all[name][kind].push(...ours[kind]);
          all[name].floor[kind].push(...theirs[kind]);
          all.floor[kind].push(...theirs[kind]);
        }
        process.stderr.write(
          `run ${run + 1}/${RUNS} ipc ${name}: upload ${median(ours.upload).toFixed(2)} vs ${median(theirs.upload).toFixed(2)} ms, ` +
            `echo ${median(ours.echo).toFixed(2)} vs ${median(theirs.echo).toFixed(2)} ms\n`,
        );
      }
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
  const builds = Object.keys(all).filter((name) => name !== "floor");
  lines.push(`  ${"".padEnd(36)} ${"".padEnd(8)} ${"program".padEnd(22)} ${"floor".padEnd(22)} ratio`);
  for (const [kind, label] of [["upload", "1 MiB argument up, small reply"], ["echo", "1 MiB argument up, 1 MiB echo"]]) {
    for (const name of builds) {
      // Against the floor's batches that alternated with this build's.
      const floor = all[name].floor[kind];
      const ours = all[name][kind];
      lines.push(`  ${label.padEnd(36)} ${name.padEnd(8)} ${cell(ours).padEnd(22)} ${cell(floor).padEnd(22)} ${(median(ours) / median(floor)).toFixed(2)}×`);
    }
  }
  return lines.join("\n");
}

function report(startup, ipc, paints, load) {
  const mib = (kib) => kib / 1024;
  const lines = [];
  if (startup) {
    const floor = startup.floor;
    // The ratio of the medians, and beside it the median of each start's ratio to the floor's
    // start of the same round (the two ran seconds apart, under the same load).
    const row = (label, unit, name, pick, digits) => {
      const l = startup[name].map(pick);
      const f = floor.map(pick);
      const fmt = (xs) =>
        `${median(xs).toFixed(digits)} ${unit} [${range(xs).map((x) => x.toFixed(digits)).join("–")}]`;
      const paired = median(l.map((x, i) => x / f[i]));
      return `  ${label.padEnd(34)} ${name.padEnd(18)} ${fmt(l).padEnd(26)} ${fmt(f).padEnd(26)} ${(median(l) / median(f)).toFixed(2)}× (paired ${paired.toFixed(2)}×)`;
    };
    const builds = Object.keys(startup).filter((name) => name !== "floor");
    lines.push(`Shell benchmark: ${RUNS} starts each, median [min–max]; memory read ${IDLE_MS / 1000} s after the window is shown (${SIGNED_IN_IDLE_MS / 1000} s signed in)`);
    lines.push(`(machine load average before / after: ${load.before} / ${load.after}; start-up times grow with it)`);
    lines.push(`  ${"".padEnd(34)} ${"".padEnd(18)} ${"program".padEnd(26)} ${"floor (empty WebKitGTK page)".padEnd(26)} ratio`);
    for (const [label, unit, pick, digits] of [
      ["start → window shown", "ms", (r) => r.shownMs, 0],
      ["resident (RSS), all processes", "MiB", (r) => mib(r.rss), 1],
      ["proportional (PSS), all processes", "MiB", (r) => mib(r.pss), 1],
      ["private (USS), all processes", "MiB", (r) => mib(r.uss), 1],
    ]) {
      for (const name of builds) lines.push(row(label, unit, name, pick, digits));
    }
    for (const name of Object.keys(startup)) {
      const last = startup[name].at(-1);
      const parts = Object.entries(last.parts)
        .map(([comm, p]) => `${comm}${p.count > 1 ? `×${p.count}` : ""} ${mib(p.pss).toFixed(1)}/${mib(p.uss).toFixed(1)}`)
        .join(", ");
      lines.push(`    ${name} PSS/USS by process (MiB, last run): ${parts}`);
    }
  }
  if (paints) {
    const paintRow = (label, xs) =>
      `  ${label.padEnd(56)} ${median(xs).toFixed(0)} ms [${range(xs).map((x) => x.toFixed(0)).join("–")}]`;
    lines.push("");
    lines.push(`Window shown → first paint (lumarth, ${RUNS} starts each with automation), median [min–max]`);
    for (const [kind, label] of [["first", "first start"], ["warm", "shader and plug-in caches kept"]]) {
      lines.push(paintRow(`sign-in screen painted, ${label}`, paints[kind].map((p) => p.painted)));
      lines.push(paintRow(`  first contentful paint (< 0: before shown)`, paints[kind].map((p) => p.fcp)));
    }
  }
  if (ipc) {
    lines.push("");
    lines.push("IPC round trips in the page (lumarth, performance.now()), ms per call: mean / p50 / p95");
    const ipcRow = (label, s) =>
      `  ${label.padEnd(52)} ${s.mean.toFixed(3)} / ${s.p50.toFixed(3)} / ${s.p95.toFixed(3)}  ` +
      `(${s.n} samples${s.batch > 1 ? ` of ${s.batch} calls each` : ""})`;
    lines.push(ipcRow("small: app_info → small reply", ipc.small));
    lines.push(ipcRow("1 MiB request → small reply (event|unlisten)", ipc.upload));
    lines.push(ipcRow("1 MiB request → 1 MiB reply (event|listen echo)", ipc.echo));
    lines.push(ipcRow("1 MiB emitted → 1 MiB event at a listener", ipc.event));
  }
  console.log(lines.join("\n"));
}

const desktop = await FakeDesktop.start();
let service;
try {
  const before = loadAverage();
  let startup;
  if (PARTS.has("startup") || PARTS.has("memory")) {
    service = await startServiceDouble();
    await signInOnce(process.env.LUMARTH_BIN, service.url);
  }
  if (PARTS.has("startup")) startup = await startupAndMemory(service.url);
  if (PARTS.has("memory")) {
    const memoryBefore = loadAverage();
    const measured = await memoryAgainstFloor(service.url);
    console.log(reportMemory(measured, { before: memoryBefore, after: loadAverage() }));
  }
  if (PARTS.has("ipc")) console.log(reportIpcFloor(await ipcAgainstFloor()));
  const ipc = PARTS.has("ipc") ? await roundTrips() : null;
  const paints = PARTS.has("paint") ? { first: await firstPaints(false), warm: await firstPaints(true) } : null;
  report(startup, ipc, paints, { before, after: loadAverage() });
} finally {
  if (service) await stop(service.child);
  await desktop.stop();
}
