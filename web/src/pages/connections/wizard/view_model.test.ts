import { describe, expect, test } from "vitest";

import { CommandError } from "../../../ipc";
import { HELP, provider_guide, step_parts } from "./guides";
import {
  Attempts,
  type Discovered,
  type MailPreset,
  can_connect,
  check_summary,
  connect_advice,
  connect_input,
  offered,
  progress_rows,
  provider_state,
  shown_domain,
  shown_provider_name,
  strip_blanks,
  valid_address,
  valid_port,
  wizard_view,
} from "./view_model";

const PRESETS: MailPreset[] = [
  { id: "gmail", name: "Gmail", methods: ["google", "app_password"] },
  { id: "outlook", name: "Outlook, Hotmail, Live", methods: ["microsoft"] },
  { id: "gmx", name: "GMX", methods: ["app_password"] },
  { id: "gmxcom", name: "GMX.com", methods: ["app_password"] },
  { id: "webde", name: "WEB.DE", methods: ["app_password"] },
  { id: "icloud", name: "iCloud Mail", methods: ["app_password"] },
  { id: "mailboxorg", name: "mailbox.org", methods: ["app_password"] },
  { id: "imap", name: "Other (IMAP)", methods: ["app_password"] },
];
const preset = (id: string) => PRESETS.find((p) => p.id === id)!;
const fail = (code: string) => new CommandError({ code, retryable: false });

const found = (over: Partial<Discovered> = {}): Discovered => ({
  domain: "mail.example",
  provider: null,
  name: null,
  server: null,
  via: "none",
  starttlsOnly: false,
  ...over,
});

describe("address and port", () => {
  test.each([
    ["anna@example.org", true],
    ["  anna@example.org  ", true],
    ["anna@mail.example.co.uk", true],
    ["anna@example", false],
    ["anna example@example.org", false],
    ["@example.org", false],
    ["anna@@example.org", false],
    ["", false],
  ])("address %j valid: %s", (address, valid) => {
    expect(valid_address(address)).toBe(valid);
  });

  test.each([
    ["993", true],
    ["1", true],
    ["65535", true],
    ["0", false],
    ["65536", false],
    ["993.5", false],
    ["1e3", false],
    [" 993", false],
    ["", false],
  ])("port %j valid: %s", (port, valid) => {
    expect(valid_port(port)).toBe(valid);
  });

  test("an app password pasted in groups keeps only its letters", () => {
    expect(strip_blanks(" abcd efgh\tijkl mnop ")).toBe("abcdefghijklmnop");
  });
});

