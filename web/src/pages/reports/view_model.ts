// The monthly report worked out without React: which month, how each count compares with the
// month before, and the score's change.
import type { MonthlyReport } from "../../contract/records";
import { texts } from "./texts";

type Counts = MonthlyReport["current"];
export type CountKey = Exclude<keyof Counts, "score">;

// Whether more is better (true), worse (false), or neither (null), in the order shown.
export const COMPARED: readonly { key: CountKey; more: boolean | null }[] = [
  { key: "alerts", more: null },
  { key: "exposedAlerts", more: false },
  { key: "newBreaches", more: false },
  { key: "canaryLeaks", more: false },
  { key: "canaryMail", more: null },
  { key: "tripwireOpenings", more: false },
  { key: "removalsSubmitted", more: true },
  { key: "removalsConfirmed", more: true },
  { key: "removalsReappeared", more: false },
  { key: "lettersSent", more: true },
  { key: "lettersAnswered", more: true },
  { key: "scans", more: true },
];

// The month an instant falls in, in UTC: "2026-03".
export function report_month(ms: number): string {
  const date = new Date(ms);
  return `${date.getUTCFullYear()}-${String(date.getUTCMonth() + 1).padStart(2, "0")}`;
}

const title = new Intl.DateTimeFormat("en-US", { month: "long", year: "numeric", timeZone: "UTC" });

// "March 2026" for "2026-03", read in UTC so that no zone moves it into February. The year is the
// field's own: a month field typed key by key passes through years such as 0007, which Date.UTC
// would read as 1907, and which the title writes with four digits, as the field shows them.
export function month_title(month: string): string {
  const [year, number] = month.split("-").map(Number);
  const first = new Date(0);
  first.setUTCFullYear(year!, number! - 1, 1);
  return title
    .formatToParts(first)
    .map((part) => (part.type === "year" ? part.value.padStart(4, "0") : part.value))
    .join("");
}

const MONTH = /^\d{4}-(0[1-9]|1[0-2])$/;
// Any whole value of a month field; its year may run past four digits.
const FIELD_MONTH = /^(\d{4,})-\d{2}$/;

// A month typed into the month field, or null to keep the one shown: an incomplete or malformed
// value, or one after the current month, is not taken.
export function accept_month(text: string, current: string): string | null {
  if (!MONTH.test(text)) return null;
  return text <= current ? text : null;
}

// What the month field holds after a change, and the month to show (null: keep the one shown).
// A month after the current one has no report yet: the field is put back to the current month,
// which the report then shows, so the field never names a month the page does not show. A year
// of five digits or more lies after the current one too, however its text compares.
export function month_field(text: string, current: string): { field: string; month: string | null } {
  const whole = FIELD_MONTH.exec(text);
  if (whole !== null && (whole[1]!.length > 4 || text > current)) return { field: current, month: current };
  return { field: text, month: accept_month(text, current) };
}

export type Comparison = { text: string; tone: "better" | "worse" | null };

export function month_comparison(current: number, previous: number, more: boolean | null): Comparison {
  const d = current - previous;
  if (d === 0) return { text: texts.same, tone: null };
  const text = texts.versus(d > 0 ? `+${d}` : String(d));
  if (more === null) return { text, tone: null };
  return { text, tone: d > 0 === more ? "better" : "worse" };
}

export interface ComparedRow {
  key: CountKey;
  label: string;
  value: number;
  comparison: Comparison;
}

export function compared_rows(report: Pick<MonthlyReport, "current" | "previous">): ComparedRow[] {
  return COMPARED.map(({ key, more }) => {
    const value = report.current[key] ?? 0;
    return {
      key,
      label: texts.labels[key],
      value,
      comparison: month_comparison(value, report.previous[key] ?? 0, more),
    };
  });
}

export interface ScoreLine {
  score: string;
  // The change since the month began; lower is better.
  change: { text: string; better: boolean } | null;
}

export function score_line(report: Pick<MonthlyReport, "current" | "scoreAtStart">): ScoreLine {
  const score = report.current.score;
  if (score === null) return { score: texts.noScore, change: null };
  const start = report.scoreAtStart;
  if (start === null || start === score) return { score: String(score), change: null };
  const d = score - start;
  return {
    score: String(score),
    change: { text: texts.scoreChange(d > 0 ? `+${d}` : `\u2212${-d}`), better: d < 0 },
  };
}
