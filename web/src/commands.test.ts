import { describe, expect, test } from "vitest";

import { commands, shell } from "./commands";
import { z } from "./contract/zod";
import { CommandError } from "./ipc";
import { install_bridge } from "./test/bridge_double";

describe("opening a link in the system browser", () => {
  test.each([
    { name: "a web page", url: "https://lumarth.app/account/support", mailto: false, opened: true },
    { name: "a plain http page", url: "http://localhost:8080/", mailto: false, opened: true },
    { name: "a mail address where the page allows one", url: "mailto:support@lumarth.app", mailto: true, opened: true },
    { name: "a mail address where the page does not", url: "mailto:support@lumarth.app", mailto: false, opened: false },
    { name: "script", url: "javascript:alert(1)", mailto: true, opened: false },
    { name: "a local file", url: "file:///etc/passwd", mailto: false, opened: false },
    { name: "no address at all", url: "lumarth.app", mailto: false, opened: false },
  ])("$name", async ({ url, mailto, opened }) => {
    const bridge = install_bridge({ "plugin:opener|open_url": () => null });
    const result = shell.openUrl(url, { mailto });
    if (opened) {
      await expect(result).resolves.toBeUndefined();
      expect(bridge.calls).toEqual([{ cmd: "plugin:opener|open_url", args: { url } }]);
    } else {
      // Refused before it reaches the program, and said to the caller.
      const error = await result.catch((thrown: unknown) => thrown);
      expect(error).toBeInstanceOf(CommandError);
      expect((error as CommandError).detail).toEqual({ code: "INTERNAL", retryable: false });
      expect(bridge.calls).toEqual([]);
    }
  });

  test("the program's opener refusing the address reaches the caller as a CommandError", async () => {
    install_bridge({
      "plugin:opener|open_url": () => {
        throw "the URL could not be opened";
      },
    });
    const error = await shell.openUrl("https://lumarth.app/").catch((thrown: unknown) => thrown);
    expect(error).toBeInstanceOf(CommandError);
    expect((error as CommandError).code).toBe("INTERNAL");
  });
});

