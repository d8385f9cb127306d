// What the mailbox wizard shows, worked out without React: address checks, the provider state
// from what detection found, the form's rules, the progress list and the failure advice.
import { error_code, error_text } from "../../../ui/base/error_text";
import { z } from "../../../contract/zod_mini";
import { HELP, type HelpLink, guide_name, provider_guide } from "./guides";
import { texts } from "./texts";

export const AuthMethod = z.enum(["app_password", "google", "microsoft"]);
export type AuthMethod = z.output<typeof AuthMethod>;

export const MailPresets = z.object({
  oauth: z.object({ google: z.boolean(), microsoft: z.boolean() }),
  presets: z.array(z.object({ id: z.string(), name: z.string(), methods: z.array(AuthMethod) })),
});
export type MailPresets = z.output<typeof MailPresets>;
export type MailPreset = MailPresets["presets"][number];

export const MailServer = z.object({ host: z.string(), port: z.number().check(z.int(), z.gte(0), z.lte(65535)) });
export type MailServer = z.output<typeof MailServer>;

export const Discovered = z.object({
  domain: z.string(),
  provider: z.nullable(z.string()),
  name: z.nullable(z.string()),
  server: z.nullable(MailServer),
  via: z.string(),
  starttlsOnly: z.boolean(),
});
export type Discovered = z.output<typeof Discovered>;

export const ScanSummary = z.object({
  messages: z.number().check(z.int(), z.gte(0)),
  findings: z.number().check(z.int(), z.gte(0)),
  alerts: z.number().check(z.int(), z.gte(0)),
});
export type ScanSummary = z.output<typeof ScanSummary>;

export const ConnectedMailbox = z.looseObject({ id: z.string(), address: z.optional(z.string()) });
export type ConnectedMailbox = z.output<typeof ConnectedMailbox>;

export const STAGES = ["browser", "connecting", "signing_in", "opening_inbox", "done"] as const;
export type Stage = (typeof STAGES)[number];

export function is_stage(value: unknown): value is Stage {
  return typeof value === "string" && (STAGES as readonly string[]).includes(value);
}

// Something without blanks or "@", "@", something, ".", something.
export function valid_address(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text.trim());
}

// The part after the last "@".
export function address_domain(address: string): string {
  const at = address.lastIndexOf("@");
  return at < 0 ? "" : address.slice(at + 1).trim();
}

// A whole number from 1 to 65535, written in digits only.
export function valid_port(text: string): boolean {
  if (!/^\d{1,5}$/.test(text)) return false;
  const port = Number(text);
  return port >= 1 && port <= 65535;
}

// App passwords are shown in groups of four; the blanks are not part of them.
export function strip_blanks(text: string): string {
  return text.replace(/\s+/g, "");
}

export type ProviderState =
  | { readonly kind: "ready"; readonly preset: MailPreset; readonly server: MailServer | null; readonly notFound: boolean }
  | { readonly kind: "failed"; readonly error: unknown }
  | { readonly kind: "looking" }
  | { readonly kind: "proton" }
  | { readonly kind: "starttls" }
  | { readonly kind: "unknown" };

export interface ProviderInput {
  readonly presets: readonly MailPreset[];
  readonly chosen: string | null;
  readonly manual: boolean;
  // mail_detect: its reply, or its failure.
  readonly detected: Discovered | undefined;
  readonly detectFailed: boolean;
  readonly detectError?: unknown;
  // mail_find_settings' reply, once it answered.
  readonly found: Discovered | undefined;
  readonly prefillProvider: string | null;
}

export function provider_state(input: ProviderInput): ProviderState {
  const preset = (id: string | null | undefined) => input.presets.find((p) => p.id === id);
  const ready = (p: MailPreset, server: MailServer | null = null, notFound = false): ProviderState => ({
    kind: "ready",
    preset: p,
    server,
    notFound,
  });
  const chosen = preset(input.chosen);
  if (chosen !== undefined) return ready(chosen);
  const imap = preset("imap");
  if (input.manual && imap !== undefined) return ready(imap);
  if (input.detectFailed) {
    const prefilled = preset(input.prefillProvider);
    if (prefilled !== undefined && prefilled.id !== "imap") return ready(prefilled);
    return { kind: "failed", error: input.detectError };
  }
  const settings = input.found ?? input.detected;
  if (settings === undefined) return { kind: "looking" };
  if (settings.provider === "proton") return { kind: "proton" };
  const known = preset(settings.provider) ?? preset(input.prefillProvider);
  if (known !== undefined) return ready(known, known.id === "imap" ? settings.server : null);
  if (settings.starttlsOnly) return { kind: "starttls" };
  if (input.found !== undefined && imap !== undefined) return ready(imap, null, true);
  return { kind: "unknown" };
}

// The domain and the provider's name the wizard names at the top.
export function shown_domain(settings: Discovered | undefined, address: string): string {
  return settings?.domain ?? address_domain(address);
}

