// The bridge double for the browser suite: in place of the program's injected shim it answers
// the interface's commands from a recording. Service replies are recorded from the service
// double at the start of the run, so the interface parses the same JSON the program would pass
// on; the program's own replies are the documented ones of this version.
import { spawn } from "node:child_process";
import { resolve } from "node:path";

const DOUBLE = resolve(import.meta.dirname, "../../../tools/service-double/run");
const PASSWORD = "correct horse battery staple";

export const SETTINGS = {
  apiBaseUrl: "https://api.lumarth.app",
  motion: "system",
  interfaceSize: "auto",
  keepInTray: false,
  notifications: { watch: true, canary: true, mailSecurity: true },
};

const SIGNED_OUT = { signedIn: false, email: null, userId: null, twoFactorRequired: false };

export function program_replies({ signedIn }) {
  return {
    app_ready: null,
    app_info: { os: "linux", package: "linux", tray: false, version: "0.3.5" },
    settings_get: SETTINGS,
    update_check: { state: "notConfigured", version: "0.3.5" },
    log_event: null,
    auth_status: signedIn
      ? { signedIn: true, email: "demo@lumarth.test", userId: "5b0e8c4a-3f1d-4a2b-9c6e-7d8f9a0b1c2d", twoFactorRequired: false }
      : SIGNED_OUT,
    "plugin:notification|is_permission_granted": true,
  };
}

async function start_double() {
  const child = spawn(DOUBLE, ["--port", "0"], { stdio: ["pipe", "pipe", "inherit"] });
  let text = "";
  for await (const chunk of child.stdout) {
    text += String(chunk);
    if (text.includes("\n")) break;
  }
  const match = /^LISTENING (\S+)\n/.exec(text);
  if (!match) {
    child.kill();
    throw new Error(`the service double did not start: ${text}`);
  }
  return { child, url: match[1] };
}

// Signs in to the service double as the demo account and records its answers to the routes the
// frame reads, by route id. Routes in `optional` are recorded when the double answers them and
// left out (the page then shows its error) when it does not.
export async function record_service(paths, optional = {}) {
  const { child, url } = await start_double();
  try {
    const call = async (method, path, token, body) => {
      const res = await fetch(url + path, {
        method,
        headers: {
          ...(token ? { authorization: `Bearer ${token}` } : {}),
          ...(body ? { "content-type": "application/json" } : {}),
        },
        body: body ? JSON.stringify(body) : null,
      });
      if (!res.ok) throw new Error(`${method} ${path}: ${res.status}`);
      return res.json();
    };
    const email = "demo@lumarth.test";
    const first = await call("POST", "/v1/auth/login", null, { email, password: PASSWORD, client: "desktop" });
    const { code } = await call("GET", `/__double/totp?email=${encodeURIComponent(email)}`);
    const session = await call("POST", "/v1/auth/login/2fa", null, { challenge: first.challenge, code, client: "desktop" });
    const recorded = {};
    for (const [id, path] of Object.entries(paths)) recorded[id] = await call("GET", path, session.accessToken);
    for (const [id, path] of Object.entries(optional)) {
      if (Object.hasOwn(recorded, id)) continue;
      try {
        recorded[id] = await call("GET", path, session.accessToken);
      } catch {
        // not answered by the double
      }
    }
    return recorded;
  } finally {
    child.stdin.end();
  }
}

// The script that stands in for the shell's bridge; it runs before any script of the page.
export function bridge_script({ commands, routes }) {
  return `(() => {
    const commands = ${JSON.stringify(commands)};
    const routes = ${JSON.stringify(routes)};
    const calls = [];
    let nextId = 1;
    const answer = (cmd, args) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (cmd === "api_request") {
        if (Object.hasOwn(routes, args.route)) return Promise.resolve(structuredClone(routes[args.route]));
        return Promise.reject({ code: "NOT_FOUND", retryable: false });
      }
      if (Object.hasOwn(commands, cmd)) return Promise.resolve(structuredClone(commands[cmd]));
      return Promise.reject("Command " + cmd + " not found");
    };
    Object.defineProperty(window, "__lumarth_calls", { value: calls });
    Object.defineProperty(window, "__lumarth_ipc", {
      value: Object.freeze({
        invoke: (cmd, args) => answer(String(cmd), args),
        listen: () => Promise.resolve(nextId++),
        unlisten: () => Promise.resolve(),
        channel: () => { const id = nextId++; return Object.freeze({ id, toJSON: () => ({ __lumarthChannel: id }) }); },
      }),
    });
  })();`;
}
