// The service double's overview seed, read over HTTP as the program reads it, must pass the
// route contract's reply schemas and give the model something to show.
import { spawn, type ChildProcessByStdio } from "node:child_process";
import { resolve } from "node:path";
import type { Readable, Writable } from "node:stream";
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { candidate_fixes, rank_fixes, score_breakdown, to_identity_model } from "../../model";

const RUN = resolve(__dirname, "../../../../tools/service-double/run");
const PASSWORD = "correct horse battery staple";

let child: ChildProcessByStdio<Writable, Readable, null>;
let base = "";

async function call(method: string, path: string, token?: string, body?: unknown) {
  const headers: Record<string, string> = {};
  if (token !== undefined) headers.authorization = `Bearer ${token}`;
  if (body !== undefined) headers["content-type"] = "application/json";
  const res = await fetch(base + path, { method, headers, body: body === undefined ? null : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, json: text === "" ? null : (JSON.parse(text) as unknown) };
}

async function sign_in(email: string): Promise<string> {
  const first = await call("POST", "/v1/auth/login", undefined, { email, password: PASSWORD, client: "desktop" });
  const reply = first.json as { accessToken?: string; challenge?: string };
  if (reply.accessToken !== undefined) return reply.accessToken;
  const totp = (await call("GET", `/__double/totp?email=${encodeURIComponent(email)}`)).json as { code: string };
  const second = await call("POST", "/v1/auth/login/2fa", undefined, {
    challenge: reply.challenge,
    code: totp.code,
    client: "desktop",
  });
  return (second.json as { accessToken: string }).accessToken;
}

beforeAll(async () => {
  child = spawn(RUN, ["--port", "0"], { stdio: ["pipe", "pipe", "inherit"] });
  let text = "";
  for await (const chunk of child.stdout) {
    text += String(chunk);
    if (text.includes("\n")) break;
  }
  const match = /^LISTENING (\S+)\n/.exec(text);
  if (match === null) throw new Error(`the service double did not start: ${text}`);
  base = match[1]!;
}, 30_000);

afterAll(() => {
  child.stdin.end();
});

beforeEach(async () => {
  expect((await call("POST", "/__double/reset")).status).toBe(200);
});

describe("overview seed of the service double", () => {
  test("every reply the overview reads passes its schema, and the map has something to show", async () => {
    const token = await sign_in("demo@lumarth.test");
    const read = async <K extends keyof typeof routes>(id: K, path: string) => {
      const reply = await call("GET", path, token);
      expect(reply.status, id).toBe(200);
      const schema = (routes[id] as { response?: { parse: (value: unknown) => unknown } }).response!;
      return schema.parse(reply.json);
    };
    const graph = (await read("graph.get", "/v1/graph")) as Parameters<typeof to_identity_model>[0] & {
      lastScan: { status: string } | null;
    };
    await read("scans.latest", "/v1/scans/latest");
    await read("actions.list", "/v1/actions");
    await read("accounts.list", "/v1/accounts");
    await read("accounts.providers", "/v1/accounts/providers");
    await read("connections.findings.list", "/v1/connections/findings");

    expect(graph.nodes.length).toBeGreaterThanOrEqual(25);
    expect(graph.lastScan?.status).toBe("completed");
    const model = to_identity_model(graph);
    const breakdown = score_breakdown(model, "persistent");
    expect(breakdown.score).toBeGreaterThan(0);
    expect(breakdown.paths.length).toBeGreaterThanOrEqual(3);
    expect(rank_fixes(model, candidate_fixes(model), "persistent").length).toBeGreaterThan(0);
  }, 20_000);

  test("a scan is queued, runs for a few seconds and completes with a new find", async () => {
    const token = await sign_in("demo@lumarth.test");
    const before = (await call("GET", "/v1/graph", token)).json as { nodes: unknown[] };
    const started = await call("POST", "/v1/scans", token);
    expect(started.status).toBe(202);
    expect(routes["scans.start"].response.parse(started.json).status).toBe("queued");
    expect((await call("POST", "/v1/scans", token)).json).toMatchObject({ code: "SCAN_IN_PROGRESS" });

    const seen = new Set<string>();
    let latest: { status: string } | null = null;
    for (let i = 0; i < 200 && latest?.status !== "completed"; i++) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      latest = routes["scans.latest"].response.parse((await call("GET", "/v1/scans/latest", token)).json).scan;
      seen.add(latest!.status);
    }
    expect([...seen]).toContain("running");
    expect(latest).toMatchObject({ status: "completed", trigger: "manual" });
    const after = routes["graph.get"].response.parse((await call("GET", "/v1/graph", token)).json);
    expect(after.nodes.length).toBe(before.nodes.length + 1);
  }, 30_000);

  test("fix actions start and change status; bad bodies are refused", async () => {
    const token = await sign_in("demo@lumarth.test");
    const started = await call("POST", "/v1/actions", token, {
      fixId: "edit_bio:x",
      kind: "edit_bio",
      title: "Remove the link",
      estimatedDelta: 7,
    });
    expect(started.status).toBe(201);
    const action = routes["actions.start"].response.parse(started.json);
    expect(action).toMatchObject({ status: "in_progress", estimatedDelta: 7 });
    const updated = await call("PATCH", `/v1/actions/${action.id}`, token, { status: "completed" });
    expect(routes["actions.update"].response.parse(updated.json).status).toBe("completed");

    const refused = await call("POST", "/v1/actions", token, { fixId: "", kind: "k", title: "t", estimatedDelta: 101 });
    expect(refused.status).toBe(400);
    expect(refused.json).toMatchObject({
      code: "VALIDATION_FAILED",
      issues: [
        { path: "fixId", code: "too_short" },
        { path: "estimatedDelta", code: "invalid" },
      ],
    });
    expect((await call("PATCH", `/v1/actions/${crypto.randomUUID()}`, token, { status: "completed" })).status).toBe(404);
  }, 20_000);

  test("another account starts with an empty map and cannot scan", async () => {
    const token = await sign_in("plain@lumarth.test");
    const graph = routes["graph.get"].response.parse((await call("GET", "/v1/graph", token)).json);
    expect(graph).toMatchObject({ nodes: [], edges: [], lastScan: null });
    expect((await call("POST", "/v1/scans", token)).json).toMatchObject({ code: "SEED_NOT_VERIFIED" });
  }, 20_000);
});
