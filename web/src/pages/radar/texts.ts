// Every text of the Vori Vuruv page.
import type { BadgeTone } from "../../ui";

export const SEVERITY: Readonly<Record<"high" | "medium" | "low", { label: string; tone: BadgeTone }>> = {
  high: { label: "High risk", tone: "exposed" },
  medium: { label: "Medium risk", tone: "attention" },
  low: { label: "Low risk", tone: "neutral" },
};

export const RISK: Readonly<Record<"none" | "low" | "medium" | "high", { label: string; tone: BadgeTone }>> = {
  none: { label: "Nothing found", tone: "verified" },
  low: { label: "Low", tone: "neutral" },
  medium: { label: "Medium", tone: "attention" },
  high: { label: "High", tone: "exposed" },
};

export const MATCH_SOURCES: Readonly<Record<"mailbox" | "data_tree" | "canary" | "verified_account", string>> = {
  mailbox: "mail from it in your mailbox",
  data_tree: "in your data tree",
  canary: "it has a Zedove address",
  verified_account: "verified account",
};

// The breach catalogue and the two sites where people check their own addresses.
export const SITES = {
  source: "https://haveibeenpwned.com",
  hibp: "https://haveibeenpwned.com",
  monitor: "https://monitor.mozilla.org",
} as const;

export const texts = {
  title: "Vori Vuruv",
  lead: "Which services you use had a data breach, which companies wrote to you about one, and whether a Zedove address leaked. Lumarth compares the services it already knows about with the public breach list, so nothing about you is sent anywhere for this.",
  risk: (label: string) => `Risk: ${label}`,

  servicesChecked: "services checked",
  breachesAtServices: "breaches at your services",
  noticesInMail: "breach notices in your mail",
  canaryLeaks: "Zedove addresses leaked",

  breachesHeading: "Breaches at services you use",
  unknownServices: "Lumarth doesn’t know your services yet",
  unknownServicesDescription:
    "Connect a mailbox, add the services you use to your data tree, or give sites Zedove addresses. Vori Vuruv then checks each of them.",
  noBreach: "No known breach",
  noBreachDescription: (n: number) =>
    `None of your ${n} services is in the breach list. Lumarth checks again every day and alerts you in Watch.`,
  unverified: "Unverified breach",
  breached: (date: string) => `Breached ${date}`,
  dateUnknown: "Date unknown",
  breachFacts: (count: string, sources: string) => ` · ${count} accounts · You use it: ${sources}`,
  whatLeaked: "What leaked",
  writeLetter: "Write a Dadu Ruvezu",
  addServices: "Add services to your data tree",

  noticesHeading: "Breach notices in your mail",
  noticesLead:
    "These companies wrote to a connected mailbox about a data breach or security incident. Read the mail, then change your password there and anywhere you reused it.",
  mails: (n: number) => (n === 1 ? "1 mail" : `${n} mails`),
  lastOn: (date: string) => `Last on ${date}`,

  canaryOne: "A Zedove address reached someone it was never given to.",
  canaryMany: (n: number) => `${n} Zedove addresses reached someone it was never given to.`,
  openCanary: "Open Zedove",

  passwordHeading: "Password check",
  passwordLead:
    "Find out if a password is in known breaches. Lumarth hashes it on this PC and sends only the first 5 of its 40 hash characters to Pwned Passwords. The password itself never leaves your PC and is not stored.",
  passwordField: "Password to check",
  check: "Check",
  found: (count: string) => `Found ${count} times in known breaches. Don’t use it anywhere; change it wherever you do.`,
  notFound: "Not found in known breaches. That alone doesn’t make it strong: use a long, unique password for every site.",

  emailHeading: "Check your email addresses for free",
  emailLead:
    "A product that looks up email addresses in breach data for its customers needs a paid licence, so Lumarth doesn’t do that. You can check your own addresses yourself, free, on these sites, and ask them to email you when a new breach includes you:",
  hibp: "Have I Been Pwned",
  monitor: "Mozilla Monitor",

  sourceLead: "Breach data:",
  sourceName: "Have I Been Pwned",
  licence: "(CC BY 4.0),",
  notLoaded: "not loaded yet",
  catalog: (size: string, date: string) => `${size} breaches, updated ${date}`,
  passwordSource: ". Password check: Pwned Passwords.",
} as const;
