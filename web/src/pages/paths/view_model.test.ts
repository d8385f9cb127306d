import { describe, expect, test } from "vitest";

import { simulate_link } from "../../frame/nav";
import {
  candidate_fixes,
  describe_path,
  rank_fixes,
  score_breakdown,
  to_identity_model,
  type GraphEdgeInput,
  type GraphNodeInput,
  type RankedFix,
} from "../../model";
import { breaking_fixes, chips_for, path_heading, strength_text } from "./view_model";

const node = (id: string, fields: Partial<GraphNodeInput> = {}): GraphNodeInput => ({
  id,
  kind: "profile_link",
  label: id,
  sensitivity: 0,
  publicity: "public",
  groupId: null,
  verification: "confirmed_by_user",
  ...fields,
});
const link = (id: string, from: string, to: string): GraphEdgeInput => ({ id, from, to, relation: "links_to", confidence: 1 });

// Work's verified account reaches Personal's through three public links pages: one path of four
// links, which removing any link (4 fixes) or any page in between (3 fixes) breaks.
const GROUPS = [
  { id: "g-personal", name: "Personal", kind: "personal" },
  { id: "g-work", name: "Work", kind: "work" },
] as const;
const MODEL = to_identity_model({
  nodes: [
    node("a", { kind: "account", groupId: "g-work", verification: "verified", label: "github.com/mira" }),
    node("n1"),
    node("n2"),
    node("n3"),
    node("b", { kind: "account", groupId: "g-personal", verification: "verified", label: "reddit.com/u/mirak" }),
  ],
  edges: [link("e1", "a", "n1"), link("e2", "n1", "n2"), link("e3", "n2", "n3"), link("e4", "n3", "b")],
  groups: GROUPS,
  separations: [],
});

describe("fixes that break a path", () => {
  const ranked = rank_fixes(MODEL, candidate_fixes(MODEL), "persistent");
  const [path] = score_breakdown(MODEL, "persistent").paths;

  test("every fix that breaks it is listed in rank order; the path shows the first three", () => {
    expect(path?.kind).toBe("cross_group");
    const map = breaking_fixes(MODEL, ranked, "persistent");
    const all = map.get(path!.id)!.map((fix) => fix.id);
    expect(all).toEqual(ranked.map((fix) => fix.id));
    expect(all).toHaveLength(7);
    expect(chips_for(map, path!).map((fix) => fix.id)).toEqual(all.slice(0, 3));
    expect(chips_for(map, path!)[0]).toEqual({ id: ranked[0]!.id, title: ranked[0]!.title, delta: ranked[0]!.delta });
  });

  test("a fix ranked 26th or lower is never offered, and a fix no ranking made is simulated", () => {
    // 25 fixes that change nothing ahead of one that breaks the path.
    const idle = Array.from({ length: 25 }, (_, i): RankedFix => ({
      ...ranked[0]!,
      id: `idle:${i}`,
      actions: [{ type: "remove_edge", edgeId: `missing-${i}` }],
    }));
    const breaker: RankedFix = { ...ranked[0]! };
    expect(breaking_fixes(MODEL, [...idle, breaker], "persistent").get(path!.id)).toBeUndefined();
    const offered = breaking_fixes(MODEL, [...idle.slice(1), breaker], "persistent");
    expect(offered.get(path!.id)?.map((fix) => fix.id)).toEqual([breaker.id]);
  });

  test("the chip leads to the simulator with the fix id intact, however it is spelt", () => {
    for (const id of ["edit_bio:e1", "remove_profile:a/b?c=d&e#f", "make_private:ünï cødé"]) {
      const link_to = simulate_link(id);
      expect(link_to).toMatch(/^\/fixes\?select=[^&#?/:]*$/);
      expect(new URLSearchParams(link_to.split("?")[1]).get("select")).toBe(id);
    }
  });
});

describe("path headings", () => {
  test("a cross-group path names its groups; a group that is gone reads Unknown", () => {
    const [path] = score_breakdown(MODEL, "persistent").paths;
    expect(path?.groupPair).toEqual(["g-personal", "g-work"]);
    expect(path_heading(path!, GROUPS)).toBe("Personal to Work");
    expect(path_heading(path!, GROUPS.slice(1))).toBe("Unknown to Work");
    expect(strength_text(path!)).toBe("Strength 73");
  });

  test("a public sensitive detail is reachable by itself, with no ribbon to draw", () => {
    const model = to_identity_model({
      nodes: [node("home", { kind: "location", label: "Leipzig", sensitivity: 0.8 })],
      edges: [],
      groups: [],
      separations: [],
    });
    const [path] = score_breakdown(model, "persistent").paths;
    expect(path_heading(path!, [])).toBe("Sensitive detail reachable");
    const description = describe_path(model, path!);
    expect(description.summary).toBe("Leipzig is publicly visible.");
    expect(description.steps).toEqual([]);
  });
});
