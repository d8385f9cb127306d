// What the setup hub shows, worked out without React: the five setup steps in order, which of
// them is next, and the three cards' status lines.
export type SetupStepId = "browser" | "account" | "scan" | "mailbox" | "two-step";

export interface SetupStep {
  readonly id: SetupStepId;
  readonly title: string;
  // Where the step's button leads; null for the scan, which is started in place.
  readonly target: string | null;
  readonly done: boolean;
}

export interface SetupFacts {
  readonly browsers: number;
  readonly mailboxes: number;
  readonly accounts: number;
  // Whether the service has answered a scan at all (any state).
  readonly scanned: boolean;
  readonly twoStep: boolean;
}

export const hubTexts = {
  heading: "Connect Lumarth",
  lead: "Your browser, your mail and the accounts that are yours. Each takes about a minute, and you can remove any of them later.",
  progressGroup: "Setup progress",
  progress: (done: number, total: number) => `${done} of ${total} done`,
  progressBar: (done: number, total: number) => `${done} of ${total} steps done`,

  browserCard: "Your browser",
  browsers: (n: number) => `${n} ${n === 1 ? "browser connected" : "browsers connected"}`,
  notConnected: "Not connected yet",
  browserText:
    "Adds your accounts with one click, puts Zedove addresses into sign-up forms and warns you about links that connect your accounts.",
  manageBrowsers: "Manage browsers",
  connectBrowser: "Connect your browser",

  mailCard: "Your mail",
  mailboxes: (n: number) => `${n} ${n === 1 ? "mailbox connected" : "mailboxes connected"}`,
  mailText:
    "Finds the services that have your address and the emails worth a look, and lets you read your inbox in Lumarth without trackers. Mail never leaves this PC.",
  addAnother: "Add another",
  connectMailbox: "Connect a mailbox",
  openInbox: "Open Inbox",

  accountsCard: "Your accounts",
  accounts: (n: number) => `${n} ${n === 1 ? "account verified" : "accounts verified"}`,
  noneYet: "None yet",
  accountsText:
    "The profiles you prove are yours are where your map starts. With your browser connected, adding one is a single click on the site.",
  addAnotherAccount: "Add another account",
  addFirstAccount: "Add your first account",

  nextSteps: "Next steps",
  allSet: "All set",
  done: " (done)",
  afterFirstAccount: "After your first account",
  openSettings: "Open settings",
  start: "Start",

  steps: {
    browser: "Connect your browser",
    account: "Add your first account",
    scan: "Map what connects to you",
    mailbox: "Connect a mailbox",
    "two-step": "Turn on two-step sign-in",
  } satisfies Record<SetupStepId, string>,
} as const;

export const MAILBOX_TARGET = "/connections?add=mailbox";

export function setup_steps(facts: SetupFacts): SetupStep[] {
  const step = (id: SetupStepId, target: string | null, done: boolean): SetupStep => ({
    id,
    title: hubTexts.steps[id],
    target,
    done,
  });
  return [
    step("browser", "/connections", facts.browsers > 0),
    step("account", "/accounts", facts.accounts > 0),
    step("scan", null, facts.scanned),
    step("mailbox", MAILBOX_TARGET, facts.mailboxes > 0),
    step("two-step", "/settings", facts.twoStep),
  ];
}

// The first step that is not done, or null when all are.
export function next_step(steps: readonly SetupStep[]): SetupStepId | null {
  return steps.find((step) => !step.done)?.id ?? null;
}

export type StepControl =
  | { readonly kind: "none" }
  | { readonly kind: "scan" }
  | { readonly kind: "after_account" }
  | { readonly kind: "link"; readonly label: string; readonly primary: boolean; readonly target: string };

// What an open step offers beside its title; a done step offers nothing.
export function step_control(step: SetupStep, next: SetupStepId | null, hasAccount: boolean): StepControl {
  if (step.done) return { kind: "none" };
  if (step.id === "scan") return hasAccount ? { kind: "scan" } : { kind: "after_account" };
  if (step.target === null) return { kind: "none" };
  return {
    kind: "link",
    label: step.id === "two-step" ? hubTexts.openSettings : hubTexts.start,
    primary: step.id === next,
    target: step.target,
  };
}
