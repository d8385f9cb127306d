// Every text of the fixes and simulator page; the shared pieces it shows carry their own.
import type { Effort } from "../../model";

export const texts = {
  title: "Fixes and simulator",
  lead: "Fixes ranked by how much they reduce linkability. Select any combination to preview the result before you change anything.",
  emptyTitle: "Nothing to fix right now",
  emptyDescription: "Lumarth found no changes that would reduce your linkability.",
  fixesLabel: "Ranked fixes",

  simulation: "Simulation",
  selectSome: "Select fixes on the left to see what they would change.",
  pathsBreak: (n: number) => `${n} ${n === 1 ? "exposure path breaks" : "exposure paths break"}`,
  pathsWeaken: (n: number) => `${n} ${n === 1 ? "path weakens" : "paths weaken"}`,
  linksChange: (n: number) => `${n} ${n === 1 ? "link changes" : "links change"}`,
  // Paths break, yet the rounded score stays: said, so that the two do not read as a contradiction.
  scoreHolds: (score: number) =>
    `The score stays at ${score}: other exposure paths still reach the same identities and details, and the score counts the strongest of them.`,
  barelyMoves: "Moves the score by less than a point: other exposure paths still reach the same identities and details.",
  simulatedGraph: "Simulated graph",
  start: (n: number) => (n <= 1 ? "Start fix" : `Start ${n} fixes`),
  clear: "Clear",
  caveat: "Estimated with Lumarth’s linkability model. Real-world results depend on how the change is made.",

  inProgress: "In progress",
  inProgressText:
    "When you’ve made a change, mark it done. The next scan checks whether the exposure is gone and updates your score.",
  markDone: "Mark done",
  remove: "Remove",
  done: "Done",
  doneText: "Each scan checks whether the exposure behind a fix is really gone.",
  workOnIt: "Work on it again",
} as const;

export const EFFORT_LABEL: Readonly<Record<Effort, string>> = {
  easy: "Quick",
  moderate: "Some effort",
  involved: "Involved",
};

export type Progress = "waiting" | "confirmed" | "still_found";

export const PROGRESS: Readonly<Record<Progress, { text: string; tone: "neutral" | "verified" | "attention" }>> = {
  waiting: { text: "Waiting for the next scan", tone: "neutral" },
  confirmed: { text: "Gone in the last scan", tone: "verified" },
  still_found: { text: "Still found in the last scan", tone: "attention" },
};
