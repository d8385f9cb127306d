// The measuring half of bench/shell/run.sh; runs inside the private session that run.sh sets up
// (see there for what is measured and how to read it).
//
// Environment: LUMARTH_BIN (the program, a test build), FLOOR_BIN, IPC_FLOOR_BIN, MAPWATCH_BIN,
// PROBE_JS, WEB_DIST, INBOX_READ_BENCH_BIN, SANITIZE_BENCH_BIN, BENCH_RUNS; BENCH_BEFORE (another
// build of the program, measured in the same alternation, so that a change is read against the
// same floor and the same machine load; several as "name=path,name=path"); BENCH_PARTS (a
// comma-separated choice of "startup", "memory", "ipc" and "mail"; default all four);
// BENCH_SMAPS_DIR (a folder: the memory part writes there /proc/<pid>/smaps of every process of
// every start as read once settled, "<subject>-<n>-<process>.smaps", to find which mappings make a
// difference against the floor); BENCH_SERVICE_LATENCY_MS (see serviceLatency).

import { spawn, spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";

import { FakeDesktop } from "../../tests/e2e/lib/desktop.mjs";
import { Profile, commandName, launch, processTree, settings } from "../../tests/e2e/lib/program.mjs";
import { stop, track, waitExit, waitFor } from "../../tests/e2e/lib/process.mjs";
import { DEMO, currentTotp, startServiceDouble } from "../../tests/e2e/lib/service_double.mjs";
import { ipcAgainstFloor, reportIpc } from "./ipc.mjs";
import { mailAgainstFloor, reportMail } from "./mail.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const PARTS = new Set((process.env.BENCH_PARTS ?? "startup,memory,ipc,mail").split(","));
const SHOWN_TIMEOUT_S = 60;
const PAINT_TIMEOUT_MS = 90000;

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

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const range = (xs) => [Math.min(...xs), Math.max(...xs)];
const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

// Resident, proportional and private (USS) set sizes in KiB of `pid` and everything it started.
function memory(pid) {
  const total = { rss: 0, pss: 0, uss: 0 };
  for (const p of processTree(pid)) {
    let text;
    try {
      text = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
    } catch {
      continue;
    }
    const kib = (field) => Number(text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
    total.rss += kib("Rss");
    total.pss += kib("Pss");
    total.uss += kib("Private_Clean") + kib("Private_Dirty");
  }
  return total;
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

// ---- the first screens and their static copies ------------------------------------------------

const FIRST_SCREENS = {
  "sign-in": { selector: 'form.lm-signin__form input[type="email"]', label: "the sign-in form" },
  overview: {
    selector: ".lm-overview__score",
    label: "the overview's figures",
    // The whole screen is timed too, so that drawing a part of it (the graph preview) in a later
    // frame is never counted as drawing the screen faster.
    whole: { probe: "overview-graph", label: "the overview with its graph" },
  },
};

// A static copy of a first screen, for the start floor: the document as the program shows it once
// the screen is up, without its scripts (and with the sign-in film's poster standing still, as the
// program's first frame shows it), beside the built interface's files. What the copy leaves out:
// every script (so none is fetched, compiled or run), the commands the screen waited on, and the
// pictures the page draws on a canvas (the overview's graph preview), which a copy cannot hold.
async function firstScreenCopy(screen, serviceUrl, into) {
  const app = await launch({
    label: `bench-copy-${screen}`,
    settings: settings(screen === "overview" ? { apiBaseUrl: serviceUrl } : {}),
  });
  try {
    const { selector } = FIRST_SCREENS[screen];
    await waitFor(() => app.session.execute(`return document.querySelector(${JSON.stringify(selector)}) !== null;`), {
      timeout: PAINT_TIMEOUT_MS,
      what: FIRST_SCREENS[screen].label,
    });
    await sleep(1500); // the type and pictures of the screen
    let html = await app.session.execute(`
      for (const video of document.querySelectorAll("video")) {
        video.removeAttribute("src");
        video.removeAttribute("autoplay");
        for (const source of video.querySelectorAll("source")) source.remove();
      }
      return "<!doctype html>\\n" + document.documentElement.outerHTML;`);
    html = html
      .replace(/<script\b[^>]*>[\s\S]*?<\/script>/gi, "")
      .replace(/<link\b[^>]*rel="modulepreload"[^>]*>/gi, "");
    cpSync(process.env.WEB_DIST, into, { recursive: true });
    writeFileSync(join(into, "index.html"), html);
  } finally {
    await closeApp(app);
  }
}

// ---- starts ----------------------------------------------------------------------------------

// The CPU time (user and system, ms) and the page faults of the web processes of `pid`'s tree,
// read from /proc: the script work a start did, which moves less with the machine's load than the
// wall clock does (the kernel's share is mostly the faults of a growing script heap).
function webProcessWork(pid) {
  const tick = 1000 / 100; // USER_HZ
  let cpuMs = 0;
  let faults = 0;
  for (const p of processTree(pid)) {
    if (!(commandName(p) ?? "").startsWith("WebKitWebProc")) continue;
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      // Fields 10 (minflt), 12 (majflt), 14 (utime), 15 (stime) of proc(5), counted from 1.
      faults += Number(f[7]) + Number(f[9]);
      cpuMs += (Number(f[11]) + Number(f[12])) * tick;
    } catch {
      // gone meanwhile
    }
  }
  return { cpuMs, faults };
}

// The page's own span from the account status's answer to the first screen in its document (the
// probe's "-seen" mark), from a start's timeline: the script work between the two, on the page's
// thread, without the window's showing or the painting after it. Undefined where a mark is missing
// (the floor runs no script).
function scriptSpan(rows, screen) {
  const at = (name) => rows.find(([what]) => what === `mark ${name}`)?.[1];
  const from = at("lumarth:auth-status");
  const to = at(`probe:${screen}-seen`);
  return from === undefined || to === undefined ? undefined : to - from;
}

// One start under the map watcher with the probe: the window shown, then the first screen painted
// and taking input (bench/shell/probe.js), both from just before the fork.
async function startOnce({ argv, env }, screen) {
  const child = spawn(process.env.MAPWATCH_BIN, [String(SHOWN_TIMEOUT_S), ...argv], {
    env: { ...env, LUMARTH_BENCH_PROBE: process.env.PROBE_JS },
    stdio: ["ignore", "pipe", "inherit"],
  });
  track(child);
  let pid;
  let startEpoch;
  let shownMs;
  let paintedMs;
  let wholeMs;
  let work;
  let spanMs;
  const whole = FIRST_SCREENS[screen].whole;
  const timer = setTimeout(() => child.kill("SIGTERM"), PAINT_TIMEOUT_MS);
  try {
    for await (const line of createInterface({ input: child.stdout })) {
      const [key, value, at] = line.split(" ");
      if (key === "pid") pid = Number(value);
      else if (key === "start_epoch_ms") startEpoch = Number(value);
      else if (key === "shown_ms") shownMs = Number(value);
      else if (key === "probe" && value === screen) {
        paintedMs = Number(at) - startEpoch;
        work = webProcessWork(pid);
      }
      else if (key === "probe" && whole && value === whole.probe) wholeMs = Number(at) - startEpoch;
      else if (key === "probe" && value === "timeline") {
        const rows = JSON.parse(line.split(" ").slice(3).join(" "));
        if (at === screen) spanMs = scriptSpan(rows, screen);
        if (!process.env.BENCH_TIMELINE) continue;
        // BENCH_TIMELINE=1: each stage of the start, in ms from just before the fork.
        for (const [what, from, to] of rows) {
          const span = to === undefined ? "" : ` → ${(to - startEpoch).toFixed(0)}`;
          process.stderr.write(`  ${String((from - startEpoch).toFixed(0)).padStart(6)}${span.padEnd(8)} ${what}\n`);
        }
      }
      if (shownMs !== undefined && paintedMs !== undefined && (!whole || wholeMs !== undefined)) break;
    }
    if (paintedMs === undefined) {
      throw new Error(`${argv[0]}: ${FIRST_SCREENS[screen].label} never painted (status ${(await waitExit(child)).code})`);
    }
    if (whole && wholeMs === undefined) {
      throw new Error(`${argv[0]}: ${whole.label} never painted (status ${(await waitExit(child)).code})`);
    }
    return { shownMs, paintedMs, wholeMs, cpuMs: work?.cpuMs, faults: work?.faults, spanMs };
  } finally {
    clearTimeout(timer);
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

// BENCH_SERVICE_LATENCY_MS: the service answers each read of a signed-in start that much later, as
// a service across the internet would (the double on loopback answers at once).
const SERVICE_LATENCY_MS = Number(process.env.BENCH_SERVICE_LATENCY_MS ?? 0);
const START_ROUTES = [
  "auth.refresh",
  "users.me",
  "graph.get",
  "accounts.list",
  "scans.latest",
  "actions.list",
  "connections.list",
  "connections.findings.list",
  "accounts.providers",
  "auth.2fa.status",
  "watch.settings.get",
  "relay.peers.list",
];
async function serviceLatency(serviceUrl) {
  if (SERVICE_LATENCY_MS <= 0) return;
  await fetch(`${serviceUrl}/__double/faults`, { method: "DELETE" });
  for (const route of START_ROUTES) {
    const reply = await fetch(`${serviceUrl}/__double/faults/${route}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ delayMs: SERVICE_LATENCY_MS, times: 1 }),
    });
    if (!reply.ok) throw new Error(`the double refused a delay for ${route}: ${reply.status}`);
  }
}

// Starts of the floor and of each build, on each first screen, alternated so that drift in the
// machine's load touches all alike. Each start has a fresh profile (a first start: nothing cached
// by WebKit, no shader or media cache); a signed-in start finds the refresh token of signInOnce.
async function startup(serviceUrl, copies) {
  const builds = programBuilds();
  const subjects = {};
  for (const screen of Object.keys(FIRST_SCREENS)) {
    subjects[`floor ${screen}`] = {
      screen,
      make: () => ({ argv: [process.env.FLOOR_BIN, "--page", copies[screen]], env: new Profile("floor").env }),
    };
    for (const [name, binary] of Object.entries(builds)) {
      subjects[`${name} ${screen}`] = {
        screen,
        make: () => {
          const profile = new Profile(`bench-${name}-${screen}`);
          profile.writeSettings(settings(screen === "overview" ? { apiBaseUrl: serviceUrl } : {}));
          return { argv: [binary], env: profile.env };
        },
        before: screen === "overview" ? () => serviceLatency(serviceUrl) : undefined,
      };
    }
  }
  const names = Object.keys(subjects);
  const results = Object.fromEntries(names.map((name) => [name, []]));
  // One start of each to warm the disk cache, not counted. The order turns by one from one round
  // to the next, so no subject always takes the same slot.
  for (let run = -1; run < RUNS; run++) {
    const turn = Math.max(run, 0) % names.length;
    for (const name of [...names.slice(turn), ...names.slice(0, turn)]) {
      const { screen, make, before } = subjects[name];
      await before?.();
      const r = await startOnce(make(), screen);
      if (run >= 0) results[name].push(r);
      process.stderr.write(
        `${run < 0 ? "warm-up" : `run ${run + 1}/${RUNS}`} ${name}: shown ${r.shownMs.toFixed(0)} ms, ` +
          `${screen} painted and taking input ${r.paintedMs.toFixed(0)} ms\n`,
      );
    }
  }
  return results;
}

function reportStartup(results, load) {
  const lines = [
    `Start → first screen: ${RUNS} starts each from a fresh profile, alternated, median [min–max] ms, ratio of ` +
      "the medians (and the median of each round's ratio)",
    `(machine load average before / after: ${load.before} / ${load.after}; start-up times grow with it)`,
    "The floor: an empty WebKitGTK window with the program's graphics settings showing a static copy of the same " +
      "first screen (no script, no command, no canvas picture) on the program's scheme.",
  ];
  if (SERVICE_LATENCY_MS > 0) {
    lines.push(`The service answered every read of a signed-in start ${SERVICE_LATENCY_MS} ms late (the floor reads nothing).`);
  }
  const builds = Object.keys(programBuilds());
  const fmt = (xs, unit = " ms") => `${median(xs).toFixed(0)}${unit} [${range(xs).map((x) => x.toFixed(0)).join("–")}]`;
  lines.push(`  ${"".padEnd(52)} ${"".padEnd(8)} ${"program".padEnd(22)} ${"floor".padEnd(22)} ratio`);
  for (const screen of Object.keys(FIRST_SCREENS)) {
    const floor = results[`floor ${screen}`];
    const { label: what, whole } = FIRST_SCREENS[screen];
    for (const [label, pick, unit] of [
      [`start → window shown (${screen})`, (r) => r.shownMs],
      [`start → ${what} painted, taking input`, (r) => r.paintedMs],
      ...(whole ? [[`start → ${whole.label} painted`, (r) => r.wholeMs]] : []),
      [`web process CPU to ${what} painted`, (r) => r.cpuMs],
      [`web process page faults to ${what} painted`, (r) => r.faults, ""],
    ]) {
      for (const name of builds) {
        const ours = results[`${name} ${screen}`].map(pick);
        const theirs = floor.map(pick);
        const paired = median(ours.map((x, i) => x / theirs[i]));
        lines.push(
          `  ${label.padEnd(52)} ${name.padEnd(8)} ${fmt(ours, unit).padEnd(22)} ${fmt(theirs, unit).padEnd(22)} ` +
            `${(median(ours) / median(theirs)).toFixed(2)}× (rounds ${paired.toFixed(2)}×)`,
        );
      }
    }
  }
  // The page's own marks: no floor (it runs no script), so only between builds.
  lines.push("The page's own span from the account status's answer to the first screen in its document (no floor):");
  for (const screen of Object.keys(FIRST_SCREENS)) {
    for (const name of builds) {
      const spans = results[`${name} ${screen}`].map((r) => r.spanMs).filter((x) => x !== undefined);
      if (spans.length > 0) lines.push(`  ${`status → ${FIRST_SCREENS[screen].label} rendered`.padEnd(52)} ${name.padEnd(8)} ${fmt(spans)}`);
    }
  }
  return lines.join("\n");
}

// ---- memory at idle --------------------------------------------------------------------------

// Memory at idle, the same rule for every subject. PSS shares each page out among every process
// on the machine that maps it, so a program's PSS drops by tens of MiB whenever another WebKit
// program happens to run beside it with the same library pages mapped. So each reading also
// counts, with `mapwatch --memory`, every page the subject's processes map once ("PSS alone": their
// PSS had nothing else run), which does not move with the machine. A start is read once it has
// settled: from MEMORY_LEAST after the window is shown, the "alone" figure is read every second
// until the last MEMORY_CALM of readings stay within 1 MiB (at most MEMORY_MOST).
const MEMORY_LEAST = 10000;
const MEMORY_CALM = 5000;
const MEMORY_MOST = 45000;

function framesOf(pids) {
  const out = spawnSync(process.env.MAPWATCH_BIN, ["--memory", ...pids.map(String)], { encoding: "utf8" });
  if (out.status !== 0) throw new Error(`mapwatch --memory: ${out.stderr.trim() || `status ${out.status}`}`);
  const kib = (field) => Number(out.stdout.match(new RegExp(`^${field}_kib (\\d+)$`, "m"))?.[1] ?? NaN);
  return { alone: kib("alone"), anon: kib("anon"), outside: kib("outside") };
}

let dumps = 0; // numbers the smaps files of BENCH_SMAPS_DIR

async function settledMemory(pid, label) {
  const start = Date.now();
  await sleep(MEMORY_LEAST);
  const readings = [];
  for (;;) {
    readings.push({ at: Date.now(), alone: framesOf(processTree(pid)).alone });
    const calm = readings.filter((r) => r.at >= readings.at(-1).at - MEMORY_CALM);
    const values = calm.map((r) => r.alone);
    // Settled once the readings reach back a whole MEMORY_CALM and those within it stay within 1 MiB.
    const settled = readings[0].at <= readings.at(-1).at - MEMORY_CALM && Math.max(...values) - Math.min(...values) <= 1024;
    if (settled || Date.now() - start >= MEMORY_MOST) break;
    await sleep(1000);
  }
  const tree = processTree(pid);
  const rollup = memory(pid);
  const frames = framesOf(tree);
  const byProcess = {};
  for (const p of tree) {
    const name = commandName(p) ?? String(p);
    const f = framesOf([p]);
    const part = (byProcess[name] ??= { alone: 0, anon: 0 });
    part.alone += f.alone;
    part.anon += f.anon;
  }
  if (process.env.BENCH_SMAPS_DIR) {
    // Each process's mappings as read once settled, to find which mappings make a difference.
    for (const p of tree) {
      try {
        const file = `${label.replaceAll(" ", "_")}-${dumps++}-${commandName(p) ?? p}.smaps`;
        writeFileSync(join(process.env.BENCH_SMAPS_DIR, file), readFileSync(`/proc/${p}/smaps`));
      } catch {
        // gone meanwhile
      }
    }
  }
  return { ...rollup, ...frames, settledMs: Date.now() - start, byProcess };
}

async function memoryAgainstFloor(serviceUrl) {
  const builds = programBuilds();
  const subjects = { floor: () => ({ argv: [process.env.FLOOR_BIN], env: new Profile("floor").env }) };
  for (const [name, binary] of Object.entries(builds)) {
    subjects[`${name} sign-in`] = () => {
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
  const names = Object.keys(subjects).filter(
    (n) => n === "floor" || !process.env.BENCH_ONLY || new RegExp(process.env.BENCH_ONLY).test(n),
  );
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
        const r = await settledMemory(pid, name);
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
  const fmt = (xs) => (xs.length === 0 ? "—" : `${median(xs).toFixed(1)} [${range(xs).map((x) => x.toFixed(1)).join("–")}]`);
  const lines = [
    `Memory at idle against the floor: ${RUNS} starts each, alternated; read once settled (≥ ${MEMORY_LEAST / 1000} s ` +
      `after shown, then ${MEMORY_CALM / 1000} s within 1 MiB); MiB, median [min–max]`,
    `(machine load average before / after: ${load.before} / ${load.after})`,
    "The floor: an empty WebKitGTK window with the program's compositing and painting settings (where OpenGL is a " +
      "software rasteriser: no compositing, Skia on the CPU). PSS alone counts every page the processes map once; " +
      "PSS as read moves with whatever else maps the same libraries.",
    `  ${"".padEnd(40)} ${"".padEnd(18)} ${"program".padEnd(22)} ${"floor".padEnd(22)} ratio`,
  ];
  const builds = Object.keys(results).filter((name) => name !== "floor");
  for (const [label, pick] of [
    ["PSS alone (every page once)", (r) => mib(r.alone)],
    ["  of it anonymous", (r) => mib(r.anon)],
    ["PSS, all processes (as read)", (r) => mib(r.pss)],
    ["private (USS), all processes", (r) => mib(r.uss)],
  ]) {
    for (const name of builds) {
      const l = results[name].map(pick);
      const f = floor.map(pick);
      const paired = median(l.map((x, i) => x / f[i]));
      lines.push(
        `  ${label.padEnd(40)} ${name.padEnd(18)} ${fmt(l).padEnd(22)} ${fmt(f).padEnd(22)} ${(median(l) / median(f)).toFixed(2)}× (rounds ${paired.toFixed(2)}×)`,
      );
    }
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

// ---- the run ---------------------------------------------------------------------------------

const desktop = await FakeDesktop.start();
let service;
const scratch = mkdtempSync(join(tmpdir(), "lumarth-bench-shell-"));
try {
  service = await startServiceDouble();
  if (PARTS.has("startup") || PARTS.has("memory")) await signInOnce(process.env.LUMARTH_BIN, service.url);
  if (PARTS.has("startup")) {
    const copies = { "sign-in": join(scratch, "sign-in"), overview: join(scratch, "overview") };
    for (const [screen, dir] of Object.entries(copies)) await firstScreenCopy(screen, service.url, dir);
    const before = loadAverage();
    const results = await startup(service.url, copies);
    console.log(reportStartup(results, { before, after: loadAverage() }));
  }
  if (PARTS.has("memory")) {
    const before = loadAverage();
    const measured = await memoryAgainstFloor(service.url);
    console.log(reportMemory(measured, { before, after: loadAverage() }));
  }
  if (PARTS.has("ipc")) {
    const before = loadAverage();
    const measured = await ipcAgainstFloor(programBuilds(), RUNS, closeApp);
    console.log(reportIpc(measured, RUNS, { before, after: loadAverage() }));
  }
  if (PARTS.has("mail")) {
    const before = loadAverage();
    const measured = await mailAgainstFloor(service, programBuilds(), RUNS, closeApp);
    console.log(reportMail(measured, RUNS, { before, after: loadAverage() }));
  }
} finally {
  if (service) await stop(service.child);
  await desktop.stop();
  rmSync(scratch, { recursive: true, force: true });
}
