// Every text of the identity graph page; the shared pieces it shows carry their own.
import type { Verification } from "../../model";

export const texts = {
  title: "Identity graph",
  lead: "How your verified accounts, handles and public details connect. Red links sit on your strongest exposure paths.",
  showLabel: "Show",
  showAll: "Everything",
  showVerified: "Confirmed only",
  showExposure: "On exposure paths",
  earlierScan: "Viewing an earlier scan",
  backToNow: "Back to now",
  canvasLabel: "Identity graph",
  emptyTitle: "Nothing found yet",
  emptyDescription:
    "Your map starts from the accounts you verified: a scan reads their public profiles and maps what links them together and to you. Verify an account under Verified accounts, then choose Scan now. It takes about a minute.",

  inspector: "Selected item",
  close: "Close",
  type: "Type",
  status: "Status",
  visibility: "Visibility",
  firstSeen: "First seen",
  onlyYou: " Only you can say whether it’s yours.",
  thisIsMine: "This is mine",
  notMine: "Not mine",
  identityGroup: "Identity group",
  noGroup: "No group",
  relationships: "Relationships",
  noRelationships: "No links to other items.",
  unknown: "Unknown",
  percent: (n: number) => `${n}%`,
  openProfile: "Open public profile",

  replay: "Exposure replay",
  replayPosition: (when: string, score: number) => `${when}, linkability ${score}`,
} as const;

export const VERIFICATION_TEXT: Readonly<Record<Verification, string>> = {
  verified: "Verified by you",
  confirmed_by_user: "Confirmed as yours",
  discovered: "Possible match — not confirmed",
  dismissed: "Marked as not yours",
};

const WHY_FOUND: Readonly<Record<string, string>> = {
  account: "Lumarth found this account because it uses the same handle as one of your verified accounts.",
  profile_link: "Lumarth found this link on a public profile connected to you.",
  location: "Lumarth found this location on a public profile connected to you.",
  email: "Lumarth found this address on a public profile connected to you.",
};

export function why_found(kind: string): string {
  return WHY_FOUND[kind] ?? "Lumarth found this through public profiles connected to you.";
}
