import { describe, expect, test } from "vitest";

import { COMMIT_EMAIL_HOW } from "./fixes";
import { candidate_fixes, rank_fixes, type Fix } from "./index";
import { edge, model_of, node } from "./test_graphs";

describe("candidate fixes", () => {
  const model = model_of(
    [
      node("br", { kind: "broker_record", label: "Acme People Search", sensitivity: 0.9, publicity: "semi_public" }),
      node("pl", { kind: "profile_link", label: "my site" }),
      node("ref", { kind: "public_reference", label: "forum post" }),
      node("ct", { kind: "content", label: "talk video" }),
      node("mine", { kind: "account", label: "github/me", verification: "verified" }),
      node("found", { kind: "account", label: "reddit/me", verification: "discovered" }),
      node("user", { kind: "username", label: "me_42" }),
      node("mail", { kind: "email", label: "me@example.com" }),
      node("phone", { kind: "phone", label: "+1 555 0100", sensitivity: 0.6 }),
      node("home", { kind: "location", label: "Springfield", sensitivity: 0.9, publicity: "private" }),
      node("gone", { kind: "profile_link", label: "old", verification: "dismissed" }),
    ],
    [
      edge("u1", "user", "found", "same_username"),
      edge("u2", "found", "user", "similar_username"),
      edge("u3", "mine", "found", "same_username"),
      edge("b1", "mine", "pl", "bio_mentions"),
      edge("l1", "pl", "ref", "links_to"),
      edge("v1", "mine", "found", "same_avatar"),
      edge("c1", "mine", "mail", "commit_email"),
      edge("m1", "found", "mail", "same_email"),
      edge("k1", "mail", "mine", "belongs_to"),
      edge("d1", "mine", "gone", "links_to"),
    ],
  );
  const fixes = candidate_fixes(model);
  const byId = new Map(fixes.map((fix) => [fix.id, fix]));

  test("are listed by id", () => {
    expect(fixes.map((fix) => fix.id)).toEqual([
      "change_avatar:v1",
      "edit_bio:b1",
      "edit_bio:l1",
      "hide_commit_email:c1",
      "make_private:br",
      "make_private:phone",
      "remove_broker_record:br",
      "remove_profile:ct",
      "remove_profile:found",
      "remove_profile:pl",
      "remove_profile:ref",
      "separate_username:u1",
      "separate_username:u2",
      "separate_username:u3",
      "unlink_email:m1",
    ]);
  });

  test.each<[string, Partial<Fix>]>([
    ["remove_broker_record:br", { kind: "remove_broker_record", title: "Request removal of Acme People Search", effort: "moderate", targetNodeId: "br", actions: [{ type: "remove_node", nodeId: "br" }] }],
    ["remove_profile:found", { kind: "remove_profile", title: "Remove reddit/me", effort: "moderate", targetNodeId: "found" }],
    ["make_private:phone", { kind: "make_private", title: "Hide +1 555 0100 from public profiles", effort: "moderate", actions: [{ type: "set_publicity", nodeId: "phone", publicity: "private" }] }],
    ["separate_username:u1", { kind: "separate_username", title: "Use a different username on reddit/me", effort: "moderate", targetEdgeId: "u1", actions: [{ type: "remove_edge", edgeId: "u1" }] }],
    ["separate_username:u2", { title: "Use a different username on reddit/me" }],
    ["separate_username:u3", { title: "Use a different username on reddit/me" }],
    ["edit_bio:b1", { kind: "edit_bio", title: "Remove the link between github/me and my site", effort: "easy" }],
    ["edit_bio:l1", { title: "Remove the link between my site and forum post", effort: "easy" }],
    ["change_avatar:v1", { kind: "change_avatar", title: "Use a different avatar on github/me", effort: "easy" }],
    ["hide_commit_email:c1", { kind: "hide_commit_email", title: "Hide me@example.com in your commits on github/me", effort: "easy", how: COMMIT_EMAIL_HOW }],
    ["unlink_email:m1", { kind: "unlink_email", title: "Replace the shared email on reddit/me with a Zedove alias", effort: "moderate" }],
  ])("%s", (id, expected) => {
    expect(byId.get(id)).toMatchObject(expected);
  });

  test("the commit instructions read as three sentences", () => {
    expect(COMMIT_EMAIL_HOW).toBe(
      "In your account settings, turn on the private noreply address for commits (GitHub: Settings › Emails › Keep my email addresses private; GitLab: Profile › Commit email › Use a private email). " +
        'Then set it in git: git config --global user.email "<your noreply address>". ' +
        "Commits you already pushed keep the old address; only rewriting their history removes it.",
    );
  });

  test("are memoised per model", () => {
    expect(candidate_fixes(model)).toBe(fixes);
  });
});