export function shown_provider_name(
  state: ProviderState,
  settings: Discovered | undefined,
  chosen: string | null,
): string | null {
  if (chosen === null && settings?.name) return settings.name;
  if (state.kind === "proton") return "Proton Mail";
  if (state.kind === "ready" && state.preset.id !== "imap") return state.preset.name;
  return null;
}

export type WizardView = "presets_failed" | "loading" | "connected" | "choose" | "address" | "provider";

export function wizard_view(input: {
  presetsFailed: boolean;
  presetsLoaded: boolean;
  connected: boolean;
  choosing: boolean;
  confirmed: string | null;
  chosen: string | null;
}): WizardView {
  if (input.presetsFailed) return "presets_failed";
  if (!input.presetsLoaded) return "loading";
  if (input.connected) return "connected";
  if (input.choosing) return "choose";
  if (input.confirmed === null && input.chosen === null) return "address";
  return "provider";
}

export interface Offer {
  readonly google: boolean;
  readonly microsoft: boolean;
  readonly appPassword: boolean;
  // The preset "imap" with no server detected: the user types host and port.
  readonly needsServer: boolean;
}

export function offered(preset: MailPreset, oauth: MailPresets["oauth"], server: MailServer | null): Offer {
  return {
    google: preset.methods.includes("google") && oauth.google,
    microsoft: preset.methods.includes("microsoft") && oauth.microsoft,
    appPassword: preset.methods.includes("app_password"),
    needsServer: preset.id === "imap" && server === null,
  };
}

export function can_connect(input: {
  address: string;
  password: string;
  offer: Offer;
  host: string;
  port: string;
  running: boolean;
}): boolean {
  if (input.running || !input.offer.appPassword) return false;
  if (!valid_address(input.address) || input.password === "") return false;
  if (input.offer.needsServer) return input.host.trim() !== "" && valid_port(input.port);
  return true;
}

export interface ConnectInput {
  readonly provider: string;
  readonly address: string;
  readonly method: AuthMethod;
  readonly password: string | null;
  readonly host: string | null;
  readonly port: number | null;
}

// What mail_connect receives. The port goes as a number: the program takes an integer.
export function connect_input(input: {
  preset: MailPreset;
  address: string;
  method: AuthMethod;
  password: string;
  server: MailServer | null;
  host: string;
  port: string;
}): ConnectInput {
  const imap = input.preset.id === "imap";
  return {
    provider: input.preset.id,
    address: input.address,
    method: input.method,
    password: input.method === "app_password" ? input.password : null,
    host: imap ? (input.server?.host ?? input.host.trim()) : null,
    port: imap ? (input.server?.port ?? Number(input.port)) : null,
  };
}

// Each attempt has a token; progress messages carry the token of the attempt that opened their
// channel, and only the current attempt's move the list. An attempt that timed out keeps running
// in the program and may still report stages, which must not show on the next one.
export class Attempts {
  private current = 0;

  begin(): number {
    this.current += 1;
    return this.current;
  }

  is_current(token: number): boolean {
    return token === this.current;
  }
}

export type StageStatus = "done" | "current" | "failed" | "waiting";

export interface ProgressRow {
  readonly stage: Stage;
  readonly label: string;
  readonly status: StageStatus;
}

// The progress list: stages before the one reached are done, the one reached is current (or
// failed), later ones wait; once finished, all are done.
export function progress_rows(input: {
  oauth: boolean;
  reached: Stage | null;
  finished: boolean;
  failed: boolean;
}): ProgressRow[] {
  const stages = STAGES.filter((s) => s !== "browser" || input.oauth);
  const index = input.reached === null ? 0 : Math.max(0, stages.indexOf(input.reached));
  const position = input.finished ? stages.length : index;
  return stages.map((stage, i) => ({
    stage,
    label: texts.stages[stage],
    status: i < position ? "done" : i > position ? "waiting" : input.failed ? "failed" : "current",
  }));
}

export interface Advice {
  readonly text: string;
  readonly link: HelpLink | null;
}

const IMAP_BRANDS = ["gmx", "gmxcom", "webde", "freenet"] as const;
const imap_link = (id: string): HelpLink | null => {
  const url =
    id === "gmx" ? HELP.gmx.imap
    : id === "gmxcom" ? HELP.gmxcom.imap
    : id === "webde" ? HELP.webde.imap
    : id === "freenet" ? HELP.freenet.imap
    : id === "outlook" ? HELP.outlook.imap
    : null;
  return url === null ? null : { label: "How to turn on IMAP", url };
};

