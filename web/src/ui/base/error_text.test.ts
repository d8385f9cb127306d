import { describe, expect, test } from "vitest";

import { CommandError } from "../../ipc";
import { error_text } from "./error_text";

const error = (code: string) => new CommandError({ code, retryable: false });
const INTERNAL = "Something went wrong on Lumarth’s side. Your data is safe — try again.";

// Every code the interface has a sentence for.
const CODES = [
  "NETWORK_UNAVAILABLE", "SERVICE_UNAVAILABLE", "INVALID_CREDENTIALS", "ACCOUNT_LOCKED",
  "RATE_LIMITED", "PASSWORD_TOO_WEAK", "TOKEN_INVALID", "EMAIL_TAKEN", "VALIDATION_FAILED",
  "SEED_NOT_VERIFIED", "SCAN_IN_PROGRESS", "SCAN_FAILED", "VERIFICATION_FAILED",
  "UPSTREAM_UNAVAILABLE", "PROVIDER_NOT_CONFIGURED", "LIMIT_REACHED", "PAYLOAD_TOO_LARGE",
  "MALFORMED_REQUEST", "UNSUPPORTED_MEDIA_TYPE", "CSRF_FAILED", "SECURE_STORAGE_UNAVAILABLE",
  "NOT_FOUND", "UPDATE_UNAVAILABLE", "UPDATE_NOT_CONFIGURED", "UPDATE_FROM_STORE",
  "STARTUP_UNAVAILABLE", "CONFLICT", "FORBIDDEN", "UNAUTHENTICATED", "SAVE_FAILED",
  "MAIL_SIGN_IN_FAILED", "MAIL_APP_PASSWORD_REQUIRED", "MAIL_IMAP_DISABLED",
  "MAIL_SIGN_IN_BLOCKED", "MAIL_TLS_UNAVAILABLE", "MAIL_SERVER_UNREACHABLE",
  "MAIL_INBOX_UNAVAILABLE", "MAIL_CHECK_TIMEOUT", "MAIL_MESSAGE_GONE", "MAIL_MESSAGE_TOO_LARGE",
  "OAUTH_NOT_CONFIGURED", "OAUTH_CANCELLED", "OAUTH_FAILED", "OAUTH_TIMEOUT",
  "BROWSER_NOT_FOUND", "EXTENSION_MISSING", "TWO_FACTOR_INVALID",
];

describe("error_text", () => {
  test.each(CODES)("%s has a sentence of its own, typeset with curly apostrophes", (code) => {
    const text = error_text(error(code), "linux");
    expect(text).not.toBe(INTERNAL);
    expect(text).not.toMatch(/'/);
    expect(text.endsWith(".")).toBe(true);
  });

  test("no two codes share a sentence, except the two that mean the same", () => {
    const owners = new Map<string, string[]>();
    for (const code of CODES) {
      const text = error_text(error(code), "linux");
      owners.set(text, [...(owners.get(text) ?? []), code]);
    }
    const shared = [...owners.values()].filter((codes) => codes.length > 1);
    expect(shared).toEqual([["MALFORMED_REQUEST", "UNSUPPORTED_MEDIA_TYPE"]]);
  });

  test.each([
    ["INTERNAL", error("INTERNAL")],
    ["an unknown code", error("QUOTA_EXCEEDED_SOMEWHERE")],
    ["a code that is an object member name", error("constructor")],
    ["an error that is not a CommandError", new Error("SCAN_FAILED")],
    ["a thrown text", "NOT_FOUND"],
  ])("%s reads as the INTERNAL sentence", (_name, thrown) => {
    expect(error_text(thrown, "linux")).toBe(INTERNAL);
  });

  test.each([
    ["UNAUTHENTICATED", "Your session ended. Sign in again."],
    ["UPDATE_NOT_CONFIGURED", "This copy of Lumarth doesn’t update itself. Download the newest version from https://lumarth.app."],
    [
      "SECURE_STORAGE_UNAVAILABLE",
      "Your system keyring isn’t available, so Lumarth can’t store your sign-in securely. Lumarth needs GNOME Keyring or KWallet (Secret Service), unlocked.",
    ],
  ])("%s on Linux", (code, sentence) => {
    expect(error_text(error(code), "linux")).toBe(sentence);
  });

  test("the keyring sentence follows the platform", () => {
    const texts = new Set(
      (["linux", "windows", "macos"] as const).map((p) => error_text(error("SECURE_STORAGE_UNAVAILABLE"), p)),
    );
    expect(texts.size).toBe(3);
  });
});
