// Starts the real service double (tools/service-double) for suites that check what it answers,
// and talks to it over HTTP the way the program does.
import { spawn, type ChildProcessByStdio } from "node:child_process";
import { resolve } from "node:path";
import type { Readable, Writable } from "node:stream";
import { afterAll, beforeAll, beforeEach, expect } from "vitest";

const RUN = resolve(__dirname, "../../../tools/service-double/run");
export const SEED_PASSWORD = "correct horse battery staple";

export class ServiceDouble {
  private child: ChildProcessByStdio<Writable, Readable, null> | null = null;
  private address = "";

  private constructor() {}

  static async start(): Promise<ServiceDouble> {
    const double = new ServiceDouble();
    await double.launch();
    return double;
  }

  // One double for the whole suite, back at its seed before every test: the suite's hooks start,
  // reset and stop it, and its tests call it.
  static for_suite(): ServiceDouble {
    const double = new ServiceDouble();
    beforeAll(() => double.launch(), 30_000);
    afterAll(() => double.stop());
    beforeEach(async () => {
      expect((await double.call("POST", "/__double/reset")).status).toBe(200);
    });
    return double;
  }

  get base(): string {
    return this.address;
  }

  private async launch(): Promise<void> {
    const child = spawn(RUN, ["--port", "0"], { stdio: ["pipe", "pipe", "inherit"] });
    let text = "";
    for await (const chunk of child.stdout) {
      text += String(chunk);
      if (text.includes("\n")) break;
    }
    const match = /^LISTENING (\S+)\n/.exec(text);
    if (match?.[1] === undefined) {
      child.stdin.end();
      throw new Error(`the service double did not start: ${text}`);
    }
    this.child = child;
    this.address = match[1];
  }

  // The double exits when its input closes.
  stop(): void {
    this.child?.stdin.end();
  }

  async call(method: string, path: string, token?: string, body?: unknown) {
    const headers: Record<string, string> = {};
    if (token !== undefined) headers.authorization = `Bearer ${token}`;
    if (body !== undefined) headers["content-type"] = "application/json";
    const res = await fetch(this.base + path, {
      method,
      headers,
      body: body === undefined ? null : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, json: text === "" ? null : (JSON.parse(text) as unknown) };
  }

  // An access token for a seed account, through the second step when the account has one.
  async sign_in(email: string): Promise<string> {
    const first = await this.call("POST", "/v1/auth/login", undefined, {
      email,
      password: SEED_PASSWORD,
      client: "desktop",
    });
    const reply = first.json as { accessToken?: string; challenge?: string };
    if (reply.accessToken !== undefined) return reply.accessToken;
    const totp = (await this.call("GET", `/__double/totp?email=${encodeURIComponent(email)}`)).json as {
      code: string;
    };
    const second = await this.call("POST", "/v1/auth/login/2fa", undefined, {
      challenge: reply.challenge,
      code: totp.code,
      client: "desktop",
    });
    return (second.json as { accessToken: string }).accessToken;
  }
}
