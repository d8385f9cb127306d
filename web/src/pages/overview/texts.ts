// Every text of the overview page; the shared pieces it shows carry their own (web/src/ui/texts.ts).
export const texts = {
  emptyTitle: "Map what connects to you",
  emptyDescription:
    "Your verified accounts are the starting points. A scan reads their public profiles and maps what links them together and to you. It takes about a minute.",
  linkabilityOutOf: "linkability out of 100",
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
} as const;
