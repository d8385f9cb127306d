import { describe, expect, test } from "vitest";

import type { GraphEdge, GraphNode, Separation } from "../../contract/records";
import { texts } from "./texts";
import {
  SeparationQueue,
  edit_distance,
  group_cards,
  group_pairs,
  normalise_name,
  pair_badge,
  pair_intent,
  rules_with,
  username_preflight,
} from "./view_model";

const T = "2026-03-01T10:00:00.000Z";
const node = (id: string, fields: Partial<GraphNode> = {}): GraphNode => ({
  id,
  kind: "username",
  label: id,
  sensitivity: 0,
  publicity: "public",
  groupId: null,
  verification: "confirmed_by_user",
  provider: null,
  url: null,
  firstSeenAt: T,
  lastSeenAt: T,
  ...fields,
});
const edge = (id: string, from: string, to: string): GraphEdge => ({ id, from, to, relation: "belongs_to", confidence: 1, firstSeenAt: T });

const GROUPS = [
  { id: "g-work", name: "Work", kind: "work" as const },
  { id: "g-gaming", name: "Gaming", kind: "gaming" as const },
  { id: "g-personal", name: "Personal", kind: "personal" as const },
];

describe("groups and pairs", () => {
  test("a card lists the group's items that are not dismissed", () => {
    const cards = group_cards({
      nodes: [
        node("a", { label: "github.com/mira", groupId: "g-work" }),
        node("b", { label: "gitlab.com/mira", groupId: "g-work", verification: "dismissed" }),
        node("c", { label: "steam/mk", groupId: "g-gaming" }),
      ],
      groups: GROUPS,
    });
    expect(cards.map((card) => [card.group.name, card.members])).toEqual([
      ["Work", ["github.com/mira"]],
      ["Gaming", ["steam/mk"]],
      ["Personal", []],
    ]);
  });

  test("pairs run through the groups in graph order, the first with each later one", () => {
    expect(group_pairs(GROUPS).map(({ a, b }) => `${a.name}+${b.name}`)).toEqual(["Work+Gaming", "Work+Personal", "Gaming+Personal"]);
    expect(group_pairs(GROUPS.slice(0, 1))).toEqual([]);
  });

  test("a pair's intent is read in either order and is keep_separate without a rule", () => {
    const separations: Separation[] = [{ a: "g-gaming", b: "g-work", intent: "linking_ok" }];
    expect(pair_intent(separations, "g-work", "g-gaming")).toBe("linking_ok");
    expect(pair_intent(separations, "g-work", "g-personal")).toBe("keep_separate");
  });

  test.each([
    ["deleting a group with one member", 1, "Delete “Work”? Its 1 item stays in your graph without a group, and its separation choices are removed."],
    ["deleting a group with three", 3, "Delete “Work”? Its 3 items stay in your graph without a group, and its separation choices are removed."],
    ["deleting an empty group", 0, "Delete “Work”? Its separation choices are removed."],
  ])("%s asks plainly", (_name, members, question) => {
    expect(texts.deleteQuestion("Work", members)).toBe(question);
  });
});

describe("what a pair's badge says", () => {
  const path = (a: string, b: string) => ({
    id: `cross_group:${a}${b}`,
    kind: "cross_group" as const,
    nodeIds: [],
    edgeIds: [],
    strength: 0.5,
    severity: "high" as const,
    groupPair: [a, b] as const,
  });
  const breakdown = (value: number) => ({
    paths: [path("g-gaming", "g-work"), path("g-gaming", "g-work")],
    pairs: [{ a: "g-gaming", b: "g-work", value }],
  });

  test.each([
    ["linking is fine, whatever links them", "linking_ok", 0.9, { text: "Linking is fine", tone: "neutral" }],
    ["strong paths", "keep_separate", 0.45, { text: "2 paths", tone: "exposed" }],
    ["weaker paths", "keep_separate", 0.44, { text: "2 paths", tone: "attention" }],
  ] as const)("%s", (_name, intent, value, badge) => {
    expect(pair_badge(intent, "g-work", "g-gaming", breakdown(value))).toEqual(badge);
  });

  test("a pair with no path between it is separate", () => {
    expect(pair_badge("keep_separate", "g-work", "g-personal", breakdown(0.9))).toEqual({ text: "Separate", tone: "verified" });
  });
});

