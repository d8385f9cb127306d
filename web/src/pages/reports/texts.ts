// Every text of the monthly report page.
export const texts = {
  title: (month: string) => `Monthly report · ${month}`,
  lead: "What happened to your privacy this month, next to the month before. Print it or save it as a PDF.",
  month: "Month",
  print: "Print or save as PDF",

  yourScore: "Your score",
  noScore: "—",
  scoreCaption: "Linkability at month end (0–100, lower is better)",
  scoreChange: (signed: string) => `${signed} this month`,
  protectedNow: "Protected now",
  canaryAddresses: "Zedove addresses on",
  tripwires: "Links and files planted",
  dataItems: "Items in your data tree",
  verifiedAccounts: "Verified accounts",
  lettersOpen: "Letters waiting for an answer",
  lettersOverdue: (n: number) => `, ${n} overdue`,

  thisMonth: "This month",
  same: "same as last month",
  versus: (signed: string) => `${signed} vs last month`,

  newBreaches: "New breaches at your services",
  leaked: (classes: string) => `Leaked: ${classes}`,

  next: "What to do next",
  nothingToDo: "Nothing to do this month.",

  footer: (made: string) =>
    `Made by Lumarth on ${made}. Score: Lumarth estimate (model lm-1), not a measure of anonymity. Breach data: Have I Been Pwned (CC BY 4.0).`,

  labels: {
    alerts: "Alerts",
    exposedAlerts: "Serious alerts",
    newBreaches: "New breaches at your services",
    canaryLeaks: "Zedove leaks",
    canaryMail: "Zedove mail received",
    tripwireOpenings: "Links and files opened",
    removalsSubmitted: "Removals filed",
    removalsConfirmed: "Removals confirmed",
    removalsReappeared: "Listed again",
    lettersSent: "Letters sent",
    lettersAnswered: "Letters answered",
    scans: "Scans",
  },
} as const;
