// Every text of the Mirror page.
import type { BadgeTone } from "../../ui";

export const texts = {
  title: "Mirror",
  lead: "Mirror looks for accounts that imitate yours: look-alike usernames with your picture, name or bio. It only checks variations of your own verified handles",
  leadOn: (names: string) => `, on ${names}`,
  leadBrowser: (names: string) => ` ${names} can only be read in your own browser, so Mirror can’t check them.`,
  checkNow: "Check now",
  checked: (n: number) => `Checked ${n} look-alike usernames.`,
  nothingOn: (names: string) => ` Nothing imitates you on ${names} right now.`,
  nothing: " Nothing imitates you right now.",
  needALook: (n: number) => ` ${n} need a look.`,
  lastChecked: "Last checked",
  lookAlikes: "Look-alikes",
  emptyTitle: "No look-alikes found",
  emptyDescription: "Run a check after verifying your accounts. Lumarth also checks when you ask Watch to scan.",
  dismissedHeading: "Dismissed",
  handleOn: (handle: string, provider: string) => `${handle} on ${provider}`,
  looksLike: (handle: string) => `Looks like your account ${handle}. Found`,
  reported: "Reported",
  confirmedFake: "Confirmed fake",
  dismissed: "Dismissed",
  alike: (signal: string, percent: number) => `${signal}: ${percent}% alike`,
  openProfile: "Open profile",
  reportIt: "Report it",
  itsAFake: "It’s a fake",
  notAProblem: "Not a problem",
} as const;

export const LABELS: Readonly<Record<string, { text: string; tone: BadgeTone }>> = {
  possible_impersonation: { text: "Possible impersonation", tone: "exposed" },
  high_similarity: { text: "Very similar", tone: "attention" },
  review_recommended: { text: "Worth a look", tone: "neutral" },
};

export const SIGNALS: Readonly<Record<string, string>> = {
  username: "Username",
  avatar: "Profile picture",
  bio: "Bio",
  displayName: "Display name",
};
