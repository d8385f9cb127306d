// Every text of the Zidade page.
import type { BadgeTone } from "../../ui";

export type RemovalStatus = "queued" | "submitted" | "confirmed_removed" | "reappeared" | "failed";

export const STATUS: Readonly<Record<RemovalStatus, { label: string; tone: BadgeTone }>> = {
  queued: { label: "To do", tone: "neutral" },
  submitted: { label: "Submitted", tone: "attention" },
  confirmed_removed: { label: "Removed", tone: "verified" },
  reappeared: { label: "Came back", tone: "exposed" },
  failed: { label: "Refused", tone: "exposed" },
};

export const texts = {
  title: "Zidade",
  lead: "Remove yourself from people-search sites and old profiles, and notice when a listing comes back. Lumarth guides and tracks each request; you submit it on the site itself.",

  active: "In progress",
  removed: "Removed",
  reappeared: "Came back",
  dueForRecheck: "To check again",

  addHeading: "Add a removal",
  where: "Where",
  elsewhere: "Somewhere else (old profile, forum, site)",
  what: "What should be removed",
  whatPlaceholder: "Listing with my old address",
  add: "Add removal",

  yourRemovals: "Your removals",
  noRemovals: "No removals yet",
  noRemovalsDescription: "Start with the people-search sites that show your name or address.",
  otherSite: "Other site",
  cameBack: (n: number) => `, came back ${n} ${n === 1 ? "time" : "times"}`,
  checkNow: "Check again now",
  queuedLine: "Open the opt-out page, send the request, then mark it as submitted.",
  submittedLine: (date: string, when: string) => `Submitted ${date}. Check ${when} whether it is gone.`,
  removedLine: (date: string, when: string) =>
    `Removed ${date}. Lumarth reminds you to check again ${when}, because brokers often relist people.`,
  reappearedLine: "It is back. Send the removal request again and mark it as submitted.",
  failedLine: "The site refused. Some brokers need an email or ID check — see the broker’s instructions.",
  soon: "soon",
  now: "now",
  later: "later",

  openOptOut: "Open opt-out page",
  iSubmitted: "I submitted it",
  itsGone: "It’s gone",
  cameBackButton: "It came back",
  refused: "They refused",
  delete: "Delete",

  sitesHeading: "People-search sites",
  site: "Site",
  whereColumn: "Where",
  howTo: "How to opt out",
  recheck: "Re-check",
  recheckDays: (n: number) => `${n} days`,
  open: "Open",
  worldwide: "Worldwide",
} as const;
