// The program's commands, one method each, with the argument names the command layer decodes.
// Replies the frame depends on are checked here, so a program and an interface of different
// versions fail with a clear error instead of rendering half a screen.
import { type Channel, CommandError, type JsonArgs, invoke_command } from "./ipc";
import * as c from "./contract/reply_check";

export const AuthStatus = c.record({
  signedIn: c.boolean,
  email: c.nullable(c.string),
  userId: c.nullable(c.string),
  twoFactorRequired: c.boolean,
});
export type AuthStatus = c.Checked<typeof AuthStatus>;

export const SIGNED_OUT: AuthStatus = Object.freeze({
  signedIn: false,
  email: null,
  userId: null,
  twoFactorRequired: false,
});

export const Settings = c.record({
  apiBaseUrl: c.string,
  motion: c.one_of(["system", "reduced"]),
  interfaceSize: c.one_of(["auto", "90", "100", "110", "125"]),
  keepInTray: c.boolean,
  notifications: c.record({ watch: c.boolean, canary: c.boolean, mailSecurity: c.boolean }),
});
export type Settings = c.Checked<typeof Settings>;

export const UpdateStatus = c.variants("state", {
  notConfigured: c.record({ state: c.literal("notConfigured"), version: c.string }),
  upToDate: c.record({ state: c.literal("upToDate"), version: c.string }),
  store: c.record({ state: c.literal("store"), version: c.string }),
  available: c.record({
    state: c.literal("available"),
    version: c.string,
    current: c.string,
    notes: c.nullable(c.string),
  }),
});
export type UpdateStatus = c.Checked<typeof UpdateStatus>;

export const AppInfo = c.record({
  os: c.string,
  package: c.string,
  tray: c.boolean,
  version: c.string,
});
export type AppInfo = c.Checked<typeof AppInfo>;

// Start at login as a store install reports it: `locked` when the store's own start-up task
// decides and the interface may only show the state.
export const StartupState = c.record({ enabled: c.boolean, locked: c.boolean });
export type StartupState = c.Checked<typeof StartupState>;

// What save_text answers: the path written, or null when the user cancelled the dialog.
export const SavedPath = c.nullable(c.string);
export type SaveKind = "data-export" | "backup-codes";

// Commands that answer nothing the interface reads still answer null; anything else means a
// program of another version.
const Nothing = c.nothing;

export type LogLevel = "error" | "warn" | "security" | "info";

const call = <T = unknown>(cmd: string, args?: JsonArgs) => invoke_command<T>(cmd, args);
const checked =
  <T>(check: c.Check<T>, cmd: string) =>
  async (args?: JsonArgs): Promise<T> =>
    c.check_reply(check, await call(cmd, args));

const authStatus = checked(AuthStatus, "auth_status");
const authLogin = checked(AuthStatus, "auth_login");
const authLogin2fa = checked(AuthStatus, "auth_login_2fa");
const authRegister = checked(AuthStatus, "auth_register");
const settingsGet = checked(Settings, "settings_get");
const settingsUpdate = checked(Settings, "settings_update");
const updateCheck = checked(UpdateStatus, "update_check");
const appInfo = checked(AppInfo, "app_info");
const storeStartupGet = checked(StartupState, "store_startup_get");
const storeStartupSet = checked(StartupState, "store_startup_set");
const saveText = checked(SavedPath, "save_text");
const clearThisPc = checked(Nothing, "clear_this_pc");
const authLogout = checked(Nothing, "auth_logout");
const autostartIsEnabled = checked(c.boolean, "plugin:autostart|is_enabled");

