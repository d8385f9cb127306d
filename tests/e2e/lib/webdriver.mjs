// A small W3C WebDriver client for WebKitWebDriver: just what the suites and the benchmark use.
// Every request carries a time-out, so a driver or program that stops answering fails the test
// instead of hanging it.

import { spawn } from "node:child_process";

import { freePort, track, untrack, waitFor } from "./process.mjs";

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {
  constructor(status, error, message) {
    super(`${error}: ${message}`);
    this.name = "WebDriverError";
    this.status = status;
    this.error = error;
  }
}

// One WebKitWebDriver process on a loopback port of its own.
export class Driver {
  static async start({ env = process.env } = {}) {
    const port = await freePort();
    // setpriv ties the driver's life to ours: if the test process dies, the driver goes too.
    const child = spawn(
      "setpriv",
      ["--pdeathsig", "TERM", "--", "WebKitWebDriver", `--port=${port}`, "--host=local"],
      { env, stdio: ["ignore", "pipe", "pipe"] },
    );
    track(child);
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    child.stdout.on("data", (d) => driver.#log.push(d.toString()));
    child.stderr.on("data", (d) => driver.#log.push(d.toString()));
    await waitFor(
      async () => {
        if (child.exitCode !== null) {
          throw new Error(`WebKitWebDriver exited with ${child.exitCode}: ${driver.log()}`);
        }
        try {
          const status = await driver.request("GET", "/status", undefined, 1000);
          return status?.ready !== undefined;
        } catch (e) {
          if (e instanceof WebDriverError) return true;
          return false;
        }
      },
      { timeout: 15000, what: "WebKitWebDriver to listen" },
    );
    return driver;
  }

  #log = [];

  constructor(child, base) {
    this.child = child;
    this.base = base;
  }

  log() {
    return this.#log.join("");
  }

  async request(method, path, body, timeout = 30000) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
    const text = await response.text();
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new WebDriverError(response.status, "invalid reply", text.slice(0, 500));
    }
    if (!response.ok) {
      const v = parsed?.value ?? {};
      throw new WebDriverError(response.status, v.error ?? "unknown error", v.message ?? text);
    }
    return parsed.value;
  }

  // browserOptions: {binary, args} to have the driver launch the program, or {targetAddress}
  // to attach to a program that was started with WEBKIT_INSPECTOR_SERVER.
  async newSession(browserOptions, { timeout = 60000 } = {}) {
    const value = await this.request(
      "POST",
      "/session",
      { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": browserOptions } } },
      timeout,
    );
    return new Session(this, value.sessionId, value.capabilities);
  }

  async stop() {
    untrack(this.child);
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.kill("SIGTERM");
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 3000);
    await exited;
    clearTimeout(timer);
  }
}

// The redraw while a screenshot is taken (see Session.#whileDrawing). It stops by itself after
// two minutes, should the request that started it never come back.
const START_REDRAW = `
  if (window.__lumarth_e2e_redraw) return;
  const dot = document.createElement("div");
  dot.setAttribute("aria-hidden", "true");
  dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;margin:0;padding:0;border:0;" +
    "pointer-events:none;z-index:2147483647;background-color:rgba(0,0,0,0)";
  document.documentElement.appendChild(dot);
  const redraw = { dot, frame: 0, until: Date.now() + 120000, odd: false };
  redraw.stop = () => {
    cancelAnimationFrame(redraw.frame);
    dot.remove();
    if (window.__lumarth_e2e_redraw === redraw) delete window.__lumarth_e2e_redraw;
  };
  const tick = () => {
    if (Date.now() > redraw.until) return redraw.stop();
    redraw.odd = !redraw.odd;
    dot.style.backgroundColor = redraw.odd ? "rgba(255,255,255,0)" : "rgba(0,0,0,0)";
    redraw.frame = requestAnimationFrame(tick);
  };
  window.__lumarth_e2e_redraw = redraw;
  tick();`;
const STOP_REDRAW = "window.__lumarth_e2e_redraw?.stop();";

export class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
  }

  #call(method, path, body, timeout) {
    if (method === "GET" && path.endsWith("/screenshot")) return this.#whileDrawing(() => this.#send(method, path, body, timeout));
    return this.#send(method, path, body, timeout);
  }

  #send(method, path, body, timeout) {
    return this.driver.request(method, `/session/${this.id}${path}`, body, timeout);
  }

  // WebKitGTK takes a screenshot once the view has drawn its next frame. A view that draws
  // without compositing (software OpenGL) draws only when something on the page changes, so a
  // page at rest would keep a screenshot waiting until its time-out. While one is taken, a
  // transparent pixel in a corner changes every frame: the page draws, and looks the same.
  async #whileDrawing(request) {
    const redrawing = await this.#send("POST", "/execute/sync", { script: START_REDRAW, args: [] }, 10000).then(
      () => true,
      () => false, // no page to draw in (a hidden or closing window): take the shot as it is
    );
    try {
      return await request();
    } finally {
      if (redrawing) await this.#send("POST", "/execute/sync", { script: STOP_REDRAW, args: [] }, 10000).catch(() => {});
    }
  }

  setScriptTimeout(ms) {
    return this.#call("POST", "/timeouts", { script: ms });
  }

  url() {
    return this.#call("GET", "/url");
  }

  navigate(url) {
    return this.#call("POST", "/url", { url });
  }

  // Later scripts run in this frame (an element of the current document) until switched back.
  switchToFrame(element) {
    return this.#call("POST", "/frame", { id: element.toJSON() });
  }

  switchToTopFrame() {
    return this.#call("POST", "/frame", { id: null });
  }

  // `script` is a function body; `args` are JSON values or elements.
  execute(script, args = [], timeout = 30000) {
    return this.#call("POST", "/execute/sync", { script, args }, timeout);
  }

  // The script gets a callback as its last argument and must call it once with the result.
  executeAsync(script, args = [], timeout = 60000) {
    return this.#call("POST", "/execute/async", { script, args }, timeout);
  }

  // Calls the program through the page's bridge. Resolves with {ok:true, value} or
  // {ok:false, error}, whatever the bridge answered, so refusals can be asserted on. The answer
  // crosses the driver as JSON text: the driver's own object encoding does not keep key order.
  async invoke(cmd, args = {}, timeout = 60000) {
    const text = await this.executeAsync(
      `const [cmd, args, done] = arguments;
       const settle = (reply) => done(JSON.stringify(reply));
       window.__lumarth_ipc.invoke(cmd, args).then(
         (value) => settle({ ok: true, value: value === undefined ? null : value }),
         (error) => settle({ ok: false, error: error instanceof Error ? String(error) : error }));`,
      [cmd, args],
      timeout,
    );
    return JSON.parse(text);
  }

  async findElement(css) {
    const value = await this.#call("POST", "/element", { using: "css selector", value: css });
    return new Element(this, value[ELEMENT_KEY]);
  }

  // Base64 PNG of the page as shown.
  screenshot(timeout = 30000) {
    return this.#call("GET", "/screenshot", undefined, timeout);
  }

  windowRect() {
    return this.#call("GET", "/window/rect");
  }

  async delete() {
    try {
      await this.#call("DELETE", "", undefined, 10000);
    } catch {
      // The program may already be gone (quit from the tray, closed window).
    }
  }

  _call(method, path, body) {
    return this.#call(method, path, body);
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }

  toJSON() {
    return { [ELEMENT_KEY]: this.id };
  }

  click() {
    return this.session._call("POST", `/element/${this.id}/click`, {});
  }

  text() {
    return this.session._call("GET", `/element/${this.id}/text`);
  }
}
