// Launching the program under test and driving it. Each launch gets a fresh profile (its own
// HOME and XDG folders inside the suite's private session), so launches never see each other's
// settings, logs or autostart entries; they share only the suite's bus, keyring and display.
//
// Two ways to start it:
//   - "driver": WebKitWebDriver launches the binary with ["--automation", ...args], as any
//     WebDriver user would;
//   - "attach" (the default): the test starts the binary itself with WEBKIT_INSPECTOR_SERVER and
//     the driver attaches to it, so the test is the parent and sees the exit status.

import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { nameHasOwner } from "./desktop.mjs";
import { freePort, run, stop, track, waitExit, waitFor } from "./process.mjs";
import { Driver } from "./webdriver.mjs";
import { mainWindow } from "./x11.mjs";

export const APP_ID = "app.lumarth.desktop";

export function binary() {
  const bin = process.env.LUMARTH_BIN;
  if (!bin) throw new Error("LUMARTH_BIN is not set; run the suite through run-suite.sh");
  return bin;
}

function sessionDir() {
  const dir = process.env.LUMARTH_SESSION_DIR;
  if (!dir) throw new Error("LUMARTH_SESSION_DIR is not set; run the suite through run-suite.sh");
  return dir;
}

let profiles = 0;

export class Profile {
  constructor(label = "launch") {
    this.root = join(sessionDir(), "profiles", `${++profiles}-${label.replace(/\W+/g, "-")}`);
    this.home = join(this.root, "home");
    this.config = join(this.home, ".config");
    this.data = join(this.home, ".local", "share");
    this.cache = join(this.home, ".cache");
    this.state = join(this.home, ".local", "state");
    for (const dir of [this.config, this.data, this.cache, this.state]) {
      mkdirSync(dir, { recursive: true });
    }
    this.env = {
      ...process.env,
      HOME: this.home,
      XDG_CONFIG_HOME: this.config,
      XDG_DATA_HOME: this.data,
      XDG_CACHE_HOME: this.cache,
      XDG_STATE_HOME: this.state,
    };
  }

  get configDir() {
    return join(this.config, APP_ID);
  }

  get logDir() {
    return join(this.data, APP_ID, "logs");
  }

  get autostartFile() {
    return join(this.config, "autostart", "lumarth.desktop");
  }

  writeSettings(settings) {
    mkdirSync(this.configDir, { recursive: true, mode: 0o700 });
    writeFileSync(join(this.configDir, "settings.json"), JSON.stringify(settings));
  }

  // The log files, oldest first, each as its lines.
  logFiles() {
    let names;
    try {
      names = readdirSync(this.logDir);
    } catch {
      return [];
    }
    return names
      .filter((n) => n.startsWith("lumarth.log."))
      .sort()
      .map((name) => ({ name, text: readFileSync(join(this.logDir, name), "utf8") }));
  }
}

export const settings = (overrides = {}) => ({
  apiBaseUrl: "https://api.lumarth.app",
  motion: "system",
  keepInTray: false,
  ...overrides,
});

export class App {
  constructor({ profile, driver, session, child, pid }) {
    this.profile = profile;
    this.driver = driver;
    this.session = session;
    this.child = child; // only when the test started the program itself
    this.pid = pid;
    this.output = [];
    child?.stdout.on("data", (d) => this.output.push(d.toString()));
    child?.stderr.on("data", (d) => this.output.push(d.toString()));
  }

  invoke(cmd, args) {
    return this.session.invoke(cmd, args);
  }

  // Records from now on every event named in `names` that the program sends the page, the way
  // the interface listens; the function returned reads them, oldest first.
  async recordEvents(names) {
    await this.session.executeAsync(
      `const [names, done] = arguments;
       window.__recordedEvents = [];
       Promise.all(names.map((n) => window.__lumarth_ipc.listen(n, (e) => window.__recordedEvents.push(e))))
         .then(() => done(true), (e) => done(String(e)));`,
      [names],
    );
    return () => this.session.execute("return window.__recordedEvents;");
  }

