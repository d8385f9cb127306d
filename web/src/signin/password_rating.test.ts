import { describe, expect, test } from "vitest";

import { type Estimate, NO_RATING, load_estimator, rate_password, rating_from, user_hints } from "./password_rating";

const estimate = (score: number, warning: string | null = null, suggestions: string[] = []): Estimate => ({
  score,
  warning,
  suggestions,
});
const TWELVE = "abcdefghijkl";

describe("rating rules", () => {
  test.each([
    ["an empty password", "", estimate(4), NO_RATING],
    [
      "11 characters that the estimator loves",
      "abcdefghijk",
      estimate(4),
      { score: 1, label: "Weak", accepted: false, advice: "Use at least 12 characters." },
    ],
    [
      "a short one it hates",
      "abc",
      estimate(0, "This is a top-10 common password."),
      { score: 0, label: "Too weak", accepted: false, advice: "Use at least 12 characters." },
    ],
    [
      "12 characters scored 3",
      TWELVE,
      estimate(3, "ignored when accepted"),
      { score: 3, label: "Strong", accepted: true, advice: "" },
    ],
    ["12 characters scored 4", TWELVE, estimate(4), { score: 4, label: "Very strong", accepted: true, advice: "" }],
    [
      "12 characters scored 2, with a warning",
      TWELVE,
      estimate(2, "Repeated characters are easy to guess.", ["Avoid repeats."]),
      { score: 2, label: "Fair", accepted: false, advice: "Repeated characters are easy to guess." },
    ],
    [
      "12 characters scored 1, with only a suggestion",
      TWELVE,
      estimate(1, "", ["Add more words that are less common."]),
      { score: 1, label: "Weak", accepted: false, advice: "Add more words that are less common." },
    ],
    [
      "12 characters scored 0, with no feedback at all",
      TWELVE,
      estimate(0),
      { score: 0, label: "Too weak", accepted: false, advice: "Add a few more uncommon words." },
    ],
    [
      "length counts characters, not code units",
      "🔒🔒🔒🔒🔒🔒🔒🔒🔒🔒🔒",
      estimate(4),
      { score: 1, label: "Weak", accepted: false, advice: "Use at least 12 characters." },
    ],
  ])("%s", (_name, password, verdict, rating) => {
    expect(rating_from(password, verdict)).toEqual(rating);
  });

  test("the user's own words are hints", () => {
    expect(user_hints("  Alice.Smith@Example.org ")).toEqual(["alice.smith@example.org", "alice.smith", "lumarth"]);
    expect(user_hints("")).toEqual(["lumarth"]);
  });
});

describe("the estimator itself", () => {
  test("is loaded once and kept", () => {
    expect(load_estimator()).toBe(load_estimator());
  });

  test("rates only the first 128 characters and hears the user's own words", async () => {
    const seen: string[][] = [];
    const fake = Promise.resolve((password: string, hints: readonly string[]) => {
      seen.push([password, ...hints]);
      return estimate(4);
    });
    await rate_password("x".repeat(300), "bob@example.org", fake);
    expect(seen).toEqual([["x".repeat(128), "bob@example.org", "bob", "lumarth"]]);
  });

  test.each([
    ["a common password is refused", "password1234", false],
    ["the address's own name is refused", "aliceexample2", false],
    ["unrelated words are accepted", "copper violin margin tundra", true],
  ])("%s", async (_name, password, accepted) => {
    const rating = await rate_password(password, "AliceExample@example.org");
    expect(rating.accepted).toBe(accepted);
    if (!accepted) expect(rating.advice).not.toBe("");
  });
});
