// What each provider needs before Lumarth can read its mailbox, and where its own help explains
// it. The help pages are the providers' own (https), opened in the system browser.
export interface HelpLink {
  readonly label: string;
  readonly url: string;
}

export interface GuideStep {
  readonly text: string;
  readonly link: HelpLink | null;
  // Written link first ("Create an app password named Lumarth, …").
  readonly linkFirst: boolean;
}

export interface ProviderGuide {
  readonly id: string;
  readonly lead: string;
  readonly steps: readonly GuideStep[];
  readonly passwordLabel: string;
  readonly passwordHint: string | null;
  // White space is removed from the password as it is typed (app passwords shown in groups).
  readonly strip: boolean;
}

// Microsoft's consumer web mail.
export const WEB_MAIL = "Outlook.com";

export const HELP = {
  google: {
    twoStep: "https://support.google.com/accounts/answer/185839",
    appPassword: "https://myaccount.google.com/apppasswords",
    securityActivity: "https://myaccount.google.com/notifications",
    adminImap: "https://support.google.com/a/answer/105694",
  },
  outlook: {
    imap: "https://support.microsoft.com/en-us/office/pop-imap-and-smtp-settings-for-outlook-com-d088b986-291d-42b8-9564-9c414e2aa040",
  },
  gmx: {
    imap: "https://hilfe.gmx.net/pop-imap/einschalten.html",
    appPassword: "https://hilfe.gmx.net/sicherheit/2fa/anwendungsspezifisches-passwort.html",
  },
  gmxcom: {
    imap: "https://support.gmx.com/pop-imap/toggle.html",
    appPassword: "https://support.gmx.com/security/2fa/application-specific-passwords.html",
  },
  webde: {
    imap: "https://hilfe.web.de/pop-imap/einschalten.html",
    appPassword: "https://hilfe.web.de/sicherheit/2fa/anwendungsspezifisches-passwort.html",
  },
  tonline: {
    emailPassword: "https://www.telekom.de/hilfe/vertrag-meine-daten/login-daten-passwoerter/passwort-aendern",
  },
  yahoo: { appPassword: "https://help.yahoo.com/kb/SLN15241.html" },
  aol: { appPassword: "https://help.aol.com/articles/Create-and-manage-app-password" },
  icloud: {
    account: "https://account.apple.com",
    appPassword: "https://support.apple.com/en-us/102654",
  },
  posteo: { appPassword: "https://posteo.de/en/help" },
  mailboxorg: { help: "https://kb.mailbox.org/en/private/security-and-privacy/e-mail-password" },
  freenet: { imap: "https://hilfe.freenet.de" },
  proton: { bridge: "https://proton.me/mail/bridge" },
} as const;

const link = (label: string, url: string): HelpLink => ({ label, url });
const step = (text: string, help: HelpLink | null = null, linkFirst = false): GuideStep => ({
  text,
  link: help,
  linkFirst,
});

const IMAP_LINK = "How to turn on IMAP";
const APP_PASSWORD_LINK = "Create an app password";

// The name a guide or an advice uses for a provider: "GMX" for both GMX presets, else the
// preset's own display name.
export function guide_name(id: string, presetName: string): string {
  if (id === "gmx" || id === "gmxcom") return "GMX";
  if (id === "freenet") return "freenet";
  return presetName;
}

function imap_brand(id: "gmx" | "gmxcom" | "webde", name: string): ProviderGuide {
  return {
    id,
    lead: `${name} lets apps in only after you turn on IMAP.`,
    steps: [
      step(`Turn on POP3/IMAP access in your ${name} mail settings.`, link(IMAP_LINK, HELP[id].imap)),
      step(
        `Then use your ${name} password, or an app password if two-factor sign-in is on.`,
        link(APP_PASSWORD_LINK, HELP[id].appPassword),
      ),
    ],
    passwordLabel: "Password",
    passwordHint: null,
    strip: false,
  };
}

