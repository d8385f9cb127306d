// Every text of the Watch page.
export const texts = {
  title: "Watch",
  lead: "Lumarth re-scans your verified profiles and tells you when something new about you becomes public.",

  monitoring: "Monitoring",
  boosted: "Boosted by Lock",
  off: "Off",
  on: "On",
  howOften: "How often",
  hourly: "Hourly",
  daily: "Daily",
  weekly: "Weekly",
  every: (hours: number) => `Every ${hours} h`,
  scanNow: "Scan now",
  nextScan: "Next scan",
  monitoringOff: "Monitoring is off. Turn it on to be told when something new about you becomes public.",
  lastScheduled: " Last scheduled scan",
  atMostHourly: " Scheduled scans run at most every hour.",
  atMostEvery: (hours: number) => ` Scheduled scans run at most every ${hours} hours.`,

  whatChanged: "What changed",
  markAllRead: (unread: number) => `Mark all as read (${unread})`,
  emptyTitle: "Nothing new yet",
  emptyDescription:
    "After your next scan, new accounts, new links and anything that came back will appear here.",
  askCompany: (company: string) => `Ask ${company} who got your address`,
  unread: "Unread",
} as const;
