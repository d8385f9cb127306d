// The settings page worked out without React: the chosen tab, the two-step panel's lines, the
// forms' readiness, the security activity and what the start-at-login and tray switches show.
import { format_date } from "../../ui/base/format";
import { plural } from "../../ui/base/format";
import { ACTIVITY, type Tab, TABS, texts } from "./texts";

export function tab_of(param: string | null): Tab {
  return TABS.find((t) => t.tab === param)?.tab ?? "account";
}

// The tab a key moves to from `index`, or null for a key that moves nothing.
export function tab_after_key(key: string, index: number): number | null {
  const last = TABS.length - 1;
  switch (key) {
    case "ArrowRight":
      return index === last ? 0 : index + 1;
    case "ArrowLeft":
      return index === 0 ? last : index - 1;
    case "Home":
      return 0;
    case "End":
      return last;
    default:
      return null;
  }
}

export function activity_text(kind: string): string {
  return Object.hasOwn(ACTIVITY, kind) ? ACTIVITY[kind]! : texts.otherEvent;
}

export function needs_check(severity: string): boolean {
  return severity === "high" || severity === "critical";
}

export interface CodesLeft {
  text: string;
  attention: boolean;
}

export function codes_left(n: number): CodesLeft {
  if (n <= 0) return { text: texts.noCodesLeft, attention: true };
  const line = `${plural(n, "backup code", "backup codes")} left.`;
  return n <= 2 ? { text: line + texts.makeNewSoon, attention: true } : { text: line, attention: false };
}

export function on_since(enabledAt: string | null): string {
  const date = enabledAt === null ? "" : format_date(enabledAt);
  return texts.onSince(date === "" ? texts.recently : date);
}

// The key as people copy it by hand: groups of four.
export function group_secret(secret: string): string {
  return secret.replace(/\s+/g, "").replace(/(.{4})(?=.)/g, "$1 ");
}

export function six_digits(code: string): boolean {
  return /^\d{6}$/.test(code.replace(/\s+/g, ""));
}

// A password and an authenticator or backup code (at least six characters once trimmed).
export function password_and_code_ready(password: string, code: string): boolean {
  return password !== "" && code.trim().length >= 6;
}

export function delete_ready(password: string, code: string, twoStep: boolean): boolean {
  return password !== "" && (!twoStep || code.trim().length >= 6);
}

export function backup_codes_text(codes: readonly string[]): string {
  return `${texts.codesFileHeading}\n\n${codes.join("\n")}\n`;
}

export function startup_description(
  platformName: string,
  state: { locked: boolean; keepInTray: boolean; tray: boolean },
): string {
  if (state.locked) return texts.startLocked(platformName);
  if (state.keepInTray && state.tray) return texts.startQuietly(platformName);
  return texts.startOpens(platformName);
}

export interface TraySwitch {
  checked: boolean;
  disabled: boolean;
  description: string;
}

// Keeping Lumarth in the tray means nothing on a desktop that shows no tray icons, whatever the
// stored setting says.
export function tray_switch(keepInTray: boolean | undefined, tray: boolean | undefined): TraySwitch {
  if (tray === false) return { checked: false, disabled: true, description: texts.noTray };
  return { checked: keepInTray === true && tray === true, disabled: keepInTray === undefined || tray === undefined, description: texts.trayText };
}