describe("ranked fixes", () => {
  test("fixes that break the one path lead, quick ones first", () => {
    const model = model_of(
      [node("a", { groupId: "g1" }), node("m"), node("b", { groupId: "g2" })],
      [edge("e1", "a", "m"), edge("e2", "m", "b", "links_to", 0.9)],
    );
    const ranked = rank_fixes(model, candidate_fixes(model), "persistent");
    expect(ranked.map((fix) => [fix.id, fix.delta, fix.pathsBroken, fix.maxConfidence])).toEqual([
      ["edit_bio:e1", 45, 1, 1],
      ["edit_bio:e2", 45, 1, 0.9],
      ["remove_profile:a", 45, 1, 1],
      ["remove_profile:m", 45, 1, 1],
      ["remove_profile:b", 45, 1, 0.9],
    ]);
    expect(ranked[0]!.explanation).toEqual(["Breaks 1 exposure path", "100% confidence"]);
    expect(ranked[1]!.explanation).toEqual(["Breaks 1 exposure path", "90% confidence"]);
    expect(ranked[4]!.explanation).toEqual(["Breaks 1 exposure path", "90% confidence", "public"]);
    expect(ranked[0]!.rank).toBeCloseTo(100 * 0.55 * 0.81, 9);
    expect(ranked[2]!.rank).toBeCloseTo(100 * 0.55 * 0.81 * 0.85, 9);
  });

  test("a fix that breaks a path stays listed even when the score goes up; one that does nothing is dropped", () => {
    // Removing the only node of g3 breaks the weak g1-g3 path but leaves one pair to average.
    const model = model_of(
      [node("a", { groupId: "g1" }), node("b", { groupId: "g2" }), node("c", { groupId: "g3", kind: "content" }), node("x", { kind: "username" })],
      [edge("e1", "a", "b"), edge("e2", "a", "c", "links_to", 0.2), edge("e3", "x", "x", "links_to")],
    );
    const ranked = rank_fixes(model, candidate_fixes(model), "persistent");
    const last = ranked[ranked.length - 1]!;
    expect(last).toMatchObject({ id: "remove_profile:c", pathsBroken: 1 });
    expect(last.rank).toBeLessThan(0);
    expect(last.explanation).toEqual(["Breaks 1 exposure path", "20% confidence", "public"]);
    expect(ranked.map((fix) => fix.id)).not.toContain("edit_bio:e3");
  });

  test("a fix that only weakens paths says so", () => {
    const model = model_of(
      [node("a", { groupId: "g1" }), node("b", { groupId: "g2" }), node("s", { kind: "content", publicity: "semi_public" })],
      [edge("e1", "a", "b", "same_avatar"), edge("e2", "a", "s"), edge("e3", "s", "b")],
    );
    const ranked = rank_fixes(model, [
      { id: "lower:e1", kind: "edit_bio", title: "Lower", targetEdgeId: "e1", actions: [{ type: "set_confidence", edgeId: "e1", confidence: 0.5 }], effort: "easy" },
    ], "persistent");
    expect(ranked).toHaveLength(1);
    expect(ranked[0]!.explanation).toEqual(["Weakens existing exposure paths", "100% confidence"]);
    expect(ranked[0]!.pathsBroken).toBe(0);
  });
});