describe("provider state", () => {
  const base = {
    presets: PRESETS,
    chosen: null,
    manual: false,
    detected: undefined,
    detectFailed: false,
    found: undefined,
    prefillProvider: null,
  };
  const rows = [
    { name: "a chosen preset wins over anything found", over: { chosen: "gmx", detected: found({ provider: "gmail" }) }, kind: "ready", preset: "gmx" },
    { name: "manual entry is the custom server", over: { manual: true, detected: found({ provider: "gmail" }) }, kind: "ready", preset: "imap" },
    { name: "detection failed on a reconnect: the pre-filled provider's form", over: { detectFailed: true, prefillProvider: "webde" }, kind: "ready", preset: "webde" },
    { name: "detection failed, pre-filled custom server: the failure", over: { detectFailed: true, prefillProvider: "imap" }, kind: "failed" },
    { name: "detection failed without a pre-fill: the failure", over: { detectFailed: true }, kind: "failed" },
    { name: "nothing yet: looking", over: {}, kind: "looking" },
    { name: "Proton", over: { detected: found({ provider: "proton" }) }, kind: "proton" },
    { name: "a known provider", over: { detected: found({ provider: "icloud" }) }, kind: "ready", preset: "icloud" },
    { name: "nothing found, pre-filled provider", over: { detected: found(), prefillProvider: "gmx" }, kind: "ready", preset: "gmx" },
    { name: "STARTTLS only", over: { detected: found(), found: found({ starttlsOnly: true, name: "Example Mail" }) }, kind: "starttls" },
    { name: "nothing found yet: unknown", over: { detected: found() }, kind: "unknown" },
    { name: "the lookup found nothing either: the custom form, marked not found", over: { detected: found(), found: found({ via: "none" }) }, kind: "ready", preset: "imap", notFound: true },
  ];
  test.each(rows)("$name", ({ over, kind, preset: id, notFound }) => {
    const state = provider_state({ ...base, ...over });
    expect(state.kind).toBe(kind);
    if (state.kind === "ready") {
      expect(state.preset.id).toBe(id);
      expect(state.notFound).toBe(notFound ?? false);
    }
  });

  test("a custom server found by the lookup is used; a preset's server never is", () => {
    const server = { host: "imap.mail.example", port: 993 };
    const custom = provider_state({ ...base, detected: found(), found: found({ provider: "imap", server, via: "ispdb" }) });
    expect(custom).toMatchObject({ kind: "ready", preset: { id: "imap" }, server });
    const gmx = provider_state({ ...base, detected: found({ provider: "gmx", server }) });
    expect(gmx).toMatchObject({ kind: "ready", preset: { id: "gmx" }, server: null });
  });

  test("domain and provider name shown", () => {
    const settings = found({ domain: "firma.example", name: "Firma Mail", provider: "imap" });
    const state = provider_state({ ...base, detected: settings });
    expect(shown_domain(settings, "a@b.example")).toBe("firma.example");
    expect(shown_domain(undefined, "x@y@typed.example")).toBe("typed.example");
    expect(shown_provider_name(state, settings, null)).toBe("Firma Mail");
    // A chosen preset is named by its own name; the custom server by none.
    expect(shown_provider_name(provider_state({ ...base, chosen: "gmx" }), settings, "gmx")).toBe("GMX");
    expect(shown_provider_name(provider_state({ ...base, chosen: "imap" }), settings, "imap")).toBeNull();
    expect(shown_provider_name({ kind: "proton" }, found({ provider: "proton" }), null)).toBe("Proton Mail");
  });

  test("views in their order", () => {
    const v = { presetsFailed: false, presetsLoaded: true, connected: false, choosing: false, confirmed: null, chosen: null };
    expect(wizard_view({ ...v, presetsFailed: true, connected: true })).toBe("presets_failed");
    expect(wizard_view({ ...v, presetsLoaded: false })).toBe("loading");
    expect(wizard_view({ ...v, connected: true, choosing: true })).toBe("connected");
    expect(wizard_view({ ...v, choosing: true })).toBe("choose");
    expect(wizard_view(v)).toBe("address");
    expect(wizard_view({ ...v, confirmed: "a@b.example" })).toBe("provider");
    expect(wizard_view({ ...v, chosen: "gmx" })).toBe("provider");
  });
});

describe("the form", () => {
  const noOauth = { google: false, microsoft: false };

  test("without Google sign-in gmail offers the app password only; outlook offers nothing", () => {
    expect(offered(preset("gmail"), noOauth, null)).toEqual({ google: false, microsoft: false, appPassword: true, needsServer: false });
    expect(offered(preset("gmail"), { google: true, microsoft: false }, null).google).toBe(true);
    expect(offered(preset("outlook"), noOauth, null)).toEqual({ google: false, microsoft: false, appPassword: false, needsServer: false });
    expect(offered(preset("outlook"), { google: false, microsoft: true }, null).microsoft).toBe(true);
    expect(offered(preset("imap"), noOauth, null).needsServer).toBe(true);
    expect(offered(preset("imap"), noOauth, { host: "imap.x.example", port: 993 }).needsServer).toBe(false);
  });

  const imapOffer = offered(preset("imap"), noOauth, null);
  const ok = { address: "a@b.example", password: "secret", offer: imapOffer, host: "imap.b.example", port: "993", running: false };
  test.each([
    ["everything filled in", {}, true],
    ["port 0", { port: "0" }, false],
    ["port 65536", { port: "65536" }, false],
    ["a fractional port", { port: "99.3" }, false],
    ["a blank host", { host: "  " }, false],
    ["no password", { password: "" }, false],
    ["an invalid address", { address: "a@b" }, false],
    ["while connecting", { running: true }, false],
  ])("custom server, %s: Connect enabled %s", (_name, over, enabled) => {
    expect(can_connect({ ...ok, ...over })).toBe(enabled);
  });

  test("a preset needs no server fields", () => {
    expect(can_connect({ ...ok, offer: offered(preset("gmx"), noOauth, null), host: "", port: "" })).toBe(true);
  });

  test("the connection input: the port as a number, the server only for the custom preset", () => {
    const typed = { address: "a@b.example", password: "pw", host: " imap.b.example ", port: "1993" };
    expect(connect_input({ preset: preset("imap"), method: "app_password", server: null, ...typed })).toEqual({
      provider: "imap",
      address: "a@b.example",
      method: "app_password",
      password: "pw",
      host: "imap.b.example",
      port: 1993,
    });
    // A detected server wins over what the fields hold.
    expect(connect_input({ preset: preset("imap"), method: "app_password", server: { host: "imap.found.example", port: 993 }, ...typed })).toMatchObject({
      host: "imap.found.example",
      port: 993,
    });
    expect(connect_input({ preset: preset("gmail"), method: "google", server: null, ...typed })).toEqual({
      provider: "gmail",
      address: "a@b.example",
      method: "google",
      password: null,
      host: null,
      port: null,
    });
  });
});