describe("separation changes", () => {
  const START: Separation[] = [
    { a: "g-work", b: "g-gaming", intent: "linking_ok" },
    { a: "g-personal", b: "g-work", intent: "keep_separate" },
  ];

  test("a change sends every other rule and the pair last, also when it goes back to keep separate", () => {
    expect(rules_with(START, "g-gaming", "g-work", "keep_separate")).toEqual([
      { a: "g-personal", b: "g-work", intent: "keep_separate" },
      { a: "g-gaming", b: "g-work", intent: "keep_separate" },
    ]);
  });

  // A service that answers each list a little later, keeping it as it was sent.
  function slow_service() {
    const sent: Separation[][] = [];
    const replies: (() => void)[] = [];
    let held: readonly Separation[] = START;
    const send = (rules: Separation[]) =>
      new Promise<readonly Separation[]>((resolve, reject) => {
        sent.push(rules);
        replies.push(() => {
          if (rules.some((rule) => rule.a === "g-bad")) return reject(new Error("NOT_FOUND"));
          held = rules;
          resolve(rules);
        });
      });
    const answer = async () => {
      replies.shift()?.();
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    return { sent, send, answer, held: () => held };
  }

  test("two quick toggles both survive: the second is built from the reply to the first", async () => {
    const service = slow_service();
    const errors: unknown[] = [];
    const queue = new SeparationQueue({ base: () => START, send: service.send, onReply: () => undefined, onError: (e) => errors.push(e) });
    queue.change({ a: "g-work", b: "g-personal", intent: "linking_ok" });
    queue.change({ a: "g-gaming", b: "g-personal", intent: "linking_ok" });
    expect(service.sent).toHaveLength(1);
    expect(queue.pending("g-personal", "g-gaming")).toBe("linking_ok");
    await service.answer();
    expect(service.sent).toHaveLength(2);
    await service.answer();
    expect(errors).toEqual([]);
    expect(queue.busy).toBe(false);
    const held = service.held();
    expect(pair_intent(held, "g-work", "g-personal")).toBe("linking_ok");
    expect(pair_intent(held, "g-gaming", "g-personal")).toBe("linking_ok");
    expect(pair_intent(held, "g-work", "g-gaming")).toBe("linking_ok");
    expect(held).toHaveLength(3);
  });

  test("toggling one pair back and forth ends on the last choice", async () => {
    const service = slow_service();
    const queue = new SeparationQueue({ base: () => START, send: service.send, onReply: () => undefined, onError: () => undefined });
    queue.change({ a: "g-work", b: "g-gaming", intent: "keep_separate" });
    queue.change({ a: "g-gaming", b: "g-work", intent: "linking_ok" });
    queue.change({ a: "g-work", b: "g-gaming", intent: "keep_separate" });
    expect(queue.pending("g-gaming", "g-work")).toBe("keep_separate");
    for (let i = 0; i < 3; i++) await service.answer();
    expect(pair_intent(service.held(), "g-work", "g-gaming")).toBe("keep_separate");
    expect(queue.pending("g-gaming", "g-work")).toBeUndefined();
  });

  test("a refused change is reported and the next one still goes, on the last list the service took", async () => {
    const service = slow_service();
    const errors: unknown[] = [];
    const replies: (readonly Separation[])[] = [];
    const queue = new SeparationQueue({
      base: () => START,
      send: service.send,
      onReply: (list) => replies.push(list),
      onError: (e) => errors.push(e),
    });
    queue.change({ a: "g-bad", b: "g-work", intent: "linking_ok" });
    queue.change({ a: "g-personal", b: "g-gaming", intent: "linking_ok" });
    await service.answer();
    await service.answer();
    expect(errors).toHaveLength(1);
    expect(service.sent[1]).toEqual([...START, { a: "g-personal", b: "g-gaming", intent: "linking_ok" }]);
    expect(replies).toEqual([service.sent[1]]);
  });
});

describe("username preflight", () => {
  // mirak is the Personal handle, mira-dev the Work one; m1rak_ is a similar one the scan found.
  const GRAPH = {
    nodes: [
      node("u-mirak", { label: "mirak" }),
      node("u-dev", { label: "mira-dev" }),
      node("u-similar", { label: "m1rak_" }),
      node("u-symbols", { label: "___" }),
      node("u-gone", { label: "janedoe", verification: "dismissed" }),
      node("u-jane", { label: "janedoe" }),
      node("acc-p", { kind: "account", groupId: "g-personal" }),
      node("acc-w", { kind: "account", groupId: "g-work" }),
      node("acc-g", { kind: "account", groupId: "g-gaming" }),
    ],
    edges: [edge("1", "acc-p", "u-mirak"), edge("2", "u-mirak", "acc-w"), edge("3", "acc-g", "u-similar")],
    groups: GROUPS,
  };
  const verdict = (input: string) => username_preflight(input, GRAPH);

  test("nothing is judged before two characters", () => {
    expect(verdict(" m ")).toBeNull();
    expect(verdict("")).toBeNull();
  });

  test("Jane.Doe matches the username janedoe exactly", () => {
    expect(verdict("Jane.Doe")).toEqual({ text: "You already use this username.", tone: "attention" });
  });

  test("an exact match names the groups it links to, in graph order", () => {
    expect(verdict(" MiraK ")?.text).toBe("You already use this username — it links to your Work and Gaming and Personal identity.");
  });

  test("similar names count only from five characters, even one edit away", () => {
    expect(verdict("mira")?.text).toBe(texts.fresh);
    expect(verdict("mirax")).toEqual({ text: "Close to “mirak”, “m1rak_”, which you already use. A very similar handle is easy to connect.", tone: "attention" });
  });

  test("a name that normalises to nothing matches nothing, not a username of symbols", () => {
    expect(normalise_name("__")).toBe("");
    expect(verdict("__")).toEqual({ text: texts.fresh, tone: "verified" });
    expect(verdict("!!!!!!")).toEqual({ text: texts.fresh, tone: "verified" });
  });

  test("names are compared after compatibility folding", () => {
    expect(normalise_name("Ｍｉｒａ＿Ｋ")).toBe("mirak");
  });

  test.each([
    ["", "", 0],
    ["kitten", "sitting", 3],
    ["mirak", "m1rak", 1],
    ["abc", "abcde", 2],
  ])("edit distance of %s and %s is %i", (a, b, d) => {
    expect(edit_distance(a, b)).toBe(d);
    expect(edit_distance(a, b, 2)).toBe(Math.min(d, 3));
  });
});
