import { describe, expect, test } from "vitest";

import { ledger_rows } from "./view_model";

describe("the ledger's rows", () => {
  test("on Linux the rows about this PC name the keyring, the user account and the two folders", () => {
    const rows = ledger_rows("linux");
    expect(rows.find((r) => r.data === "Mailbox passwords and sign-ins")?.protection).toBe(
      "Your system keyring (GNOME Keyring or KWallet), protected by your Linux user account. Never sent to Lumarth",
    );
    expect(rows.find((r) => r.data === "Settings and mail progress")?.protection).toBe(
      "The Lumarth folders in your home folder (~/.config and ~/.local/share), readable only by you",
    );
  });

  test("another platform's texts never reach the Linux rows", () => {
    const text = JSON.stringify(ledger_rows("linux").filter((r) => r.where === "This PC"));
    for (const other of ["Windows", "macOS", "AppData", "Keychain", "Library"]) expect(text).not.toContain(other);
    expect(ledger_rows("windows").find((r) => r.data === "Mailbox passwords and sign-ins")?.protection).toBe(
      "Windows Credential Manager, protected by your Windows user account. Never sent to Lumarth",
    );
  });

  test("the server's rows are neutral, this PC's and the browser's protected, in the fixed order", () => {
    const rows = ledger_rows("linux");
    expect(rows).toHaveLength(27);
    expect([rows[0]!.data, rows[21]!.data, rows[26]!.data]).toEqual(["Email address", "Support tickets", "Extension pairing"]);
    expect(new Set(rows.filter((r) => r.where === "Lumarth server").map((r) => r.tone))).toEqual(new Set(["neutral"]));
    expect(new Set(rows.filter((r) => r.where !== "Lumarth server").map((r) => r.tone))).toEqual(new Set(["protected"]));
    expect(rows.filter((r) => r.where === "This PC").map((r) => r.data)).toEqual([
      "Mailbox passwords and sign-ins",
      "Mail you read in Lumarth",
      "Settings and mail progress",
      "App logs",
    ]);
  });
});