  // The interface has rendered its first screen and is no longer busy: it has called app_ready
  // (the first thing it does once mounted) and shown the program's answers. Kept to what any
  // screen of the interface has, so that new screens do not break the suites.
  async interfaceReady() {
    await waitFor(
      () =>
        this.session.execute(`
          const root = document.getElementById("root");
          return document.readyState === "complete" && root !== null && root.childElementCount > 0 &&
            document.querySelector('[aria-busy="true"]') === null;`),
      { what: "the interface to call app_ready and show its first screen" },
    );
  }

  mainWindow() {
    return mainWindow(this.pid);
  }

  // Asks for the window to close, as the interface's title bar does, without waiting for the
  // answer: when closing ends the program, the answer (and even the driver's reply to the
  // script) may be lost with it. That loss is an error only if the program is still running.
  async requestClose() {
    try {
      await this.session.execute(
        `setTimeout(() => window.__lumarth_ipc.invoke("plugin:window|close", {}).catch(() => {}), 0);`,
      );
    } catch (e) {
      const ended = await waitFor(() => !this.running(), { timeout: 10000, what: "the program to end" })
        .then(() => true, () => false);
      if (!ended) throw e;
    }
  }

  async waitWindow(predicate, what) {
    return waitFor(
      async () => {
        const w = await this.mainWindow();
        return w && predicate(w) ? w : null;
      },
      { what },
    );
  }

  running() {
    if (this.child) return this.child.exitCode === null && this.child.signalCode === null;
    return processState(this.pid) !== null && processState(this.pid) !== "Z";
  }

  // Only for programs the test started: {code, signal}.
  exited(timeout = 20000) {
    if (!this.child) throw new Error("the driver owns this program; its status is not ours");
    return waitExit(this.child, timeout);
  }

  async saveArtifacts(dir, label) {
    mkdirSync(dir, { recursive: true });
    const base = join(dir, label.replace(/\W+/g, "_"));
    writeFileSync(`${base}.program.txt`, this.output.join(""));
    writeFileSync(`${base}.driver.txt`, this.driver.log());
    if (this.running()) {
      try {
        const png = await this.session.screenshot(5000);
        writeFileSync(`${base}.png`, Buffer.from(png, "base64"));
      } catch {
        // A hidden window has nothing to capture.
      }
    }
    return base;
  }

  async close() {
    await this.session?.delete();
    if (this.child) await stop(this.child);
    await this.driver.stop();
    if (!this.child) {
      await waitFor(() => !this.running(), { what: `program ${this.pid} to end` }).catch(() => {
        try {
          process.kill(this.pid, "SIGKILL");
        } catch {
          // gone meanwhile
        }
      });
    }
    // The next launch must not find this one's single-instance name still held.
    await waitFor(async () => !(await nameHasOwner(APP_ID)), {
      what: `${APP_ID} to leave the bus`,
    });
  }
}

// "R", "S", "Z", ...; null when there is no such process.
function processState(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0];
  } catch {
    return null;
  }
}

function childrenOf(pid) {
  const out = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const text = readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
      if (text) out.push(...text.split(/\s+/).map(Number));
    }
  } catch {
    // gone
  }
  return out;
}

export function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return null;
  }
}

// The program and the processes it started (WebKit's web and network processes).
export function processTree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...childrenOf(all[i]));
  return all;
}

// The indicator libraries the program may load, as the dynamic loader would find them.
const INDICATOR_LIBRARIES = [
  "libayatana-appindicator3.so.1",
  "libappindicator3.so.1",
  "libayatana-appindicator3.so",
  "libappindicator3.so",
];

async function indicatorLibraryFiles() {
  // Not on an ordinary user's PATH.
  const ldconfig = existsSync("/sbin/ldconfig") ? "/sbin/ldconfig" : "ldconfig";
  const cache = await run(ldconfig, ["-p"]);
  const files = new Set();
  for (const line of cache.split("\n")) {
    const m = line.match(/^\s*(\S+) \(.*\) => (\S+)$/);
    if (m && INDICATOR_LIBRARIES.includes(m[1])) files.add(realpathSync(m[2]));
  }
  return [...files];
}

