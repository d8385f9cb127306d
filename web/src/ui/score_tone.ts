// The tone of a linkability score, on the dial and wherever a score is named beside it. A module of
// its own, so a page can name a score's tone without loading the dial.
export type ScoreTone = "exposed" | "attention" | "protected";

export function score_tone(score: number): ScoreTone {
  if (score >= 60) return "exposed";
  if (score >= 30) return "attention";
  return "protected";
}
