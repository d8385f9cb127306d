// Every text the shared map pieces show (score dial, estimated change, scan control, timeline,
// connections panel, observer lens, path severity, copy button), whichever page they stand on.
import type { Lens } from "../model";

export const texts = {
  dialName: (score: number) => `Linkability ${score} of 100 (Lumarth estimate)`,
  dialNameSimulated: (score: number, ghost: number) =>
    `Linkability ${score} of 100, simulated ${ghost} (Lumarth estimate)`,

  estimatedChange: "Estimated change",
  estimateCaption: "Lumarth estimate",
  minus: (n: number) => `\u2212${n}`,
  // The points a fix takes off the score; a fix that would raise it says so.
  // Under one point: the fix breaks paths, but the rounded score does not move (see fix_delta).
  fixDelta: (n: number) => (n < 0 ? `+${-n}` : n === 0 ? "\u2212<1" : `\u2212${n}`),

  scanNow: "Scan now",
  scanAgain: "Scan again",
  scanning: "Checking your verified profiles…",
  noScanYet: "No scan yet",
  lastScan: (relative: string) => `Last scan ${relative}`,
  scanFailed: "Lumarth could not complete this scan.",

  timelineEmpty: "Nothing has happened yet.",
  today: "Today",
  yesterday: "Yesterday",

  lensLabel: "Observer lens",

  resetView: "Reset view",

  copied: "Copied",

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
  // Read after each capability by assistive technology; on screen the tick says it.
  capabilityOn: " (available)",
  capabilityOff: " (not available yet)",
  servicesLoading: "Looking up which services have your address…",
  servicesUnknown: "Services that have your address",
  noSecurityEmails: "No security emails to check.",
} as const;

export const LENS_OPTIONS: readonly { value: Lens; label: string }[] = [
  { value: "casual", label: "Casual search" },
  { value: "persistent", label: "Persistent" },
  { value: "aggregator", label: "Data aggregator" },
];