// The guide of a preset (or of Proton, which has none); null for an id nobody knows.
export function provider_guide(id: string, presetName: string): ProviderGuide | null {
  const plain = { passwordLabel: "Password", passwordHint: null, strip: false };
  switch (id) {
    case "gmail":
      return {
        id,
        lead: "Google needs an app password for Lumarth, not your normal password.",
        steps: [
          step("if it isn’t on yet. App passwords need it.", link("Turn on 2-Step Verification", HELP.google.twoStep), true),
          step("named Lumarth, and paste it below.", link(APP_PASSWORD_LINK, HELP.google.appPassword), true),
        ],
        passwordLabel: "App password",
        passwordHint: "16 letters. Spaces are removed for you.",
        strip: true,
      };
    case "outlook":
      return {
        id,
        lead: `${WEB_MAIL}, Hotmail and Microsoft 365 let apps read mail only after you sign in with Microsoft.`,
        steps: [
          step(
            `Turn on IMAP first: in ${WEB_MAIL}, Settings → Mail → Forwarding and IMAP → Let devices and apps use IMAP.`,
            link(IMAP_LINK, HELP.outlook.imap),
          ),
        ],
        ...plain,
      };
    case "gmx":
    case "gmxcom":
    case "webde":
      return imap_brand(id, guide_name(id, presetName));
    case "tonline":
      return {
        id,
        lead: "T-Online needs its separate password for e-mail programs, not your Telekom login password.",
        steps: [
          step(
            "Set it in your Telekom e-mail settings if you haven’t yet.",
            link("How to set the e-mail password", HELP.tonline.emailPassword),
          ),
        ],
        ...plain,
        passwordLabel: "Password for e-mail programs",
      };
    case "yahoo":
      return {
        id,
        lead: "Yahoo needs an app password for Lumarth, not your normal password.",
        steps: [
          step(
            "under “External connections”, name it Lumarth, and paste it below.",
            link(APP_PASSWORD_LINK, HELP.yahoo.appPassword),
            true,
          ),
        ],
        passwordLabel: "App password",
        passwordHint: null,
        strip: true,
      };
    case "aol":
      return {
        id,
        lead: "AOL needs an app password for Lumarth, not your normal password.",
        steps: [
          step(
            "in Account Security, name it Lumarth, and paste it below.",
            link(APP_PASSWORD_LINK, HELP.aol.appPassword),
            true,
          ),
        ],
        passwordLabel: "App password",
        passwordHint: null,
        strip: true,
      };
    case "icloud":
      return {
        id,
        lead: "Apple needs an app-specific password for Lumarth.",
        steps: [
          step(
            ", go to Sign-In and Security → App-Specific Passwords, create one, and paste it below.",
            link("Open your Apple Account", HELP.icloud.account),
            true,
          ),
        ],
        passwordLabel: "App-specific password",
        passwordHint: null,
        strip: true,
      };
    case "posteo":
      return {
        id,
        lead: "Posteo recommends an app password for mail apps.",
        steps: [
          step(
            "In Posteo, open Settings → My account → Password and security and create one. Your Posteo password works too.",
            link("How to create one", HELP.posteo.appPassword),
          ),
        ],
        ...plain,
        passwordLabel: "App password or Posteo password",
      };
    case "mailboxorg":
      return {
        id,
        lead: `Use your ${presetName} password.`,
        steps: [
          step(
            "If two-factor sign-in is on, create an app password and use that instead.",
            link(`${presetName} help`, HELP.mailboxorg.help),
          ),
        ],
        ...plain,
      };
    case "freenet":
      return {
        id,
        lead: "freenet lets apps in only after you turn on IMAP.",
        steps: [
          step(
            "In freenet Mail, open Einrichtung POP3/IMAP and tick “Jetzt POP3, IMAP und SMTP aktivieren”.",
            link(IMAP_LINK, HELP.freenet.imap),
          ),
          step("Then use your freenet password."),
        ],
        ...plain,
      };
    case "proton":
      return {
        id,
        lead: "Proton Mail encrypts your mailbox, so other apps can read it only through Proton Mail Bridge, which needs a paid Proton account. Lumarth can’t use Bridge yet, so it can’t read this mailbox.",
        steps: [step("Proton explains how Bridge works.", link("About Proton Mail Bridge", HELP.proton.bridge))],
        ...plain,
      };
    case "imap":
      return {
        id,
        lead: "Use your email password. If your provider uses two-factor sign-in, you may need an app password.",
        steps: [],
        ...plain,
      };
    default:
      return null;
  }
}

// A step as one line: link first (then a blank unless the text begins with ","), or text, a
// blank and the link.
export function step_parts(s: GuideStep): { before: string; link: HelpLink | null; after: string } {
  if (s.link === null) return { before: s.text, link: null, after: "" };
  if (s.linkFirst) return { before: "", link: s.link, after: s.text.startsWith(",") ? s.text : ` ${s.text}` };
  return { before: `${s.text} `, link: s.link, after: "" };
}
