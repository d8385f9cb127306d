// Every text of the mailbox connection wizard.
export const texts = {
  connectMailbox: "Connect a mailbox",
  yourAddress: "Your email address",
  findsProvider: "Lumarth finds your provider and tells you exactly what it needs.",
  continue: "Continue",
  cancel: "Cancel",
  chooseInstead: "Choose your provider instead",

  whichProvider: "Which provider?",
  back: "Back",

  change: "Change",
  connectPreset: (name: string) => `Connect ${name}`,
  emailAddress: "Email address",

  looking: (domain: string) => `Looking up ${domain}…`,
  starttlsOnly: (provider: string | null) =>
    `${provider ?? "Your provider"} offers IMAP only with STARTTLS. Lumarth connects only with SSL/TLS (port 993), so it can’t read this mailbox yet.`,
  enterServer: "Enter the server yourself",
  unknownServer: (domain: string) => `Lumarth doesn’t know the mail server for ${domain} yet.`,
  findSettings: "Find my server settings",
  lookupNote: (domain: string) =>
    `Lumarth asks Mozilla’s Thunderbird database about ${domain}. Only the domain name is sent, never your address or password.`,
  useAnother: "Use another address",

  signInGoogle: "Sign in with Google",
  signInMicrosoft: "Sign in with Microsoft",
  browserNote:
    "Your browser opens. Google and Microsoft ask you to allow full mail access, because IMAP has no read-only option; Lumarth only opens the inbox read-only, on this PC, and never changes or sends mail.",
  orAppPassword: "Or use an app password",
  notYet: "Lumarth can’t do that sign-in yet. It’s coming in a later version.",
  notFound: (domain: string) =>
    `Lumarth couldn’t find settings for ${domain}. Your provider’s help lists them: look for IMAP with SSL/TLS, usually port 993.`,
  workAccount: "Work or school account? Your admin may have turned app passwords or IMAP off.",
  server: (host: string, port: number) => `Server: ${host}, port ${port}, SSL/TLS.`,
  changeServer: "Change server",
  imapServer: "IMAP server",
  serverPlaceholder: "imap.example.com",
  port: "Port",
  port143: "Port 143 is for STARTTLS, which Lumarth doesn’t support yet. Most providers use 993.",
  portHint: "SSL/TLS, usually 993.",
  stored: (keyring: string) => `Stored only in ${keyring} on this PC. It never goes to Lumarth’s server.`,
  connect: "Connect",

  progress: "Progress",
  stages: {
    browser: "Waiting for you in the browser",
    connecting: "Connecting",
    signing_in: "Signing in",
    opening_inbox: "Opening your inbox",
    done: "Done",
  },
  stageDone: " (done)",
  stageFailed: " (failed)",

  verified: (address: string) =>
    `Verified: Lumarth signed in to ${address}. Mail is read on this PC only; only what Lumarth finds is saved to your account.`,
  firstCheck: "The first check reads the headers of up to two years of mail. It can take a minute.",
  checkNow: "Check it now",
  done: "Done",
} as const;