// Whether this machine lets a test hide files from one process with a mount namespace of its own
// (root, or CAP_SYS_ADMIN); the answer is the reason when it does not.
export async function cannotHideLibraries() {
  try {
    await run("unshare", ["--mount", "--propagation", "private", "--", "true"]);
    return null;
  } catch (e) {
    return `no mount namespace for the program: ${String(e.stderr || e.message).trim()}`;
  }
}

// The command line that starts the program with the indicator libraries masked by /dev/null in a
// mount namespace of its own, so that loading them fails as on a desktop that lacks them. Only
// that process sees the change.
async function withoutIndicatorLibraries(argv) {
  const files = await indicatorLibraryFiles();
  const script = 'for f in $LUMARTH_HIDE; do mount --bind /dev/null "$f" || exit 97; done; exec "$@"';
  return {
    argv: ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script, "sh", ...argv],
    env: { LUMARTH_HIDE: files.join(" ") },
  };
}

// Starts the program with a fresh profile and opens a WebDriver session on its window.
// `prepare(profile)` runs before the start, to lay files into the fresh profile.
// `withoutIndicator` starts the program as if no indicator library were installed (attach only).
export async function launch({
  args = [],
  settings: initial,
  via = "attach",
  label,
  prepare,
  withoutIndicator = false,
} = {}) {
  const profile = new Profile(label);
  if (initial) profile.writeSettings(initial);
  await prepare?.(profile);
  const driver = await Driver.start({ env: profile.env });
  let child;
  try {
    if (via === "driver") {
      const session = await driver.newSession({ binary: binary(), args: ["--automation", ...args] });
      const pid = childrenOf(driver.child.pid).find((p) => commandName(p) === "lumarth");
      if (!pid) throw new Error("the driver started no lumarth process");
      return new App({ profile, driver, session, pid });
    }
    const port = await freePort();
    let command = { argv: ["setpriv", "--pdeathsig", "TERM", "--", binary(), "--automation", ...args], env: {} };
    if (withoutIndicator) command = await withoutIndicatorLibraries(command.argv);
    child = spawn(command.argv[0], command.argv.slice(1), {
      env: { ...profile.env, ...command.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` },
      stdio: ["ignore", "pipe", "pipe"],
    });
    track(child);
    const app = new App({ profile, driver, session: null, child, pid: child.pid });
    // The inspector server listens once the program's loop runs; until then the driver is refused.
    app.session = await waitFor(
      async () => {
        if (!app.running()) {
          throw Object.assign(new Error(`the program exited early: ${app.output.join("")}`), {
            fatal: true,
          });
        }
        return driver.newSession({ targetAddress: `127.0.0.1:${port}` }, { timeout: 30000 });
      },
      { timeout: 60000, interval: 100, what: "a WebDriver session on the program" },
    );
    return app;
  } catch (e) {
    if (child) await stop(child);
    await driver.stop();
    throw e;
  }
}

// A second launch of the program on the same bus and display, as a user would start it again.
// Resolves with its exit status and output.
export async function launchAgain(app, args = [], timeout = 30000) {
  const child = spawn("setpriv", ["--pdeathsig", "TERM", "--", binary(), ...args], {
    env: app.profile.env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  track(child);
  const output = [];
  child.stdout.on("data", (d) => output.push(d.toString()));
  child.stderr.on("data", (d) => output.push(d.toString()));
  try {
    const status = await waitExit(child, timeout);
    return { ...status, output: output.join("") };
  } finally {
    await stop(child);
  }
}

// Runs `body(app)` on a launched program and always closes it; on failure keeps a screenshot and
// the program's output for the report.
export async function withApp(t, options, body) {
  const app = await launch({ label: t.name, ...options });
  try {
    return await body(app);
  } catch (e) {
    const dir = process.env.LUMARTH_E2E_ARTIFACTS ?? join(sessionDir(), "artifacts");
    const base = await app.saveArtifacts(dir, t.name).catch(() => null);
    if (base) t.diagnostic(`artifacts: ${base}.*`);
    throw e;
  } finally {
    await app.close();
  }
}

