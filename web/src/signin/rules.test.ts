import { describe, expect, test } from "vitest";

import { email_to_remember, is_complete, type FormValues, type Mode } from "./rules";

const form = (values: Partial<FormValues>): FormValues => ({
  email: "",
  password: "",
  repeat: "",
  code: "",
  backup: false,
  ...values,
});

describe("when the form may be sent", () => {
  test.each<[string, Mode, Partial<FormValues>, boolean, boolean]>([
    ["sign-in with both fields", "signIn", { email: "a@b.c", password: "x" }, false, true],
    ["sign-in without a password", "signIn", { email: "a@b.c" }, false, false],
    ["sign-in with only blanks for an address", "signIn", { email: "  ", password: "x" }, false, false],
    ["six digits", "code", { code: "123456" }, false, true],
    ["six digits in pairs with blanks", "code", { code: "12 34 56" }, false, true],
    ["six digits in two groups with a hyphen", "code", { code: "123-456" }, false, true],
    ["five digits", "code", { code: "12345" }, false, false],
    ["seven digits", "code", { code: "1234567" }, false, false],
    ["letters in an authenticator code", "code", { code: "12345a" }, false, false],
    ["a backup code with its hyphen", "code", { code: "ABCDE-12345", backup: true }, false, true],
    ["a backup code typed as one word", "code", { code: "abcde12345", backup: true }, false, true],
    ["six digits where a backup code is asked for", "code", { code: "123456", backup: true }, false, false],
    ["a new account with an accepted, repeated password", "create", { email: "a@b.c", password: "p", repeat: "p" }, true, true],
    ["a new account whose rating is not accepted", "create", { email: "a@b.c", password: "p", repeat: "p" }, false, false],
    ["a new account with a different repetition", "create", { email: "a@b.c", password: "p", repeat: "q" }, true, false],
    ["a new account without an address", "create", { password: "p", repeat: "p" }, true, false],
    ["a reset with its code", "reset", { code: "tok", password: "p", repeat: "p" }, true, true],
    ["a reset without its code", "reset", { password: "p", repeat: "p" }, true, false],
  ])("%s", (_name, mode, values, accepted, complete) => {
    expect(is_complete(mode, form(values), accepted)).toBe(complete);
  });
});

describe("which address is remembered", () => {
  test.each([
    ["as typed with capitals and a trailing blank", "Alice@Example.ORG ", "alice@example.org"],
    ["without a dot after the @", "alice@localhost", null],
    ["without an @", "alice.example.org", null],
    ["with a blank inside", "ali ce@example.org", null],
    ["with two @", "a@b@example.org", null],
  ])("%s", (_name, typed, stored) => {
    expect(email_to_remember(typed)).toBe(stored);
  });
});
