// The service double (tools/service-double) as the suites use it: started on a free loopback port
// for the suite, its seeded accounts, its current two-step code, and a signed-in session over plain
// HTTP for reading what the service holds without going through the program.

import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { track } from "./process.mjs";

const RUN = fileURLToPath(new URL("../../../tools/service-double/run", import.meta.url));

// The double's seeded accounts: demo has a two-step sign-in and a mapped identity graph, plain
// has neither.
export const DEMO = { email: "demo@lumarth.test", password: "correct horse battery staple" };
export const PLAIN = { email: "plain@lumarth.test", password: "correct horse battery staple" };

// The local service on a free loopback port; ends with this process (its stdin is ours).
export async function startServiceDouble() {
  const child = spawn(RUN, ["--port", "0"], { stdio: ["pipe", "pipe", "inherit"] });
  track(child);
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    lines.once("line", (line) => {
      const m = line.match(/^LISTENING (\S+)$/);
      if (m) resolve(m[1]);
      else reject(new Error(`service double printed ${JSON.stringify(line)}`));
    });
    child.once("exit", (code) => reject(new Error(`service double exited with ${code}`)));
  });
  return { child, url };
}

// One JSON call; a reply outside 2xx is an error that names the route and the service's code.
async function call(url, method, path, { token, body } = {}) {
  const response = await fetch(url + path, {
    method,
    headers: {
      ...(token ? { authorization: `Bearer ${token}` } : {}),
      ...(body === undefined ? {} : { "content-type": "application/json" }),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(15000),
  });
  const text = await response.text();
  if (!response.ok) {
    let code = text.slice(0, 200);
    try {
      code = JSON.parse(text).code ?? code;
    } catch {
      // not a Problem body; the raw start says enough
    }
    throw new Error(`${method} ${path}: ${response.status} ${code}`);
  }
  return text === "" ? null : JSON.parse(text);
}

// The code the account's authenticator would show now.
export async function currentTotp(url, email) {
  const { code } = await call(url, "GET", `/__double/totp?email=${encodeURIComponent(email)}`);
  return code;
}

// A session of its own for `account`, signed in over HTTP (with the two-step code when the
// account has one). `get(path)` reads a service route with its access token.
export async function httpSession(url, account) {
  const first = await call(url, "POST", "/v1/auth/login", {
    body: { email: account.email, password: account.password, client: "desktop" },
  });
  let session = first;
  if (first.twoFactorRequired) {
    const code = await currentTotp(url, account.email);
    session = await call(url, "POST", "/v1/auth/login/2fa", {
      body: { challenge: first.challenge, code, client: "desktop" },
    });
  }
  const token = session.accessToken;
  return { get: (path) => call(url, "GET", path, { token }) };
}