describe("progress", () => {
  const status = (rows: ReturnType<typeof progress_rows>) => rows.map((r) => `${r.stage}:${r.status}`);

  test("a failure after signing in: connecting done, signing in failed", () => {
    expect(status(progress_rows({ oauth: false, reached: "signing_in", finished: false, failed: true }))).toEqual([
      "connecting:done",
      "signing_in:failed",
      "opening_inbox:waiting",
      "done:waiting",
    ]);
  });

  test("nothing reached yet, a browser sign-in, and a finished connection", () => {
    expect(status(progress_rows({ oauth: true, reached: null, finished: false, failed: false }))).toEqual([
      "browser:current",
      "connecting:waiting",
      "signing_in:waiting",
      "opening_inbox:waiting",
      "done:waiting",
    ]);
    expect(progress_rows({ oauth: false, reached: "opening_inbox", finished: true, failed: false }).every((r) => r.status === "done")).toBe(true);
    expect(progress_rows({ oauth: false, reached: null, finished: false, failed: false }).map((r) => r.label)).toEqual([
      "Connecting",
      "Signing in",
      "Opening your inbox",
      "Done",
    ]);
  });

  test("stages of an earlier attempt do not move the next one", () => {
    const attempts = new Attempts();
    let shown: string | null = null;
    const report = (token: number) => (stage: string) => {
      if (attempts.is_current(token)) shown = stage;
    };
    const first = report(attempts.begin());
    first("connecting");
    const second = report(attempts.begin());
    shown = null;
    // The timed-out first attempt is still running in the program and reports on.
    first("signing_in");
    expect(shown).toBeNull();
    second("connecting");
    first("opening_inbox");
    expect(shown).toBe("connecting");
  });
});

