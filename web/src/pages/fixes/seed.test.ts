// What the service double answers to the fixes page: the demo account's fixes stand in every state
// the page shows, a control call adds enough done fixes to overflow the list, and the demo graph
// has a path that several of the best fixes break.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { broken_path_ids, candidate_fixes, rank_fixes, to_identity_model } from "../../model";
import { ServiceDouble } from "../../test/service_double";
import {
  action_progress,
  barely_moves,
  done_actions,
  in_progress_actions,
  score_holds,
  simulate_selection,
} from "./view_model";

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

const read = async () => {
  const graph = routes["graph.get"].response.parse((await double.call("GET", "/v1/graph", token)).json);
  const { actions } = routes["actions.list"].response.parse((await double.call("GET", "/v1/actions", token)).json);
  return { graph, actions };
};

describe("the double's fix actions", () => {
  test("the demo has fixes in progress, dismissed, and done ones the last scan confirmed, still found or has not checked", async () => {
    const { graph, actions } = await read();
    const candidates = new Set(candidate_fixes(to_identity_model(graph)).map((fix) => fix.id));
    expect(in_progress_actions(actions).length).toBeGreaterThan(0);
    expect(new Set(actions.map((a) => a.status))).toEqual(new Set(["in_progress", "completed", "verified", "dismissed"]));
    const progress = done_actions(actions).map((a) => action_progress(a, graph.lastScan, candidates));
    expect(new Set(progress)).toEqual(new Set(["waiting", "confirmed", "still_found"]));
  });

  test("the control call adds done fixes, and the page lists only the ten marked done last", async () => {
    const added = await double.call("POST", "/__double/actions/completed", undefined, { email: "demo@lumarth.test", count: 11 });
    expect(added.status).toBe(200);
    const { actions } = await read();
    const done = actions.filter((a) => a.status === "completed");
    expect(added.json).toEqual({ completed: done.length });
    expect(done.length).toBeGreaterThanOrEqual(12);
    const shown = done_actions(actions);
    expect(shown).toHaveLength(10);
    const newest = [...done].sort((a, b) => Date.parse(b.updatedAt) - Date.parse(a.updatedAt)).slice(0, 10);
    expect(shown.map((a) => a.id)).toEqual(newest.map((a) => a.id));

    for (const body of [{ email: "demo@lumarth.test", count: 0 }, { email: "demo@lumarth.test", count: 101 }, { count: 3 }]) {
      expect((await double.call("POST", "/__double/actions/completed", undefined, body)).status).toBe(400);
    }
    expect((await double.call("POST", "/__double/actions/completed", undefined, { email: "nobody@lumarth.test", count: 1 })).status).toBe(404);
  });

  test("a path of the demo graph is broken by four or more of the best 25 fixes", async () => {
    const { graph } = await read();
    const model = to_identity_model(graph);
    const counts = new Map<string, number>();
    for (const fix of rank_fixes(model, candidate_fixes(model), "persistent").slice(0, 25)) {
      for (const id of broken_path_ids(fix)!) counts.set(id, (counts.get(id) ?? 0) + 1);
    }
    expect(Math.max(...counts.values())).toBeGreaterThanOrEqual(4);
  });
});

describe("fixes that break paths but leave the score", () => {
  test("the demo lists such fixes; each is marked as barely moving the score, and its simulation says why the score stays", async () => {
    const { graph } = await read();
    const identity = to_identity_model(graph);
    const ranked = rank_fixes(identity, candidate_fixes(identity), "persistent");
    const holding = ranked.filter(barely_moves);
    expect(holding.length).toBeGreaterThan(0);
    for (const fix of holding) {
      const simulation = simulate_selection(identity, [fix]);
      expect(simulation.brokenPaths.length, fix.id).toBe(fix.pathsBroken);
      expect(simulation.after.score, fix.id).toBe(simulation.before.score);
      expect(score_holds(simulation), fix.id).toBe(true);
    }
    expect(ranked.filter((fix) => fix.delta > 0).every((fix) => !barely_moves(fix))).toBe(true);
  });
});
