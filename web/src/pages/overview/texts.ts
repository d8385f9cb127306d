// Every text the overview and its shared pieces show.
import type { Lens } from "../../model";

export const texts = {
  emptyTitle: "Map what connects to you",
  emptyDescription:
    "Your verified accounts are the starting points. A scan reads their public profiles and maps what links them together and to you. It takes about a minute.",
  linkabilityOutOf: "linkability out of 100",
  lensLabel: "Observer lens",
  caveat: "A Lumarth estimate of how easily public signals connect your identities — not a measure of anonymity.",
  previewHeading: "Identity graph",
  openGraph: "Open graph",
  previewLabel: "Identity graph preview",
  recommendedFix: "Recommended fix",
  simulate: "Simulate",
  startFix: "Start fix",
  started: "Started",
  recentActivity: "Recent activity",
  noRecentActivity: "No new findings in the last two weeks.",
  exposurePaths: "Exposure paths",
  seeAll: (n: number) => `See all ${n}`,
  noPaths: "No exposure paths under this lens.",

  verdictHigh: "Highly linkable",
  verdictModerate: "Moderately linkable",
  verdictLow: "Well separated",
  pairSentence: (n: number, a: string, b: string) =>
    n === 1
      ? `${n} exposure path connects your ${a} and ${b} identities.`
      : `${n} exposure paths connect your ${a} and ${b} identities.`,
  unknownGroup: "another",
  reachSentence: (kinds: string) => `Your ${kinds} can be reached from public profiles.`,
  nothingConnects: "No public signals currently connect your identities.",

  found: (label: string) => `Found: ${label}`,
  scanCompleted: "Scan completed",
  scanLinkability: (score: number) => `Linkability ${score}`,
  scanNotFinished: "Scan could not finish",
  fixCompleted: (title: string) => `Fix completed: ${title}`,
  minus: (n: number) => `\u2212${n}`,

  timelineEmpty: "Nothing has happened yet.",
  today: "Today",
  yesterday: "Yesterday",

  scanNow: "Scan now",
  scanAgain: "Scan again",
  scanning: "Checking your verified profiles…",
  noScanYet: "No scan yet",
  lastScan: (relative: string) => `Last scan ${relative}`,
  scanFailed: "Lumarth could not complete this scan.",

  connections: "Connections",
  manage: "Manage",
  browsers: (n: number) => `${n} ${n === 1 ? "browser connected" : "browsers connected"}`,
  browserCapabilities: (platforms: number | null) => [
    "Zedove addresses filled into sign-up forms",
    platforms === null
      ? "One-click account verification on supported platforms"
      : `One-click account verification on ${platforms} platforms`,
    "A warning before you link your identities, on supported platforms where you’re signed in",
    "Photo data removed before uploads (off until you switch it on in the extension)",
  ],
  mailboxes: (n: number) => `${n} ${n === 1 ? "mailbox verified" : "mailboxes verified"}`,
  mailboxCapabilities: [
    "Account finder: services that have emailed you, read from your inbox on this PC",
    "Alerts for password resets and sign-ins you may not expect",
    "Replies from data brokers update your Zidade removals",
  ],
  services: (n: number) => `${n} ${n === 1 ? "service has your address" : "services have your address"}`,
  securityEmails: (n: number) => `${n} ${n === 1 ? "security email to check" : "security emails to check"}`,
  connectMailbox: "Connect a mailbox to find them.",
  noSecurityEmails: "No security emails to check.",

  dialName: (score: number) => `Linkability ${score} of 100 (Lumarth estimate)`,
  dialNameSimulated: (score: number, ghost: number) =>
    `Linkability ${score} of 100, simulated ${ghost} (Lumarth estimate)`,
  estimatedChange: "Estimated change",
  estimateCaption: "Lumarth estimate",
} as const;

export const LENS_OPTIONS: readonly { value: Lens; label: string }[] = [
  { value: "casual", label: "Casual search" },
  { value: "persistent", label: "Persistent" },
  { value: "aggregator", label: "Data aggregator" },
];