const APP_PASSWORD_LINKS: Readonly<Record<string, HelpLink>> = {
  gmail: { label: "Create an app password", url: HELP.google.appPassword },
  yahoo: { label: "Create an app password", url: HELP.yahoo.appPassword },
  aol: { label: "Create an app password", url: HELP.aol.appPassword },
  icloud: { label: "Create an app-specific password", url: HELP.icloud.appPassword },
  gmx: { label: "Create an app password", url: HELP.gmx.appPassword },
  gmxcom: { label: "Create an app password", url: HELP.gmxcom.appPassword },
  webde: { label: "Create an app password", url: HELP.webde.appPassword },
  mailboxorg: { label: "Create an app password", url: HELP.mailboxorg.help },
  posteo: { label: "Create an app password", url: HELP.posteo.appPassword },
};

const APP_PASSWORD_NAMES: Readonly<Record<string, string>> = {
  gmail: "Google",
  yahoo: "Yahoo",
  aol: "AOL",
  icloud: "Apple",
  gmx: "GMX",
  gmxcom: "GMX",
  posteo: "Posteo",
};

// Advice after a failed connection, for the provider's guide (the preset id, or null for none)
// and its display name (null when none is known).
export function connect_advice(error: unknown, guide: string | null, name: string | null): Advice {
  const code = error_code(error);
  const plain = (text: string, link: HelpLink | null = null): Advice => ({ text, link });
  const named = name ?? "";
  const brand = guide === null ? named : guide_name(guide, named);
  const sentence = plain(error_text(error));
  switch (code) {
    case "MAIL_SIGN_IN_FAILED":
      if (guide !== null && (IMAP_BRANDS as readonly string[]).includes(guide)) {
        return plain(
          `${brand} didn’t accept the sign-in. Check the password, and that IMAP is turned on in your ${brand} settings.`,
          imap_link(guide),
        );
      }
      switch (guide) {
        case "gmail":
          return plain(
            "Google didn’t accept that app password. Copy all 16 letters again, or create a new one.",
            APP_PASSWORD_LINKS.gmail,
          );
        case "yahoo":
          return plain("Yahoo didn’t accept that app password. Create a new one and paste it here.");
        case "aol":
          return plain("AOL didn’t accept that app password. Create a new one and paste it here.");
        case "icloud":
          return plain("Apple didn’t accept that password. Use an app-specific password, not your Apple Account password.");
        case "tonline":
          return plain("T-Online didn’t accept that password. Use the password for e-mail programs, not your login password.");
        case "posteo":
          return plain("Posteo didn’t accept that password. Check it, or create a new app password.");
        case "mailboxorg":
          return plain(`${named} didn’t accept that password. If two-factor sign-in is on, use an app password.`);
        default:
          return plain("The mailbox didn’t accept the sign-in. Check the address and the password.");
      }
    case "MAIL_APP_PASSWORD_REQUIRED": {
      if (guide === null || APP_PASSWORD_LINKS[guide] === undefined) return sentence;
      const who = APP_PASSWORD_NAMES[guide] ?? named;
      const what = guide === "icloud" ? "an app-specific password" : "an app password";
      return plain(
        `${who} wants ${what} here, not your normal password. Create one and paste it.`,
        APP_PASSWORD_LINKS[guide]!,
      );
    }
    case "MAIL_IMAP_DISABLED":
      if (guide !== null && (IMAP_BRANDS as readonly string[]).includes(guide)) {
        return plain(`IMAP is turned off. Turn it on in your ${brand} settings, then try again.`, imap_link(guide));
      }
      if (guide === "gmail") {
        return plain(
          "IMAP is turned off for this account. For work or school accounts, the admin decides: ask them to turn IMAP on.",
          { label: "How admins turn on IMAP", url: HELP.google.adminImap },
        );
      }
      if (guide === "outlook") {
        return plain(`IMAP is turned off. Turn it on in ${"Outlook.com"} settings, then try again.`, imap_link("outlook"));
      }
      return sentence;
    case "MAIL_SIGN_IN_BLOCKED":
      if (guide === "gmail") {
        return plain(
          "Google blocked the sign-in as unusual. Open your Google Account, confirm it was you, then try again.",
          { label: "Check recent security activity", url: HELP.google.securityActivity },
        );
      }
      return sentence;
    case "MAIL_SERVER_UNREACHABLE":
      if (guide === null || guide === "imap") {
        return plain(
          "Lumarth couldn’t reach that server. Check the server name, the port (usually 993) and your internet connection.",
        );
      }
      return plain(
        `Lumarth couldn’t reach ${name === null ? "the mail server" : `${name}’s mail server`}. Check your internet connection. A firewall or antivirus can block mail apps: allow Lumarth, then try again.`,
      );
    default:
      return sentence;
  }
}

const count = new Intl.NumberFormat("en-US");

// The line after the first check.
export function check_summary(summary: ScanSummary): string {
  let text = `Checked ${count.format(summary.messages)} emails: ${count.format(summary.findings)} services found`;
  if (summary.alerts > 0) text += `, ${count.format(summary.alerts)} security emails to look at in Watch`;
  return `${text}.`;
}

export { provider_guide };
