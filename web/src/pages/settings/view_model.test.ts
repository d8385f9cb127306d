import { describe, expect, test } from "vitest";

import {
  activity_text,
  backup_codes_text,
  codes_left,
  delete_ready,
  group_secret,
  needs_check,
  on_since,
  password_and_code_ready,
  six_digits,
  startup_description,
  tab_after_key,
  tab_of,
  tray_switch,
} from "./view_model";

describe("tabs", () => {
  test.each([
    ["no tab", null, "account"],
    ["a tab that is none", "nonsense", "account"],
    ["a tab in another case", "Security", "account"],
    ["security", "security", "security"],
    ["this app", "app", "app"],
  ])("%s shows %s", (_name, param, tab) => {
    expect(tab_of(param)).toBe(tab);
  });

  test.each([
    ["right from the last wraps to the first", "ArrowRight", 3, 0],
    ["left from the first wraps to the last", "ArrowLeft", 0, 3],
    ["right moves on", "ArrowRight", 1, 2],
    ["Home", "Home", 2, 0],
    ["End", "End", 1, 3],
    ["another key moves nothing", "Enter", 1, null],
  ])("%s", (_name, key, from, to) => {
    expect(tab_after_key(key, from)).toBe(to);
  });
});

describe("two-step sign-in", () => {
  test.each([
    { n: 0, text: "No backup codes left. Make new ones so you can still sign in if you lose your phone.", attention: true },
    { n: 1, text: "1 backup code left. Make new ones soon.", attention: true },
    { n: 2, text: "2 backup codes left. Make new ones soon.", attention: true },
    { n: 3, text: "3 backup codes left.", attention: false },
    { n: 8, text: "8 backup codes left.", attention: false },
  ])("$n backup codes left", ({ n, text, attention }) => {
    expect(codes_left(n)).toEqual({ text, attention });
  });

  test("on since a medium date, else recently", () => {
    expect(on_since("2025-01-15T09:45:00Z")).toBe(
      "On since Jan 15, 2025. Signing in needs your password and a code from your authenticator app.",
    );
    expect(on_since(null)).toBe("On since recently. Signing in needs your password and a code from your authenticator app.");
  });

  test("the key reads in groups of four and is copied without blanks", () => {
    expect(group_secret("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP")).toBe("JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP");
    expect(group_secret("ABCDEFGHIJ")).toBe("ABCD EFGH IJ");
  });

  test.each([
    ["six digits", "123456", true],
    ["six digits split 3 + 3", "123 456", true],
    ["five digits", "12345", false],
    ["seven digits", "1234567", false],
    ["letters", "12345a", false],
  ])("Turn on with %s", (_name, code, ready) => {
    expect(six_digits(code)).toBe(ready);
  });

  test.each([
    ["a password and a code", "pw", "123456", true],
    ["a backup code", "pw", "ALPHA-11111", true],
    ["no password", "", "123456", false],
    ["a code of blanks around five digits", "pw", "  12345  ", false],
  ])("turn off or new codes with %s", (_name, password, code, ready) => {
    expect(password_and_code_ready(password, code)).toBe(ready);
  });

  test("the backup codes file: a heading, an empty line, one code a line, a final line break", () => {
    expect(backup_codes_text(["ALPHA-11111", "BRAVO-22222"])).toBe(
      "Lumarth backup codes (each one works once)\n\nALPHA-11111\nBRAVO-22222\n",
    );
  });
});

describe("deleting the account", () => {
  test.each([
    ["a password without two-step sign-in", "pw", "", false, true],
    ["no password", "", "", false, false],
    ["two-step sign-in without a code", "pw", "", true, false],
    ["two-step sign-in with a short code", "pw", " 1234 ", true, false],
    ["two-step sign-in with a code", "pw", "123456", true, true],
  ])("%s", (_name, password, code, twoStep, ready) => {
    expect(delete_ready(password, code, twoStep)).toBe(ready);
  });
});

describe("security activity", () => {
  test("known kinds have their sentence, any other kind is a security event", () => {
    expect(activity_text("auth.account_targeted")).toBe("Many wrong passwords for this account");
    expect(activity_text("auth.passkey_added")).toBe("Security event");
    // A name of the lookup object itself is no event kind.
    expect(activity_text("toString")).toBe("Security event");
  });

  test.each([
    ["info", false],
    ["warn", false],
    ["high", true],
    ["critical", true],
  ])("%s needs a check: %s", (severity, check) => {
    expect(needs_check(severity)).toBe(check);
  });
});

describe("starting and closing", () => {
  test.each([
    { name: "locked", state: { locked: true, keepInTray: true, tray: true }, text: "Changed in Linux: turn Lumarth on or off under Startup apps in Task Manager or Linux Settings." },
    { name: "in the tray", state: { locked: false, keepInTray: true, tray: true }, text: "Lumarth starts quietly in the tray when you sign in to Linux." },
    { name: "kept in a tray that does not exist", state: { locked: false, keepInTray: true, tray: false }, text: "Lumarth opens when you sign in to Linux." },
    { name: "not in the tray", state: { locked: false, keepInTray: false, tray: true }, text: "Lumarth opens when you sign in to Linux." },
  ])("start at login, $name", ({ state, text }) => {
    expect(startup_description("Linux", state)).toBe(text);
  });

  test("without a tray the switch is off and disabled, even with keepInTray stored as true", () => {
    expect(tray_switch(true, false)).toEqual({
      checked: false,
      disabled: true,
      description: "This desktop shows no tray icons (it needs AppIndicator support), so closing the window quits Lumarth.",
    });
  });

  test("with a tray the switch follows the setting, and waits until both are known", () => {
    expect(tray_switch(true, true)).toMatchObject({ checked: true, disabled: false });
    expect(tray_switch(false, true)).toMatchObject({ checked: false, disabled: false });
    expect(tray_switch(undefined, true)).toMatchObject({ disabled: true });
    expect(tray_switch(true, undefined)).toMatchObject({ checked: false, disabled: true });
  });
});
