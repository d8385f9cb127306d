import { describe, expect, test } from "vitest";

import type { Provider, VerifiedAccount } from "../../contract/records";
import {
  HOME_PAGES,
  can_start,
  code_instruction,
  method_line,
  ordered_accounts,
  picker_groups,
  supports_bio,
  verify_method,
} from "./view_model";

const provider = (id: Provider["id"], name: string, scannedBy: "lumarth" | "browser", bioField = "bio"): Provider => ({
  id,
  name,
  category: "personal",
  handleHint: "username",
  bioField,
  available: true,
  verifyWith: scannedBy === "lumarth" ? ["bio", "browser"] : ["browser"],
  scannedBy,
});

const github = provider("github", "GitHub", "lumarth");
const instagram = provider("instagram", "Instagram", "browser");

const account = (n: number, verifiedAt: string, over: Partial<VerifiedAccount> = {}): VerifiedAccount => ({
  id: `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`,
  provider: "github",
  handle: `user${n}`,
  profileUrl: `https://github.com/user${n}`,
  groupId: null,
  verifiedAt,
  verificationMethod: "bio_code",
  ...over,
});

describe("verify_method", () => {
  const rows = [
    { name: "bio chosen and supported", bio: true, browser: true, choice: "bio", method: "bio" },
    { name: "bio chosen but not supported, browser connected", bio: false, browser: true, choice: "bio", method: "browser" },
    { name: "bio chosen, not supported, no browser", bio: false, browser: false, choice: "bio", method: "needs-browser" },
    { name: "no choice, browser connected", bio: true, browser: true, choice: null, method: "browser" },
    { name: "browser chosen without a browser", bio: true, browser: false, choice: "browser", method: "needs-browser" },
    { name: "no choice, no browser, bio supported", bio: true, browser: false, choice: null, method: "bio" },
    { name: "browser-only provider without a browser", bio: false, browser: false, choice: null, method: "needs-browser" },
  ] as const;
  test.each(rows)("$name", ({ bio, browser, choice, method }) => {
    expect(verify_method(bio, browser, choice)).toBe(method);
  });

  test("a bio code is assumed while the providers are unknown, and only offered where listed", () => {
    expect(supports_bio(undefined)).toBe(true);
    expect(supports_bio(github)).toBe(true);
    expect(supports_bio(instagram)).toBe(false);
    // A browser-only platform without a browser: the connect prompt, and no way to a bio code.
    expect(verify_method(supports_bio(instagram), false, "bio")).toBe("needs-browser");
  });
});

describe("provider picker and rows", () => {
  test("the two groups by who scans the platform", () => {
    const groups = picker_groups([github, instagram, provider("steam", "Steam", "lumarth")]);
    expect(groups.both.map((p) => p.id)).toEqual(["github", "steam"]);
    expect(groups.browserOnly.map((p) => p.id)).toEqual(["instagram"]);
  });

  test("a row names how the account was verified, by the provider's id when its name is unknown", () => {
    expect(method_line(account(1, "2025-01-01T00:00:00Z"), [github])).toBe("GitHub, verified with a bio code");
    expect(method_line(account(1, "2025-01-01T00:00:00Z", { provider: "x", verificationMethod: "browser" }), [github])).toBe(
      "x, verified in your browser",
    );
  });

  test("home pages are https origins, and Bluesky and Mastodon have none", () => {
    for (const url of Object.values(HOME_PAGES)) expect(new URL(url!).protocol).toBe("https:");
    expect(Object.keys(HOME_PAGES).sort()).toEqual(
      ["devto", "github", "gitlab", "hackernews", "instagram", "pinterest", "reddit", "steam", "tiktok", "twitch", "x", "youtube"],
    );
  });
});

describe("order of the accounts", () => {
  test("by the instant they were verified, whatever precision the service wrote", () => {
    // As text "…10:00:00.500Z" sorts before "…10:00:00Z" although it is half a second later, and
    // "+02:00" hides an earlier instant behind a later-looking text.
    const rows = [
      account(1, "2025-03-01T10:00:00.500Z"),
      account(2, "2025-03-01T10:00:00Z"),
      account(3, "2025-03-01T11:30:00+02:00"),
      account(4, "not a time"),
      account(5, "2025-03-01T10:00:00.000Z"),
    ];
    expect(ordered_accounts(rows).map((a) => a.handle)).toEqual(["user3", "user2", "user5", "user1", "user4"]);
  });
});

describe("bio code", () => {
  test("a handle of blanks cannot start a code", () => {
    expect(can_start("")).toBe(false);
    expect(can_start("   \t ")).toBe(false);
    expect(can_start(" mira ")).toBe(true);
  });

  test("the instruction names the profile field, or the profile bio when none is known", () => {
    expect(code_instruction(provider("reddit", "Reddit", "lumarth", "profile description"), "Reddit")).toBe(
      "Add this code anywhere in your profile description on Reddit, save your profile, then check.",
    );
    expect(code_instruction(provider("reddit", "Reddit", "lumarth", ""), "Reddit")).toBe(
      "Add this code anywhere in your profile bio on Reddit, save your profile, then check.",
    );
    expect(code_instruction(undefined, "This platform")).toBe(
      "Add this code anywhere in your profile bio on This platform, save your profile, then check.",
    );
  });
});
