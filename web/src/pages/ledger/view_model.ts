// The ledger's rows for the platform the program runs on: the rows about this PC name its
// keyring, its user account and its settings folders.
import { KEYRING, type Platform, platform as running, platform_text, USER_ACCOUNT } from "../../ui/base/platform";
import { KEYRING_ROW, ROWS, SETTINGS_FOLDERS, type Where } from "./texts";

export interface LedgerRow {
  data: string;
  where: Where;
  tone: "neutral" | "protected";
  protection: string;
  why: string;
  kept: string;
}

export function ledger_rows(platform: Platform = running): LedgerRow[] {
  return ROWS.map(([data, where, protection, why, kept]) => ({
    data,
    where,
    tone: where === "Lumarth server" ? "neutral" : "protected",
    protection:
      protection ??
      (data === "Settings and mail progress"
        ? platform_text(SETTINGS_FOLDERS, platform)
        : KEYRING_ROW(platform_text(KEYRING, platform), platform_text(USER_ACCOUNT, platform))),
    why,
    kept,
  }));
}