// The replies the frame depends on are checked before anything reads them: a program of another
// version is refused with an error that is not one of the program's own (pages show INTERNAL), and
// a good reply is kept with only the keys the interface knows. The schemas below are the checks
// as the schema library states them; every case must come out of the commands exactly as out of
// the schema.
describe("command replies", () => {
  const AuthStatus = z.object({
    signedIn: z.boolean(),
    email: z.string().nullable(),
    userId: z.string().nullable(),
    twoFactorRequired: z.boolean(),
  });
  const Settings = z.object({
    apiBaseUrl: z.string(),
    motion: z.enum(["system", "reduced"]),
    interfaceSize: z.enum(["auto", "90", "100", "110", "125"]),
    keepInTray: z.boolean(),
    notifications: z.object({ watch: z.boolean(), canary: z.boolean(), mailSecurity: z.boolean() }),
  });
  const UpdateStatus = z.discriminatedUnion("state", [
    z.object({ state: z.literal("notConfigured"), version: z.string() }),
    z.object({ state: z.literal("upToDate"), version: z.string() }),
    z.object({ state: z.literal("store"), version: z.string() }),
    z.object({ state: z.literal("available"), version: z.string(), current: z.string(), notes: z.string().nullable() }),
  ]);
  const AppInfo = z.object({ os: z.string(), package: z.string(), tray: z.boolean(), version: z.string() });
  const StartupState = z.object({ enabled: z.boolean(), locked: z.boolean() });

  const SIGNED_IN = { signedIn: true, email: "a@b.test", userId: "u1", twoFactorRequired: false };
  const SETTINGS = {
    apiBaseUrl: "https://api.lumarth.app",
    motion: "system",
    interfaceSize: "auto",
    keepInTray: false,
    notifications: { watch: true, canary: true, mailSecurity: false },
  };
  const INFO = { os: "linux", package: "deb", tray: true, version: "0.3.5" };

  type Case = { name: string; cmd: string; run: () => Promise<unknown>; schema: z.ZodType; reply: unknown };
  const auth = (name: string, reply: unknown): Case => ({ name, cmd: "auth_status", run: commands.authStatus, schema: AuthStatus, reply });
  const settings = (name: string, reply: unknown): Case => ({ name, cmd: "settings_get", run: commands.settingsGet, schema: Settings, reply });
  const update = (name: string, reply: unknown): Case => ({ name, cmd: "update_check", run: commands.updateCheck, schema: UpdateStatus, reply });
  const info = (name: string, reply: unknown): Case => ({ name, cmd: "app_info", run: commands.appInfo, schema: AppInfo, reply });
  const startup = (name: string, reply: unknown): Case => ({ name, cmd: "store_startup_get", run: commands.storeStartupGet, schema: StartupState, reply });
  const saved = (name: string, reply: unknown): Case => ({ name, cmd: "save_text", run: () => commands.saveText("data-export", "x", "2025-01-31"), schema: z.string().nullable(), reply });
  const nothing = (name: string, reply: unknown): Case => ({ name, cmd: "auth_logout", run: commands.authLogout, schema: z.null(), reply });
  const autostart = (name: string, reply: unknown): Case => ({ name, cmd: "plugin:autostart|is_enabled", run: shell.autostartIsEnabled, schema: z.boolean(), reply });

  const cases: Case[] = [
    auth("account status", SIGNED_IN),
    auth("signed out, nulls", { signedIn: false, email: null, userId: null, twoFactorRequired: false }),
    auth("with a key this version does not know", { ...SIGNED_IN, plan: "pro" }),
    auth("a key missing", { signedIn: true, email: "a@b.test", twoFactorRequired: false }),
    auth("a key present but undefined", { ...SIGNED_IN, userId: undefined }),
    auth("a boolean as a string", { ...SIGNED_IN, signedIn: "true" }),
    auth("an address as a number", { ...SIGNED_IN, email: 7 }),
    auth("null", null),
    auth("an array", [SIGNED_IN]),
    auth("a string", "signed in"),
    settings("settings", SETTINGS),
    settings("every interface size", { ...SETTINGS, interfaceSize: "125", motion: "reduced" }),
    settings("an unknown motion", { ...SETTINGS, motion: "fast" }),
    settings("a size as a number", { ...SETTINGS, interfaceSize: 100 }),
    settings("notifications missing a switch", { ...SETTINGS, notifications: { watch: true, canary: true } }),
    settings("notifications as a list", { ...SETTINGS, notifications: [] }),
    settings("an unknown key inside notifications", { ...SETTINGS, notifications: { ...SETTINGS.notifications, sound: true } }),
    update("not configured", { state: "notConfigured", version: "0.3.5" }),
    update("up to date, with more", { state: "upToDate", version: "0.3.5", checkedAt: 1 }),
    update("from a store", { state: "store", version: "0.3.5" }),
    update("available", { state: "available", version: "0.4.0", current: "0.3.5", notes: null }),
    update("available without its notes", { state: "available", version: "0.4.0", current: "0.3.5" }),
    update("an unknown state", { state: "downloading", version: "0.4.0" }),
    update("no state", { version: "0.4.0" }),
    update("a state of another type", { state: 1, version: "0.4.0" }),
    info("program information", INFO),
    info("tray as a number", { ...INFO, tray: 1 }),
    startup("start at login", { enabled: true, locked: false }),
    startup("start at login, half", { enabled: true }),
    saved("a saved path", "/home/u/export.json"),
    saved("cancelled", null),
    saved("a path as an object", { path: "/home/u/export.json" }),
    nothing("nothing", null),
    nothing("something where nothing was expected", { ok: true }),
    nothing("false where nothing was expected", false),
    autostart("on", true),
    autostart("a string", "yes"),
  ];

  test.each(cases)("$name ($cmd)", async ({ cmd, run, schema, reply }) => {
    install_bridge({ [cmd]: () => reply });
    const expected = schema.safeParse(reply);
    const outcome = await run().then(
      (value) => ({ ok: true as const, value }),
      (error: unknown) => ({ ok: false as const, error }),
    );
    expect(outcome.ok).toBe(expected.success);
    if (outcome.ok) {
      // What the command answers is what the schema keeps, not the reply itself.
      expect(outcome.value).toStrictEqual(cmd === "auth_logout" ? undefined : expected.data);
    } else {
      expect(outcome.error).toBeInstanceOf(Error);
      expect(outcome.error).not.toBeInstanceOf(CommandError);
    }
  });
});
