// What the service double answers to the identity graph page: every reply passes the route
// contract's schema, the demo account's snapshots replay its graph with the model's scores, and
// node updates are checked the way the service checks them.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { LENSES, score_breakdown, to_identity_model } from "../../model";
import { ServiceDouble } from "../../test/service_double";

let double: ServiceDouble;
let token = "";

beforeAll(async () => {
  double = await ServiceDouble.start();
}, 30_000);
afterAll(() => double.stop());
beforeEach(async () => {
  expect((await double.call("POST", "/__double/reset")).status).toBe(200);
  token = await double.sign_in("demo@lumarth.test");
});

const DAY = 24 * 3600 * 1000;
const read_graph = async () => routes["graph.get"].response.parse((await double.call("GET", "/v1/graph", token)).json);
const read_snapshots = async () =>
  routes["graph.snapshots"].response.parse((await double.call("GET", "/v1/graph/snapshots", token)).json).snapshots;
const lens_scores = (graph: Parameters<typeof to_identity_model>[0]) => {
  const model = to_identity_model(graph);
  return Object.fromEntries(LENSES.map((lens) => [lens, score_breakdown(model, lens).score]));
};

describe("the double's snapshots", () => {
  test("three demo snapshots 30, 14 and 2 days old, newest first, each scored by the model under every lens", async () => {
    const snapshots = await read_snapshots();
    const ages = snapshots.map((s) => Math.round((Date.now() - Date.parse(s.createdAt)) / DAY));
    expect(ages).toEqual([2, 14, 30]);
    for (const snapshot of snapshots) {
      const reply = await double.call("GET", `/v1/graph/snapshots/${snapshot.id}`, token);
      expect(reply.status).toBe(200);
      const graph = routes["graph.snapshots.get"].response.parse(reply.json);
      expect(snapshot.lensScores, snapshot.createdAt).toEqual(lens_scores(graph));
      expect(snapshot.score).toBe(snapshot.lensScores.persistent);
    }
    // The replay has something to show: the map grew between the snapshots.
    const scores = snapshots.map((s) => s.score);
    expect(new Set(scores).size).toBe(3);
    expect(scores[2]).toBeGreaterThan(0);
    // The newest is the graph of the last scan, which is the graph of now.
    const now = await read_graph();
    expect(snapshots[0]!.score).toBe(now.lastScan?.score);
    expect((await double.call("GET", `/v1/graph/snapshots/${crypto.randomUUID()}`, token)).status).toBe(404);
  });

  test("a completed scan adds a snapshot of the graph it leaves", async () => {
    expect((await double.call("POST", "/v1/scans", token)).status).toBe(202);
    let status = "";
    for (let i = 0; i < 100 && status !== "completed"; i++) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      status = routes["scans.latest"].response.parse((await double.call("GET", "/v1/scans/latest", token)).json).scan!.status;
    }
    const snapshots = await read_snapshots();
    expect(snapshots).toHaveLength(4);
    const graph = await read_graph();
    const { lastScan, ...withoutScan } = graph;
    expect(snapshots[0]!.lensScores).toEqual(lens_scores(withoutScan));
    expect(snapshots[0]!.score).toBe(lastScan?.score);
    const newest = routes["graph.snapshots.get"].response.parse(
      (await double.call("GET", `/v1/graph/snapshots/${snapshots[0]!.id}`, token)).json,
    );
    expect(newest.nodes.map((n) => n.id)).toEqual(graph.nodes.map((n) => n.id));
  }, 30_000);

  test("an account without scans has no snapshots", async () => {
    const plain = await double.sign_in("plain@lumarth.test");
    expect((await double.call("GET", "/v1/graph/snapshots", plain)).json).toEqual({ snapshots: [] });
  });
});

describe("the double's node updates", () => {
  test("confirming, dismissing and grouping a node change the graph", async () => {
    const graph = await read_graph();
    const found = graph.nodes.find((n) => n.verification === "discovered")!;
    const group = graph.groups[0]!;
    const update = async (body: unknown) => {
      const reply = await double.call("PATCH", `/v1/graph/nodes/${found.id}`, token, body);
      expect(reply.status, JSON.stringify(body)).toBe(200);
      return routes["graph.nodes.update"].response.parse(reply.json);
    };
    expect(await update({ verification: "confirmed_by_user" })).toMatchObject({ id: found.id, verification: "confirmed_by_user" });
    expect(await update({ groupId: group.id })).toMatchObject({ groupId: group.id, verification: "confirmed_by_user" });
    expect(await update({ groupId: null, verification: "dismissed" })).toMatchObject({ groupId: null, verification: "dismissed" });
    expect((await read_graph()).nodes.find((n) => n.id === found.id)).toMatchObject({ verification: "dismissed", groupId: null });
  });

  test.each([
    ["an unknown node", "node", { verification: "dismissed" }, 404, "NOT_FOUND"],
    ["a group the account does not have", "known", { groupId: "5eed0001-0000-4000-8000-0000000000ff" }, 404, "NOT_FOUND"],
    ["no field at all", "known", {}, 400, "VALIDATION_FAILED"],
    ["a verification the interface may not set", "known", { verification: "verified" }, 400, "VALIDATION_FAILED"],
    ["a group id that is no id", "known", { groupId: "work" }, 400, "VALIDATION_FAILED"],
    ["a sensitivity above 1", "known", { sensitivity: 1.5 }, 400, "VALIDATION_FAILED"],
  ])("%s is refused", async (_name, which, body, status, code) => {
    const graph = await read_graph();
    const id = which === "node" ? crypto.randomUUID() : graph.nodes[0]!.id;
    const reply = await double.call("PATCH", `/v1/graph/nodes/${id}`, token, body);
    expect(reply.status).toBe(status);
    expect(reply.json).toMatchObject({ code });
    expect(await read_graph()).toEqual(graph);
  });
});
