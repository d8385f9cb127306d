import { describe, expect, test } from "vitest";

import type { MirrorCandidate, Provider } from "../../contract/records";
import { candidate_view, check_result, join_names, lead, provider_name, split_candidates } from "./view_model";

const provider = (id: Provider["id"], name: string, scannedBy: "lumarth" | "browser", available = true) => ({
  id,
  name,
  scannedBy,
  available,
});

test("names join as A, B and C", () => {
  expect([[], ["A"], ["A", "B"], ["A", "B", "C"]].map(join_names)).toEqual(["", "A", "A and B", "A, B and C"]);
});

test("providers are named by the service's name, unknown ones by id", () => {
  const providers = [provider("devto", "DEV Community", "lumarth")];
  expect(provider_name("devto", providers)).toBe("DEV Community");
  expect(provider_name("steam", providers)).toBe("steam");
  expect(provider_name("github", undefined)).toBe("github");
});

describe("lead", () => {
  const base =
    "Mirror looks for accounts that imitate yours: look-alike usernames with your picture, name or bio. It only checks variations of your own verified handles";
  const rows = [
    {
      name: "service and browser providers",
      providers: [provider("github", "GitHub", "lumarth"), provider("gitlab", "GitLab", "lumarth"), provider("reddit", "Reddit", "lumarth"), provider("x", "X", "browser")],
      text: `${base}, on GitHub, GitLab and Reddit. X can only be read in your own browser, so Mirror can’t check them.`,
    },
    {
      name: "no service providers ends after handles",
      providers: [provider("github", "GitHub", "lumarth", false)],
      text: `${base}.`,
    },
    { name: "nothing known", providers: [], text: `${base}.` },
  ];
  test.each(rows)("$name", ({ providers, text }) => expect(lead(providers)).toBe(text));
});

test("check results", () => {
  expect(check_result({ checked: 24, found: 0 }, ["GitHub", "DEV"])).toEqual({
    text: "Checked 24 look-alike usernames. Nothing imitates you on GitHub and DEV right now.",
    tone: "verified",
  });
  expect(check_result({ checked: 24, found: 0 }, []).text).toBe("Checked 24 look-alike usernames. Nothing imitates you right now.");
  expect(check_result({ checked: 24, found: 1 }, ["GitHub"])).toEqual({
    text: "Checked 24 look-alike usernames. 1 need a look.",
    tone: "attention",
  });
});

describe("candidate card", () => {
  const card = (status: MirrorCandidate["status"], label: MirrorCandidate["label"] = "possible_impersonation") =>
    candidate_view({ status, label, signals: { username: 0.944, avatar: 1, vibe: 0.5, bio: 1.2 } });

  test("an open possible impersonation is marked exposed and offers every action", () => {
    const view = card("open");
    expect(view.exposed).toBe(true);
    expect(view.badges).toEqual([{ text: "Possible impersonation", tone: "exposed" }]);
    expect([view.canReport, view.canConfirm, view.canDismiss]).toEqual([true, true, true]);
    expect(view.signals.map((s) => [s.text, s.width])).toEqual([
      ["Username: 94% alike", "94%"],
      ["Profile picture: 100% alike", "100%"],
      ["vibe: 50% alike", "50%"],
      // A value above 1 is shown as sent, but the bar stops at its track's end.
      ["Bio: 120% alike", "100%"],
    ]);
  });

  test("a dismissed candidate offers only Open profile and is not marked", () => {
    const view = card("dismissed");
    expect(view.exposed).toBe(false);
    expect(view.badges).toEqual([{ text: "Dismissed", tone: "neutral" }]);
    expect([view.canReport, view.canConfirm, view.canDismiss]).toEqual([false, false, false]);
  });

  test("reported and confirmed get their badge before the label; only open can be confirmed", () => {
    expect(card("reported", "high_similarity").badges).toEqual([
      { text: "Reported", tone: "attention" },
      { text: "Very similar", tone: "attention" },
    ]);
    const confirmed = card("confirmed_by_user", "review_recommended");
    expect(confirmed.badges).toEqual([
      { text: "Confirmed fake", tone: "exposed" },
      { text: "Worth a look", tone: "neutral" },
    ]);
    expect(confirmed.canConfirm).toBe(false);
  });

  test("dismissed ones move to their own list", () => {
    const c = (id: string, status: MirrorCandidate["status"]) => ({ id, status }) as MirrorCandidate;
    const { active, dismissed } = split_candidates([c("a", "open"), c("b", "dismissed"), c("c", "reported")]);
    expect([active.map((x) => x.id), dismissed.map((x) => x.id)]).toEqual([["a", "c"], ["b"]]);
  });
});