describe("advice after a failed connection", () => {
  const rows = [
    { name: "GMX sign-in refused", code: "MAIL_SIGN_IN_FAILED", guide: "gmxcom", pname: "GMX.com", text: "GMX didn’t accept the sign-in. Check the password, and that IMAP is turned on in your GMX settings.", url: HELP.gmxcom.imap },
    { name: "WEB.DE sign-in refused", code: "MAIL_SIGN_IN_FAILED", guide: "webde", pname: "WEB.DE", text: "WEB.DE didn’t accept the sign-in. Check the password, and that IMAP is turned on in your WEB.DE settings.", url: HELP.webde.imap },
    { name: "Google app password refused", code: "MAIL_SIGN_IN_FAILED", guide: "gmail", pname: "Gmail", text: "Google didn’t accept that app password. Copy all 16 letters again, or create a new one.", url: HELP.google.appPassword },
    { name: "mailbox.org refused", code: "MAIL_SIGN_IN_FAILED", guide: "mailboxorg", pname: "mailbox.org", text: "mailbox.org didn’t accept that password. If two-factor sign-in is on, use an app password.", url: null },
    { name: "custom server refused", code: "MAIL_SIGN_IN_FAILED", guide: "imap", pname: null, text: "The mailbox didn’t accept the sign-in. Check the address and the password.", url: null },
    { name: "Apple wants an app-specific password", code: "MAIL_APP_PASSWORD_REQUIRED", guide: "icloud", pname: "iCloud Mail", text: "Apple wants an app-specific password here, not your normal password. Create one and paste it.", url: HELP.icloud.appPassword },
    { name: "custom server wants an app password", code: "MAIL_APP_PASSWORD_REQUIRED", guide: "imap", pname: null, text: "Your mail provider wants an app password here, not your normal password. Create one in your account’s security settings.", url: null },
    { name: "Gmail IMAP off", code: "MAIL_IMAP_DISABLED", guide: "gmail", pname: "Gmail", text: "IMAP is turned off for this account. For work or school accounts, the admin decides: ask them to turn IMAP on.", url: HELP.google.adminImap },
    { name: "Outlook IMAP off", code: "MAIL_IMAP_DISABLED", guide: "outlook", pname: "Outlook, Hotmail, Live", text: "IMAP is turned off. Turn it on in Outlook.com settings, then try again.", url: HELP.outlook.imap },
    { name: "Google blocked", code: "MAIL_SIGN_IN_BLOCKED", guide: "gmail", pname: "Gmail", text: "Google blocked the sign-in as unusual. Open your Google Account, confirm it was you, then try again.", url: HELP.google.securityActivity },
    { name: "custom server unreachable", code: "MAIL_SERVER_UNREACHABLE", guide: "imap", pname: null, text: "Lumarth couldn’t reach that server. Check the server name, the port (usually 993) and your internet connection.", url: null },
    { name: "GMX unreachable", code: "MAIL_SERVER_UNREACHABLE", guide: "gmx", pname: "GMX", text: "Lumarth couldn’t reach GMX’s mail server. Check your internet connection. A firewall or antivirus can block mail apps: allow Lumarth, then try again.", url: null },
    { name: "any other code", code: "MAIL_TLS_UNAVAILABLE", guide: "gmx", pname: "GMX", text: "Lumarth couldn’t open a secure connection to this server. It connects only with SSL/TLS (usually port 993) and a valid certificate; STARTTLS isn’t supported yet.", url: null },
  ];
  test.each(rows)("$name", ({ code, guide, pname, text, url }) => {
    const advice = connect_advice(fail(code), guide, pname);
    expect(advice.text).toBe(text);
    expect(advice.link?.url ?? null).toBe(url);
  });
});

describe("guides", () => {
  test("every help link is an https page", () => {
    for (const group of Object.values(HELP)) {
      for (const url of Object.values(group)) expect(new URL(url).protocol).toBe("https:");
    }
  });

  test("steps with the link first, with a comma, and with the link last", () => {
    const gmail = provider_guide("gmail", "Gmail")!;
    expect(step_parts(gmail.steps[0]!)).toMatchObject({ before: "", after: " if it isn’t on yet. App passwords need it." });
    const icloud = provider_guide("icloud", "iCloud Mail")!;
    expect(step_parts(icloud.steps[0]!).after).toBe(", go to Sign-In and Security → App-Specific Passwords, create one, and paste it below.");
    const gmx = provider_guide("gmxcom", "GMX.com")!;
    expect(gmx.lead).toBe("GMX lets apps in only after you turn on IMAP.");
    expect(step_parts(gmx.steps[0]!)).toMatchObject({ before: "Turn on POP3/IMAP access in your GMX mail settings. ", after: "" });
    expect(provider_guide("webde", "WEB.DE")!.lead).toBe("WEB.DE lets apps in only after you turn on IMAP.");
    expect(provider_guide("imap", "Other (IMAP)")!.steps).toEqual([]);
  });
});

test("the check's summary names security emails only when there are some", () => {
  expect(check_summary({ messages: 1200, findings: 35, alerts: 0 })).toBe("Checked 1,200 emails: 35 services found.");
  expect(check_summary({ messages: 12, findings: 3, alerts: 2 })).toBe(
    "Checked 12 emails: 3 services found, 2 security emails to look at in Watch.",
  );
});
