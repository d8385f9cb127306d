import { describe, expect, test } from "vitest";

import type { Action } from "../../contract/records";
import { candidate_fixes, rank_fixes, to_identity_model, type GraphNodeInput, type RankedFix } from "../../model";
import {
  action_progress,
  done_actions,
  initial_selection,
  outcome,
  selected_fixes,
  simulate_selection,
  start_body,
  start_fixes,
  toggle,
  without,
} from "./view_model";

const node = (id: string, fields: Partial<GraphNodeInput> = {}): GraphNodeInput => ({
  id,
  kind: "account",
  label: id,
  sensitivity: 0,
  publicity: "public",
  groupId: null,
  verification: "confirmed_by_user",
  ...fields,
});

// Work reaches Personal through a links page that links to both accounts, and the page's own
// link to Personal's account is the only thing that joins them.
const MODEL = to_identity_model({
  nodes: [
    node("w", { groupId: "g-work", verification: "verified", label: "github.com/mira" }),
    node("page", { kind: "profile_link", label: "linktr.ee/mirak" }),
    node("p", { groupId: "g-personal", verification: "verified", label: "reddit.com/u/mirak" }),
  ],
  edges: [
    { id: "e-w", from: "page", to: "w", relation: "links_to", confidence: 1 },
    { id: "e-p", from: "page", to: "p", relation: "links_to", confidence: 0.9 },
  ],
  groups: [
    { id: "g-personal", name: "Personal", kind: "personal" },
    { id: "g-work", name: "Work", kind: "work" },
  ],
  separations: [],
});
const RANKED = rank_fixes(MODEL, candidate_fixes(MODEL), "persistent");
const fix = (id: string) => RANKED.find((f) => f.id === id)!;

describe("the selection", () => {
  test("a fix in the address that is no longer a candidate selects nothing", () => {
    const selection = initial_selection(new URLSearchParams("select=remove_profile%3Agone"));
    expect(selected_fixes(RANKED, selection)).toEqual([]);
    expect(outcome(simulate_selection(MODEL, selected_fixes(RANKED, selection)))).toEqual({ broken: 0, weakened: 0, changedLinks: 0 });
    // Choosing a fix afterwards starts that one alone, not a phantom second.
    const next = toggle(selection, "edit_bio:e-p");
    expect(selected_fixes(RANKED, next).map((f) => f.id)).toEqual(["edit_bio:e-p"]);
  });

  test("a fix in the address that is still ranked starts selected; selected fixes keep rank order", () => {
    const selection = initial_selection(new URLSearchParams(`select=${encodeURIComponent("edit_bio:e-w")}`));
    expect([...selection]).toEqual(["edit_bio:e-w"]);
    const both = toggle(selection, RANKED[0]!.id === "edit_bio:e-w" ? RANKED[1]!.id : RANKED[0]!.id);
    expect(selected_fixes(RANKED, both).map((f) => f.id)).toEqual(RANKED.filter((f) => both.has(f.id)).map((f) => f.id));
    expect(toggle(toggle(both, "x"), "x")).toEqual(both);
    expect(initial_selection(new URLSearchParams(""))).toEqual(new Set());
  });

  test("two fixes that remove the same link count it once among the changed links", () => {
    // Removing the links page takes both its links; removing its link to Personal takes one of them.
    const chosen = [fix("remove_profile:page"), fix("edit_bio:e-p")];
    expect(chosen.every((f) => f !== undefined)).toBe(true);
    const result = outcome(simulate_selection(MODEL, chosen));
    expect(result.changedLinks).toBe(2);
    expect(outcome(simulate_selection(MODEL, [fix("edit_bio:e-p"), fix("edit_bio:e-p")])).changedLinks).toBe(1);
    expect(result.broken).toBe(1);
  });
});

describe("starting fixes", () => {
  const fixes = [fix("edit_bio:e-w"), fix("edit_bio:e-p"), fix("remove_profile:page")];

  test("each fix is sent in turn, and the first refusal stops the rest", async () => {
    const sent: string[] = [];
    const result = await start_fixes(fixes, async (body) => {
      sent.push(body.fixId);
      if (body.fixId === "edit_bio:e-p") throw new Error("refused");
    });
    expect(sent).toEqual(["edit_bio:e-w", "edit_bio:e-p"]);
    expect(result.started).toEqual(["edit_bio:e-w"]);
    expect(result.error).toBeInstanceOf(Error);
    // The started fix leaves the selection, so trying again sends only the other two.
    const left = without(new Set(fixes.map((f) => f.id)), result.started);
    expect(selected_fixes(fixes, left).map((f) => f.id)).toEqual(["edit_bio:e-p", "remove_profile:page"]);
  });

  test("all accepted: every fix is started and nothing is reported", async () => {
    const result = await start_fixes(fixes, async () => undefined);
    expect(result).toEqual({ started: fixes.map((f) => f.id) });
  });

  test.each([
    ["a fix that takes points off", 7, 7],
    ["a fix that would raise the score", -3, 0],
    ["more than the whole score", 140, 100],
  ])("the estimated change of %s is sent within 0 to 100", (_name, delta, sent) => {
    const body = start_body({ ...fixes[0]!, delta } as RankedFix);
    expect(body).toEqual({ fixId: "edit_bio:e-w", kind: "edit_bio", title: fixes[0]!.title, estimatedDelta: sent });
  });
});

describe("progress of fixes marked done", () => {
  const action = (n: number, fields: Partial<Action> = {}): Action => ({
    id: `a${n}`,
    fixId: `remove_profile:${n}`,
    kind: "remove_profile",
    title: `Fix ${n}`,
    status: "completed",
    estimatedDelta: 2,
    createdAt: "2026-02-01T08:00:00.000Z",
    updatedAt: `2026-02-${String(n).padStart(2, "0")}T08:00:00.000Z`,
    ...fields,
  });
  const scan = (finishedAt: string, status: "completed" | "failed" = "completed") => ({ status, finishedAt });
  const candidates = new Set(["remove_profile:5"]);

  test.each([
    ["no scan yet", null, "waiting"],
    ["the last scan failed", scan("2026-02-20T08:00:00.000Z", "failed"), "waiting"],
    ["marked done after the last scan finished", scan("2026-02-04T08:00:00.000Z"), "waiting"],
    ["marked done as the last scan finished", scan("2026-02-05T08:00:00.000Z"), "waiting"],
    ["a later scan still finds it", scan("2026-02-06T08:00:00.000Z"), "still_found"],
  ] as const)("%s: %s", (_name, last, expected) => {
    expect(action_progress(action(5), last, candidates)).toBe(expected);
  });

  test("a later scan that no longer finds it confirms it", () => {
    expect(action_progress(action(6), scan("2026-02-20T08:00:00.000Z"), candidates)).toBe("confirmed");
  });

  test("the done list holds the ten marked done last, newest first; the eleventh is not listed", () => {
    // Oldest first, as the service lists them, with other states in between.
    const actions = [
      ...Array.from({ length: 11 }, (_, i) => action(i + 1)),
      action(20, { status: "in_progress" }),
      action(21, { status: "dismissed" }),
    ];
    const shown = done_actions(actions).map((a) => a.id);
    expect(shown).toEqual(["a11", "a10", "a9", "a8", "a7", "a6", "a5", "a4", "a3", "a2"]);
    expect(shown).not.toContain("a1");
  });
});