// The UTC calendar date (2025-01-31) that names a saved export.
export function utc_date(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

export const commands = {
  appReady: () => call<void>("app_ready"),
  appInfo: () => appInfo(),
  updateCheck: () => updateCheck(),
  updateInstall: () => call<null>("update_install"),
  storeStartupGet: () => storeStartupGet(),
  storeStartupSet: (on: boolean) => storeStartupSet({ on }),
  settingsGet: () => settingsGet(),
  settingsUpdate: (settings: Settings) => settingsUpdate({ settings }),
  openLogFolder: () => call<void>("open_log_folder"),
  clearThisPc: async (): Promise<void> => {
    await clearThisPc();
  },
  mailPresets: () => call("mail_presets"),
  mailLocal: () => call("mail_local"),
  mailDetect: (address: string) => call("mail_detect", { address }),
  mailFindSettings: (address: string) => call("mail_find_settings", { address }),
  mailConnect: (input: JsonArgs, progress: Channel) => call("mail_connect", { input, progress }),
  mailScan: (mailboxId: string) => call("mail_scan", { mailboxId }),
  mailForget: (mailboxId: string) => call("mail_forget", { mailboxId }),
  installedBrowsers: () => call("installed_browsers"),
  revealExtensionFolder: () => call<void>("reveal_extension_folder"),
  extensionFolder: () => call("extension_folder"),
  bridgeStatus: () => call("bridge_status"),
  openBrowserExtensions: (browser: string) => call<void>("open_browser_extensions", { browser }),
  openBrowserStore: (browser: string) => call<void>("open_browser_store", { browser }),
  // null accepts the next pairing from any browser.
  bridgeExpect: (browser: string | null) => call("bridge_expect", { browser }),
  bridgeAnswer: (requestId: string, accept: boolean) =>
    call("bridge_answer", { requestId, accept }),
  authStatus: () => authStatus(),
  authLogout: async (): Promise<void> => {
    await authLogout();
  },
  authLogin: (email: string, password: string) => authLogin({ email, password }),
  authRegister: (email: string, password: string) => authRegister({ email, password }),
  authLogin2fa: (code: string) => authLogin2fa({ code }),
  authReset: (link: string, password: string) => call<null>("auth_reset", { link, password }),
  saveText: (kind: SaveKind, contents: string, date: string = utc_date()) =>
    saveText({ kind, contents, date }),
  // The path written, or null when the user cancelled the save dialog.
  saveDocument: (name: string, contentsBase64: string) =>
    call<string | null>("save_document", { name, contentsBase64 }),
  passwordCheck: (password: string) => call("password_check", { password }),
  postAnalyze: (path: string) => call("post_analyze", { path }),
  postExport: (source: string, destination: string, redactions: unknown[]) =>
    call("post_export", { source, destination, redactions }),
  relayPrepareKey: () => call("relay_prepare_key"),
  relayWireguardInstalled: () => call<boolean>("relay_wireguard_installed"),
  relayWriteConfig: (requestId: string, config: JsonArgs, destination: string) =>
    call("relay_write_config", { requestId, config, destination }),
  // The log is best effort: a failure here must never become a second failure on screen.
  log: async (level: LogLevel, event: string, fields: JsonArgs = {}): Promise<void> => {
    try {
      await call("log_event", { level, event, fields });
    } catch {
      // ignored on purpose
    }
  },
};

// The shell's own plug-in commands that the interface uses directly.
export const shell = {
  // Only web and mail addresses leave the program. Anything else is refused here already, as the
  // program's opener would refuse it (INTERNAL), so a page can say that the link couldn't be opened.
  openUrl: async (url: string, options: { mailto?: boolean } = {}): Promise<void> => {
    if (!is_openable_url(url, options)) throw new CommandError({ code: "INTERNAL", retryable: false });
    await call("plugin:opener|open_url", { url });
  },
  revealItems: (paths: string[]) => call<void>("plugin:opener|reveal_item_in_dir", { paths }),
  // The desktop's save dialog: the chosen path, or null when the user cancelled.
  saveDialog: (options: { title?: string; defaultPath?: string; filters?: { name: string; extensions: string[] }[] }) =>
    call<string | null>("plugin:dialog|save", { options }),
  minimize: () => call<void>("plugin:window|minimize"),
  toggleMaximize: () => call<void>("plugin:window|toggle_maximize"),
  close: () => call<void>("plugin:window|close"),
  startDragging: () => call<void>("plugin:window|start_dragging"),
  notificationPermissionGranted: () => call<boolean>("plugin:notification|is_permission_granted"),
  // Start at login (an autostart entry that starts the program with --minimized).
  autostartIsEnabled: () => autostartIsEnabled(),
  autostartEnable: async (): Promise<void> => {
    await call("plugin:autostart|enable");
  },
  autostartDisable: async (): Promise<void> => {
    await call("plugin:autostart|disable");
  },
  // The desktop's open dialog for one file: the chosen path, or null when the user cancelled.
  openDialog: (options: { title?: string; filters?: { name: string; extensions: string[] }[] }) =>
    call<string | null>("plugin:dialog|open", { options: { ...options, multiple: false, directory: false } }),
  // The web view's clipboard; a refusal (no permission, no focus) arrives as INTERNAL.
  copyText: async (text: string): Promise<void> => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      throw new CommandError({ code: "INTERNAL", retryable: false });
    }
  },
};

export function is_openable_url(url: string, { mailto = false }: { mailto?: boolean } = {}): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  return (
    parsed.protocol === "https:" || parsed.protocol === "http:" || (mailto && parsed.protocol === "mailto:")
  );
}
